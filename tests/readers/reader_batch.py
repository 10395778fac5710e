# The protocol of the readers' test: for each path read from standard input, one line
# "<path> accepts" or "<path> refuses:<why>", the why without spaces.
import sys


def answer_each(verdict):
    """verdict(der) gives "accepts" or "refuses:<why>"; one line for each path on stdin."""
    out = []
    for line in sys.stdin:
        path = line.rstrip("\n")
        with open(path, "rb") as f:
            answer = verdict(f.read())
        out.append(path + " " + answer.replace(" ", "_").replace("\n", "_"))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))
