// The symbol-table object: creation, references, clients and their wrappers,
// search orders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "support/message_log.h"
#include "symtab/dnm_support.h"
#include "symtab/symtab_support.h"
#include "symtab/table/st_symtab.h"
#include "symtab/var/st_var.h"

namespace sttest {
namespace {

// The loop runs up to and including attachedCount, so the result has one number more than there
// are slots: the last place is always part of the row and holds -1. With one slot the row is {0,
// -1}. The table's orders must have been computed before this is called.
std::vector<int32_t> order_of(const STSymbolTable* table, int32_t i) {
  std::vector<int32_t> out;
  for (int32_t k = 0; k <= table->attachedCount; ++k) out.push_back(table->orders[i][k]);
  return out;
}

// A table made without paths or a client is still not empty: slot 0 is already taken, which is why
// one attached entry and a one-row search order are expected here.
TEST(SymbolTable, CreatedWithoutPaths) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->refCount, 1);
  EXPECT_EQ(table->dsop, 0);
  EXPECT_EQ(table->dlaIDnm, -1);
  EXPECT_EQ(table->language, 31);
  EXPECT_EQ(table->wcharSize, 0);
  EXPECT_EQ(table->flags, 0);
  ASSERT_EQ(table->attachedCount, 1);
  ASSERT_NE(table->attached[0], nullptr);
  EXPECT_EQ(table->attached[0]->iDnm, 0);
  EXPECT_EQ(table->attached[0]->symbolTable, table);
  ASSERT_EQ(table->orderCount, 1);
  EXPECT_EQ(order_of(table, 0), (std::vector<int32_t>{0, -1}));
  // The getter answers null although the client field points at the default table. Null from the
  // getter therefore means that no client was given, not that the field is unset.
  EXPECT_EQ(ST_ClientFromSymbolTable(table), nullptr);
  EXPECT_EQ(table->client, STClient_Default());
  ST_Release(table);
}

// ST_Release gives 0 both when it drops the count from 2 to 1 and when it drops the last
// reference, so its result can't be used as the count. The proof of destruction is the client's
// "free" call.
TEST(SymbolTable, ReleaseDestroysOnLastReferenceAndTellsTheClientOnce) {
  RecordingClient client;
  STSymbolTable* table = ST_Create(&client.table, client.data(), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(ST_ClientFromSymbolTable(table), &client.table);
  EXPECT_EQ(ST_ClientDataFromSymbolTable(table), client.data());
  EXPECT_EQ(ST_AddRef(table), table);
  EXPECT_EQ(ST_RefCount(table), 2);
  EXPECT_EQ(ST_Release(table), 0);
  EXPECT_EQ(ST_RefCount(table), 1);
  // The client must hear nothing while a reference is left. Checking between the two releases
  // shows that "free" belongs to the second one.
  EXPECT_TRUE(client.calls.empty());
  EXPECT_EQ(ST_Release(table), 0);
  // The special .dnm of slot 0 never produces notifications.
  EXPECT_EQ(client.calls, (std::vector<std::string>{"free"}));
  EXPECT_EQ(ST_Release(nullptr), 0);
  EXPECT_EQ(ST_RefCount(nullptr), 0);
  EXPECT_EQ(ST_AddRef(nullptr), nullptr);
}

TEST(SymbolTable, DefaultClientTableIsFilledOnce) {
  const STClient* d = STClient_Default();
  // The const is cast away only to pass the shared table in again. The answer is -1, the same as
  // for null, while a fresh empty table is filled and gives 0.
  EXPECT_EQ(STClient_InitDefault(const_cast<STClient*>(d)), -1);
  EXPECT_EQ(STClient_InitDefault(nullptr), -1);
  STClient own{};
  EXPECT_EQ(STClient_InitDefault(&own), 0);
  EXPECT_EQ(std::memcmp(&own, d, sizeof(STClient)), 0);
}

// One failing call leaves two messages: the default client's own, then the wrapper's, which quotes
// the command. The two spell the function differently (System and system), and the expected texts
// depend on that.
TEST(SymbolTable, SystemWithoutClientPrintsBothMessages) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  testsupport::MessageLog log;
  EXPECT_EQ(STClient_system(table, "make all", nullptr), -1);
  EXPECT_EQ(log.texts(),
            "<libst>: [STClient_System] no client set\n|<libst>: [STClient_system]: \"make all\" "
            "failed|");
  log.clear();
  // With an output file the command is joined by " > " before it is reported, so "ls" and
  // "out.txt" show up as "ls > out.txt". The log was cleared first, so it holds just the two
  // messages of this call.
  EXPECT_EQ(STClient_system(table, "ls", "out.txt"), -1);
  EXPECT_EQ(log.texts(),
            "<libst>: [STClient_System] no client set\n|<libst>: [STClient_system]: \"ls > "
            "out.txt\" failed|");
  ST_Release(table);
}

