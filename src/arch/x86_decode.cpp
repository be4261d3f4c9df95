// The x86 decoder proper: prefixes, opcode lookup through the tables, VEX,
// mandatory prefixes, sizes, ModRM/SIB and the operand forms.
#include <cstring>
#include <initializer_list>

#include "arch/x86_decoder.h"
#include "arch/x86_decoder_internal.h"
#include "arch/x86_tables.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"

// Turns the bytes at a target address into a filled instdesc: prefixes, opcode row, mandatory
// prefixes, sizes and then operands, with optional hex and assembly text. instdesc::decode drives
// the steps in that order, and each byte goes through fetch, which takes it from a preloaded
// buffer or a target hook. The steps share the per-decode state g_st, the hooks and the preload
// variables, so only one decode can run at a time. The tables choose a row, and the row's form
// number chooses the operand layout. The flag here makes fetch use the second fetch hook.
bool x86_useAlternateFetch = false;

namespace {

// Holds a copy of the caller's hooks. Value-initialised, so until x86_setHooks runs there is no
// fetch hook and only preloaded bytes can be decoded.
X86TargetHooks g_hooks{};

// Pre-loaded bytes and where the instruction being decoded starts.
const uint8_t* g_preBuf = nullptr;
// Zero whenever no buffer is set or the given length was not positive, so fetch then never indexes
// g_preBuf.
int32_t g_preLength = 0;
// The farthest a decode ran past the preloaded bytes, as a count. With 4 bytes preloaded, a fetch
// at offset 6 records 6 - 4 + 1 = 3.
int32_t g_preOverrun = 0;
// Target address of g_preBuf[0]. decode sets it to its own start address, so a preloaded buffer
// must begin with the first byte of the instruction decoded next.
gadr g_preBase = {0xFFFFFFFFu, 0xFFFFFFFFu};

// Per-decode state the forms share.
struct DecodeState {
  // In bits: 16, 32 or 64. Provisional until computeSizes runs, and forms 8 and 9 may still lower
  // it while the operands are decoded.
  int32_t opSize;
  // In bits as well; forms 6 and 7 divide it by 8 to get the number of address bytes to read.
  int32_t adrSize;
  uint8_t opcode[3];  // opcode bytes; opcode[0] is the first after the prefixes
  int32_t opcodeCount;
  uint8_t lastByte;  // the last opcode byte (the ModRM of a group or x87 row)
  bool haveModrm;
  uint8_t modrm;
};
// Cleared at the start of each decode that passes the address check and left standing afterwards,
// which is what x86_decodeOpSize and x86_decodeAdrSize rely on.
DecodeState g_st;

// Stands for bytes that form no instruction. It has no sub-table and no requirements, so it passes
// the later steps unchanged, and decode still succeeds with X86_MN_INVALID and the bytes consumed
// so far.
const OpcodeRow kInvalidRow = {X86_MN_INVALID, "(bad)", nullptr, 0, 0, 0};

// For tables and switches that disagree, or register numbers out of range. Undecodable target
// bytes do not come here; they give kInvalidRow or a failed fetch.
[[noreturn]] void disBug(const char* what) {
  ERROR_EXIT(4, "%sdis bug: notify implementor:\n%s", "", what);
}

// Sole way to consume an instruction byte: it appends to bytes, counts length and advances
// fetchAddress together. On failure none of the three changes and *out is not written, so callers
// must give up rather than use the byte.
bool fetch(instdesc* d, uint8_t* out) {
  if (d->length >= X86_MAX_BYTES) return false;
  uint8_t v = 0;
  bool have = false;
  if (g_preBuf != nullptr) {
    // Unsigned on purpose: an address below the base wraps to a huge offset and fails both range
    // tests below.
    uint64_t off = gadr_to_u64(&d->fetchAddress) - gadr_to_u64(&g_preBase);
    if (off < static_cast<uint64_t>(g_preLength)) {
      v = g_preBuf[off];
      have = true;
    } else if (off < (1u << 20)) {
      // The 1 MiB limit on the offset keeps this count well inside int32_t and ignores addresses
      // unrelated to the buffer.
      int32_t over = static_cast<int32_t>(off - static_cast<uint64_t>(g_preLength)) + 1;
      if (over > g_preOverrun) g_preOverrun = over;
    }
  }
  if (!have) {
    // Bytes beyond the preloaded ones come from the hook, so an instruction longer than the buffer
    // still decodes when the hook can supply the rest.
    x86_fetch_fn hook = x86_useAlternateFetch ? g_hooks.fetchAlternate : g_hooks.fetch;
    if (hook == nullptr || hook(&d->fetchAddress, &v) == 0) return false;
  }
  d->bytes[d->length++] = v;
  d->fetchAddress++;
  *out = v;
  return true;
}

// May be called repeatedly. Group lookup, prefix checks and operand decoding all ask for the ModRM
// byte, and a second real fetch would swallow a SIB, displacement or immediate byte.
bool readModrm(instdesc* d) {
  if (g_st.haveModrm) return true;
  if (!fetch(d, &g_st.modrm)) return false;
  g_st.haveModrm = true;
  return true;
}

// These three are meaningful only after readModrm. ModRM 0xD1 is 11 010 001 in binary, giving mod
// 3, reg 2 and rm 1.
int32_t modOf() { return g_st.modrm >> 6; }
int32_t regOf() { return (g_st.modrm >> 3) & 7; }
int32_t rmOf() { return g_st.modrm & 7; }

bool hasVex(const instdesc* d) { return (d->prefixC & X86_PFX_VEX) != 0; }
// The REX and VEX extension bits read alike here because decodeVex has already undone the
// inversion VEX uses. vex1 holds R, X and B in bits 0 to 2 and the opcode map above them.
bool bitR(const instdesc* d) {
  return hasVex(d) ? (d->vex1 & 1) != 0 : (d->prefixB & X86_PFX_REX_R) != 0;
}
bool bitX(const instdesc* d) {
  return hasVex(d) ? (d->vex1 & 2) != 0 : (d->prefixB & X86_PFX_REX_X) != 0;
}
bool bitB(const instdesc* d) {
  return hasVex(d) ? (d->vex1 & 4) != 0 : (d->prefixB & X86_PFX_REX_B) != 0;
}
// vex2 holds W in bit 0, vvvv in bits 1 to 4, L in bit 5 and pp in bits 6 and 7, as packed by
// decodeVex.
bool vexL(const instdesc* d) { return (d->vex2 & 0x20) != 0; }
bool vexW(const instdesc* d) { return (d->vex2 & 1) != 0; }
// Already inverted back, so 0 means either register 0 or an unused field (1111 in the
// instruction).
int32_t vexVvvv(const instdesc* d) { return (d->vex2 >> 1) & 15; }
int32_t vexPp(const instdesc* d) { return d->vex2 >> 6; }
int32_t vexMap(const instdesc* d) { return d->vex1 >> 3; }

// Zeroing alone is not enough: register number 0 is the accumulator, so absent registers must be
// marked with X86_REG_NONE.
void clearOperand(InstOperand* o) {
  std::memset(o, 0, sizeof *o);
  o->reg = X86_REG_NONE;
  o->index = X86_REG_NONE;
  o->segment = X86_REG_NONE;
  o->scale = 1;
}

// One-byte opcodes that do not exist in 64-bit mode (REX bytes that reach
// the opcode position included): they decode to the invalid identity there.
bool invalidIn64(uint8_t op) {
  // 0x63, 0xC4 and 0xC5 are deliberately not listed: decode gives them other meanings in 64-bit
  // mode, movslq and the VEX leads.
  switch (op) {
    case 0x06:
    case 0x07:
    case 0x0E:
    case 0x16:
    case 0x17:
    case 0x1E:
    case 0x1F:
    case 0x27:
    case 0x2F:
    case 0x37:
    case 0x3F:
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x82:
    case 0x9A:
    case 0xCE:
    case 0xD4:
    case 0xD5:
    case 0xEA:
      return true;
    default:
      return op >= 0x40 && op <= 0x4F;
  }
}

bool inList(int32_t mn, std::initializer_list<int32_t> list) {
  for (int32_t m : list)
    if (m == mn) return true;
  return false;
}

// Register set of AT&T operand position p (1-4) for the current row.
int32_t setForPosition(const instdesc* d, int32_t p) {
  uint32_t f = d->flags;
  // A row with the direction flag describes its first two operands in the opposite order, so
  // positions 1 and 2 trade places; 3 and 4 are unaffected.
  if ((f & X86_F_DIRECTION) != 0 && p <= 2) p = 3 - p;
  static const uint32_t mmx[4] = {X86_F_MMX1, X86_F_MMX2, 0, 0};
  static const uint32_t xmm[4] = {X86_F_XMM1, X86_F_XMM2, X86_F_XMM3, X86_F_XMM4};
  static const uint32_t ymm[4] = {X86_F_YMM1, X86_F_YMM2, X86_F_YMM3, X86_F_YMM4};
  if (p < 1 || p > 4) return X86_SET_GENERAL;
  if ((f & mmx[p - 1]) != 0) {
    // An MMX row that also has an XMM version switches on the 66 prefix. The prefix is only looked
    // at here, not consumed.
    bool toXmm = (d->prefixA & X86_PFX_OPSIZE) != 0 && (f & X86_F_OPSIZE_XMM) != 0;
    return toXmm ? X86_SET_XMM : X86_SET_MMX;
  }
  // A row naming both sets at this position leaves the choice to VEX.L. This must precede the next
  // test, which picks YMM whatever L says.
  if (hasVex(d) && (f & xmm[p - 1]) != 0 && (f & ymm[p - 1]) != 0)
    return vexL(d) ? X86_SET_YMM : X86_SET_XMM;
  if (hasVex(d) && (f & ymm[p - 1]) != 0) return X86_SET_YMM;
  if ((f & xmm[p - 1]) != 0) return X86_SET_XMM;
  return X86_SET_GENERAL;
}

// Sets regSet, which setRegister, setSize and decodeRM then read. It stays until the next call, so
// forms that never call this use the set of position 1, chosen in decode, for their operands.
void selectSet(instdesc* d, int32_t p) { d->regSet = setForPosition(d, p); }

// Size of a register (or memory) operand of the current register set.
int32_t setSize(const instdesc* d, int32_t bits) {
  switch (d->regSet) {
    case X86_SET_YMM:
      return 256;
    case X86_SET_XMM:
      return 128;
    case X86_SET_MMX:
      return 64;
    default:
      return bits;
  }
}

// A width of 8 asks getRegNum for byte registers, where fields 4 to 7 may mean the high-byte ones.
// The current register set must be selected first.
void setRegister(instdesc* d, InstOperand* o, int32_t field, int32_t bits) {
  o->mode = X86_OPD_REG;
  o->reg = getRegNum(d, field, bits == 8);
  o->size = static_cast<uint16_t>(setSize(d, bits));
}

// Takes a final register number: neither the current register set nor the REX and VEX extension
// bits are applied.
void setFixedRegister(InstOperand* o, int32_t reg, int32_t bits) {
  o->mode = X86_OPD_REG;
  o->reg = reg;
  o->size = static_cast<uint16_t>(bits);
}

// If both are present, fs wins over gs. The other four prefixes have no addressing effect in
// 64-bit mode, so there they yield X86_REG_NONE.
int32_t segmentOverride(const instdesc* d) {
  uint8_t a = d->prefixA;
  if ((a & X86_PFX_FS) != 0) return X86_REG_FS;
  if ((a & X86_PFX_GS) != 0) return X86_REG_GS;
  if (d->mode != 64) {
    if ((a & X86_PFX_CS) != 0) return X86_REG_CS;
    if ((a & X86_PFX_DS) != 0) return X86_REG_DS;
    if ((a & X86_PFX_ES) != 0) return X86_REG_ES;
    if ((a & X86_PFX_SS) != 0) return X86_REG_SS;
  }
  return X86_REG_NONE;
}

// Counts all six prefixes in every mode, unlike segmentOverride. A cs prefix in 64-bit mode
// therefore keeps a string instruction's operands even though it selects no segment.
bool anySegmentPrefix(const instdesc* d) {
  return (d->prefixA &
          (X86_PFX_CS | X86_PFX_DS | X86_PFX_ES | X86_PFX_FS | X86_PFX_GS | X86_PFX_SS)) != 0;
}

// Little-endian immediate of n bytes; 1, 2 and 4 sign-extend to 32 bits when
// asked, and into the high word when the operand is 64 bits wide.
bool readImmediate(instdesc* d, InstOperand* o, int32_t n, bool signExtend, int32_t bits) {
  uint8_t b[8];
  // A byte that cannot be read leaves the operand untouched, because o is written only after the
  // whole immediate has arrived.
  for (int32_t i = 0; i < n; i++)
    if (!fetch(d, &b[i])) return false;
  uint32_t low = 0;
  uint32_t high = 0;
  for (int32_t i = 0; i < n && i < 4; i++) low |= static_cast<uint32_t>(b[i]) << (8 * i);
  for (int32_t i = 4; i < n; i++) high |= static_cast<uint32_t>(b[i]) << (8 * (i - 4));
  // One byte 0xF0 has its sign bit 0x80 set, so ~0xFF is or-ed in and low becomes 0xFFFFFFF0. With
  // a 64-bit operand the next step then fills the high word too.
  if (signExtend && n < 4) {
    uint32_t sign = 1u << (8 * n - 1);
    if ((low & sign) != 0) low |= ~((sign << 1) - 1);
  }
  if (signExtend && n <= 4 && bits == 64 && (low & 0x80000000u) != 0) high = 0xFFFFFFFFu;
  o->mode = X86_OPD_IMM;
  o->value.low = low;
  o->value.high = high;
  o->size = static_cast<uint16_t>(bits);
  return true;
}

// Sign-extended displacement of n bytes added to o's value; an operand that
// is not memory yet becomes memory without base, of the operand size.
bool readDisplacement(instdesc* d, InstOperand* o, int32_t n, bool absolute = false) {
  uint8_t b[8];
  for (int32_t i = 0; i < n; i++)
    if (!fetch(d, &b[i])) return false;
  uint64_t v = 0;
  for (int32_t i = 0; i < n; i++) v |= static_cast<uint64_t>(b[i]) << (8 * i);
  // An absolute address (moffs, 16-bit [disp16]) is not sign-extended.
  if (n < 8 && !absolute) {
    // One byte 0x80 becomes 0xFFFFFFFFFFFFFF80, that is -128. Eight bytes are excluded, as they
    // already fill the value.
    uint64_t sign = 1ull << (8 * n - 1);
    if ((v & sign) != 0) v |= ~((sign << 1) - 1);
  }
  // decodeRM marks its operand as memory before calling, so its size survives. A branch offset
  // arrives here unmarked and takes the operand size.
  if (o->mode != X86_OPD_MEM) {
    o->mode = X86_OPD_MEM;
    o->size = static_cast<uint16_t>(g_st.opSize);
  }
  // Both words are overwritten, not accumulated, so an operand can carry only one displacement.
  o->value.low = static_cast<uint32_t>(v);
  o->value.high = static_cast<uint32_t>(v >> 32);
  return true;
}

// The ModRM r/m operand of the given width in bits (8 selects byte registers).
bool decodeRM(instdesc* d, InstOperand* o, int32_t bits) {
  int32_t mod = modOf();
  int32_t rm = rmOf();
  if (mod == 3) {
    setRegister(d, o, rm | (bitB(d) ? 8 : 0), bits);
    return true;
  }
  o->mode = X86_OPD_MEM;
  o->size = static_cast<uint16_t>(setSize(d, bits));
  o->segment = segmentOverride(d);
  o->scale = 1;
  // 16-bit addressing has fixed register pairs and no SIB byte. In the tables 3 is bx, 5 bp, 6 si
  // and 7 di; rm 2, for instance, is bp + si.
  if (g_st.adrSize == 16) {
    static const int32_t base16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
    static const int32_t index16[8] = {
        6, 7, 6, 7, X86_REG_NONE, X86_REG_NONE, X86_REG_NONE, X86_REG_NONE};
    // This slot would be plain bp, but with mod 0 it means a bare 16-bit address without any base.
    if (mod == 0 && rm == 6) {
      int32_t size = o->size;
      if (!readDisplacement(d, o, 2, true)) return false;
      o->size = static_cast<uint16_t>(size);
      return true;
    }
    o->reg = base16[rm];
    o->baseSize = 16;
    o->index = index16[rm];
    if (o->index != X86_REG_NONE) o->indexSize = 16;
    int32_t size = o->size;
    if (mod == 1 && !readDisplacement(d, o, 1)) return false;
    if (mod == 2 && !readDisplacement(d, o, 2)) return false;
    o->size = static_cast<uint16_t>(size);
    return true;
  }
  int32_t size = o->size;
  int32_t base = rm;
  bool noBase = false;
  if (rm == 4) {
    uint8_t sib;
    if (!fetch(d, &sib)) return false;
    // The top two bits are a power of two: SIB 0x88 has 2 there, giving scale 4.
    o->scale = static_cast<uint8_t>(1 << (sib >> 6));
    int32_t index = ((sib >> 3) & 7) | (bitX(d) ? 8 : 0);
    // Tested after the extension bit is added: 4 means no index, while 12 is r12 and a valid
    // index.
    if (index != 4) {
      o->index = index;
      o->indexSize = g_st.adrSize;
    }
    base = (sib & 7) | (bitB(d) ? 8 : 0);
    // Only the low three bits count, so r13 (5 with the extension bit) cannot be a base without a
    // displacement either.
    if (mod == 0 && (sib & 7) == 5) noBase = true;
  } else {
    base = rm | (bitB(d) ? 8 : 0);
    if (mod == 0 && rm == 5) {
      noBase = true;
      // Without a SIB byte this encoding is relative to the instruction pointer in 64-bit mode,
      // and a bare 32-bit address elsewhere. The SIB variant above stays without a base in both.
      if (d->mode == 64) {
        o->reg = X86_REG_IP;
        o->baseSize = g_st.adrSize;
      }
    }
  }
  if (!noBase) {
    o->reg = base;
    o->baseSize = g_st.adrSize;
  }
  // noBase is set only when mod is 0, so at most one of these three reads happens. They must
  // follow the SIB byte, which comes first in the instruction.
  if (noBase && !readDisplacement(d, o, 4)) return false;
  if (mod == 1 && !readDisplacement(d, o, 1)) return false;
  if (mod == 2 && !readDisplacement(d, o, 4)) return false;
  o->size = static_cast<uint16_t>(size);
  return true;
}

void regOperand(instdesc* d, InstOperand* o, int32_t bits) {
  setRegister(d, o, regOf() | (bitR(d) ? 8 : 0), bits);
}

void swapOperands(instdesc* d, int32_t a, int32_t b) {
  InstOperand t = d->operands[a];
  d->operands[a] = d->operands[b];
  d->operands[b] = t;
}

// Memory at a string register (rsi 6, rdi 7) of the address size.
void stringOperand(InstOperand* o, int32_t reg, int32_t segment, int32_t bits) {
  o->mode = X86_OPD_MEM;
  o->reg = reg;
  o->baseSize = g_st.adrSize;
  o->segment = segment;
  o->size = static_cast<uint16_t>(bits);
}

// Drops the implicit operands of a string instruction without a segment
// override; their sizes stay for the callers that read them.
void dropStringOperands(instdesc* d) {
  if (anySegmentPrefix(d)) return;
  for (auto& o : d->operands) o.mode = X86_OPD_NONE;
}

// The operand keeps the signed offset as encoded; the address of the next instruction is not
// added.
bool relative(instdesc* d, InstOperand* o, int32_t n) { return readDisplacement(d, o, n); }

// Port I/O moves at most 32 bits; REX.W does not widen it.
int32_t ioBits(int32_t bits) { return bits > 32 ? 32 : bits; }

// A 64-bit operand still has a 4-byte immediate, widened by readImmediate when sign extension is
// asked for. Only the mov in form 5 reads eight bytes.
int32_t immBytesByOpSize() { return g_st.opSize == 16 ? 2 : 4; }

bool decodeVexForm(instdesc* d, bool wFull) {
  // Operand kinds per form, AT&T order; 'i' immediate, 'r' r/m, 'g' reg,
  // 'v' vvvv, '4' is4 register.
  static const char* const layouts[11] = {"rg",  "gr",  "rv",   "irg", "igr", "rvg",
                                          "gvr", "vrg", "irvg", "irv", "4rvg"};
  // Valid for forms 57 to 67 only. Form 62 picks entry 5, "rvg": r/m, then vvvv, then the reg
  // field.
  const char* layout = layouts[d->form - 57];
  int32_t bits = wFull ? g_st.opSize : 32;
  // Byte and word inserts and extracts use 32-bit general registers whatever W says.
  if (inList(d->mnemonic,
             {X86_MN_vpinsrb, X86_MN_vpinsrw, X86_MN_vpextrb, X86_MN_vpextrw, X86_MN_vpmovmskb}))
    bits = 32;
  int32_t position = 0;
  bool immNeeded = false;
  int32_t immSlot = -1;
  int32_t count = static_cast<int32_t>(std::strlen(layout));
  for (int32_t i = 0; i < count; i++) {
    InstOperand* o = &d->operands[i];
    char k = layout[i];
    // An immediate does not advance position, because the register-set flags count only register
    // and memory operands. The '4' operand is a register and does count.
    if (k == 'i') {
      immNeeded = true;
      immSlot = i;
      continue;
    }
    position++;
    selectSet(d, position);
    if (k == 'r') {
      if (!decodeRM(d, o, bits)) return false;
    } else if (k == 'g') {
      regOperand(d, o, bits);
    } else if (k == 'v') {
      setRegister(d, o, vexVvvv(d), bits);
    } else {
      immSlot = i;
      immNeeded = true;
    }
  }
  // The immediate is the instruction's last byte although it is an early operand, so it is read
  // only after decodeRM has taken any SIB and displacement bytes.
  if (immNeeded) {
    InstOperand imm;
    clearOperand(&imm);
    if (!readImmediate(d, &imm, 1, false, 8)) return false;
    // Here the byte's top four bits name a register: 0x50 gives register 5. It is operand position
    // 1 in layout "4rvg", hence the set selected again for position 1.
    if (d->form == 67) {
      selectSet(d, 1);
      int32_t field = static_cast<int32_t>(imm.value.low >> 4) & (d->mode == 64 ? 15 : 7);
      setRegister(d, &d->operands[immSlot], field, bits);
    } else {
      d->operands[immSlot] = imm;
    }
  }
  return true;
}

}  // namespace

