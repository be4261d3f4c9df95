#!/usr/bin/env python3
"""The random schedule check: for each seed, a random instrumented program
(tools/randcheck/) run by its interpreter under a random kernel schedule
(switches at any instruction, several tasks, moves between cores, kernel
calls, interrupts with and without task records and saved registers,
fix-up records), recorded from its memory image, replayed by the program
and judged against what the interpreter saw.

    random_check.py [--isa ISA[,ISA...]] [--seeds A-B[,C...]] [-j N]
                    [--build DIR] [--no-minimise] [--show] [--keep DIR]
                    [--plant KIND] [--schedule JSON]

ISA: a64 (default), arm, ppc, x64. The build directory (default build/release) holds
"vantrel", tools/scenario_recorder and tools/stgen. Prints each failing
seed with what was wrong, its smallest failing schedule (greedily
minimised: interruptions, switches, moves, fix-ups and tasks taken away
while it still fails) and a control that agrees (the minimised schedule
less one of its events), then how many seeds passed; status 1 when one
failed. --show prints each seed's program and schedule; --keep leaves each
seed's files in DIR/ISA-SEED. --plant KIND plants a fault in what the judge
reads of every seed's replay ("next": a count moved into the next dispatch
of the same task on the same core; "drop": a store dropped; "halve": a
store's width halved) and fails unless the judge catches it in every seed
where it can be planted. --schedule runs the seeds' programs under the
schedule given (as a failure prints it) in place of their own.
"""
import argparse
import copy
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_demux_scenario  # noqa: E402
from randcheck import a64, arm, judge, ppc, schedule, x64  # noqa: E402

ISAS = {"a64": a64, "arm": arm, "ppc": ppc, "x64": x64}
TIMEOUT = 60


def seeds_of(text):
    out = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-", 1)
            out += range(int(a), int(b) + 1)
        elif part:
            out.append(int(part))
    return out


class Case:
    """A seed's program, its tasks' runs and its schedule."""

    def __init__(self, isa_name, seed):
        import random
        self.isa_name, self.seed = isa_name, seed
        self.isa = ISAS[isa_name].Isa(random.Random("%s-%d-program" % (isa_name, seed)))
        self.traces, self.schedule = schedule.make(self.isa, "%s-%d" % (isa_name, seed))

    def owner(self, address):
        base = self.isa_module().DATA
        stride = self.isa_module().DATA_STRIDE
        if address < base:
            return None
        return (address - base) // stride

    def isa_module(self):
        return ISAS[self.isa_name]


