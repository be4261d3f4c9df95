// Properties of a whole symbol table over real .dnm files written by stgen,
// the choice of the first procedure, the progress latch and the default
// progress callback's checks, and the stored and relocated addresses of
// labels, sections and procedures through a client that moves everything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_properties.h"
#include "symtab/var/st_var.h"

namespace {

using sttest::DnmDescription;

// Bit 0, the value 1. A label may carry both marks at once: kStatic | kGlobal is 1 + 4 = 5.
constexpr uint32_t kStatic = 1u << 0;  // label flag 0
constexpr uint32_t kGlobal = 1u << 2;  // label flag 2

// Turns an address into a plain number so that the EXPECT macros can compare and print it.
uint64_t u64(const gadr& a) { return gadr_to_u64(&a); }

using sttest::FlagScope;

// A client that moves every address by a fixed amount and records the
// storage class and flag of each call.
struct MovingClient {
  STClient table{};
  uint64_t delta = 0;
  std::vector<std::pair<int32_t, int32_t>> calls;

  // The defaults go in first, so the one callback replaced here is not overwritten and the rest
  // keep their default behaviour.
  explicit MovingClient(uint64_t d) : delta(d) {
    STClient_InitDefault(&table);
    // The lambda captures nothing, which lets it convert to a plain function pointer. The object
    // it works on therefore has to arrive as the data number.
    table.relocateAdr = [](uint64_t data, STSymbolTable*, gadr* out, const gadr* in, int32_t sc,
                           int32_t flag) {
      // Valid only if the number came from data() of an object that is still alive. A table built
      // with &table must be given data() of the same object.
      auto* self = reinterpret_cast<MovingClient*>(static_cast<uintptr_t>(data));
      self->calls.emplace_back(sc, flag);
      gadr_add_u64(out, in, self->delta);
      return 0;
    };
  }
  // The number is this object's address, so the object must stay where it is, uncopied and
  // unmoved, for as long as a table holds it.
  uint64_t data() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }
};

class Properties : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  // Tests store their table here, not in a local, so that TearDown still destroys it when an
  // ASSERT leaves the test early. Null means there is nothing to destroy.
  STSymbolTable* table_ = nullptr;

  // Runs before the members are destroyed, so the table is gone before the directory that holds
  // its files.
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  // Program a: big-endian, flag B, no text address A, 2 dlo files, 1
  // section, 1 source file. Program b: little-endian, flags A and C, text
  // address A 0x2000, 3 dlo files, 2 sections, 2 source files.
  void write_two_programs() {
    DnmDescription a;
    a.set("endianFlag", "1");
    a.set("programFlagA", "0");
    a.set("programFlagB", "1");
    // The escaped quotes belong to the value: addresses and magics go into the description as
    // quoted strings, the flags and time stamps as bare numbers.
    a.set("textAddressA", "\"0xffffffffffffffff\"");
    a.set("executableTimeStamp", "1234567");
    a.dlo({.name = "a1.dbo", .base = "a1.dbo", .magic = "..a1.."});
    a.dlo({.name = "a2.dbo", .base = "a2.dbo", .magic = "..a2.."});
    a.section({.name = ".text", .start = 0x1000, .end = 0x1800, .number = 0});
    a.source_file({.base = "a.c", .rel = "a.c"});
    a.label({.use = "pa", .adr = 0x1000, .size = 0x10});
    // A data label inside the same address range as .text. The procedure count has to pass over
    // it: program a has two labels but counts as one.
    a.label({.use = "da", .adr = 0x1100, .size = 4, .sc = ST_SC_DATA, .llc = 1});
    DnmDescription b;
    b.set("magic", "\"..bof.b..b.dnm..00000020..00000000\"");
    b.set("origMagic", "\"..bof.b..b.dnm..00000020..00000000\"");
    b.set("endianFlag", "0");
    b.set("programFlagA", "1");
    b.set("programFlagC", "1");
    b.set("textAddressA", "\"0x2000\"");
    b.set("executableTimeStamp", "7654321");
    // Three records here and two in program a make the five that the dlo-file sum expects on top
    // of the special .dnm's own.
    for (const char* n : {"b1.dbo", "b2.dbo", "b3.dbo"})
      b.dlo({.name = n, .base = n, .magic = std::string("..") + n});
    b.section({.name = ".text", .start = 0x2000, .end = 0x2400, .number = 0});
    b.section({.name = ".data", .start = 0x3000, .end = 0x3100, .number = 1, .sc = ST_SC_DATA});
    b.source_file({.base = "b.c", .rel = "b.c"});
    b.source_file({.base = "b.h", .rel = "b.h"});
    b.label({.use = "pb1", .adr = 0x2000, .size = 8});
    b.label({.use = "pb2", .adr = 0x2008, .size = 8});
    // Given neither an address nor a size, and left out of the procedure count, which takes only
    // pb1 and pb2 from this program.
    b.label({.use = "ub", .llc = 11});
    // Loading writes the description to the given path and reads it back. The tests need just the
    // files on disk, so both references are dropped again below.
    STDnm* da = a.load(dir_.file("a.dnm"));
    STDnm* db = b.load(dir_.file("b.dnm"));
    // An ASSERT leaves only this helper, not the test that called it. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they stop too.
    ASSERT_NE(da, nullptr);
    ASSERT_NE(db, nullptr);
    STDnm_DetachFrom(da);
    STDnm_DetachFrom(db);
  }
};

