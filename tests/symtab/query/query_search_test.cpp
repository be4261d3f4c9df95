// Searches across two attached .dnm files written by stgen: first hits in
// the search order, the link-name fallback, the use-name prefix list, the
// sized-label list, linked sections, dlo files by name and result lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/tables/gadr.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

using sttest::DnmDescription;

using sttest::adr;

// Set on labels that only refer to a name defined elsewhere. The link-name search passes over such
// a label while it looks for a definition and returns it only when no better label turns up.
constexpr uint32_t kFlag15 = 1u << 15;

// Attaches a.dnm first and b.dnm second, so a hit in a_ wins over an equal hit in b_. Both
// pointers are borrowed from table_, and the tests compare against them to tell which file
// answered.
class Searches : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  STSymbolTable* table_ = nullptr;
  STDnm* a_ = nullptr;
  STDnm* b_ = nullptr;

  // Also runs when an ASSERT in SetUp stopped it before the table existed, hence the null check.
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  void SetUp() override {
    DnmDescription a;
    a.dlo({.name = "/p/a.dbo", .base = "a.dbo", .magic = "..bof.a.."});
    // The order of these calls fixes the indices in linkLabels: abd is 2 and plain is 5, and tests
    // name both by index. A label inserted before them would shift those expectations. Labels that
    // give no llc come out as 2.
    a.label({.use = "abc", .adr = 0x1000, .size = 0x10});
    a.label({.use = "ABCdef", .adr = 0x1010, .size = 4, .sc = ST_SC_DATA, .llc = 1});
    a.label({.use = "abd", .adr = 0x1020, .size = 4});
    a.label({.use = "ext", .link = "ext@@", .llc = 11, .flags = kFlag15});
    a.label({.use = "only", .link = "only@@", .llc = 11, .flags = kFlag15});
    a.label({.use = "plain", .link = "plain@@", .llc = 11});
    // Linked to section 1, which is .rom. An address keeps its offset across the link, so 0x1234
    // in .text corresponds to 0x40234 in .rom.
    a.section({.name = ".text",
               .start = 0x1000,
               .end = 0x2000,
               .number = 0,
               .flags = 1u << 8,
               .linked = 1});
    a.section({.name = ".rom", .start = 0x40000, .end = 0x41000, .number = 1, .sc = ST_SC_DATA});
    a.attribute("build.tool", "4");
    DnmDescription b;
    b.set("magic", "\"..bof.prog2..prog2.dnm..00000020..00000000\"");
    b.set("origMagic", "\"..bof.prog2..prog2.dnm..00000020..00000000\"");
    b.dlo({.name = "/p/b.dbo", .base = "b.dbo", .magic = "..bof.b.."});
    // Shares base name and magic with the dlo file of a.dnm, so a lookup by either must be settled
    // by search order, while the full name /q/a.dbo still singles this one out.
    b.dlo({.name = "/q/a.dbo", .base = "a.dbo", .magic = "..bof.a.."});
    // Size 0 keeps this label out of the sized list, yet the prefix search still finds it.
    b.label({.use = "abc_1", .adr = 0x8000, .size = 0});
    // The definition that matches the flagged reference in a.dnm, placed in the later file so that
    // a search has to walk past the reference to reach it.
    b.label({.use = "ext", .link = "ext@@", .adr = 0x8010, .size = 8});
    b.label({.use = "only", .link = "only@@", .llc = 11, .flags = kFlag15});
    b.label({.use = "ABC", .adr = 0x8020, .size = 8});
    b.section({.name = ".data", .start = 0x8000, .end = 0x9000, .number = 0, .sc = ST_SC_DATA});
    // Start equals end, so the size is 0. The name repeats the .text of a.dnm, which makes the
    // lookup by name depend on file order.
    b.section({.name = ".text", .start = 0x7000, .end = 0x7000, .number = 1});
    b.attribute("build.tool", "2");
    b.attribute("build.other", "x");
    for (auto [d, name] : {std::pair{&a, "a.dnm"}, std::pair{&b, "b.dnm"}}) {
      const std::string path = dir_.file(name);
      ASSERT_TRUE(testsupport::write_file(path + ".json", d->json()));
      auto w = sttest::run_stgen({"write", path + ".json", path});
      ASSERT_EQ(w.exit_status, 0) << w.err;
    }
    table_ = ST_Create(nullptr, 0, nullptr, dir_.file("a.dnm").c_str());
    ASSERT_NE(table_, nullptr);
    b_ = ST_LoadDnmFile(table_, nullptr, dir_.file("b.dnm").c_str(), 0, 0);
    ASSERT_NE(b_, nullptr);
    // ST_Create hands back only the table, so the file it attached is fetched by its iDnm, which
    // is 1 for the first file.
    a_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(a_, nullptr);
  }

  // A null list gives an empty vector, so a test that cares about null versus empty has to check
  // the list pointer itself.
  static std::vector<std::string> names(STList* list) {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->count; ++i)
      out.push_back(ST_UseNameFromLinkLabel(static_cast<STLinkLabel*>(list->items[i])));
    // The slot after the last item must exist and hold null, so a list can also be walked without
    // its count.
    EXPECT_EQ(list->items[list->count], nullptr);
    return out;
  }
};

