// Special dlo files of the special .dnm: the OS-awareness .dbg read from an
// ELF section at the offset readelf gives, automatic and reserved indexes,
// replacement, failures that leave no file open; and index keys.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/messages/genout.h"
#include "support/child.h"
#include "support/files.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace {

// The data is read from the source tree, so the tests do not depend on the directory they are
// started in.
const std::string kData = std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/";
const std::string kKernel = kData + "osa/kernel.elf";
const std::string kModule = kData + "dbg/full41.dbg";

// The file holds the section's offset as hexadecimal text, hence base 16. Text that is not a
// number makes stoull throw.
uint64_t osa_offset() {
  return std::stoull(testsupport::read_file(kData + "osa/kernel.osa-offset"), nullptr, 16);
}

// Counts the entries of /proc/self/fd, which include "." and ".." and the descriptor of this very
// listing. The result is too high by the same amount each time, so just the difference between two
// calls means something.
int32_t open_descriptors() {
  int32_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

struct Table {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  // Destroys the table however the test ends, also when an ASSERT leaves it early.
  ~Table() { ST_Destroy(table); }
  STDnm* special() { return ST_SpecialDnm(table); }
};

TEST(SpecialDlo, OsAwarenessSectionAtReadelfsOffset) {
  Table t;
  ASSERT_NE(t.table, nullptr);
  ASSERT_EQ(t.special()->dloFileCount, 1);
  const int32_t before = open_descriptors();
  testsupport::MessageLog log;
  STDbg* dbg = ST_LoadSpecialDloFileFromOffset(t.table, kKernel.c_str(), 1, osa_offset(), 1);
  ASSERT_NE(dbg, nullptr) << log.joined();
  EXPECT_EQ(log.size(), 0u);
  // The .dbg is held in memory: the ELF file it came from is closed again when the load returns.
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_EQ(ST_SpecialDbg(t.table), dbg);
  EXPECT_EQ(std::string(dbg->magic), "..bof.main.o..main.c..00000010..00000000");
  ASSERT_EQ(dbg->procCount, 2);
  EXPECT_STREQ(STDbg_StringFromISS(dbg, dbg->procs[1].useName), "puts");
  // The special .dnm grew to two records; the new one holds the .dbg.
  STDnm* special = t.special();
  ASSERT_EQ(special->dloFileCount, 2);
  // The checks below follow the links both ways: from the record to its .dbg and the special .dnm,
  // and from the .dbg back to its record, its index and the table.
  const STDloFile& d = special->dloFiles[1];
  EXPECT_EQ(d.dbg, dbg);
  EXPECT_EQ(d.dbgLoadType, 1);
  EXPECT_EQ(d.state & ST_DLO_GONE, 0);
  EXPECT_EQ(d.dnm, special);
  EXPECT_EQ(dbg->dnm, special);
  EXPECT_EQ(dbg->symbolTable, t.table);
  EXPECT_EQ(dbg->iDlo, 1);
  EXPECT_EQ(dbg->dloFile, &special->dloFiles[1]);
  EXPECT_EQ(dbg->loadMask, 0x1FFFFFu);
  // Attaching it again is a no-op.
  EXPECT_EQ(ST_AttachSpecialDloFileToSymbolTable(t.table, dbg, 1, 0), 0);
}

TEST(SpecialDlo, SecondLoadAtAnIndexReplacesTheFirst) {
  Table t;
  STDbg* first = ST_LoadSpecialDloFile(t.table, 1, kModule.c_str(), 0);
  ASSERT_NE(first, nullptr);
  // Do not use first after this call: the new .dbg has taken its place. The record is reused, so
  // the count stays at 2.
  STDbg* second = ST_LoadSpecialDloFileFromOffset(t.table, kKernel.c_str(), 1, osa_offset(), 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ST_SpecialDbg(t.table), second);
  EXPECT_EQ(t.special()->dloFileCount, 2);
  // Without replace the occupied index is refused.
  STDbg* third = ST_LoadSpecialDloFile(t.table, 1, kModule.c_str(), 0);
  ASSERT_NE(third, nullptr);  // the loader always replaces
  testsupport::MessageLog log;
  // Read without a table, so it belongs to the test. The refused attach does not take it over, and
  // the test frees it itself.
  STDbg* loose = STDbg_ReadFile(nullptr, nullptr, kModule.c_str(), 0);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(ST_AttachSpecialDloFileToSymbolTable(t.table, loose, 1, 0), 1);
  EXPECT_EQ(log.joined(), "3:<libst>: special .dlo already loaded at iDlo=1");
  STDbg_Free(loose);
}

TEST(SpecialDlo, AutomaticIndexesStartAtTwoAndGapsAreGone) {
  Table t;
  // Index -1 asks for an automatic one. Indexes 0 and 1 are not handed out this way, so the first
  // is 2, and record 1 is created as a gap marked gone.
  STDbg* a = ST_LoadSpecialDloFile(t.table, -1, kModule.c_str(), 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->iDlo, 2);
  STDnm* special = t.special();
  ASSERT_EQ(special->dloFileCount, 3);
  EXPECT_EQ(special->dloFiles[1].state & ST_DLO_GONE, ST_DLO_GONE);
  EXPECT_EQ(special->dloFiles[1].dnm, special);
  STDbg* b = ST_LoadSpecialDloFile(t.table, -1, kModule.c_str(), 0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->iDlo, 3);
  // A chosen index past the end grows the table to 6 + 1 = 7 records and leaves 4 and 5 as gaps.
  STDbg* c = ST_LoadSpecialDloFile(t.table, 6, kModule.c_str(), 0);
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(t.special()->dloFileCount, 7);
  // Read again because growing may have moved the records, so pointers into the array from before
  // the load must not be used.
  special = t.special();
  // The table moved: every .dbg points at its record again.
  EXPECT_EQ(a->dloFile, &special->dloFiles[2]);
  EXPECT_EQ(b->dloFile, &special->dloFiles[3]);
  for (int32_t i : {4, 5}) EXPECT_EQ(special->dloFiles[i].state & ST_DLO_GONE, ST_DLO_GONE);
  // -1 fills the first free record from index 2.
  STDbg* d = ST_LoadSpecialDloFile(t.table, -1, kModule.c_str(), 0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->iDlo, 4);
  EXPECT_EQ(special->dloFiles[4].state & ST_DLO_GONE, 0);
  testsupport::MessageLog log;
  // Below the range, past the end and a gap: each gives null without a message, so a caller may
  // probe indexes freely.
  EXPECT_EQ(ST_DbgFromSpecialIDlo(t.table, -1), nullptr);
  EXPECT_EQ(ST_DbgFromSpecialIDlo(t.table, 7), nullptr);
  EXPECT_EQ(ST_DbgFromSpecialIDlo(t.table, 5), nullptr);
  EXPECT_EQ(ST_DbgFromSpecialIDlo(t.table, 6), c);
  EXPECT_EQ(log.size(), 0u);
}

TEST(SpecialDlo, FailuresLeaveNoFileOpen) {
  testsupport::TempDir dir;
  const std::string junk = dir.file("junk.bin");
  ASSERT_TRUE(testsupport::write_file(junk, std::string(64, 'x')));
  const std::string missing = dir.file("missing.elf");
  // The wording depends on the system, so the expected message is built from strerror and not
  // written out.
  const std::string why = std::strerror(ENOENT);
  struct Case {
    const char* name;
    std::string path;
    bool fromOffset;
    uint64_t offset;
    std::string message;
  };
  // A path that cannot be opened gives the same message with or without an offset. Once the file
  // is open, the message names the offset if one was given.
  const Case cases[] = {
      {"missing", missing, false, 0,
       ".dlo load failed, could not open \"" + missing + "\" (errno 2, " + why + ")"},
      {"missing at offset", missing, true, 0x10,
       ".dlo load failed, could not open \"" + missing + "\" (errno 2, " + why + ")"},
      {"not a .dbg", junk, false, 0, "special .dlo load failed for \"" + junk + "\""},
      {"wrong offset", kKernel, true, 0x40,
       ".dlo load failed for \"" + kKernel + "\" from offset 0x40"},
      {"offset past the end", kKernel, true, 0x100000,
       ".dlo load failed for \"" + kKernel + "\" from offset 0x100000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table t;
    const int32_t before = open_descriptors();
    testsupport::MessageLog log;
    STDbg* dbg = c.fromOffset
                     ? ST_LoadSpecialDloFileFromOffset(t.table, c.path.c_str(), 1, c.offset, 0)
                     : ST_LoadSpecialDloFile(t.table, 1, c.path.c_str(), 0);
    EXPECT_EQ(dbg, nullptr);
    ASSERT_GE(log.size(), 1u);
    // Compares the last message, since the reader may have logged reasons of its own before the
    // loader's summary.
    EXPECT_EQ(log.messages().back().text, "<libst>: " + c.message) << log.joined();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(ST_SpecialDbg(t.table), nullptr);
  }
  Table t;
  EXPECT_EQ(ST_LoadSpecialDloFile(t.table, 1, nullptr, 0), nullptr);
}

TEST(SpecialDlo, DetachMovesReservedIndexesAside) {
  Table t;
  STDbg* dbg = ST_LoadSpecialDloFile(t.table, 1, kModule.c_str(), 0);
  ASSERT_NE(dbg, nullptr);
  // Without release the .dbg stays with the special .dnm, but not at index 1: it moves to the
  // first free index from 2, and record 1 becomes a gap.
  EXPECT_EQ(ST_DetachSpecialDloFileFromSymbolTable(t.table, dbg, 0), 0);
  STDnm* special = t.special();
  EXPECT_EQ(dbg->iDlo, 2);
  EXPECT_EQ(special->dloFiles[2].dbg, dbg);
  EXPECT_EQ(special->dloFiles[1].dbg, nullptr);
  EXPECT_EQ(special->dloFiles[1].state & ST_DLO_GONE, ST_DLO_GONE);
  EXPECT_EQ(ST_SpecialDbg(t.table), nullptr);
  // Released: the record forgets it.
  EXPECT_EQ(ST_DetachSpecialDloFileFromSymbolTable(t.table, dbg, 1), 0);
  EXPECT_EQ(special->dloFiles[2].dbg, nullptr);
  // A null .dbg is accepted and counts as success.
  EXPECT_EQ(ST_DetachSpecialDloFileFromSymbolTable(t.table, nullptr, 1), 0);
}

TEST(IndexKeys, RoundTripThroughNumbers) {
  Table t;
  STDbg* dbg = ST_LoadSpecialDloFileFromOffset(t.table, kKernel.c_str(), 1, osa_offset(), 0);
  ASSERT_NE(dbg, nullptr);
  // Filled with 7 so that the -1 values below prove the call wrote all three fields even for a
  // null symbol.
  STIndexKey key{7, 7, 7};
  EXPECT_EQ(ST_IndexKeyFromSym(&key, nullptr), 0);
  EXPECT_EQ(key.iDnm, -1);
  EXPECT_EQ(key.iDlo, -1);
  EXPECT_EQ(key.index, -1);
  ST_IndexKeyFromSym(&key, &dbg->syms[3]);
  // Slot 0 is the special .dnm and 1 the index the .dbg was loaded at. Together with the position
  // 3 in its symbols they lead back to the same record.
  EXPECT_EQ(key.iDnm, 0);
  EXPECT_EQ(key.iDlo, 1);
  EXPECT_EQ(key.index, 3);
  EXPECT_EQ(ST_SymFromIndexKey(t.table, &key), &dbg->syms[3]);
  STIndexKey file{0, 1, 0};
  EXPECT_EQ(ST_FileFromIndexKey(t.table, &file), &dbg->files[0]);
  // Finding the .dbg takes just the first two numbers, the slot and the dlo index.
  EXPECT_EQ(ST_DbgFromDloKey(t.table, &file), dbg);
  STIndexKey none{-1, -1, -1};
  EXPECT_EQ(ST_SymFromIndexKey(t.table, &none), nullptr);
  // Records of a .dnm by slot and index: the special .dnm's one label.
  STLinkLabel* label = ST_LinkLabelFromIDnmAndILinkLabel(t.table, 0, 0);
  ASSERT_NE(label, nullptr);
  EXPECT_STREQ(STDnm_StringFromISS(t.special(), label->useName), "<<address_taken>>");
  STIndexKey labelKey{0, 0, 5};
  // Returns label 0 although the key's last number is 5, so for labels that field does not select
  // the record.
  EXPECT_EQ(ST_LinkLabelFromKey(t.table, &labelKey), label);
  EXPECT_EQ(ST_LinkLabelFromKey(t.table, nullptr), nullptr);
  EXPECT_EQ(ST_UserTypeFromIDnmAndIUserType(t.table, 0, -1), nullptr);
  EXPECT_EQ(ST_SourceFileFromIDnmAndISourceFile(t.table, 3, 0), nullptr);
}

}  // namespace
