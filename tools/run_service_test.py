#!/usr/bin/env python3
"""Service mode as the README gives it: "run_service.py BUILD_DIR --out
DIR" and "run_service.py BUILD_DIR --coverage" end with status 0 and write
the outputs into the directory their last line names (the profiles and
"profiler.done" with coverage; without it, an earlier coverage session's
"profiler.done" there is gone), and show as written only the profiles the
session wrote; "-replay" of the transcript the session
recorded there writes the same trace streams, history and kernel-record
log.

    run_service_test.py BUILD_DIR
"""
import glob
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
OUTPUTS = ("output.hvs", "output.hvs.txt", "demuxed_dtrace", "demuxed_rtrace", "demuxer.done",
           "vantrel_kernel_records.log", "demux_inputs.json", "demux_inputs.mem", "info.list")
SAME = ("vantrel_kernel_records.log", "output.hvs", "output.hvs.txt", "demuxed_dtrace",
        "demuxed_rtrace")


def read(path, directories):
    """The file with the directories' paths masked (the history and the log
    name the destination and the executables). The line naming where the
    history was opened differs."""
    with open(path, "rb") as f:
        data = f.read()
    for d in directories:
        data = data.replace(d.encode(), b"DIR")
    return b"\n".join(l for l in data.split(b"\n") if not l.startswith(b"open "))


class ServiceSession(unittest.TestCase):
    def session(self, extra, earlier=None):
        """Runs the README's command in a scratch TMPDIR; returns the output
        directory it named and what it printed. EARLIER: files (name to
        contents) of an earlier run in the output directory, named with
        --out."""
        scratch = tempfile.mkdtemp()
        self.addCleanup(subprocess.run, ["rm", "-rf", scratch])
        if earlier is not None:
            named = os.path.join(scratch, "earlier")
            os.mkdir(named)
            for name, data in earlier.items():
                with open(os.path.join(named, name), "wb" if isinstance(data, bytes) else "w") as f:
                    f.write(data)
            extra = extra + ["--out", named]
        r = subprocess.run([sys.executable, os.path.join(HERE, "run_service.py"), BUILD] + extra,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=dict(os.environ, TMPDIR=scratch), timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        last = r.stdout.splitlines()[-1]
        self.assertTrue(last.startswith("the program wrote into "), r.stdout)
        out = last[len("the program wrote into "):]
        self.assertEqual(os.listdir(scratch), [os.path.basename(out)])
        for name in OUTPUTS:
            self.assertTrue(os.path.exists(os.path.join(out, name)), name)
        for text in ("RECV: Init\n", "RECV: DemuxDone\n",
                     "== no error lines in what the program wrote\n",
                     "8-byte addresses, little-endian, 2 cores, blocks with times; "
                     "streams closed (demuxer.done)\n"):
            self.assertIn(text, r.stdout)
        self.assertNotIn(" 0 DTrace records", r.stdout)

        # The transcript replays to the same outputs (into a directory whose
        # name is as long: the history holds its path with its length).
        again = os.path.join(scratch, "r" * len(os.path.basename(out)))
        os.mkdir(again)
        rep = subprocess.run([os.path.join(BUILD, "vantrel"), "-replay", out, "-dest_dir", again],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=120)
        self.assertEqual((rep.returncode, rep.stdout), (0, ""))
        for name in SAME:
            self.assertEqual(read(os.path.join(out, name), (out, again)),
                             read(os.path.join(again, name), (out, again)), name)
        return out, r.stdout

    def test_the_session(self):
        # Into the directory of an earlier session with coverage: its marker
        # goes (it would say this session's profiles are complete, and be
        # shown as written by it); its profile stays.
        old = "app.elf_3_dtrace.pro"
        out, text = self.session([], {"profiler.done": "", old: "old profile"})
        self.assertEqual(glob.glob(os.path.join(out, "*.pro")), [os.path.join(out, old)])
        with open(os.path.join(out, old)) as f:
            self.assertEqual(f.read(), "old profile")
        self.assertFalse(os.path.exists(os.path.join(out, "profiler.done")))
        self.assertNotIn("profiler.done", text)
        self.assertIn("tools/stp_peer/service_session.json", text)

    def test_the_session_with_branch_coverage(self):
        out, text = self.session(["--coverage"])
        self.assertTrue(os.path.exists(os.path.join(out, "profiler.done")))
        profiles = sorted(os.path.basename(p) for p in glob.glob(os.path.join(out, "*.pro")))
        # One per address space: the kernel's without blocks, the
        # instrumented program's with the five blocks its task ran once each.
        self.assertEqual(len(profiles), 3, profiles)
        app = [p for p in profiles if p.startswith("app.elf_")]
        self.assertEqual(len(app), 1, profiles)
        r = subprocess.run([sys.executable, os.path.join(HERE, "read_profile.py"),
                            os.path.join(out, app[0])], stdout=subprocess.PIPE, text=True)
        self.assertEqual(r.returncode, 0)
        counts = json.loads(r.stdout)["bcounts"]
        self.assertEqual([(c["address"], c["count"]) for c in counts],
                         [(0x1000, 1), (0x101c, 1), (0x1028, 1), (0x1034, 1), (0x1058, 1)])
        self.assertIn("   %s: 5 blocks counted, 5 executions\n" % app[0], text)

    def test_coverage_shows_the_profiles_this_session_wrote(self):
        # Into an earlier session's directory: a profile of another address
        # space stays there, unchanged and not shown as written; one this
        # session writes again is shown.
        first, _ = self.session(["--coverage"])
        old, again = "app.elf_3_dtrace.pro", "plain.elf_49_dtrace.pro"
        with open(os.path.join(first, "app.elf_48_dtrace.pro"), "rb") as f:
            profile = f.read()
        out, text = self.session(["--coverage"], {old: profile, again: profile})
        with open(os.path.join(out, old), "rb") as f:
            self.assertEqual(f.read(), profile)
        lines = text.splitlines()
        at = lines.index("== the profiles (tools/read_profile.py FILE.pro)")
        shown = [l.split(":")[0].strip() for l in lines[at + 1:] if l.startswith("   ")]
        self.assertEqual(shown, ["_2_dtrace.pro", "app.elf_48_dtrace.pro", again])
        # The listing of the directory says which is which.
        self.assertIn("  %s (an earlier run's, unchanged)\n" % old, text)
        self.assertIn("  %s\n" % again, text)


if __name__ == "__main__":
    BUILD = tool_test_args.build_dir(__doc__)
    unittest.main()
