// The checked accessors of a loaded .dbg, on a small module built in memory:
// bounds and their messages, symbol skipping, aux chains and Dn values, the
// procedure cache and the line stabs of a procedure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/messages/genout.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"

namespace {

constexpr uint32_t kError = GEN_LEVEL_ERROR;

// A module whose tables live in vectors; the STDbg points into them.
struct Module {
  STDbg dbg{};
  std::vector<STSym> syms;
  std::vector<uint32_t> auxs;
  std::vector<uint8_t> auxTypes;
  std::vector<int32_t> indirects;
  std::vector<STProc> procs;
  std::vector<STFile> files;
  std::vector<STLineStab> stabs;
  std::vector<STCodeTree> trees;
  std::vector<STCrossReference> xrefs;
  std::vector<int32_t> copyForward;

  explicit Module(uint32_t version = 41) {
    ST_InitDebugFlagNames();
    dbg.version = version;
    dbg.cachedProc = -1;
    dbg.iDlo = -1;
    syms.resize(30);
    for (int32_t i = 0; i < 30; ++i) {
      syms[i].iSym = i;
      syms[i].iAux = -1;
      syms[i].st = 5;  // a local
    }
    stabs.resize(12);
    trees.resize(3);
    xrefs.resize(2);
  }
  STDbg* get() {
    dbg.symCount = static_cast<int32_t>(syms.size());
    dbg.syms = syms.data();
    dbg.auxCount = static_cast<int32_t>(auxs.size());
    dbg.auxs = auxs.empty() ? nullptr : auxs.data();
    dbg.auxTypeCount = static_cast<int32_t>(auxTypes.size());
    dbg.auxTypes = auxTypes.empty() ? nullptr : auxTypes.data();
    dbg.iAuxIndirectCount = static_cast<int32_t>(indirects.size());
    dbg.iAuxIndirects = indirects.empty() ? nullptr : indirects.data();
    dbg.procCount = static_cast<int32_t>(procs.size());
    dbg.procs = procs.empty() ? nullptr : procs.data();
    dbg.fileCount = static_cast<int32_t>(files.size());
    dbg.files = files.empty() ? nullptr : files.data();
    dbg.lineStabCount = static_cast<int32_t>(stabs.size());
    dbg.lineStabs = stabs.data();
    dbg.codeTreeCount = static_cast<int32_t>(trees.size());
    dbg.codeTrees = trees.data();
    dbg.crossReferenceCount = static_cast<int32_t>(xrefs.size());
    dbg.crossReferences = xrefs.data();
    dbg.symCopyForwardCount = static_cast<int32_t>(copyForward.size());
    dbg.symCopyForwards = copyForward.empty() ? nullptr : copyForward.data();
    return &dbg;
  }
  int32_t aux(uint8_t type, uint32_t word) {
    auxs.push_back(word);
    auxTypes.push_back(type);
    return static_cast<int32_t>(auxs.size()) - 1;
  }
};

TEST(DbgAccess, IndexBoundsAndTheirMessages) {
  Module m;
  STDbg* d = m.get();
  struct Case {
    const char* name;
    int32_t index;
    bool found;
    const char* message;  // "" none
  };
  using Fn = const void* (*)(STDbg*, int32_t);
  struct Accessor {
    const char* name;
    Fn fn;
    int32_t count;
    const char* format;
  };
  const Accessor accessors[] = {
      {"sym", [](STDbg* x, int32_t i) -> const void* { return STDbg_SymFromISym(x, i); }, 30,
       "bad iSym (%d)"},
      {"tree", [](STDbg* x, int32_t i) -> const void* { return STDbg_TreeFromITree(x, i); }, 3,
       "bad iTree (%d)"},
      {"xref",
       [](STDbg* x, int32_t i) -> const void* {
         return STDbg_CrossReferenceFromICrossReference(x, i);
       },
       2, "bad iCrossReference (%d)"},
      {"file", [](STDbg* x, int32_t i) -> const void* { return STDbg_FileFromIFile(x, i); }, 0,
       "bad iFile (%d)"},
  };
  for (const Accessor& a : accessors) {
    const int32_t indexes[] = {-1, -2, a.count, 0, a.count - 1};
    for (int32_t i : indexes) {
      testsupport::MessageLog log;
      const void* r = a.fn(d, i);
      const bool valid = i >= 0 && i < a.count;
      EXPECT_EQ(r != nullptr, valid) << a.name << " " << i;
      if (i == -1 || valid) {
        EXPECT_EQ(log.size(), 0u) << a.name << " " << i;
      } else {
        char text[64];
        std::snprintf(text, sizeof text, a.format, i);
        EXPECT_TRUE(log.has(kError, std::string("<libst>: ") + text)) << log.joined();
      }
    }
  }
  // The skip accessor and the line stabs allow the end position.
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_SymSkipFromISymSkip(d, 30), &m.syms[0] + 30);
  EXPECT_EQ(STDbg_SymSkipFromISymSkip(d, 31), nullptr);
  EXPECT_EQ(STDbg_LineStabFromILineStab(d, 12), &m.stabs[0] + 12);
  EXPECT_EQ(log.joined(), "3:<libst>: bad iSym (31)");
  log.clear();
  EXPECT_EQ(STDbg_LineStabFromILineStab(d, 13), nullptr);
  EXPECT_EQ(STDbg_LineStabFromILineStab(d, -5), nullptr);
  EXPECT_EQ(log.size(), 0u);
}

