#!/usr/bin/env python3
"""Runs bundled scenarios end to end and shows what the program wrote.

    run_bundled.py BUILD_DIR [--out DIR] [--work DIR] [--scenario JSON ...]

BUILD_DIR holds the program "vantrel" (with the history writer beside it),
tools/stgen and tools/scenario_recorder. For each scenario (--scenario,
repeated; default: tools/scenarios/bundled.json; tools/scenarios/
bundled_aarch64.json is the second, with an instrumented AArch64 task):
  1. tools/gen_demux_scenario.py makes the scenario's files (kernel and
     program executables, "info.list", "memory.img") from JSON;
  2. scenario_recorder runs the set-up and the demux against the memory
     image, recording the transcript ("demux_inputs.json", ".mem");
  3. "vantrel -replay RECORDING -dest_dir OUT" replays it with the real
     program into OUT (the command is shown when --work keeps the
     recording; without it the recording goes at the end);
then prints OUT's files and sizes, every error line the replay wrote (on
its output or into a log of OUT, such as the kernel-record log; "no error
lines" when there is none), the history's entries counted by kind, its
tasks and first events, and a summary of both trace streams. The last line
names the output directories.
OUT is --out DIR (DIR/NAME, NAME the scenario file's name without ".json",
when there are several scenarios); without --out, WORK/replay when --work
is given, else a new temporary directory, kept. The scenario and the
recording go into "scenario" and "recording" of the work directory
(--work DIR, or DIR/NAME for several scenarios; kept), else of a temporary
one, removed at the end unless a step failed (then it is named, with the
temporary output directories made). A scenario the generator
refuses (a key missing, say) ends the run with the generator's line, the
temporary directories made for it removed. Exits 2 when --out or --work
names a directory it cannot write into (one line naming it and why; no
directory is made), 1 when a step fails; on Ctrl-C with status 130, the
temporary directories removed (what --work and --out name stays).
"""
import argparse
import collections
import errno
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# Timed events of the history shown, oldest first.
EXCERPT_EVENTS = 12
# The history writer's options the recording carries (and so the replay):
# each core's kernel lock state as a signal, so that the scenario's lock
# shows in the history.
HVS_ARGS = ["-XExtendedCoreLockState"]
# What each bundled scenario shows, for its heading.
DESCRIPTIONS = {
    "bundled": "two cores, generic CPU: two tasks' log points, an interrupt, the kernel lock",
    "bundled_aarch64": "two cores, an instrumented AArch64 task with its DTrace streams",
}

# The history's entry types by the name of what they record.
ENTRY_KINDS = {
    0: "time base", 1: "address space", 2: "core", 3: "variable", 4: "task", 5: "function",
    7: "kernel lock signal", 8: "group", 9: "lock and signal", 10: "status row", 12: "link",
    13: "property", 14: "progress", 15: "signal", 17: "value", 18: "text value",
    20: "function event", 22: "call annotation", 23: "kernel call", 24: "task status",
    25: "task transfer", 26: "core event", 27: "lock state", 29: "FEE overheads",
}
# The timed events the excerpt shows: what the tasks and the kernel did.
EVENT_TYPES = {17, 18, 20, 23, 24, 25, 26, 27}

# A message of the error, fatal or disaster level, as the program prints it.
ERROR_LINE = re.compile(r"\b(error|fatal|disaster): ", re.IGNORECASE)
FIELD = re.compile(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)')


class Failed(Exception):
    pass


class Refused(Failed):
    """The generator refused the scenario: nothing was made worth keeping."""


class Unusable(Exception):
    """A directory the tool was told to write into and cannot."""

    def __init__(self, path, cause):
        super().__init__("cannot write into %s: %s" % (path, cause))


