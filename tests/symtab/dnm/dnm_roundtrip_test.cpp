// Writing and reading back: random .dnm contents in every version, with
// varints on and off and both string encodings, compared with a model of
// what each version stores; stgen's description, file and dump.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "symtab/dnm_support.h"
#include "support/message_log.h"
#include "stgen/dnm_json.h"
#include "support/child.h"
#include "symtab/dnm/st_dnm.h"

namespace sttest {
namespace {

// One seeded engine feeds each draw, so a case can be replayed from the seed in the failure trace.
// The order of calls matters: adding or moving a draw in random_dnm changes the values drawn after
// it.
class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  // Both ends belong to the range and lo must not exceed hi, as the distribution demands. A caller
  // that draws an index with range(0, n - 1) therefore needs n to be at least 1.
  int64_t range(int64_t lo, int64_t hi) {  // inclusive
    return std::uniform_int_distribution<int64_t>(lo, hi)(engine_);
  }
  uint64_t u64() { return (static_cast<uint64_t>(engine_()) << 32) | engine_(); }
  bool coin() { return range(0, 1) == 1; }

 private:
  std::mt19937 engine_;
};

// The list includes 31 and 255, which apply_version_model uses as the defaults for dlo files and
// source files. language() indexes it with 0 to 6, so a change in its length must be made there
// too.
constexpr uint8_t kLanguages[] = {0, 1, 5, 16, 30, 31, 255};

// Draws single field values that suit one version and address mode. It holds a reference to the
// caller's Random, so its draws and the caller's own come from one sequence.
struct Generator {
  Random& rnd;
  uint32_t v;
  int32_t mode;
  int32_t strings = 0;

