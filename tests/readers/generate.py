# Certificates for the differential test of the DER check: one valid certificate that carries
# every extension the check treats specially, then that certificate edited one item at a time,
# field by field and inside every extension's value (tags, lengths, values at the edges of each
# type's rules, implicit tags, ranges, names, algorithm parameters), and a few whole variants a
# single edit cannot make. Each certificate has a form: where the edit is and what it is, so a
# decision can name a class of them. The signature is not made: the check and the readers parse,
# they do not verify.
import random

SEED = 38
# At most this many edits, drawn with SEED when there are more, so the run stays short.
MAX_EDITS = 6000

UNIVERSAL_NAMES = {
    1: "BOOLEAN", 2: "INTEGER", 3: "BIT_STRING", 4: "OCTET_STRING", 5: "NULL", 6: "OID",
    10: "ENUMERATED", 12: "UTF8String", 16: "SEQUENCE", 17: "SET", 18: "NumericString",
    19: "PrintableString", 20: "TeletexString", 22: "IA5String", 23: "UTCTime",
    24: "GeneralizedTime", 26: "VisibleString", 28: "UniversalString", 30: "BMPString",
}
STRING_TYPES = {12, 18, 19, 20, 22, 26, 28, 30}


class Node:
    """One item: a primitive one has content (or inner, an item carried in an OCTET STRING or a
    BIT STRING), a constructed one children. label names it in forms; implied is the universal
    type an implicit tag stands for."""

    __slots__ = ("tag", "children", "content", "inner", "label", "implied", "length")

    def __init__(self, tag, children=None, content=b"", inner=None, label=None, implied=None):
        self.tag = bytes([tag]) if isinstance(tag, int) else tag
        self.children = children
        self.content = content
        self.inner = inner
        self.label = label
        self.implied = implied
        self.length = None  # None: DER; "long": one length octet too many; "indefinite"

    def save(self):
        return (self.tag, list(self.children) if self.children is not None else None, self.content,
                self.inner, self.length, self.implied)

    def restore(self, saved):
        self.tag, children, self.content, self.inner, self.length, self.implied = saved
        self.children = children

    def universal(self):
        first = self.tag[0]
        if len(self.tag) == 1 and first & 0xC0 == 0:
            return first & 0x1F
        return self.implied

    def name(self):
        if self.label:
            return self.label
        number = self.tag[0] & 0x1F
        if self.tag[0] & 0xC0 == 0x80:
            return "[%d]" % number
        return UNIVERSAL_NAMES.get(number, "tag%02x" % self.tag[0])