def make_dirs(paths):
    """Makes each directory of PATHS (with its parents) and checks that it
    takes files. Raises Unusable naming the first that does not, once the
    directories made here are removed again."""
    made = []
    try:
        for path in paths:
            missing = []
            p = path
            while not os.path.lexists(p) and os.path.dirname(p) != p:
                missing.append(p)
                p = os.path.dirname(p)
            if os.path.lexists(path) and not os.path.isdir(path):
                raise Unusable(path, os.strerror(errno.ENOTDIR))
            try:
                os.makedirs(path, exist_ok=True)
            except OSError as e:
                made += [m for m in reversed(missing) if os.path.isdir(m)]
                raise Unusable(path, e.strerror or e)
            made += reversed(missing)
            # A read-only directory takes nothing (but from root).
            if not os.access(path, os.W_OK | os.X_OK):
                raise Unusable(path, os.strerror(errno.EACCES))
    except Unusable:
        for d in reversed(made):
            try:
                os.rmdir(d)
            except OSError:
                pass
        raise


def error_lines(console, out):
    """The error lines of the replay's console text and of OUT's logs."""
    found = [("output", l) for l in console.splitlines() if ERROR_LINE.search(l)]
    for name in sorted(os.listdir(out)):
        if not name.endswith(".log"):
            continue
        with open(os.path.join(out, name), encoding="utf-8", errors="replace") as f:
            found += [(name, l.strip()) for l in f.read().splitlines() if ERROR_LINE.search(l)]
    return found


def kind_of(entry_type):
    return ENTRY_KINDS.get(entry_type, "type %d" % entry_type)


def entries(lines):
    """The history's entries: (type, time, fields by name, in order)."""
    found = []
    for line in lines:
        if not line.startswith("entry type="):
            continue
        fields = FIELD.findall(line)
        found.append((int(fields[0][1]), int(fields[1][1]), fields[3:]))
    return found


def history_summary(lines):
    """The lines that show the history: its entries counted by kind, its
    address spaces and tasks, and its first timed events with the tasks and
    address spaces they name."""
    all_entries = entries(lines)
    out = ["entries by kind (%d in all): %s" % (len(all_entries), ", ".join(
        "%s %d" % (kind_of(t), n) for t, n in sorted(collections.Counter(
            t for t, _, _ in all_entries).items())))]
    spaces = {}
    tasks = {}
    for t, _, fields in all_entries:
        f = dict(fields)
        # An address space is declared again without its name (a string
        # handle of 0, shown as "?0x0").
        if t == 1 and not f.get("name", "?").startswith("?"):
            spaces.setdefault(f.get("entity"), f["name"])
        elif t == 4:
            tasks.setdefault(f.get("task"), (f.get("name", "?"), f.get("owner")))
    if spaces:
        out.append("address spaces: %s" % ", ".join(
            "%s %s" % (e, n) for e, n in sorted(spaces.items(), key=lambda i: int(i[0]))))
    if tasks:
        out.append("tasks: %s" % ", ".join(
            "%s %s (in %s)" % (n, name, spaces.get(owner, owner))
            for n, (name, owner) in sorted(tasks.items(), key=lambda i: int(i[0]))))
    events = sorted(((time, t, fields) for t, time, fields in all_entries
                     if t in EVENT_TYPES), key=lambda e: e[0])
    out.append("first events (%d of %d, by time):" % (min(EXCERPT_EVENTS, len(events)),
                                                     len(events)))
    for time, t, fields in events[:EXCERPT_EVENTS]:
        shown = []
        for name, value in fields:
            if name in ("task", "owner") and value in tasks:
                value += " " + tasks[value][0]
            shown.append("%s=%s" % (name, value))
        out.append("  %12d  %-14s %s" % (time, kind_of(t), " ".join(shown)))
    return out


def streams_summary(text):
    """One line of what read_trace_streams.py printed, or its error."""
    counts = collections.Counter()
    header = None
    done = None
    errors = []
    for line in text.splitlines():
        head = line.split(" ", 1)[0]
        if head == "header":
            header = line.split()[1:]
        elif head == "done":
            done = line.split()[1] == "yes"
        elif head == "error:":
            errors.append(line)
        else:
            counts[head] += 1
    parts = ["%d DTrace records, %d RTrace records" % (counts["D"], counts["R"])]
    if header is not None and len(header) == 4:
        parts.append("%s-byte addresses, %s, %s cores, blocks %s times" % (
            header[0], "big-endian" if header[1] == "1" else "little-endian", header[2],
            "with" if header[3] == "1" else "without"))
    if done is not None:
        # The marker comes at a fatal end too: it says only that the run
        # stopped writing the streams.
        parts.append("streams closed (demuxer.done)" if done else "no demuxer.done")
    return ["; ".join(parts)] + errors


