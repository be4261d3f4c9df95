#!/usr/bin/env python3
"""Builds the ELF test fixtures and their oracle outputs.

For every target: a relocatable object and a statically linked executable
(clang --target=..., ld.lld), plus a shared library for x86_64 and two files
with extended section numbering made from objects (section header 0 carries
the section count and the string-table index, and every defined symbol's
section index lives in a SYMTAB_SHNDX section).

Beside each fixture FILE the script writes:
  FILE.readelf     output of `readelf -W -h -S -l -s FILE`
  FILE.secN.bin    `llvm-objcopy -O binary --only-section=NAME` of each
                   allocated section N with file contents

Usage: tools/gen_elf_fixtures.py [output directory]
(default tests/elf/fixtures). Needs clang, ld.lld, readelf, llvm-objcopy.

       tools/gen_elf_fixtures.py --relocs [output directory]
(default tests/elf/fixtures/reloc) builds shared libraries linked with lld
for REL targets (i386, arm) and RELA targets (x86_64, aarch64, ppc), and a
primary/secondary pair whose section numbers differ. Beside each FILE:
  FILE.readelf  `readelf -W -h -S -l -s`   FILE.relocs   `readelf -r -W`
  FILE.dynamic  `readelf -d -W`            FILE.syms     `readelf -s -W`
  FILE.nm       `nm -n --defined-only`

write_elf() lays out an ELF file of either class and byte order from
sections of any name and content; later fixture scripts import it.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "elf_fixtures", "prog.c")

# (fixture prefix, clang target, extra flags)
TARGETS = [
    ("ppc32be", "powerpc-unknown-linux-gnu", []),
    ("ppc64be", "powerpc64-unknown-linux-gnu", []),
    ("aarch64be", "aarch64_be-unknown-linux-gnu", []),
    ("arm32le", "armv7a-none-eabi", []),
    ("i386", "i386-unknown-linux-gnu", []),
    ("x86_64", "x86_64-unknown-linux-gnu", ["-DLONG_SECTION_NAME"]),
]

CFLAGS = ["-ffreestanding", "-nostdlib", "-fcommon", "-O1", "-fno-asynchronous-unwind-tables"]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def compile_obj(target, extra, out):
    run(["clang", "--target=" + target] + CFLAGS + extra + ["-c", SOURCE, "-o", out])


class Elf:
    """Just enough of an ELF file to rewrite its section numbering."""

    def __init__(self, data):
        self.data = bytearray(data)
        self.is64 = data[4] == 2
        self.end = ">" if data[5] == 2 else "<"
        if self.is64:
            (self.shoff,) = struct.unpack_from(self.end + "Q", data, 0x28)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from(self.end + "HHH", data, 0x3A)
        else:
            (self.shoff,) = struct.unpack_from(self.end + "I", data, 0x20)
            self.shentsize, self.shnum, self.shstrndx = struct.unpack_from(self.end + "HHH", data, 0x2E)
        self.shfmt = self.end + ("IIQQQQIIQQ" if self.is64 else "IIIIIIIIII")
        self.sections = [list(struct.unpack_from(self.shfmt, data, self.shoff + i * self.shentsize))
                         for i in range(self.shnum)]

    # section header fields
    NAME, TYPE, FLAGS, ADDR, OFFSET, SIZE, LINK, INFO, ALIGN, ENTSIZE = range(10)


def align(buf, n):
    while len(buf) % n:
        buf.append(0)


def make_extended(src, dst):
    """Rewrites an object so that it uses extended section numbering."""
    with open(src, "rb") as f:
        elf = Elf(f.read())
    S = Elf
    out = elf.data
    symtab = next(i for i, s in enumerate(elf.sections) if s[S.TYPE] == 2)
    sh = elf.sections[symtab]
    entsize = sh[S.ENTSIZE]
    count = sh[S.SIZE] // entsize
    shndx_off = 6 if elf.is64 else 14  # st_shndx within an entry
    words = []
    for i in range(count):
        pos = sh[S.OFFSET] + i * entsize + shndx_off
        (ndx,) = struct.unpack_from(elf.end + "H", out, pos)
        if 0 < ndx < 0xFF00:
            struct.pack_into(elf.end + "H", out, pos, 0xFFFF)
            words.append(ndx)
        else:
            words.append(0)
    # New section-name table: the old one and the new section's name.
    old_str = elf.sections[elf.shstrndx]
    names = bytes(out[old_str[S.OFFSET]:old_str[S.OFFSET] + old_str[S.SIZE]])
    new_name = len(names)
    names += b".symtab_shndx\0"
    align(out, 8)
    elf.sections[elf.shstrndx][S.OFFSET] = len(out)
    elf.sections[elf.shstrndx][S.SIZE] = len(names)
    out += names
    align(out, 4)
    shndx_section = [new_name, 18, 0, 0, len(out), 4 * count, symtab, 0, 4, 4]
    for w in words:
        out += struct.pack(elf.end + "I", w)
    sections = elf.sections + [shndx_section]
    sections[0][S.SIZE] = len(sections)
    sections[0][S.LINK] = elf.shstrndx
    align(out, 8)
    shoff = len(out)
    for s in sections:
        out += struct.pack(elf.shfmt, *s).ljust(elf.shentsize, b"\0")
    if elf.is64:
        struct.pack_into(elf.end + "Q", out, 0x28, shoff)
        struct.pack_into(elf.end + "HH", out, 0x3C, 0, 0xFFFF)
    else:
        struct.pack_into(elf.end + "I", out, 0x20, shoff)
        struct.pack_into(elf.end + "HH", out, 0x30, 0, 0xFFFF)
    with open(dst, "wb") as f:
        f.write(out)


def write_oracles(path):
    text = run(["readelf", "-W", "-h", "-S", "-l", "-s", path], capture_output=True,
               text=True).stdout
    with open(path + ".readelf", "w") as f:
        f.write(text)
    with open(path, "rb") as f:
        elf = Elf(f.read())
    S = Elf
    sections = elf.sections
    # Extended numbering: the real count is in section header 0.
    if elf.shnum == 0 and elf.shoff:
        first = list(struct.unpack_from(elf.shfmt, elf.data, elf.shoff))
        sections = [list(struct.unpack_from(elf.shfmt, elf.data, elf.shoff + i * elf.shentsize))
                    for i in range(first[S.SIZE])]
    strndx = elf.shstrndx if elf.shstrndx != 0xFFFF else sections[0][S.LINK]
    names = sections[strndx]
    for i, s in enumerate(sections):
        if not (s[S.FLAGS] & 2) or s[S.TYPE] == 8 or s[S.SIZE] == 0:
            continue
        start = names[S.OFFSET] + s[S.NAME]
        name = elf.data[start:elf.data.index(b"\0", start)].decode()
        out = "%s.sec%d.bin" % (path, i)
        # A section another one depends on (ARM's .ARM.exidx) cannot be cut
        # out alone; such sections simply have no oracle.
        if subprocess.run(["llvm-objcopy", "-O", "binary", "--only-section=" + name, path, out],
                          capture_output=True).returncode != 0 and os.path.exists(out):
            os.remove(out)
        # Relocation sections come out empty: objcopy does not copy them.
        if os.path.exists(out) and os.path.getsize(out) != s[S.SIZE]:
            os.remove(out)


# --- a general ELF writer ---

def write_elf(path, sections, bits=64, big=False, etype=1, machine=62, segments=()):
    """Writes an ELF file: header, the sections' data, .shstrtab, program
    headers, section headers. Each section is a dict with "name" and
    optional "type" (1), "flags", "addr", "data" (bytes), "link", "info",
    "align" (1), "entsize", "size" (default len(data)); each segment a dict
    of the program-header fields. Section indexes start at 1, .shstrtab
    comes last. Returns the section header fields as written."""
    end = ">" if big else "<"
    is64 = bits == 64
    ehsize, phentsize, shentsize = (64, 56, 64) if is64 else (52, 32, 40)
    names = bytearray(b"\0")
    name_at = []
    for sec in list(sections) + [{"name": ".shstrtab"}]:
        name_at.append(len(names))
        names += sec["name"].encode() + b"\0"
    out = bytearray(ehsize)
    headers = [[0] * 10]
    for i, sec in enumerate(sections):
        data = bytes(sec.get("data", b""))
        stype = sec.get("type", 1)
        a = sec.get("align", 1)
        if stype != 8:
            while a > 1 and len(out) % a:
                out.append(0)
        offset = len(out)
        if stype != 8:
            out += data
        headers.append([name_at[i], stype, sec.get("flags", 0), sec.get("addr", 0), offset,
                        sec.get("size", len(data)), sec.get("link", 0), sec.get("info", 0), a,
                        sec.get("entsize", 0)])
    headers.append([name_at[-1], 3, 0, 0, len(out), len(names), 0, 0, 1, 0])
    out += names
    while len(out) % 8:
        out.append(0)
    phoff = len(out) if segments else 0
    phfmt = end + ("IIQQQQQQ" if is64 else "IIIIIIII")
    for seg in segments:
        f = [seg.get(k, 0) for k in ("type", "flags", "offset", "vaddr", "paddr", "filesz",
                                       "memsz", "align")]
        if not is64:
            f = [f[0], f[2], f[3], f[4], f[5], f[6], f[1], f[7]]
        out += struct.pack(phfmt, *f)
    shoff = len(out)
    shfmt = end + ("IIQQQQIIQQ" if is64 else "IIIIIIIIII")
    for h in headers:
        out += struct.pack(shfmt, *h)
    ident = b"\x7fELF" + bytes([2 if is64 else 1, 2 if big else 1, 1]) + bytes(9)
    tail = (ehsize, phentsize if segments else 0, len(segments), shentsize, len(headers),
            len(headers) - 1)
    if is64:
        hdr = struct.pack(end + "HHIQQQIHHHHHH", etype, machine, 1, 0, phoff, shoff, 0, *tail)
    else:
        hdr = struct.pack(end + "HHIIIIIHHHHHH", etype, machine, 1, 0, phoff, shoff, 0, *tail)
    out[0:ehsize] = ident + hdr
    with open(path, "wb") as f:
        f.write(out)
    return headers


# --- log-event fixtures: programs with patch sites and descriptions ---
#
#   tools/gen_elf_fixtures.py --kavro [output directory]
#
# (default tests/history/fixtures) writes programs with the sections
# ".qxpepatch", ".aerie", ".symtab" and ".strtab" in both ELF classes and
# byte orders through write_elf, and beside each FILE its FILE.readelf
# (`readelf -W -S -s`), after checking that readelf finds the sections.

# (fixture tag, ELF class, big-endian, e_machine)
ELF_FORMS = [
    ("32le", 32, False, 40),   # ARM
    ("32be", 32, True, 20),    # PowerPC
    ("64le", 64, False, 62),   # x86-64
    ("64be", 64, True, 21),    # PowerPC64
]

SHF_WRITE, SHF_ALLOC, SHF_EXEC = 1, 2, 4
STT_OBJECT, STT_FUNC = 1, 2
STB_GLOBAL = 1


def write_program(path, bits, big, machine, sections, symbols):
    """An executable of the given sections (dicts for write_elf) and global
    symbols (name, value, size, st_type, section name); its .symtab and
    .strtab follow the sections."""
    end = ">" if big else "<"
    strtab = bytearray(b"\0")
    entries = [(0, 0, 0, 0, 0)]
    index = {s["name"]: i + 1 for i, s in enumerate(sections)}
    for name, value, size, kind, section in symbols:
        entries.append((len(strtab), value, size, (STB_GLOBAL << 4) | kind, index[section]))
        strtab += name.encode() + b"\0"
    if bits == 64:
        symtab = b"".join(struct.pack(end + "IBBHQQ", n, info, 0, shndx, value, size)
                          for n, value, size, info, shndx in entries)
    else:
        symtab = b"".join(struct.pack(end + "IIIBBH", n, value, size, info, 0, shndx)
                          for n, value, size, info, shndx in entries)
    strtab_index = len(sections) + 2
    write_elf(path, list(sections) + [
        {"name": ".symtab", "type": 2, "data": symtab, "link": strtab_index, "info": 1,
         "align": 8 if bits == 64 else 4, "entsize": 24 if bits == 64 else 16},
        {"name": ".strtab", "type": 3, "data": bytes(strtab)},
    ], bits=bits, big=big, etype=2, machine=machine)


class KavroSections:
    """The patch-site and description sections of a program's build."""

    def __init__(self, is64, big, patch_address=0x3000, patch_version=1):
        self.a = 8 if is64 else 4
        self.end = ">" if big else "<"
        self.patch_address = patch_address
        self.patch = bytearray()
        self.aerie = bytearray()
        self.word(self.patch, patch_version)

    def word(self, buf, value):
        buf += struct.pack(self.end + ("Q" if self.a == 8 else "I"), value)

    def site(self, address, patch_type, length):
        """A patch site; returns the address of the word that holds its address."""
        at = self.patch_address + len(self.patch)
        self.word(self.patch, address)
        self.patch += struct.pack(self.end + "HBB", 0, patch_type, length)
        self.patch += b"\xee" * (2 * length)
        align(self.patch, self.a)
        return at

    def described_site(self, address, patch_type, data):
        """A long-form patch site (flags bit 3) carrying the given data bytes;
        it covers the 4 bytes at its address."""
        self.word(self.patch, address)
        self.patch += struct.pack(self.end + "HBBI", 8, patch_type, 0, len(data)) + data
        align(self.patch, self.a)

    def text(self, word, text):
        self.word(self.aerie, word)
        self.aerie += text.encode() + b"\0"
        align(self.aerie, self.a)


