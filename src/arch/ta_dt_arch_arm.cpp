// The ARM back end. It decodes 32-bit ARM-state words only: every address is
// taken as ARM code, so the neighbouring instructions are always 4 bytes
// away. It recognises the compiler's instrumentation (r5 is the DTrace
// pointer, r6 its scratch register), classifies stores, loads and branches,
// and stops the process on the few patterns it does not support.
#include <cstdarg>
#include <cstdio>

#include "arch/ta_dt_arch.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"

namespace {

constexpr int32_t kScratch = 6;
constexpr int32_t kPointer = 5;
// The bitmap with one bit for each register starts at this index, as SpecialSimulation uses it.
constexpr uint32_t kNumRegs = 2326;
// The exclusive-or with 0 leaves r6 as it is, so this word can stand in the code purely as a mark.
// The two marks differ only in their immediate, which is how sequenceWord's callers tell start
// from end.
constexpr uint32_t kSeqStartMark = 0xE2266000;  // eor r6, r6, #0
constexpr uint32_t kBlockEndMark = 0xE2266001;  // eor r6, r6, #1

// The first four pairs tie pc, lr, sp and the DTrace pointer r5 to the numbers 2322 to 2325; the
// last pair only fills the table.
const DTArchRegPair kRegTable[5] = {{15, 2322}, {14, 2323}, {13, 2324}, {5, 2325}, {0, 0}};

// Ends the process with status 1 through the exit hook, so the history
// buffer and the trace streams are finished before it goes.
[[noreturn]] void panicWith(const char* prefix, const char* format, va_list args) {
  char message[512];
  int32_t n = gen_snprintf(message, sizeof message, "%s", prefix);
  // n is where the message goes on after the prefix. If the prefix failed or did not fit, the
  // message starts at 0 and replaces it.
  if (n < 0 || n >= static_cast<int32_t>(sizeof message)) n = 0;
  gen_vsnprintf(message + n, sizeof message - static_cast<size_t>(n), format, args);
  // 600 bytes hold the longest message of 511 characters together with the fixed text around it,
  // so the final newline is not cut off.
  char line[600];
  gen_snprintf(line, sizeof line, "ta_dt_arch_arm panic: %s\n", message);
  std::fputs(line, stderr);
  std::fflush(stderr);
  std::fputs(line, stdout);
  std::fflush(stdout);
  gen_call_exit_hook(1);
}

[[noreturn]] void dt_arch_panic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // There is no va_end because panicWith does not return.
  panicWith("", format, args);
}

[[noreturn]] void dt_arch_not_implemented(const char* format, ...) {
  va_list args;
  va_start(args, format);
  panicWith("Not yet implemented: ", format, args);
}

// --- code reads ---

// The address space the current operation reads from: the one it was given,
// else the decoder's current one.
DemuxAddressSpace* code_as = nullptr;

// Sets the address space for the helpers, which take only a pc, and puts the former one back on
// each way out. Operations open a scope before they read code, and scopes may nest. Copying is
// ruled out because a copy would restore the saved value a second time.
struct CodeScope {
  DemuxAddressSpace* saved;
  explicit CodeScope(DemuxAddressSpace* as) : saved(code_as) { code_as = as; }
  ~CodeScope() { code_as = saved; }
  CodeScope(const CodeScope&) = delete;
  CodeScope& operator=(const CodeScope&) = delete;
};

// The word has a meaning only when the result is true, so callers test the result before they use
// it.
bool readWord(uint64_t pc, uint32_t* word) { return dt_ReadCodeWordAS(code_as, pc, *word); }

// count must be below 32, since the shift would be undefined otherwise.
uint32_t bits(uint32_t w, int lo, int count) { return (w >> lo) & ((1u << count) - 1); }
int32_t rd(uint32_t w) { return static_cast<int32_t>(bits(w, 12, 4)); }
int32_t rn(uint32_t w) { return static_cast<int32_t>(bits(w, 16, 4)); }
int32_t popcount16(uint32_t w) { return __builtin_popcount(w & 0xFFFF); }

// --- recognised words ---

bool instStoreWord(uint32_t w, int32_t* reg, bool* offsetKind) {
  uint32_t imm = w & 0xFFF;
  // This is str rT, [r5, #imm] with a word offset of up to 136, which leaves r5 alone, so such
  // records need a separate add to move the pointer. The post form, str rT, [r5], #4, moves it by
  // itself.
  bool offset = (w & 0xFFFF0000) == 0xE5850000 && imm % 4 == 0 && imm <= 136;
  bool post = (w & 0xFFFF0000) == 0xE4850000 && imm == 4;
  if (!offset && !post) return false;
  // The outputs are written only on a match, which lets callers preset them with -1 or false.
  if (reg != nullptr) *reg = rd(w);
  if (offsetKind != nullptr) *offsetKind = offset;
  return true;
}

bool instStoreAt(uint64_t pc, int32_t* reg = nullptr, bool* offsetKind = nullptr) {
  uint32_t w;
  return readWord(pc, &w) && instStoreWord(w, reg, offsetKind);
}

bool instStoreOfScratch(uint64_t pc) {
  int32_t reg = -1;
  return instStoreAt(pc, &reg) && reg == kScratch;
}

bool offsetStoreOfScratch(uint64_t pc) {
  int32_t reg = -1;
  bool offset = false;
  return instStoreAt(pc, &reg, &offset) && reg == kScratch && offset;
}

bool timestampWord(uint32_t w) {
  // All four words put their result in r6. The second leaves its other destination register free,
  // and the last is mov r6, #0, so a constant zero counts as a time read too.
  return w == 0xEE196F1D || (w & 0xFFF0FFFF) == 0xEC506F0E || w == 0xEE116510 || w == 0xE3A06000;
}

bool timestampAt(uint64_t pc) {
  uint32_t w;
  return readWord(pc, &w) && timestampWord(w);
}

// Width of strex, strexb, strexh and strexd; 0 for anything else.
int32_t exclusiveWidth(uint32_t w) {
  // The condition field is not looked at. In the next test the even codes from 0x18 to 0x1E are
  // the stores, while the odd ones are the matching exclusive loads and give 0.
  if (bits(w, 4, 8) != 0xF9) return 0;
  switch (bits(w, 20, 8)) {
    case 0x18: return 4;
    case 0x1C: return 1;
    case 0x1E: return 2;
    case 0x1A: return 8;
    default: return 0;
  }
}

int32_t exclusiveWidthAt(uint64_t pc) {
  uint32_t w;
  return readWord(pc, &w) ? exclusiveWidth(w) : 0;
}

// blx with an immediate, in both halfword positions of the target. directCallWord takes bl with
// the always condition only.
bool thumbCallWord(uint32_t w) { return (w & 0xFE000000) == 0xFA000000; }
bool directCallWord(uint32_t w) { return (w >> 24) == 0xEB; }

bool glueStartAt(uint64_t pc) {
  uint32_t a, b, c;
  // b .+12 jumps over the next two words. The middle word may be zero or one of two no-ops, and
  // the third restores lr, either from the stack or from r12.
  if (!readWord(pc, &a) || a != 0xEA000001) return false;
  if (!readWord(pc + 4, &b) || (b != 0 && b != 0xE1A00000 && b != 0xE320F000)) return false;
  return readWord(pc + 8, &c) && (c == 0xE49DE004 || c == 0xE1A0E00C);
}

