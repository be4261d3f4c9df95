// The .dbg builder's header settings, symbol adders and other records, and
// randomised producer sessions that must finish, write and read back.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/strings/genstr.h"
#include "stgen/dbg_json.h"
#include "support/message_log.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dbg_model.h"
#include "symtab/dbgbuild/st_dbgbuild.h"
#include "symtab/dnm_support.h"
#include "symtab/gf_support.h"

namespace sttest {
namespace {

gadr at(uint64_t v) {
  gadr a;
  gadr_from_u64(&a, v);
  return a;
}

// The fixture owns one STDbg at a time, and TearDown frees it. A test that calls fresh() again
// must first free dbg_ and set it to null, or the earlier object is lost. After such a loop
// TearDown passes null to STDbg_Free.
class DbgBuildSyms : public GFileFixture {
 protected:
  void TearDown() override { STDbg_Free(dbg_); }
  STDbg* fresh(bool source_info = true) {
    dbg_ = STDbg_BuildInit(nullptr, 40, false, false, true, GADR_MODE_32BIT, nullptr, -1);
    STDbgBuild_SetHasSourceInfo(dbg_, source_info);
    STDbgBuild_SetMagic(dbg_, "syms");
    return dbg_;
  }
  std::string str(ISS iss) { return STDbg_StringFromISS(dbg_, iss); }
  STDbg* dbg_ = nullptr;
};

TEST_F(DbgBuildSyms, HeaderSettings) {
  fresh();
  testsupport::MessageLog log;
  STDbgBuild_SetFrameForm(dbg_, 2, true);
  STDbgBuild_SetHeaderBit0(dbg_, 3);
  STDbgBuild_SetHeaderBit1(dbg_, 1);
  // Properties are bits of one 32-bit word and the number wraps: 33 lands on bit 1, worth 2, and
  // property 4 adds 0x10, which makes the 0x12 expected below. Property 0 is passed as false and
  // leaves its bit clear.
  STDbgBuild_SetProducerProperty(dbg_, 33, true);  // before a producer type: reported, set
  STDbgBuild_SetProducerType(dbg_, 7);
  STDbgBuild_SetProducerProperty(dbg_, 4, true);
  STDbgBuild_SetProducerProperty(dbg_, 0, false);
  STDbgBuild_SetHeaderByte20(dbg_, 0x20);
  STDbgBuild_SetCompilationHostType(dbg_, false);
  STDbgBuild_SetAbi(dbg_, 1, 2);
  STDbgBuild_SetMangle(dbg_, 3, 4);
  STDbgBuild_SetISymGlobal(dbg_, 9);
  STDbgBuild_SetCodeCoverageAnalysis(dbg_, 1);
  STDbgBuild_SetCurrLanguage(dbg_, ST_LC_CPP);
  EXPECT_EQ(dbg_->frameForm, 2);
  EXPECT_EQ(dbg_->directory[STDBG_FRAMES].attr1, 2);
  EXPECT_EQ(dbg_->directory[STDBG_FRAMES].attr2, 1);
  EXPECT_EQ(dbg_->headerBits36, 3);
  EXPECT_EQ(dbg_->producerProperties, 0x12u);
  EXPECT_EQ(dbg_->headerByte20, 0x20);
  // The argument is not stored as it stands: false is expected to be kept as 1.
  EXPECT_EQ(dbg_->compilationHostType, 1);
  // Style and version are folded into one number so that swapped arguments would show: style 1 and
  // version 2 give 1 + 20 = 21, where a swap would give 12. The mangling pair below works alike, 3
  // + 40 = 43.
  EXPECT_EQ(dbg_->lcAbiStyle + 10 * dbg_->lcAbiVersion, 21);
  EXPECT_EQ(dbg_->lcMangleStyle + 10 * dbg_->lcMangleVersion, 43);
  EXPECT_EQ(dbg_->iSymGlobal, 9);
  EXPECT_EQ(dbg_->fCodeCoverageAnalysis, 1);
  EXPECT_EQ(dbg_->language, ST_LC_CPP);
  // Inside a file only the current language changes.
  STDbgBuild_FilePush(dbg_, "a.cpp", nullptr, nullptr);
  STDbgBuild_SetCurrLanguage(dbg_, ST_LC_FORTRAN);
  EXPECT_EQ(dbg_->language, ST_LC_CPP);
  EXPECT_EQ(STDbgBuild_CurrLanguage(dbg_), ST_LC_FORTRAN);
  EXPECT_EQ(log.texts(),
            "<libst>: [STDbgBuild_SetProducerProperty]: producerType was not set yet|");
}

TEST_F(DbgBuildSyms, SpecialCharacter) {
  fresh();
  // An illegal character draws a warning but is stored all the same. The accepted values here are
  // the dot, the percent sign and 0.
  struct Case {
    uint8_t ch;
    const char* warning;
  } cases[] = {
      {0x2E, ""},
      {0x25, ""},
      {0, ""},
      {0x23, "<libst>: [STDbgBuild_SetSpecialCh]: illegal specialCh (0x23)|"},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    STDbgBuild_SetSpecialCh(dbg_, c.ch);
    EXPECT_EQ(dbg_->specialCh, c.ch);
    EXPECT_EQ(log.texts(), c.warning);
  }
}

TEST_F(DbgBuildSyms, SymbolKinds) {
  fresh();
  STDbgBuild_FilePush(dbg_, "k.cpp", nullptr, nullptr);
  testsupport::MessageLog log;
  // The adders run while this table is being initialised, and a braced list is evaluated from left
  // to right. Case i therefore becomes symbol i + 1, after the file's symbol at 0; moving a row
  // shifts the fixed indices used further down.
  struct Case {
    STSym* sym;
    uint8_t sc, st, stm;
    const char* use;
    int32_t iAux;
  } cases[] = {
      {STDbgBuild_ProcDeclarationAdd(dbg_, "f", "_Z1fv", "f_link"), 11, 35, 0, "f", -1},
      {STDbgBuild_MemberAdd(dbg_, 8, "m", "m"), 11, 9, 0, "m", -1},
      {STDbgBuild_BitFieldMemberAdd(dbg_, 3, "b", "b"), 8, 9, 0, "b", -1},
      {STDbgBuild_StaticMemberAdd(dbg_, "s", "s", ST_SC_BSS, "s_link"), 3, 21, 0, "s", -1},
      {STDbgBuild_FriendAdd(dbg_, 0), 11, 33, 0, "", 0},
      {STDbgBuild_VirtualFunctionTableAdd(dbg_, 16, "vt"), 11, 22, 0, "vt", -1},
      {STDbgBuild_TemplateValueParamAdd(dbg_, "N", 4), 11, 31, 0, "N", 0},
      {STDbgBuild_TemplateTypeParamAdd(dbg_, "T"), 11, 32, 0, "T", -1},
      {STDbgBuild_TemplateTemplateParamAdd(dbg_, "TT"), 11, 37, 0, "TT", -1},
      {STDbgBuild_EnumValAdd(dbg_, 2, "RED"), 11, 9, 9, "RED", 0},
      {STDbgBuild_NamespaceAliasAdd(dbg_, 0, "al", "al", "std"), 17, 29, 2, "al", 0},
      {STDbgBuild_NamespaceUsingAdd(dbg_, 0, "u", "u"), 11, 27, 0, "u", 0},
      {STDbgBuild_NamespaceUsingIdAdd(dbg_, 0, "ui", "ui"), 11, 28, 0, "ui", 0},
      {STDbgBuild_UplevelDisplayAdd(dbg_), 0, 24, 0, "", -1},
      {STDbgBuild_TypedefAdd(dbg_, "size_t", "size_t_m"), 11, 10, 10, "size_t", -1},
  };
  // The table holds pointers taken while it grew: compare by index instead.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const STSym& s = dbg_->syms[i + 1];
    const Case& c = cases[i];
    EXPECT_EQ(s.sc, c.sc) << i;
    EXPECT_EQ(s.st, c.st) << i;
    EXPECT_EQ(s.stm, c.stm) << i;
    EXPECT_EQ(str(s.useName), c.use) << i;
    EXPECT_EQ(s.iAux, c.iAux) << i;
  }
  EXPECT_EQ(str(dbg_->syms[1].mangledName), "_Z1fv");
  EXPECT_EQ(str(dbg_->syms[1].linkName), "f_link");
  EXPECT_EQ(str(dbg_->syms[4].linkName), "s_link");
  EXPECT_EQ(dbg_->syms[7].value, 4u);
  // For a namespace alias the value field holds a string offset, here that of the aliased name,
  // and not an address or a size.
  EXPECT_EQ(str(dbg_->syms[11].value), "std");
  ASSERT_EQ(dbg_->typedefCount, 1);
  EXPECT_EQ(dbg_->typedefs[0].iSym, 15);
  // The typedef table records the mangled name, while the symbol's own useName is the plain
  // "size_t". Its iSym is 15 because the typedef is the last of the fifteen cases.
  EXPECT_EQ(str(dbg_->typedefs[0].name), "size_t_m");
  EXPECT_EQ(log.size(), 0u) << log.joined();

