#!/usr/bin/env python3
"""The random schedule check (random_check.py) with the program of a build:

  PlantedFaults   a replay that agrees is judged again with a fault planted
                  in what the judge reads (a dispatch's last count moved into
                  the next dispatch of its task on its core, a store dropped,
                  a store's width halved): each must be caught.
  LogStarts       a log that begins with a task inside a store's record or
                  an atomic operation: each replay must agree but for the
                  stores whose records lie before the log's start, which
                  cannot be written.
  Pinned          hand-placed schedules of seeded programs, one row per
                  shape a mend made agree (switches, interruptions and
                  fix-ups placed in one task's run), a few rows per test
                  (one ctest entry each): each replay must agree.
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


# (ISA, seed, cuts of task 0's whole run, at instructions counted from its
# start): the first cut's fix-up is that of the store the task stands at; a
# "switch" cut ends the dispatch there and dispatches the task again, on the
# core its third value names (core 0 when None).
PINNED = [
    # A kernel call at a store with its fix-up, then an interrupt with task
    # records in the same dispatch: the block the task enters after the
    # store is closed at the fix-up in both passes, not counted in the older
    # part of the dispatch.
    ("a64", 6, [[101, "kcall", "after"], [112, "task_int", None]]),
    ("arm", 1, [[16, "kcall", "after"], [20, "task_int", None]]),
    ("ppc", 3, [[11, "kcall", "after"], [15, "task_int", None]]),
    # The fix-up alone says where the task resumes (its store's PC): not
    # moved down to where the trace read back from later records stands.
    ("a64", 6, [[42, "kcall", "before"]]),
    ("arm", 20, [[27, "kcall", "before"]]),
    ("ppc", 5, [[24, "kcall", "before"]]),
    # An interruption before an atomic operation's counter read and the next
    # after it with nothing logged between: the older one is timed after the
    # operation (the read's time is the later), not at the PC the newer one
    # left the task at; also with the newer one an interrupt of the task's
    # own (its trace held until the dispatch's start) and words after it,
    # and with the kernel call after the read in a resumed dispatch, whose
    # PC it would otherwise take.
    ("x64", 18, [[66, "int", None], [71, "kcall", None]]),
    ("x64", 356, [[14, "kcall", None], [46, "task_int_bare", None]]),
    ("x64", 115, [[14, "switch", None], [20, "kcall", None]]),
    # The fix-up after the interruption's records (a kernel call, an
    # interrupt with and without task records), then the task switched out
    # right after its store, nothing logged since: the store is counted at
    # the fix-up's time, in the dispatch that ran it, not at the switch on
    # a core no longer running the task.
    ("a64", 1, [[9, "kcall", "after"], [10, "switch", None]]),
    ("arm", 1, [[8, "int", "after"], [9, "switch", None]]),
    ("ppc", 3, [[7, "task_int", "after"], [8, "switch", None]]),
    ("x64", 3, [[9, "kcall", "after"], [10, "switch", None]]),
    # A switch, then an interrupt with task records before the task's first
    # instruction of its next dispatch, which runs one instruction and logs
    # nothing: that instruction is counted in the newer dispatch, not in the
    # older one of the same task.
    ("ppc", 1, [[3, "switch", None], [3, "task_int", None], [4, "switch", None]]),
    ("x64", 1, [[19, "switch", None], [19, "task_int", None], [20, "switch", None]]),
    # An interruption in one pass of a loop's block, then an interrupt with
    # task records lower in the same block in the next pass: the next pass is
    # closed where the older interruption finds the task above it, not
    # counted on to that point.
    ("arm", 290, [[18, "kcall", "between"], [27, "task_int", None]]),
    ("ppc", 111, [[38, "task_int", None], [48, "task_int_bare", None], [49, "switch", None]]),
    # A switch in a leaf called without instrumentation (the call, inside
    # the leaf, at its ret), on one core and moved to another: the calling
    # block is counted once, the leaf by nobody.
    ("a64", 2, [[21, "switch", None]]),
    ("a64", 2, [[21, "switch", 1]]),
    ("a64", 2, [[24, "switch", None]]),
    ("a64", 2, [[24, "switch", 1]]),
    ("a64", 2, [[27, "switch", None]]),
    ("a64", 2, [[27, "switch", 1]]),
    # An interruption inside an atomic operation (after its counter read,
    # before its end) or before all of it (nothing logged since the
    # dispatch's register state), then an interrupt of the task's own with
    # only the operation's record logged between: the operation's steps
    # above the older interruption are placed before it, the instructions
    # after it counted at it, once.
    ("x64", 404, [[17, "kcall", None], [37, "task_int", None]]),
    ("x64", 924, [[15, "switch", None], [20, "kcall", None], [41, "task_int_bare", None]]),
    # Where records come before their stores: a kernel call inside a store's
    # record, then the kernel's fix-up of that store at the next
    # interruption: the record gives the store, and the older kernel call,
    # which names the store (where the task last stood), takes nothing.
    ("arm", 922, [[7, "kcall", None], [8, "kcall", "before"], [11, "switch", None]]),
    # Where records come before their stores: a kernel call inside a store's
    # record (an strd's, its last word logged after it), the task
    # interrupted with task records at the store and again after it: the
    # store taken at the kernel call eats only the record's words older than
    # it, not the next older store's.
    ("arm", 7, [[24, "kcall", None], [25, "task_int", None], [27, "task_int", None]]),
    # Stopped inside a locked read-modify-write's record (switched out, or
    # interrupted with its registers saved), then interrupted again with
    # task records and no registers: the register state the kernel saved
    # gives the operation's address, old value, flags and time, and its
    # store is written at that address.
    ("x64", 397, [[83, "switch", None], [83, "task_int_bare", None]]),
    ("x64", 749, [[16, "int_saved", None], [20, "task_int_bare", None]]),
    # Switched out inside a byte store's record (its address word logged),
    # then interrupted with task records before the first instruction of
    # the next dispatch, which runs on another core: the trace restored at
    # the interrupt stands where the older dispatch ends, so its stream is
    # not started again there (which ate nothing of the record and paired
    # the address word with the block entry's).
    ("arm", 878, [[8, "switch", 1], [8, "task_int", None], [9, "switch", None]]),
    # A kernel call in one pass of a loop's block, a kernel call at a later
    # store of that pass with the store's fix-up, then an interrupt with
    # task records in the next pass before its first record: the record of
    # the fixed-up store, which the look-ahead eats and the primary reads,
    # closes the newer pass's block at the same queued time on both passes
    # (an instruction counted in the wrong place, or a warning).
    ("arm", 1105, [[71, "kcall", None], [76, "kcall", "after"], [81, "task_int", None]]),
    ("ppc", 30, [[29, "kcall", None], [32, "kcall", "after"], [39, "task_int", None]]),
    ("x64", 4, [[21, "kcall", None], [30, "kcall", "after"], [35, "task_int", None]]),
    # ARM timestamp records written with offset stores (logged by the
    # pointer advance after them): the task's stream restarted inside one
    # (an interrupt that saves registers, then one with task records; a
    # move to another core, then an interrupt there) eats none of its
    # words, which lie after the stop in the log, and no older block entry.
    ("arm", 1443, [[14, "int_saved", None], [16, "task_int_bare", None]]),
    ("arm", 1443, [[17, "switch", 1], [18, "task_int", None]]),
    # An interruption at a store with the kernel's fix-up of it (before,
    # between or after its records), the task on past an atomic operation's
    # counter read without logging, and a second interruption inside the
    # operation's record: the fix-up, met first by the second one's look
    # back, is not where the task resumed there; the operation's time lies
    # between the two, not before the older one's records.
    ("x64", 1978, [[9, "kcall", "between"], [30, "kcall", None]]),
    ("x64", 23, [[49, "kcall", "after"], [57, "int", None]]),
    ("x64", 38, [[64, "kcall", "before"], [71, "task_int_bare", None]]),
    ("x64", 23, [[49, "task_int", "after"], [57, "kcall", None]]),
    # Switched out at a store whose record is logged (before the store
    # runs), later switched out one instruction before a store, then
    # interrupted at that store right after the resume: the same store in
    # two passes of a loop, and two stores (the pointer's offset and
    # post-indexed forms). Each store is written once, with its own record
    # (an older store was written again in its place, or another store's
    # address or width taken).
    ("arm", 12, [[13, "switch", None], [20, "switch", None], [21, "kcall", None]]),
    ("arm", 33, [[36, "switch", None], [53, "switch", None], [54, "task_int", None]]),
    ("arm", 1, [[8, "switch", None], [15, "switch", None], [16, "kcall", None]]),
    ("arm", 12, [[7, "switch", None], [12, "switch", None], [13, "int", None]]),
]

# (ISA, seed, task, its dispatches on one core, each its steps and cuts, the
# last ending before the task's run does): a switch at a store or inside a
# store's record, interruptions beside it.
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
    # An interrupt that saves the task's registers inside an atomic
    # operation, after its store point, then a switch before its record is
    # logged: the block the operation's end enters is counted before the
    # register record resumes the task, not after it with a count taken
    # from the record older still.
    ("x64", 244, 1, [(17, [[13, "int_saved", None]]), (47, [])]),
    # Switched out at a store whose record is logged, then interrupted
    # there with the kernel's fix-up of it before the store runs: the
    # fix-up gives the primary nothing, so the older dispatch keeps the
    # record, which gives the store (PowerPC); where the primary pulled the
    # store at the kernel call before the fix-up, the record is eaten
    # (AArch64).
    ("ppc", 394, 1, [(23, []), (2, [[0, "task_int", "between"]]), (37, [])]),
    ("a64", 227, 0, [(8, []), (20, [[0, "task_int_bare", None], [0, "kcall", "before"]])]),
    # A kernel call inside a halfword store's record (its address logged),
    # an interrupt at the store: the pulled store holds the record's data
    # word, read before the kernel call; only its address word is eaten,
    # and the byte store before keeps its width.
    ("ppc", 515, 1, [(15, [[12, "kcall", None], [14, "task_int", None]]), (52, [])]),
    # Switched out inside a locked read-modify-write's record, then an
    # interrupt with task records and registers after the resume: the
    # operation's store is written at its address (see the x86-64 rows of
    # PINNED).
    ("x64", 538, 1, [(118, []), (14, [[3, "task_int", None]])]),
    # A kernel call in a block, then an interruption at a later store of
    # the block with the store's fix-up (x86-64 eats a store's record at a
    # switch before the store): the older kernel call, which names the
    # task's last PC, does not take the fix-up's store again (the older
    # trace was lost, or an assertion ended the run).
    ("x64", 815, 2, [(18, [[3, "kcall", None], [13, "task_int_bare", "between"]]), (82, [])]),
    ("x64", 839, 0, [(18, []), (35, [[27, "kcall", None], [29, "kcall", "before"]]), (7, [])]),
    # A kernel call between a single store pair's two values, the task
    # switched out at its store: the pair, completed below the call, gives
    # the store (the call names the switch's PC).
    ("ppc", 94, 1, [(3, []), (5, [[0, "task_int_bare", None], [4, "kcall", None]]), (5, []),
                    (6, [])]),
    # Switched out at an stp whose record is logged, then a kernel call
    # there with the kernel's fix-up of it and an interrupt without
    # registers: the record, kept where the older stretch ends, gives both
    # pairs.
    ("a64", 684, 0, [(25, []), (1, [[0, "kcall", "after"], [1, "task_int_bare", None]]), (5, [])]),
    # Switched out inside a store's record, then interrupted with task
    # records (without registers, or with them) before the next dispatch's
    # first instruction, or after one that logs nothing, a kernel call later
    # in the dispatch: the older dispatch's stream goes on with the trace
    # restored at the interrupt, eats the record's words still to eat (an
    # stp's two pairs are not written as one), and its blocks are counted
    # in it, not in the newer dispatch.
    ("a64", 1970, 0, [(9, []), (1, [[0, "task_int_bare", None]]), (3, [[2, "kcall", "between"]]),
                      (34, [])]),
    ("ppc", 1606, 0, [(16, []), (2, [[0, "task_int_bare", None], [1, "kcall", "before"]]), (3, [])]),
    ("a64", 678, 1, [(11, []), (8, [[1, "task_int", None], [2, "kcall", "after"]]), (8, [])]),
    # A kernel call or interrupt without registers before a store's record,
    # an interrupt with task records at the store, then a switch inside a
    # later record of the same block: the record read back from where the
    # interrupt resumed the task gives its store, though the later store
    # was taken first, and the older interruption takes nothing (the older
    # trace was lost).
    ("arm", 2681, 0, [(10, [[6, "kcall", None], [8, "task_int", None]]), (3, []), (80, [])]),
    ("arm", 2681, 0, [(10, [[5, "int", None], [8, "task_int", None]]), (3, []), (80, [])]),
    ("a64", 3430, 1, [(19, [[5, "kcall", None], [13, "task_int", None], [15, "task_int", None]]),
                      (77, [])]),
    ("x64", 1, 0, [(14, [[10, "kcall", None], [11, "task_int", None]]), (3, []), (55, [])]),
    # Beside them: a kernel call carrying a store's fix-up, then the newer
    # dispatch resumed above that store. The store's record read back gives
    # the fix-up's store, not the one where the task resumed, which holds
    # no store taken since.
    ("a64", 242, 0, [(20, [[16, "kcall", None], [18, "kcall", "before"]]), (10, [])]),
]


def pinned_schedule(steps, cuts):
    """Task 0's dispatches for a PINNED row's cuts."""
    dispatches, start, inner, core = [], 0, [], 0
    for at, kind, fix in cuts:
        if kind == "switch":
            dispatches.append({"task": 0, "core": core, "steps": at - start, "cuts": inner})
            start, inner, core = at, [], fix or 0
        else:
            inner.append([at - start, kind, fix])
    dispatches.append({"task": 0, "core": core, "steps": steps - start, "cuts": inner})
    return {"cores": 1 + max(d["core"] for d in dispatches), "tasks": 1,
            "dispatches": dispatches}


class Pinned(unittest.TestCase):
    def check(self, rows):
        for isa, seed, *row in rows:
            with self.subTest(isa=isa, seed=seed, row=row):
                case = random_check.Case(isa, seed)
                if len(row) == 1:
                    case.traces = case.traces[:1]
                    sched = pinned_schedule(len(case.traces[0]), row[0])
                else:
                    task, dispatches = row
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


# (ISA, seed, step, stores lost): task 0's log begins with the task at that
# step of its run, one dispatch to its end, or two with the task moved to
# another core (a fifth value: the first one's steps). Each replay must
# agree; the task's first stores whose records lie (in part) before the
# log's start cannot be written.
LOG_STARTS = {
    # Inside a store's record sequence before any of its words, and inside
    # an atomic operation after its counter read: all of the record is in
    # the log and gives the store.
    "kept": [("a64", 1, 7, 0), ("ppc", 2, 5, 0), ("x64", 1, 28, 0)],
    # Between the record's words, or at the store itself: the store is
    # lost, the dispatch counted whole.
    "lost_a64_arm": [("a64", 1, 8, 1), ("a64", 1, 9, 1), ("arm", 1, 8, 1)],
    "lost_ppc_x64": [("ppc", 2, 7, 1), ("x64", 1, 11, 1)],
    # ARM's post-indexed records (a word logged per instruction): at a strd
    # whose record lies before the start, and between a byte store's record
    # words (the word in the log is no record of its own).
    "lost_arm_post": [("arm", 7, 25, 1), ("arm", 10, 8, 1)],
    # The same, the task moved to a core whose log holds older records
    # (read to the run's lower bound, not to its end) after one step.
    "lost_moved": [("a64", 1, 8, 1, 1), ("ppc", 2, 6, 1, 1)],
}


class LogStarts(unittest.TestCase):
    def check(self, rows):
        for isa, seed, step, lost, *moved in rows:
            with self.subTest(isa=isa, seed=seed, step=step, moved=moved):
                case = random_check.Case(isa, seed)
                case.traces = case.traces[:1]
                left = len(case.traces[0]) - step
                parts = [(0, moved[0]), (1, left - moved[0])] if moved else [(0, left)]
                sched = {"cores": len(parts), "tasks": 1, "from": [step], "lost": [lost],
                         "dispatches": [{"task": 0, "core": core, "steps": steps, "cuts": []}
                                        for core, steps in parts]}
                faults, _ = random_check.run(case, sched, BUILD)
                self.assertEqual(faults[:3], [])

    def test_kept(self):
        self.check(LOG_STARTS["kept"])

    def test_lost_a64_arm(self):
        self.check(LOG_STARTS["lost_a64_arm"])

    def test_lost_ppc_x64(self):
        self.check(LOG_STARTS["lost_ppc_x64"])

    def test_lost_arm_post(self):
        self.check(LOG_STARTS["lost_arm_post"])

    def test_lost_moved(self):
        self.check(LOG_STARTS["lost_moved"])


# PINNED and PINNED_SWITCHES rows per test (one ctest entry each), and the
# number of those entries, which tests/CMakeLists.txt reads from this line.
PINNED_GROUP = 4
PINNED_ENTRIES = 17


def add_groups():
    rows = PINNED + PINNED_SWITCHES
    groups = [rows[g:g + PINNED_GROUP] for g in range(0, len(rows), PINNED_GROUP)]
    # Every row runs in some entry, and no entry is empty.
    assert len(groups) == PINNED_ENTRIES, "set PINNED_ENTRIES to %d" % len(groups)
    for k, group in enumerate(groups):
        setattr(Pinned, "test_rows_%d" % k, lambda self, rows=group: self.check(rows))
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