uint32_t shifterImm(uint32_t w) {
  uint32_t imm8 = w & 0xFF;
  uint32_t rot = 2 * bits(w, 8, 4);
  // A rotation of 0 is kept apart because shifting a 32-bit value by 32 is undefined. The field
  // 0xE11 means 0x11 rotated right by 28, which is 0x110 = 272.
  return rot == 0 ? imm8 : (imm8 >> rot) | (imm8 << (32 - rot));
}

// add or sub rD, rN, #imm (the value negated for sub).
bool matchAddImmWord(uint32_t w, int32_t* n, int32_t* d, uint32_t* value) {
  bool add = (w & 0xFFE00000) == 0xE2800000;
  bool sub = (w & 0xFFE00000) == 0xE2400000;
  if (!add && !sub) return false;
  *n = rn(w);
  *d = rd(w);
  *value = add ? shifterImm(w) : 0u - shifterImm(w);
  // A sub is returned as the 32-bit negative, so callers can add the value in both cases.
  return true;
}

// Matches add or sub r5, r5, #imm, the step that moves the record pointer past words written with
// the offset form. The value is in bytes.
bool pointerAdvanceAt(uint64_t pc, uint32_t* value = nullptr) {
  uint32_t w, v;
  int32_t n, d;
  if (!readWord(pc, &w) || !matchAddImmWord(w, &n, &d, &v) || n != kPointer || d != kPointer)
    return false;
  if (value != nullptr) *value = v;
  return true;
}

// sub rD, pc, #imm8: the loaded address minus pc is 8 - imm8.
bool adrPCWord(uint32_t w, int32_t* d, int32_t* offset) {
  // The mask also demands a rotation of 0. pc reads as the instruction's address plus 8, so #8
  // gives offset 0 and #7 gives offset 1, the two values detectImpl looks for.
  if ((w & 0xFFFF0F00) != 0xE24F0000) return false;
  *d = rd(w);
  *offset = 8 - static_cast<int32_t>(w & 0xFF);
  return true;
}

// A constant loaded into a register by one or two instructions: address is that of the first one,
// and length is 4 or 8 bytes.
struct ImmLoad {
  int32_t reg;
  uint32_t value;
  uint64_t address;
  int32_t length;
};

bool matchMovImmToReg(uint64_t pc, ImmLoad* out) {
  uint32_t w;
  if (!readWord(pc, &w)) return false;
  // address and reg are filled in before the form is known, so out is to be used only after a true
  // result.
  out->address = pc;
  out->reg = rd(w);
  if ((w & 0xFFEF0000) == 0xE3A00000) {
    out->value = shifterImm(w);
    out->length = 4;
    uint32_t next, v;
    int32_t n, d;
    // A constant that no single mov can encode is built by mov and add. 273 is such a value: mov
    // r6, #272 and add r6, r6, #1 are read as one load of 273 with length 8.
    if (readWord(pc + 4, &next) && matchAddImmWord(next, &n, &d, &v) && n == out->reg &&
        d == out->reg) {
      out->value += v;
      out->length = 8;
    }
    return true;
  }
  if ((w & 0xFF7F0000) == 0xE51F0000) {
    uint32_t imm = w & 0xFFF;
    // The literal lies relative to pc, which reads as the address plus 8, and bit 23 gives the
    // direction. If the literal cannot be read there is no match.
    uint64_t literal = (w & (1u << 23)) != 0 ? pc + 8 + imm : pc + 8 - imm;
    out->length = 4;
    return readWord(literal, &out->value);
  }
  if ((w & 0xFFF00000) == 0xE3000000) {
    // movw splits its 16 bits into 4 and 12: 0xE3016234 loads 0x1234 into r6. A movt #5 for the
    // same register right behind it makes that 0x51234.
    out->value = (bits(w, 16, 4) << 12) | (w & 0xFFF);
    uint32_t next;
    if (!readWord(pc + 4, &next)) return false;
    out->length = 4;
    if ((next & 0xFFF00000) == 0xE3400000 && rd(next) == out->reg) {
      out->value |= ((bits(next, 16, 4) << 12) | (next & 0xFFF)) << 16;
      out->length = 8;
    }
    return true;
  }
  return false;
}

// The immediate load at pc - 4 or pc that reaches pc; remaining is the
// number of its bytes from pc on.
bool findImmLoad(uint64_t pc, ImmLoad* out, int32_t* remaining) {
  for (int32_t distance : {4, 0}) {
    ImmLoad load;
    // The earlier address is tried first, so that the second word of a two-word load is seen as
    // its tail and not as something new. The length test drops a one-word load that ends before
    // pc. With movw at 0x100 and movt at 0x104, pc = 0x104 has 4 bytes remaining and pc = 0x100
    // has 8.
    if (matchMovImmToReg(pc - static_cast<uint64_t>(distance), &load) && load.length > distance) {
      *out = load;
      *remaining = load.length - distance;
      return true;
    }
  }
  return false;
}

// --- stores and loads ---

enum class Mode { Store, Load };

