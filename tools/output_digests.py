#!/usr/bin/env python3
"""The program's outputs, pinned by their SHA-256.

    output_digests.py BUILD_DIR [GROUP ...] [--update] [--list FILE] [--keep DIR]

Records and replays a set of recordings with the program of BUILD_DIR and
compares the SHA-256 (coreutils sha256sum) of every file the recorder and
the replay wrote (output.hvs, demuxed_dtrace, demuxed_rtrace, the
kernel-record log, profiles, the transcript "demux_inputs.json" / ".mem",
the markers) with the committed list (default tools/output_digests.txt).
A speed or layout change must leave every one of them as it is.

Groups (default: all; the suite groups need a test build, such as
build/test of ./build.sh test; the others the program and its tools of any
build, with tools/gen_replay_recording for the bench groups):
  bench          the replay benchmark's recording (tools/gen_replay_recording,
                 plain pattern) at a small size, recorded with "StandinDigest"
                 as the benchmark does
  bench_dtrace   the DTrace benchmark's recording (--dtrace) at a small size
  bench_cores2   the plain pattern's pairs on 2 cores, core 1 one tick later
                 ("--cores 2 --offset"), so that the replay writes a core
                 switch record and a "Core Switch" line at nearly every record
  bench_cores4   the same on 4 cores taking turns record for record
  bundled        tools/run_bundled.py on tools/scenarios/bundled.json
  bundled_a64    the same on tools/scenarios/bundled_aarch64.json
  suite_*        the recordings the demux tests replay: the test program is
                 run on the tests of the group with VANTREL_KEEP_REPLAYS, so
                 that every "-replay" run's recording and destination are
                 kept (tests/support/child.cpp), and those are hashed

Paths of temporary directories: files that name the run's temporary
directories (the history, the transcript and the kernel-record log name the
executables and the destination) are hashed with each such path replaced:
this tool's own work directory by "@WORK@", and the tests' temporary
directories ("TMP/vantrel-test-XXXXXX") by "@TEST1@", "@TEST2@", ... in the
order the group's files first name them, then the build directory by
"@BUILD@" and the checkout by "@SOURCE@"; both as written and as the trace
streams hold a text (in words of 4 or 8 bytes, last word first).

--update rewrites the list's lines of the groups run (the others stay), for
outputs that a fault fix legitimately changed. --keep DIR keeps the work
directory. Exits 0 when every digest matches (or the list was updated),
1 otherwise, 2 when a step failed.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_LIST = os.path.join(HERE, "output_digests.txt")

# Small sizes: seconds under the sanitizers, yet each crosses several chunks
# (the plain pattern's chunks hold some 5,000 pairs), TIME_GLOBAL records
# and the log points' TASK_LOG_USAGE.
BENCH_PAIRS = 12000
BENCH_DTRACE_STRETCHES = 6

# The demux tests that replay a recording with the program, one group each
# (a ctest entry per group keeps each short).
SUITE_GROUPS = {
    "suite_a64": "ScenarioDTraceA64.StreamsGiveTheBlocksStoresAndTimestampsTheTaskRan",
    "suite_ppc": "ScenarioDTracePpc.TheStreamsGiveTheBlocksStoresAndTimestampsOfThePath",
    "suite_x64": "ScenarioDTraceX64.InstrumentedTaskReachesTheStreamsAndReplaysTheSame",
    "suite_rtrace": "ScenarioRTrace.RecordsAndSnapshotsReachTheStreamAndReplayTheSame",
    "suite_transcript": "TranscriptAcceptance.ARecordingReplaysWithTheSameRequestsAndResults",
    "suite_transcript_refused": "TranscriptAcceptance.ARefusedSetUpEndsTheReplayWithItsReason:"
                                "TranscriptReplay.BadInputsEndWithTheirText:"
                                "TranscriptReplay.DescriptionFilesAreCopiedToAnotherDestination",
    "suite_driver": "DemuxEndToEnd.ImageRunAndItsReplayWriteTheSameOutputs",
    "suite_service": "ServiceModeTest.ALiveInitWithFullLoggingRecordsATranscriptThatReplaysTheSame",
    "suite_dtrace_gen": "DTraceRecordingGen.StreamsFollowTheLoop",
    "suite_switches": "ScenarioSwitches.*",
}
# The cores' recordings: the generator's options of each group.
CORES_GROUPS = {
    "bench_cores2": ["--cores", "2", "--offset"],
    "bench_cores4": ["--cores", "4"],
}
GROUPS = ["bench", "bench_dtrace"] + sorted(CORES_GROUPS) + ["bundled", "bundled_a64"] + sorted(SUITE_GROUPS)


class StepFailed(Exception):
    pass


def run(argv, log, env=None, cwd=None):
    with open(log, "ab") as f:
        f.write(("$ %s\n" % " ".join(argv)).encode())
        f.flush()
        r = subprocess.run(argv, stdout=f, stderr=subprocess.STDOUT, env=env, cwd=cwd)
    if r.returncode != 0:
        raise StepFailed("%s failed with status %d: see %s" % (argv[0], r.returncode, log))


def bench_group(build, work, dtrace, cores=()):
    gen = os.path.join(build, "tools", "gen_replay_recording")
    recorder = os.path.join(build, "tools", "scenario_recorder")
    stgen = os.path.join(build, "tools", "stgen")
    vantrel = os.path.join(build, "vantrel")
    log = os.path.join(work, "steps.log")
    extra = ["--dtrace"] if dtrace else list(cores)
    size = str(BENCH_DTRACE_STRETCHES if dtrace else BENCH_PAIRS)
    scenario = os.path.join(work, "scenario")
    recording = os.path.join(work, "recording")
    replay = os.path.join(work, "replay")
    for d in (recording, replay):
        os.makedirs(d)
    run([gen, "scenario", "0", os.path.join(work, "scenario.json")] + extra, log)
    run([sys.executable, os.path.join(HERE, "gen_demux_scenario.py"),
         os.path.join(work, "scenario.json"), scenario, "--stgen", stgen], log)
    run([gen, "image", size, scenario] + extra, log)
    # As the benchmarks record: the plain pattern with the digest option.
    options = [] if dtrace else ["StandinDigest"]
    run([recorder, os.path.join(scenario, "memory.img"), scenario, recording, "-ide", build]
        + options, log)
    run([vantrel, "-replay", recording, "-dest_dir", replay], log)
    return [recording, replay]


def bundled_group(build, work, scenario):
    if os.path.exists(work + ".log"):
        os.unlink(work + ".log")
    run([sys.executable, os.path.join(HERE, "run_bundled.py"), build, "--work", work,
         "--scenario", os.path.join(HERE, "scenarios", scenario)],
        work + ".log")
    return [os.path.join(work, "recording"), os.path.join(work, "replay")]


def suite_group(build, work, name):
    program = os.path.join(build, "tests", "test_demux")
    if not os.access(program, os.X_OK):
        raise StepFailed("%s is not built" % program)
    env = dict(os.environ)
    env["VANTREL_KEEP_REPLAYS"] = work
    if os.path.exists(work + ".log"):
        os.unlink(work + ".log")
    env.setdefault("ASAN_OPTIONS", "halt_on_error=1:detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")
    run([program, "--gtest_filter=" + SUITE_GROUPS[name]], work + ".log", env=env,
        cwd=os.path.join(build, "tests"))
    if not os.path.isdir(work) or not os.listdir(work):
        raise StepFailed("the tests of %s replayed nothing" % name)
    return [work]


def missing_programs(build, groups):
    """One line naming the programs the groups need that BUILD lacks (and
    how to build them), or None. The suite groups run the test build's
    test_demux; the others the program and its tools of any build."""
    lacking = {}
    for g in groups:
        if g in SUITE_GROUPS:
            needs = ["tests/test_demux"]
        else:
            needs = ["vantrel", "tools/scenario_recorder", "tools/stgen"]
            if g.startswith("bench"):
                needs.append("tools/gen_replay_recording")
        for rel in needs:
            if not os.access(os.path.join(build, rel), os.X_OK):
                lacking.setdefault(rel, []).append(g)
    if not lacking:
        return None
    targets = [rel.rsplit("/", 1)[-1] for rel in lacking if rel != "tests/test_demux"]
    how = []
    if targets:
        how.append("cmake --build %s --target %s" % (build, " ".join(targets)))
    if "tests/test_demux" in lacking:
        how.append("the suite groups need a test build (./build.sh test makes build/test)")
    return "%s lacks %s; %s" % (build, ", ".join("%s (for %s)" % (rel, " ".join(gs))
                                                 for rel, gs in lacking.items()),
                                "; ".join(how))


TEST_DIR = re.compile(re.escape(os.fsencode(tempfile.gettempdir())) + rb"/vantrel-test-[A-Za-z0-9]{6}")


def word_reversed(path, width, marker):
    """The pattern and replacement of path as the trace streams hold a text
    that begins with it: in words of `width` bytes, last word first."""
    full = len(path) // width
    rest = path[full * width:]
    words = b"".join(path[i * width:(i + 1) * width] for i in reversed(range(full)))
    if not rest:
        return re.compile(re.escape(words)), lambda m: marker
    pattern = re.compile(re.escape(rest) + b"(.{%d})" % (width - len(rest)) + re.escape(words),
                         re.DOTALL)
    return pattern, lambda m: marker + m.group(1)


def masked(data, paths):
    """data with each (path, marker) replaced, as written and as the trace
    streams hold it (4- and 8-byte words, last first)."""
    for path, marker in paths:
        data = data.replace(path, marker)
        for width in (4, 8):
            pattern, repl = word_reversed(path, width, marker)
            data = pattern.sub(repl, data)
    return data


def digests(group, roots, work, stage, build):
    """The group's files, masked into stage/group, hashed by sha256sum."""
    files = []
    for root in roots:
        top = os.path.basename(root) if len(roots) > 1 else ""
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames.sort()
            for name in sorted(filenames):
                src = os.path.join(dirpath, name)
                files.append((src, os.path.normpath(os.path.join(group, top,
                                                                 os.path.relpath(src, root)))))
    if not files:
        return {}
    contents = []
    for src, _ in files:
        with open(src, "rb") as f:
            contents.append(f.read())
    # The tests' temporary directories, numbered in the order the group's
    # files first name them.
    paths = [(os.fsencode(work), b"@WORK@")]
    for data in contents:
        for m in TEST_DIR.finditer(data):
            if all(m.group(0) != p for p, _ in paths):
                paths.append((m.group(0), b"@TEST%d@" % (len(paths))))
    # The transcript names the programs it ran by where the checkout and its
    # build are; the build usually lies inside the checkout, so it goes first.
    paths += [(os.fsencode(build), b"@BUILD@"), (os.fsencode(os.path.dirname(HERE)), b"@SOURCE@")]
    for (_, rel), data in zip(files, contents):
        dst = os.path.join(stage, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        with open(dst, "wb") as f:
            f.write(masked(data, paths))
    r = subprocess.run(["sha256sum", "--"] + [rel for _, rel in files], cwd=stage,
                       stdout=subprocess.PIPE, check=True)
    out = {}
    for line in r.stdout.decode().splitlines():
        digest, rel = line.split("  ", 1)
        out[rel] = digest
    return out


def read_list(path):
    entries = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                line = line.rstrip("\n")
                if line and not line.startswith("#"):
                    digest, rel = line.split("  ", 1)
                    entries[rel] = digest
    return entries


def write_list(path, entries):
    with open(path, "w") as f:
        f.write("# SHA-256 of every file the recorder and the replay write, per group of\n"
                "# tools/output_digests.py (run it with --update to rewrite).\n")
        for rel in sorted(entries):
            f.write("%s  %s\n" % (entries[rel], rel))


def main():
    ap = argparse.ArgumentParser(description="Checks the program's outputs by their SHA-256.")
    ap.add_argument("build_dir")
    ap.add_argument("groups", nargs="*", help="groups to run (default: all)")
    ap.add_argument("--update", action="store_true", help="rewrite the list's lines of the groups")
    ap.add_argument("--list", default=DEFAULT_LIST)
    ap.add_argument("--keep", help="work in this directory and keep it")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    groups = args.groups or GROUPS
    for g in groups:
        if g not in GROUPS:
            print("output_digests: unknown group %s (known: %s)" % (g, " ".join(GROUPS)),
                  file=sys.stderr)
            return 2
    missing = missing_programs(build, groups)
    if missing:
        print("output_digests: %s" % missing, file=sys.stderr)
        return 2
    if args.keep:
        work = os.path.abspath(args.keep)
        os.makedirs(work, exist_ok=True)
    else:
        work = tempfile.mkdtemp(prefix="vantrel_digest_")
    found = {}
    try:
        stage = os.path.join(work, "masked")
        for g in groups:
            gw = os.path.join(work, g)
            if os.path.exists(gw):
                shutil.rmtree(gw)
            shutil.rmtree(os.path.join(stage, g), ignore_errors=True)
            try:
                if g == "bench":
                    os.makedirs(gw)
                    roots = bench_group(build, gw, False)
                elif g == "bench_dtrace":
                    os.makedirs(gw)
                    roots = bench_group(build, gw, True)
                elif g in CORES_GROUPS:
                    os.makedirs(gw)
                    roots = bench_group(build, gw, False, CORES_GROUPS[g])
                elif g == "bundled":
                    roots = bundled_group(build, gw, "bundled.json")
                elif g == "bundled_a64":
                    roots = bundled_group(build, gw, "bundled_aarch64.json")
                else:
                    roots = suite_group(build, gw, g)
            except StepFailed as e:
                print("output_digests: %s: %s" % (g, e), file=sys.stderr)
                return 2
            found.update(digests(g, roots, work, stage, build))
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)

    listed = read_list(args.list)
    mine = {rel: d for rel, d in listed.items() if rel.split("/", 1)[0] in groups}
    if args.update:
        others = {rel: d for rel, d in listed.items() if rel.split("/", 1)[0] not in groups}
        others.update(found)
        write_list(args.list, others)
        print("output_digests: %d digests of %s written to %s" % (len(found), " ".join(groups),
                                                                   args.list))
        return 0
    bad = 0
    for rel in sorted(set(mine) | set(found)):
        if rel not in found:
            print("missing: %s (listed, not written)" % rel)
        elif rel not in mine:
            print("new: %s %s (written, not listed)" % (rel, found[rel]))
        elif mine[rel] != found[rel]:
            print("changed: %s %s, listed %s" % (rel, found[rel], mine[rel]))
        else:
            continue
        bad += 1
    print("output_digests: %d files of %s, %d differ from %s" % (len(found), " ".join(groups), bad,
                                                                 os.path.relpath(args.list)))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
