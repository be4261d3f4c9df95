"""Random kernel schedules of a program's tasks, and the recording each
makes (a scenario of tools/gen_demux_scenario.py) with what every dispatch
ran.

A schedule is plain data (it prints as JSON and the minimiser edits it):
  {"cores": N, "tasks": T,
   "dispatches": [{"task": i, "core": c, "steps": n,
                   "cuts": [[at, kind, fixup], ...]}, ...]}
Each task runs its own trace (its program from main, with registers of its
own), dispatch after dispatch, n instructions each; optional keys start a
task's log later: "from": [step, ...] per task (the log begins with the
task at that step of its run, what it did before lost with the log's older
part; a counter read before it gives a time before the log's first
dispatch), and "lost": [n, ...] per task, the task's first n stores from
there, whose records do not lie wholly in the log; a cut interrupts the
dispatch when `at` of its instructions have run: kind is one of KINDS, and
fixup (None, or "before", "between", "after") places the kernel's fix-up
record of the store the task stands at among the interruption's records.
Dispatches follow each other in time, on the cores they name.
"""
import random

TIDS = [7, 9, 11, 13]

# The interruptions: a kernel call, an interrupt without task records
# (with the task's registers saved and given back, or not), an interrupt
# with task records (with registers or without).
# What a counter read gives in a task's run: a stand-in, replaced in the
# recording by the tick at which the read ran.
CLOCK = 0x7FFF0000

KINDS = ("kcall", "int", "int_saved", "task_int", "task_int_bare")
FIXUP_ORDERS = ("before", "between", "after")


class Trace:
    """A task's run: the PC, the registers and what each instruction
    logged and stored."""

    def __init__(self, isa, index, seed, limit=600):
        rng = random.Random("%s-task-%d" % (seed, index))
        task = isa.task(index, rng)
        self.pcs, self.regs, self.words, self.stores = [], [], [], []
        # The counter reads: stand-in value -> the step that read it.
        self.reads = {}

        def clock():
            v = CLOCK + len(self.reads)
            self.reads[v] = len(self.pcs) - 1
            return v
        task.clock = clock
        done = isa.labels["done"]
        while task.pc != done and len(self.pcs) < limit:
            self.pcs.append(task.pc)
            self.regs.append(isa.regs(task))
            logged, stored = task.step()
            self.words.append(logged)
            self.stores.append(stored)
        self.regs.append(isa.regs(task))
        self.pcs_end = task.pc

    def __len__(self):
        return len(self.words)

    def pc_at(self, k):
        return self.pcs[k] if k < len(self.pcs) else self.pcs_end


def split_points(rng, isa, trace, count):
    """count cut points of a trace, half of them near stores."""
    n = len(trace)
    near = [k for k in range(n) if trace.pcs[k] in isa.stores_at]
    points = set()
    for _ in range(count):
        if near and rng.random() < 0.6:
            points.add(max(0, min(n, rng.choice(near) + rng.randrange(-6, 2))))
        else:
            points.add(rng.randrange(0, n + 1))
    return sorted(points)


def random_schedule(rng, isa, traces, ncores):
    per_task = []
    for i, tr in enumerate(traces):
        points = [0] + split_points(rng, isa, tr, rng.randrange(0, 4)) + [len(tr)]
        chunks = [b - a for a, b in zip(points, points[1:])]
        chunks = [c for c in chunks if c] or [len(tr)]
        per_task.append([(i, c) for c in chunks])
    order = []
    while any(per_task):
        i = rng.choice([k for k, t in enumerate(per_task) if t])
        order.append(per_task[i].pop(0))
    dispatches = []
    pos = [0] * len(traces)
    for task, steps in order:
        tr = traces[task]
        cuts = []
        for _ in range(rng.choice((0, 0, 1, 1, 2, 3))):
            start = pos[task]
            stores_in = [k - start for k in range(start, start + steps)
                         if tr.pcs[k] in isa.stores_at]
            if stores_in and rng.random() < 0.5:
                at = rng.choice(stores_in) - rng.choice((0, 0, 0, 1, 2, 3))
                at = max(0, at)
            else:
                at = rng.randrange(0, steps + 1)
            kind = rng.choice(KINDS)
            fix = None
            if tr.pc_at(start + at) in isa.stores_at and rng.random() < 0.6:
                fix = rng.choice(FIXUP_ORDERS)
            cuts.append([at, kind, fix])
        cuts.sort(key=lambda c: c[0])
        dispatches.append({"task": task, "core": rng.randrange(ncores), "steps": steps,
                           "cuts": cuts})
        pos[task] += steps
    return {"cores": ncores, "tasks": len(traces), "dispatches": dispatches}


