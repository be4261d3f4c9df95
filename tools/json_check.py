#!/usr/bin/env python3
"""Independent check of our JSON writer: parses a file with Python's json
module and prints the value back in canonical compact form (ASCII only, keys
in document order), or "INVALID: <reason>" and exit status 1. With --lines
first, every line is one document and is printed back on a line of its own."""
import json
import sys


def main():
    lines = sys.argv[1] == "--lines"
    with open(sys.argv[-1], "rb") as f:
        data = f.read()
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