TEST_F(Properties, OnlyTheSpecialDnm) {
  table_ = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(table_, nullptr);
  EXPECT_EQ(ST_DloFileCount(table_), ST_SpecialDnm(table_)->dloFileCount);
  // Special dlo-file slots count like any others.
  ASSERT_EQ(STDnm_DloFileSlotAlloc(ST_SpecialDnm(table_), 2), 2);
  // Asking for slot 2 creates the records up to it, so the count is the highest index plus one: 0,
  // 1 and 2 give 3.
  EXPECT_EQ(ST_DloFileCount(table_), 3);
  EXPECT_EQ(ST_SectionCount(table_), 0);
  EXPECT_EQ(ST_SourceFileCount(table_), 0);
  EXPECT_EQ(ST_ProcLinkLabelCount(table_), 0);
  // The special .dnm now has three dlo-file records, yet the table still counts as empty: its own
  // records do not make a program.
  EXPECT_EQ(ST_IsSymbolTableEmpty(table_), 1);
  EXPECT_EQ(ST_ExecTimeStampFromSymbolTable(table_), 0u);
  EXPECT_EQ(ST_IsBigEndianFromSymbolTable(table_), 0);
  EXPECT_EQ(ST_ProgramFlagBFromSymbolTable(table_), 0);
  EXPECT_EQ(ST_ProgramFlagCFromSymbolTable(table_), 0);
  EXPECT_EQ(ST_AnyProgramFlagAFromSymbolTable(table_), 0);
  // The address is returned by value and the check takes a pointer, so it needs a named variable.
  gadr a = ST_TextAdrAFromSymbolTable(table_, nullptr);
  EXPECT_TRUE(gadr_is_invalid(&a));
  EXPECT_EQ(ST_FirstProcFromSymbolTable(table_, nullptr, 0, 0), nullptr);
}

TEST_F(Properties, NullTableGivesTheEmptyAnswers) {
  // A null table is accepted and gives the same answers as a table without a program, so callers
  // need no check of their own.
  EXPECT_EQ(ST_DloFileCount(nullptr), 0);
  EXPECT_EQ(ST_IsSymbolTableEmpty(nullptr), 1);
  EXPECT_EQ(ST_ExecTimeStampFromSymbolTable(nullptr), 0u);
  gadr b = ST_TextAdrBFromSymbolTable(nullptr, nullptr);
  EXPECT_TRUE(gadr_is_invalid(&b));
}