def make(isa, seed):
    """A seed's program is isa (made from it); its schedule."""
    rng = random.Random("%s-schedule" % seed)
    ntasks = rng.choice((1, 1, 2, 2, 3))
    traces = [Trace(isa, i, seed) for i in range(ntasks)]
    return traces, random_schedule(rng, isa, traces, rng.choice((1, 2, 2, 3)))


class Recording:
    """The scenario a schedule makes and the account of what ran:
    dispatches [(task, core, from tick, to tick, [pc, ...])] (the PCs a
    record counts: not those of the ISA's code without instrumentation,
    its `uncounted`), and each task's stores in order."""

    def __init__(self, isa, traces, schedule):
        self.isa = isa
        order = "little" if not getattr(isa, "big_endian", False) else "big"
        ncores = schedule["cores"]
        ntasks = schedule["tasks"]
        cores = [[] for _ in range(ncores)]
        self.dispatches = []
        self.stores = [[] for _ in range(ntasks)]
        pos = list(schedule.get("from", [0] * ntasks))
        lost = list(schedule.get("lost", [0] * ntasks))
        # Said where a capture of such a store was armed (not where the
        # dispatch that ran it logged nothing).
        self.tolerated = ("is in the log; the store is not written",) if any(lost) else ()
        first = schedule["dispatches"][0]["core"] if schedule["dispatches"] else 0
        # A core whose log starts after another's last record is not read:
        # every core's log starts before the first dispatch.
        for c in range(ncores):
            if c != first:
                cores[c] += [{"k": "KCALL", "u32": 3, "t": 980 + c},
                             {"k": "KCALL_RET", "u32": 3, "t": 990 + c}]
        t = 1000
        # A counter read before the log's start ran before its first dispatch.
        read_at = [{v: 985 for v, k in traces[i].reads.items() if k < pos[i]}
                   for i in range(ntasks)]

        def words_of(task, tr, k0, k1, tick):
            """The words steps k0 to k1 logged, flushed at tick: a counter
            read among them ran just before."""
            for v, k in tr.reads.items():
                if k0 <= k < k1:
                    read_at[task][v] = tick - 5
            return [read_at[task].get(w, w) if CLOCK <= w < CLOCK + 0x10000 else w
                    for ws in tr.words[k0:k1] for w in ws]

        def regs_of(task, regs):
            """A snapshot's registers: a counter value read (by a step
            already logged) as the recording gives it."""
            return tuple(read_at[task].get(v, v) for v in regs)

        for d in schedule["dispatches"]:
            task, tr, tid = d["task"], traces[d["task"]], TIDS[d["task"]]
            start = pos[task]
            end = start + d["steps"]
            recs = [{"k": "TASK_DISPATCH_TO", "tid": tid, "pc": "0x%x" % tr.pc_at(start), "t": t},
                    isa.snapshot("REG_TO", tid, t + 2, regs_of(task, tr.regs[start]))]
            t_in = t
            t += 10
            k = start
            for at, kind, fix in d["cuts"]:
                words = words_of(task, tr, k, start + at, t)
                if words:
                    recs.append({"task": "words", "words": words, "t": t})
                    t += 10
                k = start + at
                fixup = None
                if fix is not None and tr.pc_at(k) in isa.stores_at:
                    address, data = isa.fixup_data(tr.stores[k])
                    body = (tr.pc_at(k).to_bytes(8, order) + tid.to_bytes(8, order)
                            + address.to_bytes(8, order) + data)
                    fixup = {"k": "DTRACE_FIXUP", "payload": body.hex()}
                for r in interruption(isa, kind, tid, tr.pc_at(k), regs_of(task, tr.regs[k]),
                                      fixup, fix):
                    r["t"] = t
                    recs.append(r)
                    t += 10
            words = words_of(task, tr, k, end, t)
            if words:
                recs.append({"task": "words", "words": words, "t": t})
                t += 10
            recs += [isa.snapshot("REG_FROM", tid, t, regs_of(task, tr.regs[end])),
                     {"k": "TASK_DISPATCH_FROM", "tid": tid, "pc": "0x%x" % tr.pc_at(end),
                      "t": t + 2}]
            uncounted = getattr(isa, "uncounted", ())
            self.dispatches.append((task, d["core"], t_in, t,
                                    [p for p in tr.pcs[start:end] if p not in uncounted]))
            made = [s for s in tr.stores[start:end] if s]
            gone = min(lost[task], len(made))
            lost[task] -= gone
            self.stores[task] += made[gone:]
            t += 20
            cores[d["core"]] += recs
            pos[task] = end
        tasks = [(TIDS[i], 6 + i, "task%d" % i) for i in range(ntasks)]
        # Every core's log runs to the end of the recording, as a running
        # kernel's does: a core idle since the start is not taken for a
        # core whose log ended.
        for c in range(ncores):
            cores[c] += [{"k": "KCALL", "u32": 3, "t": t + c}, {"k": "KCALL_RET", "u32": 3, "t": t + 5 + c}]
        t += 10
        scenario = isa.scenario(tasks, [{"startTime": 970, "records": r} for r in cores])
        space = scenario["addressSpaces"][0]
        space["tasks"] = [{"tid": tid, "name": name, "number": number, "paused": True}
                          for tid, number, name in tasks]
        last = scenario["cores"][-1]["records"]
        path = space["executable"]
        last[:] = [r for r in last if r.get("k") != "ENTITY"]
        last += [{"k": "ENTITY", "id": tid, "domain": 5, "entity": number, "name": name,
                  "path": path} for tid, number, name in tasks]
        last.append({"k": "ENTITY", "id": space["aid"], "domain": 0, "entity": space["number"],
                     "flags": 2, "name": space["name"], "path": path})
        # The entities are read at the end of the log, after every dispatch.
        for r in last:
            if r.get("k") == "ENTITY":
                t += 10
                r["t"] = t
        self.scenario = scenario


def interruption(isa, kind, tid, pc, regs, fixup, order):
    at = "0x%x" % pc
    records = {
        "kcall": [{"k": "KCALL", "u32": 9}, {"k": "KCALL_RET", "u32": 9}],
        "int": [{"k": "INT_USR", "u32": 9}, {"k": "INT_END", "u32": 9}],
        "int_saved": [isa.snapshot("REG_FROM", tid, 0, regs), {"k": "INT_USR", "u32": 9},
                      {"k": "INT_END", "u32": 9}, isa.snapshot("REG_TO", tid, 0, regs)],
        "task_int": [{"k": "TASK_INT_BEGIN", "tid": tid, "pc": at},
                     isa.snapshot("REG_FROM", tid, 0, regs), isa.snapshot("REG_TO", tid, 0, regs),
                     {"k": "TASK_INT_END", "tid": tid, "pc": at}],
        "task_int_bare": [{"k": "TASK_INT_BEGIN", "tid": tid, "pc": at},
                          {"k": "TASK_INT_END", "tid": tid, "pc": at}],
    }[kind]
    if fixup is not None:
        closing = len(records) - 1 if kind != "int_saved" else 2
        records.insert({"before": 0, "between": closing, "after": len(records)}[order], fixup)
    return records
