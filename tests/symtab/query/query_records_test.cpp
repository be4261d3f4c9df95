// Record accessors, keys, locations and the procedures of a file record,
// over small in-memory modules laid out as the readers lay them out.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::adr;

// Restores a debug flag the test turned on.
struct FlagGuard {
  int32_t number;
  explicit FlagGuard(int32_t n, int32_t value) : number(n) { ST_SetDebugFlagFNumber(n, value); }
  // Sets 0, not the value found at construction, so a guard fits flags that are off before the
  // test and should not be nested for the same number.
  ~FlagGuard() { ST_SetDebugFlagFNumber(number, 0); }
};

// A module of two file records whose procedure runs interleave:
// file 0's run is procs 0..4 and holds procs of file 1 (1 and 3); file 1's
// run is procs 1..3. Proc 2 has no line stabs.
class FileProcs : public ::testing::Test {
 protected:
  // The records are zeroed members that point at one another, so a field SetUp does not set is 0
  // and nothing has to be freed.
  STDnm dnm_{};
  STDloFile dlo_{};
  STDbg dbg_{};
  STFile files_[2]{};
  STProc procs_[5]{};
  STLineStab stabs_[8]{};

  void SetUp() override {
    dnm_.iDnm = 2;
    dnm_.dloFiles = &dlo_;
    dnm_.dloFileCount = 1;
    dlo_.dnm = &dnm_;
    dbg_.dnm = &dnm_;
    dbg_.dloFile = &dlo_;
    dbg_.iDlo = 0;
    dbg_.fHasSourceInfo = 1;
    dbg_.files = files_;
    dbg_.fileCount = 2;
    dbg_.procs = procs_;
    dbg_.procCount = 5;
    dbg_.lineStabs = stabs_;
    dbg_.lineStabCount = 8;
    // The line number shows which stab was read: 102 can come from stab 2 alone.
    for (int32_t i = 0; i < 8; ++i) stabs_[i].iLine = 100 + i;
    const int32_t fileOf[5] = {0, 1, 0, 1, 0};
    int32_t stab = 0;
    for (int32_t i = 0; i < 5; ++i) {
      STProc& p = procs_[i];
      p.dbg = &dbg_;
      p.iFile = fileOf[i];
      p.iSym = 10 * i;
      p.iLine = 10 * i + 1;
      p.iLineMax = 10 * i + 9;
      // Each procedure covers 0x80 bytes and the next starts 0x100 further on, which leaves gaps
      // where an address belongs to no procedure.
      p.begin = adr(0x1000 + 0x100 * i);
      p.end = adr(0x1000 + 0x100 * i + 0x80);
      p.iLineStab = stab;
      // Gives two stabs to each procedure but number 2. The runs are 0 to 2, 2 to 4, 4 to 4, 4 to
      // 6 and 6 to 8, the upper bound being one past the last stab, so they use up all eight.
      stab += i == 2 ? 0 : 2;
      p.iLineStabMax = stab;
    }
    // The upper bound of a procedure run is exclusive: 0 to 5 covers procedures 0 to 4, and 1 to 4
    // covers 1 to 3.
    set_file(&files_[0], 0, 5, 7);
    set_file(&files_[1], 1, 4, 8);
  }
  void set_file(STFile* f, int32_t iProc, int32_t iProcMax, int32_t iSourceFile) {
    f->iProc = iProc;
    f->iProcMax = iProcMax;
    f->iSourceFile = iSourceFile;
    f->dbg = &dbg_;
  }
  int32_t at(const STProc* p) const { return p == nullptr ? -1 : static_cast<int32_t>(p - procs_); }
};