// Copies the struct, so the caller's need not outlive the call. Null removes all hooks, which also
// drops the address check in decode.
void x86_setHooks(const X86TargetHooks* hooks) {
  if (hooks == nullptr)
    g_hooks = X86TargetHooks{};
  else
    g_hooks = *hooks;
}

// Points at the live hooks, so a later x86_setHooks shows through a pointer kept from here.
const X86TargetHooks* x86_hooks() { return &g_hooks; }

// Keeps the pointer, not a copy: the buffer must stay valid until x86_clearPreloadBuffer or a
// replacement. buf[0] must be the first byte of the next instruction decoded.
void x86_setPreloadBuffer(const uint8_t* buf, int32_t length) {
  g_preBuf = buf;
  g_preLength = buf != nullptr && length > 0 ? length : 0;
  g_preOverrun = 0;
}

// Returns how many bytes past the buffer were asked for, 0 when it was long enough, and forgets
// the buffer. The count is saved before the reset.
int32_t x86_clearPreloadBuffer() {
  int32_t over = g_preOverrun;
  g_preBuf = nullptr;
  g_preLength = 0;
  g_preOverrun = 0;
  return over;
}

// Both sizes are those of the latest decode and change with the next one.
int32_t x86_decodeOpSize() { return g_st.opSize; }
int32_t x86_decodeAdrSize() { return g_st.adrSize; }