// Three situations are walked through in turn: a client that records its calls, variables and
// tables served by default answers, and calls that lack a table or another needed argument.
TEST(SymbolTable, WrappersReachTheClientAndRefuseMissingTables) {
  RecordingClient client;
  STSymbolTable* table = ST_Create(&client.table, client.data(), nullptr, nullptr);
  EXPECT_EQ(STClient_system(table, "true", "o"), 0);
  EXPECT_EQ(client.calls, (std::vector<std::string>{"system true > o"}));

  // Defaults answer "no client" with their own codes.
  STVar var;
  // The variable carries the table, and the wrappers that take a variable find the client through
  // it. The same calls on a variable set up with a null table give -1 further down.
  ST_InitVar(&var, table);
  testsupport::MessageLog log;
  EXPECT_EQ(STClient_valueFromVar(&var), 3);
  EXPECT_EQ(STClient_varFixup(&var), 0);
  // No table is handed in directly here, yet the answer is 3 and not -1, so the variable's own
  // table is enough. With the variable null as well, the call gives -1 in the list below.
  EXPECT_EQ(STClient_varFromSym(nullptr, &var, nullptr), 3);
  int32_t reg = 0;
  // The start value 77 makes the later check for 0 mean something: it shows that the offset was
  // written although the calls answered 3.
  int64_t offset = 77;
  EXPECT_EQ(STClient_offsetRegisterNumber(&reg, &var, 12, &offset), 3);
  EXPECT_EQ(reg, 12);
  EXPECT_EQ(STClient_offsetRegisterNumberNoOut(&var, 5, &offset), 3);
  EXPECT_EQ(offset, 0);
  // Five calls were made but three messages are expected: varFixup and varFromSym answer without
  // printing, and the two forms of the register call print the same text.
  EXPECT_EQ(log.texts(),
            "<libst>: [STClient_ValueFromVar] no client set\n|<libst>: "
            "[STClient_OffsetRegisterNumber] no client set\n|<libst>: "
            "[STClient_OffsetRegisterNumber] no client set\n|");
  // A pointer that is neither null nor usable is put in first, so finding null afterwards proves
  // that the call stored it. It is never dereferenced.
  char* alt = reinterpret_cast<char*>(1);
  EXPECT_EQ(STClient_mapFileName(table, "a.c", &alt), 1);
  EXPECT_EQ(alt, nullptr);
  gadr in{}, out{};
  // The default relocation hands the address through: 0x1234 goes in, 0x1234 comes out, and the
  // result is 0.
  gadr_from_u32(&in, 0x1234);
  EXPECT_EQ(STClient_relocateAdr(table, &out, &in, 1, 0), 0);
  EXPECT_EQ(gadr_to_u64(&out), 0x1234u);

  // Without a table every wrapper gives -1 and prints nothing.
  log.clear();
  STVar none;
  ST_InitVar(&none, nullptr);
  reg = 0;
  // Even the refused call fills in the register number: reg is set to 0 before and holds the 9
  // that was passed in after, although the result is -1.
  EXPECT_EQ(STClient_offsetRegisterNumber(&reg, &none, 9, &offset), -1);
  EXPECT_EQ(reg, 9);
  // Most entries have no table at all, but two pass a good table and leave out the other argument
  // (the command, the .dnm), which must be refused in the same way. A new wrapper belongs in this
  // list too.
  const int32_t results[] = {
      STClient_system(nullptr, "x", nullptr),
      STClient_system(table, nullptr, nullptr),
      STClient_symbolTableFree(nullptr),
      STClient_dnmAttachNotify(table, nullptr, 0, 0),
      STClient_relocateAdr(nullptr, &out, &in, 1, 0),
      STClient_runTimeRelocateBegin(nullptr),
      STClient_runTimeRelocateEnd(nullptr),
      STClient_varFromSym(nullptr, nullptr, nullptr),
      STClient_valueFromVar(&none),
      STClient_varFixup(nullptr),
      STClient_sourceFileHook(nullptr, 0, 0),
      STClient_mapFileName(nullptr, "a", &alt),
      STClient_reportCorruption(nullptr, 11, nullptr, "m"),
  };
  for (int32_t r : results) EXPECT_EQ(r, -1);
  EXPECT_EQ(log.size(), 0u);
  ST_Release(table);
}

