#!/usr/bin/env python3
"""The ctest grouping (cmake/gtest_suites.cmake) and its table of times
(tools/ci/entry_times.py), run by ctest itself on a stand-in test program:
suites never timed group by their number of cases, recorded times group or
keep apart, a build tree's own last run takes over from the committed
times once the program is rebuilt and not before, and the table sums a
suite from whichever entries ran its cases."""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
# The ctest of the build that runs this, or the one on the PATH.
CTEST = os.environ.get("CTEST", "ctest")
sys.path.insert(0, HERE)
import entry_times  # noqa: E402

# A GoogleTest program as far as the grouping sees one: lists the suites of
# program.json ({suite: {case: ms}}) and, run with a filter, writes the
# report of the cases it matches with their times.
PROGRAM = r'''#!PYTHON
import fnmatch, json, os, sys
spec = json.load(open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "program.json")))
args = dict(a.split("=", 1) if "=" in a else (a, "") for a in sys.argv[1:])
if "--gtest_list_tests" in args:
    for suite, cases in spec.items():
        print(suite + ".")
        for case in cases:
            print("  " + case)
    sys.exit(0)
patterns = args["--gtest_filter"].split(":")
suites = []
for suite, cases in spec.items():
    ran = [{"name": c, "status": "RUN", "result": "COMPLETED", "time": "%.3fs" % (ms / 1000)}
           for c, ms in cases.items()
           if any(fnmatch.fnmatchcase(suite + "." + c, p) for p in patterns)]
    if ran:
        suites.append({"name": suite, "testsuite": ran})
with open(args["--gtest_output"][len("json:"):], "w") as f:
    json.dump({"testsuites": suites}, f)
'''


class Grouping(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)
        self.dir = self._dir.name
        self.program = os.path.join(self.dir, "test_lib")
        self.committed = os.path.join(self.dir, "entry_times.txt")
        self.last = os.path.join(self.dir, "test_lib_times.txt")
        self.reports = os.path.join(self.dir, "reports")
        os.mkdir(self.reports)
        with open(self.program, "w") as f:
            f.write(PROGRAM.replace("PYTHON", sys.executable))
        os.chmod(self.program, 0o755)

    def configure(self, spec, split=(), committed=None):
        with open(os.path.join(self.dir, "program.json"), "w") as f:
            json.dump(spec, f)
        # A newer program: its listing and its table are taken again.
        time.sleep(0.01)
        os.utime(self.program)
        if committed is not None:
            with open(self.committed, "w") as f:
                f.write("# committed\n" + "".join(f"lib:{n} {ms}\n" for n, ms in committed.items()))
        tool = f"{sys.executable};{os.path.join(HERE, 'entry_times.py')}"
        with open(os.path.join(self.dir, "CTestTestfile.cmake"), "w") as f:
            f.write(f'''set(TEST_EXECUTABLE "{self.program}")
set(TEST_PREFIX "lib")
set(TEST_WORKING_DIR "{self.dir}")
set(TEST_ENVIRONMENT "A=1")
set(TEST_SPLIT "{';'.join(split)}")
set(TEST_SLICES "")
set(TEST_TIMES "{self.committed}")
set(TEST_LAST_TIMES "{self.last}")
set(TEST_REPORTS "{self.reports}")
set(TEST_TIMES_TOOL "{tool}")
set(TEST_ALONE_MS 2000)
set(TEST_GROUP_MS 5000)
set(TEST_CASE_MS 100)
set(CACHE_FILE "{self.dir}/cases.txt")
include("{ROOT}/cmake/gtest_suites.cmake")
''')

    def entries(self, labels=False):
        """{entry name: COST} as ctest lists them; with LABELS, {entry name:
        its labels}."""
        out = subprocess.run([CTEST, "--show-only=json-v1"], cwd=self.dir, check=True,
                             capture_output=True, text=True).stdout
        found = {}
        for t in json.loads(out)["tests"]:
            props = {p["name"]: p["value"] for p in t.get("properties", [])}
            found[t["name"]] = props.get("LABELS", []) if labels else float(props["COST"])
        return found

    def found_by_label(self, label):
        """The entries ctest -L LABEL runs (their names)."""
        out = subprocess.run([CTEST, "--show-only=json-v1", "-L", label], cwd=self.dir,
                             check=True, capture_output=True, text=True).stdout
        return [t["name"] for t in json.loads(out)["tests"]]

    def run_all(self):
        subprocess.run([CTEST], cwd=self.dir, check=True, capture_output=True)

    def test_suites_never_timed_group_by_their_cases(self):
        many = {f"C{i}": 1 for i in range(30)}
        self.configure({"A": {"x": 1, "y": 1}, "B": {"z": 1}, "Many": many, "C": {"w": 1},
                        "Split": {"p": 1, "q": 1}}, split=["Split"])
        self.assertEqual(self.entries(), {
            # A group goes on past an entry that runs alone. It is named by
            # its first entry and the number of the others.
            "lib:A+2": 400,
            # 30 cases at the guess: too many to join a group.
            "lib:Many": 3000,
            # A split suite's cases are long until timed.
            "lib:Split.p": 2000, "lib:Split.q": 2000})
        # What an entry runs is in its labels: a suite is found in its group.
        self.assertEqual(self.entries(labels=True), {
            "lib:A+2": ["lib:A", "lib:B", "lib:C"], "lib:Many": ["lib:Many"],
            "lib:Split.p": ["lib:Split.p"], "lib:Split.q": ["lib:Split.q"]})
        self.assertEqual(self.found_by_label("^lib:B$"), ["lib:A+2"])

    def test_committed_times_group_up_to_the_bound_and_keep_long_ones_apart(self):
        spec = {s: {"t": 1} for s in ["A", "B", "C", "Long", "D"]}
        spec["Split"] = {"p": 1, "q": 1, "r": 1}
        self.configure(spec, split=["Split"], committed={
            "A": 1500, "B": 1500, "C": 1500, "Long": 2000, "D": 10,
            "Split": 4500, "Split.p": 3000, "Split.q": 900})
        self.assertEqual(self.entries(), {
            "lib:A+3": 4510, "lib:Long": 2000, "lib:Split.p": 3000,
            # q would take the group past its bound; r was not timed on its
            # own: its suite's cases' mean.
            "lib:Split.q+1": 2400})

    def test_the_last_run_takes_over_once_the_program_is_rebuilt(self):
        spec = {"A": {"x": 3000}, "B": {"y": 10}, "Split": {"p": 2500, "q": 20, "r": 30}}
        self.configure(spec, split=["Split"], committed={"A": 100, "B": 100})
        before = self.entries()
        self.assertEqual(before, {"lib:A+1": 200, "lib:Split.p": 2000,
                                  "lib:Split.q": 2000, "lib:Split.r": 2000})
        self.run_all()
        # The same program: the same entries, so that a failed one can be
        # run again by its name.
        self.assertEqual(self.entries(), before)
        self.configure(spec, split=["Split"])
        self.assertEqual(self.entries(), {"lib:A": 3000, "lib:B+2": 60,
                                          "lib:Split.p": 2500})
        # The table holds the suites, and the cases of the suites of a
        # second or more.
        with open(self.last) as f:
            lines = [line.split() for line in f if not line.startswith("#")]
        self.assertEqual(dict(lines), {"lib:A": "3000", "lib:A.x": "3000", "lib:B": "10",
                                       "lib:Split": "2550", "lib:Split.p": "2500",
                                       "lib:Split.q": "20", "lib:Split.r": "30"})


