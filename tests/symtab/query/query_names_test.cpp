// Name and path accessors of records: small in-memory records over a string
// table, as the readers lay them out, so each accessor's field and fallback
// shows.
#include <gtest/gtest.h>

#include <string>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/message_log.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Severity under which the tests look up index errors in the log; a message has to match both this
// value and its text.
constexpr uint32_t kError = 3;

// A .dnm whose string table holds the names below; offset(name) finds one.
class NameRecords : public ::testing::Test {
 protected:
  // Backing bytes for every name in dnm_. Names are NUL-terminated and stored back to back, and
  // records refer to them by byte offset.
  std::string strings_;
  // Points into strings_ and, in some tests, at records local to the test, so it owns nothing it
  // refers to.
  STDnm dnm_{};

  // Offset 0 is kept for a lone NUL, so a reference of 0 reads as the empty string and can stand
  // for "not set". The first name, "use", then starts at 1, "_Z3usev" at 5 and "use@@V1" at 13.
  void SetUp() override {
    strings_ = std::string(1, '\0');
    for (const char* s : {"use", "_Z3usev", "use@@V1", "lib/libm.a", "libm.a", "m.o", "m.dbo",
                          "/p/m.dbo", "..bof.m..", "..bof.old..", "mobj.o", "m.c", "src/m.c",
                          "/home/src/m.c", ".text", "first", "second", "third", "fourth"})
      strings_ += std::string(s) + '\0';
    // Taken only after the last append, because growing strings_ can move its buffer and would
    // leave dnm_.strings dangling. A test that adds names later has to set both fields again.
    dnm_.strings = strings_.data();
    dnm_.stringCount = static_cast<int32_t>(strings_.size());
  }
  // The search includes the NUL on each side, so only a whole entry matches: "libm.a" is not found
  // inside "lib/libm.a", nor "m.c" inside "src/m.c". The match begins at the preceding NUL, hence
  // the + 1. For an unknown name the expectation fails and npos + 1 wraps to 0, the empty string.
  ISS offset(const std::string& s) const {
    size_t at = strings_.find(std::string(1, '\0') + s + '\0');
    EXPECT_NE(at, std::string::npos) << s;
    return static_cast<ISS>(at + 1);
  }
};