TEST_F(FileProcs, WalksKeepToTheFile) {
  EXPECT_EQ(at(ST_FirstProcFromFile(&files_[0])), 0);
  EXPECT_EQ(at(ST_LastProcFromFile(&files_[0])), 4);
  EXPECT_EQ(at(ST_FirstProcFromFile(&files_[1])), 1);
  EXPECT_EQ(at(ST_LastProcFromFile(&files_[1])), 3);
  std::vector<int32_t> forward, backward;
  // The run of file 0 also contains procedures 1 and 3, so each step has to compare iFile and pass
  // those of the other file.
  for (STProc* p = ST_FirstProcFromFile(&files_[0]); p != nullptr;
       p = ST_NextProcFromFileAndProc(&files_[0], p))
    forward.push_back(at(p));
  for (STProc* p = ST_LastProcFromFile(&files_[0]); p != nullptr;
       p = ST_PrevProcFromFileAndProc(&files_[0], p))
    backward.push_back(at(p));
  EXPECT_EQ(forward, std::vector<int32_t>({0, 2, 4}));
  EXPECT_EQ(backward, std::vector<int32_t>({4, 2, 0}));
  EXPECT_EQ(ST_ILineFromFile(&files_[0]), 1);
  // 49 is the last line of procedure 4 and 39 that of procedure 3, the last ones belonging to each
  // file.
  EXPECT_EQ(ST_ILineMaxFromFile(&files_[0]), 49);
  EXPECT_EQ(ST_ILineMaxFromFile(&files_[1]), 39);

  // With trz3 the procedure without line stabs is passed by every walk.
  {
    FlagGuard trz3(2, 1);
    forward.clear();
    for (STProc* p = ST_FirstProcFromFile(&files_[0]); p != nullptr;
         p = ST_NextProcFromFileAndProc(&files_[0], p))
      forward.push_back(at(p));
    EXPECT_EQ(forward, std::vector<int32_t>({0, 4}));
    // Going back from 4, the walk passes 3 because of its file and 2 because it has no stabs.
    EXPECT_EQ(at(ST_PrevProcFromFileAndProc(&files_[0], &procs_[4])), 0);
  }

  // A run holding only other files' procedures, and an empty run.
  files_[1].iProc = 2;
  files_[1].iProcMax = 3;
  EXPECT_EQ(ST_FirstProcFromFile(&files_[1]), nullptr);
  EXPECT_EQ(ST_LastProcFromFile(&files_[1]), nullptr);
  EXPECT_EQ(ST_ILineFromFile(&files_[1]), -1);
  files_[1].iProcMax = 2;
  EXPECT_EQ(ST_FirstProcFromFile(&files_[1]), nullptr);
  EXPECT_EQ(ST_HasProcsWithSourceInfoFromFile(&files_[1]), 0);
  EXPECT_EQ(ST_HasProcsWithSourceInfoFromFile(&files_[0]), 1);
  EXPECT_EQ(ST_FirstProcFromFile(nullptr), nullptr);
  EXPECT_EQ(ST_NextProcFromFileAndProc(&files_[0], nullptr), nullptr);
}

TEST_F(FileProcs, ProcedureNumbers) {
  STProc& p = procs_[1];
  p.iLineFirstLbrac = 14;
  EXPECT_EQ(ST_ILineFromProc(&p), 11);
  EXPECT_EQ(ST_ILine2FromProc(&p), 14);
  EXPECT_EQ(ST_ILineMaxFromProc(&p), 19);
  // The stab run of procedure 1 is 2 to 4, so its first line is 102 and its last 103, the upper
  // bound not being part of the run.
  EXPECT_EQ(ST_FirstStabLineFromProc(&p), 102);
  EXPECT_EQ(ST_LastStabLineFromProc(&p), 103);
  // Without line stabs: the middle line when above 0, else -1; iLineMax.
  STProc& bare = procs_[2];
  bare.iLineFirstLbrac = 23;
  EXPECT_EQ(ST_FirstStabLineFromProc(&bare), 23);
  bare.iLineFirstLbrac = 0;
  EXPECT_EQ(ST_FirstStabLineFromProc(&bare), -1);
  EXPECT_EQ(ST_LastStabLineFromProc(&bare), 29);
  // All five functions have the same signature, which lets one list hold them, and each answers -1
  // for null.
  for (auto fn : {ST_ILineFromProc, ST_ILine2FromProc, ST_ILineMaxFromProc,
                  ST_FirstStabLineFromProc, ST_LastStabLineFromProc})
    EXPECT_EQ(fn(nullptr), -1);

  EXPECT_EQ(ST_SizeFromProc(&p), 0x80);
  EXPECT_EQ(ST_SizeFromProc(nullptr), 0);
  EXPECT_EQ(ST_FileFromProc(&p), &files_[1]);

  // Line information with trz2 needs a first line stab.
  EXPECT_EQ(ST_HasLinesFromProc(&bare), 1);
  {
    FlagGuard trz2(1, 1);
    EXPECT_EQ(ST_HasLinesFromProc(&bare), 0);
    EXPECT_EQ(ST_HasLinesFromProc(&p), 1);
  }
  // Cleared last, because this field belongs to the module and changes the answer for all its
  // procedures and files.
  dbg_.fHasSourceInfo = 0;
  EXPECT_EQ(ST_HasLinesFromProc(&p), 0);
  EXPECT_EQ(ST_LacksSourceInfoFromFile(&files_[0]), 1);
  EXPECT_EQ(ST_LacksSourceInfoFromFile(nullptr), 1);
  EXPECT_EQ(ST_HasSourceInfoFromFile(&files_[0]), 0);
}

