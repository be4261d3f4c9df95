#!/usr/bin/env python3
"""Independent check of our JSON writer: parses a file with Python's json
module and prints the value back in canonical compact form (ASCII only, keys
in document order), or "INVALID: <reason>" and exit status 1."""
import json
import sys


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    try:
        text = data.decode("ascii")
        value = json.loads(text, object_pairs_hook=lambda pairs: {"__pairs__": pairs})
    except (UnicodeDecodeError, ValueError) as e:
        print("INVALID: %s" % e)
        return 1

    def canon(v):
        if isinstance(v, dict):
            return "{" + ",".join(json.dumps(k) + ":" + canon(x) for k, x in v["__pairs__"]) + "}"
        if isinstance(v, list):
            return "[" + ",".join(canon(x) for x in v) + "]"
        return json.dumps(v)

    sys.stdout.write(canon(value))
    return 0


if __name__ == "__main__":
    sys.exit(main())