def section(name, addr, data, flags=0):
    return {"name": name, "flags": flags, "addr": addr, "data": data, "align": 8}


def kavro_program(path, bits, big, machine, version=8, tovrask=None, with_patch=True, libs=()):
    """A program with log points in main, compute__Fi, a wrapper and a local function."""
    k = KavroSections(bits == 64, big)
    k.site(0x1000, 1, 4)                                   # FEE entry of main
    k.text(k.site(0x1010, 0, 4), "count #")               # user UINT64
    k.text(k.site(0x1020, 0, 4), "__state $idle")          # meta STRING
    k.text(k.site(0x1050, 0, 4), "_V_lp_call >")           # CALL in compute__Fi
    k.text(k.site(0x10A4, 0, 4), "wrapped #")              # in the wrapper of helper
    k.text(k.site(0x10E4, 0, 4), "local #")                # in a local function
    k.text(42, "_ =ERROR=E_FIXTURE")
    sections = [section(".text", 0x1000, bytes(0x100), SHF_ALLOC | SHF_EXEC),
                section(".data", 0x2000, bytes([version, tovrask or 0]) + bytes(6),
                        SHF_ALLOC | SHF_WRITE)]
    if with_patch:
        sections.append(section(".qxpepatch", k.patch_address, bytes(k.patch), SHF_ALLOC))
    sections.append(section(".aerie", 0, bytes(k.aerie)))
    if libs:
        entries = b"".join(b"..qxr..intsharedlib_" + lib.encode() + b"\0" for lib in libs)
        sections.append(section(".qxrintsharedlibs", 0, entries + b"end\0"))
    symbols = [("main", 0x1000, 0x40, STT_FUNC, ".text"),
               ("compute__Fi", 0x1040, 0x40, STT_FUNC, ".text"),
               ("automatic_wrapper_for_helper", 0x1080, 0x40, STT_FUNC, ".text"),
               ("helper", 0x10C0, 0x20, STT_FUNC, ".text"),
               (".lfn.blk.unit.", 0x10E0, 0x20, STT_FUNC, ".text"),
               ("__qxr_kavro_version", 0x2000, 1, STT_OBJECT, ".data")]
    if tovrask is not None:
        symbols.append(("__qxr_tovrask_version", 0x2001, 1, STT_OBJECT, ".data"))
    write_program(path, bits, big, machine, sections, symbols)