// One decoder for two questions: in Store mode the result is the width in bytes, in Load mode the
// destination register. def is returned for everything else and for unreadable words; Load callers
// pass -1 because 0 is a real register.
int32_t storeOrLoadReg(uint64_t pc, Mode mode, int32_t def) {
  uint32_t w;
  if (!readWord(pc, &w)) return def;
  const bool store = mode == Mode::Store;
  const uint32_t cond = w >> 28;
  const uint32_t op3 = bits(w, 25, 3);
  const bool L = (w & (1u << 20)) != 0;
  const bool P = (w & (1u << 24)) != 0;
  const bool W = (w & (1u << 21)) != 0;
  const bool B = (w & (1u << 22)) != 0;
  const int32_t rt = rd(w);
  if (cond != 15) {
    // Bit 4 set in the register-offset space means a media instruction, not a load or store.
    if (op3 == 2 || (op3 == 3 && (w & 0x10) == 0)) {
      if (store && !L) return B ? 1 : 4;
      if (!store && L) return rt;
    } else if (op3 == 4) {
      if (store && !L) return 4 * popcount16(w);
      // A multiple load has an answer only when its list holds a single register: pop {pc} has the
      // list 0x8000 and gives 15. classifyBranch handles longer lists itself.
      if (!store && L && popcount16(w) == 1) return __builtin_ctz(w & 0xFFFF);
    } else if (op3 == 6 || op3 == 7) {
      if (bits(w, 21, 5) == 0 || bits(w, 24, 2) == 3) return def;
      uint32_t cp = bits(w, 8, 4);
      if (cp == 10 || cp == 11) {
        // Bit 8 tells the double-precision coprocessor 11 from the single-precision 10.
        if (store && P && !W && !L) return (w & 0x100) != 0 ? 8 : 4;
        if (!store && P && !W && L) {
          // Floating-point registers are numbered from 245 on. For single precision D is the low
          // bit of the number, for double precision the high one, so s3 gives 248 and d1 gives
          // 246.
          int32_t D = static_cast<int32_t>(bits(w, 22, 1));
          return cp == 10 ? 245 + (rt * 2 + D) : 245 + (D * 16 + rt);
        }
        if (!store && L) return 245;
      } else if (store && (w & (1u << 25)) == 0 && !L) {
        if (!(bits(w, 23, 2) == 0 && !W)) dt_arch_panic("Unimplemented generic coprocessor store");
      }
    } else if (op3 == 0) {
      uint32_t op = bits(w, 4, 4);
      if (op == 11 || op == 13 || op == 15) {
        const bool T = !P && W;
        if (store) {
          if (op == 11 && !L) return 2;
          // In this group op 15 without the load bit is strd, and op 13 without it is ldrd. That
          // is why the load side below accepts op 13 although L is clear.
          if (op == 15 && !L && !T) return 8;
        } else {
          if (L) return rt;
          if (!T && op == 13) return rt;
        }
      } else if (op == 9 && P) {
        uint32_t c = bits(w, 20, 4);
        // swp and swpb both read and write memory, so they answer in both modes.
        if (c == 0 || c == 4) return store ? (B ? 1 : 4) : rt;
        if (store) {
          switch (c) {
            case 8: return 4;
            case 10: return 8;
            case 12: return 1;
            case 14: return 2;
            default: break;
          }
        } else if (c == 9 || c == 11 || c == 13 || c == 15) {
          return rt;
        }
      }
    }
  } else if (store && bits(w, 24, 3) == 4 && bits(w, 20, 2) == 0) {
    // Advanced SIMD element and structure stores.
    uint32_t t = bits(w, 8, 4);
    if ((w & (1u << 23)) != 0) {
      // The index is made of the element size in bits 2-3 and the number of elements less one in
      // bits 0-1. t = 9 means two 4-byte elements, which is 8 bytes.
      static const int32_t kSingle[12] = {1, 2, 4, 4, 2, 4, 8, 8, 4, 8, 12, 16};
      if (t < 12) return kSingle[t];
    } else {
      // The type field fixes how many 8-byte registers are stored: four up to 3, three for 4 to 6,
      // one for 7 and two for 8 to 10.
      if (t <= 3) return 32;
      if (t <= 6) return 24;
      if (t == 7) return 8;
      if (t <= 10) return 16;
    }
  }
  if (store) {
    int32_t width = exclusiveWidth(w);
    return width != 0 ? width : def;
  }
  return def;
}

// An instrumentation store is an ordinary str and gives 4 here, so callers looking for application
// stores have to test instStoreAt or instStoreWord as well.
int32_t isStoreImpl(uint64_t pc) { return storeOrLoadReg(pc, Mode::Store, 0); }

// --- control words ---

uint32_t controlWordImpl(uint64_t pc) {
  uint64_t store = 0;
  int32_t reg = -1;
  int i = 0;
  for (; i < 3; ++i) {
    // The store of the control word is looked for at pc and the two words after it; reg takes the
    // register it stores.
    if (instStoreAt(pc + 4 * static_cast<uint64_t>(i), &reg)) break;
  }
  if (i == 3) return 0;
  store = pc + 4 * static_cast<uint64_t>(i);
  ImmLoad load;
  int32_t remaining = 0;
  // The constant must end right before the store, and in the very register that is stored. With
  // mov r6, #272, add r6, r6, #1 and the store, a pc on the add or on the store gives 273.
  if (!findImmLoad(store - 4, &load, &remaining) || remaining != 4 || load.reg != reg) return 0;
  if (i == 2) {
    ImmLoad first;
    if (!findImmLoad(pc, &first, &remaining) || remaining != 4 || first.reg != reg) return 0;
  }
  return load.value;
}

bool inRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v <= hi; }

// --- sequence scans ---

bool sequenceWord(uint32_t w, bool* isEor, uint32_t* eorImm) {
  *isEor = false;
  // Inside a sequence there are only words that write r6, stores through r5 and additions to r5.
  // Anything else ends a scan. The eor marks are reported separately, and eorImm is set only
  // together with isEor.
  if (rd(w) == kScratch) {
    if ((w >> 28) == 14 && bits(w, 26, 2) == 0) {
      if ((w & 0xFFFFF000) == 0xE2266000) {
        *isEor = true;
        *eorImm = shifterImm(w);
      }
      return true;
    }
    if ((w & 0xFD300000) == 0xE5100000) return true;
    if ((w & 0xFFB000F0) == 0xE19000B0) return true;
    if ((w & 0xFF700000) == 0xE3000000) return true;
  }
  if ((w >> 16) == 0xE585) return true;
  if ((w >> 12) == 0xE2855) return true;
  return false;
}

// Bounds both scans, so a long run of matching words cannot keep them going.
constexpr int kScanWords = 72;

uint64_t sequenceScanBack(uint64_t pc) {
  if ((pc & 1) != 0) return 0;
  uint32_t w;
  // The sequence begins one word before its start mark, hence the 4 taken off both here and in the
  // loop.
  if (readWord(pc, &w) && w == kSeqStartMark) return pc - 4;
  for (int i = 1; i <= kScanWords; ++i) {
    uint64_t a = pc - 4 * static_cast<uint64_t>(i);
    bool isEor;
    uint32_t imm = 0;
    if (!readWord(a, &w) || !sequenceWord(w, &isEor, &imm)) return 0;
    // The first mark met going back decides. A start mark means that pc lies inside the sequence;
    // an end mark means that the sequence was already over. With the mark at 0x104 and pc = 0x110,
    // the words 0x10C and 0x108 are passed and the result is 0x100.
    if (isEor) return imm == 0 ? a - 4 : 0;
  }
  return 0;
}

uint64_t sequenceScanForward(uint64_t pc) {
  uint64_t e = pc - 4;
  for (int i = 0; i < kScanWords; ++i) {
    e = pc - 4 + 4 * static_cast<uint64_t>(i);
    uint32_t w;
    bool isEor;
    uint32_t imm = 0;
    if (!readWord(e, &w) || !sequenceWord(w, &isEor, &imm)) break;
    // An end mark on the way gives 0, as does a scan that already fails on the word before pc.
    if (isEor && imm != 0) return 0;
  }
  // e is the word on which the scan stopped, and the result is the address after it. If the words
  // up to 0x10C match and 0x110 does not, the result is 0x114.
  return e >= pc ? e + 4 : 0;
}

// --- the sequence detector and branches ---

bool classifyBranch(uint64_t pc, bool* unconditional);
bool uninstrumentedBranch(uint64_t pc, uint32_t w, uint64_t* target);

// Nesting of the detector: a call into code that starts with a time read
// asks the detector about the call again, so crafted code could recurse
// without end. Past this depth the time-read rule is not tried.
int detect_depth = 0;
constexpr int kMaxDetectDepth = 8;

