// AT&T text of a decoded x86 instruction, and the decode-and-print entry.
#include <cstdarg>
#include <cstring>
#include <initializer_list>

#include "arch/x86_decoder.h"
#include "arch/x86_decoder_internal.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"

// The descriptor x86_decodeAndPrint decodes into. Its addresses start as all ones, so before the
// first decode it does not appear to describe address 0.
instdesc x86_globalDesc = [] {
  instdesc d{};
  d.address = {0xFFFFFFFFu, 0xFFFFFFFFu};
  d.fetchAddress = {0xFFFFFFFFu, 0xFFFFFFFFu};
  return d;
}();
bool x86_printHex = false;

namespace {

[[noreturn]] void disBug(const char* what) {
  ERROR_EXIT(4, "%sdis bug: notify implementor:\n%s", "", what);
}

// A bounded text buffer; once something does not fit, everything after it
// is dropped and the result is 0.
struct Out {
  char* buf;
  int32_t size;
  int32_t used;
  bool full;

  // A null buffer or a size of zero or less starts out full, so later add calls do nothing and the
  // print methods return 0.
  Out(char* b, int32_t s) : buf(b), size(s), used(0), full(b == nullptr || s <= 0) {
    if (!full) buf[0] = '\0';
  }
  void add(const char* format, ...) {
    if (full) return;
    va_list args;
    va_start(args, format);
    int32_t n = gen_vsnprintf(buf + used, static_cast<size_t>(size - used), format, args);
    va_end(args);
    // A length equal to the space left is also too long, since the terminator needs a byte. The
    // partial piece is cut off again, so the buffer holds only whole pieces.
    if (n < 0 || n >= size - used) {
      buf[used] = '\0';
      full = true;
      return;
    }
    used += n;
  }
};

bool inList(int32_t mn, std::initializer_list<int32_t> list) {
  for (int32_t m : list)
    if (m == mn) return true;
  return false;
}

bool isXmmReg(const InstOperand* o) {
  return o->mode == X86_OPD_REG && o->reg >= X86_REG_XMM && o->reg < X86_REG_XMM + 16;
}

// Returns the last used slot plus one, not the number of used slots. An empty slot before a used
// one is counted, and print skips it.
int32_t operandCount(const instdesc* d) {
  int32_t n = 0;
  for (int32_t i = 0; i < 4; i++)
    if (d->operands[i].mode != X86_OPD_NONE) n = i + 1;
  return n;
}

// The printed mnemonic before its size suffix.
void baseName(const instdesc* d, char* name, size_t size) {
  // One mnemonic can stand for several instructions that differ in prefixes, operand size or
  // operand kind, and the switch picks the printed name. The sizes are those of the last decode,
  // so d must be the instruction decoded last.
  const bool p66 = (d->prefixA & X86_PFX_OPSIZE) != 0;
  const bool pF3 = (d->prefixB & X86_PFX_REP) != 0;
  const bool pF2 = (d->prefixB & X86_PFX_REPNE) != 0;
  const bool rexW = (d->prefixB & X86_PFX_REX_W) != 0;
  const int32_t opSize = x86_decodeOpSize();
  const int32_t adrSize = x86_decodeAdrSize();
  const char* n = d->name;
  switch (d->mnemonic) {
    case X86_MN_cbtw:
      n = opSize == 16 ? "cbtw" : opSize == 64 ? "cdqe" : "cwde";
      break;
    case X86_MN_cwtd:
      n = opSize == 16 ? "cwtd" : opSize == 64 ? "cqto" : "cdtq";
      break;
    case X86_MN_jcxz:
      n = adrSize == 16 ? "jcxz" : adrSize == 64 ? "jrcxz" : "jecxz";
      break;
    case X86_MN_cmpxchg8b:
      if (rexW) n = "cmpxchg16b";
      break;
    case X86_MN_movd:
      if (rexW) n = "movq";
      break;
    case X86_MN_movntq:
      // The register kind tells the XMM form from the MMX one, so the prefix is not consulted.
      if (isXmmReg(&d->operands[0])) n = "movntdq";
      break;
    case X86_MN_maskmovq:
      if (isXmmReg(&d->operands[0])) n = "maskmovdqu";
      break;
    case X86_MN_pextrd:
      if (rexW) n = "pextrq";
      break;
    case X86_MN_pinsrd:
      if (rexW) n = "pinsrq";
      break;
    case X86_MN_pshufw:
      if (p66) n = "pshufd";
      break;
    case X86_MN_cvttpd2dq:
      n = p66 ? "cvttpd2dq" : pF3 ? "cvtdq2pd" : pF2 ? "cvtpd2dq" : "cvtpd2dq?";
      break;
    case X86_MN_cvtdq2ps:
      n = p66 ? "cvtps2dq" : pF3 ? "cvttps2dq" : pF2 ? "cvtdq2ps?" : "cvtdq2ps";
      break;
    case X86_MN_movlp:
    case X86_MN_movhp:
      // Between two registers these moves go from one half to the other and have names of their
      // own. The names lack the precision letter, which is left to the suffix step in print.
      if (d->operands[0].mode == X86_OPD_REG && d->operands[1].mode == X86_OPD_REG)
        n = d->mnemonic == X86_MN_movlp ? "movhlp" : "movlhp";
      break;
    case X86_MN_cvtpi2ps:
      if (p66) n = "cvtpi2pd";
      break;
    case X86_MN_cvtsi2ss:
      // When F2 and F3 are both present, the later one decides.
      if (pF2 && !((d->prefixC & X86_PFX_F3_LAST) != 0 && pF3)) n = "cvtsi2sd";
      break;
    case X86_MN_cvttps2pi:
      if (p66) n = "cvttpd2pi";
      break;
    case X86_MN_cvtps2pi:
      if (p66) n = "cvtpd2pi";
      break;
    case X86_MN_cvttss2si:
      if (pF2 && !((d->prefixC & X86_PFX_F3_LAST) != 0 && pF3)) n = "cvttsd2si";
      break;
    case X86_MN_cvtss2si:
      if (pF2 && !((d->prefixC & X86_PFX_F3_LAST) != 0 && pF3)) n = "cvtsd2si";
      break;
    case X86_MN_cvtps2pd:
      n = p66 ? "cvtpd2ps" : pF3 ? "cvtss2sd" : pF2 ? "cvtsd2ss" : "cvtps2pd";
      break;
    default:
      break;
  }
  gen_snprintf(name, size, "%s", n);
}

bool scalarSse(const instdesc* d) { return (d->prefixB & (X86_PFX_REP | X86_PFX_REPNE)) != 0; }

// Double precision: 66, or F2 when it came after any F3.
bool doubleSse(const instdesc* d) {
  if ((d->prefixA & X86_PFX_OPSIZE) != 0) return true;
  if ((d->prefixB & X86_PFX_REPNE) == 0) return false;
  return !((d->prefixB & X86_PFX_REP) != 0 && (d->prefixC & X86_PFX_F3_LAST) != 0);
}

}  // namespace

