// Walks over a symbol table: .dnm files in search order, modules in .dla
// offset order with their kind filters and temporary loads, the record
// searches and their class filters, and the line stabs of a proc.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dla_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

const std::vector<ModuleShape> kThree = {{"a.dbo"}, {"b.dbo"}, {"c.dbo"}};

// A .dnm made in memory with the given sections (storage classes), labels
// (classes) and user types (scope kinds), attached to `table`.
STDnm* attach_made_dnm(STSymbolTable* table, const std::string& name,
                       const std::vector<uint8_t>& sections, const std::vector<uint8_t>& labels,
                       const std::vector<uint8_t>& types) {
  auto* dnm = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
  dnm->allocated = 1;
  dnm->refCount = 1;
  dnm->version = 43;
  dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  dnm->mapSize = ~uint64_t{0};
  for (char** p : {&dnm->displayName, &dnm->dnmPath, &dnm->dlaPath, &dnm->executablePath,
                   &dnm->secondExecutablePath})
    *p = gen_strdup(name.c_str());
  if (!sections.empty())
    STDnm_TableResize(dnm, STDNM_SECTIONS, static_cast<int32_t>(sections.size()));
  for (size_t i = 0; i < sections.size(); ++i) {
    dnm->sections[i].sc = sections[i];
    dnm->sections[i].dnm = dnm;
  }
  if (!labels.empty()) STDnm_TableResize(dnm, STDNM_LABELS, static_cast<int32_t>(labels.size()));
  for (size_t i = 0; i < labels.size(); ++i) {
    dnm->linkLabels[i].llc = labels[i];
    dnm->linkLabels[i].dnm = dnm;
  }
  if (!types.empty()) STDnm_TableResize(dnm, STDNM_TYPES, static_cast<int32_t>(types.size()));
  for (size_t i = 0; i < types.size(); ++i) dnm->userTypes[i].stm = types[i];
  EXPECT_EQ(ST_AttachDnmToSymbolTable(table, dnm, 0, 0), 0);
  // The table holds the only reference now.
  return dnm;
}

std::vector<int32_t> dnm_walk(STSymbolTable* table, const STSearchContext* context = nullptr) {
  std::vector<int32_t> seen;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, context, 0);
  while (STDnm* dnm = ST_NextDnm(&it)) seen.push_back(dnm->iDnm);
  ST_EndDnmIteration(&it);
  return seen;
}

std::vector<std::string> proc_walk(STSymbolTable* table, int32_t configuration, int32_t temporary,
                                   int32_t dloFilter = 0) {
  std::vector<std::string> seen;
  STDbgSearch s;
  EXPECT_EQ(ST_StartProcSearch(&s, table, nullptr, configuration, temporary), 0);
  s.dbgIterator.dloFilter = dloFilter;
  while (STProc* proc = ST_NextProc(&s))
    seen.push_back(STDbg_StringFromISS(proc->dbg, proc->useName));
  ST_EndProcSearch(&s);
  return seen;
}

TEST(DnmIteration, SearchOrderEndsAtTheFirstGap) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(dnm_walk(table), std::vector<int32_t>({0}));
  STDnm* one = attach_made_dnm(table, "one.dnm", {}, {}, {});
  attach_made_dnm(table, "two.dnm", {}, {}, {});
  EXPECT_EQ(dnm_walk(table), std::vector<int32_t>({0, 1, 2}));
  ASSERT_EQ(ST_DetachDnmFromSymbolTable(table, one, 0), 0);
  EXPECT_EQ(dnm_walk(table), std::vector<int32_t>({0, 2}));
  // A context follows its own slot's order.
  STSearchContext context{};
  context.iDnm = 2;
  std::vector<int32_t> own = dnm_walk(table, &context);
  EXPECT_EQ(own.size(), 2u);
  // The walk holds the .dla cache while it lasts.
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, nullptr, 7);
  EXPECT_EQ(table->dlaHoldCount, 1);
  EXPECT_EQ(it.value, 7);
  ST_EndDnmIteration(&it);
  EXPECT_EQ(table->dlaHoldCount, 0);
  STDnmIterator none;
  ST_StartDnmIteration(&none, nullptr, nullptr, 0);
  EXPECT_EQ(ST_NextDnm(&none), nullptr);
  ST_EndDnmIteration(&none);
  ST_Destroy(table);
}

