// Table-driven x86 instruction decoder for 16-, 32- and 64-bit code, VEX
// included. One instruction at a target address becomes an instdesc: its
// mnemonic identity, the row's flags and form, up to four operands in AT&T
// order (source first) and the bytes it took. Bytes come through hooks the
// user installs, so the decoder never reads target memory itself. It can
// also print the instruction in AT&T syntax.
//
// Not reentrant: the operand and address sizes, the pre-loaded buffer and
// the hook selection are process-wide.
#pragma once
#include <cstdint>

#include "arch/x86_mnemonics.h"
#include "base/tables/gadr.h"

// Register numbers of operands.
enum : int32_t {
  X86_REG_AH = 16,  // 16-19: ah, ch, dh, bh
  X86_REG_IP = 32,
  X86_REG_CS = 34,
  X86_REG_ES = 35,
  X86_REG_DS = 36,
  X86_REG_FS = 37,
  X86_REG_GS = 38,
  X86_REG_SS = 39,
  X86_REG_ST = 48,  // 48 st, 49-55 st(1)-st(7)
  X86_REG_MM = 64,
  X86_REG_XMM = 72,
  X86_REG_CR = 112,
  X86_REG_DR = 128,
  X86_REG_TR = 142,
  X86_REG_ERR = 160,
  X86_REG_TRAPNO = 161,
  X86_REG_YMM = 170,
  X86_REG_NONE = 200,
};

// Operand modes.
enum : int32_t { X86_OPD_NONE = 0, X86_OPD_REG = 1, X86_OPD_IMM = 2, X86_OPD_MEM = 3 };

// Register sets.
enum : int32_t { X86_SET_GENERAL = 0, X86_SET_MMX = 1, X86_SET_XMM = 2, X86_SET_YMM = 3 };

// prefixA bits
enum : uint8_t {
  X86_PFX_OPSIZE = 0x01,
  X86_PFX_ADDRSIZE = 0x02,
  X86_PFX_CS = 0x04,
  X86_PFX_DS = 0x08,
  X86_PFX_ES = 0x10,
  X86_PFX_FS = 0x20,
  X86_PFX_GS = 0x40,
  X86_PFX_SS = 0x80,
};
// prefixB bits
enum : uint8_t {
  X86_PFX_LOCK = 0x01,
  X86_PFX_REP = 0x02,
  X86_PFX_REPNE = 0x04,
  X86_PFX_REX = 0x08,
  X86_PFX_REX_W = 0x10,
  X86_PFX_REX_R = 0x20,
  X86_PFX_REX_X = 0x40,
  X86_PFX_REX_B = 0x80,
};
// prefixC bits
enum : uint8_t { X86_PFX_F3_LAST = 0x01, X86_PFX_VEX = 0x02 };

// Row flags.
enum : uint32_t {
  X86_F_SUFFIX = 0x1,
  X86_F_DIRECTION = 0x2,
  X86_F_FULLWIDTH = 0x4,
  X86_F_CONDITIONAL = 0x8,
  X86_F_QSUFFIX = 0x10,
  X86_F_MMX1 = 0x20,
  X86_F_MMX2 = 0x40,
  X86_F_XMM1 = 0x80,
  X86_F_XMM2 = 0x100,
  X86_F_OPSIZE_XMM = 0x200,
  X86_F_XMM3 = 0x800,
  X86_F_XMM4 = 0x1000,
  X86_F_YMM1 = 0x2000,
  X86_F_YMM2 = 0x4000,
  X86_F_YMM3 = 0x8000,
  X86_F_YMM4 = 0x10000,
  X86_F_VEX_L0 = 0x200000,
  X86_F_VEX_L1 = 0x400000,
  X86_F_VEX_W0 = 0x800000,
  X86_F_VEX_W1 = 0x1000000,
  X86_F_VEX_MORE = 0x10000000,
};
inline uint32_t x86_rowVexMap(uint32_t flags) { return (flags >> 17) & 3; }
inline uint32_t x86_rowVexPp(uint32_t flags) { return (flags >> 19) & 3; }
inline uint32_t x86_rowVexReg(uint32_t flags) { return (flags >> 25) & 7; }

// The instruction-length limit of the decoder.
enum : int32_t { X86_MAX_BYTES = 17 };

// One row of an opcode table.
struct OpcodeRow {
  int32_t mnemonic;       // identity; X86_MN_INVALID for bytes that form nothing
  const char* name;       // AT&T text
  const OpcodeRow* next;  // sub-table reached through this row, or null
  int32_t form;           // addressing form
  uint32_t flags;
  uint8_t require;  // X86_REQ_* encoding requirements
};

// Encoding requirements of a row beyond its flags: without them the bytes
// are no instruction.
enum : uint8_t {
  X86_REQ_66 = 0x1,       // a 66 prefix (consumed)
  X86_REQ_MEM = 0x2,      // a memory r/m operand
  X86_REQ_REG = 0x4,      // a register r/m operand
  X86_REQ_PREFIX = 0x8,   // one of 66, F2, F3
  X86_REQ_NO_REP = 0x10,  // neither F2 nor F3
  X86_REQ_NO_66 = 0x20,   // no 66
  X86_REQ_NO_F2 = 0x40,   // no F2
  X86_REQ_NO_F3 = 0x80,   // no F3
};

// A 64-bit value as two words, low first.
struct X86Value {
  uint32_t low;
  uint32_t high;
};

