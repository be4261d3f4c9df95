#!/usr/bin/env python3
"""The random schedule check (random_check.py) with the program of a build:

  PlantedFaults   a replay that agrees is judged again with a fault planted
                  in what the judge reads (a dispatch's last count moved into
                  the next dispatch of its task on its core, a store dropped,
                  a store's width halved): each must be caught.
  Pinned          hand-placed schedules of seeded programs, one row per
                  shape a mend made agree (the interruptions placed at a
                  store, in one dispatch): each replay must agree.
  FixedSeeds      the fixed seed set, a few seeds per test (one ctest entry
                  each): every seed's replay must agree, except the seeds
                  tools/randcheck/open_faults.txt lists, faults found and not
                  yet mended: each of those must still fail as it says (what
                  was wrong first, numbers as N), with no sanitizer report,
                  and one that agrees must leave the list. A failure names
                  the seed; "tools/random_check.py --isa ISA --seeds SEED"
                  with a release build prints its smallest failing schedule.

    random_check_test.py BUILD_DIR [unittest arguments]
"""
import os
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import random_check  # noqa: E402
import tool_test_args  # noqa: E402
from randcheck import judge  # noqa: E402

BUILD = None

# The fixed seed set per ISA, run in groups of GROUP seeds.
SEEDS = {"a64": range(1, 16), "arm": range(1, 13), "ppc": range(1, 13), "x64": range(1, 4)}
GROUP = 3


class PlantedFaults(unittest.TestCase):
    def test_a_count_moved_a_store_dropped_and_a_width_halved_are_caught(self):
        # Seed 2's program stores 2, 4 and 8 bytes; its task runs in two
        # dispatches on one core, switched out between two blocks.
        case = random_check.Case("a64", 2)
        trace = case.traces[0]
        half = next(k for k in range(len(trace) // 2, len(trace))
                    if trace.words[k][:1] == [trace.pcs[k] - 3]) - 1
        sched = {"cores": 1, "tasks": 1, "dispatches": [
            {"task": 0, "core": 0, "steps": half, "cuts": []},
            {"task": 0, "core": 0, "steps": len(trace) - half, "cuts": []}]}
        case.traces = case.traces[:1]
        faults, _ = random_check.run(case, sched, BUILD)
        self.assertEqual(faults, [])
        for kind in ("next", "drop", "halve"):
            with self.subTest(kind):
                faults, planted = random_check.run(case, sched, BUILD, plant=kind)
                self.assertTrue(planted)
                self.assertNotEqual(faults, [])


# (ISA, seed, cuts of task 0's one dispatch of its whole run): the first
# cut's fix-up is that of the store the task stands at.
PINNED = [
    # A kernel call at a store with its fix-up, then an interrupt with task
    # records in the same dispatch: the block the task enters after the
    # store is closed at the fix-up in both passes, not counted in the older
    # part of the dispatch.
    ("a64", 6, [[95, "kcall", "after"], [100, "task_int", None]]),
    ("arm", 1, [[16, "kcall", "after"], [20, "task_int", None]]),
    ("ppc", 3, [[11, "kcall", "after"], [15, "task_int", None]]),
    # The fix-up alone says where the task resumes (its store's PC): not
    # moved down to where the trace read back from later records stands.
    ("a64", 6, [[42, "kcall", "before"]]),
    ("arm", 20, [[27, "kcall", "before"]]),
    ("ppc", 5, [[24, "kcall", "before"]]),
]

# (ISA, seed, task, its dispatches on one core, each its steps and cuts): a
# switch at a store or inside a store's record, interruptions beside it.
PINNED_SWITCHES = [
    # Switched out at a store whose record is logged, then interrupted with
    # task records after the store, before the dispatch logs anything: the
    # stream restarted where the older dispatch ends keeps the record, which
    # gives the store.
    ("a64", 891, 0, [(7, []), (35, [[2, "task_int", None]])]),
    ("ppc", 535, 0, [(10, []), (101, [[2, "task_int", None]])]),
    # A store taken at its instruction is taken at every PC of its record:
    # switched out inside the record, an interrupt where the task resumed
    # keeps nothing of it where the older dispatch ends; a kernel call older
    # than the switch (which can only name the switch's PC) takes nothing.
    ("a64", 39, 2, [(9, []), (10, [[0, "task_int", None], [1, "kcall", "after"]])]),
    ("ppc", 907, 0, [(19, [[13, "kcall", None]]), (8, [[2, "task_int", None]])]),
    # A kernel call at a store whose record is logged, a later store's record,
    # then a switch at that store, and the newer dispatch logs nothing: the
    # later record gives its store in the older dispatch, and the kernel
    # call (which can only name the switch's PC) takes nothing there; the
    # older store keeps its width.
    ("a64", 626, 0, [(13, [[6, "kcall", None]]), (2, []), (2, [])]),
    ("arm", 410, 1, [(19, [[15, "kcall", None]]), (4, []), (1, [])]),
]


class Pinned(unittest.TestCase):
    def test_each_row_agrees(self):
        for isa, seed, cuts in PINNED:
            with self.subTest(isa=isa, seed=seed, cuts=cuts):
                case = random_check.Case(isa, seed)
                case.traces = case.traces[:1]
                sched = {"cores": 1, "tasks": 1, "dispatches": [
                    {"task": 0, "core": 0, "steps": len(case.traces[0]), "cuts": cuts}]}
                faults, _ = random_check.run(case, sched, BUILD)
                self.assertEqual(faults[:3], [])

    def test_each_row_with_switches_agrees(self):
        for isa, seed, task, dispatches in PINNED_SWITCHES:
            with self.subTest(isa=isa, seed=seed, task=task, dispatches=dispatches):
                case = random_check.Case(isa, seed)
                sched = {"cores": 1, "tasks": len(case.traces), "dispatches": [
                    {"task": task, "core": 0, "steps": steps, "cuts": cuts}
                    for steps, cuts in dispatches]}
                faults, _ = random_check.run(case, sched, BUILD)
                self.assertEqual(faults[:3], [])


def open_faults():
    """(isa, seed) -> the shape of what its replay gets wrong first."""
    out = {}
    with open(os.path.join(HERE, "randcheck", "open_faults.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                isa, seed, fault = line.rstrip("\n").split(" ", 2)
                out[(isa, int(seed))] = fault
    return out


class FixedSeeds(unittest.TestCase):
    def check(self, isa, seeds):
        known = open_faults()
        failed = []
        for seed in seeds:
            case = random_check.Case(isa, seed)
            faults, _ = random_check.run(case, case.schedule, BUILD)
            said = "%s seed %d: %s" % (isa, seed, "; ".join(faults[:3]))
            expected = known.get((isa, seed))
            if expected is None:
                if faults:
                    failed.append(said)
            elif not faults:
                failed.append("%s seed %d agrees now: take it off open_faults.txt" % (isa, seed))
            elif (random_check.shape(faults[0]) != expected or
                  any(t in f for f in faults for t in judge.SANITIZER_TEXTS)):
                failed.append("%s (listed as: %s)" % (said, expected))
        self.assertEqual(failed, [])


def add_groups():
    for isa, seeds in SEEDS.items():
        seeds = list(seeds)
        for g in range(0, len(seeds), GROUP):
            part = seeds[g:g + GROUP]
            setattr(FixedSeeds, "test_%s_%d" % (isa, g // GROUP),
                    lambda self, isa=isa, part=part: self.check(isa, part))


add_groups()

if __name__ == "__main__":
    BUILD = tool_test_args.build_dir(__doc__)
    unittest.main()
