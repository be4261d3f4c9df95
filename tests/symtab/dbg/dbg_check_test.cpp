// The .dbg sanity checks: one changed value per check message, written by
// the writer and refused by the reader with the exact text, the checks of
// links that walkers follow, and the header checks the reader cannot reach.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg_model.h"
#include "symtab/dbg_support.h"

namespace sttest {
namespace {

// Builds a sound in-memory model, alters it, writes it to a .dbg file and checks how the reader
// answers. refusal() is the shared path: model, change, write, free, read back, then either an
// empty string or the logged text. It leaves the file's name in path_, which tests use to match
// the failure line and the corruption report. A refused read leaves such a report behind, so
// refusal() takes it unless a test asks to keep it. The last test skips the file and hands a
// header straight to STDbg_CheckHeadSanity.
class DbgCheck : public DbgFixture {
 protected:
  // The messages of reading the model after `change`; empty when accepted.
  std::string refusal(uint32_t version, const std::function<void(STDbg*)>& change,
                      bool take = true) {
    // The model is freed before the read, so what comes back can come from the file alone. n_
    // grows with each call, so calls within one test get different files.
    STDbg* m = model_dbg(version);
    change(m);
    path_ = file("c" + std::to_string(n_++) + ".dbg");
    EXPECT_TRUE(write_dbg(m, path_));
    STDbg_Free(m);
    // The log opens after the write, so whatever the writer may print stays out of the returned
    // text.
    testsupport::MessageLog log;
    STDbg* d = STDbg_ReadFile(nullptr, nullptr, path_.c_str(), 0);
    std::string texts = log.texts();
    // An accepted file gives an empty string even if the reader logged something, so the result
    // says nothing about warnings.
    if (d != nullptr) {
      STDbg_DetachFrom(d);
      return "";
    }
    // The report is a string the caller must free. Left in place, it would stand in for the report
    // of a later refusal, as the two-file test shows.
    if (take) gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
    return texts;
  }
};

// Baseline for the tests below: if the unchanged model were refused, a refusal after a change
// would prove nothing about that change. The loop tests 5 to 41.
TEST_F(DbgCheck, TheModelIsSoundInEveryVersion) {
  for (uint32_t v = 5; v <= 42; ++v) {
    if (v == 42) continue;  // read after a warning
    EXPECT_EQ(refusal(v, [](STDbg*) {}), "") << v;
  }
}

struct Case {
  const char* message;  // the check's text, first in the messages
  std::function<void(STDbg*)> change;
};

// The numbers come from the model's sizes. Strings has a max of 24, so offset 25 (0x19) is the
// first refused; there are two symbols, so index 2 is refused, and one file and one proc, so index
// 1 is. Resizing the model means changing them.
TEST_F(DbgCheck, EachRecordCheckRefusesItsValue) {
  const Case cases[] = {
      // header, through the file
      {"[STDbg_CheckHeadSanity] Invalid fIsDlOFile flag (2)", [](STDbg* d) { d->fIsDlOFile = 2; }},
      {"[STDbg_CheckHeadSanity] Invalid producerType (33)", [](STDbg* d) { d->producerType = 33; }},
      {"[STDbg_CheckHeadSanity] Invalid producerProperties (0x10000)",
       [](STDbg* d) { d->producerProperties = 0x10000; }},
      {"[STDbg_CheckHeadSanity] Invalid language (17)", [](STDbg* d) { d->language = 17; }},
      {"[STDbg_CheckHeadSanity] Invalid compilationHostType (7)",
       [](STDbg* d) { d->compilationHostType = 7; }},
      {"[STDbg_CheckHeadSanity] Invalid lcAbiStyle (17)", [](STDbg* d) { d->lcAbiStyle = 17; }},
      {"[STDbg_CheckHeadSanity] Invalid lcAbiVersion (17)", [](STDbg* d) { d->lcAbiVersion = 17; }},
      {"[STDbg_CheckHeadSanity] Invalid lcMangleStyle (17)",
       [](STDbg* d) { d->lcMangleStyle = 17; }},
      {"[STDbg_CheckHeadSanity] Invalid lcMangleVersion (17)",
       [](STDbg* d) { d->lcMangleVersion = 17; }},
      {"[STDbg_CheckHeadSanity] Invalid fCodeCoverageAnalysis (3)",
       [](STDbg* d) { d->fCodeCoverageAnalysis = 3; }},
      {"[STDbg_CheckHeadSanity] Invalid iSymGlobal (3)", [](STDbg* d) { d->iSymGlobal = 3; }},
      {"[STDbg_CheckHeadSanity] Invalid dnmStringBase (-1)",
       [](STDbg* d) {
         // Without fIsDlOFile the reader leaves the .dnm fields at 0, so the -1 would never reach
         // the check. The next case sets the flag for the same reason.
         d->fIsDlOFile = 1;
         d->dnmStringBase = -1;
       }},
      {"[STDbg_CheckHeadSanity] Invalid numDnmStrings (-2)",
       [](STDbg* d) {
         d->fIsDlOFile = 1;
         d->numDnmStrings = -2;
       }},
      {"[STDbg_CheckHeadSanity] Invalid max 21 for table with index 7",
       [](STDbg* d) { d->directory[7].secondSize = 21; }},
      // symbols
      {"[STDbg_CheckSymbolSanity] Invalid useName (0x19)", [](STDbg* d) { d->syms[0].useName = 25; }},
      {"[STDbg_CheckSymbolSanity] Invalid mangledName (0x64)",
       [](STDbg* d) { d->syms[0].mangledName = 100; }},
      {"[STDbg_CheckSymbolSanity] Invalid linkName (0x64)",
       [](STDbg* d) { d->syms[0].linkName = 100; }},
      {"[STDbg_CheckSymbolSanity] Invalid sc (43)", [](STDbg* d) { d->syms[1].sc = 43; }},
      {"[STDbg_CheckSymbolSanity] Invalid st (72)", [](STDbg* d) { d->syms[1].st = 72; }},
      {"[STDbg_CheckSymbolSanity] Invalid stm (29)", [](STDbg* d) { d->syms[1].stm = 29; }},
      // files
      {"[STDbg_CheckFileSanity] Invalid baseName (0x19)", [](STDbg* d) { d->files[0].baseName = 25; }},
      {"[STDbg_CheckFileSanity] Invalid relName (0x19)", [](STDbg* d) { d->files[0].relName = 25; }},
      {"[STDbg_CheckFileSanity] Invalid fullName (0x19)", [](STDbg* d) { d->files[0].fullName = 25; }},
      {"[STDbg_CheckFileSanity] Invalid iProc (1)", [](STDbg* d) { d->files[0].iProc = 1; }},
      {"[STDbg_CheckFileSanity] Invalid iProcMax (2)",
       [](STDbg* d) {
         // iProc moves to -1, which passes its own check, so the first message is about iProcMax;
         // 2 lies past the single proc.
         d->files[0].iProc = -1;
         d->files[0].iProcMax = 2;
       }},
      {"[STDbg_CheckFileSanity] Invalid language (20)", [](STDbg* d) { d->files[0].language = 20; }},
      {"[STDbg_CheckFileSanity] Invalid iSourceFile (-2)",
       [](STDbg* d) {
         // A file record stores iSourceFile only when fIsDlOFile is set; otherwise the reader
         // fills in -1 and the -2 is lost.
         d->fIsDlOFile = 1;
         d->files[0].iSourceFile = -2;
       }},
      {"[STDbg_CheckFileSanity] Invalid iLineMax (-3)", [](STDbg* d) { d->files[0].iLineMax = -3; }},
      {"[STDbg_CheckFileSanity] Invalid iLineStabBaseForSourceLineLabels (-2)",
       [](STDbg* d) { d->files[0].iLineStabBaseForSourceLineLabels = -2; }},
      // line stabs
      {"[STDbg_CheckLineStabSanity] Invalid iLine (-1)", [](STDbg* d) { d->lineStabs[1].iLine = -1; }},
      {"[STDbg_CheckLineStabSanity] Invalid dadr (-4)",
       [](STDbg* d) { d->lineStabs[1].dadr = static_cast<uint32_t>(-4); }},
      {"[STDbg_CheckLineStabSanity] Invalid isNotText (3)",
       [](STDbg* d) { STLineStab_SetField(&d->lineStabs[1], STLS_IS_NOT_TEXT, 3); }},
      {"[STDbg_CheckLineStabSanity] Invalid beginsLexicalScope (3)",
       [](STDbg* d) { STLineStab_SetField(&d->lineStabs[1], STLS_BEGINS_LEXICAL_SCOPE, 3); }},
      {"[STDbg_CheckLineStabSanity] Invalid beginsBasicBlock (7)",
       [](STDbg* d) { STLineStab_SetField(&d->lineStabs[1], STLS_BEGINS_BASIC_BLOCK, 7); }},
      {"[STDbg_CheckLineStabSanity] Invalid beginsSequence (4)",
       [](STDbg* d) { STLineStab_SetField(&d->lineStabs[1], STLS_BEGINS_SEQUENCE, 4); }},
      {"[STDbg_CheckLineStabSanity] Invalid onlyEntryIsFromPreviousLine (3)",
       [](STDbg* d) {
         STLineStab_SetField(&d->lineStabs[1], STLS_ONLY_ENTRY_IS_FROM_PREVIOUS_LINE, 3);
       }},
      {"[STDbg_CheckLineStabSanity] Invalid lck (28)",
       [](STDbg* d) { STLineStab_SetField(&d->lineStabs[1], STLS_LCK, 28); }},
      // procs
      {"[STDbg_CheckProcSanity] Invalid useName (0x64)", [](STDbg* d) { d->procs[0].useName = 100; }},
      {"[STDbg_CheckProcSanity] Invalid mangledName (0x64)",
       [](STDbg* d) { d->procs[0].mangledName = 100; }},
      {"[STDbg_CheckProcSanity] Invalid begin (0x00000300) > end (0x00000200)",
       [](STDbg* d) { d->procs[0].begin = {0x300, 0}; }},
      {"[STDbg_CheckProcSanity] Invalid preData (-1)", [](STDbg* d) { d->procs[0].preData = -1; }},
      {"[STDbg_CheckProcSanity] Invalid postData (-1)", [](STDbg* d) { d->procs[0].postData = -1; }},
      {"[STDbg_CheckProcSanity] Invalid iSym (2)", [](STDbg* d) { d->procs[0].iSym = 2; }},
      {"[STDbg_CheckProcSanity] Invalid iSymMax (3)",
       [](STDbg* d) {
         // A start of -1 passes, which leaves the end to be judged: 3 lies beyond the two symbols.
         d->procs[0].iSym = -1;
         d->procs[0].iSymMax = 3;
       }},
      {"[STDbg_CheckProcSanity] Invalid iLineStab (2)",
       [](STDbg* d) { d->procs[0].iLineStab = 2; }},
      {"[STDbg_CheckProcSanity] Invalid iLineStabFirstByILine (2)",
       [](STDbg* d) { d->procs[0].iLineStabFirstByILine = 2; }},
      {"[STDbg_CheckProcSanity] Invalid iLineStabMax (3)",
       [](STDbg* d) { d->procs[0].iLineStabMax = 3; }},
      {"[STDbg_CheckProcSanity] Invalid iLine (6)", [](STDbg* d) { d->procs[0].iLine = 6; }},
      {"[STDbg_CheckProcSanity] Invalid iLineFirstLbrac (0)",
       [](STDbg* d) { d->procs[0].iLineFirstLbrac = 0; }},
      {"[STDbg_CheckProcSanity] Invalid iLineMax (-2)",
       [](STDbg* d) {
         // -1 is accepted for the first two fields, so -2 in iLineMax is the first value to be
         // refused.
         d->procs[0].iLine = -1;
         d->procs[0].iLineFirstLbrac = -1;
         d->procs[0].iLineMax = -2;
       }},
      {"[STDbg_CheckProcSanity] Invalid iFile (1)", [](STDbg* d) { d->procs[0].iFile = 1; }},
      {"[STDbg_CheckProcSanity] Invalid iFrameInfo (1)",
       [](STDbg* d) { d->procs[0].iFrameInfo = 1; }},
      // other records
      {"[STDbg_CheckTypedefSanity] Invalid name (0x19)", [](STDbg* d) { d->typedefs[0].name = 25; }},
      {"[STDbg_CheckTypedefSanity] Invalid iSym (2)", [](STDbg* d) { d->typedefs[0].iSym = 2; }},
      {"[STDbg_CheckHashDefineSanity] Invalid name (0x19)",
       [](STDbg* d) { d->hashDefines[0].name = 25; }},
      {"[STDbg_CheckHashDefineSanity] Invalid value (0x19)",
       [](STDbg* d) { d->hashDefines[0].value = 25; }},
      {"[STDbg_CheckHashDefineSanity] Invalid iLine (-2)",
       [](STDbg* d) { d->hashDefines[0].iLine = -2; }},
      {"[STDbg_CheckHashDefineSanity] Invalid iCol (-2)",
       [](STDbg* d) { d->hashDefines[0].iCol = -2; }},
      {"[STDbg_CheckHashDefineSanity] Invalid iPrev (1)",
       [](STDbg* d) { d->hashDefines[0].iPrev = 1; }},
      {"[STDbg_CheckStaticCallSanity] Invalid iSym (2)",
       [](STDbg* d) { d->staticCalls[0].target = 2; }},
      {"[STDbg_CheckStaticCallSanity] Invalid name (0x19)",
       [](STDbg* d) {
         // flags says what target holds. With flags 0 it is a string offset, so 25 is reported as
         // a name; in the case above it is a symbol index, so 2 is reported as iSym. Actual calls
         // work the same way through flags[0].
         d->staticCalls[0].flags = 0;
         d->staticCalls[0].target = 25;
       }},
      {"[STDbg_CheckCrossRefCallSanity] Invalid iSym (-2)",
       [](STDbg* d) { d->crossReferences[0].iSym = -2; }},
      {"[STDbg_CheckCrossRefCallSanity] Invalid iFile (1)",
       [](STDbg* d) { d->crossReferences[0].iFile = 1; }},
      {"[STDbg_CheckCrossRefCallSanity] Invalid iLine (-2)",
       [](STDbg* d) { d->crossReferences[0].iLine = -2; }},
      {"[STDbg_CheckCrossRefCallSanity] Invalid iCol (-2)",
       [](STDbg* d) { d->crossReferences[0].iCol = -2; }},
      {"[STDbg_CheckCrossRefCallSanity] Invalid refType (18)",
       [](STDbg* d) { d->crossReferences[0].refType = 18; }},
      {"[STDbg_CheckIncludeReferenceSanity] Invalid iFile (1) at index 0",
       [](STDbg* d) { d->includeReferences[0] = 1; }},
      {"[STDbg_CheckCodeTreeSanity] Invalid iSym (2)", [](STDbg* d) { d->codeTrees[0].iSym = 2; }},
      {"[STDbg_CheckCodeTreeSanity] Invalid statementKind (25)",
       [](STDbg* d) { d->codeTrees[0].statementKind = 25; }},
      {"[STDbg_CheckCodeTreeSanity] Invalid exprKind (16)",
       [](STDbg* d) { d->codeTrees[0].exprKind = 16; }},
      {"[STDbg_CheckCodeTreeSanity] Invalid opKind (49)",
       [](STDbg* d) { d->codeTrees[0].opKind = 49; }},
      {"[STDbg_CheckActualCallSanity] Invalid iSym (2)",
       [](STDbg* d) { d->actualCalls[0].target = 2; }},
      {"[STDbg_CheckActualCallSanity] Invalid name (0x19)",
       [](STDbg* d) {
         d->actualCalls[0].flags[0] = 0;
         d->actualCalls[0].target = 25;
       }},
      // A valid frame with a bad iSym still names the frame.
      {"[STDbg_CheckStackFrameByAdrSanity] Invalid iFrame (0)",
       [](STDbg* d) { d->stackFrames[0].iSym = 2; }},
      {"[STDbg_CheckStackFrameByAdrSanity] Invalid iFrame (1)",
       [](STDbg* d) { d->stackFrames[0].iFrame = 1; }},
      {"[STDbg_CheckStackFrameByAdrSanity] Invalid reg (0x10000000)",
       [](STDbg* d) { d->stackFrames[0].reg = 0x10000000; }},
      {"[STDbg_CheckAttributeSanity] Invalid name (0x19)",
       [](STDbg* d) { d->attributes[0].name = 25; }},
      {"[STDbg_CheckAttributeSanity] Invalid value (0x19)",
       [](STDbg* d) { d->attributes[0].value = 25; }},
      // whole object
      {"[STDbg_CheckSymCopyForwardUpdateLinkTableSanity] Invalid symCopyForwardUpdateLink (3) at "
       "slot 1",
       [](STDbg* d) { d->symCopyForwards[1] = 3; }},
      {"[STDbg_CheckSanity] Invalid STDbg_SymCopyForwardUpdateLinks (3) > STDbg_Syms (2)",
       [](STDbg* d) {
         // The table gets three entries against two symbols. Their links are set to -1, so none is
         // refused on its own and the count check answers.
         model_table(d, STDBG_SYM_COPY_FORWARD, 3);
         for (int32_t i = 0; i < 3; ++i) d->symCopyForwards[i] = -1;
       }},
      // Never read: a full load refuses a References table with records.
      {"[STDbg_CheckSanity] table with index 15 is not loaded, but its table size is 2",
       [](STDbg* d) { model_table(d, STDBG_REFERENCES, 2); }},
      // Mended: negative references other than -1, and line-stab ranges
      // whose ends are checked apart.
      {"[STDbg_CheckSymbolSanity] Invalid useName (0xfffffffffffffffb)",
       [](STDbg* d) { d->syms[0].useName = static_cast<ISS>(-5); }},
      {"[STDbg_CheckProcSanity] Invalid iLineStab (1)",
       [](STDbg* d) {
         // Both indexes are in range alone, but the range would start at 1 and end at 0.
         d->procs[0].iLineStab = 1;
         d->procs[0].iLineStabMax = 0;
       }},
      {"[STDbg_CheckProcSanity] Invalid iLineStab (-1)",
       [](STDbg* d) {
         // The pair -1 and -1 passes in SoundEdgeValuesPass, but -1 with an end of 2 is a range
         // without a start.
         d->procs[0].iLineStab = -1;
         d->procs[0].iLineStabMax = 2;
       }},
      {"[STDbg_CheckProcSanity] Invalid iLineStabMax (-1)",
       [](STDbg* d) { d->procs[0].iLineStabMax = -1; }},
      // Mended: links that walkers follow.
      {"[STDbg_CheckSanity] Invalid end index (3) of symbol 0",
       [](STDbg* d) { d->auxs[0] = 3; }},
      {"[STDbg_CheckSanity] Invalid end index (0) of symbol 0",
       [](STDbg* d) { d->auxs[0] = 0; }},
      {"[STDbg_CheckSanity] Invalid end index (1) of symbol 1",
       [](STDbg* d) {
         // A block begin has its end index in iAux itself, while symbol 0 above finds its end
         // through auxs[0]. An end of 1 is this symbol's own index, so a walker jumping there
         // would not move on.
         d->syms[1].st = ST_ST_BLOCK_BEGIN;
         d->syms[1].iAux = 1;
       }},
      {"[STDbg_CheckSanity] Invalid begin index (1) of symbol 1",
       [](STDbg* d) { d->syms[1].iAux = 1; }},
      {"[STDbg_CheckSanity] Invalid nextByILine (2) of line stab 1",
       [](STDbg* d) { d->lineStabs[1].nextByILine = 2; }},
      {"[STDbg_CheckSanity] Invalid nextByILine (-2) of line stab 1",
       [](STDbg* d) { d->lineStabs[1].nextByILine = -2; }},
      {"[STDbg_CheckSanity] Invalid step back (-3) of line stab 0",
       [](STDbg* d) { d->lineStabs[0].stepBack = -3; }},
      {"[STDbg_CheckSanity] Invalid step back (2) of line stab 1",
       [](STDbg* d) { d->lineStabs[1].stepBack = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The table runs at version 36; version 37 also limits the symbol index of cross references,
    // which has its own test.
    std::string texts = refusal(36, c.change);
    // The log puts a "|" after each message. With the bar in the comparison, extra text behind the
    // message fails the test. Just the front is compared, because the reader's failure line
    // follows.
    const std::string first = std::string("<libst>: ") + c.message + "|";
    EXPECT_EQ(texts.substr(0, first.size()), first) << texts;
    // The read ends with its failure line.
    EXPECT_NE(texts.find("<libst>: failed while reading \"" + path_ + "\""), std::string::npos)
        << texts;
  }
}

// The model has two symbols, so index 2 is one past the last. Version 36 lets it through and 37
// refuses it, which pins where the upper limit starts.
TEST_F(DbgCheck, CrossReferenceSymbolLimitFromVersion37) {
  auto at_max = [](STDbg* d) { d->crossReferences[0].iSym = 2; };
  EXPECT_EQ(refusal(36, at_max), "");
  // 58 is the length of the expected text with its bar, which cuts off the failure line behind it.
  // A changed message needs a new count.
  EXPECT_EQ(refusal(37, at_max).substr(0, 58),
            "<libst>: [STDbg_CheckCrossRefCallSanity] Invalid iSym (2)|");
}

TEST_F(DbgCheck, SoundEdgeValuesPass) {
  const std::function<void(STDbg*)> sound[] = {
      [](STDbg* d) { d->syms[0].useName = 24; },  // the Strings max itself
      [](STDbg* d) { d->syms[0].mangledName = static_cast<ISS>(-1); },
      [](STDbg* d) {  // inside the shared .dnm range
        // A base of 100 and 10 strings cover 100 to 109, so 109 is the last offset inside. Without
        // such a range a linkName of 100 is refused above.
        d->fIsDlOFile = 1;
        d->dnmStringBase = 100;
        d->numDnmStrings = 10;
        d->syms[0].linkName = 109;
      },
      [](STDbg* d) {
        // A zero end is exempt from the comparison with begin; 0x300 against an end of 0x200 is
        // refused in the table above.
        d->procs[0].end = {0, 0};
      },  // begin after a zero end
      [](STDbg* d) { d->language = 255; },
      [](STDbg* d) { d->iSymGlobal = 2; },
      [](STDbg* d) {
        d->procs[0].iLineStab = -1;
        d->procs[0].iLineStabMax = -1;
      },
  };
  for (const auto& change : sound) EXPECT_EQ(refusal(36, change), "");
}

// Both changes are refused in the table above. With the flag on, a bad record value and a
// References table that was never loaded are let through. The flag must be set before the read,
// since the checks run as part of it.
TEST_F(DbgCheck, NoSanityCheckReadsWhatTheChecksRefuse) {
  FlagSetting off(STFLAG_NoSanityCheck, 1);
  EXPECT_EQ(refusal(36, [](STDbg* d) { d->syms[1].sc = 43; }), "");
  EXPECT_EQ(refusal(36, [](STDbg* d) { model_table(d, STDBG_REFERENCES, 2); }), "");
}

// Passing false leaves the corruption report in place. Two files fail, yet the one report taken at
// the end names the first, so a later failure does not replace a waiting report. path_ is copied
// in between because the second call overwrites it.
TEST_F(DbgCheck, TwoCorruptFilesWithoutASymbolTableGiveOneReport) {
  auto bad = [](STDbg* d) { d->syms[1].sc = 43; };
  EXPECT_NE(refusal(36, bad, false), "");
  const std::string first = path_;
  EXPECT_NE(refusal(36, bad, false), "");
  int32_t code = 0;
  // The null assertion below has to come before the text is used, since a std::string cannot be
  // built from a null pointer.
  char* message = ST_LastCorruptionMessage(&code, true);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(std::string(message), "Corruption in symbol file is detected:\n" + first);
  EXPECT_EQ(code, 12);
  gen_free_hook(message);
}

// The reader turns down versions such as 4 and 43 with a message of its own, so these limits are
// tested by calling the check directly. The check's upper bounds show in two pairs: version 92
// passes and 93 is refused, numTables 61 passes and 62 is refused.
TEST_F(DbgCheck, HeaderChecksTheReaderCannotReach) {
  struct HeadCase {
    const char* message;
    std::function<void(STDbg*)> change;
  };
  const HeadCase cases[] = {
      {"[STDbg_CheckHeadSanity] Invalid dbg version (93)", [](STDbg* d) { d->version = 93; }},
      {"[STDbg_CheckHeadSanity] Invalid dbg version (4)", [](STDbg* d) { d->version = 4; }},
      {"[STDbg_CheckHeadSanity] Invalid address mode (11)", [](STDbg* d) { d->addressMode = 11; }},
      {"[STDbg_CheckHeadSanity] Invalid numTables (62)", [](STDbg* d) { d->numTables = 62; }},
      {"[STDbg_CheckHeadSanity] Invalid offset 0x8000000000000000 for table with index 3",
       [](STDbg* d) { d->directory[3].offset = 0x8000000000000000ull; }},
      {"[STDbg_CheckHeadSanity] Invalid max -1 for table with index 4",
       [](STDbg* d) { d->directory[4].max = -1; }},
      {"", [](STDbg* d) { d->version = 92; }},
      {"", [](STDbg* d) { d->numTables = 61; }},
  };
  for (const HeadCase& c : cases) {
    // Zeros plus the three fields below make a header that passes, so a refusal comes from the one
    // change.
    STDbg d{};
    d.version = 36;
    d.iSymGlobal = -1;
    d.numTables = 21;
    c.change(&d);
    testsupport::MessageLog log;
    // A case with text expects a return of 1 and exactly that line; a case without expects 0 and
    // an empty log.
    EXPECT_EQ(STDbg_CheckHeadSanity(&d), c.message[0] != 0 ? 1 : 0) << c.message;
    EXPECT_EQ(log.texts(), c.message[0] != 0 ? std::string("<libst>: ") + c.message + "|" : "");
  }
}

}  // namespace
}  // namespace sttest
