// Updates over real .dnm and .dla pairs written by stgen: an original with
// three modules, two updates that replace one module each, a third that
// collides with the first, a self-updating .dnm and an update whose
// original is missing. Checks the chain of counted references, the links
// between replacing and replaced modules (and the .dbg hooks that walk
// them), the deprecation marks and their exact undo, and the messages.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dla_support.h"
#include "symtab/lookup_support.h"
#include "symtab/query/st_query.h"
#include "symtab/reloc/st_update.h"

namespace {

using sttest::DnmDescription;

// Turns a flag number into its mask, so bit(3) | bit(4) is 0x18. The numbers are the ones
// STLinkLabel_Flag and STDloFile_Flag take, which lets descriptions and checks speak of the same
// flags.
constexpr uint32_t bit(int32_t n) { return 1u << n; }
// Kept without quotes, because the message checks print magics bare. update_of() adds the quotes
// that a description value needs. The original's description sets no magic of its own, so this
// text has to agree with what a plain DnmDescription writes for it.
constexpr const char* kOriginalMagic = "..bof.prog..prog.dnm..00000020..00000000";

// The original: modules m0, m1, m2; labels replaced by name (f1), by link
// name (lab_old), module labels of m1 (s1, s1b, the latter copied forward
// itself), a module label of m0 and a label that the second update replaces.
enum OriginalLabel { kF1, kLabOld, kS1, kS1b, kKeep, kF2 };

// The files are written once for the whole suite and then only read. Each test builds its own
// symbol table over them, so marks left by one test cannot reach the next.
class Updates : public ::testing::Test {
 protected:
  static std::unique_ptr<testsupport::TempDir> dir_;

  static std::string path(const std::string& name) { return dir_->file(name); }

  // Module numbers must be the ones given to module_magic() in the description, in the same order
  // as its dlo records: upd1 passes {3, 4} and its two records carry magics 3 and 4. A failing
  // ASSERT here only leaves this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
  static void write(const DnmDescription& d, const std::string& name,
                    const std::vector<int32_t>& modules) {
    std::vector<std::string> dbgs;
    for (int32_t k : modules) {
      dbgs.push_back(path("mod" + std::to_string(k) + ".dbo"));
      ASSERT_NO_FATAL_FAILURE(sttest::write_module(dbgs.back(), k));
    }
    ASSERT_TRUE(d.write_program(path(name + ".dnm"), path(name + ".dla"), dbgs));
  }

  // A .dnm without modules: written and read once, so it is known to load.
  static void write_only(const DnmDescription& d, const std::string& name) {
    STDnm* dnm = d.load(path(name + ".dnm"));
    ASSERT_NE(dnm, nullptr);
    // Drops the reference that load() handed out; only the written file is wanted.
    STDnm_DetachFrom(dnm);
  }

  // Builds an update aimed at the original. The values carry their own quotes, as part of the text
  // that is set. For "upd1" the magic reads "..bof.upd1..upd1.dnm..00000020..00000000". Callers
  // may override a field afterwards, as "lost" does.
  static DnmDescription update_of(const std::string& name) {
    DnmDescription d;
    const std::string magic = "\"..bof." + name + ".." + name + ".dnm..00000020..00000000\"";
    d.set("magic", magic);
    d.set("origMagic", magic);
    d.set("updateFlag", "1");
    d.set("updateMagic", std::string("\"") + kOriginalMagic + "\"");
    d.set("updateOrigMagic", std::string("\"") + kOriginalMagic + "\"");
    return d;
  }