def kavro_library(path, bits, big, machine):
    """A shared library with one log point in its only function."""
    k = KavroSections(bits == 64, big, patch_address=0x7000)
    k.text(k.site(0x5010, 0, 4), "lib_value #")
    sections = [section(".text", 0x5000, bytes(0x40), SHF_ALLOC | SHF_EXEC),
                section(".data", 0x6000, bytes([8]) + bytes(7), SHF_ALLOC | SHF_WRITE),
                section(".qxpepatch", k.patch_address, bytes(k.patch), SHF_ALLOC),
                section(".aerie", 0, bytes(k.aerie))]
    symbols = [("lib_fn", 0x5000, 0x40, STT_FUNC, ".text"),
               ("__qxr_kavro_version", 0x6000, 1, STT_OBJECT, ".data")]
    write_program(path, bits, big, machine, sections, symbols)


def write_ar(path, members):
    """A common-form ar archive of (name, path) members."""
    out = bytearray(b"!<arch>\n")
    for name, member in members:
        with open(member, "rb") as f:
            data = f.read()
        out += ("%-16s%-12d%-6d%-6d%-8o%-10d`\n" % (name + "/", 0, 0, 0, 0o644, len(data))).encode()
        out += data
        if len(data) % 2:
            out += b"\n"
    with open(path, "wb") as f:
        f.write(out)


