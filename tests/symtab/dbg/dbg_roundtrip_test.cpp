// Random .dbg objects of every version, with varints on and off: written,
// read back, and compared record by record with what the version can hold.
// Each generated value is one the version stores (or the default its reader
// gives), so the comparison is exact.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/memory/indgen.h"
#include "symtab/dbg_model.h"
#include "symtab/dbg_support.h"
#include "support/message_log.h"
#include "stgen/dbg_json.h"
#include "symtab/dbg/st_dbg.h"
#include "util/json/json.h"

namespace sttest {
namespace {

// Builds pseudo-random .dbg objects, writes and reads them, and compares the results in memory; a
// second test checks committed fixtures against their JSON descriptions and bytes. Gen draws from
// one seeded stream and knows the target version, and random_dbg turns its draws into an object
// whose fields fit that version. Tables are filled so that counts are known before indices into
// them are drawn. Since the draws share one stream, adding, removing or moving one changes the
// values that follow for a given seed. expect_same then compares the written and reread tables
// record by record, including fields the version replaces by a default.
class Gen {
 public:
  Gen(uint32_t seed, uint32_t version) : rng_(seed), v_(version) {}

  // Needs lo <= hi, because the distribution is undefined otherwise; callers drawing from 0 to n -
  // 1 first check that n is positive.
  int32_t range(int32_t lo, int32_t hi) {  // inclusive
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }
  uint32_t u32() { return static_cast<uint32_t>(rng_()); }
  uint64_t u64() { return static_cast<uint64_t>(rng_()) << 32 | rng_(); }
  bool coin() { return range(0, 1) == 1; }
  // An index into a table of n entries, or -1 for none. An empty table gives -1 without using a
  // draw.
  int32_t ref(int32_t n) { return n > 0 && coin() ? range(0, n - 1) : -1; }
  int32_t nonneg_or_none() { return coin() ? -1 : range(0, 100000); }
  // A signed value the version's value64 holds.
  int64_t value64() {
    // Before 36 the draw is cut to 32 bits and sign-extended, so 0xFFFFFFFE becomes -2; from 36
    // all 64 bits are random.
    return v_ >= 36 ? static_cast<int64_t>(u64())
                    : static_cast<int64_t>(static_cast<int32_t>(u32()));
  }
  // Gives 0 or all ones a quarter of the time each, and otherwise an offset into the string table.
  // The upper bound is inclusive, so the offset one past the last byte also occurs.
  ISS name(int32_t strings) {
    switch (range(0, 3)) {
      case 0:
        return 0;
      case 1:
        return ~0ull;
      default:
        return static_cast<ISS>(range(0, strings));
    }
  }
  uint8_t language() {
    static const uint8_t kLanguages[] = {0, 1, 2, 4, 5, 9, 16, 30, 31, 255};  // not C++
    return kLanguages[range(0, 9)];
  }

 private:
  std::mt19937 rng_;
  uint32_t v_;
};

// Counts bytes from 1 and bits from 0: byte 2, bit 1 is bytes[1] |= 2. It sets bits and never
// clears them, so the flag bytes must start at zero.
void set_bit(uint8_t* bytes, int32_t byte, int32_t bit, bool on) {
  if (on) bytes[byte - 1] = static_cast<uint8_t>(bytes[byte - 1] | (1u << bit));
}

// A random .dbg of version v that its checks accept.
STDbg* random_dbg(uint32_t v, uint32_t seed) {
  Gen g(seed, v);
  STDbg* d = model_dbg(v);
  // Every table starts with zero entries, so those that a version skips below are still set up as
  // empty.
  for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t) model_table(d, t, 0);
  d->fIsDlOFile = g.coin();
  // Below 15 the two header flags are kept equal; from 15 they vary independently.
  d->fHasAddresses = v >= 15 ? g.coin() : d->fIsDlOFile;
  d->fHasSourceInfo = static_cast<uint8_t>(g.range(0, 255));
  if (v >= 12) {
    d->headerByte20 = static_cast<uint8_t>(g.range(0, 255));
    d->producerType = static_cast<uint8_t>(g.range(0, 32));
    d->specialCh = g.coin() ? '.' : 0;
    if (v <= 20) {
      uint32_t b = static_cast<uint32_t>(g.range(0, 255));
      // Up to version 20, bit 7 of the byte is repeated in bit 8: 0x81 becomes 0x181, while 0x7F
      // stays 0x7F. Values from 0x80 to 0x17F therefore never occur here.
      d->producerProperties = (b & 0x80) ? b + 0x100 : b;
    } else {
      d->producerProperties = static_cast<uint32_t>(g.range(0, 0xFFFF));
    }
  }
  if (v >= 23) {
    d->lcAbiStyle = static_cast<uint8_t>(g.range(0, 16));
    d->lcAbiVersion = static_cast<uint8_t>(g.range(0, 16));
    d->lcMangleStyle = static_cast<uint8_t>(g.range(0, 16));
    d->lcMangleVersion = static_cast<uint8_t>(g.range(0, 16));
  }
  if (v >= 27) {
    d->compilationHostType = static_cast<uint8_t>(g.range(0, 6));
    d->headerByte34 = static_cast<uint8_t>(g.range(0, 255));
    d->fCodeCoverageAnalysis = static_cast<uint8_t>(g.range(0, 2));
    d->headerBits36 = static_cast<uint8_t>(g.range(0, 3));
    d->headerByte37 = static_cast<uint8_t>(g.range(0, 255));
  }
  // Outside this case both fields stay as model_dbg left them.
  if (d->fIsDlOFile) {
    d->dnmStringBase = g.range(0, 1000);
    d->numDnmStrings = g.range(0, 1000);
  }