  static void SetUpTestSuite() {
    dir_ = std::make_unique<testsupport::TempDir>();
    using sttest::module_magic;
    // The order of the records matters: module() and label() index the loaded arrays directly, so
    // dlo calls must run m0, m1, m2 and label calls must follow OriginalLabel.
    DnmDescription o;
    o.dlo({.name = "m0.dbo", .base = "m0.dbo", .magic = module_magic(0)});
    o.dlo({.name = "m1.dbo", .base = "m1.dbo", .magic = module_magic(1)});
    o.dlo({.name = "m2.dbo", .base = "m2.dbo", .magic = module_magic(2)});
    // Belongs to m1 but lacks bit 0, so it is marked through its name and not through the
    // replacement of its module.
    o.label({.use = "f1", .mangle = "f1", .iDbg = 1, .iSym = 0, .adr = 0x1000, .size = 0x10});
    // Shares only the link name "lab@@" and the llc value with the update's lab_new. The other
    // names differ, so a match can come only through the link name.
    o.label({.use = "lab_old", .mangle = "lab_old", .link = "lab@@", .adr = 0x1040, .llc = 5});
    o.label({.use = "s1", .mangle = "s1", .iDbg = 1, .adr = 0x1100, .size = 0x40, .flags = bit(0)});
    o.label({.use = "s1b",
             .mangle = "s1b",
             .iDbg = 1,
             .adr = 0x1180,
             .size = 0x20,
             .flags = bit(0) | bit(4)});
    // Same kind of label as s1, but in m0, which no update replaces. It shows that marking stops
    // at the replaced module.
    o.label(
        {.use = "keep", .mangle = "keep", .iDbg = 0, .adr = 0x1200, .size = 8, .flags = bit(0)});
    o.label({.use = "f2", .mangle = "f2", .iDbg = 2, .iSym = 0, .adr = 0x1300, .size = 0x10});
    ASSERT_NO_FATAL_FAILURE(write(o, "prog", {0, 1, 2}));

    // Replaces m1 (and names a module that exists nowhere); its f1 is
    // copied forward, its s1 sits where the original's s1 does.
    DnmDescription u1 = update_of("upd1");
    u1.dlo({.name = "u1m1.dbo",
            .base = "u1m1.dbo",
            .magic = module_magic(3),
            .replaced = module_magic(1),
            .flags = bit(3)});
    u1.dlo({.name = "u1new.dbo",
            .base = "u1new.dbo",
            .magic = module_magic(4),
            .replaced = "..bof.nowhere..",
            .flags = bit(3)});
    // Bit 3 asks for a match in the original. Bit 4 is what makes the old label receive flag 8
    // beside flag 7.
    u1.label({.use = "f1", .mangle = "f1", .adr = 0x5000, .size = 0x10, .flags = bit(3) | bit(4)});
    u1.label({.use = "lab_new",
              .mangle = "lab_new",
              .link = "lab@@",
              .adr = 0x5040,
              .llc = 5,
              .flags = bit(3)});
    // Has no bit 3, so it is not looked up by name. It counts through its module (iDbg 0 is u1m1,
    // which replaces m1) and its place, 0x1100 with size 0x40, equal to the original's s1. Bit 4
    // then gives the old s1 flag 8 as well.
    u1.label({.use = "s1",
              .mangle = "s1",
              .iDbg = 0,
              .adr = 0x1100,
              .size = 0x40,
              .flags = bit(0) | bit(4)});
    // Matches no label of the original, which produces the "old label" message and costs this
    // label its bit 3.
    u1.label({.use = "gone", .mangle = "gone", .adr = 0x5100, .size = 4, .flags = bit(3)});
    ASSERT_NO_FATAL_FAILURE(write(u1, "upd1", {3, 4}));

    // Touches only m2 and f2, nothing that upd1 touches, so both can be attached together and
    // either one's marks can be checked alone.
    DnmDescription u2 = update_of("upd2");
    u2.dlo({.name = "u2m2.dbo",
            .base = "u2m2.dbo",
            .magic = module_magic(5),
            .replaced = module_magic(2),
            .flags = bit(3)});
    u2.label({.use = "f2", .mangle = "f2", .adr = 0x6000, .size = 0x10, .flags = bit(3)});
    ASSERT_NO_FATAL_FAILURE(write(u2, "upd2", {5}));

    // Replaces m1 again.
    DnmDescription u3 = update_of("upd3");
    // Names the same target as upd1. Attached after it, this is a collision by default and a
    // second link in the chain when recursive updates are allowed.
    u3.dlo({.name = "u3m1.dbo",
            .base = "u3m1.dbo",
            .magic = module_magic(6),
            .replaced = module_magic(1),
            .flags = bit(3)});
    ASSERT_NO_FATAL_FAILURE(write(u3, "upd3", {6}));

    DnmDescription lost = update_of("lost");
    // Overrides the value from update_of(). updateOrigMagic still names the real original, and the
    // attach is expected to fail all the same.
    lost.set("updateMagic", "\"..bof.none..\"");
    lost.dlo({.name = "l.dbo",
              .base = "l.dbo",
              .magic = "..l..",
              .replaced = module_magic(1),
              .flags = bit(3)});
    // The original does have an f1, so a stray mark would show up in the snapshot comparison.
    lost.label({.use = "f1", .mangle = "f1", .flags = bit(3)});
    ASSERT_NO_FATAL_FAILURE(write_only(lost, "lost"));

    // Carries its own updates: s0v2 replaces s0 in the same file; one
    // names a module it lacks, one names itself and two name each other.
    DnmDescription self;
    self.set("magic", "\"..bof.self..self.dnm..00000020..00000000\"");
    self.set("origMagic", "\"..bof.self..self.dnm..00000020..00000000\"");
    // Only the self-update flag is set, not updateFlag. Modules are therefore linked within the
    // file while the label f1 below keeps its bit 3 untouched.
    self.set("selfUpdateFlag", "1");
    self.dlo({.name = "s0.dbo", .base = "s0.dbo", .magic = "..s0.."});
    self.dlo({.name = "s0v2.dbo",
              .base = "s0v2.dbo",
              .magic = "..s0v2..",
              .replaced = "..s0..",
              .flags = bit(3)});
    self.dlo({.name = "sx.dbo",
              .base = "sx.dbo",
              .magic = "..sx..",
              .replaced = "..none..",
              .flags = bit(3)});
    self.dlo({.name = "me.dbo",
              .base = "me.dbo",
              .magic = "..me..",
              .replaced = "..me..",
              .flags = bit(3)});
    // Comes before lb in the file, so its request is served first and lb->next becomes la. The
    // opposite request from lb would then close a loop. Swapping the two records would swap the
    // winner and the expected message.
    self.dlo({.name = "la.dbo",
              .base = "la.dbo",
              .magic = "..la..",
              .replaced = "..lb..",
              .flags = bit(3)});
    self.dlo({.name = "lb.dbo",
              .base = "lb.dbo",
              .magic = "..lb..",
              .replaced = "..la..",
              .flags = bit(3)});
    self.label({.use = "f1", .mangle = "f1", .flags = bit(3)});
    ASSERT_NO_FATAL_FAILURE(write_only(self, "self"));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  STSymbolTable* table_ = nullptr;
  STDnm* original_ = nullptr;

  // original_ is borrowed from the table and is valid only as long as table_ is.
  void SetUp() override {
    table_ = ST_Create(nullptr, 0, nullptr, path("prog.dnm").c_str());
    ASSERT_NE(table_, nullptr);
    original_ = ST_DnmFromIDnm(table_, 1);
    ASSERT_NE(original_, nullptr);
  }
  void TearDown() override {
    // A test that destroys the table itself sets table_ to null, which keeps it from being
    // destroyed twice.
    if (table_ != nullptr) ST_Destroy(table_);
  }

  // Passing table_ makes the load attach the .dnm too, so the update's marks and messages come out
  // of this one call. The table holds the reference; tests must not release the result.
  STDnm* load(const std::string& name) {
    return ST_LoadDnmFile(table_, nullptr, path(name + ".dnm").c_str(), 0, 0);
  }
  // A detached .dnm moves to the table's detached list, which keeps it alive. That is why tests
  // may still read its fields after this call.
  void detach(STDnm* dnm) { ASSERT_EQ(ST_DetachDnmFromSymbolTable(table_, dnm, 0), 0); }

  // Every flag byte and link of the original's dlo files and labels.
  std::vector<uint64_t> snapshot() const {
    // Links are stored as plain numbers, so two snapshots compare only within one loaded original.
    std::vector<uint64_t> v;
    for (int32_t i = 0; i < original_->dloFileCount; ++i) {
      const STDloFile& d = original_->dloFiles[i];
      // Packs the two flag bytes into one value: bytes 0x10 and 0x01 give 0x0110.
      v.push_back(d.flags[0] | (d.flags[1] << 8));
      v.push_back(reinterpret_cast<uintptr_t>(d.next));
      v.push_back(reinterpret_cast<uintptr_t>(d.prev));
    }
    for (int32_t i = 0; i < original_->linkLabelCount; ++i) {
      uint32_t word = 0;
      // Copies all four flag bytes at once. The word is only compared with another one made the
      // same way, so byte order does not matter.
      std::memcpy(&word, original_->linkLabels[i].flags, 4);
      v.push_back(word);
    }
    return v;
  }

  // The stored flag numbers set on a label, as text ("0,7,8").
  static std::string flags_of(const STLinkLabel* l) {
    std::string out;
    // Goes in rising order, so the text is the same for the same set of flags: bits 8, 0 and 7
    // give "0,7,8", and no flags give an empty string.
    for (int32_t n = 0; n <= 24; ++n)
      if (STLinkLabel_Flag(l, n)) out += (out.empty() ? "" : ",") + std::to_string(n);
    return out;
  }
  STLinkLabel* label(OriginalLabel i) const { return &original_->linkLabels[i]; }
  STDloFile* module(int32_t i) const { return &original_->dloFiles[i]; }
};

std::unique_ptr<testsupport::TempDir> Updates::dir_;

TEST_F(Updates, AttachMarksReplacedModulesAndLabels) {
  testsupport::MessageLog log;
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  const std::string u1Path = path("upd1.dnm");
  // The log joins messages with "|" and puts the level before each. Modules are reported before
  // labels, which the exact comparison also pins down.
  EXPECT_EQ(log.joined(), "4:<libst>: Could not find old dlo for \"u1new.dbo\" in \"" + u1Path +
                              "\"|3:<libst>: Could not find old label for \"gone\" in \"" + u1Path +
                              "\"");
  // m1 is replaced by the update's first module, and only m1.
  EXPECT_TRUE(STDloFile_Flag(module(1), 4));
  EXPECT_EQ(module(1)->next, &u1->dloFiles[0]);
  EXPECT_EQ(u1->dloFiles[0].prev, module(1));
  EXPECT_FALSE(STDloFile_Flag(module(0), 4));
  EXPECT_FALSE(STDloFile_Flag(module(2), 4));
  // What could not be matched loses its update mark.
  EXPECT_TRUE(STDloFile_Flag(&u1->dloFiles[0], 3));
  EXPECT_FALSE(STDloFile_Flag(&u1->dloFiles[1], 3));
  // Index 3 is "gone", the fourth label described for upd1.
  EXPECT_FALSE(STLinkLabel_Flag(&u1->linkLabels[3], 3));
  struct Case {
    OriginalLabel label;
    const char* flags;
  };
  // Flag 7 marks a label as replaced and 8 is added when the update's label has bit 4. The
  // update's f1 has bits 3 and 4, so the old one shows "7,8"; lab_new has bit 3 alone, so lab_old
  // shows "7".
  const Case cases[] = {
      {kF1, "7,8"},     // by mangled name; the new label is copied forward
      {kLabOld, "7"},   // a Label matched by link name
      {kS1, "0,7,8"},   // module replaced; the update's label there is copied forward
      {kS1b, "0,4,7"},  // module replaced; nothing of the update there
      {kKeep, "0"},     // its module stays
      {kF2, ""},        // another update's business
  };
  for (const Case& c : cases) EXPECT_EQ(flags_of(label(c.label)), c.flags) << c.label;
  // The .dbg hooks walk from the old module to its replacement and back.
  STDbg* old = ST_LoadDloFile(table_, original_, 1, 0, 1);
  ASSERT_NE(old, nullptr);
  // Follows module(1)->next into the other .dnm and loads that module there, which is why upd1
  // needs real .dbo files.
  STDbg* replacement = STDbg_LoadNextUpdateDbg(old);
  ASSERT_NE(replacement, nullptr);
  EXPECT_EQ(replacement->dloFile, &u1->dloFiles[0]);
  // Compares pointers: the way back must give the .dbg already loaded, not a second one for the
  // same module.
  EXPECT_EQ(STDbg_LoadPrevUpdateDbg(replacement), old);
}

TEST_F(Updates, AttachThenDetachLeavesTheOriginalAsItWas) {
  const std::vector<uint64_t> before = snapshot();
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  // Without this check the test would also pass if attaching marked nothing.
  ASSERT_NE(snapshot(), before);
  // Opened only after the load, because attaching upd1 reports its two unmatched names.
  testsupport::MessageLog log;
  ASSERT_NO_FATAL_FAILURE(detach(u1));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(u1->original, nullptr);
  EXPECT_EQ(u1->previousUpdate, nullptr);
  EXPECT_EQ(original_->nextUpdate, nullptr);
  EXPECT_EQ(u1->dloFiles[0].prev, nullptr);
  // Attaching it again (out of the detached list, whose reference the
  // table takes over) marks the same records again.
  for (int32_t i = 0; i < table_->detachedCount; ++i)
    if (table_->detached[i] == u1) table_->detached[i] = nullptr;
  ASSERT_EQ(ST_AttachDnmToSymbolTable(table_, u1, 0, 0), 0);
  EXPECT_EQ(flags_of(label(kS1)), "0,7,8");
  EXPECT_EQ(module(1)->next, &u1->dloFiles[0]);
}

TEST_F(Updates, TwoUpdatesFormAChainAndDetachingTheFirstRelinks) {
  // Taken before any update is loaded, so the later counts measure just what the updates add.
  const int32_t originalRefs = original_->refCount;
  STDnm* u1 = load("upd1");
  STDnm* u2 = load("upd2");
  ASSERT_NE(u1, nullptr);
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u1->original, original_);
  EXPECT_EQ(u2->original, original_);
  EXPECT_EQ(original_->nextUpdate, u1);
  EXPECT_EQ(u1->previousUpdate, original_);
  EXPECT_EQ(u1->nextUpdate, u2);
  EXPECT_EQ(u2->previousUpdate, u1);
  EXPECT_EQ(u2->nextUpdate, nullptr);
  // Counted: the original is held by both originals and u1's back link.
  EXPECT_EQ(original_->refCount, originalRefs + 3);
  EXPECT_EQ(u1->refCount, 3);  // table, original's next, u2's previous
  EXPECT_EQ(u2->refCount, 2);  // table, u1's next
  EXPECT_EQ(flags_of(label(kF2)), "7");
  EXPECT_EQ(module(2)->next, &u2->dloFiles[0]);