// The bool picks the code the client sees: true gives 11 and false gives 12. The second report on
// the first table adds no call, yet the other table still gets its own report, so the "already
// told" state is kept per table.
TEST(SymbolTable, CorruptionReachesEachTableOnce) {
  RecordingClient a, b;
  STSymbolTable* ta = ST_Create(&a.table, a.data(), nullptr, nullptr);
  STSymbolTable* tb = ST_Create(&b.table, b.data(), nullptr, nullptr);
  ST_ReportCorruption(ta, true, "bad %s", "one");
  ST_ReportCorruption(ta, false, "bad %s", "two");
  EXPECT_EQ(a.calls, (std::vector<std::string>{"corrupt 11 bad one"}));
  ST_ReportCorruption(tb, false, "bad three");
  EXPECT_EQ(b.calls, (std::vector<std::string>{"corrupt 12 bad three"}));
  // Without a table the text is kept for whoever asks.
  ST_SetCorruptionSymbolTable(nullptr);
  // Neither a current table nor an argument is left to report to, so the formatted text "lost 4"
  // and the code 11 can be fetched afterwards.
  ST_ReportCorruption(nullptr, true, "lost %d", 4);
  int32_t code = 0;
  char* kept = ST_LastCorruptionMessage(&code, true);
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept, "lost 4");
  EXPECT_EQ(code, 11);
  // The message comes back as a block that the caller has to free, with the hook that matches the
  // library's allocator.
  gen_free_hook(kept);
  ST_Release(ta);
  ST_Release(tb);
}

// --- search orders over hand-filled slots ---

struct OrderCase {
  // The search-order policy that is put into the table before the orders are computed.
  int32_t dsop;
  std::vector<int32_t> updates;  // slots holding an update
  std::vector<int32_t> empty;    // free slots
  // Counts the free slots too, because it becomes attachedCount.
  int32_t slots;
  // The slot whose row is checked; policies that put the own slot first start from it.
  int32_t from;
  // The whole row with its end mark. It is one longer than slots, and a free slot adds one more -1
  // at the end.
  std::vector<int32_t> expected;
};