  const int32_t nstr = g.range(1, 40);
  model_table(d, STDBG_STRINGS, nstr);
  // About a quarter of the bytes are zero, which splits the table into short strings. The last
  // byte need not be zero, so the table has to be handled by its length.
  for (int32_t i = 0; i < nstr; ++i)
    d->strings[i] = static_cast<char>(g.range(0, 3) == 0 ? 0 : g.range(1, 255));
  const int32_t nfiles = g.range(0, 4), nprocs = g.range(0, 4), nsyms = g.range(0, 12),
                nlines = g.range(0, 10);
  // The frame form and flag are each held twice, in the object and in the directory entry for
  // frames, and the copies must agree.
  d->frameForm = static_cast<uint8_t>(g.range(0, 2));
  d->directory[STDBG_FRAMES].attr1 = d->frameForm;
  d->directory[STDBG_FRAMES].attr2 = static_cast<uint8_t>(g.range(0, 1));
  d->frameFlag = d->directory[STDBG_FRAMES].attr2;
  // Form 0 has no frame records, so the count is forced to zero. It is fixed here, ahead of the
  // frames themselves, because procedures refer to frames by index.
  const int32_t nframes = d->frameForm == 0 ? 0 : g.range(0, 3);
  // The value nsyms itself is allowed, meaning that no symbol lies at or after the boundary.
  d->iSymGlobal = nsyms > 0 && g.coin() ? g.range(0, nsyms) : -1;

  model_table(d, STDBG_FILES, nfiles);
  for (int32_t i = 0; i < nfiles; ++i) {
    STFile& f = d->files[i];
    f.baseName = g.name(nstr);
    f.relName = g.name(nstr);
    f.fullName = g.name(nstr);
    // A half-open range of procedures: with nprocs 3 and iProc 2, iProcMax is 2 (empty) or 3.
    if (nprocs > 0 && g.coin()) {
      f.iProc = g.range(0, nprocs - 1);
      f.iProcMax = g.range(f.iProc, nprocs);
    } else {
      f.iProc = -1;
      // With no first procedure the end may still be any count up to nprocs, so it has to survive
      // independently of iProc.
      f.iProcMax = g.coin() ? -1 : g.range(0, nprocs);
    }
    f.language = g.language();
    f.secondByte = static_cast<uint8_t>(g.range(0, 255));
    f.iSourceFile = d->fIsDlOFile ? g.nonneg_or_none() : -1;
    f.iLineMax = g.nonneg_or_none();
    // Versions below 10 use 0 here, not the -1 that marks none in the neighbouring fields.
    f.iLineStabBaseForSourceLineLabels = v >= 10 ? g.nonneg_or_none() : 0;
    f.signedValue = static_cast<int32_t>(g.u32());
  }
  // Below 14 the object's language is taken from its first file, or is 0 without files, so the
  // file table must be filled before this line.
  d->language = v >= 14 ? g.language() : (nfiles > 0 ? d->files[0].language : 0);