TEST(NameAccessors, NullRecordsReadAsEmpty) {
  using Fn = const char* (*)();
  // Lambdas without captures convert to a plain function pointer, which lets accessors with
  // different parameter types share one table. The ones with extra arguments get fixed values
  // here. A new accessor that follows the null rule only needs a line in this list.
  const Fn accessors[] = {
      [] { return ST_UseNameFromLinkLabel(nullptr); },
      [] { return ST_MangledNameFromLinkLabel(nullptr); },
      [] { return ST_LinkNameFromLinkLabel(nullptr); },
      [] { return ST_AnyNameFromLinkLabel(nullptr); },
      [] { return ST_DloFileBaseNameFromLinkLabel(nullptr); },
      [] { return ST_ObjectFileBaseNameFromLinkLabel(nullptr); },
      [] { return ST_LibraryBaseNameFromLinkLabel(nullptr); },
      [] { return ST_ExecPathFromLinkLabel(nullptr); },
      [] { return ST_LinkNameFromLinkageStub(nullptr); },
      [] { return ST_UseNameFromUserType(nullptr); },
      [] { return ST_MangledNameFromUserType(nullptr); },
      [] { return ST_NameFromLibrary(nullptr); },
      [] { return ST_BaseNameFromLibrary(nullptr); },
      [] { return ST_FirstNameFromLinkAgainst(nullptr); },
      [] { return ST_SecondNameFromLinkAgainst(nullptr); },
      [] { return ST_ThirdNameFromLinkAgainst(nullptr); },
      [] { return ST_FourthNameFromLinkAgainst(nullptr); },
      [] { return ST_FirstNameFromUpdate(nullptr); },
      [] { return ST_SecondNameFromUpdate(nullptr); },
      [] { return ST_ThirdNameFromUpdate(nullptr); },
      [] { return ST_FourthNameFromUpdate(nullptr); },
      [] { return ST_NameFromDloFile(nullptr); },
      [] { return ST_BaseNameFromDloFile(nullptr); },
      [] { return ST_PathFromDloFile(nullptr); },
      [] { return ST_UpdateNameFromDloFile(nullptr); },
      [] { return ST_UpdateOrigNameFromDloFile(nullptr); },
      [] { return ST_ObjectFileBaseNameFromDloFile(nullptr); },
      [] { return ST_LibraryBaseNameFromDloFile(nullptr); },
      [] { return ST_BaseNameFromSourceFile(nullptr); },
      [] { return ST_RelNameFromSourceFile(nullptr); },
      [] { return ST_FullNameFromSourceFile(nullptr); },
      [] { return ST_FullOrRelNameFromSourceFile(nullptr); },
      [] { return ST_DisplayNameFromSourceFile(nullptr, 1, 1); },
      [] { return ST_DisplayNameFromFile(nullptr, 1, 0); },
      [] { return ST_ClientNameFromSourceFile(nullptr); },
      [] { return ST_ClientNameFromFile(nullptr); },
      [] { return ST_CachedNameFromSourceFile(nullptr, 1, 0); },
      [] { return ST_ExecPathFromSourceFile(nullptr); },
      [] { return ST_NameFromSection(nullptr); },
      [] { return ST_UseNameFromProc(nullptr); },
      [] { return ST_MangledNameFromProc(nullptr); },
      [] { return ST_UseNameFromSym(nullptr); },
      [] { return ST_MangledNameFromSym(nullptr); },
      [] { return ST_LinkNameFromSym(nullptr); },
      [] { return ST_NameFromSym(nullptr, 1); },
      [] { return ST_UseNameFromIndexKey(nullptr, nullptr); },
      [] { return ST_ExecPathFromDnm(nullptr); },
      [] { return ST_ContainerPathFromDnm(nullptr); },
      [] { return ST_ContainerOrExecPathFromDnm(nullptr); },
      [] { return ST_ContainerOrDnmPathFromDnm(nullptr); },
      [] { return ST_MagicFromDnm(nullptr); },
      [] { return ST_MagicStringFromDnm(nullptr); },
      [] { return ST_Magic2FromDnm(nullptr); },
      [] { return ST_UpdateMagicFromDnm(nullptr); },
      [] { return ST_UpdateMagic2FromDnm(nullptr); },
      [] { return ST_StringFromDnm(nullptr); },
      [] { return ST_DnmStringFromSourceFile(nullptr); },
      [] { return ST_DnmStringFromFile(nullptr); },
      [] { return STDbg_DloFileName(nullptr); },
      [] { return STDbg_DloFileLongName(nullptr); },
      [] { return STDbg_UpdateOrigName(nullptr); },
  };
  for (size_t i = 0; i < sizeof accessors / sizeof accessors[0]; ++i) {
    const char* s = accessors[i]();
    // The pointer is checked before the text, and a null ends the test at once. The printed index
    // is the accessor's position in the table, counted from 0.
    ASSERT_NE(s, nullptr) << i;
    EXPECT_STREQ(s, "") << i;
  }
}