TEST_F(FileProcs, SourceProceduresAndFlags) {
  struct Case {
    uint8_t language;  // of the module's first file
    uint8_t sourceInfo;
    bool dloFlag0;
    int32_t isSource;
  };
  const Case cases[] = {
      {7, 1, false, 0}, {0, 1, true, 1}, {0, 2, true, 0}, {0, 0, false, 1}, {3, 0, true, 0},
  };
  for (const Case& c : cases) {
    files_[0].language = c.language;
    dbg_.fHasSourceInfo = c.sourceInfo;
    // Set in each row, so nothing carries over from the row before. The last row leaves the flag
    // on, and the check after the loop relies on that.
    STDloFile_SetFlag(&dlo_, 0, c.dloFlag0);
    EXPECT_EQ(ST_IsSourceProc(&procs_[0]), c.isSource)
        << int(c.language) << " " << int(c.sourceInfo) << " " << c.dloFlag0;
  }
  EXPECT_EQ(ST_IsSourceProc(nullptr), 0);
  EXPECT_EQ(ST_DloFlag0FromDloFile(&dlo_), 1);

  // Flag bits as numbered in the stored word, which the reader spreads over
  // the three in-memory bytes: stored bit 1 is F2 bit 1, bit 2 is F1 bit 1,
  // bit 7 is F1 bit 2. Bit 1 only counts from version 26, or from 7 with
  // the table's directory flag.
  STProc& p = procs_[0];
  // Starts from no flags, so that each check below sees just the bits set for it. The arguments of
  // STProc_SetFlag are the byte and then the bit within it.
  std::memset(p.flags, 0, sizeof p.flags);
  STProc_SetFlag(&p, 1, 2, true);  // stored bit 7 alone
  EXPECT_EQ(ST_ProcFlag2FromProc(&p), 0);
  EXPECT_EQ(ST_ProcFlag7FromProc(&p), 1);
  STProc_SetFlag(&p, 1, 2, false);
  STProc_SetFlag(&p, 1, 1, true);  // stored bit 2 alone
  EXPECT_EQ(ST_ProcFlag2FromProc(&p), 1);
  EXPECT_EQ(ST_ProcFlag7FromProc(&p), 0);
  STProc_SetFlag(&p, 2, 1, true);  // and stored bit 1
  struct Version {
    uint32_t version;
    uint8_t attr;
    int32_t flag1;
  };
  // The rows stand on both sides of each limit: 25 and 26 without the directory flag, 6 and 7 with
  // it.
  const Version versions[] = {{26, 0, 1}, {25, 0, 0}, {25, 1, 1}, {6, 1, 0}, {7, 1, 1}};
  for (const Version& v : versions) {
    dbg_.version = v.version;
    dbg_.directory[STDBG_PROCS].attr1 = v.attr;
    EXPECT_EQ(ST_ProcFlag1FromProc(&p), v.flag1) << v.version << " " << int(v.attr);
  }
  STProc_SetFlag(&p, 1, 1, false);
  EXPECT_EQ(ST_ProcFlag2FromProc(&p), 0);
  // The byte counts from module version 6 on; with version 5 the stored 9 is ignored and 0
  // returned.
  p.procByte = 9;
  dbg_.version = 5;
  EXPECT_EQ(ST_LastByteFromProc(&p), 0);
  dbg_.version = 6;
  EXPECT_EQ(ST_LastByteFromProc(&p), 9);
  // The byte after the C++ styles, not the reserved bytes of version 31.
  dnm_.reservedByte5 = 4;
  dnm_.reservedByte7 = 6;
  dnm_.version = 28;
  EXPECT_EQ(ST_DnmHeaderByteFromProc(&p), 0);
  dnm_.version = 29;
  EXPECT_EQ(ST_DnmHeaderByteFromProc(&p), 4);
  // The names are compared by their string offsets; this module has no string table to compare
  // text in.
  p.useName = 3;
  p.mangledName = 3;
  EXPECT_EQ(ST_HasDistinctMangledNameFromProc(&p), 0);
  p.mangledName = 8;
  EXPECT_EQ(ST_HasDistinctMangledNameFromProc(&p), 1);

  STLinkLabel label{};
  label.iDbg = 0;
  // A label belongs to a procedure when both numbers agree: iDbg with the module's iDlo, 0 here,
  // and iSym with the procedure's, 20 for procedure 2. Changing either one gives 0.
  label.iSym = 20;
  EXPECT_EQ(ST_IsLinkLabelOfProc(&label, &procs_[2]), 1);
  EXPECT_EQ(ST_IsLinkLabelOfProc(&label, &procs_[1]), 0);
  label.iDbg = 1;
  EXPECT_EQ(ST_IsLinkLabelOfProc(&label, &procs_[2]), 0);
  STDloFile_SetFlag(&dlo_, 4, true);
  EXPECT_EQ(ST_DloFlag4FromFile(&files_[1]), 1);
  EXPECT_EQ(ST_IDloFromFile(&files_[1]), 0);
  EXPECT_EQ(ST_DbgFromFile(&files_[1]), &dbg_);
  EXPECT_EQ(ST_IDloFromFile(nullptr), -1);
}