def run(argv):
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return r.returncode, r.stdout


def indented(text):
    return "".join("   %s\n" % l for l in text.splitlines())


def run_scenario(build, path, work, out, keep):
    """Generates, records and replays the scenario PATH in WORK, the replay
    into OUT; prints what it wrote, and the replay command when KEEP (WORK
    stays after the run)."""
    vantrel = os.path.join(build, "vantrel")
    recorder = os.path.join(build, "tools", "scenario_recorder")
    stgen = os.path.join(build, "tools", "stgen")
    scenario = os.path.join(work, "scenario")
    recording = os.path.join(work, "recording")
    try:
        os.makedirs(recording, exist_ok=True)
    except OSError as e:
        raise Failed("cannot make %s: %s" % (recording, e.strerror or e))

    print("== generating the scenario's files and memory image")
    rc, text = run([sys.executable, os.path.join(HERE, "gen_demux_scenario.py"), path,
                    scenario, "--stgen", stgen])
    if rc != 0:
        raise Refused("the generator refused the scenario: " + text.strip())

    print("== recording the set-up and the demux from the memory image")
    rc, text = run([recorder, os.path.join(scenario, "memory.img"), scenario, recording,
                    "-ide", build] + HVS_ARGS)
    reads = [l for l in text.splitlines() if l.startswith("read ")]
    print("   %d reads recorded" % len(reads))
    if rc != 0:
        # The recorder keeps the run's messages until its end; the replay
        # below shows a fatal one.
        said = "\n".join(l for l in text.splitlines() if not l.startswith("read "))
        if said.strip():
            print("   the recorded run failed (status %d):" % rc)
            sys.stdout.write(indented(said))
        else:
            print("   the recorded run failed (status %d) without a message; the replay below "
                  "shows why" % rc)

    argv = [vantrel, "-replay", recording, "-dest_dir", out]
    print("== replaying the recording with the program")
    if keep:
        print("   $ %s" % " ".join(argv))
    else:
        # The command would name a recording that is gone by then.
        print("   (the recording goes with the temporary work directory; --work DIR keeps it "
              "and shows the command)")
    rc, console = run(argv)
    sys.stdout.write(indented(console))
    if rc != 0:
        raise Failed("the replay failed (status %d)" % rc)
    show_outputs(out, console, "the replay")