int32_t getRegNum(const instdesc* desc, int32_t index, bool byteRegs) {
  switch (desc->regSet) {
    case X86_SET_GENERAL:
      // Without REX or VEX, byte registers 4 to 7 are the high bytes, so 4 becomes X86_REG_AH. Any
      // REX prefix, even one with no extension bit set, keeps the plain number.
      if (byteRegs && index >= 4 && index <= 7 && (desc->prefixB & X86_PFX_REX) == 0 &&
          !hasVex(desc))
        return X86_REG_AH + (index - 4);
      return index;
    case X86_SET_MMX:
      // There are only eight MMX registers, so the extension bit is dropped: index 9 gives
      // register 1.
      return X86_REG_MM + (index & 7);
    case X86_SET_XMM:
      return X86_REG_XMM + index;
    case X86_SET_YMM:
      return X86_REG_YMM + index;
    default:
      disBug(" bad reg_set in getRegNum");
  }
}

// Registers 4 and 5 trade numbers, the rest of 0 to 7 stay, and 8 to 15 move to 75 to 82, so 9
// gives 76. Any other number stops the program.
int32_t nfd2nfc(int32_t reg) {
  static const int32_t low[8] = {0, 1, 2, 3, 5, 4, 6, 7};
  if (reg >= 0 && reg <= 7) return low[reg];
  if (reg >= 8 && reg <= 15) return 75 + (reg - 8);
  disBug(" bad enum value in nfd2nfc");
}