// Writes the AT&T name of a register number. regSize matters for numbers 0 to 15 and for the
// instruction pointer; sizes other than 8, 16 and 32 give the 64-bit name. An unknown number
// prints a placeholder and still counts as success; 0 means the text did not fit.
int32_t instdesc::prt_register(int32_t reg, int32_t regSize, char* text, int32_t size) {
  Out o(text, size);
  static const char* const gen[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
  static const char* const seg[6] = {"cs", "es", "ds", "fs", "gs", "ss"};
  static const char* const high[4] = {"ah", "ch", "dh", "bh"};
  if (reg >= 0 && reg <= 7) {
    if (regSize == 8) {
      // Numbers 0 to 3 take the first letter and l, so cx gives %cl. Numbers 4 to 7 add l to the
      // whole name, so si gives %sil. The high-byte registers have separate numbers from
      // X86_REG_AH on.
      if (reg < 4)
        o.add("%%%cl", gen[reg][0]);
      else
        o.add("%%%sl", gen[reg]);
    } else if (regSize == 16) {
      o.add("%%%s", gen[reg]);
    } else if (regSize == 32) {
      o.add("%%e%s", gen[reg]);
    } else {
      o.add("%%r%s", gen[reg]);
    }
  } else if (reg >= 8 && reg <= 15) {
    if (regSize == 8)
      o.add("%%r%db", reg);
    else if (regSize == 16)
      o.add("%%r%dw", reg);
    else if (regSize == 32)
      o.add("%%r%dd", reg);
    else
      o.add("%%r%d", reg);
  } else if (reg >= X86_REG_AH && reg < X86_REG_AH + 4) {
    o.add("%%%s", high[reg - X86_REG_AH]);
  } else if (reg == X86_REG_IP) {
    o.add(regSize == 16 ? "%%ip" : regSize == 32 ? "%%eip" : "%%rip");
  } else if (reg >= X86_REG_CS && reg <= X86_REG_SS) {
    o.add("%%%s", seg[reg - X86_REG_CS]);
  } else if (reg == X86_REG_ST) {
    o.add("%%st");
  } else if (reg > X86_REG_ST && reg < X86_REG_ST + 8) {
    o.add("%%st(%d)", reg - X86_REG_ST);
  } else if (reg >= X86_REG_MM && reg < X86_REG_MM + 8) {
    o.add("%%mm%d", reg - X86_REG_MM);
  } else if (reg >= X86_REG_XMM && reg < X86_REG_XMM + 16) {
    o.add("%%xmm%d", reg - X86_REG_XMM);
  } else if (reg >= X86_REG_CR && reg < X86_REG_CR + 16) {
    o.add("%%cr%d", reg - X86_REG_CR);
  } else if (reg >= X86_REG_DR && reg < X86_REG_DR + 8) {
    o.add("%%dr%d", reg - X86_REG_DR);
  } else if (reg >= X86_REG_TR && reg < X86_REG_TR + 8) {
    o.add("%%tr%d", reg - X86_REG_TR);
  } else if (reg == X86_REG_ERR) {
    o.add("%%err");
  } else if (reg == X86_REG_TRAPNO) {
    o.add("%%trapno");
  } else if (reg >= X86_REG_YMM && reg < X86_REG_YMM + 16) {
    o.add("%%ymm%d", reg - X86_REG_YMM);
  } else {
    o.add("%%unknown-register");
  }
  const X86TargetHooks* hooks = x86_hooks();
  // Only the sixteen general registers can carry a symbol. The hook receives the number converted
  // by nfd2nfc, not the one used here.
  if (reg >= 0 && reg <= 15 && hooks->registerName != nullptr) {
    const char* name = hooks->registerName(&fetchAddress, nfd2nfc(reg));
    if (name != nullptr) {
      // Cutting long names to 125 characters keeps the result within the 200-byte reg buffer of
      // prt_operand.
      if (std::strlen(name) > 128)
        o.add(" <%.125s...>", name);
      else
        o.add(" <%s>", name);
    }
  }
  return o.full ? 0 : 1;
}

// Writes one operand in AT&T form. It also reads form, mode, address and length, so opd must
// belong to this instruction. Returns 0 when the text does not fit; an unknown mode or immediate
// size ends the process.
int32_t instdesc::prt_operand(const InstOperand* opd, char* text, int32_t size) {
  Out o(text, size);
  char reg[200];
  const X86TargetHooks* hooks = x86_hooks();
  switch (opd->mode) {
    case X86_OPD_REG:
      if (prt_register(opd->reg, opd->size, reg, sizeof reg) == 0) return 0;
      o.add("%s", reg);
      break;
    case X86_OPD_IMM: {
      uint32_t v = opd->value.low;
      switch (opd->size) {
        case 8:
          v &= 0xFF;
          // Bytes above 246 read as small negative numbers: 247 prints as $-9, while 246 prints as
          // $0xf6. Values up to 10 print in decimal.
          if (v > 246)
            o.add("$-%d", static_cast<int32_t>(256 - v));
          else if (v > 10)
            o.add("$0x%02x", v);
          else
            o.add("$%d", static_cast<int32_t>(v));
          break;
        case 16:
          o.add("$0x%x", v & 0xFFFF);
          break;
        case 32:
          o.add("$0x%x", v);
          break;
        case 64:
          if (opd->value.high != 0)
            o.add("$0x%08x%08x", opd->value.high, v);
          else
            o.add("$0x%x", v);
          break;
        default:
          disBug(" bad opd->size in instdesc::prt_operand");
      }
      break;
    }
    case X86_OPD_MEM: {
      // In forms 22 and 25 the operand is a displacement from the end of the instruction. At
      // address 0x1000 with length 2 and displacement 0x10 the target is 0x1012.
      bool relativeTarget = form == 22 || form == 25;
      if (relativeTarget) {
        uint64_t target = gadr_to_u64(&address) + length +
                          ((static_cast<uint64_t>(opd->value.high) << 32) | opd->value.low);
        // The sum is made in 64 bits, so it has to be cut by hand to wrap at 4 GB outside 64-bit
        // mode, and at 64 KB for form 22 with a 16-bit operand size.
        if (mode != 64) target &= 0xFFFFFFFFu;
        if (form == 22 && x86_decodeOpSize() == 16) target &= 0xFFFFu;
        o.add("0x%I64x", target);
        if (hooks->addressName != nullptr) {
          gadr t;
          gadr_from_u64(&t, target);
          const char* name = hooks->addressName(&fetchAddress, &t);
          if (name != nullptr) o.add(" <%s>", name);
        }
        break;
      }
      if (opd->segment != X86_REG_NONE) {
        if (prt_register(opd->segment, 16, reg, sizeof reg) == 0) return 0;
        o.add("%s:", reg);
      }
      bool base = opd->reg != X86_REG_NONE;
      bool index = opd->index != X86_REG_NONE;
      uint32_t low = opd->value.low;
      uint32_t high = opd->value.high;
      // This is the high word that sign extension of low would give. If the real one matches, the
      // displacement prints as a short signed number: low 0xFFFFFFF8 with high 0xFFFFFFFF gives
      // -0x8. Otherwise both words are printed.
      uint32_t sign = (low & 0x80000000u) != 0 ? 0xFFFFFFFFu : 0;
      // A zero displacement is left out unless there is no register either, when the operand would
      // have no address at all.
      if (low != 0 || high != 0 || (!base && !index)) {
        if (high != sign)
          o.add("0x%x%08x", high, low);
        else if (sign != 0)
          o.add("-0x%x", 0u - low);
        else
          o.add("0x%x", low);
      }
      if (base || index) {
        o.add("(");
        if (base) {
          // The base register's own symbol name is not wanted inside the parentheses.
          X86TargetHooks saved = *hooks;
          // prt_register asks the hooks for a symbol, so a table without registerName is installed
          // during the call. The saved table goes back before ok is tested, so the early return
          // cannot leave the quiet one in place.
          X86TargetHooks quiet = saved;
          quiet.registerName = nullptr;
          x86_setHooks(&quiet);
          int32_t ok = prt_register(opd->reg, opd->baseSize, reg, sizeof reg);
          x86_setHooks(&saved);
          if (ok == 0) return 0;
          o.add("%s", reg);
        }
        // Without a base the comma still comes first, as in (,%ecx,4). A scale of 1 is not
        // printed.
        if (index) {
          X86TargetHooks saved = *hooks;
          X86TargetHooks quiet = saved;
          quiet.registerName = nullptr;
          x86_setHooks(&quiet);
          int32_t ok = prt_register(opd->index, opd->indexSize, reg, sizeof reg);
          x86_setHooks(&saved);
          if (ok == 0) return 0;
          o.add(",%s", reg);
          if (opd->scale != 1) o.add(",%d", opd->scale);
        }
        o.add(")");
      }
      if (hooks->offsetName != nullptr) {
        int64_t offset = 0;
        gadr at;
        at.low = low;
        at.high = high;
        // Two shapes are looked up by name: a bare address with no segment or with DS, and a
        // displacement from register 5 alone. Only the first shows the distance from the symbol,
        // as in <name+8>.
        if (!base && !index && (opd->segment == X86_REG_NONE || opd->segment == X86_REG_DS)) {
          const char* name = hooks->offsetName(&fetchAddress, X86_REG_NONE, &at, &offset);
          if (name != nullptr) {
            if (offset != 0)
              o.add(" <%s%+I64d>", name, offset);
            else
              o.add(" <%s>", name);
          }
        } else if (base && !index && opd->reg == 5) {
          const char* name = hooks->offsetName(&fetchAddress, 5, &at, &offset);
          if (name != nullptr) o.add(" <%s>", name);
        }
      }
      break;
    }
    default:
      disBug(" bad opd->mode in instdesc::prt_operand");
  }
  return o.full ? 0 : 1;
}

// Writes prefixes, mnemonic with suffix, and operands, and returns 0 when something did not fit.
// The operand size comes from the last decode, so print has to run before another instruction is
// decoded.
int32_t instdesc::print(char* text, int32_t size) {
  Out o(text, size);
  if (mnemonic == X86_MN_INVALID) {
    o.add(".byte\t");
    for (int32_t i = 0; i < length; i++) o.add(i == 0 ? "0x%02x" : ",0x%02x", bytes[i]);
    return o.full ? 0 : 1;
  }
  const int32_t mn = mnemonic;
  const bool sse = (flags & (X86_F_XMM1 | X86_F_XMM2)) != 0;
  // In SSE instructions F3 and F2 select the operation and do not repeat it, so no rep text is
  // printed for them.
  const bool noRep =
      ((flags & X86_F_SUFFIX) != 0 && sse) ||
      inList(mn, {X86_MN_cvttpd2dq, X86_MN_cvtpi2ps, X86_MN_cvtdq2ps, X86_MN_cvtps2pd,
                  X86_MN_cvtps2pi, X86_MN_cvttps2pi, X86_MN_cvtsi2ss, X86_MN_cvtss2si,
                  X86_MN_cvttss2si, X86_MN_movntq, X86_MN_maskmovq, X86_MN_movq2dq});
  // For these instructions F3 and F2 print as the lock-elision hints xrelease and xacquire.
  const bool hle = inList(
      mn, {X86_MN_adc, X86_MN_add, X86_MN_and, X86_MN_btc, X86_MN_btr, X86_MN_bts, X86_MN_cmpxchg,
           X86_MN_cmpxchg8b, X86_MN_dec, X86_MN_inc, X86_MN_mov, X86_MN_neg, X86_MN_not, X86_MN_or,
           X86_MN_sbb, X86_MN_sub, X86_MN_xadd, X86_MN_xchg, X86_MN_xor});
  const int32_t start = o.used;
  if ((prefixB & X86_PFX_LOCK) != 0) o.add("lock ");
  if (!noRep) {
    bool repneDone = false;
    if ((prefixB & X86_PFX_REP) != 0) {
      if (hle) {
        // With both prefixes present the text keeps their order. F3 last gives xacquire xrelease
        // here; F2 last leaves xacquire to the test below. repneDone prevents a second xacquire.
        if ((prefixB & X86_PFX_REPNE) != 0 && (prefixC & X86_PFX_F3_LAST) != 0) {
          o.add("xacquire ");
          repneDone = true;
        }
        o.add("xrelease ");
      } else if (inList(mn, {X86_MN_ins, X86_MN_lods, X86_MN_movs, X86_MN_outs, X86_MN_stos})) {
        o.add("rep ");
      } else {
        o.add("repz ");
      }
    }
    if ((prefixB & X86_PFX_REPNE) != 0 && !repneDone) {
      // mov has no xacquire form, so F2 prints as repnz there.
      if (hle && mn != X86_MN_mov)
        o.add("xacquire ");
      else
        o.add("repnz ");
    }
  }

  char name[64];
  baseName(this, name, sizeof name);
  const int32_t opSize = x86_decodeOpSize();
  if ((flags & X86_F_SUFFIX) != 0) {
    if (sse) {
      size_t len = std::strlen(name);
      // Scalar forms change a final p to s before the precision letter is added: addp becomes
      // adds, then addss or addsd. movup needs its own case, because the plain rule would give
      // movus.
      if (scalarSse(this)) {
        if (std::strcmp(name, "movup") == 0) {
          gen_snprintf(name, sizeof name, "movs");  // movss, movsd
        } else if (len > 0 && name[len - 1] == 'p') {
          name[len - 1] = 's';
        }
      }
      gen_snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "%s",
                   doubleSse(this) ? "d" : "s");
    } else {
      const char* suffix = opSize == 16 ? "w" : opSize == 64 ? "q" : "l";
      gen_snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "%s", suffix);
    }
  }
  if ((flags & X86_F_QSUFFIX) != 0 && mode == 64 && (prefixB & X86_PFX_REX_W) != 0)
    gen_snprintf(name + std::strlen(name), sizeof name - std::strlen(name), "q");
  o.add("%s", name);

  int32_t count = operandCount(this);
  // Operand 2 of a conditional instruction is not printed. The test inside the loop covers the
  // case where slot 3 is used and count stays 4.
  if ((flags & X86_F_CONDITIONAL) != 0 && count == 3) count = 2;
  if (count > 0) {
    // At least one space is written, then operands line up at column 10, prefixes included: movl
    // gets six spaces, a ten-letter name just one.
    o.add(" ");
    while (!o.full && o.used - start < 10) o.add(" ");
    char opText[600];
    bool firstOut = true;
    for (int32_t i = 0; i < count; i++) {
      const InstOperand* opd = &operands[i];
      if (opd->mode == X86_OPD_NONE) continue;
      if ((flags & X86_F_CONDITIONAL) != 0 && i == 2) continue;
      if (prt_operand(opd, opText, sizeof opText) == 0) return 0;
      // firstOut and not i decides the comma, because slot 0 may be empty.
      o.add("%s%s%s", firstOut ? "" : ", ", (i == 0 && form == 23) ? "*" : "", opText);
      firstOut = false;
    }
  }
  return o.full ? 0 : 1;
}

// Decodes into the shared descriptor and, if asked and a print hook is set, passes the line on.
// The descriptor and both static buffers are overwritten by the next call. The result is that of
// decode, whether or not anything was printed.
int32_t x86_decodeAndPrint(const gadr* address, int32_t mode, bool print) {
  static char hex[256];
  static char text[1024];
  int32_t ok = x86_globalDesc.decode(*address, mode, hex, sizeof hex, text, sizeof text);
  if (ok != 0 && print) {
    const X86TargetHooks* hooks = x86_hooks();
    if (hooks->print != nullptr) {
      // Holds a full hex buffer and a full text buffer together, 256 + 1024 bytes.
      char line[1400];
      if (x86_printHex)
        gen_snprintf(line, sizeof line, "%-30s%s", hex, text);
      else
        gen_snprintf(line, sizeof line, "%s", text);
      hooks->print(line);
    }
  }
  return ok;
}