// Follows the chain of indices from a label: iDbg selects an entry of dnm_.dloFiles, and that
// entry's iLibrary selects one of dnm_.libraries. Both arrays hold a single element, so 0 is the
// only index in range.
TEST_F(NameRecords, LinkLabelsReachTheirModuleAndLibrary) {
  STLibrary library{offset("lib/libm.a"), offset("libm.a"), &dnm_};
  dnm_.libraries = &library;
  dnm_.libraryCount = 1;
  STDloFile dlo{};
  dlo.name = offset("/p/m.dbo");
  dlo.baseName = offset("m.dbo");
  dlo.path = offset("/p/m.dbo");
  dlo.magic = offset("..bof.m..");
  dlo.replacedMagic = offset("..bof.old..");
  dlo.objectFileBaseName = offset("mobj.o");
  dlo.iTopLevelSourceFile = -1;
  dlo.iLibrary = 0;
  dlo.dnm = &dnm_;
  // dnm_ refers to the local dlo itself, so later changes to its fields are seen by lookups that
  // start at the label.
  dnm_.dloFiles = &dlo;
  dnm_.dloFileCount = 1;
  char exec[] = "/bin/prog";
  dnm_.executablePath = exec;

  // Every record carries its own dnm pointer, since the offsets mean nothing without the string
  // table they index.
  STLinkLabel label{};
  label.useName = offset("use");
  label.mangleName = offset("_Z3usev");
  label.linkName = offset("use@@V1");
  label.iDbg = 0;
  label.dnm = &dnm_;
  EXPECT_STREQ(ST_UseNameFromLinkLabel(&label), "use");
  EXPECT_STREQ(ST_MangledNameFromLinkLabel(&label), "_Z3usev");
  EXPECT_STREQ(ST_LinkNameFromLinkLabel(&label), "use@@V1");
  EXPECT_STREQ(ST_DloFileBaseNameFromLinkLabel(&label), "m.dbo");
  EXPECT_STREQ(ST_LibraryBaseNameFromLinkLabel(&label), "libm.a");
  EXPECT_STREQ(ST_ExecPathFromLinkLabel(&label), "/bin/prog");
  // The object file's name only counts for a module with a top-level file.
  EXPECT_STREQ(ST_ObjectFileBaseNameFromLinkLabel(&label), "");
  // Any index other than the -1 set above is the point here: dnm_ has no source files, yet 0 is
  // enough for the object file's name to be returned.
  dlo.iTopLevelSourceFile = 0;
  EXPECT_STREQ(ST_ObjectFileBaseNameFromLinkLabel(&label), "mobj.o");
  EXPECT_STREQ(ST_ObjectFileBaseNameFromDloFile(&dlo), "mobj.o");

  // The first name whose reference is set.
  struct Case {
    bool link, mangled;
    const char* any;
  };
  // The order of preference is link name, mangled name, use name. With link false and mangled
  // true, linkName is 0 and "_Z3usev" is returned; with both false only useName is left, which
  // stays set throughout.
  const Case cases[] = {{true, true, "use@@V1"},
                        {false, true, "_Z3usev"},
                        {true, false, "use@@V1"},
                        {false, false, "use"}};
  for (const Case& c : cases) {
    label.linkName = c.link ? offset("use@@V1") : 0;
    label.mangleName = c.mangled ? offset("_Z3usev") : 0;
    EXPECT_STREQ(ST_AnyNameFromLinkLabel(&label), c.any) << c.link << c.mangled;
  }

  EXPECT_STREQ(ST_NameFromDloFile(&dlo), "/p/m.dbo");
  EXPECT_STREQ(ST_PathFromDloFile(&dlo), "/p/m.dbo");
  EXPECT_STREQ(ST_UpdateNameFromDloFile(&dlo), "..bof.m..");
  EXPECT_STREQ(ST_UpdateOrigNameFromDloFile(&dlo), "..bof.old..");
  EXPECT_STREQ(ST_NameFromLibrary(&library), "lib/libm.a");
  EXPECT_EQ(ST_LibraryFromDloFile(&dlo), &library);
  // The short name comes from the module's baseName and the long one shows the full "/p/m.dbo".
  // The original update name also depends on dbg.dnm: once that is null the result is "", although
  // dloFile is still set.
  STDbg dbg{};
  dbg.dloFile = &dlo;
  dbg.dnm = &dnm_;
  dbg.iDlo = 0;
  EXPECT_STREQ(STDbg_DloFileName(&dbg), "m.dbo");
  EXPECT_STREQ(STDbg_DloFileLongName(&dbg), "/p/m.dbo");
  EXPECT_STREQ(STDbg_UpdateOrigName(&dbg), "..bof.old..");
  dbg.dnm = nullptr;
  EXPECT_STREQ(STDbg_UpdateOrigName(&dbg), "");

  // A missing record on the way reads as "", a bad index is reported.
  testsupport::MessageLog log;
  // One past the end, as dloFileCount is 1. The message speaks of iDloFile although the label's
  // field is called iDbg.
  label.iDbg = 1;
  EXPECT_STREQ(ST_DloFileBaseNameFromLinkLabel(&label), "");
  dlo.iLibrary = 4;
  EXPECT_STREQ(ST_LibraryBaseNameFromDloFile(&dlo), "");
  EXPECT_TRUE(log.has(kError, "<libst>: bad iDloFile (1)")) << log.joined();
  EXPECT_TRUE(log.has(kError, "<libst>: bad iLibrary (4)")) << log.joined();
  log.clear();
  // Unlike 4, the value -1 means the module belongs to no library, so the name is empty and
  // nothing is logged. The log is cleared first so that the size check covers this call alone.
  dlo.iLibrary = -1;
  EXPECT_STREQ(ST_LibraryBaseNameFromDloFile(&dlo), "");
  EXPECT_EQ(log.size(), 0u) << log.joined();
}