TEST(DbgAccess, NullDbgNamesTheAccessor) {
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_SymFromISym(nullptr, 3), nullptr);
  EXPECT_EQ(STDbg_SymFromISym(nullptr, -1), nullptr);
  EXPECT_EQ(STDbg_ProcFromProcISym(nullptr, 4), nullptr);
  EXPECT_EQ(STDbg_PrevUpdate(nullptr), nullptr);
  EXPECT_EQ(STDbg_NextUpdate(nullptr), nullptr);
  EXPECT_EQ(STDbg_ProcFromIProc(nullptr, 0), nullptr);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [STDbg_SymFromISym]: null dbg!|3:<libst>: [STDbg_ProcFromProcISym]: "
            "null dbg!|3:<libst>: [STDbg_PrevUpdate]: null dbg!|3:<libst>: "
            "[STDbg_ProcFromIProc]: null dbg!");
  EXPECT_EQ(ST_HasProcInfoFromDbg(nullptr), 0);
}

TEST(DbgAccess, SymbolOfACopyMapsBackToItsIndex) {
  Module m;
  STDbg* d = m.get();
  STSym copy = m.syms[7];
  EXPECT_EQ(STDbg_ISymFromSym(d, &copy), 7);
  EXPECT_EQ(STDbg_ISymFromSym(d, &m.syms[12]), 12);
  EXPECT_EQ(STDbg_ISymFromSym(d, nullptr), -1);
  // Without the flag only a pointer into the table counts.
  ST_SetDebugFlagFNumber(STFLAG_FixSymFromVar, 0);
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_ISymFromSym(d, &copy), -1);
  m.syms[12].iSym = 99;  // a stale own index does not matter for a real pointer
  EXPECT_EQ(STDbg_ISymFromSym(d, &m.syms[12]), 12);
  ST_SetDebugFlagFNumber(STFLAG_FixSymFromVar, 1);
  EXPECT_EQ(log.joined(), "3:<libst>: bad sym");
  // A code tree pointer inside the table and one outside it.
  STCodeTree other{};
  log.clear();
  EXPECT_EQ(STDbg_ITreeFromTree(d, &m.trees[2]), 2);
  EXPECT_EQ(STDbg_ITreeFromTree(d, &other), -1);
  EXPECT_EQ(log.joined(), "3:<libst>: bad tree");
}

TEST(DbgAccess, SymbolSkipping) {
  Module m;
  m.syms[10].st = ST_ST_BLOCK_BEGIN;
  m.syms[10].iAux = 20;
  m.syms[19].st = ST_ST_END;
  m.syms[19].iAux = 10;
  m.syms[3].st = ST_ST_PROC_BEGIN;
  m.syms[3].iAux = m.aux(ST_AUX_ISYM, 25);
  m.syms[4].st = ST_ST_PROC_BEGIN;  // no Isym entry
  m.syms[22].st = ST_ST_NAMESPACE_BEGIN;
  m.syms[22].iAux = 30;  // scope to the end of the table
  STDbg* d = m.get();
  EXPECT_EQ(STDbg_ISymSkipFromSym(d, &m.syms[10]), 20);
  EXPECT_EQ(STDbg_SymSkipFromSym(d, &m.syms[10]), &m.syms[20]);
  EXPECT_EQ(STDbg_EndSymFromBeginSym(d, &m.syms[10]), &m.syms[19]);
  EXPECT_EQ(STDbg_ISymSkipFromSym(d, &m.syms[11]), 12);  // a local: the next one
  EXPECT_EQ(STDbg_SymSkipFromSym(d, &m.syms[11]), &m.syms[12]);
  EXPECT_EQ(STDbg_ISymSkipFromSym(d, &m.syms[3]), 25);
  EXPECT_EQ(STDbg_EndSymFromBeginSym(d, &m.syms[22]), &m.syms[29]);
  EXPECT_EQ(STDbg_ISymBeginFromEndSym(d, &m.syms[19]), 10);
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_ISymSkipFromSym(d, &m.syms[4]), -1);
  EXPECT_EQ(STDbg_SymSkipFromSym(d, &m.syms[4]), nullptr);
  EXPECT_EQ(STDbg_ISymBeginFromEndSym(d, &m.syms[10]), -1);
  EXPECT_EQ(STDbg_EndSymFromBeginSym(d, nullptr), nullptr);
  EXPECT_EQ(log.joined(),
            "3:<libst>: proc sym has bad index|3:<libst>: proc sym has bad index|3:<libst>: bad "
            "sym type");
}