TEST_F(FileProcs, ProceduresByAddressInTheModule) {
  STSym sym{};
  sym.dbg = &dbg_;
  procs_[0].end = procs_[0].begin;  // an empty range holds nothing
  // Procedure 1 covers 0x1100 up to but not including 0x1180, so 0x117F is its last address.
  // Likewise 0x147F is the last one of procedure 4.
  const struct {
    uint64_t address;
    int32_t proc;
  } cases[] = {{0x1000, -1}, {0x1100, 1}, {0x117F, 1}, {0x1180, -1}, {0x1480, -1}, {0x147F, 4}};
  for (const auto& c : cases) {
    const gadr a = adr(c.address);
    EXPECT_EQ(at(ST_ProcInDbgFromAdr(&sym, &a)), c.proc) << c.address;
    EXPECT_EQ(at(ST_ProcInDbgFromAdr(&files_[0], &a)), c.proc) << c.address;
  }
  EXPECT_EQ(ST_DloFileFromSym(&sym), &dlo_);
  EXPECT_EQ(ST_DloFileFromSym(&files_[1]), &dlo_);
  // The function also takes file records, so the cast is needed to say which kind of null is
  // meant.
  EXPECT_EQ(ST_DloFileFromSym(static_cast<const STSym*>(nullptr)), nullptr);
}