  // The chain was original, u1, u2. Taking u1 out has to join its two neighbours in both
  // directions and move the counted references along with the links.
  ASSERT_NO_FATAL_FAILURE(detach(u1));
  EXPECT_EQ(original_->nextUpdate, u2);
  EXPECT_EQ(u2->previousUpdate, original_);
  EXPECT_EQ(u1->previousUpdate, nullptr);
  EXPECT_EQ(u1->nextUpdate, nullptr);
  // What remains is u2->original and u2->previousUpdate, which now points here. Both references
  // that u1 held are given back.
  EXPECT_EQ(original_->refCount, originalRefs + 2);
  EXPECT_EQ(u1->refCount, 1);  // the detached list
  // Unchanged in number but not in holders: the table and now the original's next link, in place
  // of u1's.
  EXPECT_EQ(u2->refCount, 2);
  // u2's marks stay, u1's are gone.
  EXPECT_EQ(flags_of(label(kF2)), "7");
  EXPECT_EQ(flags_of(label(kF1)), "");
  EXPECT_FALSE(STDloFile_Flag(module(1), 4));
  EXPECT_TRUE(STDloFile_Flag(module(2), 4));
}

TEST_F(Updates, CollisionLeavesTheFirstReplacement) {
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  testsupport::MessageLog log;
  STDnm* u3 = load("upd3");
  ASSERT_NE(u3, nullptr);
  EXPECT_EQ(log.joined(),
            "4:<libst>: update collision for \"u3m1.dbo\" in \"" + path("upd3.dnm") + "\"");
  EXPECT_EQ(module(1)->next, &u1->dloFiles[0]);
  // With no back link, a later undo can tell that this module never took part in the replacement.
  EXPECT_EQ(u3->dloFiles[0].prev, nullptr);
  // The loser is not hung behind the winner either; that happens only with the recursive option,
  // tested below.
  EXPECT_EQ(u1->dloFiles[0].next, nullptr);
  // Detaching the loser touches nothing of the winner.
  log.clear();
  ASSERT_NO_FATAL_FAILURE(detach(u3));
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(module(1)->next, &u1->dloFiles[0]);
  EXPECT_TRUE(STDloFile_Flag(module(1), 4));
}

TEST_F(Updates, RecursiveUpdatesChainAfterTheLastReplacement) {
  // The option is set without naming a table, so it would outlast this test. The old value is kept
  // to be put back.
  const int32_t old = STConfig_GetOption(STFLAG_attemptToAllowRecursiveUpdates);
  ST_SetDebugFlagFNumber(STFLAG_attemptToAllowRecursiveUpdates, 1);
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  testsupport::MessageLog log;
  STDnm* u3 = load("upd3");
  ST_SetDebugFlagFNumber(STFLAG_attemptToAllowRecursiveUpdates, old);
  ASSERT_NE(u3, nullptr);
  // Level 4 here is a notice, not a refusal: the link is made all the same.
  EXPECT_EQ(log.joined(), "4:<libst>: An update containing \"u3m1.dbo\" has already been applied");
  STDloFile* m1 = module(1);
  STDloFile* first = &u1->dloFiles[0];
  STDloFile* second = &u3->dloFiles[0];
  // m1 already has a replacement, so the new module goes to the end of the list: m1, then u1m1,
  // then u3m1. The middle one is itself replaced and carries flag 4 too.
  EXPECT_EQ(m1->next, first);
  EXPECT_EQ(first->next, second);
  EXPECT_EQ(second->prev, first);
  EXPECT_TRUE(STDloFile_Flag(first, 4));
  // Taking out the middle update links the ends; m1 stays replaced.
  log.clear();
  ASSERT_NO_FATAL_FAILURE(detach(u1));
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(m1->next, second);
  EXPECT_EQ(second->prev, m1);
  EXPECT_TRUE(STDloFile_Flag(m1, 4));
  EXPECT_EQ(first->next, nullptr);
  EXPECT_EQ(first->prev, nullptr);
}

TEST_F(Updates, MissingOriginalFailsAndMarksNothing) {
  const std::vector<uint64_t> before = snapshot();
  // Loaded without a table, so nothing is attached yet and the test owns the reference, which it
  // releases at the end.
  STDnm* lost = ST_LoadDnmFile(nullptr, nullptr, path("lost.dnm").c_str(), 0, 0);
  ASSERT_NE(lost, nullptr);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_AttachUpdate(table_, lost, 1), 1);
  EXPECT_EQ(log.joined(), "3:<libst>: Could not find original .dnm for update \"" +
                              path("lost.dnm") + "\" with updateMagic=\"..bof.none..\"");
  EXPECT_EQ(lost->original, nullptr);
  EXPECT_EQ(lost->previousUpdate, nullptr);
  EXPECT_EQ(original_->nextUpdate, nullptr);
  EXPECT_EQ(snapshot(), before);
  // Not undoing, an update without original is refused.
  EXPECT_EQ(ST_ComputeDeprecation(table_, lost, 1, 0), -1);
  EXPECT_EQ(snapshot(), before);
  // Detaching an update that was never linked is not an error.
  EXPECT_EQ(ST_DetachUpdate(table_, lost, 1), 0);
  STDnm_DetachFrom(lost);
}