// Slots with an update come first, the highest first, and the policy orders the rest. With updates
// in 2 and 4, policy 0 from slot 1 gives 4, 2, then slot 1 itself, then 0 and 3 ascending.
TEST(SearchOrder, PoliciesAndUpdates) {
  // Without updates, policies 0 and 2 put the own slot first and the rest ascending; 1 and 7 are
  // plainly ascending; 5 is descending. Policy 6 walks down from the own slot and goes on from the
  // top: from 2 of five slots it gives 2, 1, 0, 4, 3.
  const OrderCase cases[] = {
      {0, {}, {}, 3, 0, {0, 1, 2, -1}},       {0, {}, {}, 3, 2, {2, 0, 1, -1}},
      {0, {3}, {}, 4, 0, {3, 0, 1, 2, -1}},   {0, {2}, {}, 3, 1, {2, 1, 0, -1}},
      {3, {2}, {}, 3, 1, {2, 0, 1, -1}},      {4, {2}, {}, 3, 1, {2, 1, 0, -1}},
      {6, {2}, {}, 3, 0, {2, 0, 1, -1}},      {5, {}, {}, 4, 1, {3, 2, 1, 0, -1}},
      {6, {}, {}, 5, 2, {2, 1, 0, 4, 3, -1}}, {7, {}, {}, 3, 2, {0, 1, 2, -1}},
      {1, {}, {}, 3, 2, {0, 1, 2, -1}},  // nothing carries the self-first mark
      {2, {}, {}, 3, 2, {2, 0, 1, -1}},       {0, {4, 2}, {}, 5, 1, {4, 2, 1, 0, 3, -1}},
      {0, {}, {1}, 3, 1, {0, 2, -1, -1}},  // a free slot is never searched
      {0, {}, {1}, 3, 2, {2, 0, -1, -1}},
  };
  for (const OrderCase& c : cases) {
    SCOPED_TRACE("dsop " + std::to_string(c.dsop) + " from " + std::to_string(c.from));
    // The vector gets its full size here and must not grow later, because slots keeps pointers to
    // its elements.
    std::vector<STDnm> dnms(static_cast<size_t>(c.slots));
    std::vector<STDnm*> slots;
    for (STDnm& d : dnms) {
      std::memset(&d, 0, sizeof(d));
      slots.push_back(&d);
    }
    for (int32_t u : c.updates) dnms[static_cast<size_t>(u)].updateFlag = 1;
    for (int32_t e : c.empty) slots[static_cast<size_t>(e)] = nullptr;
    // This table is not made by ST_Create, so it has no special slot 0 and no client. Its slot
    // array belongs to the local vector, which rules out ending it with ST_Release.
    STSymbolTable table{};
    table.dsop = c.dsop;
    table.attachedCount = c.slots;
    table.attached = slots.data();
    ASSERT_EQ(ST_ComputeDnmSearchOrder(&table), 0);
    // There is a row for every slot, free ones included, so a row can be asked for from a slot
    // that holds nothing.
    ASSERT_EQ(table.orderCount, c.slots);
    EXPECT_EQ(order_of(&table, c.from), c.expected);
    // With no slots left, the next computation gives up the rows it allocated. It is the only
    // cleanup this stack table gets, so leaving it out would leak them.
    table.attachedCount = 0;
    ST_ComputeDnmSearchOrder(&table);  // frees the arrays
  }
}

// A bad policy does not make the setter fail: it gives 0, prints one message and falls back to
// ascending order.
TEST(SearchOrder, BadPolicyIsReportedAndSearchedAscending) {
  std::vector<STDnm> dnms(3);
  for (STDnm& d : dnms) std::memset(&d, 0, sizeof(d));
  std::vector<STDnm*> slots{&dnms[0], &dnms[1], &dnms[2]};
  STSymbolTable table{};
  table.attachedCount = 3;
  table.attached = slots.data();
  // The first computation runs with policy 0 and before the log is opened, so the log holds
  // nothing but what the bad policy prints.
  ASSERT_EQ(ST_ComputeDnmSearchOrder(&table), 0);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_SetSearchOrderPolicy(&table, 9), 0);
  EXPECT_EQ(log.texts(), "<libst>: [ST_ComputeDnmSearchOrder]: bad dsop=0x9|");
  // Slot 2 is the telling row: policy 0 would give 2, 0, 1, so 0, 1, 2 shows that the orders were
  // really computed again.
  EXPECT_EQ(order_of(&table, 2), (std::vector<int32_t>{0, 1, 2, -1}));
  // Policies 9 and 7 lead to the same ascending row, but the question is about the policy itself,
  // so only 7 is answered with 1.
  EXPECT_EQ(ST_IsSearchOrderPolicy7(&table), 0);
  EXPECT_EQ(ST_SetSearchOrderPolicy(&table, 7), 0);
  EXPECT_EQ(ST_IsSearchOrderPolicy7(&table), 1);
  EXPECT_EQ(ST_ComputeDnmSearchOrder(nullptr), -1);
  EXPECT_EQ(ST_SetSearchOrderPolicy(nullptr, 1), -1);
  table.attachedCount = 0;
  ST_ComputeDnmSearchOrder(&table);
}

}  // namespace
}  // namespace sttest

