#!/usr/bin/env python3
"""Reads "demuxed_dtrace" and "demuxed_rtrace" of an output directory the way
their consumer does: backwards from the end, so records come oldest first
and each record's values in their natural order.

    read_trace_streams.py DIR [--word-size 4|8] [--fat-blocks]

Prints, one per line:
    header ADDRESS_BYTES BIG_ENDIAN CORES FAT_BLOCKS
    D V1 V2 ...          a dtrace record, its values in decimal
    R OFFSET TYPE LENGTH W0 W1 ...   an rtrace record at its offset, its
                         32-bit words in natural order (hex), mask included
    done yes|no          whether "demuxer.done" exists: the run stopped
                         writing the streams, at their end or at a fatal
                         error; only the program's status 0 says that they
                         are complete
A DTrace value is as wide as the header's target address (the program's
default; --word-size overrides it); --fat-blocks overrides the header's
flag. Between the blocks come the traced addresses the task passed (from
the line stabs of its procedures): each a single value with bit 0 set, or
{496, address, 496} on an architecture that wraps them (x86-64); a block
record with times starts and ends with its address. A damaged stream ends
the output with "error: ..." on standard error and status 1.
"""
import argparse
import os
import struct
import sys

END = 259
SINGLES = {END, 260, 261, 273, 274, 275} | set(range(448, 464))
CONTROL = set(range(336, 342)) | {352, 367, 380}
PAYLOAD = set(range(353, 358))
TIMESTAMPS = {416, 417, 418, 420}


class Damaged(Exception):
    pass


def words_of(data, what):
    if len(data) % 4:
        raise Damaged("%s: length %d is not a multiple of 4" % (what, len(data)))
    return list(struct.unpack("<%dI" % (len(data) // 4), data))


class Backwards:
    """Values of W bytes from the end of a word list down to a floor."""

    def __init__(self, words, floor, word_size):
        self.words = words
        self.pos = len(words)
        self.floor = floor
        self.w = word_size // 4

    def more(self):
        return self.pos > self.floor

    def peek(self, n):
        """The value n values further on (toward the start), or None."""
        pos = self.pos - n * self.w
        if pos < self.floor:
            return None
        if self.w == 1:
            return self.words[pos]
        return self.words[pos] << 32 | self.words[pos + 1]

    def value(self):
        if self.pos - self.w < self.floor:
            raise Damaged("dtrace: record cut short at word %d" % self.pos)
        self.pos -= self.w
        if self.w == 1:
            return self.words[self.pos]
        # Upper word first in the file, so met second going backwards.
        return self.words[self.pos] << 32 | self.words[self.pos + 1]


def read_dtrace(data, word_size, fat_blocks):
    words = words_of(data, "dtrace")
    if len(words) < 4:
        raise Damaged("dtrace: no 16-byte header")
    out = ["header %d %d %d %d" % tuple(words[:4])]
    fat = fat_blocks if fat_blocks is not None else words[3] != 0
    if word_size is None:
        if words[0] not in (4, 8):
            raise Damaged("dtrace: the header's address size is %d, not 4 or 8" % words[0])
        word_size = words[0]
    r = Backwards(words, 4, word_size)
    while r.more():
        first = r.value()
        rec = [first]
        if first in SINGLES:
            pass
        elif first in CONTROL or first == 496:
            rec += [r.value(), r.value()]
        elif first in PAYLOAD:
            rec += [r.value() for _ in range(2 ** (first - 352) + 1)]
        elif first == 368:
            rec += [r.value() for _ in range(7)]
        elif first in TIMESTAMPS:
            rec += [r.value() for _ in range(4)]
        elif first == 511:
            rec += [r.value() for _ in range(3)]
        elif first >= 4096:
            # A block with times ends with its address; a traced address
            # (bit 0 set) stands alone.
            if fat and not (first & 1 and r.peek(3) != first):
                rec += [r.value() for _ in range(3)]
                if rec[-1] != first:
                    raise Damaged("dtrace: block record %d does not end with its address"
                                  % first)
        else:
            raise Damaged("dtrace: unknown word %d" % first)
        if len(rec) > 1 and first < 4096 and first != 511 and rec[-1] != first:
            raise Damaged("dtrace: record %d does not end with its kind" % first)
        out.append("D " + " ".join(str(v) for v in rec))
    return out


def read_rtrace(data):
    words = words_of(data, "rtrace")
    out = []
    pos = len(words)
    while pos > 0:
        if pos < 2:
            raise Damaged("rtrace: record head cut short")
        rtype, length = words[pos - 1], words[pos - 2]
        if length < 8 or length % 4 or length // 4 > pos:
            raise Damaged("rtrace: bad length %d of type %d at offset %d" % (length, rtype, pos * 4))
        n = length // 4
        natural = list(reversed(words[pos - n:pos]))
        out.append("R %d %d %d %s" % (pos * 4, rtype, length,
                                      " ".join("%08x" % w for w in natural)))
        pos -= n
    return out


def main(argv):
    ap = argparse.ArgumentParser(
        prog="read_trace_streams.py",
        description="Prints the records of demuxed_dtrace and demuxed_rtrace of an output "
                    "directory, oldest first.")
    ap.add_argument("dir", help="the program's output directory (-dest_dir)")
    ap.add_argument("--word-size", type=int, choices=(4, 8), default=None,
                    help="bytes of a DTrace value (default: the header's address size)")
    ap.add_argument("--fat-blocks", action="store_true",
                    help="read blocks with times, whatever the header says")
    args = ap.parse_args(argv[1:])
    word_size = args.word_size
    fat = True if args.fat_blocks else None
    d = args.dir
    if not os.path.isdir(d):
        sys.stderr.write("error: %s: no such directory\n" % d)
        return 1
    lines = []
    try:
        with open(os.path.join(d, "demuxed_dtrace"), "rb") as f:
            lines += read_dtrace(f.read(), word_size, fat)
        with open(os.path.join(d, "demuxed_rtrace"), "rb") as f:
            lines += read_rtrace(f.read())
    except (OSError, Damaged) as e:
        sys.stdout.write("".join(l + "\n" for l in lines))
        sys.stderr.write("error: %s\n" % e)
        return 1
    lines.append("done %s" % ("yes" if os.path.exists(os.path.join(d, "demuxer.done")) else "no"))
    sys.stdout.write("".join(l + "\n" for l in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