TEST_F(Updates, SelfUpdatingDnmLinksInsideItself) {
  testsupport::MessageLog log;
  STDnm* self = load("self");
  ASSERT_NE(self, nullptr);
  const std::string p = path("self.dnm");
  // No label work without the update flag; links that would close a loop
  // (a module naming itself, two naming each other) are refused.
  EXPECT_EQ(log.joined(), "4:<libst>: Could not find old dlo for \"sx.dbo\" in \"" + p +
                              "\"|4:<libst>: update collision for \"me.dbo\" in \"" + p +
                              "\"|4:<libst>: update collision for \"lb.dbo\" in \"" + p + "\"");
  STDloFile* la = &self->dloFiles[4];
  STDloFile* lb = &self->dloFiles[5];
  EXPECT_EQ(lb->next, la);
  // If lb's request had been honoured as well, la->next would be lb and a walk along next would
  // never end.
  EXPECT_EQ(la->next, nullptr);
  STDloFile* s0 = &self->dloFiles[0];
  STDloFile* s0v2 = &self->dloFiles[1];
  EXPECT_TRUE(STDloFile_Flag(s0, 4));
  EXPECT_EQ(s0->next, s0v2);
  EXPECT_EQ(s0v2->prev, s0);
  EXPECT_EQ(self->dloFiles[3].next, nullptr);
  // Contrast with "gone" in upd1, which loses this mark when its label is not found.
  EXPECT_TRUE(STLinkLabel_Flag(&self->linkLabels[0], 3));
  EXPECT_EQ(self->original, nullptr);
  log.clear();
  // Both ends of each link lie in the .dnm being detached, so the undo has to clear flag 4, next
  // and prev inside the same array.
  ASSERT_NO_FATAL_FAILURE(detach(self));
  EXPECT_EQ(log.joined(), "");
  EXPECT_FALSE(STDloFile_Flag(s0, 4));
  EXPECT_EQ(s0->next, nullptr);
  EXPECT_EQ(s0v2->prev, nullptr);
  EXPECT_EQ(lb->next, nullptr);
  EXPECT_FALSE(STDloFile_Flag(lb, 4));
}