TEST(DbgIteration, ProcsInDlaOffsetOrderWithTemporaryLoads) {
  testsupport::TempDir dir;
  Program p;
  // Members c, a, b in the archive; the offset index lists them so.
  write_program_with_ar(dir.path(), "prog", kThree, {2, 0, 1}, {2, 0, 1}, &p);
  RecordingClient client;
  STSymbolTable* table = ST_Create(&client.table, client.data(), nullptr, p.dnm.c_str());
  ASSERT_NE(table, nullptr);
  STDnm* dnm = ST_DnmFromIDnm(table, 1);
  ASSERT_NE(dnm, nullptr);

  STDbgSearch s;
  ASSERT_EQ(ST_StartProcSearch(&s, table, nullptr, 0, 1), 0);
  std::vector<std::string> seen;
  STDbg* previous = nullptr;
  while (STProc* proc = ST_NextProc(&s)) {
    seen.push_back(STDbg_StringFromISS(proc->dbg, proc->useName));
    if (proc->dbg != previous) {
      // Only the module being walked is loaded, in slot 2.
      EXPECT_EQ(table->tempDloSlots[2], proc->dbg->dloFile);
      int32_t loaded = 0;
      for (int32_t k = 0; k < 3; ++k) loaded += dnm->dloFiles[k].dbg != nullptr;
      EXPECT_EQ(loaded, 1);
      previous = proc->dbg;
      // The .dla stays open for the whole walk.
      EXPECT_EQ(ST_IsDlaCached(table), 1);
    }
  }
  ST_EndProcSearch(&s);
  EXPECT_EQ(seen, std::vector<std::string>({proc_name(2, 0), proc_name(2, 1), proc_name(0, 0),
                                            proc_name(0, 1), proc_name(1, 0), proc_name(1, 1)}));
  EXPECT_EQ(table->tempDloSlots[2], nullptr);
  EXPECT_EQ(ST_IsDlaCached(table), 0);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(dnm->dloFiles[k].dbg, nullptr);
  ST_Destroy(table);
}

TEST(DbgIteration, WithoutOffsetIndexInDloOrderAndOneOpen) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, p.dnm.c_str());
  ASSERT_NE(table, nullptr);
  STDbgIterator it;
  ST_StartDbgIteration(&it, table, nullptr, 0, 0);
  std::vector<std::string> first;
  while (STDbg* dbg = ST_NextDbg(&it)) {
    first.push_back(STDbg_StringFromISS(dbg, dbg->procs[0].useName));
    // The name may go: the walk reads from the file it holds open.
    if (first.size() == 1) {
      ASSERT_EQ(::rename(p.dla.c_str(), (p.dla + ".away").c_str()), 0);
    }
  }
  ST_EndDbgIteration(&it);
  EXPECT_EQ(first, std::vector<std::string>({proc_name(0, 0), proc_name(1, 0), proc_name(2, 0)}));
  // Permanent loads stay after the walk.
  STDnm* dnm = ST_DnmFromIDnm(table, 1);
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(dnm->dloFiles[k].dbgLoadType, 1);
  ST_Destroy(table);
}

TEST(DbgIteration, KindFiltersByConfiguration) {
  testsupport::TempDir dir;
  // flag n is bit n of the word.
  const std::vector<ModuleShape> modules = {
      {"a.dbo", 1 << 6},                           // browse information
      {"b.dbo", (1 << 5) | (1 << 7)},              // procedures and calls
      {"c.dbo", (1 << 10) | (1 << 9)},             // kind 16 and 13
      {"d.dbo", (1 << 0) | (1 << 6) | (1 << 10)},  // flag 0 excludes it from every filter
  };
  Program p;
  write_program(dir.path(), "prog", modules, {}, &p);
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, p.dnm.c_str());
  ASSERT_NE(table, nullptr);
  struct Case {
    int32_t configuration;
    int32_t dloFilter;
    std::vector<int32_t> modules;
  };
  const Case cases[] = {
      {0, 0, {0, 1, 2, 3}}, {7, 0, {0}},  {14, 0, {0}}, {8, 0, {1}},
      {13, 0, {2}},         {16, 0, {2}}, {17, 0, {}},  {0, 1, {1}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected;
    for (int32_t k : c.modules) {
      // Partial configurations may leave the procs out; ask by module.
      expected.push_back(modules[static_cast<size_t>(k)].base);
    }
    std::vector<std::string> seen;
    STDbgIterator it;
    ST_StartDbgIteration(&it, table, nullptr, c.configuration, 1);
    it.dloFilter = c.dloFilter;
    while (STDbg* dbg = ST_NextDbg(&it))
      seen.push_back(STDnm_StringFromISS(dbg->dnm, dbg->dloFile->baseName));
    ST_EndDbgIteration(&it);
    EXPECT_EQ(seen, expected) << "configuration " << c.configuration << " filter " << c.dloFilter;
  }
  ST_Destroy(table);
}

