#!/usr/bin/env python3
"""Runs the bundled scenario end to end and shows what the program wrote.

    run_bundled.py BUILD_DIR [--out DIR] [--work DIR] [--scenario JSON]

BUILD_DIR holds the program "vantrel" (with the history writer beside it),
tools/stgen and tools/scenario_recorder. The steps:
  1. tools/gen_demux_scenario.py makes the scenario's files (kernel and
     program executables, "info.list", "memory.img") from JSON
     (default: tools/scenarios/bundled.json; tools/scenarios/
     bundled_aarch64.json is the second, with an instrumented AArch64 task);
  2. scenario_recorder runs the set-up and the demux against the memory
     image, recording the transcript ("demux_inputs.json", ".mem");
  3. "vantrel -replay RECORDING -dest_dir OUT" replays it with the real
     program into OUT (default: a new temporary directory);
then prints OUT's files and sizes, every error line the replay wrote (on
its output or into a log of OUT, such as the kernel-record log; "no error
lines" when there is none), the history entries counted by type, the head
of "output.hvs.txt" and a summary of both trace streams.
The scenario and the recording go into subdirectories "scenario" and
"recording" of a work directory (--work, else a new temporary one; it is
printed and kept). Exits non-zero when a step fails.
"""
import argparse
import collections
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
HEAD_LINES = 25
# The history writer's options the recording carries (and so the replay):
# each core's kernel lock state as a signal, so that the scenario's lock
# shows in the history.
HVS_ARGS = ["-XExtendedCoreLockState"]


# A message of the error, fatal or disaster level, as the program prints it.
ERROR_LINE = re.compile(r"\b(error|fatal|disaster): ", re.IGNORECASE)


def error_lines(console, out):
    """The error lines of the replay's console text and of OUT's logs."""
    found = [("output", l) for l in console.splitlines() if ERROR_LINE.search(l)]
    for name in sorted(os.listdir(out)):
        if not name.endswith(".log"):
            continue
        with open(os.path.join(out, name), encoding="utf-8", errors="replace") as f:
            found += [(name, l.strip()) for l in f.read().splitlines() if ERROR_LINE.search(l)]
    return found


def step(title, argv):
    print("== %s" % title)
    print("   $ %s" % " ".join(argv))
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def fail(text):
    print("run_bundled: %s" % text, file=sys.stderr)
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser(description="Runs the bundled demux scenario.")
    ap.add_argument("build_dir")
    ap.add_argument("--out", help="replay into this directory (made if missing)")
    ap.add_argument("--work", help="work directory (made if missing)")
    ap.add_argument("--scenario", default=os.path.join(HERE, "scenarios", "bundled.json"))
    args = ap.parse_args()

    build = os.path.abspath(args.build_dir)
    vantrel = os.path.join(build, "vantrel")
    recorder = os.path.join(build, "tools", "scenario_recorder")
    stgen = os.path.join(build, "tools", "stgen")
    for f in (vantrel, recorder, stgen):
        if not os.access(f, os.X_OK):
            fail("%s is not built" % f)

    if args.work:
        work = os.path.abspath(args.work)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="vantrel_bundled_")
    scenario = os.path.join(work, "scenario")
    recording = os.path.join(work, "recording")
    out = os.path.abspath(args.out) if args.out else os.path.join(work, "replay")
    os.makedirs(recording, exist_ok=True)
    os.makedirs(out, exist_ok=True)
    print("work directory: %s" % work)

    rc, text = step("generating the scenario",
                    [sys.executable, os.path.join(HERE, "gen_demux_scenario.py"), args.scenario,
                     scenario, "--stgen", stgen])
    if rc != 0:
        fail("the generator refused the scenario:\n" + text)

    rc, text = step("recording it from the memory image",
                    [recorder, os.path.join(scenario, "memory.img"), scenario, recording,
                     "-ide", build] + HVS_ARGS)
    reads = [l for l in text.splitlines() if l.startswith("read ")]
    for line in text.splitlines():
        if not line.startswith("read "):
            print("   " + line)
    print("   %d reads recorded" % len(reads))
    if rc != 0:
        # The recorder keeps the run's messages until its end; the replay
        # below shows a fatal one.
        print("   the recorded run failed (status %d)" % rc)

    rc, text = step("replaying the recording with the program",
                    [vantrel, "-replay", recording, "-dest_dir", out])
    for line in text.splitlines():
        print("   " + line)
    if rc != 0:
        fail("the replay failed (status %d)" % rc)

    print("== what the replay wrote into %s" % out)
    for name in sorted(os.listdir(out)):
        print("   %8d  %s" % (os.path.getsize(os.path.join(out, name)), name))
    errors = error_lines(text, out)
    if errors:
        print("== error lines in what the replay wrote (%d)" % len(errors))
        for where, line in errors:
            print("   %s: %s" % (where, line))
    else:
        print("== no error lines in what the replay wrote")

    history = os.path.join(out, "output.hvs.txt")
    if os.path.exists(history):
        with open(history, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        counts = collections.Counter()
        for line in lines:
            if line.startswith("entry type="):
                counts[int(line.split()[1][len("type="):])] += 1
        print("== history entries by type (%d in all)" % sum(counts.values()))
        for t in sorted(counts):
            print("   type %2d: %d" % (t, counts[t]))
        print("== head of output.hvs.txt (%d of %d lines)" % (min(HEAD_LINES, len(lines)),
                                                              len(lines)))
        for line in lines[:HEAD_LINES]:
            print("   " + line)
    else:
        print("== no output.hvs.txt")

    # A 64-bit target's DTrace values are 8 bytes (the program's default).
    with open(args.scenario) as f:
        word_size = "8" if json.load(f).get("elfClass") == 64 else "4"
    rc, text = step("trace streams", [sys.executable, os.path.join(HERE, "read_trace_streams.py"),
                                      out, "--word-size", word_size])
    kinds = collections.Counter()
    for line in text.splitlines():
        head = line.split(" ", 1)[0]
        if head in ("header", "done", "error:"):
            print("   " + line)
        else:
            kinds[head] += 1
    print("   dtrace records: %d, rtrace records: %d" % (kinds["D"], kinds["R"]))
    if rc != 0:
        fail("the trace streams are damaged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
