#!/usr/bin/env python3
"""Independent check of our JSON writer: parses a file with Python's json
module and prints the value back in canonical compact form (ASCII only, keys
in document order), or "INVALID: <reason>" and exit status 1. With --lines
first, every line is one document and is printed back on a line of its own."""
import json
import sys


USAGE = "usage: json_check.py [--lines] FILE"


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(USAGE)
        print(__doc__)
        return 0
    if len(args) not in (1, 2) or (len(args) == 2 and args[0] != "--lines"):
        print(USAGE, file=sys.stderr)
        return 2
    lines = args[0] == "--lines"
    try:
        with open(args[-1], "rb") as f:
            data = f.read()
    except OSError as e:
        print("json_check: cannot read %s: %s" % (args[-1], e.strerror), file=sys.stderr)
        return 2
    try:
        text = data.decode("ascii")
        docs = text.split("\n") if lines else [text]
        if lines and docs and docs[-1] == "":
            docs.pop()
        values = [json.loads(t, object_pairs_hook=lambda pairs: {"__pairs__": pairs})
                  for t in docs]
    except (UnicodeDecodeError, ValueError) as e:
        print("INVALID: %s" % e)
        return 1

    def canon(v):
        if isinstance(v, dict):
            return "{" + ",".join(json.dumps(k) + ":" + canon(x) for k, x in v["__pairs__"]) + "}"
        if isinstance(v, list):
            return "[" + ",".join(canon(x) for x in v) + "]"
        return json.dumps(v)

    sys.stdout.write("\n".join(canon(v) for v in values) + ("\n" if lines else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