TEST_F(Properties, TwoProgramsSumAndTheFirstAnswers) {
  ASSERT_NO_FATAL_FAILURE(write_two_programs());
  // Program a is loaded while the table is created and takes slot 1. Program b is added
  // afterwards, which makes a the first program for the questions below.
  table_ = ST_Create(nullptr, 0, nullptr, dir_.file("a.dnm").c_str());
  ASSERT_NE(table_, nullptr);
  STDnm* b = ST_LoadDnmFile(table_, nullptr, dir_.file("b.dnm").c_str(), 0, 0);
  ASSERT_NE(b, nullptr);
  // The special .dnm counts too: attaching a program gives it records of
  // its own.
  const STDnm* special = ST_SpecialDnm(table_);
  // 2 dlo files of a and 3 of b. Sections and source files add up the same way, 1 + 2 = 3 for
  // both.
  EXPECT_EQ(ST_DloFileCount(table_), special->dloFileCount + 5);
  EXPECT_EQ(ST_SectionCount(table_), special->sectionCount + 3);
  EXPECT_EQ(ST_SourceFileCount(table_), special->sourceFileCount + 3);
  EXPECT_EQ(ST_ProcLinkLabelCount(table_), 3);  // pa, pb1, pb2
  EXPECT_EQ(ST_IsSymbolTableEmpty(table_), 0);
  // The first program is a (slot 1) in the default order.
  EXPECT_EQ(ST_IsBigEndianFromSymbolTable(table_), 1);
  EXPECT_EQ(ST_ProgramFlagBFromSymbolTable(table_), 1);
  // Program b has flag C set and a has not. The answer 0 shows that this question stops at the
  // first program and does not combine them.
  EXPECT_EQ(ST_ProgramFlagCFromSymbolTable(table_), 0);
  EXPECT_EQ(ST_ExecTimeStampFromSymbolTable(table_), 1234567u);
  // Unlike flags B and C, flag A is looked for in both programs: a has 0, b has 1, and one hit is
  // enough.
  EXPECT_EQ(ST_AnyProgramFlagAFromSymbolTable(table_), 1);  // b's
  // a has no text address A: b's is the first valid one; neither has B.
  gadr textA = ST_TextAdrAFromSymbolTable(table_, nullptr);
  EXPECT_EQ(u64(textA), 0x2000u);
  // Passing b as the second argument does not help: without a valid address B in either program
  // the result is the invalid address.
  gadr textB = ST_TextAdrBFromSymbolTable(table_, b);
  EXPECT_TRUE(gadr_is_invalid(&textB));
}

TEST_F(Properties, ProcLinkLabelCountEndsItsSearchOnlyWithTheFix) {
  ASSERT_NO_FATAL_FAILURE(write_two_programs());
  table_ = ST_Create(nullptr, 0, nullptr, dir_.file("a.dnm").c_str());
  ASSERT_NE(table_, nullptr);
  // The hold count is the trace of an open search, so it has to be zero before the first call for
  // the later values to mean anything.
  EXPECT_EQ(table_->dlaHoldCount, 0);
  EXPECT_EQ(ST_ProcLinkLabelCount(table_), 1);
  EXPECT_EQ(table_->dlaHoldCount, 0);
  // With the flag off the count itself stays right, 1 for pa, but the search keeps its hold, so
  // the hold count goes from 0 to 1.
  FlagScope off(STFLAG_FixSymTabScan, 0);
  EXPECT_EQ(ST_ProcLinkLabelCount(table_), 1);
  EXPECT_EQ(table_->dlaHoldCount, 1);  // the search was left open
  // Gives back the hold that the open search left, so that TearDown destroys a table with none
  // outstanding.
  ST_DlaCacheRelease(table_);
}