def kavro_fixtures(outdir):
    """ELF files with log-event sections, in both classes and byte orders."""
    os.makedirs(outdir, exist_ok=True)
    made = []
    for tag, bits, big, machine in ELF_FORMS:
        path = os.path.join(outdir, "kavro_%s.elf" % tag)
        kavro_program(path, bits, big, machine)
        made.append(path)
    tag, bits, big, machine = ELF_FORMS[2]
    variants = {
        "kavro_nopatch.elf": dict(with_patch=False),
        "kavro_v7.elf": dict(version=7),
        "kavro_tovrask.elf": dict(tovrask=1),
        "kavro_main.elf": dict(libs=["kavro_lib.elf"]),
        "kavro_badlib.elf": dict(libs=["kavro_missing.elf"]),
    }
    for name, kw in variants.items():
        path = os.path.join(outdir, name)
        kavro_program(path, bits, big, machine, **kw)
        made.append(path)
    lib = os.path.join(outdir, "kavro_lib.elf")
    kavro_library(lib, bits, big, machine)
    made.append(lib)
    write_ar(os.path.join(outdir, "kavro_lib.a"), [("kavro_64le.elf", made[2])])
    # readelf must read every file and find the sections where they were put.
    for path in made:
        result = run(["readelf", "-W", "-S", "-s", path], capture_output=True, text=True)
        if result.stderr:
            sys.exit("readelf complains about %s: %s" % (path, result.stderr))
        text = result.stdout
        want = [".aerie", ".symtab", ".strtab"]
        if not path.endswith("nopatch.elf"):
            want.append(".qxpepatch")
        for section in want:
            if section not in text:
                sys.exit("readelf finds no %s in %s" % (section, path))
        with open(path + ".readelf", "w") as f:
            f.write(text)