TEST_F(Updates, UndoCutsAMismatchedLink) {
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  // Something else took over m1's forward link.
  STDloFile stranger{};
  // u1m1 still points back to m1, but m1 no longer points to u1m1, so the two directions disagree
  // when the undo runs.
  module(1)->next = &stranger;
  testsupport::MessageLog log;
  ASSERT_NO_FATAL_FAILURE(detach(u1));
  EXPECT_EQ(log.joined(),
            "4:<libst>: update-prev mismatch for \"u1m1.dbo\" in \"" + path("upd1.dnm") + "\"");
  // The link is cut, not left to the stranger. That also matters for this test: stranger is a
  // local and is gone by the time TearDown destroys the table.
  EXPECT_EQ(module(1)->next, nullptr);
  EXPECT_FALSE(STDloFile_Flag(module(1), 4));
}

TEST_F(Updates, UndoReportsALabelThatLostItsMark) {
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  // Takes away flag 7 by hand, once on a label matched by link name and once on one marked through
  // its module.
  STLinkLabel_SetFlag(label(kLabOld), 7, false);
  STLinkLabel_SetFlag(label(kS1b), 7, false);
  testsupport::MessageLog log;
  ASSERT_NO_FATAL_FAILURE(detach(u1));
  const std::string p = path("upd1.dnm");
  // The first report names the update's label, lab_new, as it was the one matched. For s1b the
  // update has no label, so the old name is given. The path is the update's in both.
  EXPECT_EQ(log.joined(), "4:<libst>: update mismatch for \"lab_new\" in \"" + p +
                              "\"|4:<libst>: update mismatch for \"s1b\" in \"" + p + "\"");
}