// Procedure labels in record order: static only, static and global,
// neither, global only. Each names the procedure of its own module.
class FirstProc : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  MovingClient mover_{0x10000};  // outlives the table that calls it
  STSymbolTable* table_ = nullptr;

  // Leaves table_ as it was. A test that calls this by hand has to clear the pointer or store a
  // new table, or the table is destroyed twice.
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
  }

  // Writes one module and one procedure label for each entry of flags, in that order, then loads
  // the program into table_. Position k in flags is therefore also the module number and the order
  // in which a search meets the procedures.
  void build(const std::vector<uint32_t>& flags, const STClient* client = nullptr,
             uint64_t data = 0) {
    DnmDescription d;
    std::vector<std::string> modules;
    for (size_t k = 0; k < flags.size(); ++k) {
      const std::string base = "m" + std::to_string(k) + ".dbo";
      modules.push_back(dir_.file(base));
      ASSERT_NO_FATAL_FAILURE(sttest::write_module(modules.back(), static_cast<int32_t>(k)));
      // The file and its record are both made from k, so the magic in the record belongs to the
      // module just written.
      d.dlo({.name = base, .base = base, .magic = sttest::module_magic(static_cast<int32_t>(k))});
    }
    // A global data label stands before the procedures. A search that looked at the flags alone
    // would stop here instead of at a procedure.
    d.label({.use = "data", .iDbg = 0, .iSym = 1, .sc = ST_SC_DATA, .llc = 1, .flags = kGlobal});
    // The ranges do not overlap: procedure k starts at 0x1000 + 0x100 * k and is 0x40 long, so
    // number 2 covers 0x1200 up to 0x1240.
    for (size_t k = 0; k < flags.size(); ++k)
      d.label({.use = sttest::proc_name(static_cast<int32_t>(k), 0),
               .iDbg = static_cast<int32_t>(k),
               .iSym = 0,
               .adr = 0x1000 + 0x100 * k,
               .size = 0x40,
               .flags = flags[k]});
    const std::string dnm = dir_.file("prog.dnm");
    ASSERT_TRUE(d.write_program(dnm, dir_.file("prog.dla"), modules));
    // Without a client argument this passes null and 0. With one, client and data must belong
    // together, as MovingClient's table and data() do.
    table_ = ST_Create(client, data, nullptr, dnm.c_str());
    ASSERT_NE(table_, nullptr);
  }

  std::string first(int32_t s1, int32_t s2) {
    STProc* proc = ST_FirstProcFromSymbolTable(table_, nullptr, s1, s2);
    return proc == nullptr ? "<none>" : STDbg_StringFromISS(proc->dbg, proc->useName);
  }
};

TEST_F(FirstProc, SwitchesChooseAmongTheMarks) {
  // The marks are ordered so that the four switch settings end at four different records, and one
  // rule cannot be mistaken for another.
  ASSERT_NO_FATAL_FAILURE(build({kStatic, kStatic | kGlobal, 0, kGlobal}));
  struct Case {
    int32_t s1, s2;
    const char* proc;
  };
  // With both switches 0, records 0 and 1 are passed over as static and 2 because it is not
  // global, so the search ends at 3. With s1 alone set, the missing global mark no longer matters
  // and 2 is taken.
  const Case cases[] = {
      {0, 0, "m03x"},  // global and not static, taken at once
      {1, 0, "m02x"},  // first not static
      {0, 1, "m01x"},  // first global
      {1, 1, "m00x"},  // first of all
  };
  for (const Case& c : cases) EXPECT_EQ(first(c.s1, c.s2), c.proc) << c.s1 << "," << c.s2;
}

TEST_F(FirstProc, WithoutSwitchesFallsBackToGlobalThenNonStatic) {
  // No record is global without being static. The fallback prefers the global mark to the
  // position: record 2 wins although the non-static record 1 comes first.
  ASSERT_NO_FATAL_FAILURE(build({kStatic, 0, kStatic | kGlobal}));
  EXPECT_EQ(first(0, 0), "m02x");  // global, though static
  TearDown();
  // The table is already destroyed. Clearing the pointer keeps the final TearDown from destroying
  // it again should the next build stop before it stores a new one.
  table_ = nullptr;
  // Uses the same directory and file names as the first build, so its files take the place of the
  // old ones. That is why the first table is destroyed before this.
  ASSERT_NO_FATAL_FAILURE(build({kStatic, 0}));
  EXPECT_EQ(first(0, 0), "m01x");  // no global: the first non-static
  // With s2 set a global mark is required and there is no fallback to a non-static procedure, so
  // the answer is null.
  EXPECT_EQ(first(0, 1), "<none>");
}

// --- relocated addresses ---