# --- relocation fixtures ---

SHLIB_SOURCE = os.path.join(HERE, "elf_fixtures", "shlib.c")

# (fixture prefix, clang target): REL targets first, then RELA ones.
SHLIB_TARGETS = [
    ("i386", "i386-unknown-linux-gnu"),
    ("arm32le", "armv7a-unknown-linux-gnueabihf"),
    ("x86_64", "x86_64-unknown-linux-gnu"),
    ("aarch64", "aarch64-unknown-linux-gnu"),
    ("ppc32be", "powerpc-unknown-linux-gnu"),
]


def write_reloc_oracles(path):
    for suffix, cmd in ((".readelf", ["readelf", "-W", "-h", "-S", "-l", "-s"]),
                        (".relocs", ["readelf", "-r", "-W"]),
                        (".dynamic", ["readelf", "-d", "-W"]),
                        (".syms", ["readelf", "-s", "-W"]),
                        (".nm", ["nm", "-n", "--defined-only"])):
        text = run(cmd + [path], capture_output=True, text=True).stdout
        with open(path + suffix, "w") as f:
            f.write(text)


def make_reloc_fixtures(outdir):
    os.makedirs(outdir, exist_ok=True)
    for old in os.listdir(outdir):
        os.remove(os.path.join(outdir, old))
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        for prefix, target in SHLIB_TARGETS:
            obj = os.path.join(tmp, prefix + ".o")
            run(["clang", "--target=" + target, "-fPIC", "-O1", "-ffreestanding", "-nostdlib",
                 "-fno-asynchronous-unwind-tables", "-c", SHLIB_SOURCE, "-o", obj])
            so = os.path.join(outdir, prefix + ".so")
            run(["ld.lld", "-shared", "--hash-style=both", obj, "-o", so])
            made.append(so)
    # The primary has no .symtab; the secondary keeps it but lacks the two
    # hash sections, so every later section number is two lower there.
    src = os.path.join(outdir, "x86_64.so")
    primary = os.path.join(outdir, "primary.so")
    secondary = os.path.join(outdir, "secondary.debug")
    run(["objcopy", "--strip-all", src, primary])
    run(["objcopy", "-R", ".gnu.hash", "-R", ".hash", src, secondary])
    made += [primary, secondary]
    for path in made:
        write_reloc_oracles(path)
    with open(os.path.join(outdir, "FIXTURES"), "w") as f:
        f.write("".join(os.path.basename(p) + "\n" for p in made))


