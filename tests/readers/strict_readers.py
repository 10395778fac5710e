# The differential test of the DER check (isDerCertificate) against independent readers:
# python3-cryptography, Go's crypto/x509, GnuTLS and OpenSSL, over python3-cryptography-vectors'
# certificates and the certificates of generate.py. It fails on each disagreement that is not a
# row of decisions.tsv: the check stores what a reader refuses as it parses, or refuses what
# every reader parses. It fails as well on a row that no certificate needs any more, so that
# the table stays the list of what is decided.
#
#   strict_readers.py --work DIR --check TOOL --go-reader TOOL --certtool TOOL --vectors DIR
#                     --decisions FILE [--go-sources DIR] [--ca-bundle FILE]
import argparse
import base64
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import time

import generate

HERE = os.path.dirname(os.path.abspath(__file__))
READERS = ("python", "go", "gnutls", "openssl")
PEM_BLOCK = re.compile(rb"-----BEGIN (?:X509 )?CERTIFICATE-----(.*?)-----END (?:X509 )?CERTIFICATE-----", re.S)


def vector_certificates(folder):
    """The certificates of the vectors' x509 folder, each (form, DER): every certificate block of
    its PEM files, its DER files that hold a certificate (not a CRL, a request or a bare
    to-be-signed part), the PKITS certificates."""
    out = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d not in ("requests", "ocsp", "crls", "certpairs", "pkcs12", "smime"))
        for file in sorted(files):
            path = os.path.join(root, file)
            form = "vectors:" + os.path.relpath(path, folder)
            with open(path, "rb") as f:
                data = f.read()
            if file.endswith(".pem"):
                blocks = PEM_BLOCK.findall(data)
                for i, block in enumerate(blocks):
                    out.append((form + ("#%d" % i if len(blocks) > 1 else ""), base64.b64decode(block)))
            elif file.endswith((".der", ".crt")) and not file.startswith("crl_") and is_certificate(data):
                out.append((form, data))
    return out


def source_certificates(folder, label):
    """The certificates written as PEM in the files of a folder (Go's sources: its tests'
    fixtures), each (form, DER); a block written as a quoted string with escapes is left out."""
    out = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for file in sorted(files):
            if not file.endswith((".go", ".pem", ".crt")):
                continue
            with open(os.path.join(root, file), "rb") as f:
                blocks = [b for b in PEM_BLOCK.findall(f.read()) if b'"' not in b and b"\\" not in b]
            for i, block in enumerate(blocks):
                out.append(("%s:%s#%d" % (label, os.path.relpath(os.path.join(root, file), folder), i),
                            base64.b64decode(block)))
    return out


def is_certificate(der):
    """Whether DER bytes start as a certificate does: a SEQUENCE whose first element is a
    SEQUENCE (the signed part), not an INTEGER (a CRL's version) or a [0] (a bare signed part)."""
    at = 2 + (der[1] & 0x7F if der[1] & 0x80 else 0)
    return len(der) > at and der[0] == 0x30 and der[at] == 0x30