namespace sttest {
namespace {

TEST(SpecialDnm, ContentsOfSlotZero) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  STDnm* d = ST_SpecialDnm(table);
  ASSERT_NE(d, nullptr);
  for (const char* s :
       {d->displayName, d->dnmPath, d->dlaPath, d->executablePath, d->secondExecutablePath})
    EXPECT_STREQ(s, "_special.dnm");
  EXPECT_EQ(d->version, 0u);
  EXPECT_EQ(d->refCount, 1);
  // The expected string table is built in place. The first text fills offsets 2 to 18, a zero byte
  // at 19 ends it, and the second fills 20 to 47. Each replacement is as long as what it replaces,
  // so the length stays 128.
  std::string strings(128, '\0');
  strings.replace(2, 17, "<<address_taken>>");
  strings.replace(20, 28, "<<shared_object_not_loaded>>");
  ASSERT_EQ(d->stringCount, 128);
  // Both sides are compared as 128 bytes and not as C strings, since the table starts with a zero
  // byte and would otherwise compare as empty.
  EXPECT_EQ(std::string(d->strings, 128), strings);

  ASSERT_EQ(d->linkLabelCount, 1);
  const STLinkLabel* l = ST_AddressTakenLinkLabel(table);
  ASSERT_EQ(l, &d->linkLabels[0]);
  // All three names share offset 2, the first text of the string table. The indexes that follow
  // are -1 because the label stands for no symbol and no source file.
  EXPECT_EQ(l->useName, 2u);
  EXPECT_EQ(l->mangleName, 2u);
  EXPECT_EQ(l->linkName, 2u);
  EXPECT_EQ(l->iDbg, -1);
  EXPECT_EQ(l->iSym, -1);
  EXPECT_EQ(l->iSourceFile, -1);
  EXPECT_TRUE(gadr_is_invalid(&l->address));
  EXPECT_EQ(l->llc, 12);
  EXPECT_EQ(l->sc, 0);
  EXPECT_EQ(l->dnm, d);
  // The arrays that list the labels by name must have an entry for this label as well; with a
  // single label that entry is index 0.
  EXPECT_EQ(d->linkLabelByUseNameCount, 1);
  EXPECT_EQ(d->linkLabelByUseNames[0], 0u);
  EXPECT_EQ(d->linkLabelByMangledNameCount, 1);
  EXPECT_EQ(d->linkLabelByLinkNameCount, 1);

  ASSERT_EQ(d->dloFileCount, 1);
  const STDloFile* f = ST_SpecialDloFile(table);
  ASSERT_EQ(f, &d->dloFiles[0]);
  EXPECT_STREQ(STDnm_StringFromISS(d, f->name), "<<shared_object_not_loaded>>");
  // The base name is the same string as the name, at offset 20, while the path is offset 0, which
  // is the empty string.
  EXPECT_EQ(f->baseName, 20u);
  EXPECT_EQ(f->path, 0u);
  EXPECT_EQ(f->magic, 0u);
  EXPECT_EQ(f->iTopLevelSourceFile, -1);
  EXPECT_EQ(f->iLibrary, -1);
  EXPECT_EQ(f->offset, 0xFFFFFFFFFFFFFFFFu);
  EXPECT_TRUE(STDloFile_Flag(f, 0));
  EXPECT_EQ(f->state & 0x02, 0x02);  // gone: never read from a file
  EXPECT_EQ(f->dnm, d);
  ST_Release(table);
}

TEST(SpecialDnm, SimpleFormHasNoRecords) {
  // The flag has to be set before ST_Create, because slot 0 is built there.
  FlagSetting simple(STFLAG_simpleSpecialDnm, 1);
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  STDnm* d = ST_SpecialDnm(table);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->dnmPath, "_special.dnm");
  EXPECT_EQ(d->stringCount, 0);
  EXPECT_EQ(d->linkLabelCount, 0);
  EXPECT_EQ(d->dloFileCount, 0);
  // With no records to point at, the two lookups must give null and not the address of an entry
  // that does not exist.
  EXPECT_EQ(ST_AddressTakenLinkLabel(table), nullptr);
  EXPECT_EQ(ST_SpecialDloFile(table), nullptr);
  ST_Release(table);
  EXPECT_EQ(ST_SpecialDnm(nullptr), nullptr);
}

}  // namespace
}  // namespace sttest
