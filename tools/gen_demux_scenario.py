#!/usr/bin/env python3
"""Turns a readable demux scenario into the files a demux run reads.

Usage: tools/gen_demux_scenario.py SCENARIO.json OUTDIR --stgen PATH/TO/stgen
       tools/gen_demux_scenario.py --batch LIST.json OUTROOT --stgen PATH/TO/stgen
         (LIST.json an array of scenarios; scenario i goes into OUTROOT/i)

Writes into OUTDIR:
  kernel.elf        the kernel executable (the scenario's ELF class and byte
                    order) whose ".osa" section holds a debug image with the
                    #define _MUL1 and the structs _UL1, _UL2 and _UL3 (and,
                    for a flat log, the sections .tracebuf and
                    .traceconfigspace)
  kernel.dnm        its symbol file: the data labels the #defines name
  kernel.elf.uids   the entity UID table (a JSON array)
  memory.img        the target memory the demux reads (format below)
  info.list         the target description in line form
  layout.json       every struct's size and every member's offset and size,
                    as laid out here (for the tests' own checks)

memory.img: the 8 bytes "VTIMAGE1", then regions until the end of the file,
each {u64 address-space id (all ones: every address space), u64 address,
u32 byte count, the bytes}, all little-endian.

The scenario (every key optional but "elfClass"):
  elfClass 32|64, bigEndian, numCores (1), cpuMajor, cpuMinor,
  kernelAid (2), kernelUniquifier (1), kernelNumber (the kernel address
  space's entity number, 2), timestampFrequency (100000000),
  globalsAddress, perCpuAddress, descriptorArrayAddress, failureAddress,
  chunkSize (4096), chunkDataOffset (0), logVersion (4), oldestDecodable
  (descriptor index, null for none), failureReason (text, written padded to
  256 bytes: a longer text is cut to 256 bytes with no terminator),
  wap {bufferAddress, used, size}: the write-after-pause members,
  cores [{newestKernel, newestTask (descriptor indexes), apertureStart,
          apertureEnd}],
  descriptors [{kernelFirst, beginTime, older, newer (descriptor indexes or
                null), bytesUsed, discontinuity, invalidationMarker, flag13,
                hasKernelEvents}],
  relink {"INDEX": {"older", "newer"}}: the links of descriptor INDEX (given
                or generated: indexes as in log.json) replaced by these
                descriptor indexes (null: 0), as damaged memory holds them,
  (a descriptor index of oldestDecodable, newestKernel, newestTask, older
                or newer may be {index, plus}: that descriptor's address
                plus `plus` bytes, a pointer into the descriptor)
  ul1 / ul2 / ul3 {member: value}: replaces a computed value; null leaves
                the member out of the ".osa" description (it keeps its place
                and its computed value in memory, as an older kernel's
                unnamed member would),
  types {"_UL1._11": "u8"|"u16"|"u32"|"u64"|"ptr"|"bytes:N"}: a member's
                type (bytes:N is a struct of N bytes),
  structSizes {"_UL2": N}: a struct's size (default: its members laid out
                in order, each aligned to its size up to 8); "omitStructs"
                ["_UL3"] leaves a struct out,
  osaStructSizes {"_UL2": N}: the size the ".osa" description states for a
                struct while memory keeps the struct's own (damaged debug
                information; N may exceed 32 bits),
  defines {name: value or null}: #defines added or left out (_MUL1 names
                the globals' label "ul_globals"),
  labels [{name, address, size}]: further data labels,
  uids [...]: the .uids array as written,
  memory [{address, hex | text, aid}]: further regions,
  omitMemory ["_UL1" | "_UL3" | "descriptors" | "failureReason" |
              "traceconfigspace"]: leaves
                that part out of the image (its reads fail),
  flatLog {tracebufAddress, tracebufSize, configAddress, K, T, B}: a flat
                log instead (the sections and the three 8-byte values),
  noOsa: leave the ".osa" section out; emptyOsa: make it empty;
  osaTruncate N: keep only its first N bytes; osaHex: its bytes instead.

Chunk contents (unified log only): a core of "cores" may carry "records",
the core's log in time order (oldest first). The generator lays them out as
the target would have written them: kernel records in a chain of kernel
chunks, task records in a chain of task chunks, each chain newest last in
the list and linked newest to oldest through generated descriptors (placed
after the "descriptors" given, at chunkBase (0x100000) and up, one chunk
every chunkSize bytes). The core's newestKernel / newestTask point at the
newest generated chunks unless given. Further keys:
  timeGlobalInterval (0x80000000): the longest stretch of ticks any record
                may lie below the next newer TIME_GLOBAL or TIME_CORRELATION
                of its core; a TIME_GLOBAL is added right after a record
                that would lie further down, and one after the newest record
                (finalTimeGlobal false: not that one),
  chunkFill: bytes used at most per chunk (default chunkSize minus
                chunkDataOffset).
A record is an object; "t" is its 64-bit tick time (default: the previous
one + "dt" (10); the first default is the core's "startTime", 1000), "ts"
replaces its timestamp word (the low 32 bits of t) and "recordWord" its
record word. Kernel records name "k": an id of the kernel record table
(TIME_GLOBAL, TASK_LOG_USAGE, TASK_DISPATCH_TO, TASK_DISPATCH_FROM,
TASK_INT_BEGIN, TASK_INT_END, ENTITY, TIME_CORRELATION, KCALL, LOCK_GOT,
INT_USR, ...), a number, or "logPoint" (a kernel log point at "address").
Task records name "task": "logPoint" (a KAVRO log point at "address"),
"FEE" (an entry or exit log point at "address": the header alone), a
table name or number (a unified-log record in the task chunk), or "words"
(the u32 "words" as they are: DTrace words and the like). Bodies:
  "u32": v (size code 1), "u64": v (size code 2), "words": [u32 ...] (0 to 2
  words: that size code, more: size code 3), "payload": hex or "text": text
  (size code 3 with its length word, up to 4096 bytes), or by record:
  TIME_GLOBAL {time (t)}, TASK_LOG_USAGE {bytes},
  TASK_DISPATCH_TO / _FROM / TASK_INT_BEGIN / _END {tid, pc},
  TIME_CORRELATION {prevGlobal, global (t), prevLocal, local},
  TASK_PRIORITY {priority, entity}, PC_CHANGE {tid, oldPc, newPc},
  FEE_DISABLED {tid (none: no body)},
  ENTITY {version (2), type, priority, cpu, taskFlag, flags, asValue, id,
          domain, entity, name, path (version 2), uid (version 3)},
  RTRACE {rtrace: {type, pc, second, owner, address, depth, flags, time,
          or size and core (value records: u32 size, u32 core instead of
          the time), groups, hex (body bytes after the groups), length
          (the length field; default the bytes built)}}: the record as the
          target writes it, every field in target byte order in its width,
  REG_TO / REG_FROM / REG_SNAPSHOT {tid, groups}: a plain register state
          (the TID address-sized, then the groups), or {tid, compressed:
          {layout, mask, values, width (bytes per value, default w), w (the
          DTrace word size, default the address size)}}: a compressed one
          (the TID, layout address and mask of w bytes each, then the
          values, the whole padded to 32-bit words);
  groups [{first, width (bits: 32 or 64), values, count (default the number
          of values)}]: register groups in target byte order.
Task records go to the task dispatched on the core (TASK_DISPATCH_TO starts
a task, TASK_DISPATCH_FROM of the same TID ends it; a task still running at
the end is dispatched away at the end). Before each kernel record that
follows task records a TASK_LOG_USAGE gives their bytes; the task records
between two kernel records stay in one task chunk. {"chunkBreak": "kernel"
| "task", "empty": N, "discontinuity", "invalidationMarker", "flag13"}
closes that chain's current chunk (the flags go to it) and adds N chunks
with BytesUsed 0 after it.

programs [{file ("NAME.elf"), textAddress (0x1000), textSize (0x100),
           dataAddress (0x2000), patchAddress (0x3000), kavroVersion (8),
           code [{address, hex}] (bytes placed in .text, zeros elsewhere),
           functions [{name, address, size}], patches [{address, kind,
           count (4), hex (the entry's data bytes: a long-form entry
           covering 4 bytes, e.g. a kind-10 block description; without it
           the short form with count x 2 filler bytes)}], logPoints [{address, text (the description: name,
           blanks, type letter, FORMAT), kind (3), count (4)}]}]: task
           executables in the scenario's ELF class and byte order, with
           .text, .data (the KAVRO version byte of the symbol
           "__qxr_kavro_version"), .qxpepatch, .aerie, .symtab (the
           functions) and NAME.dnm beside (the text section at its file
           offset and the functions as procedure labels); lineStabs
           (false): the functions' debug information carries its source
           lines, so that their line stabs (one per 4-byte word) are the
           program's traced addresses. An ENTITY path "@NAME.elf" is the
           generated program's absolute path.

addressSpaces [{name, aid, uniquifier (1), number (0), executable ("@NAME.elf":
           a generated program), rewindor, tasks [{tid, name, number (0),
           paused}]}]: further address spaces and their tasks in
           "info.list", after the kernel.

kernelImage {textAddress (0x8000), textSize (0x1000), patchAddress (0x9000),
           patches, logPoints (as for programs)}: the kernel's .text (a text
           section of kernel.dnm too), .qxpepatch and .aerie, so kernel log
           points have descriptors.

regLayouts [{address, groups [{first, count, width (bytes), presenceBit (0)}]}]:
           register-snapshot layouts in target memory: a 16-byte
           descriptor per group in target byte order and a final one of
           count 0.

kernelChunkFile: also writes kernel_chunks.bin, the used part of every
generated kernel chunk as the debugger saves kernel chunks (host byte order:
u64 range count, {u64 address, u64 length} per range, then the bytes).

Writes also log.json: per core the generated chunks of each chain (oldest
first) with their descriptor index, address, BytesUsed, BeginTime and the
records (record word, id, time, timestamp word, length in words) in memory
order.
"""
import hashlib
import json
import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from gen_elf_fixtures import write_elf, write_program, KavroSections  # noqa: E402
from gen_elf_fixtures import SHF_ALLOC, SHF_EXEC, SHF_WRITE, STT_FUNC, STT_OBJECT  # noqa: E402
from gen_dnm_fixtures import STRINGS as DNM_STRINGS, description, lowered  # noqa: E402