  STDbgBuild_ProcDeclarationAdd(dbg_, "g", "g", nullptr);
  // This one call causes two of the three messages, one for the sc and one for the missing link
  // name. The optimized-away member after it also has no link name, but for that sc this is
  // accepted in silence.
  STDbgBuild_StaticMemberAdd(dbg_, "t", "t", ST_SC_TEXT, nullptr);
  EXPECT_EQ(STDbgBuild_StaticMemberAdd(dbg_, "o", "o", ST_SC_OPTIMIZED_AWAY, nullptr)->linkName,
            0u);
  EXPECT_EQ(log.texts(),
            "<libst>: [STDbgBuild_ProcDeclarationAdd]: linkName is NULL|"
            "<libst>: [STDbgBuild_StaticMemberAdd]: unexpected sc=1|"
            "<libst>: [STDbgBuild_StaticMemberAdd]: linkName is NULL|");
}

TEST_F(DbgBuildSyms, VariantNumbers) {
  fresh();
  // Equal bounds collapse into a single number symbol. Different bounds, as in the call below,
  // take two symbols: a range symbol with the lower bound, then a number symbol with the upper
  // one, and the second is returned.
  STDbgBuild_VariantNumberAdd(dbg_, 3, 3);
  ASSERT_EQ(dbg_->symCount, 1);
  EXPECT_EQ(dbg_->syms[0].st, ST_ST_VARIANT_NUMBER);
  EXPECT_EQ(dbg_->syms[0].value, 3u);
  STSym* last = STDbgBuild_VariantNumberAdd(dbg_, 1, 5);
  ASSERT_EQ(dbg_->symCount, 3);
  EXPECT_EQ(dbg_->syms[1].st, ST_ST_VARIANT_RANGE);
  EXPECT_EQ(dbg_->syms[1].value, 1u);
  EXPECT_EQ(last, &dbg_->syms[2]);
  EXPECT_EQ(last->st, ST_ST_VARIANT_NUMBER);
  EXPECT_EQ(last->value, 5u);
}

TEST_F(DbgBuildSyms, ParentClassByteAndAux) {
  fresh();
  STDbgBuild_SetCurrLanguage(dbg_, ST_LC_CPP);
  // The two low bits of the byte are the access plus one: 0, 2 and 1 give 1, 3 and 2. The second
  // row is 1 + 4 + 8 = 0x0D, public with the virtual and indirect bits. The third row turns on
  // both hidden and deref and expects 0x10 more and sc 32.
  struct Case {
    bool pointer, is_virtual, direct, hidden;
    int32_t access;
    bool deref;
    uint8_t byte, sc;
    uint32_t q1;
  } cases[] = {
      {false, false, true, false, 0, false, 0x01, 11, 0},
      {true, true, false, false, 0, false, 0x0D, 11, 1},  // Indirect Public Virtual
      {false, false, true, true, 2, true, 0x13, 32, 0},
      {false, false, true, false, 1, false, 0x02, 11, 0},
  };
  for (const Case& c : cases) {
    // Each parent class adds two aux words, and the symbol points at the first: the type
    // information, then the index 42 of the class symbol. The 3 in the type information is the
    // code of the current language, C++, set above.
    const int32_t iAux = dbg_->auxCount;
    STSym* s = STDbgBuild_ParentClassAdd(dbg_, 24, 42, c.pointer, c.is_virtual, c.direct, c.hidden,
                                         c.access, c.deref);
    EXPECT_EQ(s->parentClass, c.byte);
    EXPECT_EQ(s->sc, c.sc);
    EXPECT_EQ(s->value, 24u);
    EXPECT_EQ(s->iAux, iAux);
    EXPECT_EQ(dbg_->auxTypes[iAux], ST_AUX_TYPE_INFO);
    const STTypeInfo t = ST_TypeInfoUnpack(dbg_->auxs[iAux]);
    EXPECT_EQ(t.basicType, 12u);
    EXPECT_EQ(t.x, 3u);
    EXPECT_EQ(t.q[0], c.q1);
    EXPECT_EQ(dbg_->auxTypes[iAux + 1], ST_AUX_ISYM);
    EXPECT_EQ(dbg_->auxs[iAux + 1], 42u);
  }
  // No file is pushed in this test, so the second case is symbol 1, and its byte 0x0D is spelled
  // out here.
  EXPECT_STREQ(ST_SbFAccessFlags(20, 0, dbg_->syms[1].parentClass), "Indirect Public Virtual");
}

TEST_F(DbgBuildSyms, LabelsWithoutAddress) {
  for (int32_t report : {0, 1}) {
    // The flag decides how a missing address is taken. At 1 the label keeps sc 1 and a warning is
    // given; at 0 it quietly becomes sc 20. The value is all ones either way.
    FlagSetting flag(19, report);
    fresh();
    testsupport::MessageLog log;
    const gadr a = at(0x400);
    EXPECT_EQ(STDbgBuild_LabelAdd(dbg_, &a, "here")->value, 0x400u);
    STSym* s = STDbgBuild_LabelAdd(dbg_, nullptr, "nowhere");
    EXPECT_EQ(s->sc, report ? 1 : 20);
    EXPECT_EQ(s->value, ~0ull);
    EXPECT_EQ(log.texts(), report ? "<libst>: [STDbgBuild_LabelAdd]: adr not set!|" : "");
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
  fresh();
  testsupport::MessageLog log;
  STSym* member = STDbgBuild_MemberAdd(dbg_, 4, "m", "m");
  // A member is an unexpected kind for this call, yet the change is made and 0 returned, with a
  // message. The null symbol on the next line gives -1 without one.
  EXPECT_EQ(STDbgBuild_SymLocationSetToOptimizedAway(dbg_, member), 0);
  EXPECT_EQ(STDbgBuild_SymLocationSetToOptimizedAway(dbg_, nullptr), -1);
  EXPECT_EQ(member->sc, 20);
  EXPECT_EQ(log.texts(),
            "<libst>: [STDbgBuild_SymLocationSetToOptimizedAway]: unexpected symbol "
            "type(Member)|");
}

TEST_F(DbgBuildSyms, DefinesAndMacros) {
  fresh();
  STDbgBuild_FilePush(dbg_, "m.c", nullptr, nullptr);
  const char* params[] = {"a", "b"};
  // The parameters become part of the stored text: they are joined with commas inside the MACRO
  // tags and followed by a space and the body. A macro without parameters keeps empty parentheses,
  // which tells it apart from a plain define.
  STDbgBuild_MacroAddAt(dbg_, "ADD", params, 2, "a+b", 0, 3, 1);
  STDbgBuild_MacroAdd(dbg_, "NONE", nullptr, 0, "1");
  STDbgBuild_HashDefineAdd(dbg_, "PLAIN", "7");
  ASSERT_EQ(dbg_->hashDefineCount, 3);
  EXPECT_EQ(str(dbg_->hashDefines[0].value), "<MACRO>(a,b)</MACRO> a+b");
  EXPECT_EQ(dbg_->hashDefines[0].iLine, 3);
  EXPECT_EQ(str(dbg_->hashDefines[1].value), "<MACRO>()</MACRO> 1");
  EXPECT_EQ(str(dbg_->hashDefines[2].value), "7");
  EXPECT_EQ(dbg_->hashDefines[2].iFile, -1);
  STDbgBuild_SetHasSourceInfo(dbg_, 0);
  STDbgBuild_HashDefineAddAt(dbg_, "LATE", "1", 0, 9, 9);
  EXPECT_EQ(dbg_->hashDefines[3].iLine, -1);
}

TEST_F(DbgBuildSyms, RecordsThatNeedSourceInformation) {
  for (bool source : {true, false}) {
    fresh(source);
    EXPECT_EQ(STDbgBuild_CrossReferenceAdd(dbg_, 0, 3, 0, 1, 2) != nullptr, source);
    EXPECT_EQ(STDbgBuild_IncludeReferenceAdd(dbg_, 0) != nullptr, source);
    EXPECT_EQ(STDbgBuild_IncludeReferenceAdd2(dbg_, 1) != nullptr, source);
    EXPECT_EQ(STDbgBuild_IncludeReferenceEmptyAdd(dbg_) != nullptr, source);
    if (source) {
      // The three include adders append one entry each, 0, 1 and then the empty one, which is
      // stored as -1.
      EXPECT_EQ(dbg_->includeReferences[2], -1);
      EXPECT_EQ(dbg_->includeReferenceCount, 3);
    }
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
}

TEST_F(DbgBuildSyms, LifetimeRangeWords) {
  fresh();
  STDbgBuild_FilePush(dbg_, "l.c", nullptr, nullptr);
  // s1 adds 4. s2 adds 16, or 8 when s3 is set as well, so all three give 4 + 8 = 12, and s1 with
  // s2 gives 4 + 16 = 20. The 1 appears only when none is set.
  struct Case {
    bool s1, s2, s3;
    uint32_t word;
  } cases[] = {{false, false, false, 1}, {true, false, false, 4}, {false, true, true, 8},
               {false, true, false, 16}, {true, true, true, 12},  {true, true, false, 20}};
  for (const Case& c : cases) {
    STDbgBuild_MemberAdd(dbg_, 0, "v", "v");
    const int32_t iSym = dbg_->symCount - 1;
    // The table begins at the next free aux word. That word holds the flags, and the 64-bit offset
    // follows it in words of its own, so it is read back through STDbg_AuxDnValFromIAux from iAux
    // + 1.
    const int32_t iAux = dbg_->auxCount;
    ASSERT_EQ(STDbgBuild_LifetimeRangeTableBegin(dbg_, iSym, 0x1234, c.s1, c.s2, c.s3), 0);
    EXPECT_EQ(dbg_->syms[iSym].iAuxLifetime, iAux);
    EXPECT_EQ(dbg_->auxTypes[iAux], ST_AUX_LIFE_TIME);
    EXPECT_EQ(dbg_->auxs[iAux], c.word);
    EXPECT_EQ(dbg_->auxTypes[iAux + 1], ST_AUX_DN);
    int64_t v = 0;
    STDbg_AuxDnValFromIAux(dbg_, iAux + 1, &v, 0);
    EXPECT_EQ(v, 0x1234);
  }
  testsupport::MessageLog log;
  EXPECT_EQ(STDbgBuild_LifetimeRangeTableBegin(dbg_, 999, 0, false, false, false), 1);
  EXPECT_EQ(log.texts(), "<libst>: [STDbgBuild_LifetimeRangeTableBegin]: bad iSym|");
}

TEST_F(DbgBuildSyms, CallsAndTheirFlags) {
  // The two flags matter only when there is no source information. The first row has both set and
  // still keeps both kinds of call; the other rows show that each flag drops its own kind and
  // leaves the other alone.
  struct Case {
    bool source;
    int32_t no_static, no_actual;
    bool statics, actuals;
  } cases[] = {{true, 1, 1, true, true},
               {false, 1, 1, false, false},
               {false, 0, 1, true, false},
               {false, 1, 0, false, true}};
  for (const Case& c : cases) {
    FlagSetting a(STFLAG_noStaticCallInfoWithoutSourceInfo, c.no_static);
    FlagSetting b(STFLAG_noActualCallInfoWithoutSourceInfo, c.no_actual);
    fresh(c.source);
    EXPECT_EQ(STDbgBuild_StaticCallAdd(dbg_, "callee", 0) != nullptr, c.statics);
    EXPECT_EQ(
        STDbgBuild_ActualCallAdd(dbg_, "callee", 0, true, false, true, false, true, 5, -1) == 0,
        c.actuals);
    STDbg_Free(dbg_);
    dbg_ = nullptr;
  }
  fresh();
  STStaticCall* s1 = STDbgBuild_StaticCallFlaggedAdd(dbg_, "f", 0, true, false, true);
  // The three arguments land on bits 0, 2 and 4; with the middle one false the sum is 1 + 16 plus
  // 4 for a bit that does not come from it.
  EXPECT_EQ(s1->flags, 0x15);
  EXPECT_EQ(str(s1->target), "f");
  EXPECT_EQ(str(STDbgBuild_StaticCallAddressTakenAdd(dbg_)->target), "<<address_taken>>");
  EXPECT_EQ(STDbgBuild_StaticCallUnnamedAdd(dbg_, 9)->target, 0u);
  EXPECT_EQ(STDbgBuild_StaticCallEmptyAdd(dbg_)->flags, 0);
  struct Flags {
    int32_t index;
    uint8_t low, high;
    int64_t value;
    const char* target;
  } want[] = {
      {0, 0xC4, 0x06, 7, "g"},   // 2, 6, 7, 9, 10
      {1, 0x00, 0x08, -3, ""},   // the second value, bit 11
      {2, 0x00, 0x04, -1, ""},   // mark: bit 10
      {3, 0x3D, 0x00, -1, "h"},  // 0, 2..5
      {4, 0x04, 0x04, 0, "<<address_taken>>"},
  };
  // One call fills two records. The first has the target and the value 7; the second has only the
  // value -3 and bit 11. That is why the mark added next gets index 2.
  EXPECT_EQ(STDbgBuild_ActualCallAdd(dbg_, "g", 0, true, true, true, false, true, 7, -3), 0);
  EXPECT_EQ(STDbgBuild_ActualCallMarkAdd(dbg_), 2);
  EXPECT_EQ(STDbgBuild_ActualCallFlaggedAdd(dbg_, "h", 0, true, true, true, true), 3);
  EXPECT_EQ(STDbgBuild_ActualCallAddressTakenAdd(dbg_), 4);
  for (const Flags& w : want) {
    const STActualCall& c = dbg_->actualCalls[w.index];
    EXPECT_EQ(c.flags[0], w.low) << w.index;
    EXPECT_EQ(c.flags[1], w.high) << w.index;
    EXPECT_EQ(c.value, w.value) << w.index;
    EXPECT_EQ(str(c.target), w.target) << w.index;
  }
  for (auto nop : {STDbgBuild_StaticCallNop1, STDbgBuild_StaticCallNop2, STDbgBuild_Nop1,
                   STDbgBuild_Nop2, STDbgBuild_Nop3, STDbgBuild_Nop4})
    EXPECT_EQ(nop(dbg_), 0);
  // The Nop calls must add nothing. The static calls are the flagged, address-taken, unnamed and
  // empty ones; the five actual calls are the pair for "g", the mark, "h" and the address-taken
  // one.
  EXPECT_EQ(dbg_->staticCallCount, 4);
  EXPECT_EQ(dbg_->actualCallCount, 5);
}

TEST_F(DbgBuildSyms, StackFramesByAddress) {
  fresh();
  testsupport::MessageLog log;
  // Without a frame form the record is still added, but no frame is made for it and iFrame stays
  // -1. The first frame, index 0, therefore belongs to the second call.
  STDbgBuild_StackFrameByAdrAdd(dbg_, 1, 0x500, 1, 2, 3, 4, 5);
  EXPECT_EQ(dbg_->stackFrames[0].iFrame, -1);
  EXPECT_EQ(log.texts(), "<libst>: [STDbgBuild_StackFrameByAdrAdd]: frame type not set|");
  STDbgBuild_SetFrameForm(dbg_, 1, false);
  STStackFrameByAdr* r = STDbgBuild_StackFrameByAdrAdd(dbg_, 1, 0x400, -8, 16, 3, 4, 5);
  EXPECT_EQ(r->iFrame, 0);
  EXPECT_EQ(r->reg, 5u);
  EXPECT_EQ(r->address.low, 0x400u);
  EXPECT_EQ(dbg_->frames[0].value1, -8);
  EXPECT_EQ(dbg_->frames[0].word1, 3u);
  EXPECT_EQ(dbg_->frames[0].word2, 0u);  // form 1 keeps one word
}

// --- randomised producer sessions ---

bool is_begin(uint8_t st) {
  // These are the begin codes seen in the tests of scope kinds: 6 for procedures, 7 for aggregates
  // and enums, 11 for files, 14 for common blocks, 16 for variants, 25 for namespaces and
  // packages. A new kind of scope must be added here and in is_end, or the matching check goes
  // wrong.
  return st == 6 || st == 7 || st == 11 || st == 14 || st == 16 || st == 25;
}
bool is_end(uint8_t st) { return st == 8 || st == 17 || st == 26; }

// Plays a producer that makes random but properly nested builder calls on a borrowed STDbg. The
// seed fixes the random engine's numbers, but the standard leaves the distribution's method open,
// so a seed repeats a session only with the same standard library.
class Session {
 public:
  Session(STDbg* dbg, uint32_t seed) : dbg_(dbg), rng_(seed) {}

  void run() {
    STDbgBuild_SetCurrLanguage(dbg_, pick(0, 1) ? ST_LC_C : ST_LC_CPP);
    // A form has to be set before any frame is added, since a "frame type not set" message would
    // fail the test, which tolerates only "questionable" ones.
    STDbgBuild_SetFrameForm(dbg_, static_cast<uint8_t>(pick(1, 2)), false);
    STDbgBuild_FilePush(dbg_, "main.c", "src/main.c", "/w/src/main.c");
    body(0, false);
    for (int i = pick(0, 3); i > 0; --i) {
      STDbgBuild_FilePush(dbg_, name("inc", ".h").c_str(), nullptr, nullptr);
      body(1, false);
      // Back to the outermost file, as a producer leaving an include does.
      STDbgBuild_FilePop(dbg_, pick(1, 500));
      STDbgBuild_SetCurrFile(dbg_, 0);
    }
    STDbgBuild_FilePop(dbg_, 1000);
  }

 private:
  int32_t pick(int32_t lo, int32_t hi) {
    return std::uniform_int_distribution<int32_t>(lo, hi)(rng_);
  }
  std::string name(const char* stem, const char* suffix = "") {
    return stem + std::to_string(pick(0, 40)) + suffix;
  }

  void proc(int depth) {
    const uint32_t begin = next_adr_;
    // The procedure takes its 0x100 bytes before its body runs, so nested procedures get later,
    // separate blocks: the first covers 0x10000 to 0x10100, and one nested in it starts at
    // 0x10100.
    next_adr_ += 0x100;
    const gadr b = at(begin);
    const std::string n = name("f");
    STDbgBuild_ProcPush(dbg_, &b, pick(0, 1), 0, line_, line_ + 1, n.c_str(), n.c_str(), n.c_str());
    if (pick(0, 1)) STDbgBuild_SetFrameInfo(dbg_, nullptr, pick(-64, 64), 8, 1, 2);
    const int stabs = pick(0, 6);
    // The stabs come before the body because a nested procedure closes this one's range, and
    // adding more would give a nesting message. Offsets run from 0 to 0x100 inclusive and in no
    // order, so some repeat, go backwards or sit right at the procedure's end.
    for (int i = 0; i < stabs; ++i) {
      const gadr l = at(begin + static_cast<uint32_t>(pick(0, 0x100)));
      STDbgBuild_LineStabAdd(dbg_, line_ + pick(0, 10), &l, -1);
    }
    body(depth + 1, true);
    // Stabs use lines up to line_ + 10, so moving on by 12 puts the last line beyond them. Nested
    // procedures have moved line_ further by now, never back.
    line_ += 12;
    const gadr e = at(begin + 0x100);
    STDbgBuild_ProcPop(dbg_, &e, line_);
  }

  void body(int depth, bool in_proc) {
    // Bodies get shorter below depth 3, and procedures and namespaces stop nesting at depth 5,
    // which keeps the recursion finite for every seed.
    const int n = depth > 3 ? pick(0, 2) : pick(1, 6);
    for (int i = 0; i < n; ++i) {
      // Cases 9 to 11 make scopes, inline procedures and inline calls, and are drawn only directly
      // inside a procedure. A namespace body passes false, so it does not draw them even when a
      // procedure encloses it.
      switch (pick(0, in_proc ? 11 : 8)) {
        case 0:
          if (depth < 5) proc(depth);
          break;
        case 1: {
          const std::string s = name("S");
          STDbgBuild_AggregatePush(dbg_, ST_STM_STRUCT, 8, s.c_str(), s.c_str());
          STDbgBuild_MemberAdd(dbg_, 0, "x", "x");
          STDbgBuild_BitFieldMemberAdd(dbg_, 4, "y", "y");
          STDbgBuild_AggregatePop(dbg_);
          break;
        }
        case 2:
          STDbgBuild_EnumPush(dbg_, 4, "E", "E");
          STDbgBuild_EnumValAdd(dbg_, 0, "E0");
          STDbgBuild_EnumPop(dbg_);
          break;
        case 3:
          STDbgBuild_NamespacePush(dbg_, "ns", "ns");
          if (depth < 5) body(depth + 1, false);
          STDbgBuild_NamespacePop(dbg_);
          break;
        case 4: {
          const std::string d = name("D");
          if (pick(0, 1)) {
            STDbgBuild_HashDefineAdd(dbg_, d.c_str(), "1");
          } else {
            const char* params[] = {"a", "b"};
            STDbgBuild_MacroAdd(dbg_, d.c_str(), params, 2, "a*b");
          }
          break;
        }
        case 5:
          STDbgBuild_TypedefAdd(dbg_, "T", "T");
          break;
        case 6:
          STDbgBuild_VariantPush(dbg_, 1);
          STDbgBuild_VariantNumberAdd(dbg_, 1, static_cast<uint64_t>(pick(1, 3)));
          STDbgBuild_VariantPop(dbg_);
          break;
        case 7:
          STDbgBuild_CommonPush(dbg_, "blk", "blk_");
          STDbgBuild_CommonPop(dbg_);
          break;
        case 8:
          STDbgBuild_StackFrameByAdrAdd(dbg_, pick(0, dbg_->symCount), next_adr_ - pick(0, 64), 1,
                                        2, 3, 4, 5);
          break;
        case 9: {
          // Inside a procedure at least one block has been handed out, so this is the middle of
          // the latest one: 0x10080 when next_adr_ is 0x10100.
          const gadr a = at(next_adr_ - 0x80);
          STDbgBuild_ScopePush(dbg_, &a, ST_STM_SCOPE, false);
          STDbgBuild_LabelAdd(dbg_, &a, "L");
          STDbgBuild_ScopePop(dbg_, &a, false);
          break;
        }
        case 10:
          STDbgBuild_InlineProcAdd(dbg_, false, line_, line_ + 2, line_, "inl", "inl");
          break;
        case 11: {
          const gadr a = at(next_adr_ - 0x40), e = at(next_adr_ - 0x30);
          const int32_t iAux = dbg_->auxCount;
          *STDbg_AuxAdd(dbg_, ST_AUX_ISYM) = 0;
          STDbgBuild_InlineCallPush(dbg_, &a, iAux);
          STDbgBuild_StaticCallAdd(dbg_, "callee", 0);
          STDbgBuild_ActualCallAdd(dbg_, "callee", 0, true, false, false, false, false, 1, -1);
          STDbgBuild_InlineCallPop(dbg_, &e);
          break;
        }
      }
    }
  }

  STDbg* dbg_;
  std::mt19937 rng_;
  uint32_t next_adr_ = 0x10000;
  int32_t line_ = 1;
};

TEST_F(DbgBuildSyms, RandomProducerSessionsReadBackWithEveryCheck) {
  FlagSetting no_compress(STFLAG_compress, 0);
  FlagSetting checks(STFLAG_NoSanityCheck, 0);
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    fresh();
    testsupport::MessageLog log;
    Session(dbg_, seed).run();
    STDbg_BuildFinish(dbg_);
    // Ordering runs after the build is finished and before the write, so the ordered stabs are
    // part of what must survive the round trip.
    STDbgBuild_OrderLineStabs(dbg_);
    // Builder warnings about producer lines are allowed; nothing else.
    for (const auto& m : log.messages())
      EXPECT_NE(m.text.find("questionable"), std::string::npos) << m.text;
    // Clearing the log separates the two phases: building may leave "questionable" warnings, but
    // reading the file back must leave nothing.
    log.clear();

    // Every begin symbol's end index matches its end symbol.
    std::vector<int32_t> open;
    for (int32_t i = 0; i < dbg_->symCount; ++i) {
      const STSym& s = dbg_->syms[i];
      if (is_begin(s.st) && !(s.st == 7 && s.stm == ST_STM_ENUM_VAL)) {
        open.push_back(i);
      } else if (is_end(s.st)) {
        ASSERT_FALSE(open.empty()) << i;
        const int32_t b = open.back();
        open.pop_back();
        // The symbols are matched like brackets: an end must name the latest begin still open and
        // repeat its sc and stm.
        EXPECT_EQ(s.iAux, b) << i;
        const STSym& begin = dbg_->syms[b];
        EXPECT_EQ(s.sc, begin.sc) << i;
        EXPECT_EQ(s.stm, begin.stm) << i;
        if (begin.st == ST_ST_PROC_BEGIN) {
          ASSERT_GE(begin.iAux, 0) << b;
          // A procedure's begin holds an aux index, and the word there holds one past the end
          // symbol. Other begins store that number directly, as the else branch checks.
          EXPECT_EQ(dbg_->auxs[begin.iAux], static_cast<uint32_t>(i + 1)) << b;
        } else {
          EXPECT_EQ(begin.iAux, i + 1) << b;
        }
      }
    }
    EXPECT_TRUE(open.empty());
    // Each table's size in the directory must equal its live count, so ordering the stabs after
    // the finish must not have added or removed records.
    for (int32_t t = 0; t < ST_DBG_NUM_TABLES; ++t)
      EXPECT_EQ(dbg_->directory[t].max, *STDbg_TableCountSlot(dbg_, t)) << t;

    // The merged flag the ordering sets is not stored from version 26.
    for (int32_t i = 0; i < dbg_->procCount; ++i) STProc_SetFlag(&dbg_->procs[i], 2, 2, false);
    const std::string path = file("session" + std::to_string(seed) + ".dbg");
    ASSERT_TRUE(write_dbg(dbg_, path));
    STDbg* back = STDbg_ReadFile(nullptr, nullptr, path.c_str(), 0);
    ASSERT_NE(back, nullptr) << log.joined();
    EXPECT_EQ(log.size(), 0u) << log.joined();
    JsonValue* a = dbgjson::to_json(dbg_, 0);
    JsonValue* b = dbgjson::to_json(back, 0);
    EXPECT_EQ(dnmjson::text_of(a), dnmjson::text_of(b));
    json_free(a);
    json_free(b);
    STDbg_DetachFrom(back);
    STDbg_Free(dbg_);
    dbg_ = nullptr;
    // A failed EXPECT does not end the loop, so this stops at the first bad seed, which
    // SCOPED_TRACE has named in the output.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace sttest
