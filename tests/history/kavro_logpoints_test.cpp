// Log points from the patch-site and description sections, given as bytes
// laid out by the build tools' rules.
#include "history/kavro_logpoints.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/message_log.h"
#include "history/kavro_text.h"
#include "kavro_run.h"

using kavrotest::DecoderRun;
using kavrotest::Target;

namespace {

// Address of the patch section in the target. A description names its site by this plus the site's
// offset, so the first site after a 4-byte version word is 0x8004.
constexpr uint64_t kPatchAddress = 0x8000;

// Bytes of one section in the target's order.
struct Section {
  Target t;
  std::vector<uint8_t> b;
  void put(uint64_t v, uint32_t n) {
    // Big-endian order takes the top byte first: 0x1234 in two bytes gives 12 34, otherwise 34 12.
    for (uint32_t i = 0; i < n; ++i)
      b.push_back(static_cast<uint8_t>(v >> (t.big_endian ? 8 * (n - 1 - i) : 8 * i)));
  }
  void align() {
    while (b.size() % t.address_size) b.push_back(0);
  }
  // A patch site; returns the descriptor word that names it.
  uint64_t site(uint64_t address, uint8_t type, uint8_t length, uint16_t flags = 0,
                uint32_t long_length = 0) {
    // Taken before anything is added, so it names the start of the entry.
    uint64_t word = kPatchAddress + b.size();
    put(address, t.address_size);
    put(flags, 2);
    b.push_back(type);
    b.push_back(length);
    // Flag 8 moves the length to a 4-byte word, and the patch takes that many bytes. Otherwise the
    // one-byte length counts 2-byte units, 4 giving 8 bytes, and type 5 has none. A count that
    // disagrees with the parser would shift every later entry.
    uint32_t bytes = (flags & 8) ? long_length : type == 5 ? 0 : 2u * length;
    if (flags & 8) put(long_length, 4);
    b.insert(b.end(), bytes, 0xEE);
    align();
    return word;
  }
  void text(uint64_t word, const std::string& s) {
    put(word, t.address_size);
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    align();
  }
};

// Holds a decoder and the two sections for one test. The Kavro version is set by hand, as no
// packet is decoded, and the patch section opens with its own version, one address wide. Add all
// entries first, then call parse(), then look up with at().
struct Fixture {
  explicit Fixture(Target t = {}, uint8_t kavro_version = 8) : run(t), patch{t, {}}, aerie{t, {}} {
    run.decoder().kavro_version = kavro_version;
    patch.put(1, t.address_size);  // patch version
  }
  void parse() {
    Kavro_ParseLogPoints(&run.decoder(), aerie.b.data(), static_cast<uint32_t>(aerie.b.size()),
                         patch.b.data(), static_cast<uint32_t>(patch.b.size()), kPatchAddress);
  }
  const KavroLogPoint* at(uint64_t address) {
    return Kavro_LookupLogPoint(&run.decoder(), address);
  }
  DecoderRun run;
  Section patch;
  Section aerie;
};

TEST(KavroLogPoints, PatchSitesInBothTargetForms) {
  for (Target t : {Target{false, 4, false}, Target{true, 8, false}}) {
    SCOPED_TRACE(int(t.address_size));
    Fixture f(t);
    f.patch.site(0x3000, 2, 4);
    f.patch.site(0x1000, 1, 4);
    f.patch.site(0x2000, 6, 2, 8, 7);  // long form: a 4-byte length
    f.patch.site(0x2800, 10, 4);       // dropped
    f.patch.site(0x4000, 5, 6);        // type 5: no patch bytes
    f.parse();
    KavroProgram* p = f.run.decoder().program;
    ASSERT_EQ(p->log_point_count, 4u);
    EXPECT_EQ(f.run.decoder().patch_version, 1);
    // The sites were written out of order and the table must be sorted by address, so the expected
    // types 532, 4103, 536 and 0 belong to site types 1, 6, 2 and 5.
    const uint64_t addresses[] = {0x1000, 0x2000, 0x3000, 0x4000};
    const uint16_t types[] = {532, 4103, 536, 0};
    const uint32_t lengths[] = {4, 7, 4, 6};
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(p->log_points[i].address, addresses[i]);
      EXPECT_EQ(p->log_points[i].type, types[i]);
      EXPECT_EQ(p->log_points[i].length, lengths[i]);
    }
    // The range is half open: address 0x2000 with length 7 has 0x2006 as its last byte.
    EXPECT_EQ(f.at(0x2006), &p->log_points[1]);
    EXPECT_EQ(f.at(0x2007), nullptr);
  }
}