// Operands of the current row's form; false when a byte cannot be fetched.
bool x86_decodeOperands(instdesc* d) {
  InstOperand* op = d->operands;
  uint8_t first = g_st.opcode[0];
  // Width and direction come from the first opcode byte. For two- and three-byte opcodes that byte
  // is 0x0F, so both read as set and wBits is simply the operand size.
  bool W = (first & 1) != 0;
  bool D = (first & 2) != 0;
  int32_t wBits = W ? g_st.opSize : 8;
  int32_t mn = d->mnemonic;
  uint8_t second = g_st.opcodeCount > 1 ? g_st.opcode[1] : 0;
  const int32_t form = d->form;
  // Rejects unknown form numbers and the gaps between them before another byte is consumed.
  if (form < 0 || form > 68 || form == 31 || form == 33 || form == 36 || form == 43 || form == 44)
    disBug(" case from instruction table not found");
  // The forms listed below have no ModRM byte; reading one for them would eat the start of their
  // immediate or address, or of the next instruction.
  bool needsModrm = true;
  switch (d->form) {
    case 0:
    case 5:
    case 6:
    case 7:
    case 13:
    case 14:
    case 15:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 32:
    case 34:
    case 38:
    case 40:
    case 45:
    case 53:
    case 55:
    case 56:
      needsModrm = false;
      break;
    default:
      break;
  }
  // Rows reached through a group or x87 table have read their ModRM already.
  if (needsModrm && !readModrm(d)) return false;
  switch (d->form) {
    case 0:
      // Returns true: invalid bytes are a result, not a fetch failure, and the caller still sees
      // them in bytes and length.
      d->mnemonic = X86_MN_INVALID;
      return true;
    case 1: {
      InstOperand rm, reg;
      clearOperand(&rm);
      clearOperand(&reg);
      selectSet(d, 1);
      if (!decodeRM(d, &rm, wBits)) return false;
      selectSet(d, 2);
      regOperand(d, &reg, wBits);
      bool flagD = (d->flags & X86_F_DIRECTION) != 0;
      // With the flag clear, 0x8B has its direction bit set and lists r/m first, then reg; 0x89
      // lists reg first. For 0F opcodes the bit always reads as set, so the flag alone decides.
      if (D != flagD) {
        op[0] = rm;
        op[1] = reg;
      } else {
        op[0] = reg;
        op[1] = rm;
      }
      return true;
    }
    case 2:
      if (!decodeRM(d, &op[0], wBits)) return false;
      regOperand(d, &op[1], wBits);
      return true;
    case 39:
      regOperand(d, &op[0], wBits);
      return decodeRM(d, &op[1], wBits);
    case 3:
    case 4: {
      // The r/m operand goes first because its SIB and displacement bytes precede the immediate,
      // and because its size sets how far the immediate is sign-extended.
      if (!decodeRM(d, &op[1], wBits)) return false;
      // In form 3 the direction bit marks a short immediate: 0x83 takes one byte, while 0x81 takes
      // two or four. Form 4 looks at the width bit alone, so 0xC7 takes the full immediate.
      int32_t n =
          d->form == 3 ? ((D || !W) ? 1 : immBytesByOpSize()) : (!W ? 1 : immBytesByOpSize());
      return readImmediate(d, &op[0], n, true, op[1].size);
    }
    case 5: {
      int32_t field = (g_st.lastByte & 7) | (bitB(d) ? 8 : 0);
      // Bit 3 of the opcode is the width here: 0xB3 loads byte register 3, 0xBB the full-size one.
      // That is why wBits is not used.
      if ((first & 8) == 0) {
        setRegister(d, &op[1], field, 8);
        return readImmediate(d, &op[0], 1, false, 8);
      }
      setRegister(d, &op[1], field, g_st.opSize);
      // The one place with an 8-byte immediate: mov to a 64-bit register.
      int32_t n = (mn == X86_MN_mov && g_st.opSize == 64 && d->mode == 64) ? 8 : immBytesByOpSize();
      return readImmediate(d, &op[0], n, false, g_st.opSize);
    }
    case 6:
    case 7: {
      InstOperand* mem = &op[d->form == 6 ? 0 : 1];
      InstOperand* acc = &op[d->form == 6 ? 1 : 0];
      // The address is as wide as the address size: eight bytes in 64-bit mode, four with a 67
      // prefix. The size is set afterwards because readDisplacement stores the operand size.
      if (!readDisplacement(d, mem, g_st.adrSize / 8, true)) return false;
      mem->segment = segmentOverride(d);
      mem->size = static_cast<uint16_t>(wBits);
      setFixedRegister(acc, 0, wBits);
      return true;
    }
    case 8:
    case 9: {
      int32_t bits = g_st.opSize;
      if (d->mode == 32 && modOf() == 3 && bits == 32) {
        // The shared operand size is lowered too, so x86_decodeOpSize agrees with the operand once
        // decoding is done.
        g_st.opSize = 16;
        bits = 16;
        d->flags &= ~X86_F_SUFFIX;
      }
      // The two empty entries are not reached from decode: checkRequirements has already turned
      // register fields 6 and 7 into the invalid row.
      static const int32_t sreg[8] = {X86_REG_ES, X86_REG_CS, X86_REG_SS,   X86_REG_DS,
                                      X86_REG_FS, X86_REG_GS, X86_REG_NONE, X86_REG_NONE};
      InstOperand* rm = &op[d->form == 8 ? 0 : 1];
      InstOperand* sr = &op[d->form == 8 ? 1 : 0];
      // A segment register in memory is a 16-bit value whatever the operand size.
      if (!decodeRM(d, rm, modOf() == 3 ? bits : 16)) return false;
      setFixedRegister(sr, sreg[regOf()], 16);
      return true;
    }
    case 10:
      // The direction bit tells the two shift forms apart: 0xD3 shifts by cl (register 1), 0xD1 by
      // an implied one and so has a single operand.
      if (D) {
        if (!decodeRM(d, &op[1], wBits)) return false;
        setFixedRegister(&op[0], 1, 8);
        return true;
      }
      return decodeRM(d, &op[0], wBits);
    case 11:
    case 18:
      return decodeRM(d, &op[0], wBits);
    case 12:
    case 54: {
      int32_t bits = g_st.opSize;
      if (inList(mn, {X86_MN_lldt, X86_MN_lmsw, X86_MN_ltr, X86_MN_verr, X86_MN_verw})) bits = 16;
      // These two store 16 bits to memory but keep the operand size for a register.
      if (inList(mn, {X86_MN_smsw, X86_MN_str}) && modOf() != 3) bits = 16;
      return decodeRM(d, &op[0], bits);
    }
    case 13:
      setRegister(d, &op[0], (g_st.lastByte & 7) | (bitB(d) ? 8 : 0), g_st.opSize);
      return true;
    case 14:
      setRegister(d, &op[0], (first & 7) | (bitB(d) ? 8 : 0), g_st.opSize);
      setFixedRegister(&op[1], 0, g_st.opSize);
      return true;
    case 15: {
      static const int32_t sreg[4] = {X86_REG_ES, X86_REG_CS, X86_REG_SS, X86_REG_DS};
      setFixedRegister(&op[0], sreg[(first >> 3) & 3], 16);
      return true;
    }
    case 16: {
      int32_t rmBits = g_st.opSize;
      int32_t regBits = g_st.opSize;
      if (mn == X86_MN_crc32) {
        // The destination width follows REX.W alone; a 66 prefix narrows only the source. The
        // sixth letter of the row's name, as in "crc32b", marks the byte source.
        regBits = (d->prefixB & X86_PFX_REX_W) != 0 ? 64 : 32;
        if (d->name[5] == 'b') rmBits = 8;
      }
      if (mn == X86_MN_lar || mn == X86_MN_lsl) rmBits = 16;
      if (!decodeRM(d, &op[0], rmBits)) return false;
      regOperand(d, &op[1], regBits);
      return true;
    }
    case 17:
      if (!readImmediate(d, &op[0], W ? immBytesByOpSize() : 1, true, wBits)) return false;
      setFixedRegister(&op[1], 0, wBits);
      return true;
    case 19:
      stringOperand(&op[0], 6, segmentOverride(d) != X86_REG_NONE ? segmentOverride(d) : X86_REG_DS,
                    wBits);
      stringOperand(&op[1], 7, X86_REG_ES, wBits);
      // Must come last: it clears only the operand modes, so the sizes set just above remain
      // readable.
      dropStringOperands(d);
      return true;
    case 20:
      stringOperand(&op[1], 7, X86_REG_ES, wBits);
      setFixedRegister(&op[0], 0, wBits);
      dropStringOperands(d);
      return true;
    case 21:
      stringOperand(&op[0], 6, segmentOverride(d) != X86_REG_NONE ? segmentOverride(d) : X86_REG_DS,
                    wBits);
      setFixedRegister(&op[1], 0, wBits);
      dropStringOperands(d);
      return true;
    case 22:
      // rel16 goes with a 16-bit operand size (66 prefix, or 16-bit code).
      return relative(d, &op[0], g_st.opSize == 16 ? 2 : 4);
    case 23:
      return decodeRM(d, &op[0], g_st.opSize);
    case 24:
      // The offset precedes the selector in the instruction, but the operands are listed the other
      // way round, so op[1] is read first.
      if (!readImmediate(d, &op[1], immBytesByOpSize(), false, g_st.opSize)) return false;
      return readImmediate(d, &op[0], 2, false, 16);
    case 25:
      return relative(d, &op[0], 1);
    case 26:
      return readImmediate(d, &op[0], immBytesByOpSize(), true, g_st.opSize);
    case 27: {
      // The direction bit separates in from out: 0xE4 has the port as source in op[0], 0xE6 as
      // destination in op[1].
      InstOperand* port = &op[D ? 1 : 0];
      InstOperand* acc = &op[D ? 0 : 1];
      if (!readImmediate(d, port, 1, false, 8)) return false;
      setFixedRegister(acc, 0, ioBits(wBits));
      return true;
    }
    case 28:
      setFixedRegister(&op[D ? 0 : 1], 0, ioBits(wBits));
      setFixedRegister(&op[D ? 1 : 0], 2, 16);
      return true;
    case 29:
      // 0xCC has no immediate byte, so its interrupt number 3 is supplied here and nothing is
      // fetched.
      if (first == 0xCC) {
        op[0].mode = X86_OPD_IMM;
        op[0].value.low = 3;
        op[0].size = 8;
        return true;
      }
      return readImmediate(d, &op[0], 1, false, 8);
    case 30: {
      InstOperand imm;
      clearOperand(&imm);
      if (!readImmediate(d, &imm, 1, false, 8)) return false;
      // The byte is consumed in any case, but the default base of 10 is left out of the operands.
      if (imm.value.low != 10) op[0] = imm;
      return true;
    }
    case 32:
      if (mn == X86_MN_xlat && anySegmentPrefix(d)) {
        stringOperand(&op[0], 3, segmentOverride(d), 8);
      }
      return true;
    case 34:
      return true;
    case 35: {
      InstOperand reg, rm;
      clearOperand(&reg);
      clearOperand(&rm);
      // pextrb and pextrw write a 32-bit register whatever REX.W says.
      int32_t bits =
          (mn == X86_MN_pextrw || mn == X86_MN_pextrb) && g_st.opSize == 64 ? 32 : g_st.opSize;
      selectSet(d, 1);
      regOperand(d, &reg, bits);
      selectSet(d, 2);
      if (!decodeRM(d, &rm, bits)) return false;
      if (rm.mode == X86_OPD_MEM) {
        if (mn == X86_MN_pinsrb) rm.size = 8;
        if (mn == X86_MN_pinsrw) rm.size = 16;
      }
      bool wide = first == 0x69;
      // 0x6B reads one byte yet extends it to the operand size; 0x69 reads two or four. Other rows
      // of this form have an 8-bit immediate.
      int32_t immBits = (first == 0x69 || first == 0x6B) ? g_st.opSize : 8;
      if (!readImmediate(d, &op[0], wide ? immBytesByOpSize() : 1, true, immBits)) return false;
      op[1] = rm;
      op[2] = reg;
      // A store form has the direction flag, which moves memory to the last operand. Hence the
      // extract sizes are corrected after the swap, while the insert sizes were set before it.
      if ((d->flags & X86_F_DIRECTION) != 0) swapOperands(d, 1, 2);
      if (op[2].mode == X86_OPD_MEM) {
        if (mn == X86_MN_pextrb) op[2].size = 8;
        if (mn == X86_MN_pextrw) op[2].size = 16;
      }
      return true;
    }
    case 37:
      if (!decodeRM(d, &op[1], wBits)) return false;
      return readImmediate(d, &op[0], 1, false, 8);
    case 38:
      if (!readImmediate(d, &op[0], 2, false, 16)) return false;
      return readImmediate(d, &op[1], 1, false, 8);
    case 40:
      return readImmediate(d, &op[0], 1, true, g_st.opSize);
    case 41:
      setFixedRegister(&op[0], X86_REG_ST + rmOf(), 80);
      return true;
    case 42: {
      // Bit 2 of the opcode tells which side st(0) is on: 0xD8 makes it the destination op[1],
      // 0xDC the source op[0].
      bool stFirst = (first & 4) != 0;
      setFixedRegister(&op[stFirst ? 0 : 1], X86_REG_ST, 80);
      setFixedRegister(&op[stFirst ? 1 : 0], X86_REG_ST + rmOf(), 80);
      return true;
    }
    case 45: {
      static const int32_t sreg[8] = {X86_REG_ES, X86_REG_CS, X86_REG_SS,   X86_REG_DS,
                                      X86_REG_FS, X86_REG_GS, X86_REG_NONE, X86_REG_NONE};
      // Bits 3 to 5 of the second opcode byte name the segment register: 0xA0 gives 4, fs, and
      // 0xA8 gives 5, gs.
      setFixedRegister(&op[0], sreg[(second >> 3) & 7], 16);
      return true;
    }
    case 46:
      if (!decodeRM(d, &op[1], g_st.opSize)) return false;
      return readImmediate(d, &op[0], 1, false, 8);
    case 47: {
      int32_t bits = d->mode == 64 ? 64 : 32;
      int32_t field = regOf() | (bitR(d) ? 8 : 0);
      int32_t special;
      // The second opcode byte chooses the register class: 0x24 test, 0x21 debug, 0x20 control.
      // Its bit 1 makes the special register the destination, as in 0x22.
      if ((second & 4) != 0) {
        special = X86_REG_TR + (field & 7);
      } else if ((second & 1) != 0) {
        special = X86_REG_DR + (field & 7);
      } else {
        // A lock prefix serves as the extension bit for control registers, turning cr0 into cr8.
        // It is cleared since it is then part of the register number.
        if ((d->prefixB & X86_PFX_LOCK) != 0) {
          field |= 8;
          d->prefixB &= static_cast<uint8_t>(~X86_PFX_LOCK);
        }
        special = X86_REG_CR + field;
      }
      // The general register is the r/m field whatever the mod bits say.
      InstOperand gen;
      clearOperand(&gen);
      setFixedRegister(&gen, rmOf() | (bitB(d) ? 8 : 0), bits);
      InstOperand spec;
      clearOperand(&spec);
      setFixedRegister(&spec, special, bits);
      op[0] = (second & 2) != 0 ? gen : spec;
      op[1] = (second & 2) != 0 ? spec : gen;
      return true;
    }
    case 48:
      return decodeRM(d, &op[0], 8);
    case 49:
      if (!decodeRM(d, &op[0], 8)) return false;
      regOperand(d, &op[1], g_st.opSize);
      return true;
    case 50:
      if (!decodeRM(d, &op[0], 16)) return false;
      regOperand(d, &op[1], g_st.opSize);
      return true;
    case 51:
      if (!decodeRM(d, &op[0], 32)) return false;
      regOperand(d, &op[1], 64);
      return true;
    case 52: {
      // Byte or full width comes from the second opcode byte here, as the first is 0x0F and says
      // nothing. The flag marks rows whose low bit is not a width.
      bool full = (d->flags & X86_F_FULLWIDTH) != 0 || (second & 1) != 0;
      int32_t bits = full ? g_st.opSize : 8;
      if (mn == X86_MN_shld || mn == X86_MN_shrd) {
        setFixedRegister(&op[0], 1, 8);
        regOperand(d, &op[1], bits);
        return decodeRM(d, &op[2], bits);
      }
      regOperand(d, &op[0], bits);
      return decodeRM(d, &op[1], bits);
    }
    case 53:
      return readImmediate(d, &op[0], 2, false, 16);
    case 55:
      stringOperand(&op[0], 6, segmentOverride(d) != X86_REG_NONE ? segmentOverride(d) : X86_REG_DS,
                    ioBits(wBits));
      setFixedRegister(&op[1], 2, 16);
      dropStringOperands(d);
      return true;
    case 56:
      stringOperand(&op[1], 7, X86_REG_ES, ioBits(wBits));
      setFixedRegister(&op[0], 2, 16);
      dropStringOperands(d);
      return true;
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
    case 66:
    case 67:
      return decodeVexForm(d, true);
    case 68: {
      // Byte forms of the two-byte map (cmpxchgb, xaddb): reg and r/m of 8 bits.
      if (!decodeRM(d, &op[1], 8)) return false;
      regOperand(d, &op[0], 8);
      return true;
    }
    default:
      disBug(" case from instruction table not found");
  }
}