def run_reader(command, paths):
    started = time.monotonic()
    result = subprocess.run(command, input="\n".join(paths) + "\n", capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit("reader %s failed (%d): %s" % (command, result.returncode, result.stderr[-2000:]))
    answers = {}
    for line in result.stdout.splitlines():
        fields = line.split(" ")
        answers[fields[0]] = fields[1:]
    missing = [p for p in paths if p not in answers]
    if missing:
        sys.exit("reader %s gave no answer for %s" % (command, missing[:5]))
    return answers, time.monotonic() - started


def certtool_differs(certtool, paths, answers):
    """The paths among a sample of every 20th where `certtool -i --inder` answers otherwise than
    the batch reader of GnuTLS: that reader is certtool's, or the test is wrong."""
    def takes(path):
        return subprocess.run([certtool, "-i", "--inder", "--infile", path], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    sample = paths[::20]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        taken = list(pool.map(takes, sample))
    return [p for p, t in zip(sample, taken) if t != (answers[p][0] == "accepts")]


def load_decisions(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 4 or fields[1] not in READERS + ("all",) or fields[2] not in ("stores", "refuses"):
                sys.exit("%s:%d: want form<TAB>reader<TAB>stores|refuses<TAB>why" % (path, number))
            rows.append({"line": number, "form": re.compile(fields[0]), "reader": fields[1], "program": fields[2],
                         "why": fields[3], "used": 0})
    return rows


def covering(rows, form, reader, program):
    for row in rows:
        if row["reader"] == reader and row["program"] == program and row["form"].search(form):
            row["used"] += 1
            return row
    return None


def main():
    parser = argparse.ArgumentParser()
    for option in ("--work", "--check", "--go-reader", "--certtool", "--vectors", "--decisions"):
        parser.add_argument(option, required=True)
    parser.add_argument("--go-sources", help="Go's crypto sources, for the certificates of their tests")
    parser.add_argument("--ca-bundle", help="the system's CA certificates")
    args = parser.parse_args()
    started = time.monotonic()

    corpus = [("generated:" + form, der) for form, der in generate.cases()]
    generated = len(corpus)
    corpus += vector_certificates(args.vectors)
    if generated < 1000 or len(corpus) - generated < 400:
        sys.exit("corpus too small: %d generated, %d from the vectors" % (generated, len(corpus) - generated))
    if args.go_sources:
        corpus += source_certificates(args.go_sources, "go-sources")
    if args.ca_bundle:
        with open(args.ca_bundle, "rb") as f:
            blocks = PEM_BLOCK.findall(f.read())
        corpus += [("ca-certificates#%d" % i, base64.b64decode(block)) for i, block in enumerate(blocks)]

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    forms = {}
    for i, (form, der) in enumerate(corpus):
        path = os.path.join(args.work, "%05d.der" % i)
        with open(path, "wb") as f:
            f.write(der)
        forms[path] = form
    paths = list(forms)

    python = [sys.executable, "-W", "ignore"]
    commands = {
        "check": [args.check],
        "python": python + [os.path.join(HERE, "read_cryptography.py")],
        "go": [args.go_reader],
        "gnutls": python + [os.path.join(HERE, "read_gnutls.py")],
    }
    with concurrent.futures.ThreadPoolExecutor(len(commands)) as pool:
        futures = {who: pool.submit(run_reader, command, paths) for who, command in commands.items()}
        results = {who: future.result() for who, future in futures.items()}
    differs = certtool_differs(args.certtool, paths, results["gnutls"][0])
    if differs:
        sys.exit("certtool -i --inder answers otherwise than the GnuTLS reader for %s" % differs)

    rows = load_decisions(args.decisions)
    disagreements, agree, decided = [], 0, 0
    for path in paths:
        form = forms[path]
        check, openssl = results["check"][0][path]
        answers = {"python": results["python"][0][path][0], "go": results["go"][0][path][0],
                   "gnutls": results["gnutls"][0][path][0], "openssl": openssl}
        refusers = [r for r in READERS if answers[r] != "accepts"]
        if check == "accepts":
            open_readers = [r for r in refusers if not covering(rows, form, r, "stores")]
        else:
            open_readers = [] if refusers or covering(rows, form, "all", "refuses") else ["all"]
        if open_readers:
            disagreements.append((form, path, check, answers, open_readers))
        elif (check == "accepts") == (not refusers):
            agree += 1
        else:
            decided += 1
        if re.fullmatch(r"generated:([\w-]+:)?valid", form) and (check != "accepts" or refusers):
            sys.exit("the generator's valid certificate %s is not taken by all: %s %s" % (form, check, answers))

    print("corpus: %d certificates (%d generated, %d others); %d agree, %d disagree by a decision, "
          "%d disagree without one" % (len(paths), generated, len(paths) - generated, agree, decided,
                                       len(disagreements)))
    print("time: %.1f s; readers %s" % (time.monotonic() - started, ", ".join(
        "%s %.1f s" % (who, result[1]) for who, result in results.items())))
    for form, path, check, answers, open_readers in disagreements:
        print("DISAGREE %s (%s): check %s; %s (no decision for %s)" % (
            form, path, check, "; ".join("%s %s" % (r, answers[r]) for r in READERS), ", ".join(open_readers)))
    # The certificates of the disagreements stay in the work folder (in the build tree), the others go.
    kept = {path for _, path, _, _, _ in disagreements}
    for path in paths:
        if path not in kept:
            os.remove(path)
    if not kept:
        os.rmdir(args.work)
    unused = [row for row in rows if row["used"] == 0]
    for row in unused:
        print("UNUSED decisions.tsv:%d %s %s %s" % (row["line"], row["form"].pattern, row["reader"], row["program"]))
    for row in rows:
        if row["used"]:
            print("decision %d (%s, %s %s): %d certificates" % (row["line"], row["form"].pattern, row["reader"],
                                                                row["program"], row["used"]))
    return 1 if disagreements or unused else 0


sys.exit(main())