# --- patch-table fixtures: executables with ".text" and ".qxpepatch" ---
#
#   tools/gen_elf_fixtures.py --patch [output directory]
#
# (default tests/demux/fixtures) writes, through write_program, programs
# whose ".qxpepatch" holds every entry form (short and long, skipped kinds,
# entry and exit patches, a block, an address outside the text) in both
# classes and byte orders, the same table under versions 0 to 4, a table
# without a version word, one with fewer than 8 bytes after its header, an
# empty section, no section, and deferred-DTrace block descriptions;
# beside each FILE its FILE.readelf
# (`readelf -W -S -s`). Text is [0x1000, 0x1100).

PATCH_TEXT = 0x1000


def patch_entry(a, end, address, kind, count=0, flags=0, data=None, long_form=False):
    """One entry: address, flags, kind, count, [length], data, fill to a
    whole number of A-byte words."""
    out = bytearray(struct.pack(end + ("Q" if a == 8 else "I"), address))
    if long_form:
        data = bytes(data or b"")
        out += struct.pack(end + "HBBI", flags | 8, kind, count, len(data))
    else:
        n = 0 if kind == 5 else 8 if kind == 11 else 2 * count
        data = bytes(data) if data is not None else bytes((i * 5 + kind) & 0xFF for i in range(n))
        assert len(data) == n
        out += struct.pack(end + "HBB", flags, kind, count)
    out += data
    align(out, a)
    return bytes(out)


def patch_entries(a, end):
    """Every form of entry; the table they make, sorted, is
    (0x1000,0x1004,1) (0x1008,0x100a,22) (0x1010,0x1016,20) (0x1030,0x1034,21)
    (0x1040,0x104c,2) (0x1050,0x1052,10)."""
    t = PATCH_TEXT
    return b"".join([
        patch_entry(a, end, t + 0x00, 1, count=4, flags=1),
        patch_entry(a, end, t + 0x10, 20, count=6),
        patch_entry(a, end, t + 0x20, 11, count=3),
        patch_entry(a, end, t + 0x24, 5, count=9),
        patch_entry(a, end, t + 0x28, 0, count=1),
        patch_entry(a, end, t + 0x2c, 6, count=2),
        patch_entry(a, end, t + 0x30, 21, data=b"\x01\x02\x03\x04\x05", long_form=True),
        patch_entry(a, end, t + 0x40, 2, count=12),
        patch_entry(a, end, 0x9000, 30, count=2),
        patch_entry(a, end, t + 0x50, 10, count=2),
        patch_entry(a, end, t + 0x08, 22, count=2),
    ])


