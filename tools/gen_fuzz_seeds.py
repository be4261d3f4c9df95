#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz corpora (tests/fuzz/corpus/<target>/).

The seeds cover the forms each reader knows; the fuzzer and tools/fuzz.sh
take it from there (and add the test fixtures of the ELF and object-file
tests as further seeds). Inputs found by fuzzing are added to the corpora
beside these files. Run from the worktree root.
"""
import os
import shutil
import struct

ROOT = os.path.join("tests", "fuzz", "corpus")


def put(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def scripted(script, data):
    """A script-and-data input: length byte, script, data."""
    return bytes([len(script)]) + bytes(script) + data


# --- GFile containers ---

def gf_header(varint=1, encoding=4, raw=0):
    return b"\x7fQXR" + struct.pack(">III", 1, 3, varint) + bytes([encoding, 0, raw, 0])


# The crafted 16-bit address pair whose delta sum overflowed a signed int.
put("gfile", "adr_pair_delta_overflow",
    scripted([9], bytes.fromhex("7f515852000000010000000100000001020000" "00fffeffffffff07")))
# Every primitive in turn over a payload of assorted bytes, in each mode.
payload = bytes.fromhex("05 ac02 7f 3f c000 40 bf7f 06 04 0461626300 00 0100 adacab 01020304"
                        "a0b0c0d0 ffff ffffffff 0000000100000002".replace(" ", ""))
for enc in (2, 66, 4, 8):
    for varint in (0, 1):
        put("gfile", "primitives_enc%d_v%d" % (enc, varint),
            scripted(list(range(16)) + list(range(16)), gf_header(varint, enc, 2) + payload))
# A directory of one PACK table holding "abcde", read as each body form.
trailer = struct.pack(">II", 0x5B454E44, 0x54424C5D)
block = b"PACK" + bytes([6]) + bytes.fromhex("1f6162636465") + trailer
directory = struct.pack(">I", 0) + bytes([5, 0, 0, 0])
body = directory
offset = 20 + len(body)
directory = struct.pack(">I", offset) + bytes([5, 0, 0, 0])
container = gf_header(1, 4, 0) + directory + block
for form in (0, 1, 2, 6):
    put("gfile", "pack_table_form%d" % form, scripted([13, 1, form], container))
raw_block = b"hello" + trailer
container = gf_header(0, 4, 0) + struct.pack(">I", 20 + 4 + 10) + struct.pack(">II", 5, 0) \
    + bytes([0, 0]) + raw_block
put("gfile", "raw_table_fixed_width", scripted([13, 1, 0], container))

# --- LZSS: two bytes of capacity / 4, then the stream (also encoded) ---

def lz(capacity, data):
    q = (capacity + 3) // 4
    return bytes([q & 0xFF, q >> 8]) + data

put("lzss", "literals", lz(8, bytes.fromhex("1f6162636465")))
put("lzss", "long_run", lz(20, bytes.fromhex("0578eeff78")))
put("lzss", "zero_ring", lz(8, bytes.fromhex("00dcf2")))
put("lzss", "overlap", lz(12, bytes.fromhex("07616263eef6")))
put("lzss", "text", lz(512, b"static int gf_read_index(GFile* gf) { return gf_read_index(gf); }\n" * 4))

# --- STP packets: script (mode byte: bit 0 text; then op, id pairs) ---

def pad4(b):
    return b + b"\0" * (-len(b) % 4)


class Body:
    def __init__(self, low_first=False):
        self.b = b""
        self.low_first = low_first

    def align(self, n):
        self.b += b"\0" * (-len(self.b) % n)

    def tag(self, ident, code):
        self.align(4)
        self.b += struct.pack("<I", ((ident & 0xFFFFFF) << 8) | code)

    def u8(self, ident, v):
        self.tag(ident, 0x21)
        self.b += bytes([v])

    def u16(self, ident, v):
        self.tag(ident, 0x22)
        self.align(2)
        self.b += struct.pack("<H", v)

    def u32(self, ident, v):
        self.tag(ident, 0x24)
        self.b += struct.pack("<I", v)

    def u64(self, ident, v):
        self.tag(ident, 0x28)
        hi, lo = v >> 32, v & 0xFFFFFFFF
        self.b += struct.pack("<II", *((lo, hi) if self.low_first else (hi, lo)))

    def string(self, ident, s):
        self.tag(ident, 0x10)
        if s is None:
            self.b += struct.pack("<I", 0)
        else:
            s = s.encode() + b"\0"
            self.b += struct.pack("<I", len(s)) + s

    def block(self, ident, code, inner):
        self.tag(ident, code)
        self.b += struct.pack("<I", len(inner)) + inner

    def counted(self, ident, values, size=4):
        inner = struct.pack("<I", len(values))
        if self.low_first:
            inner += bytes([size]) + b"\0" * (-(len(inner) + 1) % size if size > 1 else 0)
        inner += b"".join(struct.pack({1: "<B", 2: "<H", 4: "<I"}[size], v) for v in values)
        self.block(ident, 0x50, inner)


def packet(body, kind=15, flags=0):
    body = pad4(body) + b"\0\0\0\0"
    words = [44, len(body), 1, 2, 2, 0, kind, 7, flags, 0, 1]
    return struct.pack("<11I", *words) + body


put("stp", "string_length_overflow",
    scripted([0, 1, 6], bytes.fromhex("2c0000000c0000000100000002000000020000000000000"
                                      "00f00000007000000000000000000000001000000100500"
                                      "00ffffff7f00000000")))
for low_first in (False, True):
    b = Body(low_first)
    b.u8(3, 7)
    b.u32(4, 9)
    b.u16(5, 0x1234)
    b.u64(6, 0x0000000500000007)
    b.string(7, "text")
    b.string(8, None)
    inner = Body(low_first)
    inner.u32(1, 11)
    inner.string(2, "in")
    b.block(9, 0x40, inner.b)
    b.counted(10, [1, 2, 3])
    b.counted(11, [4, 5], 2)
    pkt = packet(b.b, flags=0x200 if low_first else 0)
    ops = [0]
    for ident, op in ((3, 3), (4, 4), (5, 3), (6, 5), (7, 1), (8, 1), (9, 9), (1, 4), (2, 1),
                      (0, 11), (10, 8), (11, 7), (4, 4), (99, 0), (0, 12), (0, 13)):
        ops += [op, ident + 1]
    put("stp", "binary_all_fields%s" % ("_low_first" if low_first else ""), scripted(ops, pkt))
texts = [
    b'msg a:0x1a b:"x\\"y\\\\z\\n" c:0x0000000100000005 name:word '
    b'rec:{ k:0x1 kk:"v" } list:(0x2 )[ 0x1 0x2 ] x:"raw" ',
    b'__action:0x3 list:[ { a:0x1 } { a:0x2 } ] rec:{ } k:null ',
]
for i, t in enumerate(texts):
    ops = [1]
    for op in range(16):
        ops += [op, op % 12]
    put("stp", "text_body_%d" % i, scripted(ops, packet(t, kind=14)))

# --- JSON ---
put("json", "object", '{"a": 1, "b": [true, false, null, -9223372036854775808], '
                      '"c": {"d": "e\\u00e9\\n\\"q\\""}, "": []}')
put("json", "numbers", "[0, -0, 9223372036854775807, 1e5, 0x10, 01]")
put("json", "broken", '{"a": [1, 2, {"b": "unterminated')

# --- attribute files: first byte chooses the parser modes ---
attr = (b"# target description\n%define CPU arm\n%if streq(CPU, arm) && defined(CPU)\n"
        b"cpu = \"${CPU}\" ; cores = 0x4\n%elif 1 ? 2 : 3\n%else\n%endif\n"
        b"tasks { t1 { id = 1; name = \"main\\t\\x41\\101\" } t2.id = -7 }\n"
        b"big = 4294967296\nlist = { \"a\", \"b\" }\nnums = { 1, - 2, 0x10 }\n"
        b"%include \"self\"\n%eval E (1 << 4) + 2\nvalue = ${E} ${V1}\nsize = 4k\n")
for mode in (0, 15):
    put("attr", "sample_mode%d" % mode, bytes([mode]) + attr)

# --- switch files: first byte 0 .gsw, 1 .xsw, 2 groups file ---
put("switches", "gsw", b"\0# comment\nFixOutOfOrderSTPTagFinding 0\nSampleGSwitch +1\n"
                       b"bad\nNoSuch 1\nx 2\ny 1 trailing\n")
put("switches", "xsw", b"\1# switches\nDTraceX64 1\nUnknownOne 0\n  \n")
put("switches", "groups", b"\2groups { g1 { users = { \"fuzz\" } } }\n"
                          b"switches { s1 { name = \"DTraceX64\"; value = 1; groups = { \"g1\" } } }\n")

# --- ELF files and object files: small fixtures of the ELF tests ---
fixtures = os.path.join("tests", "elf", "fixtures")
for name in ("i386.o", "arm32le.exe", "ppc32be-xnum.o"):
    shutil.copy(os.path.join(fixtures, name), os.path.join(ROOT, "elf", name))
# The ELF64 object with the extended section count and string-table index,
# its SYMTAB_SHNDX section retyped PROGBITS: symbols that need it end the
# input fatally after section names were read. Sorted first, so the next
# input runs after that fatal exit.
with open(os.path.join(fixtures, "x86_64-xnum.o"), "rb") as f:
    xnum = bytearray(f.read())
shoff = struct.unpack_from("<Q", xnum, 0x28)[0]
assert struct.unpack_from("<I", xnum, shoff + 13 * 64 + 4)[0] == 18
struct.pack_into("<I", xnum, shoff + 13 * 64 + 4, 1)
put("elf", "0-x86_64-xnum-fatal.o", bytes(xnum))
os.makedirs(os.path.join(ROOT, "objfile"), exist_ok=True)
for name in ("coff_x86.obj", "lib.lib", "gnu.a", "hexagon.o"):
    shutil.copy(os.path.join(fixtures, "objfile", name), os.path.join(ROOT, "objfile", name))

# --- KAVRO decoder: script {mode, form, version[, description length]} ---
# mode 0 packets against the target's built-in log points (descriptor
# 0x1000 + 0x10 * i names its i-th description), 1 sections, 2 ELF files.
import sys  # noqa: E402
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_elf_fixtures import KavroSections  # noqa: E402


def kavro_record(desc, ts, a=4, big=False, ts64=False, value=0, payload=b"", long_form=False):
    """One record laid out as the target's logging library writes it."""
    end = ">" if big else "<"
    out = bytearray()
    if desc & 3 == 3:
        n = len(payload)
        if long_form:
            # The payload starts (n + 1) & ~3 bytes below the length word.
            code = 0 if n == 4096 else n
            word = (n + 1) & ~3
            out = bytearray(word + 4)
            out[0:n] = payload
            out[word + 2] = (code >> 6) & 0x3F
            out[word + 3] = 0xC0 | (code & 0x3F)
        else:
            word = 4 * (n // 4)
            out = bytearray(word + 4)
            out[0:n] = payload
            out[word + 3] = n
    elif desc & 3 == 1:
        out += struct.pack(end + "I", value & 0xFFFFFFFF)
    elif desc & 3 == 2:
        out += struct.pack(end + "Q", value)
    out += struct.pack(end + ("Q" if ts64 else "I"), ts)
    out += struct.pack(end + ("Q" if a == 8 else "I"), desc)
    return bytes(out)


def kavro_form(big, a, ts64):
    return (1 if big else 0) | (2 if a == 8 else 0) | (4 if ts64 else 0)


for big, a, ts64 in ((False, 4, False), (True, 8, True)):
    kw = dict(a=a, big=big, ts64=ts64)
    rec = kavro_record
    packet = b"".join([
        rec(516 | 1, 1, value=5, **kw),
        rec(0x1001, 2, value=77, **kw),                      # count #
        rec(0x1023, 3, payload=b"text\0", **kw),             # $ with a payload
        rec(0x1042, 4, value=-5 & (2**64 - 1), **kw),        # + as 8 bytes
        rec(0x1073, 5, payload=struct.pack((">" if big else "<") + "IQ", 1, 2), **kw),  # a#,b&
        rec(0x1093, 6, payload=b"abc\0", **kw),              # call >x$,y#
        rec(0x1013, 6, payload=b"long" * 60, long_form=True, **kw),
        rec(528 | 3, 7, payload=b"filled\0", **kw),          # fills x$
        rec(0x10A1, 8, value=1, **kw),                       # flag ?
        rec(0x10B3, 9, payload=b"\x01\x02\x03\x04\x00\x07", **kw),  # blob
        rec(0x10C3, 10, payload=b"%d said\0", **kw),         # P
        rec(0x10D1, 11, value=5, **kw),                      # =5|FIVE
        rec(0x1083, 12, payload=b"r\0", **kw),               # ret <n<$$>
        rec(0x1093, 13, payload=b"c\0", **kw),               # its call
        rec(520 | 3, 14, payload=b"/nonexistent/kavro.elf\0", **kw),
        rec(515, 15, **kw),
    ])
    put("kavro", "packet_%d_%d" % (a, int(big)), scripted([0, kavro_form(big, a, ts64), 8], packet))
put("kavro", "packet_empty", scripted([0, 0, 8], b""))
put("kavro", "packet_long_length", scripted([0, 0, 8], bytes(8) + bytes([0, 0, 0, 0xC0])
                                           + struct.pack("<II", 1, 0x1023)))

for big, a in ((False, 4), (True, 8)):
    k = KavroSections(a == 8, big, patch_address=0x8000)
    k.text(k.site(0x1000, 0, 4), "count #")
    k.text(k.site(0x1010, 1, 2), "_VH_41_42 $x")
    k.text(k.site(0x1020, 2, 2), "__LOG_PAUSED ?")
    k.site(0x1030, 10, 4)
    k.text(k.site(0x0FF0, 6, 1), "_U_late <n<$$>")
    k.text(0x8000, "_ =INTRP=TIMER")
    k.text(0x8000, "_ =STYLE count=S")
    k.text(0x8000, "_ =STYLE count=C")
    # A long-form site: flag 8 and a 4-byte length of patch bytes.
    end = ">" if big else "<"
    k.word(k.patch, 0x1040)
    k.patch += struct.pack(end + "HBBI", 8, 3, 0, 5) + b"\xee" * 5
    aerie = bytes(k.aerie)
    put("kavro", "sections_%d_%d" % (a, int(big)),
        scripted([1, kavro_form(big, a, False), 8] + list(struct.pack("<I", len(aerie))),
                 aerie + bytes(k.patch)))

fixtures = os.path.join("tests", "history", "fixtures")
for name in ("kavro_32le.elf", "kavro_64be.elf", "kavro_tovrask.elf", "kavro_main.elf"):
    with open(os.path.join(fixtures, name), "rb") as f:
        put("kavro", name, scripted([2, 0, 0], f.read()))


# --- .dla files: script (four dlo files' offsets and flags, then operations)
# and an ar archive of the .dbg fixtures ---

def ar_archive(members):
    """The common ar form; returns the bytes and each member's data offset."""
    out = bytearray(b"!<arch>\n")
    offsets = []
    for name, data in members:
        header = ("%-16s%-12d%-6d%-6d%-8o%-10d" % (name + "/", 0, 0, 0, 0o644, len(data))).encode()
        out += header + b"`\n"
        offsets.append(len(out))
        out += data
        if len(data) % 2:
            out += b"\n"
    return bytes(out), offsets


dbg_dir = os.path.join("tests", "symtab", "data", "dbg")
modules = []
for name in ("full41.dbg", "full36.dbg", "full25.dbg"):
    with open(os.path.join(dbg_dir, name), "rb") as f:
        modules.append((name, f.read()))
archive, member_offsets = ar_archive(modules)


def dla_script(offsets, flags, ops):
    head = []
    for off, fl in zip(offsets, flags):
        head += list(struct.pack("<I", off)) + [fl]
    return head + ops


# Module 0 matches the program's stamp; the others are refused by stamp
# unless flag 1 lets a newer one in, and the fourth lies past the end.
offsets4 = member_offsets + [len(archive) + 100]
put("dla", "load_each", scripted(dla_script(offsets4, [0, 1, 1, 0], [
    0, 1, 0, 1, 0, 2, 2, 0, 3, 0, 2, 0, 4, 0, 3, 1, 0, 0, 7, 1, 0, 4, 1])[:255], archive))
put("dla", "walk_held", scripted(dla_script(offsets4, [0x38, 0x38, 0, 2], [
    2, 6, 0x80, 6, 7, 0, 1, 5, 1, 0, 3, 4, 2])[:255], archive))
put("dla", "special_offsets", scripted(dla_script(offsets4, [0, 0, 0, 0], [
    5, 2] + list(struct.pack("<I", member_offsets[0])) + [0, 5, 0] +
    list(struct.pack("<I", member_offsets[1])) + [1, 5, 1] + list(struct.pack("<I", 3)) + [0, 6, 0]),
    archive))
put("dla", "not_an_archive", scripted(dla_script([8, 0, 0, 0], [0, 0, 0, 0], [0, 1, 0, 1]),
                                      b"!<elfa>\n" + modules[0][1]))
put("dla", "truncated", scripted(dla_script(offsets4, [0, 0, 0, 0], [0, 1, 0, 1, 0, 1, 0, 2]),
                                 archive[:member_offsets[0] + 40]))