  model_table(d, STDBG_PROCS, nprocs);
  // Bit 4 of the old flag byte is F2.1 or F2.2 for the whole table.
  const bool f21 = g.coin();
  if (v >= 7 && v <= 25) d->directory[STDBG_PROCS].attr1 = f21 ? 1 : 0;
  for (int32_t i = 0; i < nprocs; ++i) {
    STProc& p = d->procs[i];
    p.useName = g.name(nstr);
    p.mangledName = g.name(nstr);
    if (d->fHasAddresses) {
      // The start is below 2^30 and the length below 2^28, so the end cannot wrap past 32 bits and
      // never precedes the start.
      uint32_t a = g.u32() >> 2, b = a + (g.u32() >> 4);
      p.begin = {a, 0};
      p.end = {b, 0};
    } else {
      // Without addresses both words of both ends are all ones.
      p.begin = p.end = {0xFFFFFFFFu, 0xFFFFFFFFu};
    }
    p.preData = g.range(0, 1 << 20);
    p.postData = v >= 9 ? g.range(0, 1 << 20) : 0;
    // As with files, a half-open range that may be empty; here an absent start always goes with an
    // absent end.
    if (nsyms > 0 && g.coin()) {
      p.iSym = g.range(0, nsyms - 1);
      p.iSymMax = g.range(p.iSym, nsyms);
    } else {
      p.iSym = -1;
      p.iSymMax = -1;
    }
    if (nlines > 0 && g.coin()) {
      p.iLineStab = g.range(0, nlines - 1);
      p.iLineStabMax = g.range(p.iLineStab, nlines);
    } else {
      p.iLineStab = p.iLineStabMax = -1;
    }
    p.iLineStabFirstByILine = v >= 22 ? g.ref(nlines) : -1;
    p.iLineMax = g.range(0, 1000);
    // Each draw is bounded by the one before, which keeps iLine <= iLineFirstLbrac <= iLineMax.
    // With iLineMax 10 and iLine 4, the last one falls between 4 and 10.
    p.iLine = g.range(0, p.iLineMax);
    p.iLineFirstLbrac = g.range(p.iLine, p.iLineMax);
    p.iFile = g.ref(nfiles);
    p.iFrameInfo = g.ref(nframes);
    p.procByte = v >= 6 ? static_cast<uint8_t>(g.range(0, 255)) : 0;
    if (v >= 26) {
      // Every flag but F2.2 is stored.
      p.flags[0] = static_cast<uint8_t>(g.range(0, 255));
      p.flags[1] = static_cast<uint8_t>(g.range(0, 255) & ~4);
      p.flags[2] = static_cast<uint8_t>(g.range(0, 3));
    } else if (v >= 7) {
      // Bits 3 and 4 of the first byte stay clear: bit 4 is not a per-procedure flag in these
      // versions, as it selects the meaning of a second-byte flag for the whole table.
      for (int32_t bit : {0, 1, 2, 5, 6, 7}) set_bit(p.flags, 1, bit, g.coin());
      set_bit(p.flags, 2, 0, g.coin());
      // The flag must go into the bit that the directory's attr1 announces, F2.1 for 1 and F2.2
      // for 0, or it would come back in the other position.
      set_bit(p.flags, 2, f21 ? 1 : 2, g.coin());
    }
    // Records are compared whole, so this field needs a fixed all-ones value in every version.
    p.runWord1 = 0xFFFFFFFFu;
  }

