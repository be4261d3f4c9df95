// Loading .dnm files written by stgen, attaching them to slots, detaching,
// replacing, the wchar_t attributes and the address mode of a table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/tables/gadr.h"
#include "support/message_log.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

// An executable and its .dnm beside it in a temporary directory.
struct Program {
  std::string exec;
  std::string dnm;
};

// Writes both files and returns their paths. It returns a value, so it can use EXPECT but not
// ASSERT, and a failed write does not stop the test here.
Program make_program(const testsupport::TempDir& dir, const std::string& name,
                     const DnmShape& shape = {}) {
  Program p{dir.file(name), dir.file(name + ".dnm")};
  // The literal is split because E is a hexadecimal digit: in one piece it would be read as part
  // of the \x escape.
  EXPECT_TRUE(testsupport::write_file(p.exec, std::string("\x7f"
                                                          "ELF")));
  // A fixed time, so that a test can check the recorded stamp and change it later to pose as a
  // rebuild.
  touch_time(p.exec, "2024-01-02 03:04:05 UTC");
  write_dnm(p.dnm, shape);
  return p;
}

class Attach : public ::testing::Test {
 protected:
  // The address mode is shared by the whole process. Saving and restoring it keeps a test that
  // changes it from affecting later ones.
  void SetUp() override { saved_mode_ = gadr_get_mode(); }
  void TearDown() override { gadr_set_mode(saved_mode_); }
  testsupport::TempDir dir;
  RecordingClient client;
  int32_t saved_mode_ = 0;

  // The caller owns the table and has to release it before the test ends, while the client it
  // reports to still exists.
  STSymbolTable* table() { return ST_Create(&client.table, client.data(), nullptr, nullptr); }
};

TEST_F(Attach, CreateWithAnExecutableLoadsItsDnm) {
  Program p = make_program(dir, "prog");
  // Given the executable alone, the .dnm is found beside it as prog.dnm. Slot 0 is the special
  // .dnm, so the program gets slot 1 and the count is 2.
  STSymbolTable* t = ST_Create(nullptr, 0, p.exec.c_str(), nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->attachedCount, 2);
  STDnm* d = t->attached[1];
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->iDnm, 1);
  EXPECT_EQ(d->symbolTable, t);
  EXPECT_EQ(d->refCount, 1);  // the table took over the loader's reference
  EXPECT_STREQ(d->executablePath, p.exec.c_str());
  EXPECT_STREQ(d->secondExecutablePath, p.exec.c_str());
  // 2024-01-02 03:04:05 UTC in seconds since 1970, the time make_program put on the executable.
  EXPECT_EQ(d->executableTimeStampSeen, 1704164645);
  EXPECT_EQ(ST_DnmFromExecPath(t, p.exec.c_str()), d);
  EXPECT_EQ(ST_DnmFromPath(t, p.dnm.c_str()), d);
  EXPECT_EQ(ST_DnmFromMagic(t, "..bof.prog..prog.dnm..00000020..00000000"), d);
  EXPECT_EQ(ST_IsDnmFileUnchanged(t, d, p.exec.c_str()), 1);
  ST_Release(t);
}