TEST_F(Searches, FirstHitsInSearchOrder) {
  const gadr text = adr(0x1004), data = adr(0x8004), nowhere = adr(0x100);
  // The last argument selects label classes. With 2 the Undefined ext of a.dnm (llc 11) is passed
  // over and the definition in b.dnm is found; with 11 the reference in a.dnm is accepted at once.
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, nullptr, "ext", 2)->dnm, b_);
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, nullptr, "ext", 11)->dnm, a_);
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, nullptr, "nope", 2), nullptr);
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, nullptr, "", 2), nullptr);
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, nullptr, nullptr, 2), nullptr);
  // Label abc covers 0x1000 up to 0x1010, so 0x1004 falls inside it, whereas 0x100 lies below
  // every label and section of both files.
  EXPECT_STREQ(ST_UseNameFromLinkLabel(ST_LinkLabelFromAdr(table_, nullptr, &text, 1)), "abc");
  EXPECT_EQ(ST_LinkLabelFromAdr(table_, nullptr, &nowhere, 1), nullptr);
  EXPECT_STREQ(ST_NameFromSection(ST_SectionFromAdr(table_, nullptr, &data, 1)), ".data");
  EXPECT_EQ(ST_ScFromAdr(table_, nullptr, &data, 1), ST_SC_DATA);
  EXPECT_EQ(ST_ScFromAdr(table_, nullptr, &nowhere, 1), 0);
  EXPECT_EQ(ST_SectionFromName(table_, nullptr, ".text")->dnm, a_);
  EXPECT_EQ(ST_SizeFromSection(ST_SectionFromName(table_, nullptr, ".text")), 0x1000);
  EXPECT_EQ(ST_SizeFromSection(&b_->sections[1]), 0);
  EXPECT_EQ(ST_SectionFromName(table_, nullptr, ""), nullptr);
  // Both files carry build.tool; the value 4 comes from a.dnm, the first in the order, and not the
  // 2 from b.dnm.
  EXPECT_STREQ(ST_AttributeValueFromName(table_, nullptr, "build.tool"), "4");
  EXPECT_EQ(ST_AttributeValueFromName(table_, nullptr, "build.none"), nullptr);
  EXPECT_EQ(ST_DloFileFromUpdateName(table_, "..bof.a..")->dnm, a_);
  EXPECT_EQ(ST_DloFileFromUpdateName(table_, "..bof.b..")->dnm, b_);
  EXPECT_EQ(ST_DloFileFromUpdateName(table_, "/p/b.dbo"), nullptr);  // the name is not asked
  EXPECT_STREQ(ST_ExecPathFromDnm(nullptr), "");

  // A handle of iDnm -1 searches as no handle does; a case-insensitive
  // handle finds names in any case.
  STSymHandle h;
  ST_SymHandleInit(&h, table_);
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, &h, "ext", 15),
            ST_LinkLabelFromUseName(table_, nullptr, "ext", 15));
  // The handle is still case-sensitive here, so EXT finds nothing; after the next call the same
  // lookup reaches ext in b.dnm.
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, &h, "EXT", 2), nullptr);
  ST_SymHandleSetIgnoreCase(&h, 1);
  EXPECT_EQ(ST_LinkLabelFromUseName(table_, &h, "EXT", 2)->dnm, b_);
  EXPECT_EQ(ST_LinkLabelFromDnmAndUseName(a_, &h, "ABD", 2), &a_->linkLabels[2]);
  EXPECT_EQ(ST_LinkLabelFromDnmAndUseName(nullptr, &h, "abd", 2), nullptr);
  // Every walk, ended by a hit or not, released its hold on the .dla cache.
  EXPECT_EQ(table_->dlaHoldCount, 0);
}