struct InstOperand {
  X86Value value;  // immediate, or displacement of a memory operand
  int32_t mode;    // X86_OPD_*
  uint8_t scale;   // 1, 2, 4, 8
  uint16_t size;   // bits: 8, 16, 32, 64, 80, 128, 256 (wider than a byte, for 256)
  int32_t reg;     // register, or base register of memory; X86_REG_NONE
  int32_t baseSize;
  int32_t index;  // X86_REG_NONE when absent
  int32_t indexSize;
  int32_t segment;  // X86_REG_NONE when absent
};

struct instdesc {
  int32_t mnemonic;
  gadr address;
  const char* name;
  uint32_t flags;
  InstOperand operands[4];  // operand 1-4, AT&T order
  int32_t form;
  gadr fetchAddress;  // next byte to fetch; the handle of the symbol hooks
  int32_t regSet;     // X86_SET_* of the operand being built
  int32_t mode;       // 16, 32, 64
  uint8_t length;
  uint8_t bytes[X86_MAX_BYTES];
  uint8_t prefixA;
  uint8_t prefixB;
  uint8_t prefixC;
  uint8_t vex1;  // bit 0 R, 1 X, 2 B (un-inverted), bits 3-7 map select
  uint8_t vex2;  // bit 0 W, bits 1-4 vvvv (un-inverted), bit 5 L, bits 6-7 pp

  // Decodes the instruction at address; 1 when decoded (possibly as the
  // invalid identity), 0 when a byte cannot be fetched or the address is
  // refused. hexText and text are optional.
  int32_t decode(gadr address, int32_t mode, char* hexText, int32_t hexSize, char* text,
                 int32_t textSize);
  // AT&T text of the decoded instruction; 0 when it did not fit.
  int32_t print(char* text, int32_t size);
  int32_t prt_operand(const InstOperand* opd, char* text, int32_t size);
  int32_t prt_register(int32_t reg, int32_t regSize, char* text, int32_t size);
};

// Register number of a 4-bit register field for the current register set.
int32_t getRegNum(const instdesc* desc, int32_t index, bool byteRegs);

// Register numbering of the symbol-name hook for the 16 general registers.
int32_t nfd2nfc(int32_t reg);

// --- target hooks ---
// Byte fetch: 1 and *byte on success, 0 on failure.
using x86_fetch_fn = int32_t (*)(const gadr* address, uint8_t* byte);
// Address validity: non-zero accepts the start address.
using x86_valid_fn = int32_t (*)(const gadr* address);
// Name of an address (relative branch targets); null for none.
using x86_addr_name_fn = const char* (*)(const gadr* handle, const gadr* address);
// Name of a general register (nfd2nfc numbering) in the current context.
using x86_reg_name_fn = const char* (*)(const gadr* handle, int32_t reg);
// Name of an absolute address with the offset from it (reg X86_REG_NONE), or
// of a frame slot at an offset from register 5 (reg 5); null for none.
using x86_offset_name_fn = const char* (*)(const gadr* handle, int32_t reg, const gadr* address,
                                           int64_t* offset);
// Output of the decode-and-print entry.
using x86_print_fn = void (*)(const char* text);

struct X86TargetHooks {
  x86_fetch_fn fetch;
  x86_fetch_fn fetchAlternate;  // used while x86_useAlternateFetch is set
  x86_valid_fn validAddress;
  x86_addr_name_fn addressName;
  x86_reg_name_fn registerName;
  x86_offset_name_fn offsetName;
  x86_print_fn print;
};

// Installs the hooks (copied); null entries act as "nothing".
void x86_setHooks(const X86TargetHooks* hooks);
extern bool x86_useAlternateFetch;

// Pre-loaded bytes for the next decodes: fetches inside [start, start + length)
// of the instruction's start address are served from buf. A fetch past the
// end counts the bytes it overran and then asks the fetch hook.
void x86_setPreloadBuffer(const uint8_t* buf, int32_t length);
// Removes the buffer; returns the overrun count and clears it.
int32_t x86_clearPreloadBuffer();

// Decode-and-print entry: decodes into x86_globalDesc with a 256-byte hex
// buffer and a 1024-byte text buffer and, when print is set, hands the text
// to the print hook ("%-30s%s" with the hex column when x86_printHex is set).
int32_t x86_decodeAndPrint(const gadr* address, int32_t mode, bool print);
extern instdesc x86_globalDesc;
extern bool x86_printHex;

// --- address value operators of the decoder's unit ---
bool operator==(const gadr& a, const gadr& b);
bool operator!=(const gadr& a, const gadr& b);
bool operator<(const gadr& a, const gadr& b);  // wrap-around compare
bool operator<=(const gadr& a, const gadr& b);
bool operator>(const gadr& a, const gadr& b);
bool operator>=(const gadr& a, const gadr& b);
gadr operator&(const gadr& a, const gadr& b);
gadr operator|(const gadr& a, const gadr& b);
gadr operator<<(const gadr& a, int32_t shift);
gadr operator>>(const gadr& a, int32_t shift);
gadr operator+(const gadr& a, const gadr& b);
gadr operator-(const gadr& a, const gadr& b);
gadr operator+(const gadr& a, int64_t n);
gadr operator-(const gadr& a, int64_t n);
gadr operator++(gadr& a, int);  // post-increment
gadr operator--(gadr& a, int);
bool x86_adrInside(const gadr& a, const gadr& start, const gadr& end);
bool x86_adrBelow(const gadr& a, const gadr& start);
bool x86_adrAbove(const gadr& a, const gadr& end);
// "0x" text with up to 16 hex digits and an optional separator between the
// high and low eight digits; other text as a C integer literal into the low
// word; null or empty text gives the invalid address.
gadr x86_parseAdr(const char* text, char separator = '_');
// Formats by byte width (0: shortest) with an optional separator (0: none).
// Returns a scratch string.
const char* x86_formatAdr(const gadr& a, int32_t byteWidth, char separator);