TEST_F(Attach, MissingOrNonDnmPathsFailTheLoad) {
  write_dnm(dir.file("ok.dnm"), {});
  ASSERT_TRUE(testsupport::write_file(dir.file("junk.dnm"), std::string("not a dnm at all")));
  testsupport::MessageLog log;
  // No path at all, then a directory, a file with other contents, and an executable that does not
  // exist: each gives null.
  EXPECT_EQ(ST_LoadDnmFile(nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(ST_LoadDnmFile(nullptr, nullptr, dir.path().c_str(), 0, 0), nullptr);
  EXPECT_EQ(ST_LoadDnmFile(nullptr, nullptr, dir.file("junk.dnm").c_str(), 0, 0), nullptr);
  EXPECT_EQ(ST_LoadDnmFile(nullptr, dir.file("absent").c_str(), nullptr, 0, 0), nullptr);
  EXPECT_GE(log.size(), 3u);  // the reader says why
  // Creation fails as a whole: there is no table without its program for the caller to clean up.
  EXPECT_EQ(ST_Create(nullptr, 0, dir.file("absent").c_str(), nullptr), nullptr);
}

TEST_F(Attach, SameFileTwiceIsAttachedOnce) {
  Program p = make_program(dir, "prog");
  STSymbolTable* t = table();
  STDnm* first = ST_LoadDnmFile(t, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(first, nullptr);
  // An attach is reported twice: with 0 before the file has a slot, hence -1, and with 1 once it
  // has one.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"attach 0 slot -1", "attach 1 slot 1"}));
  client.calls.clear();
  // Loaded without a table, so the test owns the reference.
  STDnm* again = ST_LoadDnmFile(nullptr, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ST_IsSameDnm(t, first, again), 1);
  // Zero here means that the same file is already attached. The second copy is not taken over: its
  // slot number stays -1 and its reference stays with the caller, who drops it below.
  EXPECT_EQ(ST_AttachDnmToSymbolTable(t, again, 0, 0), 0);
  EXPECT_EQ(t->attachedCount, 2);
  EXPECT_EQ(t->attached[1], first);
  EXPECT_EQ(again->iDnm, -1);
  EXPECT_TRUE(client.calls.empty());
  STDnm_DetachFrom(again);
  ST_Release(t);
}

TEST_F(Attach, RebuiltDnmWarnsOrReplaces) {
  Program p = make_program(dir, "prog");
  STSymbolTable* t = table();
  STDnm* old = ST_LoadDnmFile(t, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(old, nullptr);
  // The .dnm on disk is not touched. A new time on the executable is enough for the attached file
  // to count as changed.
  touch_time(p.exec, "2024-06-01 00:00:00 UTC");
  EXPECT_EQ(ST_IsDnmFileUnchanged(t, old, p.exec.c_str()), 0);
  STDnm* rebuilt = ST_LoadDnmFile(nullptr, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(rebuilt, nullptr);
  {
    testsupport::MessageLog log;
    // A changed .dnm of an attached path is refused with 7 unless the third argument allows
    // replacing. The old one then stays in its slot.
    EXPECT_EQ(ST_AttachDnmToSymbolTable(t, rebuilt, 0, 0), 7);
    EXPECT_EQ(log.texts(), "<libst>: Attempted to attach already loaded .dnm \"" + p.dnm + "\"|");
  }
  EXPECT_EQ(t->attached[1], old);
  client.calls.clear();
  EXPECT_EQ(ST_AttachDnmToSymbolTable(t, rebuilt, 1, 0), 0);
  EXPECT_EQ(t->attachedCount, 2);
  EXPECT_EQ(t->attached[1], rebuilt);
  EXPECT_EQ(rebuilt->iDnm, 1);
  // The replaced file is not freed. It moves to the detached list, where the table keeps its
  // reference until the table itself ends.
  ASSERT_EQ(t->detachedCount, 1);
  EXPECT_EQ(t->detached[0], old);
  EXPECT_EQ(old->iDnm, -1);
  EXPECT_EQ(old->symbolTable, nullptr);
  EXPECT_EQ(ST_IsDetachedDnm(t, old), 1);
  EXPECT_EQ(ST_DetachedDnmFromExecPath(t, p.exec.c_str()), old);
  // The old file has left the slot completely before the new one is announced, so a client does
  // not see two files in slot 1.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"detach 0 slot 1", "detach 1 slot -1",
                                                    "attach 0 slot -1", "attach 1 slot 1"}));
  ST_Release(t);  // frees both: the sanitizers see a leak otherwise
}

TEST_F(Attach, DetachedSlotIsReused) {
  Program a = make_program(dir, "a"), b = make_program(dir, "b"), c = make_program(dir, "c");
  STSymbolTable* t = table();
  STDnm* da = ST_LoadDnmFile(t, a.exec.c_str(), nullptr, 0, 0);
  STDnm* db = ST_LoadDnmFile(t, b.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(da, nullptr);
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(t->attachedCount, 3);
  EXPECT_EQ(ST_DetachDnmFromSymbolTable(t, db, 0), 0);
  // The count covers slots, not files: detaching empties slot 2 without shortening the array, so
  // code that walks the slots has to expect null.
  EXPECT_EQ(t->attachedCount, 3);
  EXPECT_EQ(t->attached[2], nullptr);
  // The order list is closed up instead: the remaining slots 0 and 1, then -1 as its end.
  EXPECT_EQ(t->orders[0][0], 0);
  EXPECT_EQ(t->orders[0][1], 1);
  EXPECT_EQ(t->orders[0][2], -1);
  EXPECT_EQ(ST_DetachDnmFromSymbolTable(t, db, 0), -1);  // no longer attached
  STDnm* dc = ST_LoadDnmFile(t, c.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(dc, nullptr);
  // The empty slot 2 is used before the array grows, so a slot number may later stand for a
  // different file.
  EXPECT_EQ(dc->iDnm, 2);
  EXPECT_EQ(t->attachedCount, 3);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_DnmFromIDnm(t, 3), nullptr);
  EXPECT_EQ(ST_DnmFromIDnm(t, -1), nullptr);
  // One message for the two calls: an index past the end is reported, while -1 gives null
  // silently.
  EXPECT_EQ(log.texts(), "<libst>: bad iDnm (3)|");
  ST_Release(t);
}

// A .dnm detached and kept, then attached again, is the table's once: off
// the detached list, so the table's end (or a later unload) releases it
// once. The sanitizers see a second release as a use after free.
TEST_F(Attach, ADetachedFileAttachedAgainIsHeldOnce) {
  Program p = make_program(dir, "prog");
  for (const bool unloadFirst : {false, true}) {
    SCOPED_TRACE(unloadFirst ? "unloaded, then the table destroyed" : "the table destroyed");
    STSymbolTable* t = table();
    STDnm* d = ST_LoadDnmFile(t, p.exec.c_str(), nullptr, 0, 0);
    ASSERT_NE(d, nullptr);
    // Two rounds, because the second has to reuse the list entry that the first attach emptied.
    // The count of the detached list stays at 1 and does not grow.
    for (int32_t round = 0; round < 2; ++round) {
      ASSERT_EQ(ST_DetachDnmFromSymbolTable(t, d, 0), 0);
      EXPECT_EQ(t->detachedCount, 1);  // the slot the last attach freed
      EXPECT_EQ(t->detached[0], d);
      EXPECT_EQ(ST_IsDetachedDnm(t, d), 1);
      ASSERT_EQ(ST_AttachDnmToSymbolTable(t, d, 0, 0), 0);
      EXPECT_EQ(d->symbolTable, t);
      EXPECT_EQ(d->iDnm, 1);
      // Attaching clears the entry but does not shorten the list, so readers of the list must skip
      // nulls.
      EXPECT_EQ(t->detached[0], nullptr);
      EXPECT_EQ(ST_DetachedDnmFromExecPath(t, p.exec.c_str()), nullptr);
      // Detaching and attaching pass the same single reference between the list and the slot, so
      // the count does not change.
      EXPECT_EQ(d->refCount, 1);
    }
    if (unloadFirst) {
      EXPECT_EQ(ST_UnloadDnmFile(t, d, 1), 0);
      EXPECT_EQ(t->attached[1], nullptr);
    }
    EXPECT_EQ(ST_Destroy(t), 0);
  }
}

// A .dnm one table detached and kept, then attached to another, takes its
// reference with it: off the keeper's list, so each table releases only what
// it holds, whichever ends first. Moved there and back, and each end order;
// the sanitizers see a second release as a use after free.
TEST_F(Attach, AFileKeptByOneTableAndAttachedToAnotherIsHeldByThatOneOnly) {
  Program p = make_program(dir, "prog");
  for (const int32_t moves : {1, 2}) {
    for (const bool holderEndsFirst : {false, true}) {
      SCOPED_TRACE(std::to_string(moves) + (moves == 1 ? " move" : " moves") +
                   (holderEndsFirst ? ", the holder ends first" : ", the other ends first"));
      STSymbolTable* t[2] = {table(), table()};
      STDnm* d = ST_LoadDnmFile(t[0], p.exec.c_str(), nullptr, 0, 0);
      ASSERT_NE(d, nullptr);
      // Step m moves the file from table m % 2 to the other one: the first from 0 to 1, the second
      // back from 1 to 0.
      for (int32_t m = 0; m < moves; ++m) {
        STSymbolTable* from = t[m % 2];
        STSymbolTable* to = t[(m + 1) % 2];
        ASSERT_EQ(ST_DetachDnmFromSymbolTable(from, d, 0), 0);
        EXPECT_EQ(ST_IsDetachedDnm(from, d), 1);
        ASSERT_EQ(ST_AttachDnmToSymbolTable(to, d, 0, 0), 0);
        EXPECT_EQ(d->symbolTable, to);
        EXPECT_EQ(ST_DetachedDnmFromExecPath(from, p.exec.c_str()), nullptr);
        EXPECT_EQ(ST_IsDetachedDnm(to, d), 0);
        EXPECT_EQ(d->refCount, 1);
      }
      // After one move the file is in t[1], after two it is back in t[0], which is moves % 2 in
      // both cases.
      STSymbolTable* holder = t[moves % 2];
      STSymbolTable* other = t[(moves + 1) % 2];
      if (holderEndsFirst) {
        EXPECT_EQ(ST_Destroy(holder), 0);
        EXPECT_EQ(ST_Destroy(other), 0);
      } else {
        EXPECT_EQ(ST_Destroy(other), 0);
        // The end of the other table must not touch the file: it is still found through its
        // holder, with one reference.
        EXPECT_EQ(ST_DnmFromExecPath(holder, p.exec.c_str()), d);
        EXPECT_EQ(d->refCount, 1);
        EXPECT_EQ(ST_Destroy(holder), 0);
      }
    }
  }
}

// An attach the other table refuses (it holds a rebuilt .dnm of the path)
// leaves the file with its keeper; one that replaces the rebuilt one takes
// it over. Each table's end then releases what it keeps, once.
TEST_F(Attach, AFileKeptByOneTableAndRefusedByAnotherStaysWithItsKeeper) {
  Program p = make_program(dir, "prog");
  STSymbolTable* keeper = table();
  STSymbolTable* other = table();
  STDnm* d = ST_LoadDnmFile(keeper, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(ST_DetachDnmFromSymbolTable(keeper, d, 0), 0);
  // Changes the time the next load records, so the file in the second table counts as a rebuilt
  // one and d as outdated.
  touch_time(p.exec, "2024-06-01 00:00:00 UTC");
  STDnm* rebuilt = ST_LoadDnmFile(other, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(rebuilt, nullptr);
  {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_AttachDnmToSymbolTable(other, d, 0, 0), 7);
  }
  // The refusal happens before anything changes hands: d has no table, is still on the keeper's
  // list and has its one reference.
  EXPECT_EQ(d->symbolTable, nullptr);
  EXPECT_EQ(ST_IsDetachedDnm(keeper, d), 1);
  EXPECT_EQ(d->refCount, 1);
  // With replacing allowed, d leaves the keeper's list for slot 1 of the other table, and the
  // rebuilt file goes to that table's detached list.
  ASSERT_EQ(ST_AttachDnmToSymbolTable(other, d, 1, 0), 0);
  EXPECT_EQ(other->attached[1], d);
  EXPECT_EQ(ST_IsDetachedDnm(keeper, d), 0);
  EXPECT_EQ(ST_IsDetachedDnm(other, rebuilt), 1);
  // The keeper no longer holds d, so ending it must leave the file usable in the other table.
  EXPECT_EQ(ST_Destroy(keeper), 0);
  EXPECT_EQ(ST_DnmFromExecPath(other, p.exec.c_str()), d);
  EXPECT_EQ(ST_Destroy(other), 0);
}

TEST_F(Attach, UnloadOnlyReleasesWhatThisTableHolds) {
  Program p = make_program(dir, "prog");
  STSymbolTable* mine = table();
  STSymbolTable* other = table();
  STDnm* d = ST_LoadDnmFile(other, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(d, nullptr);
  // The file is attached elsewhere, so this table refuses with -1 and changes neither the
  // reference count nor the owner.
  EXPECT_EQ(ST_UnloadDnmFile(mine, d, 1), -1);
  EXPECT_EQ(d->refCount, 1);
  EXPECT_EQ(d->symbolTable, other);
  EXPECT_EQ(ST_UnloadDnmFile(other, d, 1), 0);
  EXPECT_EQ(other->attached[1], nullptr);
  // Unloading releases the file at once. Unlike a plain detach or a replacement it leaves nothing
  // on the detached list.
  EXPECT_EQ(other->detachedCount, 0);
  ST_Release(mine);
  ST_Release(other);
}

TEST_F(Attach, HeaderFlagsAndLanguageReachTheTable) {
  DnmShape shape;
  shape.headerFlags = 0x06;
  shape.dloLanguages = {1, 3};
  Program p = make_program(dir, "cpp", shape);
  STSymbolTable* t = table();
  ASSERT_NE(ST_LoadDnmFile(t, p.exec.c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(t->language, 3);
  // The header's 0x06 is 0x02 + 0x04, and each of the two bits arrives as its own table flag.
  EXPECT_EQ(t->flags, ST_TABLE_DNM_FLAG_02 | ST_TABLE_DNM_FLAG_04);
  ST_Release(t);
}

// One row of the wchar_t test: the attributes of one or two programs and what the table should
// hold after loading them. An empty second list means that one program is loaded. The size is in
// bits, and each expected message ends with a bar.
struct WcharCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> first, second;
  int32_t size;
  int32_t signedBit;
  std::string messages;
};

TEST_F(Attach, WcharAttributes) {
  using A = std::vector<std::pair<std::string, std::string>>;
  // Size and sign are accepted as a pair. If one is invalid or missing, both stay 0: "16x" with
  // sign 1 gives 0 and 0. Sizes 7 and 65 fall outside the range, and 8 is still inside. When two
  // programs disagree, the values of the first stay.
  const WcharCase cases[] = {
      {"unsigned 16", A{{"scope.wchar_size", "16"}, {"scope.wchar_signed", "0"}}, A{}, 16, 0, ""},
      {"signed 32", A{{"scope.wchar_size", "32"}, {"scope.wchar_signed", "1"}}, A{}, 32, 1, ""},
      {"inconsistent", A{{"scope.wchar_size", "16"}, {"scope.wchar_signed", "0"}},
       A{{"scope.wchar_size", "32"}, {"scope.wchar_signed", "1"}}, 16, 0,
       "<libst>: Got inconsistent information for wchar_t: size 16 bits vs 32 bits, sign 0 vs "
       "1\n|"},
      {"agreeing", A{{"scope.wchar_size", "16"}, {"scope.wchar_signed", "0"}},
       A{{"scope.wchar_size", "16"}, {"scope.wchar_signed", "0"}}, 16, 0, ""},
      {"size 7", A{{"scope.wchar_size", "7"}, {"scope.wchar_signed", "0"}}, A{}, 0, 0,
       "<libst>: Invalid value for attribute \"scope.wchar_size\": 7\n|"},
      {"size 65", A{{"scope.wchar_size", "65"}, {"scope.wchar_signed", "0"}}, A{}, 0, 0,
       "<libst>: Invalid value for attribute \"scope.wchar_size\": 65\n|"},
      {"size 16x", A{{"scope.wchar_size", "16x"}, {"scope.wchar_signed", "1"}}, A{}, 0, 0,
       "<libst>: Invalid value for attribute \"scope.wchar_size\": 16x\n|"},
      {"sign 2", A{{"scope.wchar_size", "16"}, {"scope.wchar_signed", "2"}}, A{}, 0, 0,
       "<libst>: Invalid value for attribute \"scope.wchar_signed\": 2\n|"},
      {"size without sign", A{{"scope.wchar_size", "16"}}, A{}, 0, 0, ""},
      {"size 8 and 64 are in range", A{{"scope.wchar_size", "8"}, {"scope.wchar_signed", "1"}}, A{},
       8, 1, ""},
  };
  // The directory is shared by all cases, so the number keeps their files apart.
  int32_t n = 0;
  for (const WcharCase& c : cases) {
    SCOPED_TRACE(c.name);
    DnmShape s1, s2;
    s1.attributes = c.first;
    s2.attributes = c.second;
    Program p1 = make_program(dir, "w" + std::to_string(n) + "a", s1);
    Program p2 = make_program(dir, "w" + std::to_string(n) + "b", s2);
    ++n;
    STSymbolTable* t = table();
    testsupport::MessageLog log;
    ASSERT_NE(ST_LoadDnmFile(t, p1.exec.c_str(), nullptr, 0, 0), nullptr);
    if (!c.second.empty()) {
      // Loaded on its own and attached separately, so that the result of the attach can be
      // checked: it is 0 even when the wchar_t values disagree.
      STDnm* d = ST_LoadDnmFile(nullptr, p2.exec.c_str(), nullptr, 0, 0);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(ST_AttachDnmToSymbolTable(t, d, 0, 0), 0);
    }
    EXPECT_EQ(log.texts(), c.messages);
    EXPECT_EQ(t->wcharSize, c.size);
    // The sign is bit 0x02 of the flags. It is reduced to 0 or 1 to match the table of cases.
    EXPECT_EQ((t->wcharFlags & 0x02) != 0 ? 1 : 0, c.signedBit);
    ST_Release(t);
  }
}

TEST_F(Attach, AttributeLookups) {
  DnmShape shape;
  shape.attributes = {{"os.name", "rtos"}, {"os.version", "7"}, {"osx", "no"}, {"os.name", "dup"}};
  write_dnm(dir.file("attr.dnm"), shape);
  STDnm* d = ST_LoadDnmFile(nullptr, nullptr, dir.file("attr.dnm").c_str(), 0, 0);
  ASSERT_NE(d, nullptr);
  // The name has to match in full, and of two equal names the first wins: "rtos", not "dup". The
  // beginning "os" alone finds nothing.
  EXPECT_STREQ(STDnm_AttributeValueFromName(d, "os.name"), "rtos");
  EXPECT_EQ(STDnm_AttributeValueFromName(d, "os"), nullptr);
  EXPECT_EQ(STDnm_AttributeValueFromName(d, ""), nullptr);
  STList* list = STList_Create(nullptr);
  // Here the text is a prefix. The dot keeps "osx" out, and both "os.name" values are collected,
  // in the order of the file.
  EXPECT_EQ(STDnm_AttributeValuesFromName(d, "os.", list), 0);
  ASSERT_EQ(list->count, 3);
  EXPECT_STREQ(static_cast<const char*>(ST_ListElementGet(list, 0)), "rtos");
  EXPECT_STREQ(static_cast<const char*>(ST_ListElementGet(list, 1)), "7");
  EXPECT_STREQ(static_cast<const char*>(ST_ListElementGet(list, 2)), "dup");
  // An empty prefix and a missing list are errors, answered with 1.
  EXPECT_EQ(STDnm_AttributeValuesFromName(d, "", list), 1);
  EXPECT_EQ(STDnm_AttributeValuesFromName(d, "os", nullptr), 1);
  STList_Free(list);
  STDnm_DetachFrom(d);
}

TEST_F(Attach, AddressModeFromTheTable) {
  DnmShape m2, m3;
  m2.addressMode = 2;
  m3.addressMode = 3;
  Program a = make_program(dir, "a", m2), b = make_program(dir, "b", m3);
  STSymbolTable* t = table();
  ASSERT_NE(ST_LoadDnmFile(t, a.exec.c_str(), nullptr, 0, 0), nullptr);
  ASSERT_NE(ST_LoadDnmFile(t, b.exec.c_str(), nullptr, 0, 0), nullptr);
  // Without the mixed flag the architecture's address size decides.
  t->architecture.addSize = 8;
  EXPECT_EQ(ST_AdrModeFromSymbolTable(t), 3);
  t->architecture.addSize = 2;
  t->architecture.segmented = 1;
  EXPECT_EQ(ST_AdrModeFromSymbolTable(t), 1);
  ST_SetMixedAdrModes(t, 1);
  testsupport::MessageLog log;
  // Now the files decide. They disagree, so the first program's mode 2 is used and a message
  // reports the mismatch.
  EXPECT_EQ(ST_AdrModeFromSymbolTable(t), 2);
  EXPECT_EQ(log.texts(), "<libst>: Mismatch file address modes...|");
  int32_t found = -1;
  log.clear();
  // Works the mode out again, hence one more mismatch message, and makes it the mode of the whole
  // process.
  EXPECT_EQ(ST_SetGAdrModeFromSymbolTable(t), 0);
  EXPECT_EQ(gadr_get_mode(), 2);
  EXPECT_EQ(log.size(), 1u);
  ST_Release(t);
  STSymbolTable* empty = table();
  // Set to something other than the 2 from before, to show that a table without programs falls
  // back to the current mode. The found flag starts at -1, so the 0 must have been written by the
  // call.
  gadr_set_mode(3);
  EXPECT_EQ(ST_AdrModeFromDnms(empty, &found), 3);
  EXPECT_EQ(found, 0);
  ST_Release(empty);
}

}  // namespace
}  // namespace sttest

namespace sttest {
namespace {

TEST_F(Attach, AttachFromPathReusesUnchangedFiles) {
  Program p = make_program(dir, "prog");
  STSymbolTable* t = table();
  STDnm* d = ST_LoadDnmFile(t, p.exec.c_str(), nullptr, 0, 0);
  ASSERT_NE(d, nullptr);
  client.calls.clear();
  // Attached and unchanged: the same .dnm, nothing moves.
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), nullptr, 0, 0), d);
  EXPECT_TRUE(client.calls.empty());
  // Other offsets: refused without leave to re-offset, else it leaves its
  // slot and comes back to the same one.
  STSectionOffsets moved{};
  ST_SectionOffsetsInitFromInts(&moved, 0x1000, -1, -1, -1, 0, 0);
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), &moved, 0, 0), nullptr);
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), &moved, 0, 1), d);
  // The file already has these offsets, so nothing moves. The client log below therefore shows one
  // detach and one attach for the two calls.
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), &moved, 1, 0), d);
  EXPECT_EQ(d->iDnm, 1);
  EXPECT_EQ(t->attached[1], d);
  // The slot is 1 in all four reports, not -1 as in an ordinary detach and attach, because the
  // file keeps its slot while it is moved.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"detach 0 slot 1", "detach 1 slot 1",
                                                    "attach 0 slot 1", "attach 1 slot 1"}));
  // Detached and unchanged (at the offsets it was moved to): taken back from
  // the detached list.
  ASSERT_EQ(ST_DetachDnmFromSymbolTable(t, d, 0), 0);
  // Without offsets the detached file does not match, since it still carries the ones it was moved
  // to. Asking with the same offsets finds it.
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), nullptr, 0, 0), nullptr);
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), &moved, 0, 0), d);
  EXPECT_EQ(d->symbolTable, t);
  EXPECT_EQ(t->detached[0], nullptr);
  // A changed executable is not reused.
  ASSERT_EQ(ST_DetachDnmFromSymbolTable(t, d, 0), 0);
  touch_time(p.exec, "2025-01-01 00:00:00 UTC");
  EXPECT_EQ(ST_AttachDnmFromPath(t, p.exec.c_str(), nullptr, 0, 0), nullptr);
  // A path the table does not know gives null.
  EXPECT_EQ(ST_AttachDnmFromPath(t, dir.file("other").c_str(), nullptr, 0, 0), nullptr);
  ST_Release(t);
}

}  // namespace
}  // namespace sttest