def show_outputs(out, console, who, earlier=()):
    """Prints OUT's files and sizes, the error lines of CONSOLE (what the
    program printed) and of OUT's logs, the history and the trace streams;
    WHO names the run in the headings. The files named in EARLIER are an
    earlier run's, left as they were, and said to be."""
    print("== what %s wrote into %s" % (who, out))
    for name in sorted(os.listdir(out)):
        print("   %8d  %s%s" % (os.path.getsize(os.path.join(out, name)), name,
                              " (an earlier run's, unchanged)" if name in earlier else ""))
    errors = error_lines(console, out)
    if errors:
        print("== error lines in what %s wrote (%d)" % (who, len(errors)))
        for where, line in errors:
            print("   %s: %s" % (where, line))
    else:
        print("== no error lines in what %s wrote" % who)

    history = os.path.join(out, "output.hvs.txt")
    if os.path.exists(history):
        with open(history, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
        print("== the history (output.hvs.txt)")
        for line in history_summary(lines):
            print("   " + line)
    else:
        print("== no output.hvs.txt")

    # The reader takes the size of a DTrace value from the stream's header.
    rc, text = run([sys.executable, os.path.join(HERE, "read_trace_streams.py"), out])
    print("== the trace streams (tools/read_trace_streams.py %s)" % out)
    for line in streams_summary(text):
        print("   " + line)
    if rc != 0:
        raise Failed("the trace streams are damaged")


def name_of(path):
    name = os.path.basename(path)
    return name[:-len(".json")] if name.endswith(".json") else name


def main():
    ap = argparse.ArgumentParser(description="Runs bundled demux scenarios end to end.")
    ap.add_argument("build_dir")
    ap.add_argument("--out", help="replay into this directory (made if missing)")
    ap.add_argument("--work", help="work directory, kept (made if missing)")
    ap.add_argument("--scenario", action="append",
                    help="scenario JSON (repeatable; default tools/scenarios/bundled.json)")
    args = ap.parse_args()
    scenarios = args.scenario or [os.path.join(HERE, "scenarios", "bundled.json")]
    names = [name_of(p) for p in scenarios]
    if len(set(names)) != len(names):
        print("run_bundled: two scenarios of the same name", file=sys.stderr)
        return 2

    for path in scenarios:
        try:
            with open(path) as f:
                json.load(f)
        except OSError as e:
            print("run_bundled: cannot read the scenario %s: %s" % (path, e.strerror),
                  file=sys.stderr)
            return 2
        except ValueError as e:
            print("run_bundled: the scenario %s is not JSON: %s" % (path, e), file=sys.stderr)
            return 2

    build = os.path.abspath(args.build_dir)
    for rel in ("vantrel", "tools/scenario_recorder", "tools/stgen"):
        if not os.access(os.path.join(build, rel), os.X_OK):
            print("run_bundled: %s is not built" % os.path.join(build, rel), file=sys.stderr)
            return 1
    several = len(scenarios) > 1
    # Each scenario's output and work directory: made (and found writable)
    # before anything runs, and none left behind when one is not.
    root = os.path.abspath(args.work) if args.work else None
    dirs = []
    for name in names:
        work = (os.path.join(root, name) if several else root) if root else None
        if args.out:
            out = os.path.abspath(args.out)
            if several:
                out = os.path.join(out, name)
        elif args.work:
            out = os.path.join(work, "replay")
        else:
            out = None
        dirs.append((work, out))
    try:
        make_dirs([work for work, _ in dirs if work] + [out for _, out in dirs if out])
    except Unusable as e:
        print("run_bundled: %s" % e, file=sys.stderr)
        return 2
    if not root:
        root = tempfile.mkdtemp(prefix="vantrel_work_")
    made = []  # the temporary output directories
    outs = []
    try:
        for i, (path, name) in enumerate(zip(scenarios, names)):
            work, out = dirs[i]
            if work is None:
                work = os.path.join(root, name) if several else root
            if out is None:
                out = tempfile.mkdtemp(prefix="vantrel_%s_" % name)
                made.append(out)
            what = DESCRIPTIONS.get(name)
            print("%s== scenario %d of %d: %s%s" % ("\n" if i else "", i + 1, len(scenarios),
                                                    os.path.relpath(path),
                                                    " (%s)" % what if what else ""))
            run_scenario(build, os.path.abspath(path), work, out, bool(args.work))
            outs.append(out)
    except Refused as e:
        # The temporary directories made for it hold nothing of use; those
        # of the scenarios before it stay, as after a run.
        for d in ([out] if out in made else []) + ([] if args.work else [root]):
            shutil.rmtree(d, ignore_errors=True)
        print("run_bundled: %s" % e, file=sys.stderr)
        return 1
    except Failed as e:
        print("run_bundled: %s" % e, file=sys.stderr)
        print("run_bundled: the work directory is kept: %s" % root, file=sys.stderr)
        # So are the temporary output directories: each is named, the failed
        # scenario's last.
        for d in made:
            print("run_bundled: the output directory is kept: %s" % d, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        # Nothing half-made is left behind in the temporary directory.
        for d in made + ([] if args.work else [root]):
            shutil.rmtree(d, ignore_errors=True)
        print("run_bundled: interrupted%s" % (
            "; the work directory is kept: %s" % root if args.work else ""), file=sys.stderr)
        return 130
    if not args.work:
        shutil.rmtree(root, ignore_errors=True)
    print("\nthe replay%s wrote into %s" % ("s" if several else "", " and ".join(outs)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