MAGIC = 0x9DFD2915
# Basic type codes of the debug image's type words (bits 8-14).
BT_UCHAR, BT_USHORT, BT_UINT, BT_ULONG_LONG, BT_STRUCT = 3, 5, 7, 17, 12
AUX_TYPE_INFO, AUX_ISYM = 0, 4
STDBG_AUX_TYPES, STDBG_AUXS = 4, 5
SC_INFO, SC_DATA, SC_TEXT = 11, 2, 1
ST_MEMBER, ST_BLOCK_BEGIN, ST_END, ST_TYPEDEF, ST_FILE = 9, 7, 8, 10, 11
STM_STRUCT, STM_FILE, STM_TYPEDEF = 5, 1, 10
LLC_DATA = 1

# (member, meaning, default type: "a" is an address-sized integer)
UL1_MEMBERS = [("_7", "u32"), ("_9", "u32"), ("_8", "u32"), ("_12", "u32"), ("_10", "a"),
               ("_11", "u32"), ("_1", "a"), ("_2", "u32"), ("_3", "u32"), ("_16", "u32"),
               ("_5", "a"), ("_14", "u32"), ("_15", "a"), ("_17", "a"), ("_18", "u32"),
               ("_19", "u32")]
UL3_MEMBERS = [("_1", "a"), ("_2", "a"), ("_3", "a"), ("_4", "a")]
UL2_MEMBERS = [("_1", "a"), ("_5", "a"), ("_6", "a"), ("_7", "u32"), ("_10", "u64"),
               ("_11", "u8"), ("_12", "u8"), ("_13", "u8"), ("_14", "u8")]
UL2_SIZE = 88
MACHINES = {(32, False): 40, (32, True): 20, (64, False): 62, (64, True): 21}


def num(v):
    if isinstance(v, str):
        return int(v, 0)
    return int(v)


def type_size(t, addr):
    if t == "a":
        t = "u64" if addr == 8 else "u32"
    if t == "ptr":
        return addr
    if t.startswith("bytes:"):
        return int(t[6:])
    return {"u8": 1, "u16": 2, "u32": 4, "u64": 8}[t]


class Struct:
    """A struct's members laid out in order, each aligned to its size (up to
    8). Members left out of the description still take their place and
    hold their values, as an older kernel's unnamed members would."""

    def __init__(self, name, members, omitted, types, addr, size=None):
        self.name = name
        self.all = []
        at, align_max = 0, 1
        for m, t in members:
            t = types.get(name + "." + m, t)
            if t == "a":
                t = "u64" if addr == 8 else "u32"
            n = type_size(t, addr)
            a = n if n in (1, 2, 4, 8) else 1
            at = (at + a - 1) // a * a
            self.all.append((m, at, n, t))
            at += n
            align_max = max(align_max, a)
        self.members = [x for x in self.all if x[0] not in omitted]
        natural = (at + align_max - 1) // align_max * align_max
        self.size = natural if size is None else size
        # The size the ".osa" description states.
        self.described = self.size

    def member(self, m):
        for name, off, n, t in self.all:
            if name == m:
                return off, n
        return None

    def pack(self, values, big):
        out = bytearray(max(self.size, 0))
        for name, off, n, _ in self.all:
            v = values.get(name)
            if v is None:
                continue
            raw = (num(v) & ((1 << (8 * n)) - 1)).to_bytes(n, "big" if big else "little")
            if off + n > len(out):
                out += bytes(off + n - len(out))
            out[off:off + n] = raw
        return bytes(out)


