#!/usr/bin/env python3
"""Writes the seeds of the fuzz corpora of the readers of target files and
code (tests/fuzz/corpus/<target>/), from the tests' fixtures and sample
texts. Run from the worktree root; the output is the same on every run.

    tools/gen_reader_fuzz_seeds.py [--stgen PATH/TO/stgen]

The OSA seeds are kernels made by tools/gen_demux_scenario.py, so they are
written only when the symbol-table generator is given.
"""
import os
import sys
import struct

ROOT = os.path.join("tests", "fuzz", "corpus")
ARCH_DATA = os.path.join("tests", "arch", "data")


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


# --- code back ends: script {flags (bit 0 big-endian, bit 1 8-byte DTrace
# words), core number, processor}, then instruction words ---

def sample_words(name):
    words = []
    with open(os.path.join(ARCH_DATA, name)) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            words.append(int(line.split()[0], 16))
    return words


def snippet_words(section):
    words, inside = [], False
    with open(os.path.join(ARCH_DATA, "backend_snippets.txt")) as f:
        for line in f:
            if line.startswith("=="):
                inside = line.strip() == "== " + section
                continue
            if inside and line.strip() and not line.startswith("#"):
                words.append(int(line.split()[0], 16))
    return words


def code(words, big):
    return b"".join(struct.pack(">I" if big else "<I", w) for w in words)