TEST_F(NameRecords, OtherDnmRecords) {
  STLinkageStub stub{};
  stub.linkName = offset("use@@V1");
  stub.dnm = &dnm_;
  EXPECT_STREQ(ST_LinkNameFromLinkageStub(&stub), "use@@V1");
  STUserType type{};
  type.useName = offset("use");
  type.mangledName = offset("_Z3usev");
  type.dnm = &dnm_;
  EXPECT_STREQ(ST_UseNameFromUserType(&type), "use");
  EXPECT_STREQ(ST_MangledNameFromUserType(&type), "_Z3usev");
  // The numbered accessors follow a fixed field order: base name, relative name, full name, magic.
  // Each field gets a different string, so two swapped fields would show.
  STLinkAgainst against{};
  against.execBaseName = offset("first");
  against.execRelName = offset("second");
  against.execFullName = offset("third");
  against.magic = offset("fourth");
  against.dnm = &dnm_;
  // Here the order is base name, magic, update magic, original update magic, so "Second" means a
  // different kind of field than it does for STLinkAgainst.
  STUpdateInfo update{};
  update.baseName = offset("first");
  update.magic = offset("second");
  update.updateMagic = offset("third");
  update.updateOrigMagic = offset("fourth");
  update.dnm = &dnm_;
  EXPECT_STREQ(ST_FirstNameFromLinkAgainst(&against), "first");
  EXPECT_STREQ(ST_SecondNameFromLinkAgainst(&against), "second");
  EXPECT_STREQ(ST_ThirdNameFromLinkAgainst(&against), "third");
  EXPECT_STREQ(ST_FourthNameFromLinkAgainst(&against), "fourth");
  EXPECT_STREQ(ST_FirstNameFromUpdate(&update), "first");
  EXPECT_STREQ(ST_SecondNameFromUpdate(&update), "second");
  EXPECT_STREQ(ST_ThirdNameFromUpdate(&update), "third");
  EXPECT_STREQ(ST_FourthNameFromUpdate(&update), "fourth");
  STSection section{};
  section.name = offset(".text");
  section.dnm = &dnm_;
  EXPECT_STREQ(ST_NameFromSection(&section), ".text");
}

