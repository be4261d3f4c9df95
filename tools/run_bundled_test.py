#!/usr/bin/env python3
"""The bundled scenarios end to end: run_bundled.py BUILD_DIR succeeds, the
replay's history holds the tasks' log points, the interrupt and the lock,
and it is the recorded run's history (and trace streams) again; the second
scenario, an instrumented AArch64 task, gives readable 8-byte DTrace streams,
and without --work leaves no work directory behind (and shows no replay
command, which would name it); with --work the command it shows replays
again. Neither replay writes an error line; the search for them finds each
kind. A program with line stabs gives traced addresses that the stream
reader reads in both their forms.

    run_bundled_test.py BUILD_DIR
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import tool_test_args  # noqa: E402
BUILD = None


def history_lines(path):
    # The line naming where the history was opened differs between runs.
    with open(path, encoding="utf-8") as f:
        return [l for l in f.read().splitlines() if not l.startswith("open ")]


def read(path):
    with open(path, "rb") as f:
        return f.read()


class ErrorLines(unittest.TestCase):
    def test_error_fatal_and_disaster_lines_of_the_output_and_the_logs(self):
        sys.path.insert(0, HERE)
        import run_bundled
        with tempfile.TemporaryDirectory() as out:
            with open(os.path.join(out, "vantrel_kernel_records.log"), "w") as f:
                f.write("core 0 task 5\n"
                        "\tvantrel: error: <libst>: could not open \"/w/app.dla\" (errno 2)\n"
                        "init ready support 1 error 0\n")
            with open(os.path.join(out, "output.hvs.txt"), "w") as f:
                f.write("vantrel: error: not a log\n")
            console = "vantrel: fatal: stop\nvantrel: warning: fine\nvantrel: disaster: gone\n"
            self.assertEqual(run_bundled.error_lines(console, out), [
                ("output", "vantrel: fatal: stop"),
                ("output", "vantrel: disaster: gone"),
                ("vantrel_kernel_records.log",
                 "vantrel: error: <libst>: could not open \"/w/app.dla\" (errno 2)"),
            ])


class BundledRun(unittest.TestCase):
    def test_replay_writes_the_recorded_runs_outputs(self):
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "named")
            r = subprocess.run([sys.executable, os.path.join(HERE, "run_bundled.py"), BUILD,
                                "--work", work, "--out", out],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertIn("== no error lines in what the replay wrote\n", r.stdout)
            for name in ("demuxer.done", "output.hvs", "output.hvs.txt", "demuxed_dtrace",
                         "demuxed_rtrace", "vantrel_kernel_records.log"):
                self.assertTrue(os.path.exists(os.path.join(out, name)), name)
            # What the summary shows: the entries by kind, the tasks with
            # their address spaces, the events naming their tasks, the streams.
            for text in ("== scenario 1 of 1: ", "entries by kind (72 in all): ",
                         " value 6, ", " lock state 2, ",
                         'address spaces: 2 "kernel", 5 "app"\n',
                         '6 "main task" (in "app"), 7 "worker" (in "app")',
                         'pc=0x1010 task=6 "main task" value=0x1\n',
                         'state="Owned by Kernel"',
                         "; 4-byte addresses, little-endian, 2 cores, blocks with times; "
                         "streams closed (demuxer.done)\n"):
                self.assertIn(text, r.stdout)
            # Neither the recorder's nor the reader's own lines.
            for text in ("init ready", "header 4 0 2 1", "type=17"):
                self.assertNotIn(text, r.stdout)
            self.assertTrue(r.stdout.endswith("the replay wrote into %s\n" % out), r.stdout)
            # The replay command it shows works after it: --work kept the
            # recording.
            command = [l for l in r.stdout.splitlines() if l.startswith("   $ ")]
            self.assertEqual(command, ["   $ %s -replay %s -dest_dir %s" % (
                os.path.join(BUILD, "vantrel"), os.path.join(work, "recording"), out)])
            again = subprocess.run(command[0][len("   $ "):].split(), stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True)
            self.assertEqual((again.returncode, again.stdout), (0, ""))

            history = history_lines(os.path.join(out, "output.hvs.txt"))
            # Each task's log points, its values in order of time (the
            # history is written newest first).
            points = [(l.split(" pc=")[1].split()[0], l.split(" value=")[1])
                      for l in history if l.startswith("entry type=17 ") and " owner=5 " in l]
            self.assertEqual(sorted(points), [("0x1010", "0x1"), ("0x1010", "0x2"),
                                              ("0x1010", "0x3"), ("0x1050", "0xa"),
                                              ("0x1050", "0xb")])
            # The lock, taken and released on core 0.
            locks = [l.split(" state=")[1].split(" loaned=")[0] for l in history
                     if l.startswith("entry type=27 ") and " signal=0x1000000000000 " in l]
            self.assertEqual(locks, ["none", '"Owned by Kernel"'])
            joined = "\n".join(history)
            for text in ('name="main task"', 'name="worker"', 'name="INT 9 on Core 1"',
                         '"count"', '"item"'):
                self.assertIn(text, joined)

            # The recorded run wrote its history beside the scenario and its
            # streams beside the recording: the replay's are the same.
            self.assertEqual(history,
                             history_lines(os.path.join(work, "scenario", "output.hvs.txt")))
            for stream in ("demuxed_dtrace", "demuxed_rtrace"):
                self.assertEqual(read(os.path.join(out, stream)),
                                 read(os.path.join(work, "recording", stream)), stream)

    def test_aarch64_scenario_without_a_work_directory(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "named")
            scratch = os.path.join(tmp, "scratch")
            os.makedirs(scratch)
            # The temporary work directory goes into scratch, and is removed.
            r = subprocess.run([sys.executable, os.path.join(HERE, "run_bundled.py"), BUILD,
                                "--out", out, "--scenario",
                                os.path.join(HERE, "scenarios", "bundled_aarch64.json")],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                               env=dict(os.environ, TMPDIR=scratch))
            self.assertEqual(r.returncode, 0, r.stdout)
            self.assertEqual(os.listdir(scratch), [])
            # No replay command naming the recording removed with it.
            self.assertNotIn("-replay", r.stdout)
            self.assertIn("   (the recording goes with the temporary work directory; --work DIR "
                          "keeps it and shows the command)\n", r.stdout)
            # A program with its debug information: nothing is missing.
            self.assertIn("== no error lines in what the replay wrote\n", r.stdout)
            # 8-byte addresses, little-endian, two cores, blocks with times.
            for text in ("8-byte addresses, little-endian, 2 cores, blocks with times; "
                         "streams closed (demuxer.done)\n",):
                self.assertIn(text, r.stdout)
            self.assertNotIn(" 0 DTrace records", r.stdout)
            self.assertTrue(r.stdout.endswith("the replay wrote into %s\n" % out), r.stdout)
            for stream in ("demuxed_dtrace", "demuxed_rtrace"):
                self.assertTrue(os.path.getsize(os.path.join(out, stream)) > 0, stream)


class LineStabs(unittest.TestCase):
    """A program whose procedures carry line stabs: the replay writes the
    traced addresses it passed between the blocks, bare with bit 0 set, or
    wrapped {496, address, 496} on x86-64; the reader reads both with the
    value size of the stream's header."""

    def test_traced_addresses_in_both_forms(self):
        for scenario, shown in (
                # main's block 0x101c and its traced words up to 0x1028.
                ("bundled_aarch64.json", ["D 4124 264831 3 4124", "D 4125", "D 4129", "D 4133",
                                          "D 4136 266060 3 4136"]),
                # A block at an odd address among wrapped traced addresses.
                ("x64_atomic_once.json", ["D 496 65672 496", "D 65675 279533 3 65675",
                                          "D 496 65676 496"])):
            with self.subTest(scenario), tempfile.TemporaryDirectory() as tmp:
                with open(os.path.join(HERE, "scenarios", scenario)) as f:
                    sc = json.load(f)
                for program in sc["programs"]:
                    program["lineStabs"] = True
                path = os.path.join(tmp, "lines.json")
                with open(path, "w") as f:
                    json.dump(sc, f)
                out = os.path.join(tmp, "out")
                r = subprocess.run([sys.executable, os.path.join(HERE, "run_bundled.py"), BUILD,
                                    "--work", os.path.join(tmp, "work"), "--out", out,
                                    "--scenario", path],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                self.assertEqual(r.returncode, 0, r.stdout)
                r = subprocess.run([sys.executable, os.path.join(HERE, "read_trace_streams.py"),
                                    out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0].split()[1], "8")
                self.assertEqual(lines[-1], "done yes")
                at = lines.index(shown[0])
                self.assertEqual(lines[at:at + len(shown)], shown)


if __name__ == "__main__":
    BUILD = tool_test_args.build_dir(__doc__)
    unittest.main()