int32_t detectImpl(uint64_t pc, bool exact, uint64_t* start) {
  // The function has many ways out, so the nesting count is kept by a local object whose
  // destructor runs on each of them.
  struct Depth {
    Depth() { ++detect_depth; }
    ~Depth() { --detect_depth; }
  } depth;
  bool unused;
  // A time read opens a block only directly behind a branch. classifyBranch may come back to this
  // function through a call target, which the depth test bounds.
  if (detect_depth <= kMaxDetectDepth && timestampAt(pc) && classifyBranch(pc - 4, &unused)) {
    *start = pc;
    return 1;
  }
  // The store of the sequence's word: pc, or, with the exact flag clear,
  // the offset store right before a pointer advance at pc. The advance
  // publishes the word, so a task standing at it is still inside the entry
  // (its word is not yet in the log, though the block has begun).
  uint64_t store = instStoreOfScratch(pc) ? pc : 0;
  // With the offset form, pc may already stand on the add behind the store. The exact mode leaves
  // this case out.
  if (store == 0 && !exact && offsetStoreOfScratch(pc - 4) && pointerAdvanceAt(pc)) store = pc - 4;
  uint64_t e = store != 0 ? store - 4 : pc;
  uint32_t w;
  int32_t kind = 0;
  int32_t n = 0;
  uint64_t s = 0;
  int32_t d, offset;
  // The normal mode wants sub r6, pc, #7, whose result is the instruction's own address plus 1;
  // the exact mode wants #8 and so offset 0.
  if (readWord(e, &w) && adrPCWord(w, &d, &offset) && d == kScratch && offset == (exact ? 0 : 1)) {
    s = e;
    kind = 1;
    n = 4;
  } else {
    ImmLoad load;
    int32_t remaining = 0;
    uint32_t next;
    // The constants 273, 276 and 277 mark an entry, but the same load may also occur inside a
    // marked sequence or in front of a start mark. Both cases are turned down here.
    if (!findImmLoad(e, &load, &remaining) || load.reg != kScratch ||
        (load.value != 273 && load.value != 276 && load.value != 277) ||
        sequenceScanBack(e) != 0 || !readWord(e + 4, &next) || next == kSeqStartMark)
      return 0;
    // 277 opens an ordinary block like the address form, and 273 and 276 give kind 3. For 276 and
    // 277 the constant is enough; 273 must also be followed by its store.
    kind = load.value == 277 ? 1 : 3;
    s = load.address;
    if (load.value != 273) {
      *start = s;
      return kind;
    }
    n = remaining;
  }
  if (store == 0) {
    // With no store at hand, pc is on the load, and the store of r6 has to follow the rest of it:
    // from the mov of a mov and add pair n is 8, from the add it is 4.
    if (!instStoreOfScratch(e + static_cast<uint64_t>(n))) return 0;
  } else if (e + static_cast<uint64_t>(n) != store) {
    return 0;
  }
  *start = s;
  // start is written only together with a non-zero kind, and it must not be null.
  return kind;
}

// Whether a sequence found by the detector begins exactly at pc.
bool sequenceStartAt(uint64_t pc) {
  uint64_t s = 0;
  return detectImpl(pc, false, &s) != 0 && s == pc;
}

bool uninstrumentedBranch(uint64_t pc, uint32_t w, uint64_t* target) {
  if (thumbCallWord(w)) {
    // Code in the other instruction set is not decoded. Such a call is accepted only if an entry
    // sequence follows it, which makes it the end of a block; otherwise the process stops.
    if (!sequenceStartAt(pc + 4)) dt_arch_not_implemented("dt_IsUninstrumentedBranch(): ARM->Thumb");
    return false;
  }
  if (directCallWord(w)) {
    // Shifting left by 8 and back extends the sign of the 24-bit word offset, which counts from pc
    // + 8. 0xEB000000 calls pc + 8 and 0xEBFFFFFE, with -2, calls itself.
    int32_t imm = static_cast<int32_t>(w << 8) >> 8;
    uint64_t t = pc + 8 + static_cast<uint64_t>(static_cast<int64_t>(imm) * 4);
    if (target != nullptr) *target = t;
    return !sequenceStartAt(t);
  }
  return false;
}

bool classifyBranch(uint64_t pc, bool* unconditional) {
  *unconditional = false;
  uint32_t w;
  // An unreadable word counts as a branch but leaves unconditional false, so IsUnconditionalBranch
  // answers no for it.
  if (!readWord(pc, &w)) return true;
  // Neither a call that returns from uninstrumented code nor the branch of the glue ends the
  // block, so both have to be ruled out before the general patterns match them.
  if (uninstrumentedBranch(pc, w, nullptr) || glueStartAt(pc)) return false;
  const uint32_t cond = w >> 28;
  const uint32_t op3 = bits(w, 25, 3);
  if (cond == 15) {
    if (op3 == 5 || (op3 == 4 && (w & (1u << 22)) != 0 && (w & (1u << 20)) == 0)) {
      *unconditional = true;
      return true;
    }
    return false;
  }
  *unconditional = cond == 14;
  int32_t loaded = storeOrLoadReg(pc, Mode::Load, -1);
  // A load is a branch exactly when it loads pc. The result is final: no later test is needed for
  // a word known to be a load.
  if (loaded != -1) return loaded == 15;
  // Data processing that writes pc is a branch too. The excluded opcode group holds the compares
  // and tests, which have no destination register; bx and blx lie in it and get their own test
  // below.
  if (bits(w, 26, 2) == 0 && rd(w) == 15 && bits(w, 23, 2) != 2) return true;
  if (op3 == 5) return true;
  if ((w & 0x0FFFFFF0) == 0x012FFF10 || (w & 0x0FFFFFF0) == 0x012FFF30) return true;
  // A multiple load with pc in its list, as in pop {r4, pc}. The single-register list was already
  // answered by the load test.
  if (op3 == 4 && (w & (1u << 20)) != 0 && (w & (1u << 15)) != 0) return true;
  return false;
}

bool isBranchImpl(uint64_t pc) {
  bool unconditional;
  return classifyBranch(pc, &unconditional);
}

bool isEndOfBasicBlockImpl(uint64_t pc) {
  uint32_t w;
  // The end mark closes a block by itself, even though control simply runs on to the next word.
  if (readWord(pc, &w) && w == kBlockEndMark) return true;
  bool unconditional;
  if (!classifyBranch(pc, &unconditional)) return false;
  if (unconditional) return true;
  // A conditional branch followed by another branch is the first half of a pair, and the block
  // then ends at the second one.
  return !isBranchImpl(pc + 4);
}

// Returns the start of the entry sequence of pc's block, or 0 when none is found. The cache is
// asked first, then the detector at pc, and only then does the walk back begin.
uint64_t blockStartImpl(uint64_t pc) {
  uint64_t cached = dt_LookupBlockStart(code_as, pc);
  if (cached != 0) return cached;
  uint64_t s = 0;
  if (detectImpl(pc, false, &s) != 0) return s;
  int visited = 0;
  for (uint64_t a = pc - 4;; a -= 4) {
    ++visited;
    uint32_t w;
    // This comes before the sequence test, so that the walk does not cross into the block before
    // and return its start.
    if (!readWord(a, &w) || isEndOfBasicBlockImpl(a)) return 0;
    if (sequenceStartAt(a)) {
      // Walks of five words or more are stored under the original pc; shorter ones are simply
      // repeated.
      if (visited > 4) dt_CacheBlockStart(code_as, pc, a);
      return a;
    }
  }
}

// --- volatile accesses ---