TEST_F(NameRecords, PathsAndHeaderStringsOfDnm) {
  struct Case {
    const char* container;
    const char* exec;
    const char* dnmPath;
    const char* containerOrExec;
    const char* containerOrDnm;
  };
  // The container path wins wherever it is present, and an empty one counts as absent just like
  // null. In the third row the container is "", so the first fallback gives "/bin/p", while the
  // second finds no dnm path either and gives "".
  const Case cases[] = {
      {"/a/lib.ar", "/bin/p", "/d/p.dnm", "/a/lib.ar", "/a/lib.ar"},
      {nullptr, "/bin/p", "/d/p.dnm", "/bin/p", "/d/p.dnm"},
      {"", "/bin/p", nullptr, "/bin/p", ""},
      {nullptr, nullptr, nullptr, "", ""},
  };
  for (const Case& c : cases) {
    // Writable copies are needed because the literals are const. They live for one pass of the
    // loop, which is long enough for the accessors called below.
    std::string container = c.container ? c.container : "", exec = c.exec ? c.exec : "",
                path = c.dnmPath ? c.dnmPath : "";
    dnm_.archivePath = c.container ? container.data() : nullptr;
    dnm_.executablePath = c.exec ? exec.data() : nullptr;
    dnm_.dnmPath = c.dnmPath ? path.data() : nullptr;
    EXPECT_STREQ(ST_ContainerPathFromDnm(&dnm_), container.c_str());
    EXPECT_STREQ(ST_ExecPathFromDnm(&dnm_), exec.c_str());
    EXPECT_STREQ(ST_ContainerOrExecPathFromDnm(&dnm_), c.containerOrExec);
    EXPECT_STREQ(ST_ContainerOrDnmPathFromDnm(&dnm_), c.containerOrDnm);
  }
  // The strings these fields pointed to ended with the loop, so the pointers are dropped before
  // dnm_ is used again.
  dnm_.archivePath = dnm_.executablePath = dnm_.dnmPath = nullptr;

  // The magic is handed out as stored, null included; the others read "".
  EXPECT_EQ(ST_MagicFromDnm(&dnm_), nullptr);
  // ST_MagicFromDnm gives null for a record without a magic but "" for a null record, so its
  // callers have to check for null. ST_MagicStringFromDnm reads the same field and turns null into
  // "".
  EXPECT_STREQ(ST_MagicStringFromDnm(&dnm_), "");
  EXPECT_STREQ(ST_Magic2FromDnm(&dnm_), "");
  EXPECT_STREQ(ST_UpdateMagicFromDnm(&dnm_), "");
  EXPECT_STREQ(ST_UpdateMagic2FromDnm(&dnm_), "");
  char m1[] = "m1", m2[] = "m2", u1[] = "u1", u2[] = "u2";
  dnm_.magic = m1;
  dnm_.origMagic = m2;
  dnm_.updateMagic = u1;
  dnm_.updateOrigMagic = u2;
  EXPECT_STREQ(ST_MagicFromDnm(&dnm_), "m1");
  EXPECT_STREQ(ST_MagicStringFromDnm(&dnm_), "m1");
  EXPECT_STREQ(ST_Magic2FromDnm(&dnm_), "m2");
  EXPECT_STREQ(ST_UpdateMagicFromDnm(&dnm_), "u1");
  EXPECT_STREQ(ST_UpdateMagic2FromDnm(&dnm_), "u2");
  dnm_.magic = dnm_.origMagic = dnm_.updateMagic = dnm_.updateOrigMagic = nullptr;

  EXPECT_STREQ(ST_StringFromDnm(&dnm_), "");
  char spare[] = "spare";
  dnm_.spareString = spare;
  // The source file has no string of its own here; the accessor goes through f.dnm to the same
  // spareString.
  STSourceFile f{};
  f.dnm = &dnm_;
  EXPECT_STREQ(ST_StringFromDnm(&dnm_), "spare");
  EXPECT_STREQ(ST_DnmStringFromSourceFile(&f), "spare");
  dnm_.spareString = nullptr;
}

// A client that names the source file when the record's kind bits say so.
int32_t naming_hook(uint64_t data, STSourceFile* f, uint64_t) {
  *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(data)) += 1;
  if ((f->state & 0x04) == 0) return 1;
  // Returning 0 tells the library that a name was stored, 1 that there is none. The copy is
  // allocated with gen_strdup and stays with the record, so whoever disposes of the record must
  // free it.
  f->cachedFullName = gen_strdup("/client/m.c");
  return 0;
}

TEST_F(NameRecords, DisplayNamesOfSourceFiles) {
  int32_t calls = 0;
  // Starts from the default client and replaces one hook. The accessors get to it from the file
  // through f.dnm and dnm_.symbolTable, which is why the table is attached to dnm_ before any
  // display name is read.
  STClient client = *STClient_Default();
  client.sourceFileHook = naming_hook;
  STSymbolTable* table = ST_Create(
      &client, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&calls)), nullptr, nullptr);
  ASSERT_NE(table, nullptr);
  dnm_.symbolTable = table;
  STSourceFile f{};
  f.baseName = offset("m.c");
  f.relName = offset("src/m.c");
  f.dnm = &dnm_;
  EXPECT_STREQ(ST_BaseNameFromSourceFile(&f), "m.c");
  EXPECT_STREQ(ST_RelNameFromSourceFile(&f), "src/m.c");
  EXPECT_STREQ(ST_FullNameFromSourceFile(&f), "");
  EXPECT_STREQ(ST_FullOrRelNameFromSourceFile(&f), "src/m.c");
  f.fullName = offset("/home/src/m.c");
  EXPECT_STREQ(ST_FullOrRelNameFromSourceFile(&f), "/home/src/m.c");

  // The client has no name: noFallback decides between "" and the
  // relative name; without asking, the relative name.
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 1, 1), "");
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 1, 0), "src/m.c");
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 0, 1), "src/m.c");
  // The first two calls asked the client and the third did not. A refusal is not remembered: the
  // second call asked again.
  EXPECT_EQ(calls, 2);
  // The alternative name wins when the record says so.
  char alt[] = "/alt/m.c";
  f.altFullName = alt;
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 1, 1), "");
  // Before this bit was set the alternative name was ignored and the client was asked a third
  // time. With 0x02 set, "/alt/m.c" is returned without calling the hook, so the count stays at 3.
  // ST_CachedNameFromSourceFile still gives the relative name.
  f.state = 0x02;
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 1, 1), "/alt/m.c");
  EXPECT_STREQ(ST_CachedNameFromSourceFile(&f, 0, 0), "src/m.c");
  EXPECT_EQ(calls, 3);
  // A client that names the file is asked once; the name is kept.
  f.state = 0x04;
  f.altFullName = nullptr;
  // This is the fourth and last call of the hook. Both display calls after it find cachedFullName
  // filled, and even the one that does not ask for the client's name returns it.
  EXPECT_STREQ(ST_ClientNameFromSourceFile(&f), "/client/m.c");
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 1, 1), "/client/m.c");
  EXPECT_STREQ(ST_DisplayNameFromSourceFile(&f, 0, 0), "/client/m.c");
  EXPECT_EQ(calls, 4);
  // The record is a local of the test, so the name the hook allocated is released here. The table
  // is detached before it is destroyed, so dnm_ never points at a dead one.
  gen_free_hook(f.cachedFullName);
  dnm_.symbolTable = nullptr;
  ST_Destroy(table);
}