TEST_F(FirstProc, RelocatedProcRangeKeepsItsLength) {
  MovingClient& client = mover_;
  ASSERT_NO_FATAL_FAILURE(build({kGlobal}, &client.table, client.data()));
  STProc* proc = ST_FirstProcFromSymbolTable(table_, nullptr, 0, 0);
  ASSERT_NE(proc, nullptr);
  // The stored range is read from the record itself, so the expected values do not depend on the
  // addresses in the written module.
  const uint64_t begin = u64(proc->begin), end = u64(proc->end);
  ASSERT_LT(begin, end);
  gadr out;
  ST_BeginAdrFromProc(&out, proc);
  EXPECT_EQ(u64(out), begin);
  ST_EndAdrFromProc(&out, proc);
  EXPECT_EQ(u64(out), end);
  // Drops whatever was recorded while the program was loaded, so that the list holds just the
  // calls made below.
  client.calls.clear();
  ST_RelocatedBeginAdrFromProc(&out, proc);
  EXPECT_EQ(u64(out), begin + 0x10000);
  // The end is the moved start plus the stored length. That keeps end - begin intact, and it is
  // why the list below shows two start requests.
  ST_RelocatedEndAdrFromProc(&out, proc);
  EXPECT_EQ(u64(out), end + 0x10000);
  // Only starts go through the client, always as text with flag 1.
  EXPECT_EQ(client.calls, (std::vector<std::pair<int32_t, int32_t>>{{1, 1}, {1, 1}}));
}

TEST(RelocatedAdr, NullRecordsGiveTheInvalidAddress) {
  // The functions take different record types. Wrapping each in a lambda without captures gives
  // them one signature, so that they fit in one table.
  const std::vector<std::pair<const char*, void (*)(gadr*)>> cases = {
      {"label", [](gadr* o) { ST_AdrFromLinkLabel(o, nullptr); }},
      {"label relocated", [](gadr* o) { ST_RelocatedAdrFromLinkLabel(o, nullptr); }},
      {"label end", [](gadr* o) { ST_EndAdrFromLinkLabel(o, nullptr); }},
      {"label relocated end", [](gadr* o) { ST_RelocatedEndAdrFromLinkLabel(o, nullptr); }},
      {"section start", [](gadr* o) { ST_StartAdrFromSection(o, nullptr); }},
      {"section relocated start", [](gadr* o) { ST_RelocatedStartAdrFromSection(o, nullptr); }},
      {"section end", [](gadr* o) { ST_EndAdrFromSection(o, nullptr); }},
      {"section relocated end", [](gadr* o) { ST_RelocatedEndAdrFromSection(o, nullptr); }},
      {"proc begin", [](gadr* o) { ST_BeginAdrFromProc(o, nullptr); }},
      {"proc relocated begin", [](gadr* o) { ST_RelocatedBeginAdrFromProc(o, nullptr); }},
      {"proc end", [](gadr* o) { ST_EndAdrFromProc(o, nullptr); }},
      {"proc relocated end", [](gadr* o) { ST_RelocatedEndAdrFromProc(o, nullptr); }},
  };
  for (const auto& [name, call] : cases) {
    gadr out;
    // A valid address beforehand: a function that returned early without writing to out would
    // leave 0x1234 and fail the check.
    gadr_from_u64(&out, 0x1234);
    call(&out);
    EXPECT_TRUE(gadr_is_invalid(&out)) << name;
  }
}