TEST_F(Updates, DestroyingATableWithAnUpdateReportsNothing) {
  ASSERT_NE(load("upd1"), nullptr);
  ASSERT_NE(load("upd2"), nullptr);
  testsupport::MessageLog log;
  // Destroyed here and not in TearDown so that the log is still listening.
  ST_Destroy(table_);
  table_ = nullptr;
  EXPECT_EQ(log.joined(), "");
}

TEST_F(Updates, ComputeDeprecationRefusesAnAttachedDnmsLabels) {
  STDnm* u1 = load("upd1");
  ASSERT_NE(u1, nullptr);
  testsupport::MessageLog log;
  // Attached: the labels are left alone, the modules are undone.
  EXPECT_EQ(ST_ComputeDeprecation(table_, u1, 1, 1), 0);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_ComputeDeprecation]: symTab is already set!");
  EXPECT_EQ(flags_of(label(kF1)), "7,8");
  EXPECT_FALSE(STDloFile_Flag(module(1), 4));
  EXPECT_EQ(module(1)->next, nullptr);
}

// --- what has no caller here ---

TEST(UpdateChecks, CheckLastUpdateClearsWhatTheUpdateAccountsFor) {
  testsupport::TempDir dir;
  DnmDescription d;
  // Three cases for modules: a is not marked, b is marked and has a successor in the update, c is
  // marked and has none. Only c should be reported.
  d.dlo({.name = "a.dbo", .base = "a.dbo", .magic = "..a.."});
  d.dlo({.name = "b.dbo", .base = "b.dbo", .magic = "..b..", .flags = bit(4)});
  d.dlo({.name = "c.dbo", .base = "c.dbo", .magic = "..c..", .flags = bit(4)});
  // Four cases for labels: x is found by name in the update, y sits in the unmarked module a, z
  // sits in the marked module b, and w has no counterpart. Only y and w should be reported.
  d.label({.use = "x", .mangle = "x", .flags = bit(7) | bit(8)});
  d.label({.use = "y", .mangle = "y", .iDbg = 0, .flags = bit(0) | bit(7)});
  d.label({.use = "z", .mangle = "z", .iDbg = 1, .flags = bit(0) | bit(7)});
  d.label({.use = "w", .mangle = "w", .flags = bit(7)});
  STDnm* dnm = d.load(dir.file("d.dnm"));
  DnmDescription u;
  u.dlo({.name = "b2.dbo", .base = "b2.dbo", .magic = "..b2..", .replaced = "..b.."});
  u.label({.use = "x", .mangle = "x"});
  STDnm* update = u.load(dir.file("u.dnm"));
  ASSERT_NE(dnm, nullptr);
  ASSERT_NE(update, nullptr);
  testsupport::MessageLog log;
  // Three findings are logged and the result is still 0, so callers cannot learn of them from the
  // return value.
  EXPECT_EQ(STDnm_CheckLastUpdate(dnm, update), 0);
  const std::string up = dir.file("u.dnm");
  EXPECT_EQ(log.joined(),
            "4:<libst>: Deprecated label \"y\" not in deprecated dlo |"
            "4:<libst>: Could not find new label for \"w\" in \"" +
                up +
                "\"|"
                "4:<libst>: Could not find new dlo for \"c.dbo\" in \"" +
                up + "\"");
  // The marks go from all labels, including y and w, which were reported.
  for (int32_t i = 0; i < dnm->linkLabelCount; ++i) {
    EXPECT_FALSE(STLinkLabel_Flag(&dnm->linkLabels[i], 7)) << i;
    EXPECT_FALSE(STLinkLabel_Flag(&dnm->linkLabels[i], 8)) << i;
  }
  for (int32_t i = 0; i < dnm->dloFileCount; ++i)
    EXPECT_FALSE(STDloFile_Flag(&dnm->dloFiles[i], 4)) << i;
  STDnm_DetachFrom(dnm);
  STDnm_DetachFrom(update);
}