TEST(NameAccessors, ProcAndSymNames) {
  // The explicit length is required: without it the constructor would stop at the leading NUL and
  // give an empty string. The 13 bytes put "f" at 1, "_Z1fv" at 3 and "f@V" at 9, the offsets used
  // below.
  std::string strings("\0f\0_Z1fv\0f@V\0", 13);
  STDbg dbg{};
  dbg.strings = strings.data();
  dbg.stringCount = static_cast<int32_t>(strings.size());
  STProc proc{};
  proc.dbg = &dbg;
  proc.useName = 1;
  proc.mangledName = 3;
  EXPECT_STREQ(ST_UseNameFromProc(&proc), "f");
  EXPECT_STREQ(ST_MangledNameFromProc(&proc), "_Z1fv");
  STSym sym{};
  sym.dbg = &dbg;
  sym.useName = 1;
  sym.mangledName = 3;
  sym.linkName = 9;
  EXPECT_STREQ(ST_UseNameFromSym(&sym), "f");
  EXPECT_STREQ(ST_LinkNameFromSym(&sym), "f@V");
  // The second argument selects the mangled name when it is 1 and the use name when it is 0.
  EXPECT_STREQ(ST_NameFromSym(&sym, 1), "_Z1fv");
  EXPECT_STREQ(ST_NameFromSym(&sym, 0), "f");
}

TEST(NameAccessors, ProcNameWithoutArgs) {
  struct Case {
    const char* name;
    int32_t unqualified;
    const char* result;
  };
  // The argument list is the group closed by the last ")", matched back to its own "(". So nested
  // parentheses in "f(int (*)(char))" go as a whole, "operator()(int) const" keeps its "()", and
  // the trailing const is dropped. With unqualified set, the scope in front goes too, leaving
  // "push_back" from the vector case.
  const Case cases[] = {
      {"f(int)", 0, "f"},
      {"a::b::f(int (*)(char))", 0, "a::b::f"},
      {"a::b::f(int (*)(char))", 1, "f"},
      {"x", 0, "x"},
      {"a::x", 1, "x"},
      {"", 1, ""},
      {"", 0, ""},
      {"(int)", 0, ""},
      {"f()", 1, "f"},
      {"ns::C<int>::operator()(int) const", 0, "ns::C<int>::operator()"},
      {"std::vector<int, std::allocator<int> >::push_back(int const&)", 1, "push_back"},
      {"a::b::", 1, ":"},     // the scope ends at the last ":" before the last character
      {"f(int", 0, "f(int"},  // no ")": the whole string
  };
  for (const Case& c : cases) {
    // The result is a fresh allocation that the caller releases with gen_free_hook, even when
    // nothing was cut off, as for "x".
    char* s = ST_ProcNameWithoutArgs(c.name, c.unqualified);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_STREQ(s, c.result) << c.name << " " << c.unqualified;
    gen_free_hook(s);
  }
  // A null name gives an allocated empty string rather than null, so callers can free the result
  // without a special case.
  char* s = ST_ProcNameWithoutArgs(nullptr, 0);
  EXPECT_STREQ(s, "");
  gen_free_hook(s);
}

}  // namespace