class RelocatedRecords : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  MovingClient client_{0x500};  // outlives the table that calls it
  STSymbolTable* table_ = nullptr;
  // The test's own reference, which TearDown gives back. The table holds a separate one once the
  // file is attached.
  STDnm* dnm_ = nullptr;

  // The table goes first and releases its reference. The one dropped after it is the fixture's
  // own, so the .dnm lives until both are done.
  void TearDown() override {
    if (table_ != nullptr) ST_Destroy(table_);
    if (dnm_ != nullptr) STDnm_DetachFrom(dnm_);
  }

  void SetUp() override {
    DnmDescription d;
    d.section({.name = ".data", .start = 0x3000, .end = 0x3100, .number = 0, .sc = ST_SC_DATA});
    // Ends at 0x3010 + 0x20 = 0x3030. The next label has size 0, so its end equals its start,
    // 0x3040, and its BSS class tells its client calls from the others.
    d.label({.use = "sized", .adr = 0x3010, .size = 0x20, .sc = ST_SC_DATA, .llc = 1});
    d.label({.use = "point", .adr = 0x3040, .size = 0, .sc = ST_SC_BSS, .llc = 1});
    dnm_ = d.load(dir_.file("p.dnm"));
    ASSERT_NE(dnm_, nullptr);
  }

  // Collects twelve values: four for the section, then four for each label, in the order stored
  // start, relocated start, stored end, relocated end. The expected lists of values and of client
  // calls rely on this order.
  std::vector<uint64_t> all() {
    gadr o;
    std::vector<uint64_t> v;
    // A braced list of functions needs one common type. The label functions take another record
    // type, so they get a loop of their own.
    for (auto f : {ST_StartAdrFromSection, ST_RelocatedStartAdrFromSection, ST_EndAdrFromSection,
                   ST_RelocatedEndAdrFromSection}) {
      f(&o, &dnm_->sections[0]);
      v.push_back(u64(o));
    }
    for (int32_t i : {0, 1})
      for (auto f : {ST_AdrFromLinkLabel, ST_RelocatedAdrFromLinkLabel, ST_EndAdrFromLinkLabel,
                     ST_RelocatedEndAdrFromLinkLabel}) {
        f(&o, &dnm_->linkLabels[i]);
        v.push_back(u64(o));
      }
    return v;
  }
};

TEST_F(RelocatedRecords, UnattachedRecordsAreNotRelocated) {
  // The file belongs to no table, so there is no client to ask and the relocated values equal the
  // stored ones.
  EXPECT_EQ(all(), (std::vector<uint64_t>{0x3000, 0x3000, 0x3100, 0x3100,  // section
                                          0x3010, 0x3010, 0x3030, 0x3030,  // sized label
                                          0x3040, 0x3040, 0x3040, 0x3040}));
}

TEST_F(RelocatedRecords, AttachedRecordsMoveThroughTheClient) {
  MovingClient& client = client_;
  table_ = ST_Create(&client.table, client.data(), nullptr, nullptr);
  ASSERT_NE(table_, nullptr);
  // A successful attach takes over the reference from the load. Without the extra one taken next,
  // TearDown would release a reference it no longer has.
  ASSERT_EQ(ST_AttachDnmToSymbolTable(table_, dnm_, 0, 0), 0);
  STDnm_AttachTo(dnm_);  // the test keeps its own reference
  // Calls made while attaching are not part of the expectation, so the list starts empty here.
  client.calls.clear();
  // Every second value is moved by 0x500, for example the section's end from 0x3100 to 0x3600,
  // while the stored values beside them stay unchanged.
  EXPECT_EQ(all(), (std::vector<uint64_t>{0x3000, 0x3500, 0x3100, 0x3600,  // section
                                          0x3010, 0x3510, 0x3030, 0x3530,  // sized label
                                          0x3040, 0x3540, 0x3040, 0x3540}));
  // Each relocated value went through the client once, with its record's
  // storage class and flag 1.
  EXPECT_EQ(client.calls, (std::vector<std::pair<int32_t, int32_t>>{{ST_SC_DATA, 1},
                                                                    {ST_SC_DATA, 1},
                                                                    {ST_SC_DATA, 1},
                                                                    {ST_SC_DATA, 1},
                                                                    {ST_SC_BSS, 1},
                                                                    {ST_SC_BSS, 1}}));
}

// --- host strings ---