CODE = {
    # target: (big-endian, sample texts, snippet sections, scripts)
    "ppc_code": (True, ["ppc32_libc_samples.txt", "ppc64_libc_samples.txt",
                        "ppc_spe_samples.txt", "ppc_vector_samples.txt"],
                 ["ppc constants"], [[1, 0, 0], [3, 0, 0], [1, 5, 91]]),
    "arm_code": (False, ["arm_libc_samples.txt", "arm_random_samples.txt"],
                 ["arm constants"], [[0, 0, 0]]),
    "a64_code": (False, ["a64_libc_samples.txt", "a64_random_samples.txt"],
                 ["a64 constants"], [[2, 0, 0]]),
}
for target, (big, samples, sections, scripts) in CODE.items():
    for name in samples:
        words = sample_words(name)
        stem = name.replace("_samples.txt", "")
        # Runs of 32 words from three places of each sample text.
        for part in range(3):
            at = part * (len(words) // 3)
            put(target, "%s_%d" % (stem, part),
                scripted(scripts[part % len(scripts)], code(words[at:at + 32], big)))
    for section in sections:
        words = snippet_words(section)
        if words:
            put(target, section.replace(" ", "_"), scripted(scripts[0], code(words, big)))


# --- info.list: one mode byte (bit 0 the attribute form only), the file;
# the texts of the description tests ---

def c_strings(text):
    """The C string literals of a piece of source, unescaped."""
    import re
    out = []
    for m in re.finditer(r'"((?:[^"\\]|\\.)*)"', text):
        out.append(m.group(1).encode().decode("unicode_escape"))
    return out


with open(os.path.join("tests", "demux", "program", "info_list_test.cpp")) as f:
    info_test = f.read()
line_form = info_test[info_test.index("kLineForm[] = {"):]
line_form = line_form[:line_form.index("};")]
line_text = "\n".join(c_strings(line_form)) + "\n"
put("info_list", "line_form", b"\0" + line_text.encode())
put("info_list", "line_form_crlf", b"\0" + line_text.replace("\n", "\r\n").encode())
attr_start = info_test.index('kAttributeForm = R"(') + len('kAttributeForm = R"(')
attr_text = info_test[attr_start:info_test.index(')";', attr_start)]
put("info_list", "attribute_form", b"\1" + attr_text.encode())
put("info_list", "attribute_form_chosen", b"\0" + attr_text.encode())
put("info_list", "attribute_defaults",
    b"\1cores {}\nsourceroots { r {} }\naddress_spaces { a { threads { t {} } } }\n")
fatal = info_test[info_test.index("TEST(InfoListLineForm, FatalTexts)"):]
fatal = fatal[:fatal.index("int n = 0;")]
for i, body in enumerate(s for s in c_strings(fatal) if s.endswith("\n")):
    put("info_list", "line_fatal_%02d" % i, b"\0" + body.encode())


# --- the router's zone file: as the router writes it, and the forms of the
# zone tests ---
put("zone", "router_written", "Port = 4000\nPid = 1\n")
put("zone", "dead_router", "Port = 4000\nPid = 2147483632\n")
put("zone", "pid_only", "Pid = 1\n")
put("zone", "hex_and_junk", "Port = 0x1F90 ; Pid = 0x1\n# note\nOther { a = \"b\" }\n")
put("zone", "broken", "Port = \n{")


# --- CPU mapping files: one byte (the architecture), the file; the lines of
# the table tests ---
with open(os.path.join("tests", "arch", "cpumapping_test.cpp")) as f:
    cpu_test = f.read()
cpu_lines = [s for s in c_strings(cpu_test) if "CPUENUM" in s or "CPUCORE" in s or "cpuenum" in s]
put("cpumapping", "test_lines", b"\0" + "\n".join(l.rstrip("\n") for l in cpu_lines).encode() + b"\n")
put("cpumapping", "core_falling_back",
    b"\0CPUCORE ( 300 , mycore , \"My Core\" , 45 , 1 )\nCPUENUM ( 301 , myproc , \"P\" , 45 )\n")
put("cpumapping", "arm_late", b"\1CPUENUM ( 500 , latecomer , \"L\" , 17 )\n")
put("cpumapping", "riscv_loop",
    b"\7CPUCORE ( 10 , a , \"A\" , 10 , 11 )\nCPUCORE ( 11 , b , \"B\" , 11 , 10 )\n")
put("cpumapping", "conflict",
    b"\0CPUCORE ( 300 , mycore , \"My Core\" , 45 , 1 )\n"
    b"CPUCORE ( 300 , yourcore , \"My Core\" , 45 , 1 )\n")
put("cpumapping", "no_core", b"\2CPUENUM ( 400 , lone , \"Lone\" , BASE )\n")


# --- GetELFPaths chunk files: script {flags: bit 0 big-endian, bit 1 64-bit
# addresses, bits 2-3 chunk size 64/256/512/4096}, then the file: a u64
# count, {u64 start, u64 length} per range, the ranges' bytes (host order);
# in them unified-log records, body words then timestamp and record word ---

def entity(version, ident, text, big, flags=0):
    end = ">" if big else "<"
    p = bytearray(48)
    p[0] = version
    struct.pack_into(end + "I", p, 16, flags)
    struct.pack_into(end + "Q", p, 32, ident)
    return bytes(p) + text


def ul_record(record_id, payload, big, wide):
    """A size-code-3 record: payload padded to words with its length in the
    last byte of a length word, timestamp, record word."""
    end = ">" if big else "<"
    n = len(payload)
    out = bytearray(payload)
    out += b"\0" * (n // 4 * 4 + 4 - n)
    out[-1] = n
    out += struct.pack(end + "I", 1000)
    word = record_id | 3
    if wide:
        out += struct.pack(end + "II", *((0, word) if big else (word, 0)))
    else:
        out += struct.pack(end + "I", word)
    return bytes(out)


def chunk_file(ranges):
    out = struct.pack("<Q", len(ranges))
    for r in ranges:
        out += struct.pack("<QQ", 0, len(r))
    return out + b"".join(ranges)


for big in (False, True):
    for wide in (False, True):
        flags = (1 if big else 0) | (2 if wide else 0) | (3 << 2)
        rec = lambda payload: ul_record(804, payload, big, wide)  # noqa: E731
        records = [
            rec(entity(2, 7, b"main\0/t/app.elf\0", big)),
            rec(entity(2, 0, b"as\0/t/as.elf\0", big)),
            rec(entity(2, 10, b"new\0/t/created.elf\0", big, flags=8)),
            rec(entity(3, 11, struct.pack(">Q" if big else "<Q", 11), big)),
            rec(entity(3, 12, struct.pack(">Q" if big else "<Q", 13), big)),
            rec(entity(3, 13, struct.pack(">Q" if big else "<Q", 99), big)),
            rec(entity(2, 14, b"zed\0/t/Z.elf\0", big)),
        ]
        name = "entities_%s%s" % ("be" if big else "le", "64" if wide else "32")
        put("elf_paths", name, scripted([flags], chunk_file([b"".join(records[:4]),
                                                             b"".join(records[4:])])))
le = lambda payload: ul_record(804, payload, False, False)  # noqa: E731
put("elf_paths", "version_4", scripted([12], chunk_file([le(entity(4, 5, b"n\0p\0", False))])))
put("elf_paths", "short_entity", scripted([12], chunk_file([le(b"\2" + b"\0" * 20)])))
put("elf_paths", "crosses_piece",
    scripted([12], chunk_file([bytes([0, 0, 0, 0xBC, 0xE8, 3, 0, 0, 0x27, 3, 0, 0])])))
put("elf_paths", "huge_count", scripted([12], bytes([0, 0, 0, 0, 0, 1, 0, 0, 1, 2, 3, 4])))
# Records split over 64-byte pieces.
put("elf_paths", "small_chunks",
    scripted([0], chunk_file([b"".join(le(entity(2, i, b"t\0/p%d\0" % i, False))
                                       for i in range(2, 6))])))


# --- callstacks.list: script {number of task ids, 8 bytes per id}, then the
# file; the list of the call-stack tests ---

def tids(*ids):
    return [len(ids)] + [b for i in ids for b in struct.pack("<Q", i)]


put("callstacks", "two_tasks",
    scripted(tids(0x2A, 0xABC, 0x2B),
             b"\"0x2a\" {\n  Calls = \"0x1000 0x2000\"\n}\n\"0xabc\" {\n  Calls = \"0x30\"\n}\n"))
put("callstacks", "marks",
    scripted(tids(0x10), b"\"0x10\" { Calls = \"frames: 0x110 <- 0x1020, x 0X77 0x1050;"
                         b"0x210 0x1005 0x5000\" }\n"))
put("callstacks", "wide_address",
    scripted(tids(0x11), b"\"0x11\" { Calls = \"0x5000 0x12345678901234567 0x5004\" }\n"))
put("callstacks", "many",
    scripted(tids(1), b"\"0x1\" { Calls = \"" + b" ".join(b"0x%d" % (6000 + i) for i in range(300))
             + b"\" }\n"))
put("callstacks", "unterminated", scripted(tids(0x2A), b"\"0x2a\" {\n  Calls = \"0x10\n"))


# --- patch tables: script {flags: bit 0 big-endian, bit 1 ELF64, bit 2
# Rewindor support, bit 3 8-byte DTrace words, bit 4 version required, bits
# 5-6 back end (PowerPC, ARM, AArch64, x86-64); text start, 4 bytes LE},
# then the ".qxpepatch" section of each ELF fixture that has one ---

def elf_sections(data):
    wide = data[4] == 2
    end = ">" if data[5] == 2 else "<"
    if wide:
        shoff, = struct.unpack_from(end + "Q", data, 0x28)
        shentsize, shnum, shstrndx = struct.unpack_from(end + "HHH", data, 0x3A)
    else:
        shoff, = struct.unpack_from(end + "I", data, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from(end + "HHH", data, 0x2E)
    headers = []
    for i in range(shnum):
        at = shoff + i * shentsize
        if wide:
            name, kind, _, addr, off, size = struct.unpack_from(end + "IIQQQQ", data, at)
        else:
            name, kind, _, addr, off, size = struct.unpack_from(end + "IIIIII", data, at)
        headers.append((name, kind, addr, off, size))
    if shnum == 0 or shstrndx >= shnum:
        return {}
    strings = headers[shstrndx]
    out = {}
    for name, kind, addr, off, size in headers:
        raw = data[strings[3] + name:]
        out[raw[:raw.index(b"\0")].decode()] = (addr, data[off:off + size] if kind != 8 else b"")
    return out


MACHINES = {20: 0, 21: 0, 40: 1, 183: 2, 62: 3, 3: 3}
patch_files = []
for d in (os.path.join("tests", "demux", "fixtures"), os.path.join("tests", "history", "fixtures"),
          os.path.join("tests", "elf", "fixtures")):
    patch_files += [(d, n) for n in sorted(os.listdir(d))]
seen = set()
for fixtures, name in patch_files:
    path = os.path.join(fixtures, name)
    if not os.path.isfile(path) or "." in name and name.rsplit(".", 1)[1] in ("bin", "readelf"):
        continue
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF":
        continue
    try:
        sections = elf_sections(data)
    except (struct.error, ValueError):
        continue
    if ".qxpepatch" not in sections:
        continue
    machine, = struct.unpack_from(">H" if data[5] == 2 else "<H", data, 18)
    text = sections.get(".text", (0, b""))[0]
    flags = (1 if data[5] == 2 else 0) | (2 if data[4] == 2 else 0) | 4 | \
        (MACHINES.get(machine, 3) << 5)
    patch = sections[".qxpepatch"][1]
    if patch in seen:
        continue
    seen.add(patch)
    put("patch_table", name, scripted([flags] + list(struct.pack("<I", text & 0xFFFFFFFF)),
                                      patch))
    if name == "patch_v4.elf":
        # With the version word required, version 4 ends the input fatally
        # (while the reader's error slot is set); the next input follows.
        put("patch_table", "patch_v4_required",
            scripted([flags | 0x10] + list(struct.pack("<I", text & 0xFFFFFFFF)), patch))

# Two block descriptions (kind 10, Rewindor support, PowerPC, little-endian
# ELF32): the first a branch whose list the bytes cut short, so that its list
# is copied; the second starts with entry type 1, a fatal exit after the
# copy was kept.
blocks = struct.pack("<IHBB", 0x1100, 0, 10, 5) + bytes([128, 0, 0, 0, 0, 129, 1, 1, 1, 1]) + \
    b"\0\0" + struct.pack("<IHBB", 0x1200, 0, 10, 1) + bytes([1, 0]) + b"\0\0"
put("patch_table", "patch_blocks_copy_then_fatal",
    scripted([4] + list(struct.pack("<I", 0x1000)), blocks))


# --- the kernel's ".osa" information and target memory: script {flags: bit
# 0 big-endian, bit 1 64-bit, bits 2-3 cores less one}, then the ".osa"
# section (u32 LE length, bytes), the symbol file (likewise) and the memory
# image, from the demux scenario generator (with --stgen PATH only) ---

def osa_scenario(bits, big, extra):
    base = 0x100000000 if bits == 64 else 0
    d = []
    for i in range(20):
        d.append({"kernelFirst": 0x100000 + i * 0x1000, "beginTime": 1000 + 10 * i,
                  "older": None if i == 0 else i - 1, "newer": None if i == 19 else i + 1,
                  "bytesUsed": 0x100 + i, "hasKernelEvents": i % 2, "flag13": int(i == 16),
                  "discontinuity": int(i == 17), "invalidationMarker": int(i == 18)})
    s = {"elfClass": bits, "bigEndian": big,
         "globalsAddress": hex(base + 0x10000), "perCpuAddress": hex(base + 0x11000),
         "descriptorArrayAddress": hex(base + 0x12000), "failureAddress": hex(base + 0x13000),
         "chunkSize": 4096, "chunkDataOffset": 16,
         "wap": {"bufferAddress": "0x14000", "used": 0, "size": "0x180"},
         "cores": [{"newestKernel": 19, "newestTask": 18, "apertureStart": "0x100000",
                    "apertureEnd": "0x1fffff"}],
         "oldestDecodable": 17, "descriptors": d}
    s.update(extra)
    return s


if "--stgen" in sys.argv:
    import json
    import subprocess
    import tempfile
    stgen = sys.argv[sys.argv.index("--stgen") + 1]
    variants = {
        "le32": (32, False, {}),
        "be64": (64, True, {}),
        "two_cores": (32, False, {"numCores": 2, "cores": [
            {"newestKernel": 19, "newestTask": 18, "apertureStart": "0x100000",
             "apertureEnd": "0x17ffff"},
            {"newestKernel": 19, "newestTask": 18, "apertureStart": "0x180000",
             "apertureEnd": "0x1fffff"}]}),
        "failure": (32, False, {"failureReason": "out of log memory", "ul1": {"_9": 0}}),
        "version_5": (32, False, {"logVersion": 5}),
        "wap_without_size": (32, True, {"ul1": {"_19": None}}),
        "nothing_to_decode": (32, False, {"oldestDecodable": None}),
    }
    with tempfile.TemporaryDirectory() as tmp:
        for name, (bits, big, extra) in variants.items():
            spec = os.path.join(tmp, name + ".json")
            with open(spec, "w") as f:
                json.dump(osa_scenario(bits, big, extra), f)
            out = os.path.join(tmp, name)
            subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__),
                                                         "gen_demux_scenario.py"),
                            spec, out, "--stgen", stgen], check=True)
            with open(os.path.join(out, "kernel.elf"), "rb") as f:
                osa = elf_sections(f.read())[".osa"][1]
            with open(os.path.join(out, "kernel.dnm"), "rb") as f:
                dnm = f.read()
            with open(os.path.join(out, "memory.img"), "rb") as f:
                memory = f.read()
            flags = (1 if big else 0) | (2 if bits == 64 else 0) | \
                ((len(extra.get("cores", [0])) - 1) << 2)
            put("osa_image", name, scripted([flags], struct.pack("<I", len(osa)) + osa +
                                            struct.pack("<I", len(dnm)) + dnm + memory))
# Numbers that would size the tables in gigabytes.
put("cpumapping", "huge_processor", b"\1CPUENUM ( 0x3FFFFFF0 , big , \"B\" , 17 )\n")
put("cpumapping", "huge_core", b"\1CPUCORE ( 400 , big , \"B\" , 0x3FFFFFF0 , 17 )\n")