def patch_program(path, bits, big, machine, patch):
    end = ">" if big else "<"
    text = b"".join(struct.pack(end + "I", 0x60000000 + i) for i in range(64))
    sections = [section(".text", PATCH_TEXT, text, SHF_ALLOC | SHF_EXEC)]
    if patch is not None:
        sections.append(section(".qxpepatch", 0, patch))
    write_program(path, bits, big, machine, sections,
                  [("main", PATCH_TEXT, 0x40, STT_FUNC, ".text")])


def patch_fixtures(outdir):
    os.makedirs(outdir, exist_ok=True)
    made = []

    def make(name, bits, big, machine, patch):
        path = os.path.join(outdir, name)
        patch_program(path, bits, big, machine, patch)
        made.append((path, patch is not None))

    for tag, bits, big, machine in ELF_FORMS:
        a, end = bits // 8, ">" if big else "<"
        word = lambda v: struct.pack(end + ("Q" if a == 8 else "I"), v)
        make("patch_%s.elf" % tag, bits, big, machine, word(1) + patch_entries(a, end))
    tag, bits, big, machine = ELF_FORMS[0]
    a, end = 4, "<"
    word = lambda v: struct.pack("<I", v)
    for version in (0, 2, 3, 4):
        make("patch_v%d.elf" % version, bits, big, machine, word(version) + patch_entries(a, end))
    # No version word: the first entry's address is 2, then the usual table.
    make("patch_noversion.elf", bits, big, machine,
         patch_entry(a, end, 2, 23, count=2) + patch_entries(a, end))
    make("patch_short.elf", bits, big, machine, word(1) + bytes(7))
    make("patch_empty.elf", bits, big, machine, b"")
    make("patch_none.elf", bits, big, machine, None)
    # An x86-64 entry patch of 12 bytes and an exit patch, 64-bit little-endian.
    tag, bits, big, machine = ELF_FORMS[2]
    word8 = lambda v: struct.pack("<Q", v)
    make("patch_x64.elf", bits, big, machine,
         word8(1) + patch_entry(8, "<", PATCH_TEXT + 0x10, 1, count=12)
         + patch_entry(8, "<", PATCH_TEXT + 0x60, 2, count=5))
    # Deferred-DTrace blocks: one announcing an implicit block start 0x1020
    # in a DTrace word of 4 bytes (32-bit big-endian) or 8 (64-bit
    # little-endian), then a "B" block.
    for tag, bits, big, machine in (ELF_FORMS[1], ELF_FORMS[2]):
        a, end = bits // 8, ">" if big else "<"
        w = "I" if bits == 32 else "Q"
        start = b"I" + struct.pack(end + w, PATCH_TEXT + 0x20) + b"B"
        start += bytes(len(start) % 2)
        make("patch_blocks_%s.elf" % tag, bits, big, machine,
             struct.pack(end + ("Q" if a == 8 else "I"), 1)
             + patch_entry(a, end, PATCH_TEXT + 0x10, 10, count=len(start) // 2, data=start)
             + patch_entry(a, end, PATCH_TEXT + 0x40, 10, count=1, data=b"B\0"))
    for path, has_patch in made:
        result = run(["readelf", "-W", "-S", "-s", path], capture_output=True, text=True)
        if result.stderr:
            sys.exit("readelf complains about %s: %s" % (path, result.stderr))
        want = [".text", ".symtab", ".strtab"] + ([".qxpepatch"] if has_patch else [])
        for name in want:
            if name not in result.stdout:
                sys.exit("%s: readelf finds no %s" % (path, name))
        with open(path + ".readelf", "w") as f:
            f.write(result.stdout)


# --- logging-routine stub: the instruction counts of the routine walk ---
#
#   tools/gen_elf_fixtures.py --routine [output directory]
#
# (default tests/demux/fixtures) assembles a PowerPC copy-allocation stub
# with its loop and TSC-read labels (llvm-mc) and writes beside the object
# its `llvm-objdump -d` listing, from which the tests take the label
# addresses and the instructions between them.

ROUTINE_STUB = """\
\t.text
\t.globl\tKAVRO_alloc_copy
KAVRO_alloc_copy:
\tmflr 0
\tstw 0, 4(1)
\tmtctr 6
KAVRO_alloc_copy_loop_start:
\tlwz 3, 0(4)
\taddi 4, 4, 4
\tstw 3, 0(5)
\taddi 5, 5, 4
\tbdnz KAVRO_alloc_copy_loop_start
KAVRO_alloc_copy_loop_end:
\tli 3, 0
\tisync
KAVRO_alloc_copy_tsc_read:
\tmftb 7
\tstw 7, 8(5)
\tmtlr 0
\tblr
"""


def routine_fixture(outdir):
    os.makedirs(outdir, exist_ok=True)
    source = os.path.join(outdir, "logroutine_ppc.s")
    obj = os.path.join(outdir, "logroutine_ppc.o")
    with open(source, "w") as f:
        f.write(ROUTINE_STUB)
    run(["llvm-mc", "-triple=powerpc-unknown-linux-gnu", "-filetype=obj", source, "-o", obj])
    listing = run(["llvm-objdump", "-d", obj], capture_output=True, text=True).stdout
    if "<KAVRO_alloc_copy_tsc_read>:" not in listing:
        sys.exit("llvm-objdump shows no TSC-read label in " + obj)
    with open(obj + ".objdump", "w") as f:
        f.write(listing.replace(outdir + "/", ""))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--relocs":
        default = os.path.join(HERE, "..", "tests", "elf", "fixtures", "reloc")
        make_reloc_fixtures(sys.argv[2] if len(sys.argv) > 2 else default)
        return
    outdir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "tests", "elf", "fixtures")
    os.makedirs(outdir, exist_ok=True)
    for old in os.listdir(outdir):
        os.remove(os.path.join(outdir, old))
    made = []
    with tempfile.TemporaryDirectory() as tmp:
        for prefix, target, extra in TARGETS:
            obj = os.path.join(outdir, prefix + ".o")
            exe = os.path.join(outdir, prefix + ".exe")
            compile_obj(target, extra, obj)
            run(["ld.lld", "-static", "-e", "_start", obj, "-o", exe])
            made += [obj, exe]
            if prefix == "x86_64":
                pic = os.path.join(tmp, "pic.o")
                compile_obj(target, ["-fPIC"], pic)
                so = os.path.join(outdir, "x86_64.so")
                run(["ld.lld", "-shared", pic, "-o", so])
                made.append(so)
        for prefix in ("ppc32be", "x86_64"):
            xn = os.path.join(outdir, prefix + "-xnum.o")
            make_extended(os.path.join(outdir, prefix + ".o"), xn)
            made.append(xn)
    for path in made:
        write_oracles(path)
    with open(os.path.join(outdir, "FIXTURES"), "w") as f:
        f.write("".join(os.path.basename(p) + "\n" for p in made))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--routine":
        routine_fixture(sys.argv[2] if len(sys.argv) > 2 else
                        os.path.join(HERE, "..", "tests", "demux", "fixtures"))
    elif len(sys.argv) > 1 and sys.argv[1] == "--patch":
        patch_fixtures(sys.argv[2] if len(sys.argv) > 2 else
                       os.path.join(HERE, "..", "tests", "demux", "fixtures"))
    elif len(sys.argv) > 1 and sys.argv[1] == "--kavro":
        kavro_fixtures(sys.argv[2] if len(sys.argv) > 2 else
                       os.path.join(HERE, "..", "tests", "history", "fixtures"))
    else:
        main()