TEST(HostString, SettersWriteTheMarkedFormOnlyUnderTheFlag) {
  STVar var;
  ST_InitVar(&var, nullptr);
  // Eight distinct bytes, so that the check below can tell which half of the value the setter
  // overwrites.
  var.asym.secondValue = static_cast<int64_t>(0x1122334455667788ull);
  // The setters return the variable they were given. This one puts the 64-bit number in bytes 0 to
  // 7 of the value and the marker -1 in bytes 8 to 11.
  EXPECT_EQ(ST_SetHostStringOfVar(&var, 0xAABBCCDD00112233ull), &var);
  EXPECT_EQ(ST_SetHostStringOfVarSym(&var, 0x0102030405060708ull), &var);
  uint64_t value = 0;
  int32_t marker = 0;
  // Copied out with memcpy because the bytes need not be aligned for a wider type.
  std::memcpy(&value, var.value, 8);
  std::memcpy(&marker, var.value + 8, 4);
  EXPECT_EQ(value, 0xAABBCCDD00112233ull);
  EXPECT_EQ(marker, -1);
  EXPECT_EQ(var.asym.value, 0x0102030405060708ull);
  // Just the low 32 bits become the marker: 0x55667788 turns into 0xFFFFFFFF and the upper half
  // 0x11223344 survives.
  EXPECT_EQ(static_cast<uint64_t>(var.asym.secondValue), 0x11223344FFFFFFFFull);

  FlagScope off(STFLAG_HostString, 0);
  STVar before;
  ST_InitVar(&before, nullptr);
  STVar after = before;
  ST_SetHostStringOfVar(&after, 1);
  ST_SetHostStringOfVarSym(&after, 2);
  // With the flag off both setters leave the variable byte for byte as it was.
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  EXPECT_EQ(ST_SetHostStringOfVar(nullptr, 1), nullptr);
}

// --- progress ---

struct ProgressRecord {
  // The callback is a plain function with no object behind it, so the log is a static shared by
  // the tests. Each test that reads it clears it first.
  static std::vector<std::string>& calls() {
    static std::vector<std::string> c;
    return c;
  }
  // Asks to stop on its third call.
  static int32_t stop_third(int32_t level, int32_t total, const char* text, void** slot) {
    calls().push_back(std::to_string(level) + "/" + std::to_string(total) + " " + text);
    // The slot is empty on the first call of a run, so the counter is created here. The cleanup
    // callback must free it, so a run that reported anything has to be ended with it.
    if (*slot == nullptr) *slot = new int32_t(0);
    int32_t* n = static_cast<int32_t*>(*slot);
    // Asks to stop on call three alone and would return 0 again on call four. A stop value that
    // lasts longer must therefore come from the latch.
    return ++*n == 3 ? 1 : 0;
  }
  static void cleanup(void** slot, void* a, void*, void*) {
    // The first user argument is a text that names the run, so the log shows which end called the
    // cleanup.
    calls().push_back(std::string("cleanup ") + static_cast<const char*>(a));
    delete static_cast<int32_t*>(*slot);
    *slot = nullptr;
  }
};