TEST(DbgIteration, SpecialDloFilesAndFailedModulesAreWalkedPast) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  // Module b's data is cut away: its load fails and the walk goes on.
  std::string bytes = testsupport::read_file(p.dla);
  bytes.replace(p.offsets[1], 16, std::string(16, '\0'));
  ASSERT_TRUE(testsupport::write_file(p.dla, bytes));
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, p.dnm.c_str());
  ASSERT_NE(table, nullptr);
  const std::string module = std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/dbg/full41.dbg";
  ASSERT_NE(ST_LoadSpecialDloFile(table, 3, module.c_str(), 0), nullptr);
  testsupport::MessageLog log;
  std::vector<std::string> seen = proc_walk(table, 0, 1);
  // Slot 0's records 0 to 2 are gone or stand for no module; record 3 holds
  // the special module.
  EXPECT_EQ(seen, std::vector<std::string>({"main", "puts", proc_name(0, 0), proc_name(0, 1),
                                            proc_name(2, 0), proc_name(2, 1)}));
  EXPECT_TRUE(log.has(GEN_LEVEL_ERROR, "<libst>: .dlo load failed for \"" + p.dla + "(b.dbo)\""))
      << log.joined();
  ST_Destroy(table);
}

TEST(RecordSearches, SectionsLabelsAndTypes) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  // Storage class 11 is Info; label classes 1 Data, 2 Procedure, 11
  // Undefined, 12 the special .dnm's address-taken label.
  attach_made_dnm(table, "empty.dnm", {}, {}, {});
  STDnm* a = attach_made_dnm(table, "a.dnm", {1, 11, 2}, {2, 1, 11, 5}, {5, 10});
  STDnm* b = attach_made_dnm(table, "b.dnm", {11, 3}, {1, 2}, {10});
  STLinkLabel_SetFlag(&a->linkLabels[3], 5, true);

  auto sections = [&](bool all) {
    std::vector<std::string> seen;
    STSearch s;
    ST_StartSectionSearch(&s, table, nullptr, 0);
    while (STSection* sec = all ? ST_NextSectionAll(&s) : ST_NextSection(&s))
      seen.push_back(std::string(sec->dnm == a ? "a" : "b") + std::to_string(sec->sc));
    ST_EndSectionSearch(&s);
    return seen;
  };
  EXPECT_EQ(sections(false), std::vector<std::string>({"a1", "a2", "b3"}));
  EXPECT_EQ(sections(true), std::vector<std::string>({"a1", "a11", "a2", "b11", "b3"}));

  using Next = STLinkLabel* (*)(STSearch*);
  struct Case {
    const char* name;
    Next next;
    int32_t filter;
    std::string expected;  // .dnm and class of each label
  };
  const Case cases[] = {
      {"all", ST_NextLinkLabel, 0, "s12 a2 a1 a11 a5 b1 b2"},
      {"proc", ST_NextProcLinkLabel, 0, "a2 b2"},
      {"proc or flag 5", ST_NextProcLinkLabel, 1, "a2 a5 b2"},
      {"data", ST_NextDataLinkLabel, 0, "a1 b1"},
      {"undefined", ST_NextUndefinedLinkLabel, 0, "a11"},
      {"proc or data", ST_NextProcOrDataLinkLabel, 0, "a2 a1 b1 b2"},
      {"proc or undefined", ST_NextProcOrUndefinedLinkLabel, 0, "a2 a11 b2"},
      {"proc, data or undefined", ST_NextProcDataOrUndefinedLinkLabel, 0, "a2 a1 a11 b1 b2"},
  };
  for (const Case& c : cases) {
    std::string seen;
    STSearch s;
    ST_StartLinkLabelSearch(&s, table, nullptr, 0);
    s.filter = c.filter;
    while (STLinkLabel* l = c.next(&s)) {
      const char* owner = l->dnm == a ? "a" : l->dnm == b ? "b" : "s";
      seen += std::string(seen.empty() ? "" : " ") + owner + std::to_string(l->llc);
    }
    ST_EndLinkLabelSearch(&s);
    EXPECT_EQ(seen, c.expected) << c.name;
  }

  int32_t types = 0, typedefs = 0;
  STSearch s;
  ST_StartUserTypeSearch(&s, table, nullptr, 0);
  while (ST_NextUserType(&s) != nullptr) ++types;
  ST_EndUserTypeSearch(&s);
  ST_StartUserTypeSearch(&s, table, nullptr, 0);
  while (STUserType* t = ST_NextTypedefUserType(&s)) typedefs += t->stm == 10;
  ST_EndUserTypeSearch(&s);
  EXPECT_EQ(types, 3);
  EXPECT_EQ(typedefs, 2);

  int32_t dlos = 0;
  ST_StartDloFileSearch(&s, table, nullptr, 0);
  while (ST_NextDloFile(&s) != nullptr) ++dlos;
  ST_EndDloFileSearch(&s);
  EXPECT_EQ(dlos, 1);  // the special .dnm's one record
  ST_StartSourceFileSearch(&s, table, nullptr, 0);
  EXPECT_EQ(ST_NextSourceFile(&s), nullptr);
  ST_EndSourceFileSearch(&s);
  ST_StartLinkAgainstSearch(&s, table, nullptr, 0);
  EXPECT_EQ(ST_NextLinkAgainst(&s), nullptr);
  ST_EndLinkAgainstSearch(&s);
  ST_Destroy(table);
}