  model_table(d, STDBG_SYMS, nsyms);
  static const uint8_t kPlainSt[] = {0, 1, 2, 3, 4, 5, 10, 12, 13, 21, 24, 27, 29, 33, 35, 37, 40};
  static const uint8_t kPlainStm[] = {0, 1, 2, 3, 4, 10, 12, 13, 14, 15, 17, 28};
  static const uint8_t kSignedSt[] = {15, 18, 19, 22, 23, 31, 34};
  static const uint8_t kAddressSc[] = {1, 2, 3, 5, 16};
  for (int32_t i = 0; i < nsyms; ++i) {
    STSym& s = d->syms[i];
    s.iSym = i;
    s.useName = g.name(nstr);
    s.mangledName = g.name(nstr);
    s.linkName = g.name(nstr);
    s.iAux = g.range(-1, 50);
    s.iAuxLifetime = g.range(-1, 50);
    s.st = kPlainSt[g.range(0, sizeof kPlainSt - 1)];
    s.stm = kPlainStm[g.range(0, sizeof kPlainStm - 1)];
    s.sc = static_cast<uint8_t>(g.range(0, 42));
    // These two classes put conditions on the value, so a chance draw is replaced and they appear
    // only through cases 1 and 9 below.
    if (s.sc == ST_SC_REG_PLUS_OFFSET || s.sc == ST_SC_OPTIMIZED_AWAY) s.sc = 4;
    // Below 11 only the plain and Reg-Plus-Offset forms are generated.
    int32_t form = v < 11 ? g.range(0, 1) : g.range(0, 10);
    switch (form) {
      case 0:  // plain: a u32 into the low half (an address in its mode from 25)
        // The shift keeps bit 31 clear, so the value is the same whether 32 bits are widened with
        // or without sign.
        s.value = g.u32() >> 1;
        if (v >= 25 && g.coin()) s.sc = kAddressSc[g.range(0, 4)];
        break;
      case 1: {  // Reg-Plus-Offset
        s.sc = ST_SC_REG_PLUS_OFFSET;
        s.value = static_cast<uint64_t>(g.range(0, 255));
        // From 36 the arithmetic shift leaves a signed 54-bit offset. Below that the range is
        // signed 24-bit, -8388608 to 8388607.
        s.secondValue =
            v >= 36 ? static_cast<int64_t>(g.u64()) >> 10 : g.range(-(1 << 23), (1 << 23) - 1);
        break;
      }
      case 2:  // signed kinds (an address class would store an address)
        s.st = kSignedSt[g.range(0, 6)];
        s.sc = 4;
        // Below 36 the 32-bit draw is sign-extended, so 0xFFFFFFFF is expected back as 64 one
        // bits.
        s.value =
            static_cast<uint64_t>(v >= 36 ? static_cast<int64_t>(g.u64())
                                          : static_cast<int64_t>(static_cast<int32_t>(g.u32())));
        break;
      case 3:  // EnumVal
        s.stm = ST_STM_ENUM_VAL;
        s.st = g.coin() ? ST_ST_CONSTANT : ST_ST_MEMBER;
        s.sc = ST_SC_INFO;
        s.value =
            static_cast<uint64_t>(v >= 34 ? static_cast<int64_t>(g.u64())
                                          : static_cast<int64_t>(static_cast<int32_t>(g.u32())));
        s.linkName = 0;
        // Only the constant kind keeps its random iAux; a member has 0.
        if (s.st != ST_ST_CONSTANT) s.iAux = 0;
        s.iAuxLifetime = -1;
        break;
      case 4:  // DoubleVal (below 32 the writer turns these into statics)
        // Leaves an ordinary symbol with the kind, class and indices drawn above the switch.
        if (v < 32) break;
        s.stm = ST_STM_DOUBLE_VAL;
        s.st = g.coin() ? ST_ST_DOUBLE_CONSTANT : 4;
        s.sc = ST_SC_INFO;
        s.value = g.u64();
        s.linkName = 0;
        if (s.st != ST_ST_DOUBLE_CONSTANT) s.iAux = 0;
        s.iAuxLifetime = -1;
        break;
      case 5:  // aggregates
        // Half of the draws give 5 to 8, a quarter 20 and a quarter 11.
        s.stm = static_cast<uint8_t>(g.coin() ? g.range(5, 8) : (g.coin() ? 20 : 11));
        s.value =
            static_cast<uint64_t>(v >= 36 ? static_cast<int64_t>(g.u64())
                                          : static_cast<int64_t>(static_cast<int32_t>(g.u32())));
        break;
      case 6:  // Namespace-Using-Id
        s.st = ST_ST_NAMESPACE_USING_ID;
        s.sc = ST_SC_INFO;
        s.value = 0;
        s.linkName = 0;
        s.iAuxLifetime = -1;
        break;
      case 7:  // Member
        s.st = ST_ST_MEMBER;
        s.value = static_cast<uint64_t>(g.value64());
        s.linkName = 0;
        s.iAuxLifetime = -1;
        break;
      case 8:  // Parent-Class
        s.st = ST_ST_PARENT_CLASS;
        s.iAuxLifetime = -1;
        s.parentClass = static_cast<uint8_t>(g.range(1, 200));
        // From 30 the value is signed and linkName is zero. Before that the value is an unsigned
        // 32-bit number, not sign-extended, and linkName keeps its random draw.
        if (v >= 30) {
          s.value = static_cast<uint64_t>(g.value64());
          s.linkName = 0;
        } else {
          s.value = g.u32();
        }
        break;
      case 9:  // Optimized-Away with an all-ones value
        if (v < 25) break;
        s.sc = ST_SC_OPTIMIZED_AWAY;
        s.value = ~0ull;
        break;
      default:
        s.value = g.u32() >> 1;
        break;
    }
  }
  // One entry per symbol, so the count must follow nsyms. An entry may equal nsyms, one past the
  // last symbol.
  if (v >= 16) {
    model_table(d, STDBG_SYM_COPY_FORWARD, nsyms);
    for (int32_t i = 0; i < nsyms; ++i) d->symCopyForwards[i] = g.coin() ? -1 : g.range(0, nsyms);
  }