class DbgModule:
    """The ".osa" debug image as stgen's JSON description."""

    def __init__(self, addr_mode):
        self.strings, self.offsets, self.next = [], {}, 1
        self.tables = {}
        self.syms = []
        self.open_stack = []
        self.aux_types, self.aux_words = [], []
        self.header = {
            "magic": "..bof.m0.o..m.c..00000010..00000000", "version": 41,
            "addressMode": addr_mode, "fIsDlOFile": 1, "fHasAddresses": 1, "fHasSourceInfo": 1,
            "headerByte20": 0, "producerType": 3, "specialCh": 46, "producerProperties": 32,
            "language": 0, "compilationHostType": 2, "lcAbiStyle": 1, "lcAbiVersion": 2,
            "lcMangleStyle": 1, "lcMangleVersion": 3, "headerByte34": 0,
            "fCodeCoverageAnalysis": 0, "headerBits36": 0, "headerByte37": 0,
            "iSymGlobal": -1, "dnmStringBase": 0, "numDnmStrings": 0,
        }
        self.add(1, {"baseName": self.str("m.c"), "relName": self.str("src/m.c"),
                     "fullName": 0, "iProc": -1, "iProcMax": -1, "language": 0,
                     "secondByte": 0, "iSourceFile": -1, "iLineMax": 100,
                     "iLineStabBaseForSourceLineLabels": 0, "signedValue": 0})
        self.defines = []

    def str(self, s):
        if not s:
            return 0
        if s not in self.offsets:
            self.strings.append(s)
            self.offsets[s] = self.next
            self.next += len(s.encode()) + 1
        return self.offsets[s]

    def add(self, table, record):
        self.tables.setdefault(table, []).append(record)
        return len(self.tables[table]) - 1

    def aux(self, kind, word):
        self.aux_types.append(kind)
        self.aux_words.append(word)
        return len(self.aux_words) - 1

    def sym(self, use, value=0, iaux=0, sc=SC_INFO, st=0, stm=0, mangled=None):
        self.syms.append({"use": use, "mangled": use if mangled is None else mangled,
                          "value": value, "iAux": iaux, "sc": sc, "st": st, "stm": stm})
        return len(self.syms) - 1

    def open(self, name, st, stm, value=0):
        i = self.sym(name, value=value, st=st, stm=stm)
        self.open_stack.append(i)
        return i

    def close(self):
        b = self.open_stack.pop()
        begin = self.syms[b]
        e = self.sym(begin["use"], mangled="-", iaux=b, sc=begin["sc"], st=ST_END,
                     stm=begin["stm"])
        self.syms[b]["iAux"] = e + 1
        return e

    def type_aux(self, t, blobs):
        """The aux index of a member type."""
        if t.startswith("bytes:"):
            i = self.aux(AUX_TYPE_INFO, BT_STRUCT << 8)
            self.aux(AUX_ISYM, blobs[int(t[6:])])
            return i
        bt = {"u8": BT_UCHAR, "u16": BT_USHORT, "u32": BT_UINT, "u64": BT_ULONG_LONG,
              "ptr": BT_UINT}[t]
        word = bt << 8
        if t == "ptr":
            word |= 1 << 16
        return self.aux(AUX_TYPE_INFO, word)

    def json(self):
        tables = {"0": [""] + self.strings}
        for t, records in sorted(self.tables.items()):
            tables[str(t)] = records
        tables[str(STDBG_AUX_TYPES)] = self.aux_types
        tables[str(STDBG_AUXS)] = self.aux_words
        tables["3"] = [{"useName": self.str(s["use"]), "mangledName": self.str(s["mangled"]),
                        "linkName": 0, "value": hex(s["value"]), "secondValue": 0,
                        "iAux": s["iAux"], "iAuxLifetime": -1, "sc": s["sc"], "st": s["st"],
                        "stm": s["stm"], "parentClass": 0} for s in self.syms]
        if self.defines:
            # One bucket; each record links the one before it.
            tables["8"] = [len(self.defines) - 1]
            tables["9"] = [{"name": self.str(n), "value": self.str(v), "iFile": -1,
                            "iLine": -1, "iCol": -1, "iPrev": i - 1}
                           for i, (n, v) in enumerate(self.defines)]
        # The string table is final only now.
        tables["0"] = [""] + self.strings
        ordered = {k: tables[k] for k in sorted(tables, key=int)}
        return {"compress": 0, "header": self.header, "directory": {}, "tables": ordered}


def build_osa(structs, defines, addr_mode):
    m = DbgModule(addr_mode)
    # Structs of the odd member sizes come first, at the top level, so the
    # member lookup never reads them as part of another struct.
    blobs = {}
    m.open("kernel.c", ST_FILE, STM_FILE)
    for s in structs:
        for _, _, n, t in s.members:
            if t.startswith("bytes:") and n not in blobs:
                blobs[n] = m.open("_S%d" % n, ST_BLOCK_BEGIN, STM_STRUCT, n)
                for k in range(n):
                    m.sym("b%d" % k, value=8 * k, iaux=m.type_aux("u8", blobs), st=ST_MEMBER)
                m.close()
    for s in structs:
        m.sym(s.name, st=ST_TYPEDEF, stm=STM_TYPEDEF)
        m.open(s.name, ST_BLOCK_BEGIN, STM_STRUCT, s.described & 0xFFFFFFFFFFFFFFFF)
        for name, off, n, t in s.members:
            m.sym(name, value=8 * off, iaux=m.type_aux(t, blobs), st=ST_MEMBER)
        m.close()
    m.close()
    for n, v in defines.items():
        if v is not None:
            m.defines.append((n, v))
    return m.json()


def dnm_json(labels, sections, addr_mode):
    strings, offsets = [], {}
    at = [1]

    def s(x):
        if x not in offsets:
            strings.append(x)
            offsets[x] = at[0]
            at[0] += len(x.encode()) + 1
        return offsets[x]

    records = [{"useName": s(lb["name"]), "mangleName": s(lb["name"]),
                "linkName": s(lb["name"]), "iDbg": -1, "iSym": -1, "iSourceFile": -1,
                "sectionNumber": -1, "address": hex(num(lb["address"])),
                "size": num(lb.get("size", 0)), "sc": SC_DATA, "llc": LLC_DATA, "valueD": 0,
                "flags": 0} for lb in labels]
    # A text section carries the text flag and its file offset.
    secs = [{"name": s(sec["name"]), "secondName": 0, "start": hex(sec["addr"]),
             "end": hex(sec["addr"] + sec.get("size", len(sec.get("data", b"")))),
             "value1": hex(sec["_offset"]) if sec.get("_text") else "0x0", "value2": "0x0", "value3": 0, "value4": 0,
             "sectionNumber": i + 1, "value5": 0, "linkedSectionNumber": -1,
             "sc": SC_TEXT if sec.get("_text") else SC_DATA,
             "flags": (1 << 3) | (1 << 5) | 1 if sec.get("_text") else 0}
            for i, sec in enumerate(sections)]
    magic = "..bof.kernel..kernel.dnm..00000020..00000000"
    header = {
        "version": 43, "magic": magic, "origMagic": magic, "updateMagic": None,
        "updateOrigMagic": None, "addressMode": addr_mode, "endianFlag": 1,
        "runTimeRelocationFlag": 0, "programFlagA": 1, "updateFlag": 0, "selfUpdateFlag": 0,
        "textAddressA": "0x1000", "textAddressB": "0xffffffffffffffff", "reservedByte1": 0,
        "objectModuleFormat": 1, "objectModuleType": 2, "reservedByte2": 0,
        "storedOverlapFlag": 0, "programFlagB": 0, "programFlagC": 0,
        "labelSectionNumberFlag": 1, "bytesPerTextAddressUnit": 1,
        "bytesPerDataAddressUnit": 1, "reservedByte3": 0, "reservedByte4": 0,
        "crossReferenceFlag": 0, "strictFlag": 0, "cppAbiStyle": 1, "cppMangleStyle": 2,
        "reservedByte5": 0, "executableTimeStamp": 1700000000, "firstUpdateLinkedDloFile": 0,
        "firstUpdateLinkedLinkLabel": 0, "storedTextLabelCount": 0, "encodingType": 0,
        "headerFlags": 0, "reservedByte6": 0, "reservedByte7": 0, "reservedWord3": 0,
        "reservedWord4": 0,
    }
    return {"compress": 0, "sortIndexes": 1, "header": header, "directory": {},
            "tables": {"0": [""] + strings, "1": secs, "7": records}}


# stgen's output by (command, description): scenarios of one batch mostly
# share their symbol files.
STGEN_CACHE = {}


# Across runs too, where VANTREL_STGEN_CACHE names a directory (the test
# build sets it): the tests run the generator hundreds of times on a few
# descriptions, and each stgen of a sanitised build costs a leak scan at its
# exit. An entry is named by the stgen program (its path, size and time)
# and every input; stgen's outputs depend on nothing else (not on where
# they are written).
def stgen_cache_entry(path, inputs):
    root = os.environ.get("VANTREL_STGEN_CACHE")
    if not root:
        return None
    try:
        st = os.stat(path)
    except OSError:
        return None  # left to the run of stgen to report
    h = hashlib.sha256(("%s %d %d" % (os.path.realpath(path), st.st_size,
                                      st.st_mtime_ns)).encode())
    for data in inputs:
        h.update(hashlib.sha256(data).digest())
    os.makedirs(root, exist_ok=True)
    return os.path.join(root, h.hexdigest())