// A module with twelve line stabs for the accessors of a proc.
struct Stabs {
  STDbg dbg{};
  STLineStab stabs[12]{};
  STProc proc{};
  Stabs() {
    for (int32_t i = 0; i < 12; ++i) stabs[i].iLine = 100 + i;
    dbg.lineStabs = stabs;
    dbg.lineStabCount = 12;
    proc.dbg = &dbg;
    proc.iLineStab = 5;
    proc.iLineStabMax = 9;
    proc.iLineStabFirstByILine = -1;
    proc.iLine = 42;
  }
  void hide(int32_t i) { STLineStab_SetField(&stabs[i], STLS_HIDDEN, 1); }
};

TEST(ProcLineStabs, AccessorsOfAProc) {
  Stabs m;
  EXPECT_EQ(ST_FirstLineStabFromProc(&m.proc), &m.stabs[5]);
  EXPECT_EQ(ST_EntryLineStabFromProc(&m.proc), &m.stabs[5]);
  EXPECT_EQ(ST_LastLineStabFromProc(&m.proc), &m.stabs[8]);
  EXPECT_EQ(ST_EndLineStabFromProc(&m.proc), &m.stabs[9]);
  m.proc.iLineStabFirstByILine = 7;
  EXPECT_EQ(ST_EntryLineStabFromProc(&m.proc), &m.stabs[7]);
  EXPECT_EQ(ST_PrevILineFromProcAndLineStab(&m.proc, &m.stabs[5]), 42);
  EXPECT_EQ(ST_PrevILineFromProcAndLineStab(&m.proc, &m.stabs[7]), 106);
  EXPECT_EQ(ST_PrevILineFromProcAndLineStab(nullptr, &m.stabs[7]), -1);
  // A proc whose stabs end at the table's end still has an end position.
  m.proc.iLineStab = 10;
  m.proc.iLineStabMax = 12;
  EXPECT_EQ(ST_EndLineStabFromProc(&m.proc), &m.stabs[0] + 12);
  // No stabs: null everywhere, and the previous-line accessor says so.
  m.proc.iLineStab = m.proc.iLineStabMax = 4;
  testsupport::MessageLog log;
  EXPECT_EQ(ST_FirstLineStabFromProc(&m.proc), nullptr);
  EXPECT_EQ(ST_LastLineStabFromProc(&m.proc), nullptr);
  EXPECT_EQ(ST_EndLineStabFromProc(&m.proc), nullptr);
  EXPECT_EQ(ST_FirstLineStabPastFlaggedFromProc(&m.proc), nullptr);
  EXPECT_EQ(ST_PrevILineFromProcAndLineStab(&m.proc, &m.stabs[4]), -1);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_PrevILineFromProcAndLineStab]");
  EXPECT_EQ(ST_FirstLineStabFromProc(nullptr), nullptr);
}