TEST(DbgAccess, AuxEntriesThroughIndirectsAndChains) {
  Module m;
  m.aux(ST_AUX_TYPE_INFO, 0x11);
  m.aux(ST_AUX_RANGE, 0x22);
  m.aux(ST_AUX_MORE_RANGE, 0x33);
  m.aux(ST_AUX_ISYM, 0x44);
  m.indirects = {3, 0, 9};  // the last points past the table
  STDbg* d = m.get();
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_RealIAuxFromIAux(d, 0), 3);
  EXPECT_EQ(STDbg_AuxTypeFromIAux(d, 1), ST_AUX_TYPE_INFO);
  EXPECT_EQ(STDbg_RealIAuxFromIAux(d, -1), -1);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(STDbg_RealIAuxFromIAux(d, 3), -1);
  EXPECT_EQ(STDbg_RealIAuxFromIAux(d, 2), -1);
  EXPECT_EQ(log.joined(), "3:<libst>: bad iAux (3)|3:<libst>: bad iAux (9)");
  log.clear();
  // A type mismatch is only a warning and the entry is given all the same.
  uint32_t* w = STDbg_AuxFromIAux(d, 0, ST_AUX_RANGE);
  ASSERT_EQ(w, &m.auxs[3]);
  EXPECT_EQ(log.joined(), "4:<libst>: bad real aux type request (3, 2)");
  log.clear();
  uint32_t* first = &m.auxs[0];
  EXPECT_EQ(STDbg_iAuxFromNext(d, first), 1);
  EXPECT_EQ(STDbg_AuxFromNext(d, first, ST_AUX_RANGE), &m.auxs[1]);
  EXPECT_EQ(STDbg_AuxFromNext2(d, first, ST_AUX_RANGE, ST_AUX_MORE_RANGE), &m.auxs[1]);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(STDbg_AuxFromNext2(d, first, ST_AUX_RANGE, ST_AUX_RANGE), &m.auxs[1]);
  EXPECT_EQ(STDbg_AuxFromNext2(d, &m.auxs[2], ST_AUX_ISYM, ST_AUX_ISYM), nullptr);
  EXPECT_EQ(STDbg_iAuxFromNext(d, &m.auxs[3]), -1);
  EXPECT_EQ(STDbg_iAuxFromNext(d, nullptr), -1);
  EXPECT_EQ(log.joined(),
            "4:<libst>: bad aux pair type request (1, 2, 2) |3:<libst>: bad iAux (4)|3:<libst>: "
            "bad iAux (4)");
}

TEST(DbgAccess, DnValuesByVersion) {
  struct Case {
    uint32_t version;
    bool high;
    int32_t isSigned;
    int64_t value;
    int32_t last;  // index of the word the result points at
  };
  const Case cases[] = {
      {36, true, 1, INT64_C(4294967295), 1},  {36, false, 0, -1, 0},
      {35, false, 0, INT64_C(4294967295), 0}, {35, false, 1, -1, 0},
      {35, true, 0, INT64_C(4294967295), 0},  // the high word is not read before 36
  };
  for (const Case& c : cases) {
    Module m(c.version);
    m.aux(ST_AUX_DN, 0xFFFFFFFFu);
    m.aux(c.high ? ST_AUX_DN_HIGH32 : ST_AUX_RANGE, 0);
    m.aux(ST_AUX_RANGE, 7);
    STDbg* d = m.get();
    int64_t value = 12345;
    uint32_t* r = STDbg_AuxDnValFromIAux(d, 0, &value, c.isSigned);
    EXPECT_EQ(value, c.value) << c.version << " " << c.high << " " << c.isSigned;
    EXPECT_EQ(r, &m.auxs[c.last]);
    // The chain continues after the value.
    EXPECT_EQ(STDbg_iAuxFromNext(d, r), c.last + 1);
  }
  Module m(41);
  m.aux(ST_AUX_RANGE, 1);
  m.aux(ST_AUX_DN, 0x80);
  m.aux(ST_AUX_DN_HIGH32, 0x2);
  STDbg* d = m.get();
  int64_t value = 0;
  EXPECT_EQ(STDbg_AuxDnValFromNext(d, &m.auxs[0], &value, 0), &m.auxs[2]);
  EXPECT_EQ(value, INT64_C(0x200000080));
  testsupport::MessageLog log;
  value = 5;
  EXPECT_EQ(STDbg_AuxDnValFromRealIAux(d, 0, &value, 0), nullptr);
  EXPECT_EQ(value, -1);
  value = 5;
  EXPECT_EQ(STDbg_AuxDnValFromRealIAux(d, -1, &value, 0), nullptr);
  EXPECT_EQ(value, -1);
  EXPECT_EQ(log.joined(), "3:<libst>: bad iAux for atDn val (0)");
}

