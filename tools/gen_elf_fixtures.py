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
    main()