def length_octets(size, form=None):
    if form == "indefinite":
        return b"\x80"
    digits = size.to_bytes((size.bit_length() + 7) // 8 or 1, "big") if size else b""
    if size < 0x80 and form != "long":
        return bytes([size])
    if form == "long":
        digits = b"\x00" + digits if size >= 0x80 else (digits or b"\x00")
    return bytes([0x80 | len(digits)]) + digits


def encode(node):
    if node.children is not None:
        content = b"".join(encode(child) for child in node.children)
    elif node.inner is not None:
        content = (b"\x00" if node.tag == b"\x03" else b"") + encode(node.inner)
    else:
        content = node.content
    if node.length == "indefinite":
        return node.tag + b"\x80" + content + b"\x00\x00"
    return node.tag + length_octets(len(content), node.length) + content


# Builders.
def seq(*children, label=None, tag=0x30):
    return Node(tag, list(children), label=label)


def set_of(*children, label=None):
    return Node(0x31, list(children), label=label)


def prim(tag, content, label=None, implied=None):
    return Node(tag, content=content, label=label, implied=implied)


def oid_content(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for arc in [arcs[0] * 40 + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def oid(dotted, label=None):
    return prim(0x06, oid_content(dotted), label)


def integer_content(n):
    size = (n + (n < 0)).bit_length() // 8 + 1
    return n.to_bytes(size, "big", signed=True)


def integer(n, label=None, tag=0x02, implied=None):
    return prim(tag, integer_content(n), label, implied)


def text(tag, value, label=None, implied=None):
    return prim(tag, value.encode() if isinstance(value, str) else value, label, implied)


def attribute(dotted, tag, value, label):
    return set_of(seq(oid(dotted), text(tag, value, label="value:" + label), label="AttributeTypeAndValue"),
                  label="RDN")


def name(entries, label="Name", tag=0x30):
    return Node(tag, [attribute(*entry) for entry in entries], label=label)


def directory_name(entries):
    return Node(0xA4, [name(entries)], label="directoryName")


CA_NAME = [("2.5.4.6", 0x13, "SI", "C"), ("2.5.4.10", 0x0C, "Quilmo Test", "O"),
           ("2.5.4.3", 0x0C, "Quilmo Test CA", "CN")]
SUBJECT = [("2.5.4.6", 0x13, "SI", "C"), ("2.5.4.10", 0x0C, "Quilmo Test", "O"),
           ("2.5.4.42", 0x0C, "Ana", "GN"), ("2.5.4.4", 0x0C, "Novak", "SN"),
           ("2.5.4.3", 0x0C, "Ana Novak", "CN"), ("1.2.840.113549.1.9.1", 0x16, "ana.novak@example.org", "E")]
DIRECTORY = [("2.5.4.6", 0x13, "SI", "C"), ("2.5.4.3", 0x0C, "Directory Name", "CN")]

SHA256_RSA = "1.2.840.113549.1.1.11"
# P-256's base point: a point on the curve, as a public key.
P256_POINT = bytes.fromhex(
    "04" "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5")


def uri(value, label="uniformResourceIdentifier"):
    return text(0x86, value, label, implied=22)


def ip(octets, label="iPAddress"):
    return prim(0x87, bytes(octets), label, implied=4)


def general_names(*names, label="GeneralNames", tag=0x30):
    return Node(tag, list(names), label=label)


def every_general_name():
    return [
        Node(0xA0, [oid("1.3.6.1.4.1.311.20.2.3"), Node(0xA0, [text(0x0C, "ana@example.org")])],
             label="otherName"),
        text(0x81, "ana.novak@example.org", "rfc822Name", implied=22),
        text(0x82, "www.example.org", "dNSName", implied=22),
        directory_name(DIRECTORY),
        uri("https://example.org/ana"),
        ip([192, 0, 2, 1]),
        ip([0x20, 0x01, 0x0D, 0xB8] + [0] * 11 + [1]),
        prim(0x88, oid_content("1.3.6.1.4.1.55555.3"), "registeredID", implied=6),
    ]


def x400_address():
    return Node(0xA3, [seq(Node(0x61, [text(0x13, "SI")]), Node(0x62, [text(0x13, "Quilmo")]))],
                label="x400Address")


def edi_party_name():
    return Node(0xA5, [Node(0xA0, [text(0x0C, "Quilmo")]), Node(0xA1, [text(0x0C, "Ana Novak")])],
                label="ediPartyName")


def extension(dotted, label, value, critical=False):
    children = [oid(dotted, label="extnID")]
    if critical:
        children.append(prim(0x01, b"\xff", "critical"))
    children.append(Node(0x04, inner=value, label="extnValue"))
    return seq(*children, label="ext:" + label)


def random_bytes(rng, size):
    return bytes(rng.getrandbits(8) for _ in range(size))


def subtree(base, *rest):
    return seq(base, *rest, label="GeneralSubtree")


def distribution_point(point=None, reasons=None, issuer=None):
    children = []
    if point is not None:
        children.append(Node(0xA0, [point], label="distributionPoint"))
    if reasons is not None:
        children.append(prim(0x81, reasons, "reasons", implied=3))
    if issuer is not None:
        children.append(general_names(issuer, label="cRLIssuer", tag=0xA2))
    return seq(*children, label="DistributionPoint")


def policy_information():
    notice = seq(seq(text(0x0C, "Quilmo Test"), seq(integer(1), integer(2)), label="noticeRef"),
                 text(0x0C, "A notice for the holder", "explicitText"), label="UserNotice")
    return seq(
        seq(oid("1.3.6.1.4.1.55555.2.1"),
            seq(seq(oid("1.3.6.1.5.5.7.2.1"), text(0x16, "https://example.org/cps", "cPSuri"),
                    label="PolicyQualifierInfo"),
                seq(oid("1.3.6.1.5.5.7.2.2"), notice, label="PolicyQualifierInfo"), label="policyQualifiers"),
            label="PolicyInformation"),
        seq(oid("2.5.29.32.0"), label="PolicyInformation"), label="CertificatePolicies")


def qc_statements():
    def statement(dotted, *info):
        return seq(oid(dotted), *info, label="QCStatement")

    return seq(
        statement("0.4.0.1862.1.1"),
        statement("0.4.0.1862.1.6", seq(oid("0.4.0.1862.1.6.1"))),
        statement("0.4.0.1862.1.5", seq(seq(text(0x16, "https://example.org/pds-en.pdf"), text(0x13, "en")))),
        statement("0.4.0.1862.1.3", integer(15, "retentionPeriod")),
        statement("0.4.0.1862.1.2", seq(text(0x13, "EUR"), integer(1), integer(3), label="limitValue")),
        label="QCStatements")


def extensions(rng, general=None, crl_point=None):
    return [
        extension("2.5.29.19", "basicConstraints",
                  seq(prim(0x01, b"\xff", "cA"), integer(2, "pathLenConstraint"), label="BasicConstraints"), True),
        extension("2.5.29.15", "keyUsage", prim(0x03, b"\x01\xc6", "KeyUsage"), True),
        extension("2.5.29.37", "extKeyUsage",
                  seq(oid("1.3.6.1.5.5.7.3.1"), oid("1.3.6.1.5.5.7.3.2"), oid("1.3.6.1.5.5.7.3.4"),
                      label="ExtKeyUsage")),
        extension("2.5.29.14", "subjectKeyIdentifier", prim(0x04, random_bytes(rng, 20), "KeyIdentifier")),
        extension("2.5.29.35", "authorityKeyIdentifier",
                  seq(prim(0x80, random_bytes(rng, 20), "keyIdentifier", implied=4),
                      general_names(directory_name(CA_NAME), label="authorityCertIssuer", tag=0xA1),
                      prim(0x82, b"\x01\x23", "authorityCertSerialNumber", implied=2),
                      label="AuthorityKeyIdentifier")),
        extension("2.5.29.17", "subjectAltName", general_names(*(general or every_general_name()))),
        extension("2.5.29.18", "issuerAltName",
                  general_names(text(0x81, "ca@example.org", "rfc822Name", implied=22),
                                uri("http://ca.example.org/"))),
        extension("2.5.29.31", "cRLDistributionPoints",
                  seq(distribution_point(general_names(uri("http://crl.example.org/ca.crl"), label="fullName",
                                                       tag=0xA0)),
                      crl_point or distribution_point(
                          general_names(uri("http://crl.example.org/part.crl"), label="fullName", tag=0xA0),
                          b"\x05\x60", directory_name(CA_NAME)),
                      label="CRLDistributionPoints")),
        extension("2.5.29.46", "freshestCRL",
                  seq(distribution_point(general_names(uri("http://crl.example.org/delta.crl"), label="fullName",
                                                       tag=0xA0)), label="FreshestCRL")),
        extension("1.3.6.1.5.5.7.1.1", "authorityInfoAccess",
                  seq(seq(oid("1.3.6.1.5.5.7.48.1"), uri("http://ocsp.example.org/"), label="AccessDescription"),
                      seq(oid("1.3.6.1.5.5.7.48.2"), uri("http://ca.example.org/ca.crt"), label="AccessDescription"),
                      seq(oid("1.3.6.1.5.5.7.48.2"), directory_name(CA_NAME), label="AccessDescription"),
                      label="AuthorityInfoAccess")),
        extension("1.3.6.1.5.5.7.1.11", "subjectInfoAccess",
                  seq(seq(oid("1.3.6.1.5.5.7.48.5"), uri("http://ca.example.org/repository/"),
                          label="AccessDescription"), label="SubjectInfoAccess")),
        extension("2.5.29.32", "certificatePolicies", policy_information()),
        extension("2.5.29.33", "policyMappings",
                  seq(seq(oid("1.3.6.1.4.1.55555.2.1"), oid("1.3.6.1.4.1.55555.2.2"), label="PolicyMapping"),
                      label="PolicyMappings"), True),
        extension("2.5.29.36", "policyConstraints",
                  seq(prim(0x80, b"\x00", "requireExplicitPolicy", implied=2),
                      prim(0x81, b"\x01", "inhibitPolicyMapping", implied=2), label="PolicyConstraints"), True),
        extension("2.5.29.54", "inhibitAnyPolicy", integer(2, "SkipCerts"), True),
        extension("2.5.29.30", "nameConstraints",
                  seq(Node(0xA0, [subtree(text(0x82, "example.org", "dNSName", implied=22)),
                                  subtree(text(0x81, "example.org", "rfc822Name", implied=22)),
                                  subtree(ip([192, 0, 2, 0, 255, 255, 255, 0])),
                                  subtree(directory_name(DIRECTORY)),
                                  subtree(text(0x82, "sub.example.org", "dNSName", implied=22),
                                          prim(0x80, b"\x01", "minimum", implied=2),
                                          prim(0x81, b"\x02", "maximum", implied=2))],
                           label="permittedSubtrees"),
                      Node(0xA1, [subtree(text(0x82, "bad.example.org", "dNSName", implied=22)),
                                  subtree(ip([0x20, 0x01, 0x0D, 0xB8, 0, 1] + [0] * 10 + [0xFF] * 6 + [0] * 10))],
                           label="excludedSubtrees"),
                      label="NameConstraints"), True),
        extension("2.5.29.16", "privateKeyUsagePeriod",
                  seq(prim(0x80, b"20240101000000Z", "notBefore", implied=24),
                      prim(0x81, b"20491231235959Z", "notAfter", implied=24), label="PrivateKeyUsagePeriod")),
        extension("1.3.6.1.5.5.7.1.3", "qcStatements", qc_statements()),
        extension("1.3.6.1.5.5.7.1.24", "tlsFeature", seq(integer(5), label="Features")),
        extension("1.3.6.1.5.5.7.48.1.5", "ocspNoCheck", prim(0x05, b"", "NULL")),
        extension("2.16.840.1.113730.1.13", "nsComment", text(0x16, "Made for the readers' test", "IA5String")),
        extension("1.3.6.1.4.1.55555.1", "unknown", seq(integer(7), text(0x0C, "private"), label="Unknown")),
    ]


def algorithm(dotted, *parameters, label="AlgorithmIdentifier"):
    return seq(oid(dotted, "algorithm"), *parameters, label=label)


def rsa_key(rng, parameters=(None,)):
    modulus = rng.getrandbits(2048) | (1 << 2047) | 1
    key = seq(integer(modulus, "modulus"), integer(65537, "publicExponent"), label="RSAPublicKey")
    params = [prim(0x05, b"", "parameters") if p is None else p for p in parameters]
    return seq(algorithm("1.2.840.113549.1.1.1", *params), Node(0x03, inner=key, label="subjectPublicKey"),
               label="SubjectPublicKeyInfo")


def ec_key(*parameters):
    return seq(algorithm("1.2.840.10045.2.1", *parameters), prim(0x03, b"\x00" + P256_POINT, "subjectPublicKey"),
               label="SubjectPublicKeyInfo")


def ed25519_key(*parameters):
    return seq(algorithm("1.3.101.112", *parameters), prim(0x03, b"\x00" + bytes(range(32)), "subjectPublicKey"),
               label="SubjectPublicKeyInfo")


def certificate(rng, signature=None, key=None, **extension_choices):
    # One item for the signature algorithm inside the signed part and outside it: an edit of
    # one is an edit of both.
    shared = (signature or (lambda: algorithm(SHA256_RSA, prim(0x05, b"", "parameters"))))()
    shared.label = "signature"
    tbs = seq(
        Node(0xA0, [integer(2, "version")], label="[0]version"),
        integer(0x0123456789, "serialNumber"),
        shared,
        name(CA_NAME, "issuer"),
        seq(prim(0x17, b"240101000000Z", "notBefore"), prim(0x18, b"20500101000000Z", "notAfter"), label="validity"),
        name(SUBJECT, "subject"),
        key or rsa_key(rng),
        prim(0x81, b"\x00\xd4\xe5\xf6", "issuerUniqueID", implied=3),
        prim(0x82, b"\x00\xa1\xb2\xc3", "subjectUniqueID", implied=3),
        Node(0xA3, [seq(*extensions(rng, **extension_choices), label="Extensions")], label="[3]extensions"),
        label="tbsCertificate")
    return seq(tbs, shared, prim(0x03, b"\x00" + random_bytes(rng, 256), "signatureValue"), label="Certificate")


# The edits of one item's content, by the universal type it has or stands for: the edges of
# each type's rules.
def content_edits(kind, node):
    if kind == 1:
        return [("false", b"\x00"), ("true-01", b"\x01"), ("empty", b""), ("two-octets", b"\xff\xff")]
    if kind in (2, 10):
        edits = [("zero", b"\x00"), ("minus-one", b"\xff"), ("minus-128", b"\x80"), ("leading-00", b"\x00\x01"),
                 ("leading-ff", b"\xff\xff"), ("empty", b""), ("2^31", b"\x00\x80\x00\x00\x00"),
                 ("21-octets", b"\x01" + bytes(20))]
        if node.content:
            edits.append(("negated", integer_content(-int.from_bytes(node.content, "big", signed=True) or -1)))
        return edits
    if kind == 3:
        return [("no-octets", b""), ("empty-bits", b"\x00"), ("unused-8", b"\x08\x80"), ("unused-bit-set", b"\x01\x81"),
                ("trailing-zero-bits", b"\x00\x80"), ("no-bit-set", b"\x01\x00")]
    if kind == 4:
        return [("empty", b""), ("one-octet", b"\x00")]
    if kind == 5:
        return [("with-content", b"\x00")]
    if kind == 6:
        return [("empty", b""), ("arc-from-80", b"\x2a\x80\x01"), ("last-continued", b"\x2a\x86"),
                ("huge-arc", b"\x2a" + b"\xff" * 12 + b"\x7f")]
    if kind in STRING_TYPES:
        edits = [("empty", b""), ("three-letters", "SVN".encode() if kind != 30 else "\0S\0V\0N".encode("latin-1")),
                 ("8-bit", b"\xe9\x40" if kind not in (28, 30) else b"\x00\xe9"),
                 ("nul", b"a\x00" if kind not in (28, 30) else b"\x00\x00")]
        if kind == 30:
            edits.append(("odd-length", b"\x00A\x00"))
        if kind == 28:
            edits.append(("length-6", b"\x00\x00\x00A\x00\x00"))
        return edits
    if kind == 23:
        return [("no-seconds", b"2401010000Z"), ("offset", b"240101000000+0100"), ("no-z", b"240101000000"),
                ("year-50", b"500101000000Z"), ("month-13", b"241301000000Z"), ("letter", b"2401010000A0Z"),
                ("fraction", b"240101000000.5Z")]
    if kind == 24:
        return [("fraction", b"20240101000000.5Z"), ("fraction-trailing-zero", b"20240101000000.50Z"),
                ("no-seconds", b"202401010000Z"), ("no-z", b"20240101000000"), ("offset", b"20240101000000+0100"),
                ("year-2049", b"20491231235959Z"), ("year-2050", b"20500101000000Z"), ("hour-only", b"2026010100Z"),
                ("month-13", b"20241301000000Z"), ("t-separator", b"20240101T000000Z")]
    return [("empty", b"")]


# Universal types to put in another's place: a string for a number, SEQUENCE for a string...
def retag_edits(node):
    kind = node.universal() if len(node.tag) == 1 and node.tag[0] & 0xC0 == 0 else None
    if node.children is not None:
        return [("as-SET" if node.tag != b"\x31" else "as-SEQUENCE", b"\x31" if node.tag != b"\x31" else b"\x30")]
    if kind in STRING_TYPES:
        others = [t for t in (0x0C, 0x13, 0x16, 0x1E, 0x14, 0x1A, 0x12) if t != kind]
        return [("as-" + UNIVERSAL_NAMES[t], bytes([t])) for t in others]
    if kind in (2, 10):
        return [("as-" + UNIVERSAL_NAMES[t], bytes([t])) for t in (0x0A if kind == 2 else 0x02, 0x04, 0x0C)]
    if kind in (23, 24):
        return [("as-" + UNIVERSAL_NAMES[47 - kind], bytes([47 - kind]))]
    if kind is not None:
        return [("as-OCTET_STRING" if kind != 4 else "as-UTF8String", b"\x04" if kind != 4 else b"\x0c")]
    return []


def edits_of(node):
    """The edits of one item, each (what, apply): apply changes the item in place."""
    edits = []

    def setter(**fields):
        def apply():
            for key, value in fields.items():
                setattr(node, key, value)
        return apply

    tag = node.tag
    constructed = node.children is not None
    if len(tag) == 1:
        number = tag[0] & 0x1F
        edits.append(("constructed-bit-flipped",
                      setter(tag=bytes([tag[0] ^ 0x20]), children=None,
                             content=b"".join(encode(c) for c in node.children)) if constructed
                      else setter(tag=bytes([tag[0] ^ 0x20]))))
        if tag[0] & 0xC0 == 0:
            edits.append(("context-tag", setter(tag=bytes([tag[0] | 0x80]))))
        else:
            edits.append(("tag-number-plus-1", setter(tag=bytes([(tag[0] & 0xE0) | ((number + 1) & 0x1F)]))))
        edits.append(("multibyte-tag", setter(tag=bytes([(tag[0] & 0xE0) | 0x1F, number]))))
        for what, new in retag_edits(node):
            edits.append((what, setter(tag=new)))
    edits.append(("long-length", setter(length="long")))
    if constructed:
        edits.append(("indefinite-length", setter(length="indefinite")))
        edits.append(("empty", setter(children=[])))
        children = node.children
        for i in range(len(children)):
            rest = children[:i] + children[i + 1:]
            edits.append(("drop-%d" % i, setter(children=rest)))
        if children:
            edits.append(("duplicate-last", setter(children=children + [children[-1]])))
        if len(children) >= 2:
            edits.append(("swap-first-two", setter(children=[children[1], children[0]] + children[2:])))
        edits.append(("extra-NULL", setter(children=children + [prim(0x05, b"")])))
    elif node.inner is not None:
        inner = encode(node.inner)
        prefix = b"\x00" if node.tag == b"\x03" else b""
        edits.append(("inner-raw-text", setter(inner=None, content=prefix + b"not one DER item")))
        edits.append(("inner-empty", setter(inner=None, content=prefix)))
        edits.append(("inner-then-NULL", setter(inner=None, content=prefix + inner + b"\x05\x00")))
        edits.append(("inner-truncated", setter(inner=None, content=prefix + inner[:-1])))
    else:
        kind = node.universal()
        for what, content in content_edits(kind, node):
            if content != node.content:
                edits.append((what, setter(content=content)))
        edits.append(("as-SEQUENCE-of-it",
                      setter(tag=b"\x30" if tag[0] & 0xC0 == 0 else bytes([tag[0] | 0x20]),
                             children=[Node(tag if tag[0] & 0xC0 == 0 else bytes([node.implied or 4]),
                                            content=node.content)])))
    return edits


def walk(node, path):
    """Each item under node with its path of names."""
    here = path + "/" + node.name() if path else node.name()
    yield node, here
    for child in node.children or []:
        yield from walk(child, here)
    if node.inner is not None:
        yield from walk(node.inner, here)


def variants(rng):
    """Whole certificates a single edit does not make, each (form, certificate)."""
    def general(*names):
        return lambda: certificate(random.Random(SEED), general=list(names))

    pss = "1.2.840.113549.1.1.10"
    pss_sha256 = seq(Node(0xA0, [algorithm("2.16.840.1.101.3.4.2.1", prim(0x05, b""))]),
                     Node(0xA1, [algorithm("1.2.840.113549.1.1.8",
                                           algorithm("2.16.840.1.101.3.4.2.1", prim(0x05, b"")))]),
                     Node(0xA2, [integer(32)]))

    def signed_with(dotted, *parameters):
        return lambda: certificate(random.Random(SEED), signature=lambda: algorithm(dotted, *parameters))

    def keyed(spki):
        return lambda: certificate(random.Random(SEED), key=spki)

    explicit_p256 = seq(integer(1), seq(oid("1.2.840.10045.1.1"), integer(int(
        "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff", 16))),
        seq(prim(0x04, bytes.fromhex("ffffffff00000001000000000000000000000000fffffffffffffffffffffffc")),
            prim(0x04, bytes.fromhex("5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b"))),
        prim(0x04, P256_POINT), integer(int("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551", 16)),
        integer(1))
    out = {
        "variant:subjectAltName/x400Address": general(x400_address()),
        "variant:subjectAltName/ediPartyName": general(edi_party_name()),
        "variant:cRLDistributionPoints/nameRelativeToCRLIssuer": lambda: certificate(
            random.Random(SEED), crl_point=distribution_point(Node(0xA1, [
                seq(oid("2.5.4.3"), text(0x0C, "Partition"), label="AttributeTypeAndValue")],
                label="nameRelativeToCRLIssuer"))),
        "variant:cRLDistributionPoints/nameRelativeToCRLIssuer-empty": lambda: certificate(
            random.Random(SEED), crl_point=distribution_point(Node(0xA1, [], label="nameRelativeToCRLIssuer"))),
        "variant:nameConstraints/ip-mask-not-contiguous": lambda: _edited(
            lambda c: _find(c, "NameConstraints/permittedSubtrees/GeneralSubtree/iPAddress"), "content",
            bytes([192, 0, 2, 0, 255, 0, 255, 0])),
        "variant:signature/sha256WithRSAEncryption-no-parameters": signed_with(SHA256_RSA),
        "variant:signature/sha256WithRSAEncryption-INTEGER-parameters": signed_with(SHA256_RSA, integer(0)),
        "variant:signature/sha256WithRSAEncryption-SEQUENCE-parameters": signed_with(SHA256_RSA, seq()),
        "variant:signature/sha256WithRSAEncryption-OCTET-STRING-parameters": signed_with(SHA256_RSA,
                                                                                        prim(0x04, b"")),
        "variant:signature/rsassaPss-no-parameters": signed_with(pss),
        "variant:signature/rsassaPss-NULL-parameters": signed_with(pss, prim(0x05, b"")),
        "variant:signature/rsassaPss-sha256": signed_with(pss, pss_sha256),
        "variant:signature/rsassaPss-empty-parameters": signed_with(pss, seq()),
        "variant:signature/ecdsaWithSHA256": signed_with("1.2.840.10045.4.3.2"),
        "variant:signature/ecdsaWithSHA256-NULL-parameters": signed_with("1.2.840.10045.4.3.2", prim(0x05, b"")),
        "variant:signature/ed25519": signed_with("1.3.101.112"),
        "variant:signature/ed25519-NULL-parameters": signed_with("1.3.101.112", prim(0x05, b"")),
        "variant:signature/unknown-algorithm": signed_with("1.3.6.1.4.1.55555.9", prim(0x05, b"")),
        "variant:key/rsaEncryption-no-parameters": keyed(rsa_key(random.Random(SEED), ())),
        "variant:key/rsaEncryption-INTEGER-parameters": keyed(rsa_key(random.Random(SEED), (integer(0),))),
        "variant:key/ecPublicKey-named-curve": keyed(ec_key(oid("1.2.840.10045.3.1.7"))),
        "variant:key/ecPublicKey-no-parameters": keyed(ec_key()),
        "variant:key/ecPublicKey-NULL-parameters": keyed(ec_key(prim(0x05, b""))),
        "variant:key/ecPublicKey-explicit-curve": keyed(ec_key(explicit_p256)),
        "variant:key/ed25519": keyed(ed25519_key()),
        "variant:key/ed25519-NULL-parameters": keyed(ed25519_key(prim(0x05, b""))),
        "variant:key/unknown-algorithm": keyed(seq(algorithm("1.3.6.1.4.1.55555.8"), prim(0x03, b"\x00\x01"))),
        "variant:version-1-no-extensions": lambda: _edited(lambda c: c.children[0], "children",
                                                           _without_version_and_extensions),
        "variant:unknown-critical-extension": lambda: _edited(
            lambda c: _find(c, "ext:unknown"), "children", lambda ch: [ch[0], prim(0x01, b"\xff"), ch[1]]),
        "variant:unknown-critical-extension-empty-value": lambda: _edited(
            lambda c: _find(c, "ext:unknown"), "children",
            lambda ch: [ch[0], prim(0x01, b"\xff"), Node(0x04, content=b"", label="extnValue")]),
        "variant:signature/inner-differs-from-outer": lambda: _edited(
            lambda c: c.children[0], "children",
            lambda ch: ch[:2] + [algorithm("1.2.840.10045.4.3.2")] + ch[3:]),
        "variant:validity/generalized-time-before-2050": lambda: _edited(
            lambda c: _find(c, "validity"), "children", lambda ch: [prim(0x18, b"20240101000000Z"), ch[1]]),
        "variant:large/300-extensions": lambda: _edited(
            lambda c: _find(c, "Extensions"), "children",
            lambda ch: ch + [seq(oid("1.3.6.1.4.1.55555.4.%d" % i), prim(0x04, b"\x05\x00")) for i in range(300)]),
        "variant:large/common-name-of-5000": lambda: _edited(
            lambda c: _find(c, "subject/RDN/AttributeTypeAndValue/value:CN"), "content", b"a" * 5000),
        "variant:subject/common-name-of-127-in-the-long-form": lambda: _edited(
            lambda c: _find(c, "subject/RDN/AttributeTypeAndValue/value:CN"), "content", b"a" * 127, length="long"),
        "variant:large/500-rdns": lambda: _edited(
            lambda c: _find(c, "subject"), "children",
            lambda ch: ch + [attribute("2.5.4.11", 0x0C, "unit %03d" % i, "OU") for i in range(500)]),
        "variant:large/2000-dns-names": lambda: _edited(
            lambda c: _find(c, "ext:subjectAltName/extnValue/GeneralNames"), "children",
            lambda ch: ch + [text(0x82, "host%d.example.org" % i, implied=22) for i in range(2000)]),
        "variant:version-2-with-unique-ids": lambda: _edited(
            lambda c: c.children[0], "children",
            lambda ch: [Node(0xA0, [integer(1)])] + [x for x in ch[1:] if x.tag != b"\xa3"]),
        "variant:subject-empty": lambda: _edited(lambda c: _find(c, "subject"), "children", []),
        "variant:extensions-empty": lambda: _edited(lambda c: _find(c, "Extensions"), "children", []),
        "variant:subject-multi-valued-rdn": lambda: _edited(
            lambda c: _find(c, "subject"), "children",
            lambda ch: ch[:-2] + [set_of(ch[-2].children[0], ch[-1].children[0], label="RDN")]
            if encode(ch[-2].children[0]) < encode(ch[-1].children[0]) else
            ch[:-2] + [set_of(ch[-1].children[0], ch[-2].children[0], label="RDN")]),
    }
    return out


def _find(root, path):
    for node, here in walk(root, ""):
        if here.endswith(path):
            return node
    raise KeyError(path)


def _edited(locate, field, value, length=None):
    root = certificate(random.Random(SEED))
    node = locate(root)
    setattr(node, field, value(getattr(node, field)) if callable(value) else value)
    node.length = length
    return root


def _without_version_and_extensions(children):
    return [c for c in children if c.tag not in (b"\xa0", b"\xa3", b"\x81", b"\x82")]


def cases():
    """Every certificate of the test, each (form, DER), the valid ones first: the one with every
    extension, edited throughout, then with an EC and an Ed25519 key, their key and signature
    algorithm edited."""
    rng = random.Random(SEED)
    rsa = certificate(random.Random(SEED))
    ec = certificate(random.Random(SEED), signature=lambda: algorithm("1.2.840.10045.4.3.2"),
                     key=ec_key(oid("1.2.840.10045.3.1.7", "namedCurve")))
    ed25519 = certificate(random.Random(SEED), signature=lambda: algorithm("1.3.101.112"), key=ed25519_key())
    bases = [("", rsa, [rsa]), ("ec-key:", ec, ec.children[0].children[6:7] + ec.children[1:2]),
             ("ed25519-key:", ed25519, ed25519.children[0].children[6:7] + ed25519.children[1:2])]
    out = [(prefix + "valid", encode(root)) for prefix, root, _ in bases]
    seen = {der for _, der in out}
    for prefix, root, parts in bases:
        edits = []
        for part in parts:
            for node, path in walk(part, ""):
                for what, apply in edits_of(node):
                    edits.append((prefix + path + " " + what, node, apply))
        if len(edits) > MAX_EDITS:
            edits = sorted(rng.sample(edits, MAX_EDITS), key=lambda e: e[0])
        for form, node, apply in edits:
            saved = node.save()
            apply()
            der = encode(root)
            node.restore(saved)
            if der not in seen:
                seen.add(der)
                out.append((form, der))
    for form, make in sorted(variants(rng).items()):
        out.append((form, encode(make())))
    return out


if __name__ == "__main__":
    import sys

    all_cases = cases()
    print(len(all_cases), "certificates", file=sys.stderr)
    for form, der in all_cases[:3]:
        print(form, der.hex())