TEST(ProcLineStabs, HiddenStabsAreSkipped) {
  struct Case {
    std::vector<int32_t> hidden;
    int32_t first;  // -1: null
  };
  const Case cases[] = {{{}, 5}, {{5, 6}, 7}, {{5, 6, 7, 8}, -1}, {{6, 9}, 5}, {{5, 7}, 6}};
  for (const Case& c : cases) {
    Stabs m;
    for (int32_t i : c.hidden) m.hide(i);
    m.hide(9);  // past the end: never looked at
    STLineStab* got = ST_FirstLineStabPastFlaggedFromProc(&m.proc);
    EXPECT_EQ(got, c.first < 0 ? nullptr : &m.stabs[c.first]) << c.first;
  }
}

}  // namespace
}  // namespace sttest

namespace sttest {
namespace {

// The program as the demux core meets it: an ELF file with its .dnm and .dla
// beside it, the OS-awareness .dbg in the ELF file's ".osa" section.
TEST(MainRoad, ProgramAndOsAwarenessEndToEnd) {
  testsupport::TempDir dir;
  const std::string data = std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/";
  const std::string elf = dir.file("kernel.elf");
  ASSERT_TRUE(testsupport::write_file(elf, testsupport::read_file(data + "osa/kernel.elf")));
  const uint64_t osa =
      std::stoull(testsupport::read_file(data + "osa/kernel.osa-offset"), nullptr, 16);
  // Sections: .text (Text), .comment (Info), .data (Data); the names are
  // the leading strings after the modules' two each.
  std::vector<ModuleShape> modules = {{"a.dbo"}, {"b.dbo"}};
  Program p;
  p.dnm = dir.file("kernel.dnm");
  p.dla = dir.file("kernel.dla");
  write_modules(dir.path(), modules, &p);
  auto a = testsupport::run_child("/usr/bin/ar", {"ar", "rcD", p.dla, p.dbgs[1], p.dbgs[0]});
  ASSERT_EQ(a.exit_status, 0) << a.err;
  for (const auto& [member, at] : ar_members(p.dla)) p.offsets.push_back(at);
  std::swap(p.offsets[0], p.offsets[1]);  // member order b, a
  DnmShape shape = program_shape(modules, {1, 0}, p.offsets);
  const char* section =
      "{\"name\":0,\"secondName\":0,\"start\":\"%s\",\"end\":\"%s\",\"value1\":\"0x0\","
      "\"value2\":\"0x0\",\"value3\":0,\"value4\":0,\"sectionNumber\":%d,\"value5\":-1,"
      "\"linkedSectionNumber\":-1,\"sc\":%d,\"flags\":0}";
  char one[512], two[512], three[512];
  std::snprintf(one, sizeof one, section, "0x1000", "0x2000", 1, 1);
  std::snprintf(two, sizeof two, section, "0x0", "0x0", 2, 11);
  std::snprintf(three, sizeof three, section, "0x3000", "0x3100", 3, 2);
  shape.extraTables += std::string(",\"1\":[") + one + "," + two + "," + three + "]";
  write_dnm(p.dnm, shape);

  RecordingClient client;
  STSymbolTable* table = ST_Create(&client.table, client.data(), elf.c_str(), nullptr);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->attachedCount, 2);
  testsupport::MessageLog log;
  STDbg* awareness = ST_LoadSpecialDloFileFromOffset(table, elf.c_str(), 1, osa, 1);
  ASSERT_NE(awareness, nullptr) << log.joined();
  EXPECT_EQ(ST_SpecialDbg(table), awareness);

  // Every proc: the awareness module's, then the program's in .dla order.
  std::vector<std::string> seen = proc_walk(table, 0, 1);
  EXPECT_EQ(seen, std::vector<std::string>({"main", "puts", proc_name(1, 0), proc_name(1, 1),
                                            proc_name(0, 0), proc_name(0, 1)}));
  EXPECT_EQ(ST_SpecialDbg(table), awareness);  // a permanent special module stays

  std::vector<uint8_t> classes;
  STSearch s;
  ST_StartSectionSearch(&s, table, nullptr, 0);
  while (STSection* sec = ST_NextSection(&s)) classes.push_back(sec->sc);
  ST_EndSectionSearch(&s);
  EXPECT_EQ(classes, std::vector<uint8_t>({1, 2}));
  EXPECT_EQ(log.size(), 0u) << log.joined();
  ST_Destroy(table);
}

}  // namespace
}  // namespace sttest