def stgen_cache_take(entry, outputs):
    """Writes the outputs from the cache entry; False when it has none."""
    if entry is None:
        return False
    try:
        blobs = []
        for i in range(len(outputs)):
            with open("%s.%d" % (entry, i), "rb") as f:
                blobs.append(f.read())
    except OSError:
        return False
    for output, blob in zip(outputs, blobs):
        with open(output, "wb") as f:
            f.write(blob)
    return True


def stgen_cache_keep(entry, outputs):
    # Each file appears whole (renamed into place), so a run beside this one
    # reads an entry complete or not at all.
    if entry is None:
        return
    for i, output in enumerate(outputs):
        tmp = "%s.%d.%d.tmp" % (entry, i, os.getpid())
        with open(output, "rb") as src, open(tmp, "wb") as dst:
            dst.write(src.read())
        os.replace(tmp, "%s.%d" % (entry, i))


def stgen(path, command, description, output):
    with open(description) as f:
        key = (command, f.read())
    if key not in STGEN_CACHE:
        entry = stgen_cache_entry(path, [command.encode(), key[1].encode()])
        if not stgen_cache_take(entry, [output]):
            r = subprocess.run([path, command, description, output], capture_output=True,
                               text=True)
            if r.returncode != 0:
                raise SystemExit("stgen %s failed: %s" % (command, r.stderr))
            stgen_cache_keep(entry, [output])
        with open(output, "rb") as f:
            STGEN_CACHE[key] = f.read()
    else:
        with open(output, "wb") as f:
            f.write(STGEN_CACHE[key])


class Image:
    def __init__(self):
        self.regions = []

    def put(self, address, data, aid=0xFFFFFFFFFFFFFFFF):
        if data:
            self.regions.append((aid, address, bytes(data)))

    def write(self, path):
        with open(path, "wb") as f:
            f.write(b"VTIMAGE1")
            for aid, address, data in self.regions:
                f.write(struct.pack("<QQI", aid, address, len(data)))
                f.write(data)


# Kernel record table: name -> id.
RECORD_IDS = {
    "TASK_PRIORITY": 660, "LARGE_TIME_GAP": 672, "TASK_LOG_USAGE": 676,
    "LOCK_LEND_BEGIN": 688, "LOCK_LEND_END": 692, "LOCK_GOT": 696, "LOCK_REL": 700,
    "TASK_KCALL_RET": 704, "INT_KRN": 708, "KCALL": 712, "KCALL_RET": 716, "CPU_SEL": 720,
    "CPU_DES": 724, "CPU_DISPATCH_TO": 728, "CPU_DISPATCH_FROM": 732, "LOCK_WAIT_BEG": 736,
    "LOCK_WAIT_ABRT": 740, "LOCK_WAIT_END": 744, "INT_USR": 748, "INT_END": 752,
    "TASK_READY": 756, "TASK_BLOCKED": 760, "CPU_PREEMPT": 764, "VOLATILE_LOAD": 780,
    "DTRACE_FIXUP": 792, "RTRACE": 796, "ENTITY": 804, "TASK_DISPATCH_TO": 808,
    "TASK_DISPATCH_FROM": 812, "TASK_INT_BEGIN": 816, "TASK_INT_END": 820,
    "TIME_GLOBAL": 824, "TIME_CORRELATION": 828, "REG_TO": 832, "REG_FROM": 836,
    "SETJMP": 840, "PC_CHANGE": 856, "REG_SNAPSHOT": 884, "FEE_DISABLED": 888,
}
TIME_RECORDS = (824, 828)


class LogError(Exception):
    pass


class MissingKey(KeyError):
    """A key the scenario does not give and must."""


class ScenarioObject(dict):
    """An object of the scenario as read: a key it lacks raises MissingKey,
    so that it is told from a lookup in the generator's own tables."""

    def __missing__(self, key):
        raise MissingKey(key)


class Target:
    """Byte order and address size of the values written into chunks."""

    def __init__(self, big, addr):
        self.big, self.addr = big, addr
        self.end = ">" if big else "<"

    def u32(self, v):
        return struct.pack(self.end + "I", num(v) & 0xFFFFFFFF)

    def u64(self, v):
        return struct.pack(self.end + "Q", num(v) & 0xFFFFFFFFFFFFFFFF)

    def address(self, v):
        return self.u64(v) if self.addr == 8 else self.u32(v)


def length_word_body(payload):
    """A size-code-3 body: the payload and its length word (bytes as
    stored, the length in the last byte, never swapped), whole words."""
    n = len(payload)
    if n > 4096:
        raise LogError("payload of %d bytes: at most 4096" % n)
    if n < 0xC0:
        whole = n // 4 * 4
        tail = payload[whole:]
        body = bytearray(payload[:whole])
        body += tail + bytes(3 - len(tail)) + bytes([n])
        return bytes(body)
    # The payload starts at the body's first byte; its last bytes may lie in
    # the first two bytes of the length word.
    words = (n + 5) >> 2
    body = bytearray(payload) + bytes(4 * words - n)
    body[-2] = (n >> 6) & 0x3F  # the top two bits (the start's offset) 0
    body[-1] = 0xC0 | (n & 0x3F)
    return bytes(body)


def body_of(tg, e, id_):
    """(size code, body bytes) of a record from its keys."""
    if "payload" in e or "text" in e:
        payload = bytes.fromhex(e["payload"]) if "payload" in e else e["text"].encode()
        return 3, length_word_body(payload)
    if "u32" in e:
        return 1, tg.u32(e["u32"])
    if "u64" in e:
        return 2, tg.u64(e["u64"])
    if "words" in e:
        raw = b"".join(tg.u32(w) for w in e["words"])
        if len(e["words"]) <= 2:
            return len(e["words"]), raw
        return 3, length_word_body(raw)
    t = e["_t"]
    if id_ == 824:
        return 2, tg.u64(e.get("time", t))
    if id_ == 676:
        return 1, tg.u32(e.get("bytes", 0))
    if id_ in (808, 812, 816, 820):
        tid, pc = num(e.get("tid", 0)), num(e.get("pc", 0))
        if tg.addr == 4:
            return 2, tg.u64(((tid & 0xFFFFFFFF) << 32) | (pc & 0xFFFFFFFF))
        return 3, length_word_body(tg.u64(pc) + tg.u64(tid))
    if id_ == 828:
        return 3, length_word_body(tg.u64(e.get("prevGlobal", 0)) + tg.u64(e.get("global", t)) +
                                   tg.u32(e.get("prevLocal", 0)) + tg.u32(e.get("local", 0)))
    if id_ == 660:
        b = bytearray(16)
        b[1] = num(e.get("priority", 0)) & 0xFF
        b[8:16] = tg.u64(e.get("entity", 0))
        return 3, length_word_body(bytes(b))
    if id_ in (856, 892):
        return 3, length_word_body(tg.u64(e.get("tid", 0)) + tg.u64(e.get("oldPc", 0)) +
                                   tg.u64(e.get("newPc", 0)))
    if id_ == 888:
        if "tid" in e:
            return 2, tg.u64(e["tid"])
        return 0, b""
    if id_ == 804:
        return 3, length_word_body(entity_payload(tg, e))
    if id_ == 796 and "rtrace" in e:
        return 3, length_word_body(rtrace_record(tg, e["rtrace"]))
    if id_ in (832, 836, 884) and ("groups" in e or "compressed" in e):
        return 3, length_word_body(register_state(tg, e))
    return 0, b""


def register_groups(tg, groups):
    """Plain register groups {first, width in bits, count, values} in target
    byte order; a 64-bit value is one target u64."""
    b = b""
    for g in groups:
        width = num(g.get("width", 32))
        values = g.get("values", [])
        b += tg.u32(g.get("first", 0)) + tg.u32(width) + tg.u32(g.get("count", len(values)))
        for v in values:
            b += tg.u64(v) if width == 64 else tg.u32(v)
    return b