TEST(RecordKeys, IndexKeysAndLocations) {
  STDnm dnm{};
  dnm.iDnm = 3;
  STDbg dbg{};
  dbg.dnm = &dnm;
  dbg.iDlo = 5;
  // Filled with 9 so that a field left unwritten would show.
  STIndexKey key{9, 9, 9};
  ST_IndexKeyFromDbgAndIndex(&key, &dbg, 12);
  EXPECT_EQ(key.iDnm, 3);
  EXPECT_EQ(key.iDlo, 5);
  EXPECT_EQ(key.index, 12);
  ST_IndexKeyFromDbgAndIndex(&key, nullptr, 4);
  EXPECT_EQ(key.iDnm, -1);
  EXPECT_EQ(key.iDlo, -1);
  EXPECT_EQ(key.index, 4);
  // Without a module the two numbers become -1 but the index is kept, and such a key does not
  // count as null.
  EXPECT_EQ(ST_IndexKeyIsNull(&key), 0);
  STIndexKey copy{};
  ST_IndexKeyCopy(&copy, &key);
  EXPECT_EQ(ST_IndexKeyEqual(&copy, &key), 1);
  copy.iDlo = 0;
  EXPECT_EQ(ST_IndexKeyEqual(&copy, &key), 0);
  ST_IndexKeyClear(&copy);
  EXPECT_EQ(copy.iDnm, -1);
  EXPECT_EQ(copy.iDlo, -1);
  EXPECT_EQ(ST_IndexKeyIsNull(&copy), 1);
  STDnmKey a{2, 7}, b{};
  ST_DnmKeyCopy(&b, &a);
  EXPECT_EQ(b.iDnm, 2);
  EXPECT_EQ(b.index, 7);

  // Source files: their own position in the .dnm; file records: their
  // iSourceFile; the kind is left as it was.
  STSourceFile sources[3]{};
  dnm.sourceFiles = sources;
  dnm.sourceFileCount = 3;
  for (STSourceFile& f : sources) f.dnm = &dnm;
  STFile files[2]{};
  files[0].iSourceFile = 2;
  files[1].iSourceFile = -1;
  for (STFile& f : files) f.dbg = &dbg;
  dbg.files = files;
  dbg.fileCount = 2;
  int marker = 0;
  // The kind and the pointer start out set, to show that the kind is kept and the pointer is
  // cleared.
  STCrossReferenceLocation loc{0, 0, 0, 0, 6, &marker};
  ST_LocationFromSourceFile(&loc, &sources[1], 40, 3);
  EXPECT_EQ(loc.iDnm, 3);
  EXPECT_EQ(loc.iSourceFile, 1);
  EXPECT_EQ(loc.iLine, 40);
  EXPECT_EQ(loc.iCol, 3);
  EXPECT_EQ(loc.kind, 6);
  EXPECT_EQ(loc.reserved, nullptr);
  // The number stored is 2, taken from the record's iSourceFile, and not 0, the position of the
  // record in its module.
  ST_LocationFromFile(&loc, &files[0], 41, 4);
  EXPECT_EQ(loc.iSourceFile, 2);
  EXPECT_EQ(loc.iLine, 41);
  ST_LocationFromFile(&loc, nullptr, 41, 4);
  EXPECT_EQ(loc.iDnm, -1);
  EXPECT_EQ(loc.iSourceFile, -1);
  EXPECT_EQ(loc.iLine, -1);
  EXPECT_EQ(loc.iCol, -1);

  STCrossReference ref{};
  // iFile stays 0 from the initialiser, so the reference goes through files[0] to source file 2.
  // Its refType becomes the kind of the location.
  ref.iLine = 50;
  ref.iCol = 8;
  ref.refType = 2;
  ST_LocationFromCrossReference(&loc, &dbg, &ref);
  EXPECT_EQ(loc.iDnm, 3);
  EXPECT_EQ(loc.iSourceFile, 2);
  EXPECT_EQ(loc.iLine, 50);
  EXPECT_EQ(loc.iCol, 8);
  EXPECT_EQ(loc.kind, 2);
  // With no file the source file number is -1, but line and column are still filled in. A missing
  // module, tried next, clears the line as well.
  ref.iFile = -1;
  ST_LocationFromCrossReference(&loc, &dbg, &ref);
  EXPECT_EQ(loc.iSourceFile, -1);
  EXPECT_EQ(loc.iLine, 50);
  ST_LocationFromCrossReference(&loc, nullptr, &ref);
  EXPECT_EQ(loc.iLine, -1);

  // A .dnm-level #define names its source file directly; a module's goes
  // through the module's file record.
  STHashDefine define{};
  // Used as it stands, so the result is 1. The module's define below has iFile 0 and ends at 2,
  // because it goes through files[0].
  define.iFile = 1;
  define.iLine = 7;
  define.iCol = 9;
  define.dnm = &dnm;
  define.flags = 1;
  ST_LocationFromHashDefine(&loc, &define);
  EXPECT_EQ(loc.iDnm, 3);
  EXPECT_EQ(loc.iSourceFile, 1);
  EXPECT_EQ(loc.iLine, 7);
  EXPECT_EQ(loc.iCol, 9);
  STDbgHashDefine inModule{};
  inModule.iFile = 0;
  inModule.iLine = 8;
  inModule.iCol = 1;
  inModule.dbg = &dbg;
  ST_LocationFromHashDefine(&loc, &inModule);
  EXPECT_EQ(loc.iDnm, 3);
  EXPECT_EQ(loc.iSourceFile, 2);
  EXPECT_EQ(loc.iLine, 8);
  ST_LocationFromHashDefine(&loc, static_cast<const STHashDefine*>(nullptr));
  EXPECT_EQ(loc.iDnm, -1);
  EXPECT_EQ(loc.iLine, -1);
  EXPECT_EQ(ST_LocationClear(nullptr), 1);
  // Set again because the earlier calls have cleared it.
  loc.reserved = &marker;
  EXPECT_EQ(ST_LocationClear(&loc), 0);
  EXPECT_EQ(loc.reserved, nullptr);
  EXPECT_EQ(loc.iSourceFile, -1);
}