TEST_F(Searches, NothingAttachedAnswersNothing) {
  STSymbolTable* empty = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  const gadr a = adr(0x1000);
  EXPECT_EQ(ST_LinkLabelFromUseName(empty, nullptr, "abc", 15), nullptr);
  EXPECT_EQ(ST_LinkLabelFromLinkName(empty, nullptr, "ext@@"), nullptr);
  EXPECT_EQ(ST_SectionFromAdr(empty, nullptr, &a, 1), nullptr);
  EXPECT_EQ(ST_LinkLabelListFromUseName(empty, nullptr, "abc", 0, 15), nullptr);
  // Unlike the prefix list above, which is null when nothing is found, this call returns a real
  // list with count 0 that must be freed.
  STList* sized = ST_SizedLinkLabelListFromSymbolTable(empty, 0);
  ASSERT_NE(sized, nullptr);
  EXPECT_EQ(sized->count, 0);
  STList_FreeSearchResult(sized);
  STList_FreeSearchResult(nullptr);
  // TearDown destroys only table_, so this second table is released here.
  ST_Destroy(empty);
}

TEST_F(Searches, LinkNameFallsBackToTheLastReference) {
  // Defined in the later file: the definition wins over the earlier
  // reference.
  STLinkLabel* ext = ST_LinkLabelFromLinkName(table_, nullptr, "ext@@");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->dnm, b_);
  EXPECT_EQ(ext->llc, 2);
  // Defined nowhere: the last flagged reference in the order.
  STLinkLabel* only = ST_LinkLabelFromLinkName(table_, nullptr, "only@@");
  ASSERT_NE(only, nullptr);
  // Both files hold a flagged reference to only@@. Each one met replaces the one before, so the
  // result is that of b.dnm and not the first hit.
  EXPECT_EQ(only->dnm, b_);
  // An Undefined label without flag 15 is a plain hit.
  EXPECT_EQ(ST_LinkLabelFromLinkName(table_, nullptr, "plain@@"), &a_->linkLabels[5]);
  EXPECT_EQ(ST_LinkLabelFromLinkName(table_, nullptr, ""), nullptr);
}

TEST_F(Searches, UseNamePrefixLists) {
  struct Case {
    const char* prefix;
    int32_t exactCase;
    int32_t llc;
    std::vector<std::string> labels;
  };
  // With classes limited to 2, ABCdef drops out because its llc is 1. ABC sorts before abc_1
  // since, once folded, it is a prefix of it.
  const Case cases[] = {
      {"abc", 0, 15, {"abc", "ABCdef", "ABC", "abc_1"}},
      {"abc", 1, 15, {"abc", "abc_1"}},
      {"abc", 0, 2, {"abc", "ABC", "abc_1"}},
      {"ABC", 1, 15, {"ABCdef", "ABC"}},
      {"ab", 0, 15, {"abc", "ABCdef", "abd", "ABC", "abc_1"}},
      {"abx", 0, 15, {}},
  };
  for (const Case& c : cases) {
    STList* list = ST_LinkLabelListFromUseName(table_, nullptr, c.prefix, c.exactCase, c.llc);
    std::vector<std::string> got = names(list);
    // Files in search order; within one, the case-folded index order.
    EXPECT_EQ(got, c.labels) << c.prefix << " " << c.exactCase << " " << c.llc;
    // A search without a hit returns null and not an empty list. names() hides that difference, so
    // it is checked separately, and the free below then receives null.
    if (c.labels.empty()) {
      EXPECT_EQ(list, nullptr);
    }
    STList_FreeSearchResult(list);
  }
}