def rtrace_record(tg, r):
    """An rtrace record as the target logs it: the 56-byte head and the body,
    each field in target byte order."""
    head = tg.u64(r.get("pc", 0)) + tg.u64(r.get("second", 0)) + tg.u64(r.get("owner", 0))
    head += tg.u64(r.get("address", 0)) + tg.u32(r.get("depth", 0)) + tg.u32(r.get("flags", 0))
    if "size" in r or "core" in r:
        head += tg.u32(r.get("size", 0)) + tg.u32(r.get("core", 0))
    else:
        head += tg.u64(r.get("time", 0))
    rest = head + register_groups(tg, r.get("groups", [])) + bytes.fromhex(r.get("hex", ""))
    length = num(r.get("length", 8 + len(rest)))
    return tg.u32(r.get("type", 0)) + tg.u32(length) + rest


def register_state(tg, e):
    """The body of a REG_TO, REG_FROM or REG_SNAPSHOT record: plain (the TID
    and register groups) or compressed (TID, layout address, mask, values)."""
    c = e.get("compressed")
    if c is None:
        return tg.address(e.get("tid", 0)) + register_groups(tg, e.get("groups", []))
    w = num(c.get("w", tg.addr))

    def value(v, n):
        return struct.pack(tg.end + {4: "I", 8: "Q", 2: "H", 1: "B"}[n],
                           num(v) & ((1 << (8 * n)) - 1))
    b = value(e.get("tid", 0), w) + value(c.get("layout", 0), w) + value(c.get("mask", 0), w)
    width = num(c.get("width", w))
    for v in c.get("values", []):
        b += value(v, width)
    return b + bytes(-len(b) % 4)


def entity_payload(tg, e):
    version = num(e.get("version", 2))
    b = bytearray(48)
    b[0] = version & 0xFF
    b[1] = num(e.get("type", 0)) & 0xFF
    b[2] = num(e.get("priority", 0)) & 0xFF
    b[3] = num(e.get("cpu", 0)) & 0xFF
    b[4] = num(e.get("taskFlag", 0)) & 0xFF
    b[16:20] = tg.u32(e.get("flags", 0))
    b[20:24] = tg.u32(e.get("asValue", 0))
    b[24:32] = tg.u64(e.get("id", 0))
    b[32:40] = tg.u64(e.get("domain", 0))
    b[40:48] = tg.u64(e.get("entity", 0))
    if version == 3:
        return bytes(b) + tg.u64(e.get("uid", 0))
    return bytes(b) + e.get("name", "").encode() + b"\0" + e.get("path", "").encode() + b"\0"


def record_id(name):
    if isinstance(name, str) and name in RECORD_IDS:
        return RECORD_IDS[name]
    try:
        return num(name)
    except (TypeError, ValueError):
        raise LogError("unknown record %r" % (name,))