  // Needs strings to be at least 1; with the initial 0 the range would run from 0 to -1.
  // random_dnm sets it before the first record is filled.
  ISS name() { return static_cast<ISS>(rnd.range(0, strings - 1)); }
  // Gives -1 for no reference, or an index below max. An empty table is fine here: max 0 leaves
  // the range -1 to -1, so the result is -1.
  int32_t ref(int32_t max) { return static_cast<int32_t>(rnd.range(-1, max - 1)); }
  // Each mode limits an address to the parts it can hold: 16 bits, two 16-bit halves, 32 bits, or
  // 32 bits plus a second word. The low part stops one short of all ones, so no draw equals the
  // address that invalid() sets. In mode 1 the largest is 0xFFFF << 16 | 0xFFFE, which is
  // 0xFFFFFFFE.
  gadr adr() {
    switch (mode) {
      case 0:
        return gadr{static_cast<uint32_t>(rnd.range(0, 0xFFFE)), 0};
      case 1:
        return gadr{static_cast<uint32_t>(rnd.range(0, 0xFFFF) << 16 | rnd.range(0, 0xFFFE)), 0};
      case 2:
        return gadr{static_cast<uint32_t>(rnd.range(0, 0xFFFFFFFE)), 0};
      default:
        return gadr{static_cast<uint32_t>(rnd.range(0, 0xFFFFFFFE)),
                    static_cast<uint32_t>(rnd.range(0, 0xFFFFFFFF))};
    }
  }
  uint8_t language() { return kLanguages[rnd.range(0, 6)]; }
  int32_t time() { return static_cast<int32_t>(rnd.range(0, gen_time(nullptr))); }
  // One draw in four is null, so absent strings are tested beside present ones. The copy comes
  // from gen_alloc_hook because replace() releases these fields with gen_free_hook, and its size
  // counts the closing NUL.
  char* text() {
    if (rnd.range(0, 3) == 0) return nullptr;
    std::string s = "m" + std::to_string(rnd.range(0, 1000000));
    char* p = static_cast<char*>(gen_alloc_hook(s.size() + 1, 1));
    std::memcpy(p, s.c_str(), s.size() + 1);
    return p;
  }
};

// A random .dnm whose records all pass their checks.
STDnm* random_dnm(Random& rnd, uint32_t version, int32_t mode, const std::string& path) {
  // The object is built by hand, not by the reader, so its allocation mark and reference count are
  // set here. The caller owns it and ends it with STDnm_Free.
  STDnm* d = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
  d->allocated = 1;
  d->refCount = 1;
  // STDnm_Write is given no path of its own, so the file name has to travel in the object; the
  // test then reads from the same path.
  d->dnmPath = static_cast<char*>(gen_alloc_hook(path.size() + 1, 1));
  std::memcpy(d->dnmPath, path.c_str(), path.size() + 1);
  Generator g{rnd, version, mode};
  d->version = version;
  d->magic = g.text();
  d->origMagic = g.text();
  d->updateMagic = g.text();
  d->updateOrigMagic = g.text();
  d->addressMode = static_cast<uint8_t>(mode);
  d->endianFlag = static_cast<uint8_t>(rnd.range(0, 1));
  // These bytes take any value from 0 to 255. Two of them steer the model later: a
  // labelSectionNumberFlag of 0 drops the section numbers of labels, and a headerFlags of 0xFE or
  // 0xFF is folded in versions 31 to 42.
  uint8_t* bytes[] = {&d->runTimeRelocationFlag,  &d->programFlagA,  &d->updateFlag,
                      &d->selfUpdateFlag,         &d->reservedByte1, &d->reservedByte2,
                      &d->storedOverlapFlag,      &d->programFlagB,  &d->programFlagC,
                      &d->labelSectionNumberFlag, &d->reservedByte3, &d->reservedByte4,
                      &d->crossReferenceFlag,     &d->strictFlag,    &d->reservedByte5,
                      &d->reservedByte6,          &d->reservedByte7, &d->headerFlags};
  for (uint8_t* b : bytes) *b = static_cast<uint8_t>(rnd.range(0, 255));
  d->objectModuleFormat = static_cast<uint8_t>(rnd.range(0, 3));
  d->objectModuleType = static_cast<uint8_t>(rnd.range(0, 3));
  // From version 25 on the model expects the units back unchanged, so the draw has to stay within
  // what the version accepts: 1 to 15 up to version 31, 1 to 32 after it.
  int32_t unit_limit = version <= 31 ? 15 : 32;
  d->bytesPerTextAddressUnit = static_cast<uint8_t>(rnd.range(1, unit_limit));
  // Half the time both units are made equal; independent draws would seldom give that case.
  d->bytesPerDataAddressUnit =
      rnd.coin() ? d->bytesPerTextAddressUnit : static_cast<uint8_t>(rnd.range(1, unit_limit));
  d->cppAbiStyle = static_cast<uint8_t>(rnd.range(0, 7));
  d->cppMangleStyle = static_cast<uint8_t>(rnd.range(0, 6));
  d->textAddressA = g.adr();
  d->textAddressB = g.adr();
  d->executableTimeStamp = static_cast<uint32_t>(rnd.u64());
  d->firstUpdateLinkedDloFile = static_cast<uint32_t>(rnd.range(0, 5));
  d->firstUpdateLinkedLinkLabel = static_cast<uint32_t>(rnd.range(0, 5));
  d->storedTextLabelCount = static_cast<uint32_t>(rnd.range(0, 5));
  d->encodingType = static_cast<uint8_t>(rnd.range(0, 1));
  d->reservedWord3 = static_cast<uint32_t>(rnd.u64());
  d->reservedWord4 = static_cast<uint32_t>(rnd.u64());
  d->numTables = 36;

  // Strings: random bytes, NULs among them.
  g.strings = static_cast<int32_t>(rnd.range(1, 400));
  // The string bytes come before the records because name() picks an index below g.strings, which
  // is at least 1.
  STDnm_TableResize(d, STDNM_STRINGS, g.strings);
  // One byte in five is a NUL, the others are printable. Any index serves as a name: one inside a
  // run gives the tail of that run, and one on a NUL gives an empty name.
  for (int32_t i = 0; i < g.strings; ++i)
    d->strings[i] = rnd.range(0, 4) == 0 ? '\0' : static_cast<char>(rnd.range(33, 126));

  // Returns 0 for a table the version does not store, whatever lo says; otherwise lo to 6. A table
  // first stored in version 13, for example, stays empty in versions 10 to 12.
  auto count = [&](int32_t t, int32_t lo = 0) {
    int32_t first = STDnm_TableFirstVersion(t);
    if (first < 0 || version < static_cast<uint32_t>(first)) return 0;
    return static_cast<int32_t>(rnd.range(lo, 6));
  };
  // Other records refer to these five tables, so their sizes are fixed first. The lower limit of 1
  // keeps ranges such as 0 to files - 1 valid wherever the version has the table.
  const int32_t files = count(STDNM_FILES, 1), dlos = count(STDNM_DLO_FILES, 1);
  const int32_t labels = count(STDNM_LABELS, 1), libs = count(STDNM_LIBRARIES, 1);
  const int32_t types = count(STDNM_TYPES, 1);
  STDnm_TableResize(d, STDNM_FILES, files);
  STDnm_TableResize(d, STDNM_DLO_FILES, dlos);
  STDnm_TableResize(d, STDNM_LABELS, labels);
  STDnm_TableResize(d, STDNM_LIBRARIES, libs);
  STDnm_TableResize(d, STDNM_TYPES, types);

  STDnm_TableResize(d, STDNM_SECTIONS, count(STDNM_SECTIONS));
  for (int32_t i = 0; i < d->sectionCount; ++i) {
    STSection& s = d->sections[i];
    s.name = g.name();
    s.secondName = g.name();
    s.start = g.adr();
    s.end = g.adr();
    // Drawn at 64 bits in each version on purpose: the model masks off what an older version
    // cannot keep, so the test also checks the truncation.
    s.value1 = rnd.u64();
    s.value2 = rnd.u64();
    s.value3 = static_cast<int32_t>(rnd.u64());
    s.value4 = static_cast<uint32_t>(rnd.u64());
    s.sectionNumber = g.ref(100);
    s.value5 = g.ref(100);
    s.linkedSectionNumber = g.ref(100);
    s.sc = static_cast<uint8_t>(rnd.range(0, 42));
    for (int32_t n = 0; n < 10; ++n) STSection_SetFlag(&s, n, rnd.coin());
  }
  for (int32_t i = 0; i < dlos; ++i) {
    STDloFile& f = d->dloFiles[i];
    f.name = g.name();
    f.baseName = g.name();
    f.path = g.name();
    f.magic = g.name();
    f.replacedMagic = g.name();
    f.iTopLevelSourceFile = g.ref(files);
    f.iLibrary = g.ref(libs);
    f.objectFileBaseName = g.name();
    f.timeStamp = g.time();
    f.offset = rnd.u64();
    f.language = g.language();
    for (int32_t n = 0; n < 12; ++n) STDloFile_SetFlag(&f, n, rnd.coin());
  }
  for (int32_t i = 0; i < files; ++i) {
    STSourceFile& f = d->sourceFiles[i];
    f.baseName = g.name();
    f.relName = g.name();
    f.fullName = g.name();
    f.referenceA = static_cast<int32_t>(rnd.u64());
    f.valueB = static_cast<int32_t>(rnd.u64());
    f.iDbg = g.ref(dlos);
    f.iFile = g.ref(1000);
    f.language = g.language();
    f.valueC = static_cast<uint8_t>(rnd.range(0, 255));
    f.flags = static_cast<uint8_t>(rnd.range(0, 15));
  }
  for (int32_t i = 0; i < labels; ++i) {
    STLinkLabel& l = d->linkLabels[i];
    l.useName = g.name();
    l.mangleName = g.name();
    l.linkName = g.name();
    l.iDbg = g.ref(dlos);
    l.iSym = g.ref(1000);
    l.iSourceFile = g.ref(files);
    l.sectionNumber = g.ref(50);
    l.address = g.adr();
    // Unlike the section values, a label's size is not cut down by the model, so before version 40
    // the draw itself must stay within 31 bits. The type sizes below follow the same rule.
    l.size = version < 40 ? rnd.range(0, 0x7FFFFFFF) : rnd.range(0, INT64_MAX);
    l.sc = static_cast<uint8_t>(rnd.range(0, 42));
    l.llc = static_cast<uint8_t>(rnd.range(0, 22));
    l.valueD = static_cast<uint8_t>(rnd.range(0, 255));
    for (int32_t n = 0; n < 25; ++n) STLinkLabel_SetFlag(&l, n, rnd.coin());
  }
  for (int32_t i = 0; i < types; ++i) {
    STUserType& t = d->userTypes[i];
    t.useName = g.name();
    t.mangledName = g.name();
    // The upper end is dlos itself, not dlos - 1: with 3 dlo files the values 0 to 3 are drawn.
    // Header symbols use the same range for iDbg, while source files and labels use ref(), which
    // stops at 2.
    t.iDbg = static_cast<int32_t>(rnd.range(0, dlos));
    t.iSym = static_cast<int32_t>(rnd.range(0, 1000));
    t.size = version < 40 ? rnd.range(0, 0x7FFFFFFF) : rnd.range(0, INT64_MAX);
    t.stm = static_cast<uint8_t>(rnd.range(0, 28));
    for (int32_t n = 0; n < 4; ++n) STUserType_SetFlag(&t, n, rnd.coin());
  }
  STDnm_TableResize(d, STDNM_UNQUALIFIED_MEMBERS, count(STDNM_UNQUALIFIED_MEMBERS));
  for (int32_t i = 0; i < d->unqualifiedMemberCount; ++i) {
    d->unqualifiedMembers[i].useName = g.name();
    d->unqualifiedMembers[i].userTypeNumber = static_cast<int32_t>(rnd.range(0, types - 1));
    d->unqualifiedMembers[i].memberSymbolNumber = static_cast<int16_t>(rnd.range(0, 32767));
  }
  for (int32_t i = 0; i < libs; ++i) {
    d->libraries[i].name = g.name();
    d->libraries[i].baseName = g.name();
  }
  STDnm_TableResize(d, STDNM_UPDATES, count(STDNM_UPDATES));
  for (int32_t i = 0; i < d->updateInfoCount; ++i) {
    STUpdateInfo& u = d->updateInfos[i];
    u.baseName = g.name();
    u.magic = g.name();
    u.updateMagic = g.name();
    u.updateOrigMagic = g.name();
    u.modificationTime = g.time();
    // These bases have no -1 form, so they need a nonempty table to point into; count() with a
    // lower limit of 1 provides it.
    u.iDloFileBase = static_cast<int32_t>(rnd.range(0, dlos - 1));
    u.iLinkLabelBase = static_cast<int32_t>(rnd.range(0, labels - 1));
    u.iLibraryBase = static_cast<int32_t>(rnd.range(0, libs - 1));
  }
  STDnm_TableResize(d, STDNM_LINKED_AGAINSTS, count(STDNM_LINKED_AGAINSTS));
  for (int32_t i = 0; i < d->linkAgainstCount; ++i) {
    STLinkAgainst& a = d->linkAgainsts[i];
    a.execBaseName = g.name();
    a.execRelName = g.name();
    a.execFullName = g.name();
    a.magic = g.name();
  }
  STDnm_TableResize(d, STDNM_STUBS, count(STDNM_STUBS));
  for (int32_t i = 0; i < d->linkageStubCount; ++i) {
    STLinkageStub& s = d->linkageStubs[i];
    s.linkName = g.name();
    s.linkageSectionNumber = g.ref(50);
    s.address = g.adr();
    s.size = static_cast<int32_t>(rnd.range(0, 0x7FFFFFFF));
  }
  STDnm_TableResize(d, STDNM_ATTRIBUTES, count(STDNM_ATTRIBUTES));
  for (int32_t i = 0; i < d->attributeCount; ++i) {
    d->attributes[i].name = g.name();
    d->attributes[i].value = g.name();
  }
  // Both hash tables get their size before the heads are filled, because a head is an index into
  // the defines. With no defines, each head becomes -1.
  STDnm_TableResize(d, STDNM_HASH_DEFINE_HASHS, count(STDNM_HASH_DEFINE_HASHS));
  STDnm_TableResize(d, STDNM_HASH_DEFINES, count(STDNM_HASH_DEFINES));
  for (int32_t i = 0; i < d->hashDefineHashCount; ++i)
    d->hashDefineHashs[i] = g.ref(d->hashDefineCount);
  for (int32_t i = 0; i < d->hashDefineCount; ++i) {
    STHashDefine& h = d->hashDefines[i];
    h.name = g.name();
    h.value = g.name();
    h.iFile = g.ref(1000);
    h.iLine = g.ref(100000);
    h.iCol = g.ref(200);
    // Before version 38 the draw runs from -1 to 65534, which is 65536 different values, just as
    // many as 16 bits can tell apart. Later versions get a far wider range.
    h.chain = version < 38 ? g.ref(0xFFFF) : g.ref(1 << 30);
  }
  STDnm_TableResize(d, STDNM_TRACE_REGIONS, count(STDNM_TRACE_REGIONS));
  for (int32_t i = 0; i < d->traceRegionCount; ++i) {
    d->traceRegions[i].address = g.adr();
    d->traceRegions[i].size = static_cast<int32_t>(rnd.range(0, 0x7FFFFFFF));
    d->traceRegions[i].kind = static_cast<uint8_t>(rnd.range(0, 10));
  }
  STDnm_TableResize(d, STDNM_HEADER_SYMBOLS, count(STDNM_HEADER_SYMBOLS));
  for (int32_t i = 0; i < d->headerSymbolCount; ++i) {
    d->headerSymbols[i].iSourceFile = static_cast<int32_t>(rnd.range(0, files - 1));
    d->headerSymbols[i].iLine = static_cast<int32_t>(rnd.range(0, 100000));
    d->headerSymbols[i].iDbg = static_cast<int32_t>(rnd.range(0, dlos));
  }
  // Index tables: ordering indexes name records of their main table; the
  // update links hold any value.
  for (int32_t t = 0; t < ST_DNM_NUM_TABLES; ++t) {
    // A negative result means t is not an index table. The hash heads are skipped because they
    // were filled above.
    int32_t main = STDnm_TableIndexOf(t);
    if (main < 0 || t == STDNM_HASH_DEFINE_HASHS || t == STDNM_CPP_TYPES_BY_REV_USE_NAME) continue;
    // The main tables must have their final sizes by now, which is why this loop comes last.
    int32_t main_count = *STDnm_TableCountPtr(d, main);
    // count() serves as the version test here, and its value is used only as zero or not. If the
    // main table is empty, n is 0 too, so the loop below does not reach the range 0 to main_count
    // - 1.
    int32_t n = count(t) > 0 ? static_cast<int32_t>(rnd.range(0, main_count)) : 0;
    STDnm_TableResize(d, t, n);
    uint32_t* entries = static_cast<uint32_t*>(*STDnm_TableArrayPtr(d, t));
    bool links = t == STDNM_DLO_FILE_UPDATE_LINKS || t == STDNM_LABEL_UPDATE_LINKS;
    for (int32_t i = 0; i < n; ++i)
      entries[i] = links ? static_cast<uint32_t>(rnd.u64())
                         : static_cast<uint32_t>(rnd.range(0, main_count - 1));
  }
  return d;
}

// All ones in both words is the form the model expects for an address the version does not store.
void invalid(gadr* a) { *a = gadr{0xFFFFFFFFu, 0xFFFFFFFFu}; }

// Frees the old string before it copies the new one, so `with` must not point into the same slot.
// The slot gets a copy of its own, which lets magic and origMagic be freed separately; a null
// `with` leaves the slot null.
void replace(char** slot, const char* with) {
  gen_free_hook(*slot);
  *slot = nullptr;
  if (with != nullptr) {
    size_t n = std::strlen(with) + 1;
    *slot = static_cast<char*>(gen_alloc_hook(n, 1));
    std::memcpy(*slot, with, n);
  }
}

// What a reader of `d`'s version finds: every field the version does not
// store at its default, and the flag forms of older versions.
void apply_version_model(STDnm* d) {
  // Changes d in place, so it has to run after the file is written. Some steps use fields that
  // earlier steps have already set to their defaults, so their order counts.
  const uint32_t v = d->version;
  if (v < 16) {
    replace(&d->magic, nullptr);
    replace(&d->origMagic, nullptr);
    replace(&d->updateMagic, nullptr);
    replace(&d->updateOrigMagic, nullptr);
    d->selfUpdateFlag = 0;
  }
  // Versions 16 to 19 give back the magic in place of an original one: a version 18 file with
  // magic "m5" is expected to have origMagic "m5" as well, whatever was drawn for it.
  if (v >= 16 && v < 20) replace(&d->origMagic, d->magic);
  if (v >= 16 && v < 21) replace(&d->updateOrigMagic, d->updateMagic);
  if (v < 13) invalid(&d->textAddressB);
  if (v < 19) d->reservedByte1 = d->objectModuleFormat = d->objectModuleType = d->reservedByte2 = 0;
  // Must come before the strictFlag step, which looks at the text unit. In version 20 the unit has
  // just become 1, so strictFlag is 0; in version 27 a drawn unit of 2 is kept and gives
  // strictFlag 1.
  if (v < 25) {
    d->storedOverlapFlag = d->programFlagB = d->programFlagC = d->labelSectionNumberFlag = 0;
    d->bytesPerTextAddressUnit = d->bytesPerDataAddressUnit = 1;
    d->reservedByte3 = d->reservedByte4 = d->crossReferenceFlag = 0;
  }
  if (v < 29) {
    d->strictFlag = d->bytesPerTextAddressUnit == 2 ? 1 : 0;
    d->cppAbiStyle = d->cppMangleStyle = d->reservedByte5 = 0;
  }
  if (v < 22) d->firstUpdateLinkedDloFile = d->firstUpdateLinkedLinkLabel = 0;
  if (v < 31) {
    d->storedTextLabelCount = 0;
    d->encodingType = d->headerFlags = d->reservedByte6 = d->reservedByte7 = 0;
    d->reservedWord3 = d->reservedWord4 = 0xFFFFFFFFu;
  } else if (v <= 42 && d->headerFlags >= 0xFE) {
    // Of the values 0 to 255 just two change: 0xFE becomes 2 and 0xFF becomes 3. Those up to 0xFD
    // come back as written.
    d->headerFlags = static_cast<uint8_t>((d->headerFlags & 1) | 2);
  }

  for (int32_t i = 0; i < d->sectionCount; ++i) {
    STSection& s = d->sections[i];
    if (v < 40) s.value1 &= 0xFFFFFFFFu;
    // value2 goes through three stages: 0 before version 34, its low 32 bits from 34 to 39, and
    // all 64 bits from 40. So 0x100000005 reads back as 0, 5 or the full value.
    if (v < 34) s.value2 = 0, s.value4 = 0;
    if (v < 40) s.value2 &= 0xFFFFFFFFu;
    if (v < 24) s.sectionNumber = s.value5 = -1;
    if (v < 30) {
      s.linkedSectionNumber = -1;
      STSection_SetFlag(&s, 8, false);  // one byte holds flags 0 to 7
      STSection_SetFlag(&s, 9, false);
    }
    // Versions before 23 do not keep flags 3 to 6, so they are worked out from the section's kind.
    // A data section gets flags 4 and 5, a bss section flag 4 alone, and a text section flags 3
    // and 5, with flag 4 copied from flag 1.
    if (v < 23) {
      bool text = s.sc == ST_SC_TEXT;
      STSection_SetFlag(&s, 3, text);
      STSection_SetFlag(&s, 4,
                        (!text && s.sc != ST_SC_DATA_IN_TEXT) || (text && STSection_Flag(&s, 1)));
      STSection_SetFlag(&s, 5, s.sc != ST_SC_BSS && s.sc != ST_SC_ABSOLUTE);
      STSection_SetFlag(&s, 6, s.sc == ST_SC_ABSOLUTE);
    }
  }
  for (int32_t i = 0; i < d->dloFileCount; ++i) {
    STDloFile& f = d->dloFiles[i];
    // The default for these two is index 0, not the -1 used for a missing library.
    if (v < 11) f.iTopLevelSourceFile = 0, f.objectFileBaseName = 0;
    if (v < 40) f.offset &= 0xFFFFFFFFu;
    if (v < 19) f.language = 31;
    if (v < 13) {
      f.iLibrary = -1;
      // Before version 13 no dlo file flags are stored at all, so the rules for derived flags
      // belong in the other branch.
      f.flags[0] = f.flags[1] = 0;
    } else {
      // In versions 13 to 16 flag 0 is read as the opposite of flag 5, so the value drawn for flag
      // 0 is lost.
      if (v <= 16) STDloFile_SetFlag(&f, 0, !STDloFile_Flag(&f, 5));
      if (v < 43) {
        // Before version 43 flags 8 and 9 cannot be told apart: if one was set, both come back
        // set. The value is taken before either flag is changed.
        bool either = STDloFile_Flag(&f, 8) || STDloFile_Flag(&f, 9);
        STDloFile_SetFlag(&f, 8, either);
        STDloFile_SetFlag(&f, 9, either);
      }
    }
  }
  for (int32_t i = 0; i < d->sourceFileCount; ++i) {
    STSourceFile& f = d->sourceFiles[i];
    if (v < 15) f.language = 255, f.valueC = 0;
    if (v < 17) f.flags = 0;
  }
  for (int32_t i = 0; i < d->linkLabelCount; ++i) {
    STLinkLabel& l = d->linkLabels[i];
    // From version 25 the file's own labelSectionNumberFlag decides whether labels keep their
    // section numbers, so a drawn flag of 0 gives -1 in new versions too.
    if (v < 25 || d->labelSectionNumberFlag == 0) l.sectionNumber = -1;
    if (v < 14) l.iSourceFile = -1;
    if (v < 16)
      for (int32_t n = 8; n < 25; ++n) STLinkLabel_SetFlag(&l, n, false);
  }
  for (int32_t i = 0; i < d->userTypeCount; ++i) {
    STUserType& t = d->userTypes[i];
    if (v < 33) t.size = 0;
    if (v < 18) t.flags = 0;
  }
  for (int32_t i = 0; i < d->updateInfoCount; ++i)
    if (v < 21) d->updateInfos[i].updateOrigMagic = d->updateInfos[i].updateMagic;
  // The generator does not set these flags; a reader is expected to give 1 in each version.
  for (int32_t i = 0; i < d->hashDefineCount; ++i) d->hashDefines[i].flags = 1;
}

TEST(DnmRoundTrip, RandomContentsInEveryVersion) {
  testsupport::TempDir dir;
  ST_InitDebugFlagNames();
  uint32_t seed = 20261214;
  // 35 versions, two varint settings and two rounds make 140 files, each with its own seed and
  // file name.
  for (uint32_t version = 10; version <= 44; ++version) {
    for (int32_t compress = 0; compress <= 1; ++compress) {
      for (int32_t round = 0; round < 2; ++round) {
        ++seed;
        SCOPED_TRACE("version " + std::to_string(version) + " compress " +
                     std::to_string(compress) + " seed " + std::to_string(seed));
        Random rnd(seed);
        FlagSetting varints(STFLAG_compress, compress);
        std::string path = dir.file("r" + std::to_string(seed) + ".dnm");
        int32_t mode = static_cast<int32_t>(rnd.range(0, 3));
        STDnm* d = random_dnm(rnd, version, mode, path);
        // Replaces the random draw, so that the two rounds cover both encodings for certain. Below
        // version 31 the model sets the field to 0, and both rounds expect the same.
        d->encodingType = static_cast<uint8_t>(round);
        testsupport::MessageLog log;  // version 44 warns
        ASSERT_EQ(STDnm_Write(d), 0) << log.texts();
        STDnm* r = STDnm_Read(nullptr, nullptr, path.c_str(), 0);
        ASSERT_NE(r, nullptr) << log.texts();
        // Only now may d be cut down to what the version keeps. Done before the write, it would
        // put the defaults in the file, and the test could not tell whether the writer and reader
        // handle dropped fields.
        apply_version_model(d);
        // Both sides are compared as JSON text, so a mismatch shows the field that differs instead
        // of just a failed comparison.
        JsonValue* want = dnmjson::to_json(d, compress);
        JsonValue* got = dnmjson::to_json(r, compress);
        EXPECT_EQ(dnmjson::text_of(got), dnmjson::text_of(want));
        json_free(want);
        json_free(got);
        // The hand-built object is freed directly, while the one from STDnm_Read is given back
        // through STDnm_DetachFrom.
        STDnm_Free(d);
        STDnm_DetachFrom(r);
      }
    }
  }
}

// --- stgen ---

const std::string kStgen = std::string(VANTREL_TOOLS_DIR) + "/stgen";

// Parsing and writing out again removes differences of layout, so two texts compare by content.
// Text that does not parse is returned with a prefix, which puts it in the failure message.
std::string normalised(const std::string& json_text) {
  UTString error;
  JsonValue* v = json_parse_text(json_text.c_str(), &error);
  if (v == nullptr) return "unparsable: " + json_text;
  std::string s = dnmjson::text_of(v);
  json_free(v);
  return s;
}

// Goes full circle for each fixture: description to file, compared byte for byte with the stored
// one, then file to dump, compared with the description by content.
TEST(DnmStgen, DescriptionFileAndDumpAgree) {
  testsupport::TempDir dir;
  for (const char* name : {"full43", "full35"}) {
    SCOPED_TRACE(name);
    std::string description = dnm_fixture(std::string(name) + ".json");
    std::string out = dir.file(std::string(name) + ".dnm");
    auto w = testsupport::run_child(kStgen, {kStgen, "write", description, out});
    ASSERT_EQ(w.exit_status, 0) << w.err;
    // The committed fixture is what stgen makes of its description.
    EXPECT_EQ(read_file(out), read_file(dnm_fixture(std::string(name) + ".dnm")));
    auto dump = testsupport::run_child(kStgen, {kStgen, "dump", out});
    ASSERT_EQ(dump.exit_status, 0) << dump.err;
    Bytes text = read_file(description);
    EXPECT_EQ(normalised(dump.out), normalised(std::string(text.begin(), text.end())));
  }
}

TEST(DnmStgen, RefusedInputs) {
  testsupport::TempDir dir;
  std::string bad = dir.file("bad.json");
  // The bytes spell {"h":1}, which is valid JSON. The parser accepts it, and the refusal comes
  // from the missing header object.
  write_file(bad, Bytes{'{', '"', 'h', '"', ':', '1', '}'});
  auto w = testsupport::run_child(kStgen, {kStgen, "write", bad, dir.file("x.dnm")});
  EXPECT_EQ(w.exit_status, 1);
  EXPECT_EQ(w.err, "stgen: no \"header\" object\n");
  auto d = testsupport::run_child(kStgen, {kStgen, "dump", dir.file("missing.dnm")});
  EXPECT_EQ(d.exit_status, 1);
  EXPECT_NE(d.err.find("failed while reading"), std::string::npos) << d.err;
  // A call without a command is a usage error with status 2, distinct from status 1 for input that
  // cannot be used.
  auto u = testsupport::run_child(kStgen, {kStgen});
  EXPECT_EQ(u.exit_status, 2);
}

}  // namespace
}  // namespace sttest