TEST_F(Searches, SizedLabels) {
  STList* all = ST_SizedLinkLabelListFromSymbolTable(table_, 0);
  // Labels of size 0 or without a size are left out: abc_1, and the references ext, only and plain
  // in a.dnm. Here ext precedes ABC, so the list keeps the order of the labels in the file and not
  // the folded name order of the prefix list.
  EXPECT_EQ(names(all), std::vector<std::string>({"abc", "ABCdef", "abd", "ext", "ABC"}));
  STList_FreeSearchResult(all);
  // A nonzero second argument drops ABCdef, the one label described with ST_SC_DATA.
  STList* procs = ST_SizedLinkLabelListFromSymbolTable(table_, 1);
  EXPECT_EQ(names(procs), std::vector<std::string>({"abc", "abd", "ext", "ABC"}));
  STList_FreeSearchResult(procs);
}

TEST_F(Searches, LinkedSectionsAttributesAndDloFiles) {
  const gadr in = adr(0x1234), out_of = adr(0x8004);
  gadr out;
  // The offset 0x1234 - 0x1000 = 0x234 is added to the start of .rom, 0x40000, which gives
  // 0x40234.
  EXPECT_EQ(ST_AdrInLinkedSectionFromAdr(table_, nullptr, &in, 1, &out), 1);
  EXPECT_EQ(gadr_to_u64(&out), 0x40234u);
  // On a 0 result the output is still written, with the input address. It held 0x40234 from the
  // call before, so reading 0x1234 shows that it was overwritten.
  EXPECT_EQ(ST_AdrInOtherLinkedSectionFromAdr(table_, nullptr, &in, 1, &out), 0);
  EXPECT_EQ(gadr_to_u64(&out), 0x1234u);
  EXPECT_EQ(ST_AdrInLinkedSectionFromAdr(table_, nullptr, &out_of, 1, &out), 0);
  EXPECT_EQ(gadr_to_u64(&out), 0x8004u);

  STList* values = STList_Create(table_);
  // Here 0 means success. The name acts as a prefix and values are appended file by file, so
  // build.tool contributes both 4 and 2. An empty prefix or a null list is refused with 1.
  EXPECT_EQ(ST_AttributeValuesFromName(table_, nullptr, "build.", values), 0);
  std::vector<std::string> got;
  for (int32_t i = 0; i < values->count; ++i) got.push_back(static_cast<char*>(values->items[i]));
  EXPECT_EQ(got, std::vector<std::string>({"4", "2", "x"}));
  EXPECT_EQ(ST_AttributeValuesFromName(table_, nullptr, "", values), 1);
  EXPECT_EQ(ST_AttributeValuesFromName(table_, nullptr, "build.", nullptr), 1);
  STList_FreeSearchResult(values);

  STDnm* where = nullptr;
  // With 1 as the fourth argument the base name is compared, with 0 the full name. That is why
  // a.dbo is found in the first call and gives -1 and a null file in the third.
  EXPECT_EQ(ST_IDloFileFromDloFileName(table_, nullptr, "a.dbo", 1, &where), 0);
  EXPECT_EQ(where, a_);
  EXPECT_EQ(ST_IDloFileFromDloFileName(table_, nullptr, "/q/a.dbo", 0, &where), 1);
  EXPECT_EQ(where, b_);
  EXPECT_EQ(ST_IDloFileFromDloFileName(table_, nullptr, "a.dbo", 0, &where), -1);
  EXPECT_EQ(where, nullptr);
  // The index counts within one file: b.dbo is 0 in b.dnm although a.dnm has a dlo file 0 as well.
  EXPECT_EQ(ST_IDloFileFromBaseName(table_, nullptr, "b.dbo"), 0);
  EXPECT_EQ(ST_IDloFileFromName(table_, nullptr, "/p/b.dbo"), 0);
  EXPECT_EQ(ST_DloFileFromName(table_, nullptr, "/q/a.dbo"), &b_->dloFiles[1]);
  EXPECT_EQ(ST_DloFileFromName(table_, nullptr, "x"), nullptr);
  EXPECT_STREQ(ST_NameFromIDloFile(b_, 1), "/q/a.dbo");
  // An index of -1, the not-found result of the lookups above, gives an empty string and not null.
  EXPECT_STREQ(ST_NameFromIDloFile(b_, -1), "");
}