bool sysRegReadWord(uint32_t w, int32_t* dest) {
  bool mrs = bits(w, 16, 12) == 0x10F && (w & 0xFFF) == 0;
  uint32_t vreg = bits(w, 16, 4);
  // vmrs counts only for system registers other than 0, 1 and 8. The mrc and mrrc forms are
  // limited to coprocessors 14 and 15.
  bool vmrs = bits(w, 20, 8) == 0xEF && (w & 0xFFF) == 0xA10 && vreg != 0 && vreg != 1 && vreg != 8;
  uint32_t cp = bits(w, 8, 4);
  bool mrc = bits(w, 24, 4) == 0xE && (w & (1u << 20)) != 0 && (w & 0x10) != 0 && (cp == 14 || cp == 15);
  bool mrrc = bits(w, 20, 8) == 0xC5 && (cp == 14 || cp == 15);
  if (!mrs && !vmrs && !mrc && !mrrc) return false;
  *dest = rd(w);
  return true;
}

bool volatileCode(uint32_t v) {
  return v == 352 || v == 367 || v == 380 || inRange(v, 336, 341);
}

uint32_t separatedVolatileImpl(uint64_t pc) {
  uint32_t w;
  // A vmov from a single-precision register to r6 may come before the store of the value, so it is
  // stepped over.
  if (readWord(pc, &w) && (w & 0xFFF0FF7F) == 0xEE106A10) pc += 4;
  if (instStoreAt(pc)) {
    // From the store of the value, the control word lies in the words after it and takes
    // precedence over one found at this place.
    uint32_t v = controlWordImpl(pc + 4);
    if (volatileCode(v)) return v;
  }
  uint32_t v = controlWordImpl(pc);
  return volatileCode(v) ? v : 0;
}

// --- store scans ---

// The application store an instrumented store's records lead to: 0 when a
// block ends first or five other words pass.
uint64_t scanToAppStore(uint64_t pc, bool* allOffsetKind) {
  *allOffsetKind = true;
  int budget = 5;
  for (uint64_t a = pc;; a += 4) {
    uint32_t w;
    if (!readWord(a, &w) || isEndOfBasicBlockImpl(a)) return 0;
    bool offset = false;
    // The record stores are passed without using up the budget. They must be tested before
    // isStoreImpl, which would take the first of them for the application store.
    if (instStoreWord(w, nullptr, &offset)) {
      if (!offset) *allOffsetKind = false;
      continue;
    }
    if (isStoreImpl(a) != 0) return a;
    if (--budget == 0) return 0;
  }
}

// Looks for a record that is only partly written when the application store comes. Such records
// are not supported, so finding one stops the process. Otherwise the result is false, and width
// and words are left as they were.
bool fragmentedImpl(uint64_t pc, int32_t* width, int32_t* words, int32_t depth) {
  uint64_t store = 0;
  bool found = false;
  for (int i = 0; i < 5; ++i) {
    uint64_t a = pc + 4 * static_cast<uint64_t>(i);
    if (isEndOfBasicBlockImpl(a)) return false;
    if (isStoreImpl(a) != 0) {
      store = a;
      found = true;
      break;
    }
  }
  if (!found) return false;
  bool offset = false;
  // The first store within five words has to be a record store of the offset form; a record of
  // post-indexed stores is not looked at.
  if (!instStoreAt(store, nullptr, &offset) || !offset) return false;
  uint64_t next = store + 4;
  int32_t w = isStoreImpl(next);
  bool fragmented = w != 0 && !instStoreAt(next);
  if (!fragmented && depth > 0) {
    int32_t inner = 0;
    fragmented = fragmentedImpl(next, &inner, words, depth - 1) && inner == 8 &&
                 demux_dtrace_word_size == 4;
  }
  if (fragmented) dt_arch_panic("FragmentedStoreInstrumentationInternal_");
  (void)width;
  return false;
}

// ============ the operations ============

uint64_t PreviousPC(uint64_t pc) { return pc - 4; }
uint64_t NextPC(uint64_t pc) { return pc + 4; }

bool IsInstrumentationStoreWithSourceReg(uint64_t pc, int32_t* reg) {
  CodeScope scope(dt_current_as);
  return instStoreAt(pc, reg);
}

bool IsInstrumentationLoad(uint64_t pc) {
  CodeScope scope(dt_current_as);
  return storeOrLoadReg(pc, Mode::Load, -1) == kScratch;
}

bool FragmentedStoreInstrumentationInternal_(uint64_t pc, int32_t* width, int32_t* words,
                                             int32_t depth) {
  CodeScope scope(dt_current_as);
  return fragmentedImpl(pc, width, words, depth);
}

int32_t StoreHasntHappenedYet(uint64_t pc) {
  CodeScope scope(dt_current_as);
  int32_t w = isStoreImpl(pc);
  // An instrumentation store has a width as well, so it has to be excluded before pc can count as
  // an application store.
  if (w == 0 || instStoreAt(pc)) return 0;
  // In the atomic sequence the record follows the exclusive store, so this case is recognised by
  // the time read in front of it.
  if (timestampAt(pc - 4) && exclusiveWidthAt(pc) != 0) return w;
  uint64_t b = pc - 4;
  // With offset-form records the add to r5 may stand between the last record store and the
  // application store, so it is stepped over to reach that record store.
  if (pointerAdvanceAt(b)) b -= 4;
  uint64_t s = 0;
  if (instStoreAt(b) && detectImpl(b, false, &s) == 0) {
    uint32_t cw = controlWordImpl(b);
    // No control word, 320 to 326 and 334 are the cases in which the record comes before the
    // store. A store that belongs to a block entry was ruled out by the detector.
    if (cw == 0 || inRange(cw, 320, 326) || cw == 334) return w;
  }
  return 0;
}

uint32_t DetectControlWordInstrumentation(uint64_t pc) {
  CodeScope scope(dt_current_as);
  return controlWordImpl(pc);
}

uint32_t DetectSeparatedVolatile(uint64_t pc) {
  CodeScope scope(dt_current_as);
  return separatedVolatileImpl(pc);
}

uint32_t DetectVolatile(uint64_t pc) {
  CodeScope scope(dt_current_as);
  uint32_t w;
  int32_t dest;
  if (readWord(pc, &w)) {
    // Here a read of a system register counts as volatile access 352, like the time read.
    if (timestampWord(w) || sysRegReadWord(w, &dest)) return 352;
    if (exclusiveWidth(w) != 0) return 367;
  }
  uint32_t next = separatedVolatileImpl(pc + 4);
  // Only the word directly before the record finds the code from the next word and not from its
  // own, so one access is reported once.
  return next != 0 && separatedVolatileImpl(pc) == 0 ? next : 0;
}

bool DetectLargeVolatileLoad(uint64_t pc) {
  CodeScope scope(dt_current_as);
  return controlWordImpl(pc) == 0 && inRange(controlWordImpl(pc + 4), 353, 357);
}

int32_t DetectBasicBlockPrologue(uint64_t pc, uint64_t* start) {
  CodeScope scope(dt_current_as);
  uint64_t s = 0;
  int32_t kind = detectImpl(pc, false, &s);
  // The detector needs a place for the start, so it gets a local one; the caller's pointer may be
  // null and is written only on success.
  if (kind != 0 && start != nullptr) *start = s;
  return kind;
}

int32_t IsConditionalStore(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  return exclusiveWidthAt(pc);
}

