#!/usr/bin/env python3
"""Keeps a table of how long the test programs' suites and long cases took,
which decides which ctest entries share a process (cmake/gtest_suites.cmake).

usage: entry_times.py [--prefix PREFIX] REPORTS_DIR TABLE

REPORTS_DIR holds the GoogleTest JSON reports the ctest entries write,
PREFIX.HASH.json (tests/entry_reports in the build tree). Each report's
suites give "PREFIX:Suite MS" lines, and every case of a suite that took a
second or more "PREFIX:Suite.Case MS": the times the program measured
itself, so they hold whichever entry or group ran them; a suite's time is
the sum of its cases', each from the newest report that ran it. TABLE's
lines for entries no report names stay. With --prefix only that program's
reports and lines are kept: a build tree's table of one program, made again
by the first ctest after the program is built; that program's reports that
no longer hold any case's newest time are removed. Without, TABLE is
tests/entry_times.txt, the times a fresh clone starts from.
"""
import json
import os
import re
import sys

# Suites at least this long (milliseconds) keep their cases' times too.
CASES_FROM_MS = 1000
REPORT = re.compile(r"^([a-z_0-9]+)\.[0-9a-f]+\.json$")
HEADER = """\
# Milliseconds each test suite, and each case of a suite that takes a second
# or more, ran under the sanitizers: decides which ctest entries share a
# process (cmake/gtest_suites.cmake). Written by tools/ci/entry_times.py from
# the reports of the test programs' runs; tests/entry_times.txt is where a
# fresh clone starts (a build tree then uses its own last runs' times),
# refreshed by tools/ci/entry_times.py BUILD_DIR/tests/entry_reports
# tests/entry_times.txt
"""


def ms(text):
    # GoogleTest writes "0.123s".
    return round(float(text.rstrip("s")) * 1000)


def read_reports(directory, only=None, prune=False):
    """{name: ms} for the suites and long suites' cases of every report; of
    a case that several reports ran, the newest report's time. With prune,
    a report that holds no case's newest time (its entry was renamed, its
    group made again) is removed, as is one that cannot be read."""
    cases = {}  # (prefix, suite) -> {case: (mtime, ms, path)}
    useless = []
    try:
        names = os.listdir(directory)
    except FileNotFoundError:
        names = []
    for fname in names:
        m = REPORT.match(fname)
        if not m or (only is not None and m.group(1) != only):
            continue
        path = os.path.join(directory, fname)
        try:
            mtime = os.stat(path).st_mtime
            with open(path, errors="replace") as f:
                report = json.load(f)
        except (OSError, ValueError):
            useless.append(path)  # a run that ended while writing it
            continue
        for suite in report.get("testsuites", []):
            known = cases.setdefault((m.group(1), suite["name"]), {})
            for c in suite.get("testsuite", []):
                if c.get("result", "COMPLETED") != "COMPLETED" or c.get("status", "RUN") != "RUN":
                    continue
                old = known.get(c["name"])
                if old is None or mtime >= old[0]:
                    known[c["name"]] = (mtime, ms(c.get("time", "0s")), path)
        useless.append(path)
    if prune:
        needed = {path for known in cases.values() for _, _, path in known.values()}
        for path in useless:
            if path not in needed:
                try:
                    os.remove(path)
                except OSError:
                    pass
    found = {}
    for (prefix, suite), known in cases.items():
        if not known:
            continue
        # A suite is the sum of its cases, whichever entries ran them.
        total = sum(t for _, t, _ in known.values())
        found[f"{prefix}:{suite}"] = total
        if total >= CASES_FROM_MS:
            for case, (_, t, _) in known.items():
                found[f"{prefix}:{suite}.{case}"] = t
    return found


def main(argv):
    args = argv[1:]
    only = None
    if len(args) == 4 and args[0] == "--prefix":
        only = args[1]
        args = args[2:]
    if len(args) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    reports, table_path = args
    times = {}
    try:
        with open(table_path) as f:
            for line in f:
                fields = line.split()
                if (len(fields) == 2 and not line.startswith("#") and fields[1].isdigit()
                        and (only is None or fields[0].startswith(only + ":"))):
                    times[fields[0]] = int(fields[1])
    except FileNotFoundError:
        pass
    for name, t in read_reports(reports, only, prune=only is not None).items():
        times[name] = t
    tmp = f"{table_path}.{os.getpid()}.tmp"  # two ctest runs may start at once
    with open(tmp, "w") as f:
        f.write(HEADER)
        for name in sorted(times):
            f.write(f"{name} {times[name]}\n")
    os.replace(tmp, table_path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
