"""Judges a replay against the account of what ran, without the program's
help: every executed instruction counted once, by a block or timestamp
record of the dispatch that ran it (its time inside the dispatch's ticks),
in order from the dispatch's own PCs on; every store once, in each task's
order, with its width, address and old value; status 0 and none of the
texts of a fault or a fallback."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import read_trace_streams  # noqa: E402

IDLE = 0xFFFFFFFF

# Said at an interrupt with task records whatever the schedule (the hand-placed
# interrupt scenarios say it too) while counts and stores agree: not taken
# for a fault here.
TOLERATED = ("Received dtrace data prior to stream initialization",)

# What a sound replay never prints.
BAD_TEXTS = ("warning", "fatal", "assertion", "PANIC", "stopped early", "is lost",
             "Inconsistent instruction counts", "Overlapping inst_count", "Nonzero inst count",
             "Out-of-order", "Illegal")
# A sanitizer's report (the test build's program).
SANITIZER_TEXTS = ("Sanitizer", "runtime error")


def dtrace_records(out_dir, word_size):
    """The dtrace stream's records, oldest first (without the references
    into the rtrace stream), or an error text."""
    try:
        with open(os.path.join(out_dir, "demuxed_dtrace"), "rb") as f:
            lines = read_trace_streams.read_dtrace(f.read(), word_size, None)
    except (OSError, read_trace_streams.Damaged) as e:
        return None, str(e)
    out = []
    for line in lines:
        if line.startswith("D "):
            rec = [int(v) for v in line[2:].split()]
            if rec and rec[0] != 368:
                out.append(rec)
    return out, None


def counted_by(r):
    """(pc, time, count) of a record that counts instructions, else None."""
    if len(r) == 5 and 416 <= r[0] <= 418:
        c = (r[2], r[3], r[1])
    elif len(r) == 4 and r[0] == r[3] and r[0] >= 4096:
        c = (r[0], r[1], r[2])
    else:
        return None
    return c if c[2] not in (0, IDLE) else None


def store_of(first, second, word):
    """A store record's (address, size, data) by its size code."""
    if second < 256:
        return (first, 1, second)
    if word == 4:
        if second > 0xFFFEFFFF:
            return (first, 2, second & 0xFFFF)
        return (second, 4, first)
    if second >> 32 == 0xFFFFFFFE:
        return (first, 2, (second >> 16) & 0xFFFF)
    if second >= 0xFFFFFFFF00000000:
        return (first, 4, ~second & 0xFFFFFFFF)
    return (second, 8, first)


def judge(recording, status, messages, records, word, owner):
    """The faults found (texts, empty when the replay agrees). owner(address)
    names the task whose data area holds the address (None: no task's)."""
    faults = []
    if status != 0:
        faults.append("status %d" % status)
    said = False
    for line in messages.splitlines():
        if any(t in line for t in SANITIZER_TEXTS):
            # Never hidden behind an earlier message.
            faults.append("said: " + line.strip()[:160])
            break
        if (not said and any(t in line for t in BAD_TEXTS) and
                not any(t in line for t in TOLERATED + recording.tolerated)):
            faults.append("said: " + line.strip()[:160])
            said = True
    if records is None:
        return faults + ["no dtrace stream"]
    dispatches = recording.dispatches
    reached = [0] * len(dispatches)
    stores = [[] for _ in recording.stores]
    for r in records:
        if len(r) == 4 and r[0] == 511 and r[1] == 511:
            s = store_of(r[2], r[3], word)
            task = owner(s[0])
            if task is None or task >= len(stores):
                faults.append("a store at 0x%x (%d bytes) no task made" % (s[0], s[1]))
            else:
                stores[task].append(s)
            continue
        if len(r) == 1 and r[0] in (260, 261):
            faults.append("marker %d in the stream" % r[0])
            continue
        c = counted_by(r)
        if c is None:
            continue
        pc, time, count = c
        d = next((i for i, x in enumerate(dispatches) if x[2] <= time >> 8 <= x[3]), None)
        if d is None:
            faults.append("%d instructions at 0x%x counted outside every dispatch (time %d)"
                          % (count, pc, time // 256))
            continue
        pcs = dispatches[d][4]
        at = reached[d]
        if at >= len(pcs) or pcs[at] != pc or len(pcs) - at < count:
            faults.append("dispatch %d counts %d instructions at 0x%x after %d of its %d"
                          % (d, count, pc, at, len(pcs)))
            reached[d] = len(pcs) + 1
            continue
        reached[d] += count
    for d, x in enumerate(dispatches):
        if reached[d] < len(x[4]):
            faults.append("dispatch %d (task %d, core %d) counts %d of its %d instructions"
                          % (d, x[0], x[1], reached[d], len(x[4])))
    for task, (want, got) in enumerate(zip(recording.stores, stores)):
        fault = compare_stores(want, got)
        if fault:
            faults.append("task %d %s" % (task, fault))
    return faults


def compare_stores(want, got):
    """want: a task's stores, one list of pieces per store instruction (the
    pieces of one instruction in any order); got: the pieces written."""
    show = lambda s: "0x%x %d 0x%x" % s if s else "none"  # noqa: E731
    at = 0
    for i, pieces in enumerate(want):
        written = got[at:at + len(pieces)]
        if sorted(written) != sorted(pieces):
            return "store %d: wanted %s, written %s (%d pieces wanted, %d written)" % (
                i, ", ".join(show(p) for p in pieces), ", ".join(show(p) for p in written) or "none",
                sum(len(w) for w in want), len(got))
        at += len(pieces)
    if at < len(got):
        return "%d stores written after the last wanted one, the first %s" % (len(got) - at,
                                                                            show(got[at]))
    return None