int32_t GetConditionalStoreDest(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  uint32_t w;
  // The status register of strex is in bits 12-15 and is returned as a plain register number,
  // since a register takes one slot here.
  return readWord(pc, &w) ? rd(w) : 0;
}

bool DidConditionalStoreSucceed(uint64_t status) { return status == 0; }

bool IsEndOfBasicBlock(uint64_t pc) {
  CodeScope scope(dt_current_as);
  return isEndOfBasicBlockImpl(pc);
}

bool IsUnconditionalBranchAndLinkToImmediate(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  uint32_t w;
  // This accepts blx with an immediate only; a plain bl answers false.
  return readWord(pc, &w) && thumbCallWord(w);
}

int32_t GetVolatileDestinationRegister(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  int32_t loaded = storeOrLoadReg(pc, Mode::Load, -1);
  // Loads come first. After them follow the words that are not loads but still deliver a value: a
  // time read in r6, a system register, and the status of an exclusive store. Anything else stops
  // the process.
  if (loaded != -1) return loaded;
  uint32_t w;
  int32_t dest;
  if (readWord(pc, &w)) {
    if (timestampWord(w)) return kScratch;
    if (sysRegReadWord(w, &dest)) return dest;
    if (exclusiveWidth(w) != 0) return rd(w);
  }
  dt_arch_panic("GetVolatileDestinationRegister(): Expected a load");
}

bool PCIsBranchToUninstrumentedCode(DemuxAddressSpace* as, uint64_t pc, uint64_t* target) {
  CodeScope scope(as);
  uint32_t w;
  return readWord(pc, &w) && uninstrumentedBranch(pc, w, target);
}

int32_t IsStore(uint64_t pc) {
  CodeScope scope(dt_current_as);
  return isStoreImpl(pc);
}

uint64_t EndOfBasicBlock(uint64_t start, uint64_t limit) {
  CodeScope scope(dt_current_as);
  for (uint64_t r = start;; r += 4) {
    uint32_t w;
    if (!readWord(r, &w)) return r;
    // An entry sequence after start opens the next block, so this one ends a word before it. start
    // itself is not asked, since it may be that very sequence.
    if (r != start && sequenceStartAt(r)) return r - 4;
    if (isBranchImpl(r)) return r;
    if (r + 4 == limit) return r;
  }
}

uint64_t PCBeforeBranchPair(uint64_t pc, uint64_t next) {
  CodeScope scope(dt_current_as);
  bool unconditional;
  // For an unconditional branch directly behind another branch, the pair is represented by its
  // first word. With branches at 0x100 and 0x104 and next = 0x108, the result is 0x100; in other
  // cases pc comes back as it is.
  if (next == pc + 4 && classifyBranch(pc, &unconditional) && unconditional &&
      isBranchImpl(pc - 4))
    return pc - 4;
  return pc;
}

uint64_t StackEntryPrologueStart(uint64_t pc) {
  CodeScope scope(dt_current_as);
  // Looking up the block from pc - 4 also serves a pc right behind the entry sequence. Kind 3
  // covers the markers 273 and 276.
  uint64_t s = blockStartImpl(pc - 4);
  uint64_t found = 0;
  return s != 0 && detectImpl(s, false, &found) == 3 ? s : 0;
}

uint64_t BlockStartFromPC(DemuxAddressSpace* as, uint64_t pc, void*, void*) {
  CodeScope scope(as);
  return blockStartImpl(pc);
}

int32_t FunctionEpilogueSPAdjustmentFromPC(uint64_t pc) {
  CodeScope scope(dt_current_as);
  uint64_t start = blockStartImpl(pc);
  if (start == 0) return 0;
  bool met274 = false;
  bool haveCandidate = false;
  uint64_t candidate = 0;
  // 1 stands for an epilogue whose size is not known: nothing that changes sp was found, or it was
  // a form other than pop.
  int32_t adjustment = 1;
  for (uint64_t a = start;; a += 4) {
    uint32_t w;
    if (!readWord(a, &w)) break;
    if (controlWordImpl(a) == 274) met274 = true;
    if (!haveCandidate) {
      if ((w & 0xFFFF0000) == 0xE8BD0000) {
        haveCandidate = true;
        // A pop moves sp by 4 bytes for each register: pop {r4, r5, pc} gives 12. The forms tested
        // next change sp by an amount that is not worked out, so the value stays 1. The first
        // instruction found is kept.
        adjustment = 4 * popcount16(w);
      } else if ((w & 0xFFF0F000) == 0xE280D000 || (w & 0xFFF0F000) == 0xE1A0D000 ||
                 (w & 0xFE102000) == 0xE8102000) {
        haveCandidate = true;
      }
      if (haveCandidate) candidate = a;
    }
    // If the instruction that changes sp lies at or after pc, it has not run yet and the
    // adjustment is 0.
    if (met274 && haveCandidate) return candidate < pc ? adjustment : 0;
    if (isEndOfBasicBlockImpl(a)) break;
  }
  return met274 ? adjustment : 0;
}

bool BranchLikelyToDiverge(DemuxAddressSpace* as, uint64_t pc, uint64_t target, void*,
                           const uint32_t* regs) {
  CodeScope scope(as);
  if (timestampAt(pc + 4) || !sequenceStartAt(target)) return true;
  // The word lies past the register values and their bitmap, so it is read
  // only from a record that the header says is long enough.
  constexpr uint32_t kWord = 2400;
  return regs != nullptr && dt_arch_ops != nullptr && kWord < dt_arch_ops->regStateWords &&
         regs[kWord] >= 0x10000000;
}

// Moves the state past a word that need not be simulated; lr, r12 and the bitmap are changed as
// the skipped word requires. On false nothing in regs has been changed.
bool SpecialSimulation(DemuxAddressSpace* as, uint32_t* regs) {
  CodeScope scope(as);
  if (regs == nullptr) return false;
  uint64_t pc = regs[15];
  uint32_t w;
  if (!readWord(pc, &w)) return false;
  uint64_t target = 0;
  if (instStoreWord(w, nullptr, nullptr)) {
    // stepped over
  } else if (uninstrumentedBranch(pc, w, &target)) {
    // The called code is not simulated, so lr gets the return address here and pc goes on behind
    // the call.
    regs[14] = static_cast<uint32_t>(pc + 4);
    const int32_t* list = dt_FindBackendRegList(as, target);
    for (; list != nullptr && *list != -1; ++list) {
      uint32_t reg = static_cast<uint32_t>(*list);
      // The cast turns a negative number into a large one, so a single comparison keeps both kinds
      // of bad number out of the bitmap. Register 40, for example, sets bit 8 of word 2326 + 1.
      if (reg < kNumRegs) regs[kNumRegs + reg / 32] |= 1u << (reg % 32);
    }
  } else if ((w & 0x0F000000) == 0x0F000000 && (w >> 28) != 15) {
    regs[12] = 0;
  } else if (w != 0xE7F000F1) {
    return false;
  }
  regs[15] = static_cast<uint32_t>(pc + 4);
  return true;
}

int32_t SetCpuType(int32_t core_num, int32_t) { return core_num; }

uint64_t InstrumentationSequenceStart(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  return sequenceScanBack(pc);
}