TEST(RecordKeys, SourceFileKindsAndTopLevelFiles) {
  STDnm dnm{};
  // The length is needed because the text starts with a zero byte, where a plain conversion would
  // stop. The names begin at offsets 1 (m.c), 5 (m.h), 9 (m.H) and 13 (h), which the cases below
  // use as baseName.
  std::string strings("\0m.c\0m.h\0m.H\0h\0", 15);
  dnm.strings = strings.data();
  dnm.stringCount = static_cast<int32_t>(strings.size());
  STSourceFile sources[2]{};
  dnm.sourceFiles = sources;
  dnm.sourceFileCount = 2;
  for (STSourceFile& f : sources) f.dnm = &dnm;
  STDbg dbg{};
  STFile file{};
  file.iSourceFile = 1;
  file.dbg = &dbg;
  dbg.dnm = &dnm;
  EXPECT_EQ(ST_SourceFileKindFromSourceFile(nullptr), 2);
  EXPECT_EQ(ST_SourceFileKindFromFile(nullptr), 2);
  sources[1].state = 0x83;  // other bits stay
  // The kind has three bits, starting at bit 2 of state. 13 is 1101 in binary, so 5 is kept, and
  // 0x83 becomes 0x97 with its other bits unchanged.
  ST_SetSourceFileKindFromFile(&file, 13);
  EXPECT_EQ(ST_SourceFileKindFromFile(&file), 5);
  EXPECT_EQ(sources[1].state, 0x83 | (5 << 2));
  EXPECT_EQ(ST_ISourceFileFromSourceFile(&sources[1]), 1);
  EXPECT_EQ(ST_ISourceFileFromSourceFile(nullptr), -1);

  // Newer files mark the top-level file; older ones go by file index and
  // the header suffix.
  struct Case {
    uint32_t version;
    bool flag2;
    int32_t iFile;
    ISS base;
    int32_t topLevel;
  };
  // For version 17 the flag alone decides, even against file index 0 and the name m.c. For version
  // 16 the flag is ignored: index 0 is top-level, and any other index is when the name has no
  // header suffix. m.H counts as a header, while the bare name h does not.
  const Case cases[] = {
      {17, true, 3, 5, 1},  {17, false, 0, 1, 0}, {16, false, 0, 5, 1},  {16, false, 2, 1, 1},
      {16, false, 2, 5, 0}, {16, true, 2, 9, 0},  {16, false, 2, 13, 1},
  };
  for (const Case& c : cases) {
    dnm.version = c.version;
    STSourceFile_SetFlag(&sources[0], 2, c.flag2);
    sources[0].iFile = c.iFile;
    sources[0].baseName = c.base;
    EXPECT_EQ(ST_IsTopLevelSourceFile(&sources[0]), c.topLevel)
        << c.version << " " << c.flag2 << " " << c.iFile << " " << c.base;
  }
  EXPECT_EQ(ST_IsTopLevelSourceFile(nullptr), 0);
}

TEST(RecordKeys, SymbolSkipsAndKinds) {
  STDbg dbg{};
  STSym sym{};
  sym.dbg = &dbg;
  sym.st = ST_ST_BLOCK_BEGIN;
  sym.iAux = 17;
  // A block is skipped by the index in its iAux, 17. Any other symbol tried here leads to the next
  // position, so 4 gives 5 and the same iAux is ignored.
  EXPECT_EQ(ST_ISymSkipFromSym(&sym, 4), 17);
  sym.st = 3;
  EXPECT_EQ(ST_ISymSkipFromSym(&sym, 4), 5);
  struct Case {
    uint8_t st;
    int32_t result;
  };
  // The values 2 and 6 are tried to show that the accepted run is exactly 3 to 5 at both ends.
  const Case cases[] = {{3, 1}, {4, 1}, {5, 1}, {2, 0}, {6, 0}, {10, 0}};
  for (const Case& c : cases) {
    sym.st = c.st;
    EXPECT_EQ(ST_IsParamLocalOrLabelSym(&sym), c.result) << int(c.st);
  }
  EXPECT_EQ(ST_IsParamLocalOrLabelSym(nullptr), 0);
}

}  // namespace