namespace {

// Group, x87 and special-row resolution of a row with a sub-table.
const OpcodeRow* resolveGroup(instdesc* d, const OpcodeRow* row) {
  // The caller must have read the ModRM byte. The pointer to the sub-table tells what kind of row
  // this is.
  const OpcodeRow* table = row->next;
  int32_t mod = modOf();
  int32_t reg = regOf();
  int32_t rm = rmOf();
  if (table == x86_tab_x87mem) {
    // The low three bits of D8 to DF pick a block of eight rows. DD with reg 2 and a memory
    // operand is row 8 * 5 + 2 = 42.
    int32_t op = g_st.opcode[0] & 7;
    if (op == 3 && mod == 3 && reg == 4) return &x86_tab_x87_db[rm];
    // Register forms from E0 up have a row per ModRM byte: D9 E8 has reg 5 and rm 0, so row 8.
    if (op == 1 && mod == 3 && reg >= 4) return &x86_tab_x87_d9[8 * (reg - 4) + rm];
    if (mod != 3) return &x86_tab_x87mem[8 * op + reg];
    // fnop, fucompp, fcompp and fnstsw %ax each have one ModRM only.
    if ((op == 1 && reg == 2 && rm != 0) || (op == 2 && reg == 5 && rm != 1) ||
        (op == 6 && reg == 3 && rm != 1) || (op == 7 && reg == 4 && rm != 0))
      return &kInvalidRow;
    return &x86_tab_x87reg[8 * op + reg];
  }
  // Register forms of this group share the row of opcode 0F 1F.
  if (table == x86_tab_grp16 && mod == 3) return &x86_tab_two[0x1F];
  const OpcodeRow* r = &table[reg];
  uint8_t m = g_st.modrm;
  // The default row's mnemonic serves as the name of the group slot; mod, rm and prefixes then
  // decide whether another instruction replaces it.
  switch (r->mnemonic) {
    case X86_MN_vmptrld:
      if (mod == 3) return &x86_row_rdrand;
      if ((d->prefixA & X86_PFX_OPSIZE) != 0) {
        // The prefix is part of this opcode, so it is cleared to keep computeSizes from reading it
        // as an operand-size change.
        d->prefixA &= static_cast<uint8_t>(~X86_PFX_OPSIZE);
        return &x86_row_vmclear;
      }
      if ((d->prefixB & X86_PFX_REP) != 0) {
        d->prefixB &= static_cast<uint8_t>(~X86_PFX_REP);
        return &x86_row_vmxon;
      }
      return r;
    case X86_MN_vmptrst:
      return mod == 3 ? &x86_row_rdseed : r;
    case X86_MN_sgdt:
      return mod == 3 ? &x86_tab_grp0f01_reg0[rm] : r;
    case X86_MN_sidt:
      return mod == 3 ? &x86_tab_grp0f01_reg1[rm] : r;
    case X86_MN_lgdt:
      // These exact bytes all have mod 3, so they must be tested before the register forms are
      // rejected below.
      if (m == 0xD0) return &x86_row_xgetbv;
      if (m == 0xD1) return &x86_row_xsetbv;
      if (m == 0xD5) return &x86_row_xend;
      if (m == 0xD6) return &x86_row_xtest;
      if (m == 0xD4) return &x86_row_vmfunc;
      // The table's register forms take no register operand.
      return mod == 3 ? &kInvalidRow : r;
    case X86_MN_lidt: {
      static const OpcodeRow* const svm[8] = {&x86_row_vmrun,  &x86_row_vmmcall, &x86_row_vmload,
                                              &x86_row_vmsave, &x86_row_stgi,    &x86_row_clgi,
                                              &x86_row_skinit, &x86_row_invlpga};
      return mod == 3 ? svm[rm] : r;
    }
    case X86_MN_invlpg:
      if (m == 0xF8) return &x86_row_swapgs;
      if (m == 0xF9) return &x86_row_rdtscp;
      return mod == 3 ? &kInvalidRow : r;
    case X86_MN_fxsave:
    case X86_MN_fxrstor:
    case X86_MN_ldmxcsr:
    case X86_MN_stmxcsr:
      // The FS/GS base moves are register forms; F3 before a memory form is a rep byte.
      if (mod == 3 && (d->prefixB & X86_PFX_REP) != 0 && (d->prefixC & X86_PFX_F3_LAST) != 0) {
        static const OpcodeRow* const base[4] = {&x86_row_rdfsbase, &x86_row_rdgsbase,
                                                 &x86_row_wrfsbase, &x86_row_wrgsbase};
        d->prefixB &= static_cast<uint8_t>(~X86_PFX_REP);
        return base[reg];
      }
      return r;
    // The fences ignore their r/m field, as the processor does: every register
    // form of /5, /6 and /7 is lfence, mfence and sfence.
    case X86_MN_clflush:
      if (mod == 3) return &x86_row_sfence;
      if ((d->prefixA & X86_PFX_OPSIZE) != 0) return &x86_row_clflushopt;
      return r;
    case X86_MN_xrstor:
      return mod == 3 ? &x86_row_lfence : r;
    case X86_MN_xsaveopt:
      return mod == 3 ? &x86_row_mfence : r;
    default:
      return r;
  }
}

// Claims a prefix as part of the opcode: it returns true once and clears the bit, so later size
// and requirement checks no longer see it. inPrefixA must match the byte the bit constant belongs
// to.
bool consume(instdesc* d, uint8_t bit, bool inPrefixA) {
  uint8_t& p = inPrefixA ? d->prefixA : d->prefixB;
  if ((p & bit) == 0) return false;
  p &= static_cast<uint8_t>(~bit);
  return true;
}

bool hasF3(const instdesc* d) { return (d->prefixB & X86_PFX_REP) != 0; }
bool hasF2(const instdesc* d) { return (d->prefixB & X86_PFX_REPNE) != 0; }
bool has66(const instdesc* d) { return (d->prefixA & X86_PFX_OPSIZE) != 0; }

const OpcodeRow* mandatoryPrefixes(instdesc* d, const OpcodeRow* row) {
  // Taken from the opcode array because g_st.lastByte holds the ModRM byte after a group lookup.
  uint8_t last = g_st.opcode[g_st.opcodeCount - 1];
  switch (row->mnemonic) {
    case X86_MN_punpckhqdq:
    case X86_MN_punpcklqdq:
    case X86_MN_invept:
    case X86_MN_invpcid:
    case X86_MN_invvpid:
      return consume(d, X86_PFX_OPSIZE, true) ? row : &kInvalidRow;
    case X86_MN_lddqu:
      return consume(d, X86_PFX_REPNE, false) ? row : &kInvalidRow;
    case X86_MN_popcnt:
      return consume(d, X86_PFX_REP, false) ? row : &kInvalidRow;
    case X86_MN_bsf:
      return consume(d, X86_PFX_REP, false) ? &x86_row_tzcnt : row;
    case X86_MN_bsr:
      return consume(d, X86_PFX_REP, false) ? &x86_row_lzcnt : row;
    case X86_MN_adcx:
      // F3 is tried first, so with both F3 and 66 present the instruction is adox and the 66 stays
      // set.
      if (consume(d, X86_PFX_REP, false)) return &x86_row_adox;
      if (consume(d, X86_PFX_OPSIZE, true)) return row;
      return &kInvalidRow;
    case X86_MN_haddp:
      return consume(d, X86_PFX_REPNE, false) ? &x86_row_haddps : row;
    case X86_MN_hsubp:
      return consume(d, X86_PFX_REPNE, false) ? &x86_row_hsubps : row;
    case X86_MN_addsubp:
      return consume(d, X86_PFX_REPNE, false) ? &x86_row_addsubps : row;
    case X86_MN_movbe:
      // F2 turns these opcodes into crc32. A row of form 16 is the byte version.
      if (consume(d, X86_PFX_REPNE, false))
        return row->form == 16 ? &x86_row_crc32b : &x86_row_crc32;
      return row;
    case X86_MN_movd:
      if (last == 0x7E && consume(d, X86_PFX_REP, false)) return &x86_row_movq_7e;
      return row;
    case X86_MN_movq:
      if (g_st.opcodeCount == 2 && (last == 0x6F || last == 0x7F)) {
        bool store = (row->flags & X86_F_DIRECTION) != 0;
        // The 66 is only tested, whereas F3 is consumed, so checkRequirements and computeSizes
        // still see the 66 for the aligned moves.
        if (has66(d)) return store ? &x86_row_movdqa_st : &x86_row_movdqa;
        if (consume(d, X86_PFX_REP, false)) return store ? &x86_row_movdqu_st : &x86_row_movdqu;
      }
      return row;
    case X86_MN_pshufw:
      if (consume(d, X86_PFX_REP, false)) return &x86_row_pshufhw;
      if (consume(d, X86_PFX_REPNE, false)) return &x86_row_pshuflw;
      return row;
    case X86_MN_movq2dq:
      if (consume(d, X86_PFX_REP, false)) return row;
      if (consume(d, X86_PFX_REPNE, false)) return &x86_row_movdq2q;
      if (consume(d, X86_PFX_OPSIZE, true)) return &x86_row_movq_d6;
      return &kInvalidRow;  // 0F D6 needs one of the three
    case X86_MN_movlp:
    case X86_MN_movhp:
      // movhlps and movlhps have no 66 form.
      if (has66(d) && (last == 0x12 || last == 0x16)) {
        // Null means the byte could not be read and makes decode return 0. kInvalidRow means the
        // bytes were read but form nothing, which decode reports as success.
        if (!readModrm(d)) return nullptr;
        if (modOf() == 3) return &kInvalidRow;
      }
      if (row->mnemonic == X86_MN_movhp && hasF2(d)) return &kInvalidRow;
      if (row->mnemonic == X86_MN_movhp) {
        if (last == 0x16 && consume(d, X86_PFX_REP, false)) return &x86_row_movshdup;
        return row;
      }
      if (last == 0x12) {
        if (consume(d, X86_PFX_REPNE, false)) return &x86_row_movddup;
        if (consume(d, X86_PFX_REP, false)) return &x86_row_movsldup;
      }
      return row;
    case X86_MN_cvtpi2ps:
      // The prefix is left set, so prefixB still tells the F2 variant from the F3 one, which share
      // a row.
      return hasF2(d) || hasF3(d) ? &x86_row_cvtsi2ss : row;
    case X86_MN_cvtps2pi:
      return hasF2(d) || hasF3(d) ? &x86_row_cvtss2si : row;
    case X86_MN_cvttps2pi:
      return hasF2(d) || hasF3(d) ? &x86_row_cvttss2si : row;
    case X86_MN_nop:
      // The CET markers sit in the hint-nop space: F3 0F 1E FA and FB.
      if (last == 0x1E && hasF3(d) && g_st.haveModrm &&
          (g_st.modrm == 0xFA || g_st.modrm == 0xFB)) {
        consume(d, X86_PFX_REP, false);
        return g_st.modrm == 0xFA ? &x86_row_endbr64 : &x86_row_endbr32;
      }
      return row;
    default:
      return row;
  }
}

// Rows that only exist with a 66 prefix, or only with a memory or register
// operand: other bytes are no instruction.
const OpcodeRow* checkRequirements(instdesc* d, const OpcodeRow* row) {
  // A segment register field of 6 or 7 names no register.
  if (row->form == 8 || row->form == 9) {
    if (!readModrm(d)) return nullptr;
    if (regOf() >= 6) return &kInvalidRow;
  }
  // xbegin and xabort exist only with ModRM F8.
  if (row->mnemonic == X86_MN_xbegin || row->mnemonic == X86_MN_xabort) {
    if (!readModrm(d)) return nullptr;
    if (g_st.modrm != 0xF8) return &kInvalidRow;
  }
  uint8_t req = row->require;
  if (req == 0) return row;
  // This consumes the 66, so the tests below see only the prefixes that remain. X86_REQ_PREFIX, in
  // contrast, leaves them in place.
  if ((req & X86_REQ_66) != 0 && !consume(d, X86_PFX_OPSIZE, true)) return &kInvalidRow;
  if ((req & X86_REQ_PREFIX) != 0 && !has66(d) && !hasF2(d) && !hasF3(d)) return &kInvalidRow;
  if ((req & X86_REQ_NO_REP) != 0 && (hasF2(d) || hasF3(d))) return &kInvalidRow;
  if ((req & X86_REQ_NO_66) != 0 && has66(d)) return &kInvalidRow;
  if ((req & X86_REQ_NO_F2) != 0 && hasF2(d)) return &kInvalidRow;
  if ((req & X86_REQ_NO_F3) != 0 && hasF3(d)) return &kInvalidRow;
  if ((req & (X86_REQ_MEM | X86_REQ_REG)) != 0) {
    // Read only when the row asks for it: for an instruction without ModRM this fetch would run
    // into the bytes that follow.
    if (!readModrm(d)) return nullptr;
    bool reg = modOf() == 3;
    if ((req & X86_REQ_MEM) != 0 && reg) return &kInvalidRow;
    if ((req & X86_REQ_REG) != 0 && !reg) return &kInvalidRow;
  }
  return row;
}

bool vexRowMatches(const instdesc* d, const OpcodeRow* r) {
  if (r->mnemonic == X86_MN_INVALID) return false;
  uint32_t f = r->flags;
  uint32_t map = x86_rowVexMap(f);
  // A map of 0 in the row means any map. The pp field has no such wildcard: a row with 0 matches
  // only an instruction without an implied prefix.
  if (map != 0 && static_cast<int32_t>(map) != vexMap(d)) return false;
  if (static_cast<int32_t>(x86_rowVexPp(f)) != vexPp(d)) return false;
  if ((f & X86_F_VEX_L0) != 0 && vexL(d)) return false;
  if ((f & X86_F_VEX_L1) != 0 && !vexL(d)) return false;
  // Outside 64-bit mode W does not widen the general-register forms.
  bool gprPair =
      r->mnemonic == X86_MN_vmovd || r->mnemonic == X86_MN_vpextrd || r->mnemonic == X86_MN_vpinsrd;
  if ((f & X86_F_VEX_W0) != 0 && vexW(d) && !(gprPair && d->mode != 64)) return false;
  if ((f & X86_F_VEX_W1) != 0 && !vexW(d)) return false;
  // Forms without a vvvv operand need the field unused (1111 encoded).
  if ((r->form == 32 || r->form == 57 || r->form == 58 || r->form == 60 || r->form == 61) &&
      vexVvvv(d) != 0)
    return false;
  uint32_t reg = x86_rowVexReg(f);
  // A nonzero value ties the row to one reg field, which is why decodeVex reads the ModRM byte
  // before trying rows.
  if (reg != 0 && (!g_st.haveModrm || static_cast<int32_t>(reg) != regOf())) return false;
  return true;
}

// VEX payload, opcode and candidate rows; false when a byte is missing.
bool decodeVex(instdesc* d, uint8_t lead, uint8_t p1, const OpcodeRow** row) {
  bool R, X = false, B = false, W = false;
  int32_t map, vvvv, pp;
  bool L;
  if (lead == 0xC5) {
    R = (p1 & 0x80) == 0;
    map = 1;
    // vvvv is stored inverted: C5 FD has 1111 there, giving 0. The same byte has L set and pp 1,
    // so vex2 becomes 0x20 + 0x40 = 0x60.
    vvvv = (~p1 >> 3) & 15;
    L = (p1 & 4) != 0;
    pp = p1 & 3;
  } else {
    uint8_t p2;
    if (!fetch(d, &p2)) return false;
    R = (p1 & 0x80) == 0;
    X = (p1 & 0x40) == 0;
    B = (p1 & 0x20) == 0;
    map = p1 & 31;
    W = (p2 & 0x80) != 0;
    vvvv = (~p2 >> 3) & 15;
    L = (p2 & 4) != 0;
    pp = p2 & 3;
  }
  if (d->mode != 64) {
    // Outside 64-bit mode there are only eight registers.
    R = X = B = false;
    vvvv &= 7;
  }
  d->prefixC |= X86_PFX_VEX;
  // Both VEX lengths are packed into one layout with inversions undone, so the accessors need not
  // know which lead byte was used.
  d->vex1 = static_cast<uint8_t>((R ? 1 : 0) | (X ? 2 : 0) | (B ? 4 : 0) | (map << 3));
  d->vex2 = static_cast<uint8_t>((W ? 1 : 0) | (vvvv << 1) | (L ? 0x20 : 0) | (pp << 6));
  uint8_t opc;
  if (!fetch(d, &opc)) return false;
  // The opcode goes in the second slot; opcode[0] keeps the C4 or C5 lead set by decode.
  g_st.opcode[1] = opc;
  g_st.opcodeCount = 2;
  g_st.lastByte = opc;
  static const OpcodeRow* const layers[4] = {x86_tab_vex1, x86_tab_vex2, x86_tab_vex3,
                                             x86_tab_vex4};
  if (layers[0][opc].form != 32 && !readModrm(d)) return false;
  *row = &kInvalidRow;
  // Several rows may share an opcode and differ in map, pp, L, W or reg. The next layer is tried
  // only while the current row says there is more; without a match the row stays invalid, which is
  // not a failure.
  for (int32_t i = 0; i < 4; i++) {
    const OpcodeRow* c = &layers[i][opc];
    if (vexRowMatches(d, c)) {
      *row = c;
      break;
    }
    if ((c->flags & X86_F_VEX_MORE) == 0) break;
  }
  return true;
}

bool defaults64(int32_t mn) {
  return inList(mn,
                {X86_MN_call,     X86_MN_enter,   X86_MN_invept,  X86_MN_invpcid, X86_MN_invvpid,
                 X86_MN_jmp,      X86_MN_leave,   X86_MN_loop,    X86_MN_pop,     X86_MN_popf,
                 X86_MN_push,     X86_MN_pushf,   X86_MN_ret,     X86_MN_vmcall,  X86_MN_vmclear,
                 X86_MN_vmlaunch, X86_MN_vmptrld, X86_MN_vmptrst, X86_MN_vmread,  X86_MN_vmresume,
                 X86_MN_vmwrite,  X86_MN_vmxoff,  X86_MN_vmxon});
}

void computeSizes(instdesc* d) {
  // W outranks a 66 prefix, so it is tested first. Needs the final mnemonic and flags and the
  // mandatory prefixes consumed, and must precede operand decoding, which reads both sizes.
  bool w64 = d->mode == 64 && ((d->prefixB & X86_PFX_REX_W) != 0 || (hasVex(d) && vexW(d)));
  int32_t mn = d->mnemonic;
  if (w64) {
    g_st.opSize = 64;
  } else if (mn == X86_MN_arpl || mn == X86_MN_fnstsw) {
    g_st.opSize = 16;
  } else if (!has66(d) || (d->flags & (X86_F_XMM1 | X86_F_XMM2 | X86_F_OPSIZE_XMM)) != 0) {
    // Stack, branch and similar instructions are 64 bits wide here without REX.W; a remaining 66
    // normally skips this branch and gives 16.
    if (d->mode == 64 && defaults64(mn))
      g_st.opSize = 64;
    else
      g_st.opSize = d->mode == 16 ? 16 : 32;
  } else {
    g_st.opSize = d->mode == 16 ? 32 : 16;
  }
  // These have no 16-bit form: vector rows' general registers, VEX rows and
  // a few whose 66 is part of the opcode.
  if (g_st.opSize == 16 &&
      ((d->flags & (X86_F_MMX1 | X86_F_MMX2 | X86_F_XMM1 | X86_F_XMM2 | X86_F_XMM3 | X86_F_XMM4)) !=
           0 ||
       hasVex(d) ||
       inList(mn, {X86_MN_movnti, X86_MN_vmread, X86_MN_vmwrite, X86_MN_adcx, X86_MN_adox,
                   X86_MN_invept, X86_MN_invvpid, X86_MN_invpcid})))
    g_st.opSize = 32;
  g_st.adrSize = d->mode;
  // The prefix switches to the other size: 64 to 32, 32 to 16 and 16 to 32.
  if ((d->prefixA & X86_PFX_ADDRSIZE) != 0) g_st.adrSize = d->mode == 32 ? 16 : 32;
}

// Derives the condition number from the name's ending: "fcmovnbe" gives 7. The whole suffix is
// compared, so "nb" cannot match "nbe"; an unknown ending gives 0.
int32_t fcmovCondition(const char* name) {
  static const struct {
    const char* suffix;
    int32_t cc;
  } kinds[] = {{"nbe", 7}, {"nb", 3}, {"ne", 5}, {"nu", 11},
               {"be", 6},  {"b", 2},  {"e", 4},  {"u", 10}};
  const char* s = name + 5;  // after "fcmov"
  for (const auto& k : kinds)
    if (std::strcmp(s, k.suffix) == 0) return k.cc;
  return 0;
}

}  // namespace