  if (v >= 30) {
    const int32_t naux = g.range(0, 12);
    // The type byte and the word of one aux entry share an index across two tables, so both get
    // the same count.
    model_table(d, STDBG_AUX_TYPES, naux);
    model_table(d, STDBG_AUXS, naux);
    for (int32_t i = 0; i < naux; ++i) {
      d->auxTypes[i] = static_cast<uint8_t>(g.range(0, 14));
      d->auxs[i] = g.u32();
    }
    // The attribute is set before the count is drawn, so a table marked present but holding no
    // entries is covered too.
    if (g.coin()) {
      d->directory[STDBG_IAUX_INDIRECTS].attr1 = 1;
      const int32_t n = g.range(0, 6);
      model_table(d, STDBG_IAUX_INDIRECTS, n);
      for (int32_t i = 0; i < n; ++i) d->iAuxIndirects[i] = g.range(0, 20);
    }
  }

  model_table(d, STDBG_FRAMES, nframes);
  for (int32_t i = 0; i < nframes; ++i)
    d->frames[i] = {g.value64(), g.value64(), g.u32(), d->frameForm == 2 ? g.u32() : 0};

  const int32_t ntypedefs = g.range(0, 3);
  model_table(d, STDBG_TYPEDEFS, ntypedefs);
  for (int32_t i = 0; i < ntypedefs; ++i) d->typedefs[i] = {g.name(nstr), g.ref(nsyms), 0};

  const int32_t nhd = g.range(0, 4);
  model_table(d, STDBG_HASH_DEFINE_HASHS, g.range(0, 3));
  // Heads and iPrev links refer to the defines table, whose size nhd was drawn first; an empty
  // defines table makes every head -1.
  for (int32_t i = 0; i < d->hashDefineHashCount; ++i) d->hashDefineHashs[i] = g.ref(nhd);
  model_table(d, STDBG_HASH_DEFINES, nhd);
  for (int32_t i = 0; i < nhd; ++i) {
    STDbgHashDefine& h = d->hashDefines[i];
    h.name = g.name(nstr);
    h.value = g.name(nstr);
    // File and line are kept from 28 and the column from 32; earlier versions must show -1.
    h.iFile = v >= 28 ? g.nonneg_or_none() : -1;
    h.iLine = v >= 28 ? g.nonneg_or_none() : -1;
    h.iCol = v >= 32 ? g.nonneg_or_none() : -1;
    h.iPrev = g.ref(nhd);
  }

  model_table(d, STDBG_LINES, nlines);
  // Magic numbers need version 13 and an object without addresses. The choice covers the whole
  // table and is recorded in the directory's attr1.
  const bool magic = !d->fHasAddresses && v >= 13 && g.coin();
  d->directory[STDBG_LINES].attr1 = magic ? 1 : 0;
  for (int32_t i = 0; i < nlines; ++i) {
    STLineStab& ls = d->lineStabs[i];
    ls.iLine = g.range(0, 100000);
    ls.dadr = static_cast<uint32_t>(g.range(0, 1 << 30));
    if (!d->fHasAddresses) {
      // When the table carries no magic numbers, each line must hold -1.
      STLineStab_SetMagic(&ls, magic ? static_cast<int32_t>(g.u32()) : -1);
    } else if (v < 9) {
      // Below 9 the links are constants: the next line is one entry ahead and there is no step
      // back.
      ls.nextByILine = 1;
      ls.stepBack = -1;
    } else {
      // Links are relative to the entry's own index. With 5 lines and i = 3 the range is -3 to 2,
      // which reaches entries 0 to 4 or the end position 5.
      ls.nextByILine = static_cast<int16_t>(g.range(0, nlines) - i);
      // A random step back needs version 19; 17 and 18 give -1, and 9 to 16 give 0.
      ls.stepBack = v >= 19 ? static_cast<int16_t>(g.range(0, nlines) - i) : (v >= 17 ? -1 : 0);
      // From 19 a distance of zero is not kept as such, so it is replaced by -1, the value for no
      // step back.
      if (ls.stepBack == 0 && v >= 19) ls.stepBack = -1;
    }
    uint32_t f = 0;
    if (v < 7) {
      // Below 7 no line flags are drawn and only the two lowest bits are set.
      f = 3;
    } else {
      // These fields take three states, 0 to 2, unlike the single-bit flags set with coin().
      for (int32_t field : {STLS_IS_NOT_TEXT, STLS_BEGINS_LEXICAL_SCOPE, STLS_BEGINS_BASIC_BLOCK,
                            STLS_BEGINS_SEQUENCE, STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE})
        STLineStab_SetField(&ls, field, static_cast<uint32_t>(g.range(0, 2)));
      STLineStab_SetField(&ls, STLS_MERGED2, g.coin());
      f = ls.flags;
      if (v >= 17) {
        for (int32_t field : {STLS_STAB_FLAG0, STLS_IN_ILINE_AND_ADDRESS_ORDER, STLS_HIDDEN,
                              STLS_SAME_LINE_AS_PREVIOUS, STLS_SAME_LINE_AS_NEXT})
          STLineStab_SetField(&ls, field, g.coin());
      } else {
        ls.flags |= 0x3;  // in order and stab-flag 0
      }
      if (v >= 24) {
        STLineStab_SetField(&ls, STLS_LCK, static_cast<uint32_t>(g.range(0, 27)));
        STLineStab_SetField(&ls, STLS_MERGED1, g.coin());
        STLineStab_SetField(&ls, STLS_IGNORE, g.coin());
      }
      f = ls.flags;
    }
    ls.flags = f;
  }