TEST(KavroLogPoints, VersionsThatGiveNoLogPoints) {
  struct Case {
    uint8_t kavro_version;
    uint64_t patch_version;
  } cases[] = {{0, 1}, {7, 1}, {8, 0}, {8, 4}};
  // Kavro version 8 with patch version 1 gives log points in the other tests, and each pair here
  // differs from it in one number.
  for (const Case& c : cases) {
    Fixture f({}, c.kavro_version);
    // Drops the version word the fixture wrote, so that the case's own comes first.
    f.patch.b.clear();
    f.patch.put(c.patch_version, 4);
    uint64_t w = f.patch.site(0x1000, 1, 4);
    f.aerie.text(w, "x #");
    f.parse();
    EXPECT_EQ(f.run.decoder().program->log_point_count, 0u) << int(c.kavro_version);
  }
  // No patch section at all.
  DecoderRun run;
  run.decoder().kavro_version = 9;
  Kavro_ParseLogPoints(&run.decoder(), nullptr, 0, nullptr, 0, 0);
  EXPECT_EQ(run.decoder().program->log_point_count, 0u);
}

TEST(KavroLogPoints, DescriptionsAndModifiers) {
  // A description is an identifier, blanks, a type character and the rest. The tag keeps the whole
  // identifier, while the name loses a leading "__" or the letters of a "_XX_" prefix. Such
  // letters can change the flags or, with H, the name: 4142 is read as hex and gives "AB". "_Ux"
  // has no second underscore and stays a plain name. In "v8 ::_[*]" the first ':' is the type, and
  // [*] becomes <#>.
  struct Case {
    const char* text;
    const char* tag;
    const char* name;
    uint16_t type;
    uint32_t flags;
    const char* format;
  } cases[] = {
      {"count #", "count", "count", 4096, 0x80, ""},
      {"_U_x ?", "_U_x", "_x", 4098, 0x80, ""},
      {"__meta  &", "__meta", "meta", 4096, 0, ""},
      {"_MW_m -", "_MW_m", "_m", 4104, 0x30, ""},
      {"_NE_n *", "_NE_n", "_n", 4105, 0x80 | 0x200 | 0x40, ""},
      {"_VD_lvl .", "_VD_lvl", "_lvl", 4106, 0x80 | 0x20, ""},
      {"_H_4142 $", "_H_4142", "AB", 4097, 0x80, ""},
      {"_H_foo_bar $", "_H_foo_bar", " foo bar", 4097, 0x80, ""},
      // "__" among the letters is skipped; no underscore ends them: the whole
      // identifier is the name.
      {"_H__5F__x $", "_H__5F__x", " H_____x", 4097, 0x80, ""},
      {"_H_4100_5Fz $", "_H_4100_5Fz", "A_z", 4097, 0x80, ""},
      {"_Ux #", "_Ux", "_Ux", 4096, 0x80, ""},
      {"s :a#,b$", "s", "s", 4100, 0x80, "a#,b$"},
      {"c >\"q\"#", "c", "c", 8192, 0x80, "\\\"q\\\"#"},
      {"r <)#", "r", "r", 8193, 0x80, ")#"},
      {"b B", "b", "b", 4102, 0x80, ""},
      {"p P50%% done", "p", "p", 4101, 0x80, "50% done"},
      {"v8 ::_[*]", "v8", "v8", 4100, 0x80, ":_<#>"},
      {"v8at :@:_[*]x", "v8at", "v8at", 4100, 0x80, "@:_<#>x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Fixture f;
    uint64_t w = f.patch.site(0x1000, 3, 4);
    f.aerie.text(w, c.text);
    f.parse();
    const KavroLogPoint* lp = f.at(0x1000);
    ASSERT_NE(lp, nullptr);
    EXPECT_STREQ(lp->tag, c.tag);
    EXPECT_STREQ(lp->name, c.name);
    EXPECT_EQ(lp->type, c.type);
    EXPECT_EQ(lp->flags, c.flags);
    EXPECT_STREQ(lp->format, c.format);
  }
}

TEST(KavroLogPoints, LaterDescriptionWinsAndBadEntriesAreIgnored) {
  testsupport::MessageLog log;
  Fixture f({false, 4, false}, 9);
  uint64_t w = f.patch.site(0x1000, 3, 4);
  uint64_t w2 = f.patch.site(0x2000, 3, 4);
  // Only the unknown type Q, 0x51, is logged. The entry without a blank and the one whose word
  // lies below 0x8000 are passed over silently, so 0x2000 keeps type 0.
  f.aerie.text(w, "first #");
  f.aerie.text(w, "second $");
  f.aerie.text(w2, "bad Q");
  f.aerie.text(w2, "noblank#");
  f.aerie.text(0x7000, "nowhere #");  // not inside the patch section
  f.parse();
  EXPECT_STREQ(f.at(0x1000)->name, "second");
  EXPECT_EQ(f.at(0x1000)->type, 4097);
  EXPECT_EQ(f.at(0x2000)->type, 0);
  EXPECT_EQ(log.joined(), "6:KAVRO: BAD EGG TYPE 0x51\n");
}

TEST(KavroLogPoints, DefinitionsFillTheNameTables) {
  testsupport::MessageLog log;
  Fixture f;
  // In these definitions the word is not a site's address but the number being named, so no patch
  // site is needed. The lookups below take no decoder: the names are shared by the whole process,
  // and another test naming the same numbers could clash.
  f.aerie.text(0x5301, "_ =ERROR=E_LP_TEST");
  f.aerie.text(0x5302, "_ =KCALL=lp_call");
  f.aerie.text(0x5303, "_ =INTRP=lp_irq");
  f.aerie.text(0, "_ =STYLE st=S");
  f.aerie.text(0, "_ =STYLE st=C");
  f.parse();
  char text[KAVRO_CALL_TEXT_SIZE];
  Kavro_KernelCallText(text, 0x5302, 0, 0, true, 0x5301, 0);
  EXPECT_STREQ(text, "lp_call() = E_LP_TEST");
  EXPECT_STREQ(Kavro_InterruptName(0x5303), "lp_irq");
  EXPECT_EQ(f.run.decoder().program->style_count, 1u);
  EXPECT_EQ(log.joined(), "6:KAVRO: Ignoring conflicting re-definition of style for st\n");
}

TEST(KavroLogPoints, SectionsCutShortAreNotReadPast) {
  for (uint32_t cut = 0; cut < 40; ++cut) {
    Fixture f;
    uint64_t w = f.patch.site(0x1000, 3, 4, 8, 1000);  // long length past the end
    f.aerie.text(w, "name_that_is_long #");
    // Copies exactly as long as the cut let a memory checker catch a read past the end. The
    // description section is whole from 24 bytes on; the patch section, with its 1000 patch bytes,
    // is cut short every time.
    std::vector<uint8_t> patch(f.patch.b.begin(),
                               f.patch.b.begin() + std::min<size_t>(cut, f.patch.b.size()));
    std::vector<uint8_t> aerie(f.aerie.b.begin(),
                               f.aerie.b.begin() + std::min<size_t>(cut, f.aerie.b.size()));
    Kavro_ParseLogPoints(&f.run.decoder(), aerie.data(), static_cast<uint32_t>(aerie.size()),
                         patch.data(), static_cast<uint32_t>(patch.size()), kPatchAddress);
    EXPECT_LE(f.run.decoder().program->log_point_count, 1u);
  }
}

TEST(KavroLogPoints, DeclarationsGoToTheDump) {
  Fixture f;
  uint64_t a = f.patch.site(0x1000, 3, 4);
  uint64_t b = f.patch.site(0x2000, 3, 4);
  uint64_t c = f.patch.site(0x3000, 3, 4);
  f.patch.site(0x4000, 1, 4);  // ENTER sites are not declared
  f.aerie.text(a, "u #42");
  f.aerie.text(b, "__LOG_PAUSED ?1");
  f.aerie.text(c, "s :a#");
  f.parse();
  // Needs parse() first, since it goes through the log points found there. Addresses are written
  // in decimal, 0x1000 as 4096. A constant after the type becomes VALUE, with 1 shown as "true"
  // for '?', while a struct's format is left out.
  Kavro_DeclareLogPoints(&f.run.decoder());
  EXPECT_EQ(f.run.decoder().program->log_paused, 1u);
  EXPECT_EQ(
      f.run.parsed(),
      "{\"DEFINE_USER\":4096,\"NAME\":\"u\",\"TYPE\":\"UINT64\",\"VALUE\":\"42\"}\n"
      "{\"DEFINE_META\":8192,\"NAME\":\"LOG_PAUSED\",\"TYPE\":\"BOOLEAN\",\"VALUE\":\"true\"}\n"
      "{\"DEFINE_USER\":12288,\"NAME\":\"s\",\"TYPE\":\"STRUCT\"}\n");
}

}  // namespace