TEST(SearchLists, CopiesAndCapacities) {
  // A negative capacity allocates no item array at all, and freeing such a list must still work.
  STList* none = STList_CreateWithCapacity(nullptr, -1);
  EXPECT_EQ(none->items, nullptr);
  EXPECT_EQ(none->capacity, 0);
  STList_FreeSearchResult(none);
  STList* list = STList_CreateWithCapacity(nullptr, 2);
  // One slot more than requested is reserved for the closing null.
  EXPECT_EQ(list->capacity, 3);
  EXPECT_EQ(list->items[0], nullptr);
  int x = 1, y = 2, z = 3;
  EXPECT_EQ(STList_Add(list, &x), 0);
  // A null item would look like the end of the list, so it is refused with 1 and not counted; a
  // null list gives -1. The count of 3 further down confirms that neither call added anything.
  EXPECT_EQ(STList_Add(list, nullptr), 1);
  EXPECT_EQ(STList_Add(nullptr, &x), -1);
  EXPECT_EQ(STList_Add(list, &y), 0);
  EXPECT_EQ(STList_Add(list, &z), 0);  // grows
  EXPECT_EQ(list->count, 3);
  STList* copy = STList_Copy(list);
  ASSERT_EQ(copy->count, 3);
  EXPECT_EQ(copy->items[2], &z);
  EXPECT_EQ(copy->items[3], nullptr);
  EXPECT_EQ(STList_Copy(nullptr), nullptr);
  STList* into = STList_CreateWithCapacity(nullptr, 0);
  EXPECT_EQ(STList_CopyInto(into, list), 0);
  EXPECT_EQ(into->count, 3);
  EXPECT_EQ(into->items[1], &y);
  EXPECT_EQ(into->items[3], nullptr);
  EXPECT_EQ(STList_CopyInto(nullptr, list), 1);
  EXPECT_EQ(STList_ClearSearchResult(into), 0);
  EXPECT_EQ(into->count, 0);
  EXPECT_EQ(STList_ClearSearchResult(nullptr), -1);
  for (STList* l : {list, copy, into}) STList_FreeSearchResult(l);

  // A list that owns copies of its items: the copy owns its own, so both
  // lists can be freed (the sanitizer reports a double free otherwise).
  STList* owning = STList_CreateWithCopySize(nullptr, sizeof(int));
  STList_Add(owning, &x);
  STList_Add(owning, &y);
  STList* twin = STList_Copy(owning);
  ASSERT_EQ(twin->count, 2);
  EXPECT_NE(twin->items[0], owning->items[0]);
  EXPECT_EQ(*static_cast<int*>(twin->items[1]), 2);
  STList_FreeSearchResult(owning);
  // Read after the source list is gone, so the value must come from storage that belongs to the
  // copy.
  EXPECT_EQ(*static_cast<int*>(twin->items[0]), 1);
  STList_FreeSearchResult(twin);

  void* array[] = {&x, &y, nullptr};
  // The items are counted up to the null, which gives 2. They are locals on the stack, so freeing
  // this list must leave them alone.
  STList* constant = STList_CreateConstFromArray(nullptr, array);
  EXPECT_EQ(constant->count, 2);
  EXPECT_EQ(constant->copySize, -1);
  STList_FreeSearchResult(constant);
}

}  // namespace