  const int32_t ncalls = g.range(0, 4);
  model_table(d, STDBG_STATIC_CALLS, ncalls);
  for (int32_t i = 0; i < ncalls; ++i) {
    STStaticCall& c = d->staticCalls[i];
    if (v >= 33) {
      c.flags = static_cast<uint8_t>(g.range(0, 31));
      // From 33, flag bit 2 tells whether the target is a symbol index or a name. An index of -1
      // is sign-extended first, so it fills all 64 bits.
      c.target =
          (c.flags & 2) ? static_cast<uint64_t>(static_cast<int64_t>(g.ref(nsyms))) : g.name(nstr);
    } else {
      c.target = g.name(nstr);
      // Below 33 the flag is derived: it is 1 when the preceding target is non-zero. Targets 5, 0,
      // 7 give flags 0, 1, 0, and the first entry always has 0.
      c.flags = i > 0 && d->staticCalls[i - 1].target != 0 ? 1 : 0;
    }
  }

  const int32_t nxref = g.range(0, 6);
  model_table(d, STDBG_CROSS_REFERENCES, nxref);
  for (int32_t i = 0; i < nxref; ++i)
    d->crossReferences[i] = {v >= 37 ? g.ref(nsyms) : g.nonneg_or_none(),
                             g.ref(nfiles),
                             g.nonneg_or_none(),
                             g.nonneg_or_none(),
                             static_cast<uint8_t>(g.range(0, 17)),
                             {}};

  const int32_t nattr = g.range(0, 3);
  model_table(d, STDBG_ATTRIBUTES, nattr);
  for (int32_t i = 0; i < nattr; ++i) d->attributes[i] = {g.name(nstr), g.name(nstr)};

  const int32_t ninc = g.range(0, 3);
  model_table(d, STDBG_INCLUDE_REFERENCES, ninc);
  for (int32_t i = 0; i < ninc; ++i) d->includeReferences[i] = g.ref(nfiles);

  if (v >= 32) {
    const int32_t ntrees = g.range(0, 3);
    model_table(d, STDBG_CODE_TREES, ntrees);
    for (int32_t i = 0; i < ntrees; ++i)
      d->codeTrees[i] = {g.ref(nsyms),
                         g.u32(),
                         static_cast<uint32_t>(g.range(0, 255)),
                         static_cast<uint8_t>(g.range(0, 24)),
                         static_cast<uint8_t>(g.range(0, 15)),
                         static_cast<uint8_t>(g.range(0, 48)),
                         0};
  }

  const int32_t nactual = g.range(0, 3);
  model_table(d, STDBG_ACTUAL_CALLS, nactual);
  for (int32_t i = 0; i < nactual; ++i) {
    STActualCall& c = d->actualCalls[i];
    c.flags[0] = static_cast<uint8_t>(g.range(0, 255));
    c.flags[1] = static_cast<uint8_t>(g.range(0, 31));
    c.value = g.value64();
    // Uses the same bit test as the static calls, but in every version.
    c.target =
        (c.flags[0] & 2) ? static_cast<uint64_t>(static_cast<int64_t>(g.ref(nsyms))) : g.name(nstr);
  }

