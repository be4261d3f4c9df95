#!/usr/bin/env python3
"""Writes the hand-made seeds of the demux-log fuzz corpus
(tests/fuzz/corpus/demux_log/): one core's log as the fuzz target lays it
out (tests/fuzz/fuzz_demux_log.cpp): a script of flags, kernel chunk count,
start kfdist and used bytes per kernel chunk, then the kernel chunks newest
first and the task chunk. Run from the worktree root.
"""
import os
import struct

DIR = os.path.join("tests", "fuzz", "corpus", "demux_log")

BIG, WIDE, FLAT, DISCONTINUITY, INVALIDATION, TASK_CHUNK, TASK_CURRENT = (
    1, 2, 4, 8, 16, 32, 64)


def put(name, data):
    os.makedirs(DIR, exist_ok=True)
    with open(os.path.join(DIR, name), "wb") as f:
        f.write(data)


class Words:
    """Words in target order, oldest first (the walk reads them backwards)."""

    def __init__(self, big, wide):
        self.big, self.wide, self.data = big, wide, b""

    def word(self, v):
        self.data += struct.pack(">I" if self.big else "<I", v & 0xFFFFFFFF)
        return self

    def address(self, v):
        if not self.wide:
            return self.word(v)
        hi, lo = v >> 32, v & 0xFFFFFFFF
        return self.word(hi).word(lo) if self.big else self.word(lo).word(hi)

    def record(self, record_word, body, time):
        """A unified-log record: body words, timestamp, record word."""
        for b in body:
            self.word(b)
        return self.word(time).address(record_word)


def log(flags, kernel_chunks, task=b"", kfdist=0):
    script = [flags, len(kernel_chunks) - 1, kfdist & 0xFF]
    for c in kernel_chunks:
        script += list(struct.pack("<H", len(c)))
    data = b"".join(kernel_chunks) + task
    return bytes([len(script)]) + bytes(script) + data


def kernel(flags, records, first_time):
    w = Words(flags & BIG, flags & WIDE)
    for i in range(records):
        w.record(0x201, [0x5555], first_time + i)
    return w.data


def task(flags):
    """A unified-log record with one body word, a time correlation record
    and a plain word: six words before the next kernel record (narrow)."""
    w = Words(flags & BIG, flags & WIDE)
    w.record(0x201, [0xAAAA], 1).record(0x33C, [], 2).word(0x5000)
    return w.data, len(w.data) // 4


for flags, name in [(0, "le32"), (BIG, "be32"), (WIDE, "le64"), (BIG | WIDE, "be64")]:
    put("kernel_" + name, log(flags, [kernel(flags, 5, 10)]))
    put("chain_" + name,
        log(flags | DISCONTINUITY, [kernel(flags, 3, 20), b"", kernel(flags, 2, 5)]))
    t, words = task(flags)
    put("task_" + name, log(flags | TASK_CHUNK | TASK_CURRENT, [kernel(flags, 2, 10)], t, words))
    put("task_flat_" + name,
        log(flags | FLAT | TASK_CHUNK | TASK_CURRENT, [kernel(flags, 2, 10)], t, words))

# A kernel record of task-log usage covering the task chunk, no task current.
t, words = task(0)
usage = Words(0, 0).record(0x201, [0x5555], 3).record(0x2A5, [4 * words], 4).data
put("usage_le32", log(TASK_CHUNK, [usage], t))
put("invalidated_oldest", log(INVALIDATION, [kernel(0, 2, 10), kernel(0, 2, 1)]))