def run(case, sched, build, keep=None, plant=None):
    """Records and replays sched; (faults, planted: whether a fault could be
    planted)."""
    # The recorder runs the program from a directory of its own.
    build = os.path.abspath(build)
    rec = schedule.Recording(case.isa, case.traces, sched)
    work = tempfile.mkdtemp(prefix="randcheck-")
    try:
        scen = os.path.join(work, "scenario")
        gen_demux_scenario.generate(
            json.loads(json.dumps(rec.scenario), object_hook=gen_demux_scenario.ScenarioObject),
            scen, os.path.join(build, "tools", "stgen"))
        recording = os.path.join(work, "recording")
        out = os.path.join(work, "replay")
        os.makedirs(recording)
        os.makedirs(out)
        r = subprocess.run([os.path.join(build, "tools", "scenario_recorder"),
                            os.path.join(scen, "memory.img"), scen, recording, "-ide", build],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        recorded = r.stdout.decode("utf-8", "replace")
        r = subprocess.run([os.path.join(build, "vantrel"), "-replay", recording, "-dest_dir", out],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=TIMEOUT)
        messages = r.stdout.decode("utf-8", "replace")
        records, err = judge.dtrace_records(out, case.isa.word)
        planted = plant is not None and records is not None and plant_fault(plant, rec, records,
                                                                             case.isa.word)
        faults = judge.judge(rec, r.returncode, messages, records, case.isa.word, case.owner)
        if err:
            faults.append("dtrace stream: " + err)
        if not faults and "fatal" in recorded:
            faults.append("the recording run said: " + recorded.strip().splitlines()[-1][:160])
        if keep:
            dest = os.path.join(keep, "%s-%d" % (case.isa_name, case.seed))
            shutil.rmtree(dest, ignore_errors=True)
            shutil.copytree(work, dest)
            with open(os.path.join(dest, "scenario.json"), "w") as f:
                json.dump(rec.scenario, f, indent=1)
            with open(os.path.join(dest, "account.json"), "w") as f:
                json.dump({"dispatches": rec.dispatches, "stores": rec.stores}, f)
            with open(os.path.join(dest, "messages.txt"), "w") as f:
                f.write(messages)
        return faults, planted
    except subprocess.TimeoutExpired:
        return ["timed out"], False
    finally:
        shutil.rmtree(work, ignore_errors=True)


def encode(address, size, data, word):
    """A store record's two values (first, second) for a store of size
    bytes (the inverse of judge.store_of)."""
    if size == 1:
        return address, data & 0xFF
    if size == 2:
        return address, (0xFFFF0000 | data & 0xFFFF) if word == 4 else (
            0xFFFFFFFE00000000 | (data & 0xFFFF) << 16)
    if size == 4 and word == 8:
        return address, 0xFFFFFFFF00000000 | (~data & 0xFFFFFFFF)
    return data, address


def plant_fault(kind, rec, records, word):
    """Changes records in place by kind; False when the replay offers no
    place for it."""
    if kind in ("drop", "halve"):
        at = next((i for i, r in enumerate(records)
                   if len(r) == 4 and r[0] == 511 and r[1] == 511
                   and judge.store_of(r[2], r[3], word)[1] > 1), None)
        if at is None:
            return False
        if kind == "drop":
            del records[at]
        else:
            a, n, v = judge.store_of(records[at][2], records[at][3], word)
            records[at][2], records[at][3] = encode(a, n // 2, v & ((1 << (4 * n)) - 1), word)
        return True
    # next: a dispatch's last count moves into the next dispatch of its task
    # on its core.
    ds = rec.dispatches
    for i, d in enumerate(ds):
        later = next((j for j in range(i + 1, len(ds)) if ds[j][0] == d[0]), None)
        if later is None or ds[later][1] != d[1]:
            continue
        last = None
        for k, r in enumerate(records):
            c = judge.counted_by(r)
            if c and d[2] <= c[1] >> 8 <= d[3]:
                last = k
        if last is None:
            continue
        r = records[last]
        t = ds[later][2] * 256 + 1
        if len(r) == 5:
            r[3] = t
        else:
            r[1] = t
        return True
    return False


def minimise(case, sched, build):
    """The smallest schedule found that still fails, and a control: one
    event less that agrees (every such schedule agrees once the search
    ends; None when the schedule has no event to take away)."""
    while True:
        for smaller, _ in reductions(sched):
            faults, _ = run(case, smaller, build)
            if faults:
                sched = smaller
                break
        else:
            break
    return sched, next(reductions(sched), None)


def reductions(sched):
    """Schedules one event smaller: an interruption or its fix-up taken
    away, two dispatches of a task joined, a dispatch moved to its task's
    previous core, a task left out."""
    ds = sched["dispatches"]
    for i, d in enumerate(ds):
        for k, cut in enumerate(d["cuts"]):
            s = copy.deepcopy(sched)
            del s["dispatches"][i]["cuts"][k]
            yield s, "without the %s after %d instructions of dispatch %d" % (cut[1], cut[0], i)
            if cut[2]:
                s = copy.deepcopy(sched)
                s["dispatches"][i]["cuts"][k][2] = None
                yield s, "without the fix-up at the %s of dispatch %d" % (cut[1], i)
            if cut[1] != "kcall":
                s = copy.deepcopy(sched)
                s["dispatches"][i]["cuts"][k][1] = "kcall"
                yield s, "a kernel call for the %s of dispatch %d" % (cut[1], i)
    for i, d in enumerate(ds):
        j = next((j for j in range(i + 1, len(ds)) if ds[j]["task"] == d["task"]), None)
        if j is not None:
            s = copy.deepcopy(sched)
            a, b = s["dispatches"][i], s["dispatches"][j]
            a["cuts"] += [[c[0] + a["steps"], c[1], c[2]] for c in b["cuts"]]
            a["steps"] += b["steps"]
            del s["dispatches"][j]
            yield s, "dispatches %d and %d as one (no switch after dispatch %d)" % (i, j, i)
        prev = next((ds[j]["core"] for j in range(i - 1, -1, -1) if ds[j]["task"] == d["task"]),
                    None)
        if prev is not None and prev != d["core"]:
            s = copy.deepcopy(sched)
            s["dispatches"][i]["core"] = prev
            yield s, "dispatch %d on core %d (no move)" % (i, prev)
    tasks = sorted({d["task"] for d in ds})
    if len(tasks) > 1:
        for t in tasks:
            s = copy.deepcopy(sched)
            s["dispatches"] = [d for d in ds if d["task"] != t]
            yield s, "without task %d" % t
    used = sorted({d["core"] for d in ds})
    if len(used) < sched["cores"]:
        s = copy.deepcopy(sched)
        s["cores"] = max(1, len(used))
        for d in s["dispatches"]:
            d["core"] = used.index(d["core"])
        yield s, "only the cores the dispatches use"


def check(args):
    isa_name, seed, build, minimising, show, keep, plant, given = args
    case = Case(isa_name, seed)
    if given is not None:
        case.schedule = given
    text = []
    if show:
        text.append("== %s seed %d\n%s\nschedule %s\n" % (isa_name, seed, case.isa.source,
                                                          json.dumps(case.schedule)))
    faults, planted = run(case, case.schedule, build, keep, plant)
    if plant is not None:
        return seed, planted and not faults, planted, "".join(text), None
    if not faults:
        return seed, True, False, "".join(text), None
    text.append("FAIL %s seed %d: %s\n" % (isa_name, seed, "; ".join(faults[:3])))
    if minimising:
        small, control = minimise(case, case.schedule, build)
        again, _ = run(case, small, build)
        text.append("  smallest failing schedule: %s\n  it fails: %s\n"
                    % (json.dumps(small), "; ".join(again[:3])))
        text.append("  control that agrees: %s\n" % (control[1] if control else
                                                       "none (every smaller schedule fails)"))
    return seed, False, False, "".join(text), "%s %s" % (isa_name, shape(faults[0]))


def shape(fault):
    """What a fault says without its numbers: failures of one shape read
    alike."""
    return re.sub(r"0x[0-9a-f]+|[0-9]+", "N", fault)


def main(argv):
    ap = argparse.ArgumentParser(prog="random_check.py", description=__doc__.split("\n\n")[0])
    ap.add_argument("--isa", default="a64")
    ap.add_argument("--seeds", default="1-100")
    ap.add_argument("-j", type=int, default=1)
    ap.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build", "release"))
    ap.add_argument("--no-minimise", action="store_true")
    ap.add_argument("--show", action="store_true")
    ap.add_argument("--keep")
    ap.add_argument("--plant", choices=("next", "drop", "halve"))
    ap.add_argument("--schedule", type=json.loads)
    args = ap.parse_args(argv[1:])
    build = os.path.abspath(args.build)
    for rel in ("vantrel", "tools/scenario_recorder", "tools/stgen"):
        if not os.access(os.path.join(build, rel), os.X_OK):
            sys.stderr.write("random_check.py: no %s in %s (build it first)\n" % (rel, build))
            return 2
    isas = args.isa.split(",")
    for isa in isas:
        if isa not in ISAS:
            sys.stderr.write("random_check.py: unknown ISA %s (%s)\n" % (isa, ", ".join(ISAS)))
            return 2
    try:
        seeds = seeds_of(args.seeds)
    except ValueError:
        sys.stderr.write("random_check.py: bad seed list %s\n" % args.seeds)
        return 2
    keep = os.path.abspath(args.keep) if args.keep else None
    jobs = [(isa, s, build, not args.no_minimise, args.show, keep, args.plant, args.schedule)
            for isa in isas for s in seeds]
    passed = planted = 0
    shapes = {}
    with ProcessPoolExecutor(max_workers=max(1, args.j)) as pool:
        for seed, ok, was_planted, text, what in pool.map(check, jobs):
            sys.stdout.write(text)
            sys.stdout.flush()
            passed += ok
            planted += was_planted
            if what:
                shapes.setdefault(what, []).append(seed)
    if args.plant:
        caught = planted - passed
        print("planted %s in %d of %d seeds: the judge caught %d" % (args.plant, planted,
                                                                      len(jobs), caught))
        return 0 if planted and caught == planted else 1
    if shapes:
        print("failures by what was wrong first:")
        for what, seeds in sorted(shapes.items(), key=lambda kv: -len(kv[1])):
            print("  %4d  %s (seeds %s)" % (len(seeds), what[:150],
                                          ",".join(str(s) for s in seeds[:8])
                                          + (",..." if len(seeds) > 8 else "")))
    print("%d of %d seeds passed (%s)" % (passed, len(jobs), args.isa))
    return 0 if passed == len(jobs) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
