"""The command line of the tool tests ("NAME_test.py BUILD_DIR [unittest
arguments]"), shared by them; not run on its own."""
import os
import sys


def build_dir(doc):
    """Takes BUILD_DIR out of sys.argv, leaving the rest to unittest. With
    -h or --help prints the usage and DOC (the test's docstring) and exits
    0; without BUILD_DIR prints them on the standard error and exits 2."""
    if len(sys.argv) < 2 or sys.argv[1] in ("-h", "--help"):
        to = sys.stdout if len(sys.argv) > 1 else sys.stderr
        print("usage: %s BUILD_DIR [unittest arguments]\n" % os.path.basename(sys.argv[0]), file=to)
        print(doc.strip(), file=to)
        sys.exit(0 if len(sys.argv) > 1 else 2)
    return os.path.abspath(sys.argv.pop(1))