uint64_t InstrumentationSequenceEnd(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  // An odd pc or one outside a marked sequence has no end to report. Only after this check is the
  // forward scan expected to succeed, as the assertion demands.
  if ((pc & 1) != 0 || sequenceScanBack(pc) == 0) return 0;
  uint64_t end = sequenceScanForward(pc);
  ASSERT(end != 0 ? 1 : 0, "false", __FILE__, static_cast<int32_t>(__LINE__), 0);
  return end;
}

int32_t MapRegister(int32_t reg) {
  // The numbers are not translated, only checked: a known one comes back as it is and any other
  // gives -1. The cast makes a negative number fail the first range.
  bool known = inRange(static_cast<uint32_t>(reg), 0, 15) || reg == 40 || reg == 175 ||
               reg == 176 || (reg >= 245 && reg <= 279) || (reg >= 481 && reg <= 512) ||
               (reg >= 2322 && reg <= 2325) || reg >= 2327;
  return known ? reg : -1;
}

uint64_t BackStepPCAdjustment(uint64_t* pc) {
  CodeScope scope(dt_current_as);
  // Only a pc on the third word of the glue is moved, back to the first. The return value is
  // independent of it.
  if (pc != nullptr && glueStartAt(*pc - 8)) *pc -= 8;
  return dt_GetBackStepTarget();
}

bool IgnorePCBreakpoint(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  return glueStartAt(pc - 4) || glueStartAt(pc - 8);
}

bool DetectAtomicInstrumentation(uint64_t pc, const DTAtomicOuts* outs) {
  CodeScope scope(dt_current_as);
  uint64_t s = 0;
  bool found = false;
  // The sequence has eleven words, so the time read lies at most ten words before pc; the nearest
  // one is taken.
  for (uint64_t back = 0; back <= 40; back += 4) {
    if (timestampAt(pc - back)) {
      s = pc - back;
      found = true;
      break;
    }
  }
  if (!found) return false;
  uint32_t w;
  int32_t src1 = -1, src2 = -1, d, offset;
  // The fixed layout is time read, exclusive store, five record stores, the address load, its
  // store, and then the constant with its store. The sources of the second and the fifth record
  // store are kept as the two source registers.
  if (exclusiveWidthAt(s + 4) == 0 || !instStoreAt(s + 8) || !instStoreAt(s + 12, &src1) ||
      !instStoreAt(s + 16) || !instStoreAt(s + 20) || !instStoreAt(s + 24, &src2) ||
      !readWord(s + 28, &w) || !adrPCWord(w, &d, &offset) || !instStoreAt(s + 32))
    return false;
  // Starting at the constant, this also checks that its store follows, which completes the
  // sequence.
  uint32_t op = controlWordImpl(s + 36);
  if (!inRange(op, 361, 366) && !inRange(op, 369, 373) && !inRange(op, 376, 379)) return false;
  // Distance in words from the last store: -10 on the time read, -9 on the exclusive store, 0 at
  // the end.
  int64_t l = static_cast<int64_t>(pc - (s + 40)) / 4;
  if (l > 0) return false;
  if (outs == nullptr) return true;
  int32_t kind = l <= -8 ? 0 : l == -7 ? 1 : l == -6 ? 2 : l == -5 ? 3 : l == -4 ? 4 : l >= -3 && l <= -2 ? 5 : 6;
  if (outs->kind != nullptr) *outs->kind = kind;
  if (outs->start != nullptr) *outs->start = s;
  if (outs->start_plus_8 != nullptr) *outs->start_plus_8 = s + 8;
  if (outs->store_cond != nullptr) *outs->store_cond = s + 4;
  if (outs->start_plus_8b != nullptr) *outs->start_plus_8b = s + 8;
  if (outs->source_reg1 != nullptr) *outs->source_reg1 = src1;
  if (outs->source_reg2 != nullptr) *outs->source_reg2 = src2;
  if (outs->two != nullptr) *outs->two = 2;
  if (outs->count != nullptr) {
    // The exclusive store has not run yet at these two words, so the addresses set above are
    // cleared and count is left as the caller set it.
    if (l < -8) {
      if (outs->start_plus_8 != nullptr) *outs->start_plus_8 = 0;
      if (outs->store_cond != nullptr) *outs->store_cond = 0;
      if (outs->start_plus_8b != nullptr) *outs->start_plus_8b = 0;
    } else {
      uint32_t sc = 0;
      // The result needs no test, because the same word was already read and matched as an
      // exclusive store.
      readWord(s + 4, &sc);
      if (outs->status_reg != nullptr) *outs->status_reg = rd(sc);
      *outs->count = 1;
      if (outs->beyond != nullptr) *outs->beyond = l != -8;
      // Right behind the exclusive store the time has not been saved yet and is still in r6; later
      // words report 0.
      if (outs->scratch_reg != nullptr) *outs->scratch_reg = l == -8 ? kScratch : 0;
    }
    if (outs->control_word != nullptr) *outs->control_word = op;
  }
  return true;
}

bool ProcessBackendData(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                        uint32_t byte_length) {
  return dt_ProcessBackendData(as, type, words, byte_length);
}

bool GetRegIndex(uint32_t reg, int32_t half, int32_t kind, uint32_t* out) {
  if (kind == 0 || kind == 1) {
    if (half == 0) {
      if (out != nullptr) *out = reg;
      return true;
    }
    if (half != 1) return false;
    uint32_t high = reg + 1;
    // The high half of a pair may not fall on 4, the instrumentation's r5 or r6, sp or pc. For reg
    // = 4 the high half would be 5, so the answer is false.
    if (high == 4 || high == 5 || high == 6 || high == 13 || high == 15) return false;
    if (out != nullptr) *out = high;
    return true;
  }
  if (kind == 2) {
    // This kind has no second half, so only half 0 is answered.
    if (half != 0) return false;
    if (out != nullptr) *out = reg;
    return true;
  }
  dt_arch_panic("GetRegIndex(): unexpected type");
}

bool IsUnconditionalBranch(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  bool unconditional;
  return classifyBranch(pc, &unconditional) && unconditional;
}

bool IsBranch(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  return isBranchImpl(pc);
}

uint64_t CountInstructions(DemuxAddressSpace*, uint64_t from, uint64_t to) {
  // The division is signed, so a to below from gives the negative count in 64-bit form instead of
  // a huge quotient.
  return static_cast<uint64_t>(static_cast<int64_t>(to - from) / 4);
}

bool PreviousPCCouldBeAtDifferentStackDepth(uint64_t pc) {
  CodeScope scope(dt_current_as);
  uint64_t s = 0;
  if (detectImpl(pc, false, &s) != 1) return true;
  // Inside the entry the previous word belongs to the same sequence, so the depth is the same. At
  // its start the previous word is other code, and only svc #0 rules out a change.
  if (s != pc) return false;
  uint32_t w;
  return !(readWord(pc - 4, &w) && w == 0xEF000000);
}

bool IsDangerousPcChangeDest(uint64_t pc) {
  CodeScope scope(dt_current_as);
  uint64_t s = 0;
  // True for a pc inside an entry sequence but not on its first word. The exact mode is used, so
  // the address form must have offset 0 and a pc on the pointer advance does not count.
  return detectImpl(pc, true, &s) != 0 && s != pc;
}

