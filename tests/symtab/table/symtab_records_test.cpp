// Accessors of records of loaded files.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/memory/indgen.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

// Records are filled in by hand rather than loaded, which shows the links the accessors follow: a
// file or procedure points to its STDbg, which holds the strings and points to the owning STDnm.
// The second test covers the update list and the replaceable spare string.
TEST(LoadedRecords, FileNamesAndOwners) {
  auto dbg = std::make_unique<STDbg>();
  std::memset(dbg.get(), 0, sizeof(STDbg));
  auto dnm = std::make_unique<STDnm>();
  std::memset(dnm.get(), 0, sizeof(STDnm));
  // Names are byte offsets into this block. Offset 0 is the empty string, main.c starts at 1,
  // src/main.c at 1 + 7 = 8 and /abs/main.c at 8 + 11 = 19.
  static char strings[] = "\0main.c\0src/main.c\0/abs/main.c";
  dbg->strings = strings;
  dbg->stringCount = sizeof(strings);
  dbg->dnm = dnm.get();
  STFile file{};
  file.baseName = 1;
  file.relName = 8;
  file.fullName = 19;
  file.dbg = dbg.get();
  EXPECT_STREQ(ST_BaseNameFromFile(&file), "main.c");
  EXPECT_STREQ(ST_RelNameFromFile(&file), "src/main.c");
  EXPECT_STREQ(ST_FullNameFromFile(&file), "/abs/main.c");
  EXPECT_STREQ(ST_FullOrRelNameFromFile(&file), "/abs/main.c");
  file.fullName = 0;  // the empty string
  EXPECT_STREQ(ST_FullOrRelNameFromFile(&file), "src/main.c");
  EXPECT_STREQ(ST_FullOrRelNameFromFile(nullptr), "");
  EXPECT_STREQ(ST_BaseNameFromFile(nullptr), "");
  EXPECT_EQ(ST_IsDbgRecordInDnm(dnm.get(), &file), 1);
  STDnm other{};
  EXPECT_EQ(ST_IsDbgRecordInDnm(&other, &file), 0);
  STProc proc{};
  proc.dbg = dbg.get();
  EXPECT_EQ(ST_IsProcInDnm(dnm.get(), &proc), 1);
  EXPECT_EQ(ST_IsProcInDnm(dnm.get(), nullptr), 0);
  EXPECT_EQ(ST_SourceFileFromFile(nullptr), nullptr);
  dbg->strings = nullptr;
}

TEST(LoadedRecords, UpdatesAndSpareString) {
  STDnm dnm{};
  EXPECT_EQ(STDnm_LastUpdate(&dnm), nullptr);
  STUpdateInfo infos[2]{};
  dnm.updateInfos = infos;
  dnm.updateInfoCount = 2;
  // The last update is the final array element, index 2 - 1 = 1.
  EXPECT_EQ(STDnm_LastUpdate(&dnm), &infos[1]);
  EXPECT_EQ(STDnm_SetSpareString(&dnm, "note"), 0);
  EXPECT_STREQ(dnm.spareString, "note");
  // Null is stored as an empty string, so the field stays readable.
  EXPECT_EQ(STDnm_SetSpareString(&dnm, nullptr), 0);
  EXPECT_STREQ(dnm.spareString, "");
  // The record is on the stack, so its spare string has to be released by hand.
  gen_free_hook(dnm.spareString);
  EXPECT_EQ(STDnm_SetSpareString(nullptr, "x"), -1);
  STSection section{};
  EXPECT_EQ(ST_LinkedSectionFromSection(&section), nullptr);  // flag 8 clear
  EXPECT_EQ(STDbg_LoadNextUpdateDbg(nullptr), nullptr);
}

}  // namespace
}  // namespace sttest