TEST(UpdateChecks, OffsetAdrForSectionAddsTheClassOffset) {
  // Built by hand with just the fields this check needs; no file or table is involved.
  STDnm dnm{};
  STSectionOffsets offsets{};
  // Each class gets a different offset, so a mix-up shows in the sum: 0x1000 in a data-in-text
  // section must give 0x1200, not 0x1100.
  gadr_from_u64(&offsets.textOffset, 0x100);
  gadr_from_u64(&offsets.ditOffset, 0x200);
  gadr_from_u64(&offsets.dataOffset, 0x300);
  gadr_from_u64(&offsets.bssOffset, 0x400);
  dnm.appliedOffsets = &offsets;
  STSection section{};
  section.dnm = &dnm;
  gadr a;
  gadr_from_u64(&a, 0x1000);
  struct Case {
    uint8_t sc;
    uint64_t expect;
  };
  const Case cases[] = {{ST_SC_TEXT, 0x1100},
                        {ST_SC_DATA_IN_TEXT, 0x1200},
                        {ST_SC_DATA, 0x1300},
                        {ST_SC_BSS, 0x1400},
                        {ST_SC_ABSOLUTE, 0x1000}};
  for (const Case& c : cases) {
    section.sc = c.sc;
    gadr out = ST_OffsetAdrForSection(&section, &a);
    EXPECT_EQ(gadr_to_u64(&out), c.expect) << int(c.sc);
  }
  section.sc = ST_SC_TEXT;
  // The offsets are still set, yet a fixed-up .dnm must not have them added again: the result is
  // 0x1000 and not 0x1100.
  dnm.fixedUp = 1;
  gadr fixed = ST_OffsetAdrForSection(&section, &a);
  EXPECT_EQ(gadr_to_u64(&fixed), 0x1000u);
  // Cleared again so that the next case depends on the invalid address alone.
  dnm.fixedUp = 0;
  gadr invalid;
  gadr_set_invalid(&invalid);
  gadr kept = ST_OffsetAdrForSection(&section, &invalid);
  // Adding 0x100 to the invalid marker would turn it into something that looks like a real
  // address.
  EXPECT_TRUE(gadr_is_invalid(&kept));
  gadr none = ST_OffsetAdrForSection(nullptr, &a);
  EXPECT_EQ(gadr_to_u64(&none), 0x1000u);
}