  const int32_t nstack = g.range(0, 3);
  model_table(d, STDBG_STACK_FRAMES, nstack);
  for (int32_t i = 0; i < nstack; ++i)
    d->stackFrames[i] = {{g.u32() >> 1, 0},
                         g.ref(nframes),
                         g.ref(nsyms),
                         g.coin() ? 0xFFFFFFFFu : (g.u32() & 0x0FFFFFFFu)};
  return d;
}

// Checks the counts first so that the loop stays inside both arrays. A failed ASSERT leaves only
// this helper, and the caller has to notice it through HasFatalFailure. The memcmp covers whole
// records, padding included, so unused bytes must match too.
template <typename Record>
void expect_same(const char* what, STDbg* read, Record* got, int32_t got_count, Record* want,
                 int32_t want_count) {
  ASSERT_EQ(got_count, want_count) << what;
  for (int32_t i = 0; i < want_count; ++i) {
    Record w = want[i];
    // Records with a back pointer to their object necessarily differ there, so the copy is pointed
    // at the object just read. The copy leaves the original record unchanged.
    if constexpr (requires(Record * p) { p->dbg; }) w.dbg = read;
    EXPECT_EQ(std::memcmp(&got[i], &w, sizeof w), 0) << what << " record " << i;
  }
}

class DbgRoundTrip : public DbgFixture {};

TEST_F(DbgRoundTrip, RandomFilesOfEveryVersionReadBackAsWritten) {
  // Two varint settings, 38 versions and 6 seeds make 456 round trips.
  for (uint32_t varint : {1u, 0u}) {
    FlagSetting compress(STFLAG_compress, static_cast<int32_t>(varint));
    for (uint32_t v = 5; v <= 42; ++v) {
      for (uint32_t seed = 0; seed < 6; ++seed) {
        SCOPED_TRACE(testing::Message()
                     << "version " << v << " seed " << seed << " varint " << varint);
        // Versions stay below 1000, so each version and seed pair has its own generator seed: seed
        // 3 of version 20 uses 3020. The varint setting is not part of it, so both passes write
        // the same object.
        STDbg* m = random_dbg(v, seed * 1000 + v);
        std::string p = file("r" + std::to_string(v) + "_" + std::to_string(seed) + ".dbg");
        testsupport::MessageLog log;
        ASSERT_TRUE(write_dbg(m, p)) << log.texts();
        STDbg* r = STDbg_ReadFile(nullptr, nullptr, p.c_str(), 0);
        ASSERT_NE(r, nullptr) << log.texts();
        EXPECT_EQ(r->fIsDlOFile, m->fIsDlOFile);
        EXPECT_EQ(r->fHasAddresses, m->fHasAddresses);
        EXPECT_EQ(r->fHasSourceInfo, m->fHasSourceInfo);
        EXPECT_EQ(r->headerByte20, m->headerByte20);
        EXPECT_EQ(r->producerType, m->producerType);
        EXPECT_EQ(r->specialCh, m->specialCh);
        EXPECT_EQ(r->producerProperties, m->producerProperties);
        EXPECT_EQ(r->language, m->language);
        EXPECT_EQ(r->lcMangleVersion, m->lcMangleVersion);
        EXPECT_EQ(r->compilationHostType, m->compilationHostType);
        EXPECT_EQ(r->headerBits36, m->headerBits36);
        EXPECT_EQ(r->headerByte37, m->headerByte37);
        EXPECT_EQ(r->iSymGlobal, m->iSymGlobal);
        EXPECT_EQ(r->dnmStringBase, m->dnmStringBase);
        EXPECT_EQ(r->numDnmStrings, m->numDnmStrings);
        EXPECT_EQ(r->frameForm, m->frameForm);
        EXPECT_EQ(r->frameFlag, m->frameFlag);
        // Fatal on mismatch, because the memcmp below reads m->stringCount bytes from both tables.
        ASSERT_EQ(r->stringCount, m->stringCount);
        EXPECT_EQ(std::memcmp(r->strings, m->strings, static_cast<size_t>(m->stringCount)), 0);
        expect_same("files", r, r->files, r->fileCount, m->files, m->fileCount);
        expect_same("procs", r, r->procs, r->procCount, m->procs, m->procCount);
        expect_same("syms", r, r->syms, r->symCount, m->syms, m->symCount);
        expect_same("copy forward", r, r->symCopyForwards, r->symCopyForwardCount,
                    m->symCopyForwards, m->symCopyForwardCount);
        expect_same("aux types", r, r->auxTypes, r->auxTypeCount, m->auxTypes, m->auxTypeCount);
        expect_same("auxs", r, r->auxs, r->auxCount, m->auxs, m->auxCount);
        expect_same("iaux", r, r->iAuxIndirects, r->iAuxIndirectCount, m->iAuxIndirects,
                    m->iAuxIndirectCount);
        expect_same("frames", r, r->frames, r->frameCount, m->frames, m->frameCount);
        expect_same("typedefs", r, r->typedefs, r->typedefCount, m->typedefs, m->typedefCount);
        expect_same("hash heads", r, r->hashDefineHashs, r->hashDefineHashCount, m->hashDefineHashs,
                    m->hashDefineHashCount);
        expect_same("defines", r, r->hashDefines, r->hashDefineCount, m->hashDefines,
                    m->hashDefineCount);
        expect_same("lines", r, r->lineStabs, r->lineStabCount, m->lineStabs, m->lineStabCount);
        expect_same("static calls", r, r->staticCalls, r->staticCallCount, m->staticCalls,
                    m->staticCallCount);
        expect_same("xrefs", r, r->crossReferences, r->crossReferenceCount, m->crossReferences,
                    m->crossReferenceCount);
        expect_same("attributes", r, r->attributes, r->attributeCount, m->attributes,
                    m->attributeCount);
        expect_same("includes", r, r->includeReferences, r->includeReferenceCount,
                    m->includeReferences, m->includeReferenceCount);
        expect_same("code trees", r, r->codeTrees, r->codeTreeCount, m->codeTrees,
                    m->codeTreeCount);
        expect_same("actual calls", r, r->actualCalls, r->actualCallCount, m->actualCalls,
                    m->actualCallCount);
        expect_same("stack frames", r, r->stackFrames, r->stackFrameCount, m->stackFrames,
                    m->stackFrameCount);
        STDbg_DetachFrom(r);
        STDbg_Free(m);
        // A count mismatch inside expect_same does not stop this function, so the check here ends
        // the test before the next combination.
        if (HasFatalFailure()) return;
      }
    }
  }
}

std::string dbg_fixture(const std::string& name) {
  return std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/dbg/" + name;
}

// The committed fixtures: each file reads back as its description, and the
// description written again gives the same bytes.
TEST_F(DbgRoundTrip, FixturesReadAsTheirDescriptionsAndWriteTheSameBytes) {
  for (const char* name : {"full41", "full36", "full25"}) {
    SCOPED_TRACE(name);
    std::string text;
    // read_file yields bytes, while the JSON parser takes a C string.
    for (uint8_t c : read_file(dbg_fixture(std::string(name) + ".json")))
      text += static_cast<char>(c);
    UTString error;
    JsonValue* description = json_parse_text(text.c_str(), &error);
    ASSERT_NE(description, nullptr) << error.c_str();
    STDbg* d = STDbg_ReadFile(nullptr, nullptr, dbg_fixture(std::string(name) + ".dbg").c_str(), 0);
    ASSERT_NE(d, nullptr);
    // The file is opened a second time to learn whether it was written with varints, which to_json
    // takes as a separate argument.
    std::FILE* probe = std::fopen(dbg_fixture(std::string(name) + ".dbg").c_str(), "rb");
    GFile* gf = gf_open_read(nullptr, probe, nullptr);
    const int32_t compress = gf != nullptr && gf->varint != 0 ? 1 : 0;
    gf_close(gf);
    std::fclose(probe);
    JsonValue* dumped = dbgjson::to_json(d, compress);
    // Both sides are rendered from parsed trees by the same function, so the layout of the
    // committed JSON text does not affect the result.
    EXPECT_EQ(dnmjson::text_of(dumped), dnmjson::text_of(description));
    json_free(dumped);
    STDbg_DetachFrom(d);

    // Starts at 1 and is passed by address, so from_json can replace it with the description's
    // setting. The write below uses the result, since the varint choice changes the bytes.
    int32_t c = 1;
    std::string why;
    STDbg* built = dbgjson::from_json(description, &c, &why);
    ASSERT_NE(built, nullptr) << why;
    FlagSetting flag(STFLAG_compress, c);
    std::string p = file(std::string(name) + ".dbg");
    ASSERT_TRUE(write_dbg(built, p));
    // Compares with the committed file itself, so any change in the writer's output for these
    // versions shows up even if the reader would still accept it.
    EXPECT_EQ(read_file(p), read_file(dbg_fixture(std::string(name) + ".dbg")));
    STDbg_Free(built);
    json_free(description);
  }
}

}  // namespace
}  // namespace sttest
