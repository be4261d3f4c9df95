#!/usr/bin/env python3
"""Keeps tests/entry_times.txt: how long each ctest entry of the test
programs took, which decides which entries share a process
(cmake/gtest_suites.cmake).

usage: entry_times.py TABLE LOG...

LOG is ctest's output (its "Test #N: NAME ... Passed S sec" lines) from a
run of ./build.sh test's build on 2 cores (taskset -c 0,1, ctest -j 2).
Each passed entry's time replaces the table's; an entry that ran in a
group ("a+b") leaves its members' times as they were; entries of the
table no log names stay. Times are written in milliseconds.
"""
import re
import sys

LINE = re.compile(r"Test +#\d+: (\S+) .*Passed +([0-9.]+) sec")
# The GoogleTest programs' entries: library:Suite..., suites capitalised.
ENTRY = re.compile(r"^[a-z_]+:[A-Z]")


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table_path = argv[1]
    header = []
    times = {}
    try:
        with open(table_path) as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    header.append(line)
                    continue
                name, ms = line.split()
                times[name] = int(ms)
    except FileNotFoundError:
        pass
    for log in argv[2:]:
        with open(log, errors="replace") as f:
            for line in f:
                m = LINE.search(line)
                if m and ENTRY.match(m.group(1)) and "+" not in m.group(1):
                    times[m.group(1)] = round(float(m.group(2)) * 1000)
    with open(table_path, "w") as f:
        f.writelines(header)
        for name in sorted(times):
            f.write(f"{name} {times[name]}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