class Table(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)
        self.reports = os.path.join(self._dir.name, "reports")
        os.mkdir(self.reports)
        self.table = os.path.join(self._dir.name, "table.txt")
        self.stamp = time.time()

    def report(self, name, suites):
        path = os.path.join(self.reports, name)
        with open(path, "w") as f:
            f.write(suites if isinstance(suites, str) else json.dumps({"testsuites": [
                {"name": s, "testsuite": [
                    {"name": c, "status": "RUN", "result": r, "time": f"{ms / 1000}s"}
                    for c, (ms, r) in cases.items()]}
                for s, cases in suites.items()]}))
        self.stamp += 10
        os.utime(path, (self.stamp, self.stamp))

    def table_lines(self):
        with open(self.table) as f:
            return dict(line.split() for line in f if not line.startswith("#"))

    def test_suites_sum_the_newest_time_of_each_case(self):
        ok = "COMPLETED"
        self.report("lib.aaaa.json", {"S": {"a": (400, ok), "b": (700, ok)}})
        # A later entry ran b alone, and c; a skipped case says nothing.
        self.report("lib.bbbb.json", {"S": {"b": (900, ok), "c": (100, ok), "d": (0, "SKIPPED")}})
        self.report("lib.cccc.json", "{not json")
        self.report("other.dddd.json", {"T": {"x": (5, ok)}})
        self.report("notes.txt", "ignored")
        with open(self.table, "w") as f:
            f.write("# old\nlib:Gone 7\nother:T 9\n")
        self.assertEqual(entry_times.main(["entry_times.py", self.reports, self.table]), 0)
        self.assertEqual(self.table_lines(), {
            "lib:Gone": "7", "lib:S": "1400", "lib:S.a": "400", "lib:S.b": "900",
            "lib:S.c": "100", "other:T": "5"})
        self.assertEqual(len(os.listdir(self.reports)), 5)
        # One program's table: its own lines alone; of its reports, those
        # that hold a newest time stay.
        self.report("other.eeee.json", {"T": {"x": (6, ok)}})
        self.assertEqual(entry_times.main(["entry_times.py", "--prefix", "other", self.reports,
                                           self.table]), 0)
        self.assertEqual(self.table_lines(), {"other:T": "6"})
        self.assertEqual(sorted(os.listdir(self.reports)), [
            "lib.aaaa.json", "lib.bbbb.json", "lib.cccc.json", "notes.txt", "other.eeee.json"])
        self.assertEqual(entry_times.main(["entry_times.py", "--prefix", "lib", self.reports,
                                           self.table]), 0)
        self.assertEqual(sorted(os.listdir(self.reports)), [
            "lib.aaaa.json", "lib.bbbb.json", "notes.txt", "other.eeee.json"])

    def test_bad_arguments_say_how_to_call(self):
        for args in ([], [self.reports], ["--prefix", "lib", self.reports]):
            with self.subTest(args=args):
                self.assertEqual(entry_times.main(["entry_times.py"] + args), 2)


if __name__ == "__main__":
    unittest.main()