class Record:
    def __init__(self, tg, e, task):
        self.time = e["_t"]
        ts = num(e.get("ts", self.time)) & 0xFFFFFFFF
        kind = e["task"] if task else e["k"]
        self.id = None
        if kind == "words":
            self.bytes = b"".join(tg.u32(w) for w in e.get("words", []))
            self.word = None
            self.ts = None
            return
        if kind in ("logPoint", "FEE"):
            address = num(e["address"])
            if kind == "FEE":
                code, body = 0, b""
            else:
                code, body = body_of(tg, e, None)
            word = address | code
        else:
            self.id = record_id(kind)
            code, body = body_of(tg, e, self.id)
            word = self.id | code
        self.word = num(e.get("recordWord", word))
        self.ts = ts
        self.bytes = body + tg.u32(ts) + tg.address(self.word)
        if len(self.bytes) % 4:
            raise LogError("record of %d bytes" % len(self.bytes))

    def describe(self):
        d = {"time": self.time, "length": len(self.bytes) // 4}
        if self.word is not None:
            d.update({"word": self.word, "ts": self.ts})
        if self.id is not None:
            d["id"] = self.id
        return d


class Chain:
    """One core's chain of kernel or task chunks, oldest first."""

    def __init__(self, kernel, capacity):
        self.kernel, self.capacity = kernel, capacity
        self.chunks = []
        self.open()

    def open(self, **flags):
        self.chunks.append({"records": [], "bytes": bytearray(), "flags": flags})

    def current(self):
        return self.chunks[-1]

    def add(self, records):
        size = sum(len(r.bytes) for r in records)
        if size > self.capacity:
            raise LogError("%d bytes of %s records do not fit one chunk of %d" %
                           (size, "kernel" if self.kernel else "task", self.capacity))
        if len(self.current()["bytes"]) + size > self.capacity:
            self.open()
        for r in records:
            self.current()["records"].append(r)
            self.current()["bytes"] += r.bytes

    def brk(self, e):
        c = self.current()
        for f in ("discontinuity", "invalidationMarker", "flag13"):
            if f in e:
                c["flags"][f] = e[f]
        for _ in range(num(e.get("empty", 0))):
            self.open(empty=True)
        self.open()

    def used(self):
        # An open chunk left empty at the end is no chunk.
        out = list(self.chunks)
        while out and not out[-1]["bytes"] and not out[-1]["flags"].get("empty") and \
                not out[-1]["flags"]:
            out.pop()
        return out


def timed_events(core, interval, final_global):
    """The core's records with their times, TIME_GLOBAL records added."""
    t = num(core.get("startTime", 1000))
    events = []
    timed = False
    for e in core.get("records", []):
        e = dict(e)
        if "chunkBreak" in e:
            # A layout mark, not a record: it takes no time.
            e["_t"] = t
            events.append(e)
            continue
        if "t" in e:
            nt = num(e["t"])
            if nt < t and timed:
                raise LogError("record times go back: %d after %d" % (nt, t))
            t = nt
        elif timed:
            t += num(e.get("dt", 10))
        timed = True
        e["_t"] = t
        events.append(e)
    if final_global and timed:
        events.append({"k": "TIME_GLOBAL", "_t": t})
    # Newest first: every record lies less than interval ticks below the
    # next newer time record.
    out, newer = [], None
    for e in reversed(events):
        k = e.get("k")
        if "chunkBreak" not in e and newer is not None and newer - e["_t"] >= interval:
            out.append({"k": "TIME_GLOBAL", "_t": e["_t"]})
            newer = e["_t"]
        if k is not None and k != "logPoint" and record_id(k) in TIME_RECORDS:
            newer = num(e.get("global", e.get("time", e["_t"])))
        out.append(e)
    out.reverse()
    return out


def lay_out_core(tg, core, capacity, interval, final_global):
    kernel, task = Chain(True, capacity), Chain(False, capacity)
    running = None
    pending = []

    def kernel_record(e):
        nonlocal pending
        if pending:
            size = sum(len(r.bytes) for r in pending)
            task.add(pending)
            pending = []
            kernel.add([Record(tg, {"k": "TASK_LOG_USAGE", "bytes": size, "_t": e["_t"]},
                               False)])
        kernel.add([Record(tg, e, False)])

    events = timed_events(core, interval, final_global)
    for i, e in enumerate(events):
        if "chunkBreak" in e:
            if e["chunkBreak"] == "kernel":
                kernel.brk(e)
            elif e["chunkBreak"] == "task":
                if pending:
                    raise LogError("a task chunk break between task records")
                task.brk(e)
            else:
                raise LogError("chunkBreak names kernel or task")
            continue
        if "task" in e:
            if running is None:
                raise LogError("task record at %d while no task is dispatched" % e["_t"])
            pending.append(Record(tg, e, True))
            continue
        if "k" not in e:
            raise LogError("a record names k or task")
        rid = record_id(e["k"]) if e["k"] != "logPoint" else None
        if rid == 808:
            if running is not None:
                raise LogError("task 0x%x dispatched while task 0x%x runs" %
                               (num(e.get("tid", 0)), running))
            running = num(e.get("tid", 0))
        elif rid == 812:
            if running != num(e.get("tid", 0)):
                raise LogError("task 0x%x dispatched away while %s runs" %
                               (num(e.get("tid", 0)),
                                "no task" if running is None else "0x%x" % running))
            running = None
        if running is not None and final_global and i == len(events) - 1:
            # The final TIME_GLOBAL: the running task leaves first.
            kernel_record({"k": "TASK_DISPATCH_FROM", "tid": running, "_t": e["_t"]})
            running = None
        kernel_record(e)
    if pending:
        raise LogError("task records after the last kernel record")
    return kernel.used(), task.used()


def build_log(sc, tg, first_index, chunk_size, data_offset):
    """Chunks of every core that has records: (descriptors, memory regions,
    newest indexes per core, log.json description)."""
    capacity = num(sc.get("chunkFill", chunk_size - data_offset))
    if capacity <= 0 or capacity > chunk_size - data_offset or capacity % 4:
        raise LogError("chunkFill must be a positive multiple of 4 within the chunk")
    interval = num(sc.get("timeGlobalInterval", 0x80000000))
    final_global = bool(sc.get("finalTimeGlobal", True))
    base = num(sc.get("chunkBase", 0x100000))
    descs, regions, newest, described = [], [], [], []
    for core in sc.get("cores", []):
        if "records" not in core:
            newest.append((None, None))
            described.append(None)
            continue
        chains = lay_out_core(tg, core, capacity, interval, final_global)
        heads, desc_out = [], {}
        for name, chain in zip(("kernel", "task"), chains):
            indexes = []
            listing = []
            for n, c in enumerate(chain):
                i = first_index + len(descs)
                at = base + (i - first_index) * chunk_size
                recs = c["records"]
                begin = recs[0].time if recs else (descs[-1]["beginTime"] if indexes else 0)
                d = {"kernelFirst": at, "beginTime": begin, "bytesUsed": len(c["bytes"]),
                     "hasKernelEvents": name == "kernel",
                     "older": indexes[-1] if indexes else None, "newer": None}
                for f, v in c["flags"].items():
                    if f != "empty":
                        d[f] = v
                if indexes:
                    descs[indexes[-1] - first_index]["newer"] = i
                descs.append(d)
                indexes.append(i)
                if c["bytes"]:
                    regions.append((at + data_offset, bytes(c["bytes"]), name == "kernel"))
                listing.append({"descriptor": i, "kernelFirst": at, "bytesUsed": len(c["bytes"]),
                                "beginTime": begin,
                                "records": [r.describe() for r in recs]})
            heads.append(indexes[-1] if indexes else None)
            desc_out[name] = listing
        newest.append(tuple(heads))
        described.append(desc_out)
    return descs, regions, newest, described


def write_programs(sc, out, stgen_path, bits, big):
    """The task executables of "programs", each with its .dnm beside it."""
    for prog in sc.get("programs", []):
        name = prog["file"]
        if "/" in name or not name.endswith(".elf"):
            raise SystemExit("programs: file names a plain \"NAME.elf\"")
        text_at = num(prog.get("textAddress", 0x1000))
        text_size = num(prog.get("textSize", 0x100))
        k = KavroSections(bits == 64, big, num(prog.get("patchAddress", 0x3000)))
        for p in prog.get("patches", []):
            if "hex" in p:
                k.described_site(num(p["address"]), num(p["kind"]), bytes.fromhex(p["hex"]))
            else:
                k.site(num(p["address"]), num(p["kind"]), num(p.get("count", 4)))
        for lp in prog.get("logPoints", []):
            at = k.site(num(lp["address"]), num(lp.get("kind", 3)), num(lp.get("count", 4)))
            k.text(at, lp["text"])
        version = num(prog.get("kavroVersion", 8))
        data_at = num(prog.get("dataAddress", 0x2000))
        text = bytearray(text_size)
        for c in prog.get("code", []):
            at, data = num(c["address"]) - text_at, bytes.fromhex(c["hex"])
            if at < 0 or at + len(data) > text_size:
                raise SystemExit("programs: code at %s lies outside .text" % c["address"])
            text[at:at + len(data)] = data
        # .text first, so its file offset is the ELF header's size.
        sections = [
            {"name": ".text", "flags": SHF_ALLOC | SHF_EXEC, "addr": text_at,
             "data": bytes(text), "align": 8},
            {"name": ".data", "flags": SHF_ALLOC | SHF_WRITE, "addr": data_at,
             "data": bytes([version]) + bytes(7), "align": 8},
            {"name": ".qxpepatch", "flags": SHF_ALLOC, "addr": k.patch_address,
             "data": bytes(k.patch), "align": 8},
            {"name": ".aerie", "data": bytes(k.aerie), "align": 8},
        ]
        functions = [(f["name"], num(f["address"]), num(f.get("size", 0)))
                     for f in prog.get("functions", [])]
        symbols = [(n, a, z, STT_FUNC, ".text") for n, a, z in functions if z > 0]
        symbols.append(("__qxr_kavro_version", data_at, 1, STT_OBJECT, ".data"))
        path = os.path.join(out, name)
        write_program(path, bits, big, MACHINES[(bits, big)], sections, symbols)
        d = program_dnm(functions, text_at, text_size, 64 if bits == 64 else 56, bits)
        dnm = path[:-4] + ".dnm"
        with open(dnm + ".json", "w") as f:
            json.dump(d, f, indent=1)
        # The program's debug information: its one module's .dbg, built as a
        # compiler would, in the .dla beside the .dnm that names it.
        module = path[:-4] + ".dbg"
        with open(module + ".json", "w") as f:
            json.dump(program_module(d, functions, bits, prog.get("lineStabs", False)), f,
                      indent=1)
        stgen(stgen_path, "build-dbg", module + ".json", module)
        stgen_program(stgen_path, dnm + ".json", dnm, path[:-4] + ".dla", [module])


def program_module(dnm, functions, bits, line_stabs=False):
    """The module the program's .dnm names (its one dlo file): the functions
    as procedures, one source line per 4-byte instruction word (kept as
    line stabs with line_stabs)."""
    strings = dnm["tables"]["0"]
    at, text = {}, 0
    for t in strings:
        at.setdefault(text, t)
        text += len(t.encode()) + 1
    dlo = dnm["tables"]["2"][0]
    source = dnm["tables"]["3"][0]
    procs, line = [], 10
    for name, address, size in sorted(functions, key=lambda f: f[1]):
        if size <= 0:
            continue
        words = (size + 3) // 4
        procs.append({"name": name, "begin": address, "end": address + size, "line": line,
                      "lastLine": line + words + 1,
                      "lines": [[line + 1 + k, address + 4 * k] for k in range(words)]})
        line += words + 3
    module = {"version": 40, "addressMode": 3 if bits == 64 else 2, "language": 1,
              "magic": at[dlo["magic"]],
              "file": [at[source["baseName"]], at[source["relName"]], at[source["fullName"]]],
              "lastLine": line, "procs": procs}
    if line_stabs:
        module["sourceInfo"] = 1
    return module


def stgen_program(stgen_path, description, dnm, dla, modules):
    inputs = [b"write-program"]
    for name in [description] + modules:
        with open(name, "rb") as f:
            inputs.append(f.read())
    entry = stgen_cache_entry(stgen_path, inputs)
    if stgen_cache_take(entry, [dnm, dla]):
        return
    r = subprocess.run([stgen_path, "write-program", description, dnm, dla] + modules,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise SystemExit("stgen write-program failed: %s" % r.stderr)
    stgen_cache_keep(entry, [dnm, dla])


def program_dnm(functions, text_at, text_size, text_offset, bits):
    """The .dnm description of a program: its text section and its functions
    as procedure labels, indexed as the .dnm reader searches them."""
    strings = list(DNM_STRINGS)
    for name, _, _ in functions:
        if name not in strings:
            strings.append(name)
    at, offsets = 0, {}
    for text in strings:
        offsets.setdefault(text, at)
        at += len(text.encode()) + 1
    d = description(43, 0, 3 if bits == 64 else 2, True)
    d["header"]["textAddressA"] = hex(text_at)
    d["header"]["storedTextLabelCount"] = len(functions)
    d["tables"]["0"] = strings
    text = d["tables"]["1"][0]
    text.update({"name": offsets[".text"], "start": hex(text_at),
                 "end": hex(text_at + text_size), "value1": hex(text_offset), "value2": "0x0"})
    d["tables"]["1"] = [text]
    d["tables"]["29"] = [0]
    d["tables"]["7"] = [{"useName": offsets[n], "mangleName": offsets[n], "linkName": offsets[n],
                         "iDbg": -1, "iSym": -1, "iSourceFile": -1, "sectionNumber": 1,
                         "address": hex(a), "size": z, "sc": 1, "llc": 2, "valueD": 0,
                         "flags": (1 << 0) | (1 << 17)} for n, a, z in functions]
    order = range(len(functions))
    by_name = sorted(order, key=lambda i: (lowered(functions[i][0]), functions[i][0].encode()))
    by_adr = sorted(order, key=lambda i: (functions[i][1], i))
    d["tables"]["8"] = by_adr
    d["tables"]["9"] = by_name
    d["tables"]["10"] = by_name
    d["tables"]["11"] = sorted(order, key=lambda i: functions[i][0].encode())
    d["tables"]["21"] = by_adr
    for t in ("24", "25", "26"):
        d["tables"][t] = []
    return d


def program_paths(sc, out):
    """"@NAME" in an ENTITY path names the generated program NAME."""
    for core in sc.get("cores", []):
        for e in core.get("records", []):
            p = e.get("path")
            if isinstance(p, str) and p.startswith("@"):
                e["path"] = os.path.abspath(os.path.join(out, p[1:]))


def generate(sc, out, stgen_path):
    bits = num(sc["elfClass"])
    if bits not in (32, 64):
        raise SystemExit("elfClass must be 32 or 64")
    big = bool(sc.get("bigEndian", False))
    addr = bits // 8
    end = ">" if big else "<"
    addr_mode = 3 if bits == 64 else 2
    ncores = num(sc.get("numCores", 1))
    types = sc.get("types", {})
    sizes = sc.get("structSizes", {})
    omit = set(sc.get("omitStructs", []))
    os.makedirs(out, exist_ok=True)
    kernel = os.path.join(out, "kernel.elf")
    program_paths(sc, out)

    def omitted(overrides):
        return {m for m, v in overrides.items() if v is None}

    ul1_over, ul2_over, ul3_over = sc.get("ul1", {}), sc.get("ul2", {}), sc.get("ul3", {})
    ul1 = Struct("_UL1", UL1_MEMBERS, omitted(ul1_over), types, addr, sizes.get("_UL1"))
    ul3 = Struct("_UL3", UL3_MEMBERS, omitted(ul3_over), types, addr, sizes.get("_UL3"))
    ul2 = Struct("_UL2", UL2_MEMBERS, omitted(ul2_over), types, addr,
                 sizes.get("_UL2", UL2_SIZE))
    structs = [s for s in (ul1, ul2, ul3) if s.name not in omit]
    for s in structs:
        s.described = num(sc.get("osaStructSizes", {}).get(s.name, s.size))

    image = Image()
    labels = list(sc.get("labels", []))
    defines = {}
    layout = {s.name: {"size": s.size,
                       "members": {m: [o, n] for m, o, n, _ in s.members}} for s in structs}

    flat = sc.get("flatLog")
    # Parts of the log's memory left out of the image: "_UL1", "_UL3",
    # "descriptors", "failureReason".
    omit_memory = set(sc.get("omitMemory", []))

    def put(what, address, data):
        if what not in omit_memory:
            image.put(address, data)

    sections = []
    if flat is None:
        globals_at = num(sc.get("globalsAddress", 0x10000))
        percpu_at = num(sc.get("perCpuAddress", 0x11000))
        array_at = num(sc.get("descriptorArrayAddress", 0x12000))
        fail_at = num(sc.get("failureAddress", 0x13000))
        descs = list(sc.get("descriptors", []))
        stride = ul2.size
        try:
            made, regions, newest, described = build_log(
                sc, Target(big, addr), len(descs), num(sc.get("chunkSize", 4096)),
                num(sc.get("chunkDataOffset", 0)))
        except LogError as e:
            raise SystemExit("records: %s" % e)
        descs += made
        for index, links in sc.get("relink", {}).items():
            descs[num(index)] = dict(descs[num(index)], **links)
        for at, data, _ in regions:
            put("chunks", at, data)
        if sc.get("kernelChunkFile"):
            # The kernel chunks as the debugger saves them: host byte order,
            # a range count, {address, length} per range, then the bytes;
            # one range per chunk's used part.
            kernel_parts = [(at, data) for at, data, k in regions if k]
            with open(os.path.join(out, "kernel_chunks.bin"), "wb") as f:
                f.write(struct.pack("=Q", len(kernel_parts)))
                for at, data in kernel_parts:
                    f.write(struct.pack("=QQ", at, len(data)))
                for _, data in kernel_parts:
                    f.write(data)
        with open(os.path.join(out, "log.json"), "w") as f:
            json.dump({"cores": described}, f, indent=1)
            f.write("\n")

        def daddr(i):
            if i is None:
                return 0
            if isinstance(i, dict):
                return array_at + num(i["index"]) * stride + num(i.get("plus", 0))
            return array_at + num(i) * stride

        labels.append({"name": "ul_globals", "address": globals_at, "size": ul1.size})
        defines["_MUL1"] = "ul_globals"
        wap = sc.get("wap", {})
        oldest = sc.get("oldestDecodable", 0 if descs else None)
        if made and "oldestDecodable" not in sc:
            # The oldest chunk of any core bounds what is decodable.
            oldest = min(range(len(descs)), key=lambda i: num(descs[i].get("beginTime", 0)))
        v1 = {"_7": MAGIC, "_9": 1, "_8": 0, "_12": 0,
              "_10": fail_at if "failureReason" in sc else 0,
              "_11": sc.get("logVersion", 4), "_1": array_at, "_2": len(descs),
              "_3": sc.get("chunkSize", 4096), "_16": sc.get("chunkDataOffset", 0),
              "_5": percpu_at, "_14": len(descs), "_15": daddr(oldest),
              "_17": wap.get("bufferAddress", 0x14000), "_18": wap.get("used", 0),
              "_19": wap.get("size", 0x100)}
        v1.update({k: v for k, v in ul1_over.items() if v is not None})
        put("_UL1", globals_at, ul1.pack(v1, big))
        cores = sc.get("cores", [{}] * ncores)
        per = bytearray()
        for ci, c in enumerate(cores):
            heads = newest[ci] if ci < len(newest) else (None, None)
            v3 = {"_1": daddr(c.get("newestKernel", heads[0])),
                  "_2": daddr(c.get("newestTask", heads[1])),
                  "_3": num(c.get("apertureStart", 0x100000)),
                  "_4": num(c.get("apertureEnd", 0x1FFFFF))}
            v3.update({k: v for k, v in ul3_over.items() if v is not None})
            per += ul3.pack(v3, big)
        put("_UL3", percpu_at, per)
        arr = bytearray()
        for d in descs:
            v2 = {"_1": num(d.get("kernelFirst", 0)), "_5": daddr(d.get("older")),
                  "_6": daddr(d.get("newer")), "_7": num(d.get("bytesUsed", 0)),
                  "_10": num(d.get("beginTime", 0)),
                  "_11": int(bool(d.get("discontinuity", 0))),
                  "_12": int(bool(d.get("invalidationMarker", 0))),
                  "_13": int(bool(d.get("flag13", 0))),
                  "_14": int(bool(d.get("hasKernelEvents", 0)))}
            arr += ul2.pack(v2, big)
        put("descriptors", array_at, arr)
        if "failureReason" in sc:
            text = sc["failureReason"].encode()[:256]
            put("failureReason", fail_at, text + bytes(256 - len(text)))
    else:
        tb_at = num(flat.get("tracebufAddress", 0x80000))
        tb_size = num(flat.get("tracebufSize", 0x2000))
        cfg_at = num(flat.get("configAddress", 0x90000))
        sections += [
            {"name": ".tracebuf", "type": 8, "flags": 3, "addr": tb_at, "size": tb_size,
             "align": 8},
            {"name": ".traceconfigspace", "flags": 3, "addr": cfg_at, "data": bytes(24),
             "align": 8},
        ]
        put("traceconfigspace", cfg_at, struct.pack(end + "QQQ", num(flat.get("K", 0)),
                                      num(flat.get("T", 0)), num(flat.get("B", 0))))

    for n, v in sc.get("defines", {}).items():
        defines[n] = v
    osa = build_osa(structs, defines, addr_mode)
    osa_path = os.path.join(out, "osa.dbg")
    with open(osa_path + ".json", "w") as f:
        json.dump(osa, f, indent=1)
    stgen(stgen_path, "write-dbg", osa_path + ".json", osa_path)
    with open(osa_path, "rb") as f:
        osa_bytes = f.read()
    if "osaTruncate" in sc:
        osa_bytes = osa_bytes[:num(sc["osaTruncate"])]
    if "osaHex" in sc:
        osa_bytes = bytes.fromhex(sc["osaHex"])
    if sc.get("emptyOsa"):
        sections.append({"name": ".osa", "data": b""})
    elif not sc.get("noOsa"):
        sections.append({"name": ".osa", "data": osa_bytes, "align": 8})
    kernel_image = sc.get("kernelImage")
    if kernel_image is not None:
        # The kernel's own text with its patch table and log-point
        # descriptions.
        k = KavroSections(bits == 64, big, num(kernel_image.get("patchAddress", 0x9000)))
        for p in kernel_image.get("patches", []):
            k.site(num(p["address"]), num(p["kind"]), num(p.get("count", 4)))
        for lp in kernel_image.get("logPoints", []):
            at = k.site(num(lp["address"]), num(lp.get("kind", 3)), num(lp.get("count", 4)))
            k.text(at, lp["text"])
        sections += [
            {"name": ".text", "flags": SHF_ALLOC | SHF_EXEC,
             "addr": num(kernel_image.get("textAddress", 0x8000)),
             "data": bytes(num(kernel_image.get("textSize", 0x1000))), "align": 8,
             "_text": True},
            {"name": ".qxpepatch", "flags": SHF_ALLOC, "addr": k.patch_address,
             "data": bytes(k.patch), "align": 8},
            {"name": ".aerie", "data": bytes(k.aerie), "align": 8},
        ]
    headers = write_elf(kernel, [{f: v for f, v in x.items() if not f.startswith("_")}
                                 for x in sections],
                        bits=bits, big=big, etype=2, machine=MACHINES[(bits, big)])
    for i, x in enumerate(sections):
        x["_offset"] = headers[i + 1][4]

    dnm_path = os.path.join(out, "kernel.dnm")
    with open(dnm_path + ".json", "w") as f:
        json.dump(dnm_json(labels, [x for x in sections if "addr" in x], addr_mode), f,
                  indent=1)
    stgen(stgen_path, "write", dnm_path + ".json", dnm_path)

    with open(kernel + ".uids", "w") as f:
        json.dump(sc.get("uids", []), f, indent=1)
        f.write("\n")

    for lay in sc.get("regLayouts", []):
        data = b"".join(struct.pack(end + "IIII", num(g.get("first", 0)), num(g["count"]),
                                    num(g.get("width", addr)), num(g.get("presenceBit", 0)))
                        for g in lay.get("groups", []))
        image.put(num(lay["address"]), data + bytes(16))
    for r in sc.get("memory", []):
        data = bytes.fromhex(r["hex"]) if "hex" in r else r["text"].encode()
        image.put(num(r["address"]), data, num(r.get("aid", 0xFFFFFFFFFFFFFFFF)))
    image.write(os.path.join(out, "memory.img"))
    write_programs(sc, out, stgen_path, bits, big)

    major = num(sc.get("cpuMajor", 24 if not big else 16))
    lines = [
        "TS freq: TIMESTAMP_FREQUENCY=%d" % num(sc.get("timestampFrequency", 100000000)),
        "Endian: %s" % ("big" if big else "little"),
        "Num Cores: %d" % ncores,
        "CPU Major: %d" % major,
        "CPU Minor: %d" % num(sc.get("cpuMinor", 0)),
        "Kernel: yes",
        "Address space: kernel",
        "Number: %d" % num(sc.get("kernelNumber", 2)),
        "ASID: %d" % num(sc.get("kernelAid", 2)),
        "Uniquifier: %d" % num(sc.get("kernelUniquifier", 1)),
        "Executable: %s" % os.path.abspath(kernel),
    ]
    for space in sc.get("addressSpaces", []):
        exe = space.get("executable", "")
        if exe.startswith("@"):
            exe = os.path.abspath(os.path.join(out, exe[1:]))
        lines += ["Address space: %s" % space["name"],
                  "Number: %d" % num(space.get("number", 0)),
                  "ASID: %d" % num(space["aid"]),
                  "Uniquifier: %d" % num(space.get("uniquifier", 1))]
        if exe:
            lines.append("Executable: %s" % exe)
        lines.append("Rewindor: %s" % ("yes" if space.get("rewindor") else "no"))
        for task in space.get("tasks", []):
            lines += ["Task: %d %s" % (num(task["tid"]), task.get("name", "")),
                      "Number: %d" % num(task.get("number", 0)),
                      "Paused: %d" % (1 if task.get("paused") else 0)]
    with open(os.path.join(out, "info.list"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(out, "layout.json"), "w") as f:
        json.dump(layout, f, indent=1, sort_keys=True)
        f.write("\n")


def main():
    args = sys.argv[1:]
    if args and args[0] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    batch = bool(args) and args[0] == "--batch"
    if batch:
        args = args[1:]
    if len(args) != 4 or args[2] != "--stgen":
        raise SystemExit(__doc__)
    try:
        with open(args[0]) as f:
            scenario = json.load(f, object_hook=ScenarioObject)
    except OSError as e:
        raise SystemExit("gen_demux_scenario: cannot read %s: %s" % (args[0], e.strerror))
    except ValueError as e:
        raise SystemExit("gen_demux_scenario: %s is not JSON: %s" % (args[0], e))
    scenarios = scenario if batch else [scenario]
    if not isinstance(scenarios, list) or not all(isinstance(s, dict) for s in scenarios):
        raise SystemExit("gen_demux_scenario: %s is not %s" % (
            args[0], "an array of objects" if batch else "a JSON object"))
    for i, one in enumerate(scenarios):
        try:
            generate(one, os.path.join(args[1], str(i)) if batch else args[1], args[3])
        except MissingKey as e:
            raise SystemExit("gen_demux_scenario: %s%s: missing key %s" % (
                args[0], " (scenario %d)" % i if batch else "", e))
    return 0


if __name__ == "__main__":
    sys.exit(main())