TEST(Progress, NoCallbackAnswersZero) {
  // The callback is state shared by the whole process, so it is cleared explicitly and not assumed
  // to be empty.
  ST_SetProgressFcn(nullptr);
  EXPECT_EQ(ST_Progress(-2, 0, "Searching Cross References"), 0);
  EXPECT_EQ(ST_Progress(1, 3, "a.dbo"), 0);
  EXPECT_EQ(ST_EndProgress(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(Progress, StopOnTheThirdCallIsLatchedUntilTheRunEnds) {
  ProgressRecord::calls().clear();
  EXPECT_EQ(ST_SetProgressFcn(ProgressRecord::stop_third), ProgressRecord::stop_third);
  EXPECT_EQ(ST_Progress(-2, 0, "Searching Cross References"), 0);
  EXPECT_EQ(ST_Progress(1, 4, "a.dbo"), 0);
  EXPECT_EQ(ST_Progress(2, 4, "b.dbo"), 1);
  // The callback is no longer asked: c.dbo is missing from the list below, and the 1 is the
  // remembered answer to b.dbo.
  EXPECT_EQ(ST_Progress(3, 4, "c.dbo"), 1);
  EXPECT_EQ(ST_Progress(-3, 0, "Done"), 1);  // the closing report does not reach it
  // Returns the remembered stop value and hands the slot to the cleanup, which frees the counter.
  EXPECT_EQ(ST_EndProgress(ProgressRecord::cleanup, const_cast<char*>("x"), nullptr, nullptr), 1);
  EXPECT_EQ(ProgressRecord::calls(),
            (std::vector<std::string>{"-2/0 Searching Cross References", "1/4 a.dbo", "2/4 b.dbo",
                                      "cleanup x"}));
  // The run is over: nothing installed, no stop value.
  EXPECT_EQ(ST_Progress(1, 4, "d.dbo"), 0);
  // Still three reports and one cleanup: the report after the end reached nobody.
  EXPECT_EQ(ProgressRecord::calls().size(), 4u);
}

TEST(Progress, SettingACallbackAgainClearsTheLatch) {
  ProgressRecord::calls().clear();
  ST_SetProgressFcn(ProgressRecord::stop_third);
  ST_Progress(0, 1, "a");
  ST_Progress(0, 1, "b");
  EXPECT_EQ(ST_Progress(0, 1, "c"), 1);
  ST_EndProgress(ProgressRecord::cleanup, const_cast<char*>("first"), nullptr, nullptr);
  // A new run starts with no stop value and an empty user slot: the
  // callback counts from one again.
  ST_SetProgressFcn(ProgressRecord::stop_third);
  // A stop value left over from the first run would give 1 here without reaching the callback. The
  // new counter gets no further than 2 in this run, so neither report asks to stop.
  EXPECT_EQ(ST_Progress(0, 1, "d"), 0);
  EXPECT_EQ(ST_Progress(0, 1, "e"), 0);
  ST_EndProgress(ProgressRecord::cleanup, const_cast<char*>("second"), nullptr, nullptr);
  EXPECT_EQ(ProgressRecord::calls().back(), "cleanup second");
}

TEST(Progress, EndWithoutUserSlotCallsNoCleanup) {
  ProgressRecord::calls().clear();
  ST_SetProgressFcn(ProgressRecord::stop_third);
  // No report was made, so the slot is still null and there is nothing to clean up.
  EXPECT_EQ(ST_EndProgress(ProgressRecord::cleanup, const_cast<char*>("x"), nullptr, nullptr), 0);
  EXPECT_TRUE(ProgressRecord::calls().empty());
}

TEST(Progress, DefaultCallbackChecksAndReports) {
  struct Case {
    int32_t level, total;
    const char* text;
    std::string messages;
  };
  // Levels from 0 up to and including the total pass, and so do -2 and -3 with total 0, while -1
  // does not. In the last case both checks fail: the total is negative, and level 0 is greater
  // than -1.
  const Case cases[] = {
      {-2, 0, "x", ""},
      {-3, 0, "Done", ""},
      {0, 3, "a", ""},
      {3, 3, "a", ""},
      {5, 3, "a", "4:<libst>: [ST_DefaultProgressFcn] bad progress level (5, 3)"},
      {-1, 3, "a", "4:<libst>: [ST_DefaultProgressFcn] bad progress level (-1, 3)"},
      {0, -1, "a",
       "4:<libst>: [ST_DefaultProgressFcn] bad workTotal (0, -1)|"
       "4:<libst>: [ST_DefaultProgressFcn] bad progress level (0, -1)"},
  };
  for (const Case& c : cases) {
    testsupport::MessageLog log;
    EXPECT_EQ(ST_DefaultProgressFcn(c.level, c.total, c.text, nullptr), 0);
    EXPECT_EQ(log.joined(), c.messages) << c.level << "/" << c.total;
  }
  // Reports are written only under this flag, which is why the valid cases above expect no
  // message.
  FlagScope report(STFLAG_reportProgress, 1);
  testsupport::MessageLog log;
  ST_DefaultProgressFcn(2, 5, "m.dbo", nullptr);
  // A null text is accepted and prints as nothing after the tab.
  ST_DefaultProgressFcn(-3, 0, nullptr, nullptr);
  EXPECT_EQ(log.joined(), "5:<libst>: progress: (2/5)\tm.dbo|5:<libst>: progress: (-3/0)\t");
}

}  // namespace