TEST(DbgAccess, ProcFromProcISymUsesOrderAndCache) {
  Module m;
  const int32_t isyms[] = {2, 6, 11, 15, 20};
  for (int32_t s : isyms) {
    STProc p{};
    p.iSym = s;
    m.procs.push_back(p);
  }
  STDbg* d = m.get();
  for (int32_t k = 0; k < 5; ++k) EXPECT_EQ(STDbg_ProcFromProcISym(d, isyms[k]), &m.procs[k]);
  EXPECT_EQ(d->procOrder, 1);
  EXPECT_EQ(d->cachedProc, 4);
  EXPECT_EQ(STDbg_ProcFromProcISym(d, 15), &m.procs[3]);  // a neighbour of the cache
  EXPECT_EQ(d->cachedProc, 3);
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_ProcFromProcISym(d, 7), nullptr);
  EXPECT_EQ(STDbg_ProcFromProcISym(d, -1), nullptr);
  EXPECT_EQ(log.joined(), "3:<libst>: bad proc iSym (7)");

  // One procedure out of order: the lookup becomes linear and still finds it.
  Module u;
  const int32_t unsorted[] = {2, 16, 11, 20};
  for (int32_t s : unsorted) {
    STProc p{};
    p.iSym = s;
    u.procs.push_back(p);
  }
  STDbg* ud = u.get();
  EXPECT_EQ(STDbg_ProcFromProcISym(ud, 11), &u.procs[2]);
  EXPECT_EQ(ud->procOrder, 2);
  EXPECT_EQ(STDbg_ProcFromProcISym(ud, 2), &u.procs[0]);
  EXPECT_EQ(STDbg_ProcFromProcISym(ud, 20), &u.procs[3]);
}

TEST(DbgAccess, LineStabByMagicAndFileBySymbol) {
  Module m;
  for (int32_t i = 0; i < 12; ++i) STLineStab_SetMagic(&m.stabs[i], 100 + i);
  STProc p{};
  p.iLineStab = 5;
  p.iLineStabMax = 9;
  STFile f0{}, f1{};
  f0.relName = 40;
  f1.relName = 77;
  m.files = {f0, f1};
  m.syms[2].useName = 77;
  m.syms[3].useName = 5;
  STDbg* d = m.get();
  static char path[] = "prog.dla(main.dbo)";
  d->path = path;
  EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(d, &p, 0, 107), &m.stabs[7]);
  testsupport::MessageLog log;
  EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(d, &p, 0, 110), nullptr);  // outside range
  EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(d, &p, 1, 111), nullptr);
  EXPECT_EQ(STDbg_LineStabFromProcAndILineStabMagic(d, &p, 0, -1), nullptr);
  EXPECT_EQ(STDbg_FileFromFileBeginISym(d, 2), &m.files[1]);
  EXPECT_EQ(STDbg_FileFromFileBeginISym(d, 3), nullptr);
  EXPECT_EQ(log.joined(),
            "3:<libst>: bad iLineStabMagic (110) for \"prog.dla(main.dbo)\"|3:<libst>: bad file "
            "iSym (3)");
  d->path = nullptr;
}

TEST(DbgAccess, CopyForwardLinksAndUpdateHooks) {
  Module m(16);
  m.copyForward = {-1, 4, 9};
  STDbg* d = m.get();
  EXPECT_EQ(STDbg_ISymCopyForwardUpdateLinkFromSym(d, &m.syms[1]), 4);
  EXPECT_EQ(STDbg_ISymCopyForwardUpdateLinkFromSym(d, &m.syms[0]), -1);
  EXPECT_EQ(STDbg_ISymCopyForwardUpdateLinkFromSym(d, &m.syms[20]), -1);  // past the table
  d->version = 15;
  EXPECT_EQ(STDbg_ISymCopyForwardUpdateLinkFromSym(d, &m.syms[1]), -1);

  static STDbg other{};
  d->nextUpdateHook = [](STDbg*) { return &other; };
  EXPECT_EQ(STDbg_NextUpdate(d), &other);
  EXPECT_EQ(STDbg_PrevUpdate(d), nullptr);
  d->prevUpdateHook = [](STDbg* self) { return self; };
  EXPECT_EQ(STDbg_PrevUpdate(d), d);
  // Without a dlo file there is nothing to reload from.
  EXPECT_EQ(STDbg_ReloadForConfiguration(d, 0), 1);
  d->fHasSourceInfo = 1;
  EXPECT_EQ(ST_HasProcInfoFromDbg(d), 1);
}

}  // namespace