int32_t DTraceEatCountAtPC(DemuxAddressSpace* as, uint64_t pc) {
  CodeScope scope(as);
  uint32_t value = 0;
  // Records of the offset form are followed by one add to r5, and its immediate is the number of
  // bytes they take.
  if (pointerAdvanceAt(pc - 4, &value)) return static_cast<int32_t>(value);
  // Post-indexed record stores advance the pointer one word each: the
  // store's record is the run of them directly before it, as many words as
  // the record of a store of its width holds (an entry's word may lie
  // before it).
  const int32_t width = isStoreImpl(pc);
  // A width of up to 4 has a two-word record; wider stores have two words plus one for each 4
  // bytes, so 8 gives 4 and 16 gives 6.
  const int32_t words = width > 4 ? width / 4 + 2 : 2;
  int32_t run = 0;
  bool offset = true;
  // instStoreAt sets offset before it is tested, so the run ends at the first word that is not a
  // post-indexed record store. The limit keeps the word of a block entry in front from being
  // counted.
  while (run < words && instStoreAt(pc - 4 * static_cast<uint64_t>(run + 1), nullptr, &offset) &&
         !offset)
    ++run;
  // Only a complete record counts: for an 8-byte store four post-indexed stores give 16 bytes, and
  // with fewer the result is 0.
  return width != 0 && run == words ? 4 * run : 0;
}

uint64_t CallAddressFromFEEDescriptor(uint64_t descriptor) { return descriptor; }
uint64_t DeferredDescriptorTarget(uint64_t descriptor) { return descriptor + 4; }
uint64_t DeferredBlockNextPC(uint64_t pc) { return pc + 8; }
// Holds for b up to 28 bytes, seven instructions, past a, and also when b lies before a.
bool IsDeferredStoreAfter(uint64_t a, uint64_t b) { return a + 28 >= b; }

bool StorePreimageIsSegmented(int32_t width, DemuxAddressSpace* as, uint64_t pc,
                              uint32_t* size_word) {
  CodeScope scope(as);
  if (width == 0) return false;
  bool allOffsetKind = true;
  uint64_t store = scanToAppStore(pc, &allOffsetKind);
  GEN_ASSERT(store != 0, "StorePreimageIsSegmented");
  // A segmented record is written with offset stores only, so one post-indexed store on the way
  // rules it out.
  if (store == 0 || !allOffsetKind) return false;
  uint64_t b = store - 4;
  // b is brought to the last record store, past the add to r5 if there is one. That store must
  // have written 334.
  if (pointerAdvanceAt(b)) b -= 4;
  if (controlWordImpl(b) != 334) return false;
  // The store of the size word lies two words earlier, with the load of 334 in between.
  uint32_t size = controlWordImpl(b - 8);
  GEN_ASSERT(size != 0, "StorePreimageIsSegmented");
  if (size_word != nullptr) *size_word = size;
  return true;
}

}  // namespace

// The ARM back end's operations, in the record's order; a null slot is
// an operation this architecture does not provide.
static const DTArchOps kArmOps = {
    .regTable = kRegTable,
    .numRegs = kNumRegs,
    .regStateWords = 0,
    .tempRegsBlock = 101101,
    .eatLimit = 35,
    .eatsBeforeStore = 1,
    .wrappedBlockWords = 0,
    .callStackDelta = 0,
    .volatileInline = 0,
    .patchBlocks = 0,
    .PreviousPC = PreviousPC,
    .NextPC = NextPC,
    .IsInstrumentationStoreWithSourceReg = IsInstrumentationStoreWithSourceReg,
    .IsInstrumentationLoad = IsInstrumentationLoad,
    .FragmentedStoreInstrumentationInternal_ = FragmentedStoreInstrumentationInternal_,
    .StoreHasntHappenedYet = StoreHasntHappenedYet,
    .PreimageLoaded = nullptr,
    .DetectControlWordInstrumentation = DetectControlWordInstrumentation,
    .DetectSeparatedVolatile = DetectSeparatedVolatile,
    .DetectVolatile = DetectVolatile,
    .DetectLargeVolatileLoad = DetectLargeVolatileLoad,
    .DetectBasicBlockPrologue = DetectBasicBlockPrologue,
    .IsConditionalStore = IsConditionalStore,
    .GetConditionalStoreDest = GetConditionalStoreDest,
    .DidConditionalStoreSucceed = DidConditionalStoreSucceed,
    .IsEndOfBasicBlock = IsEndOfBasicBlock,
    .IsUnconditionalBranchAndLinkToImmediate = IsUnconditionalBranchAndLinkToImmediate,
    .GetVolatileDestinationRegister = GetVolatileDestinationRegister,
    .PCIsBranchToUninstrumentedCode = PCIsBranchToUninstrumentedCode,
    .IsStore = IsStore,
    .EndOfBasicBlock = EndOfBasicBlock,
    .PCBeforeBranchPair = PCBeforeBranchPair,
    .StackEntryPrologueStart = StackEntryPrologueStart,
    .BlockStartFromPC = BlockStartFromPC,
    .IsInstrumentedPC = nullptr,
    .FunctionEpilogueSPAdjustmentFromPC = FunctionEpilogueSPAdjustmentFromPC,
    .BranchLikelyToDiverge = BranchLikelyToDiverge,
    .SpecialSimulation = SpecialSimulation,
    .SetCpuType = SetCpuType,
    .InstrumentationSequenceStart = InstrumentationSequenceStart,
    .InstrumentationSequenceEnd = InstrumentationSequenceEnd,
    .MapRegister = MapRegister,
    .RegisterRangeWritten = nullptr,
    .HandleVolatileLoadPayload = nullptr,
    .BackStepPCAdjustment = BackStepPCAdjustment,
    .IgnorePCBreakpoint = IgnorePCBreakpoint,
    .DetectAtomicInstrumentation = DetectAtomicInstrumentation,
    .ProcessBackendData = ProcessBackendData,
    .GetRegIndex = GetRegIndex,
    .SaveRestoreRegisters = nullptr,
    .IsUnconditionalBranch = IsUnconditionalBranch,
    .IsBranch = IsBranch,
    .CountInstructions = CountInstructions,
    .PreviousPCCouldBeAtDifferentStackDepth = PreviousPCCouldBeAtDifferentStackDepth,
    .IsDangerousPcChangeDest = IsDangerousPcChangeDest,
    .DTraceEatCountAtPC = DTraceEatCountAtPC,
    .CallAddressFromFEEDescriptor = CallAddressFromFEEDescriptor,
    .VerifySimulatedRegisters = nullptr,
    .IsStreamStartInstruction = nullptr,
    .DeferredDescriptorTarget = DeferredDescriptorTarget,
    .DeferredBlockNextPC = DeferredBlockNextPC,
    .IsDeferredStoreAfter = IsDeferredStoreAfter,
    .IsStoreAndBranchFromDeferred = nullptr,
    .DeferredMoveSource = nullptr,
    .StorePreimageIsSegmented = StorePreimageIsSegmented,
};

void ta_dt_arch_arm_init() {
  // The whole record is replaced: nothing of an earlier target's back end
  // stays behind as this one's.
  dt_arch_ops = &kArmOps;
}
