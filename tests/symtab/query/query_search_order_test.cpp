// The scope of a search picks the order in which the attached .dnm files
// are asked: three programs written by stgen with their .dla, attached to
// one symbol table behind the special .dnm, each defining the same names,
// the same addresses and the same section. Which program answers (and the
// order of a collected list) shows the order a handle's iDnm selected.
#include <gtest/gtest.h>

#include <string>

#include "base/tables/gadr.h"
#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DnmDescription;

using sttest::adr;

constexpr uint32_t kFlag15 = 1u << 15;

class HandleSearchOrder : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* programs_[4] = {};  // by iDnm; slot 0 is the special .dnm

  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  // Program k: one module (procedure m0kx at 0x1000 in every program) and
  // the same names everywhere; the attribute's value says which program.
  void write_program(int32_t k, std::string* path) {
    const std::string module = dir_.file("m" + std::to_string(k) + ".dbo");
    sttest::write_module(module, k);
    const std::string magic = "\"..bof.prog" + std::to_string(k) + "..prog" + std::to_string(k) +
                              ".dnm..00000020..00000000\"";
    DnmDescription d;
    d.set("magic", magic);
    d.set("origMagic", magic);
    d.dlo({.name = "m.dbo", .base = "m.dbo", .magic = sttest::module_magic(k)});
    d.label({.use = sttest::proc_name(k, 0), .iDbg = 0, .iSym = 0, .adr = 0x1000, .size = 0x40});
    d.label(
        {.use = "shared", .mangle = "_Z6sharedv", .link = "shared@@", .adr = 0x5000, .size = 0x10});
    d.label({.use = "ref", .link = "ref@@", .llc = 11, .flags = kFlag15});
    d.section({.name = ".text", .start = 0x1000, .end = 0x6000, .number = 0});
    d.stub({.link = "stubbed@@", .adr = 0x7000, .size = 8});
    d.attribute("build.tool", std::to_string(k));
    d.define({"which", std::to_string(k)});  // lower case: found by every handle
    d.values(STDNM_HASH_DEFINE_HASHS, {0});  // one bucket, holding it
    *path = dir_.file("prog" + std::to_string(k) + ".dnm");
    ASSERT_TRUE(d.write_program(*path, dir_.file("prog" + std::to_string(k) + ".dla"), {module}));
  }

  void SetUp() override {
    std::string paths[4];
    for (int32_t k = 1; k <= 3; ++k) {
      ASSERT_NO_FATAL_FAILURE(write_program(k, &paths[k]));
    }
    table_ = ST_Create(nullptr, 0, nullptr, paths[1].c_str());
    ASSERT_NE(table_, nullptr);
    ASSERT_NE(ST_LoadDnmFile(table_, nullptr, paths[2].c_str(), 0, 0), nullptr);
    ASSERT_NE(ST_LoadDnmFile(table_, nullptr, paths[3].c_str(), 0, 0), nullptr);
    ASSERT_EQ(table_->attachedCount, 4);
    for (int32_t k = 0; k <= 3; ++k) {
      programs_[k] = ST_DnmFromIDnm(table_, k);
      ASSERT_NE(programs_[k], nullptr);
    }
    for (int32_t k = 1; k <= 3; ++k) {
      ASSERT_STREQ(STDnm_AttributeValueFromName(programs_[k], "build.tool"),
                   std::to_string(k).c_str());
    }
  }

  // Which program a record of a .dnm belongs to: "1".."3", "0" for the
  // special .dnm, "-" for none.
  std::string program(const STDnm* dnm) const {
    if (dnm == nullptr) return "-";
    for (int32_t k = 0; k <= 3; ++k)
      if (programs_[k] == dnm) return std::to_string(k);
    return "?";
  }

  // The programs in the order a collected search lists them.
  std::string listed(const STSymHandle* h) const {
    STList* list = ST_LinkLabelListFromUseName(table_, h, "shared", 1, 15);
    std::string out;
    if (list != nullptr)
      for (int32_t i = 0; i < list->count; ++i)
        out += program(static_cast<STLinkLabel*>(list->items[i])->dnm);
    STList_FreeSearchResult(list);
    return out;
  }

  // The attribute values in the order the attribute walk collects them.
  std::string attribute_values(const STSymHandle* h) const {
    STList* values = STList_Create(table_);
    EXPECT_EQ(ST_AttributeValuesFromName(table_, h, "build.", values), 0);
    std::string out;
    for (int32_t i = 0; i < values->count; ++i) out += static_cast<char*>(values->items[i]);
    STList_FreeSearchResult(values);
    return out;
  }

  // Which program answers each first-hit search, in one string per search.
  std::string first_hits(const STSymHandle* h) const {
    const gadr inShared = adr(0x5004), inProc = adr(0x1004);
    std::string out;
    auto label = [&](const STLinkLabel* l) { out += program(l != nullptr ? l->dnm : nullptr); };
    label(ST_LinkLabelFromUseName(table_, h, "shared", 2));
    label(ST_LinkLabelFromMangledName(table_, h, "_Z6sharedv", 2));
    label(ST_LinkLabelFromLinkName(table_, h, "shared@@"));
    label(ST_LinkLabelFromAdr(table_, h, &inShared, 1));
    const STSection* byName = ST_SectionFromName(table_, h, ".text");
    out += program(byName != nullptr ? byName->dnm : nullptr);
    const STSection* byAdr = ST_SectionFromAdr(table_, h, &inShared, 1);
    out += program(byAdr != nullptr ? byAdr->dnm : nullptr);
    const char* value = ST_AttributeValueFromName(table_, h, "build.tool");
    out += value != nullptr ? value : "-";
    STDnm* dloDnm = nullptr;
    EXPECT_EQ(ST_IDloFileFromDloFileName(table_, h, "m.dbo", 0, &dloDnm), 0);
    out += program(dloDnm);
    const STProc* proc = ST_ProcFromAdr(table_, h, &inProc);
    out += program(proc != nullptr && proc->dbg != nullptr ? proc->dbg->dnm : nullptr);
    const STHashDefineHit define = ST_HashDefineFromName(table_, h, "which");
    out += define.dnmDefine != nullptr ? ST_ValueFromHashDefine(define.dnmDefine) : "-";
    return out;
  }

  // The program of the fallback a link-name search settles on when every
  // program only refers to the name: the last in the order.
  std::string fallback(const STSymHandle* h) const {
    const STLinkLabel* l = ST_LinkLabelFromLinkName(table_, h, "ref@@");
    return program(l != nullptr ? l->dnm : nullptr);
  }
};

