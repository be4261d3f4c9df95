#!/usr/bin/env python3
"""Runs the program in service mode on a bundled scenario and shows what it
wrote.

    run_service.py BUILD_DIR [--coverage] [--out DIR]

BUILD_DIR holds the program "vantrel" (with the history writer beside it),
tools/stgen and tools/stp_peer. The steps:
  1. tools/gen_demux_scenario.py makes tools/scenarios/bundled_aarch64.json's
     files (executables, "info.list", "memory.img") in OUT/scenario, where
     they stay for a replay of the transcript; "info.list" is copied into
     OUT, where the program looks for it;
  2. tools/fake_feeder.py serves the memory image as the memory feeder and
     starts tools/stp_peer on the session tools/stp_peer/service_session.json
     (with --coverage: service_coverage.json). The peer plays the service
     router, which starts the program ("vantrel -connect_servicerouter
     PORT"), and the debugger: Init (the feeder's port, OUT as the trace and
     the other directory, the transcript recorded there), Demux, then it
     leaves, which ends the program. With --coverage it also plays the state
     manager, which switches "VantrelBranchCoverage" on.
Then prints the session's messages, OUT's files and sizes, every error line
the program wrote, the history's entries and the trace streams, as
tools/run_bundled.py shows a replay (and with --coverage the profiles it
wrote; an earlier session's profiles that stay in OUT are marked as such in
the listing of OUT's files and not shown with them).
The last line names OUT; "vantrel -replay OUT -dest_dir OUT2" replays the
transcript the session recorded there.
OUT is --out DIR (made if missing), else a new temporary directory, kept.
Exits 0 when the session ends as it should and the program with status 0,
2 when --out names a directory it cannot write into (one line naming it
and why; no directory is made), 1 when a step fails, 130 on Ctrl-C.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from run_bundled import Failed, Unusable, indented, make_dirs, run, show_outputs  # noqa: E402

SCENARIO = os.path.join(HERE, "scenarios", "bundled_aarch64.json")
SESSIONS = {False: os.path.join(HERE, "stp_peer", "service_session.json"),
            True: os.path.join(HERE, "stp_peer", "service_coverage.json")}
# The session's placeholder for the feeder's port, known only once the
# feeder listens; it starts the peer with the port as its last argument.
FEEDER_PORT = '"{feeder_port}"'


def fill(text, values):
    """The session text with each "{name}" of values replaced (as a JSON
    string's contents); "{port}" stays for the peer."""
    for name, value in values.items():
        text = text.replace("{%s}" % name, json.dumps(value)[1:-1])
    return text


def peer_stage(argv):
    """Started by the feeder: puts its port into the session and runs the
    peer on it. argv: PEER SESSION FEEDER_PORT."""
    peer, session, port = argv
    with open(session) as f:
        text = f.read().replace(FEEDER_PORT, str(int(port)))
    with open(session + ".json", "w") as f:
        f.write(text)
    os.execv(peer, [peer, "--plain", session + ".json"])


def profiles(out):
    """OUT's profiles by name, each with what tells a rewritten file."""
    found = {}
    for name in os.listdir(out):
        if name.endswith(".pro"):
            st = os.stat(os.path.join(out, name))
            found[name] = (st.st_ino, st.st_size, st.st_mtime_ns)
    return found


def session(build, out, coverage):
    vantrel = os.path.join(build, "vantrel")
    peer = os.path.join(build, "tools", "stp_peer")
    scenario = os.path.join(out, "scenario")

    print("== generating the scenario's files and memory image (%s)" % os.path.relpath(SCENARIO))
    rc, text = run([sys.executable, os.path.join(HERE, "gen_demux_scenario.py"), SCENARIO,
                    scenario, "--stgen", os.path.join(build, "tools", "stgen")])
    if rc != 0:
        raise Failed("the generator refused the scenario:\n" + text)
    shutil.copy(os.path.join(scenario, "info.list"), os.path.join(out, "info.list"))

    with open(SESSIONS[coverage]) as f:
        text = fill(f.read(), {"vantrel": vantrel, "install": build, "out": out})
    filled = os.path.join(scenario, "session")
    with open(filled, "w") as f:
        f.write(text)
    # The profiles an earlier session left in OUT stay there (the program
    # replaces only its own): those this one did not write are not shown.
    earlier = profiles(out)
    argv = [sys.executable, os.path.join(HERE, "fake_feeder.py"),
            "--image", os.path.join(scenario, "memory.img"), "--",
            sys.executable, os.path.abspath(__file__), "--peer", peer, filled]
    print("== the session %s: the peer as the router, the debugger%s; the feeder serving "
          "the image" % (os.path.relpath(SESSIONS[coverage]),
                         " and the state manager" if coverage else ""))
    # The program's own lines (its warnings) come on the standard error.
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = r.stdout.splitlines()
    reads = sum(1 for l in lines if l.startswith("request "))
    for line in lines:
        if line.startswith("program-output "):
            line = line[len("program-output "):]
            # The messages, without their fields.
            if line.startswith(("SEND: ", "RECV: ")):
                line = line.split(": ")[0] + ": " + line.split(": ")[1].split(" ")[0]
            print("   " + line)
    print("   %d reads served by the feeder" % reads)
    console = r.stderr
    if console:
        sys.stdout.write(indented(console))
    exits = [l for l in lines if l.startswith("program-exit ")]
    if r.returncode != 0 or exits != ["program-exit 0"]:
        raise Failed("the session failed (%s)" % (exits[0] if exits else
                                                 "feeder status %d" % r.returncode))

    written = {name: seen for name, seen in profiles(out).items() if earlier.get(name) != seen}
    show_outputs(out, console, "the program", set(earlier) - set(written))
    if coverage:
        print("== the profiles (tools/read_profile.py FILE.pro)")
        for name in sorted(written):
            rc, text = run([sys.executable, os.path.join(HERE, "read_profile.py"),
                            os.path.join(out, name)])
            if rc != 0:
                raise Failed("%s is damaged:\n%s" % (name, text))
            counts = json.loads(text).get("bcounts", [])
            print("   %s: %d blocks counted, %d executions" % (
                name, len(counts), sum(c["count"] for c in counts)))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--peer":
        return peer_stage(sys.argv[2:])
    ap = argparse.ArgumentParser(prog="run_service.py",
                                 description="Runs the program in service mode on a bundled "
                                             "scenario and shows what it wrote.")
    ap.add_argument("build_dir")
    ap.add_argument("--coverage", action="store_true",
                    help="the state manager switches branch coverage on")
    ap.add_argument("--out", help="the Init's output directory (made if missing)")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    for rel in ("vantrel", "tools/stp_peer", "tools/stgen"):
        if not os.access(os.path.join(build, rel), os.X_OK):
            print("run_service: %s is not built (cmake --build %s --target %s)"
                  % (os.path.join(build, rel), args.build_dir, os.path.basename(rel)),
                  file=sys.stderr)
            return 1
    if args.out:
        out = os.path.abspath(args.out)
        try:
            make_dirs([out])
        except Unusable as e:
            print("run_service: %s" % e, file=sys.stderr)
            return 2
    else:
        out = tempfile.mkdtemp(prefix="vantrel_service_")
    try:
        session(build, out, args.coverage)
    except Failed as e:
        print("run_service: %s" % e, file=sys.stderr)
        print("run_service: what it wrote is in %s" % out, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("run_service: interrupted; what it wrote is in %s" % out, file=sys.stderr)
        return 130
    print("\nthe program wrote into %s" % out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