int32_t instdesc::decode(gadr addr, int32_t decodeMode, char* hexText, int32_t hexSize, char* text,
                         int32_t textSize) {
  instdesc* d = this;
  // A rejected address returns before anything is written, so the object keeps its previous
  // contents.
  if (g_hooks.validAddress != nullptr && g_hooks.validAddress(&addr) == 0) return 0;
  g_preBase = addr;
  std::memset(d, 0, sizeof *d);
  for (auto& o : d->operands) clearOperand(&o);
  d->address = addr;
  d->fetchAddress = addr;
  d->mode = decodeMode;
  std::memset(&g_st, 0, sizeof g_st);
  g_st.opSize = decodeMode == 16 ? 16 : 32;
  g_st.adrSize = decodeMode;

  // Prefixes. In 64-bit mode a REX byte ends them: whatever follows is the opcode.
  uint8_t b;
  // Prefixes may come in any order and repeat; fetch's length limit ends an endless run, and
  // decode then returns 0.
  for (;;) {
    if (!fetch(d, &b)) return 0;
    switch (b) {
      case 0x66:
        d->prefixA |= X86_PFX_OPSIZE;
        continue;
      case 0x67:
        d->prefixA |= X86_PFX_ADDRSIZE;
        continue;
      case 0xF3:
        d->prefixB |= X86_PFX_REP;
        // Records that F3 came after any F2. Both repeat bits can be set at once, so the order
        // would otherwise be lost.
        d->prefixC |= X86_PFX_F3_LAST;
        continue;
      case 0xF2:
        d->prefixB |= X86_PFX_REPNE;
        d->prefixC &= static_cast<uint8_t>(~X86_PFX_F3_LAST);
        continue;
      case 0xF0:
        d->prefixB |= X86_PFX_LOCK;
        continue;
      case 0x2E:
        d->prefixA |= X86_PFX_CS;
        continue;
      case 0x3E:
        d->prefixA |= X86_PFX_DS;
        continue;
      case 0x26:
        d->prefixA |= X86_PFX_ES;
        continue;
      case 0x64:
        d->prefixA |= X86_PFX_FS;
        continue;
      case 0x65:
        d->prefixA |= X86_PFX_GS;
        continue;
      case 0x36:
        d->prefixA |= X86_PFX_SS;
        continue;
      default:
        break;
    }
    if (decodeMode == 64 && (b & 0xF0) == 0x40) {
      d->prefixB |= X86_PFX_REX;
      if ((b & 8) != 0) d->prefixB |= X86_PFX_REX_W;
      if ((b & 4) != 0) d->prefixB |= X86_PFX_REX_R;
      if ((b & 2) != 0) d->prefixB |= X86_PFX_REX_X;
      if ((b & 1) != 0) d->prefixB |= X86_PFX_REX_B;
      if (!fetch(d, &b)) return 0;
    }
    break;
  }

  // Opcode lookup.
  g_st.opcode[0] = b;
  g_st.opcodeCount = 1;
  g_st.lastByte = b;
  const OpcodeRow* row;
  if (decodeMode == 64 && b == 0x63)
    row = &x86_row_movslq;
  else if (decodeMode == 64 && invalidIn64(b))
    row = &kInvalidRow;
  else
    row = &x86_tab_one[b];
  // The row's sub-table pointer marks the escape bytes; comparing it tells an opcode map from a
  // ModRM group, which is handled further down.
  if (row->next == x86_tab_two) {
    uint8_t b2;
    if (!fetch(d, &b2)) return 0;
    g_st.opcode[1] = b2;
    g_st.opcodeCount = 2;
    g_st.lastByte = b2;
    row = &x86_tab_two[b2];
    if (decodeMode == 64 && (b2 == 0x24 || b2 == 0x26)) row = &kInvalidRow;
    if (row->next == x86_tab_three38 || row->next == x86_tab_three3a) {
      bool is38 = row->next == x86_tab_three38;
      uint8_t b3;
      if (!fetch(d, &b3)) return 0;
      g_st.opcode[2] = b3;
      g_st.opcodeCount = 3;
      g_st.lastByte = b3;
      // The third-byte tables are not full 256-entry maps: low rows are indexed directly and the
      // high ones by the low digit. 0F 38 F1 is entry 1 of the F table.
      int32_t hi = b3 >> 4;
      int32_t lo = b3 & 15;
      if (is38) {
        if (hi <= 8)
          row = &x86_tab_three38[b3];
        else if (hi == 0xC)
          row = &x86_tab_three38_c[lo];
        else if (hi == 0xD)
          row = &x86_tab_three38_d[lo];
        else if (hi == 0xF)
          row = &x86_tab_three38_f[lo];
        else
          row = &kInvalidRow;
      } else {
        if (hi <= 6)
          row = &x86_tab_three3a[b3];
        else if (hi == 0xC)
          row = &x86_tab_three3a_c[lo];
        else if (hi == 0xD)
          row = &x86_tab_three3a_d[lo];
        else
          row = &kInvalidRow;
      }
    }
  }
  if (row->next != nullptr) {
    if (!readModrm(d)) return 0;
    g_st.lastByte = g_st.modrm;
    row = resolveGroup(d, row);
  } else if (g_st.opcodeCount == 1 && b == 0x90) {
    // Only the exact bytes F3 90 are pause, and the F3 is then part of the opcode.
    if (d->length == 2 && d->bytes[0] == 0xF3) {
      d->prefixB &= static_cast<uint8_t>(~X86_PFX_REP);
      row = &x86_row_pause;
    } else {
      // Checks the bytes before the opcode: 66 66 90 is a nop, while 48 90 keeps its table row.
      bool only66 = true;
      for (int32_t i = 0; i + 1 < d->length; i++)
        if (d->bytes[i] != 0x66) only66 = false;
      if (only66) row = &x86_row_nop;
    }
  }

  if (g_st.opcodeCount == 1 && (b == 0xC4 || b == 0xC5) &&
      (row->mnemonic == X86_MN_les || row->mnemonic == X86_MN_lds)) {
    uint8_t p1;
    if (!fetch(d, &p1)) return 0;
    // Outside 64-bit mode, les and lds need a memory operand, so top bits 11 can only mean VEX.
    // Otherwise the byte already fetched is their ModRM and is stored as such.
    if (decodeMode == 64 || (p1 >> 6) == 3) {
      if (!decodeVex(d, b, p1, &row)) return 0;
      if (row->require != 0) row = checkRequirements(d, row);
      if (row == nullptr) return 0;
    } else {
      g_st.modrm = p1;
      g_st.haveModrm = true;
    }
  } else {
    // mandatoryPrefixes tells the endbr instructions apart by ModRM but does not fetch it, so it
    // is read here first.
    if (g_st.opcodeCount == 2 && g_st.opcode[1] == 0x1E && (d->prefixB & X86_PFX_REP) != 0 &&
        !readModrm(d))
      return 0;
    // Runs before checkRequirements, as it may swap in another row, whose own requirements then
    // apply.
    row = mandatoryPrefixes(d, row);
    if (row == nullptr) return 0;
    row = checkRequirements(d, row);
    if (row == nullptr) return 0;
  }

  d->mnemonic = row->mnemonic;
  d->name = row->name;
  d->flags = row->flags;
  d->form = row->form;
  // Table rows with an invalid mnemonic may carry another form; form 0 keeps operand decoding from
  // consuming more bytes.
  if (row->mnemonic == X86_MN_INVALID) d->form = 0;
  selectSet(d, 1);

  if ((d->flags & X86_F_CONDITIONAL) != 0) {
    // The condition goes in the third operand slot as a number, the low four opcode bits: 0F 84
    // gives 4. The fcmov opcodes do not hold it there, so theirs comes from the name.
    InstOperand* c = &d->operands[2];
    c->mode = X86_OPD_IMM;
    c->size = 8;
    c->value.low = d->mnemonic == X86_MN_fcmovcc ? static_cast<uint32_t>(fcmovCondition(d->name))
                                                 : (g_st.opcode[g_st.opcodeCount - 1] & 15u);
  }

  computeSizes(d);
  if (!x86_decodeOperands(d)) return 0;

  if (hexText != nullptr && hexSize > 0) {
    hexText[0] = '\0';
    int32_t used = 0;
    // Each byte takes three characters and room for the terminator is kept, so output stops at a
    // whole byte: a hexSize of 10 holds three.
    for (int32_t i = 0; i < d->length && used + 3 < hexSize; i++)
      used +=
          gen_snprintf(hexText + used, static_cast<size_t>(hexSize - used), "%02x ", d->bytes[i]);
  }
  if (text != nullptr && textSize > 0) d->print(text, textSize);
  return 1;
}