TEST(UpdateChecks, DeprecationCacheIsCreatedOnceResetAndFreed) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->deprecationCache, nullptr);
  EXPECT_EQ(ST_ResetDeprecationCache(table), 0);  // none: stays none
  EXPECT_EQ(table->deprecationCache, nullptr);
  EXPECT_EQ(ST_CreateDeprecationCache(table), 0);
  auto* cache = static_cast<STDeprecationCache*>(table->deprecationCache);
  ASSERT_NE(cache, nullptr);
  EXPECT_EQ(cache->first.elementSize, 8);
  // The two stores differ in chunk size: 510 elements of 8 bytes are 4080 bytes, 126 are 1008.
  EXPECT_EQ(cache->first.chunkSize, 8 * 510);
  EXPECT_EQ(cache->second.chunkSize, 8 * 126);
  // A second call succeeds without making a new cache; replacing the pointer would lose the first
  // one.
  EXPECT_EQ(ST_CreateDeprecationCache(table), 0);
  EXPECT_EQ(table->deprecationCache, cache);  // kept
  EXPECT_EQ(ST_ResetDeprecationCache(table), 0);
  // Checks only that a cache is there after the reset, not that it is the same object.
  EXPECT_NE(table->deprecationCache, nullptr);
  EXPECT_EQ(ST_FreeDeprecationCache(table), 0);
  EXPECT_EQ(table->deprecationCache, nullptr);
  EXPECT_EQ(ST_CreateDeprecationCache(table), 0);
  EXPECT_EQ(ST_Destroy(table), 0);  // frees it (the leak checker would see otherwise)
  EXPECT_EQ(ST_CreateDeprecationCache(nullptr), -1);
  EXPECT_EQ(ST_FreeDeprecationCache(nullptr), -1);
  EXPECT_EQ(ST_ResetDeprecationCache(nullptr), -1);
}

}  // namespace