// The orders by policy and starting slot: self first (0), ascending without
// self (3), descending (5), self then nearest first (6); -1 is the order of
// the special .dnm in slot 0.
TEST_F(HandleSearchOrder, HandleIDnmSelectsThatDnmsOrder) {
  struct Case {
    int32_t dsop, iDnm;
    const char* order;  // programs in search order
  };
  const Case cases[] = {
      {0, -1, "123"}, {0, 0, "123"}, {0, 1, "123"},  {0, 2, "213"}, {0, 3, "312"},
      {3, 2, "123"},  {3, 3, "123"}, {5, -1, "321"}, {5, 1, "321"}, {6, -1, "321"},
      {6, 1, "132"},  {6, 2, "213"}, {6, 3, "321"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("dsop " + std::to_string(c.dsop) + ", iDnm " + std::to_string(c.iDnm));
    ASSERT_EQ(ST_SetSearchOrderPolicy(table_, c.dsop), 0);
    STSymHandle h;
    if (c.iDnm >= 0)
      ASSERT_EQ(ST_SymHandleInitForDnm(&h, table_, programs_[c.iDnm]), 0);
    else
      ASSERT_EQ(ST_SymHandleInit(&h, table_), 0);
    ASSERT_EQ(h.iDnm, c.iDnm);
    const std::string order = c.order;
    EXPECT_EQ(listed(&h), order);
    EXPECT_EQ(attribute_values(&h), order);
    // Every first-hit search answers from the first program of the order.
    EXPECT_EQ(first_hits(&h), std::string(10, order[0]));
    EXPECT_EQ(fallback(&h), order.substr(2));
    // The handle with no .dnm searches exactly as no handle does.
    if (c.iDnm == -1) {
      EXPECT_EQ(listed(nullptr), order);
      EXPECT_EQ(attribute_values(nullptr), order);
      EXPECT_EQ(first_hits(nullptr), std::string(10, order[0]));
      EXPECT_EQ(fallback(nullptr), order.substr(2));
    }
  }
  EXPECT_EQ(table_->dlaHoldCount, 0);
}

// Scopes found through a label, a module or an address carry their .dnm's
// order into the searches, as a scope set from the .dnm itself does.
TEST_F(HandleSearchOrder, ScopesFromRecordsCarryTheirOrder) {
  STLinkLabel* m03 = ST_LinkLabelFromDnmAndUseName(programs_[3], nullptr, "m03x", 2);
  ASSERT_NE(m03, nullptr);
  STSymHandle byLabel;
  ST_SymHandleInitForLinkLabel(&byLabel, table_, m03);
  EXPECT_EQ(byLabel.iDnm, 3);
  EXPECT_EQ(first_hits(&byLabel), "3333333333");
  EXPECT_EQ(listed(&byLabel), "312");

  const STProc* proc = ST_ProcFromLinkLabel(m03);
  ASSERT_NE(proc, nullptr);
  STSymHandle byDbg;
  ST_SymHandleInitForDbg(&byDbg, table_, proc->dbg);
  EXPECT_EQ(byDbg.iDnm, 3);
  EXPECT_EQ(listed(&byDbg), "312");

  // The address is inside every program's procedure: the scope takes the
  // default order's first (program 1), and a procedure seen from program 2
  // is program 2's.
  const gadr inProc = adr(0x1004);
  STSymHandle byAdr;
  ST_SymHandleInitForAdr(&byAdr, table_, &inProc);
  EXPECT_EQ(byAdr.iDnm, 1);
  EXPECT_STREQ(ST_UseNameFromProc(byAdr.proc), "m01x");
  STSymHandle from2;
  ST_SymHandleInitForDnm(&from2, table_, programs_[2]);
  EXPECT_STREQ(ST_UseNameFromProc(ST_ProcFromAdr(table_, &from2, &inProc)), "m02x");
  STSymHandle byProc;
  ST_SymHandleInitForProc(&byProc, table_, ST_ProcFromAdr(table_, &from2, &inProc));
  EXPECT_EQ(byProc.iDnm, 2);
  EXPECT_EQ(listed(&byProc), "213");
}

// A name only one program holds is found from every scope: the scope
// changes the order, never which files are asked.
TEST_F(HandleSearchOrder, EveryScopeAsksEveryFile) {
  for (int32_t iDnm = -1; iDnm <= 3; ++iDnm) {
    SCOPED_TRACE(iDnm);
    STSymHandle h;
    ST_SymHandleInit(&h, table_);
    h.iDnm = iDnm;
    for (int32_t k = 1; k <= 3; ++k) {
      const std::string name = sttest::proc_name(k, 0);
      const STLinkLabel* l = ST_LinkLabelFromUseName(table_, &h, name.c_str(), 2);
      EXPECT_EQ(program(l != nullptr ? l->dnm : nullptr), std::to_string(k)) << name;
    }
  }
}

}  // namespace
