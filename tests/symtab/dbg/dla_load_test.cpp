// Module debug information loaded from a real .dla: the archive stgen
// writes checked by binutils, the .dla cache, load types and their slots,
// partial loads widened, failures never retried, the rebuilt warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/messages/genout.h"
#include "support/message_log.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dla_support.h"
#include "symtab/table/st_symtab.h"

namespace sttest {
namespace {

// Loads modules out of real archives written to a temporary directory, then checks the result
// through the fields of the symbol table, the .dnm and its .dlo entries. A test writes a program,
// opens it in a table, and often damages, renames or re-dates the .dla between loads; a load that
// succeeds with the file out of reach shows that memory or an already open stream served it. Load
// types decide who owns a .dbg: type 1 stays, while temporary types share one slot each and push
// out the previous occupant. Message logs show what was reported, and that repeated failures stay
// silent.
constexpr uint32_t kError = GEN_LEVEL_ERROR;
constexpr uint32_t kWarning = GEN_LEVEL_WARNING;

// The position of a module here is also its iDlo and its index in the offsets and dbgs of a
// written program.
const std::vector<ModuleShape> kThree = {{"a.dbo"}, {"b.dbo"}, {"c.dbo"}};

// A table holding one program's .dnm, released at the end.
struct Loaded {
  // Declared before the table because the table is created with this client. The destructor body
  // destroys the table before members go away, so the client outlives it.
  RecordingClient client;
  STSymbolTable* table = nullptr;
  STDnm* dnm = nullptr;
  explicit Loaded(const Program& p) {
    table = ST_Create(&client.table, client.data(), nullptr, p.dnm.c_str());
    if (table != nullptr) dnm = ST_DnmFromIDnm(table, 1);
  }
  ~Loaded() { ST_Destroy(table); }
  // The index is not checked, and the pointer is into the .dnm's own array, so it is good only
  // while the table lives.
  STDloFile* dlo(int32_t i) { return &dnm->dloFiles[i]; }
};

// A null or procedure-free .dbg gives an empty string, so a comparison with an expected name fails
// as a test rather than crashing.
std::string first_proc(STDbg* dbg) {
  if (dbg == nullptr || dbg->procCount == 0) return "";
  return STDbg_StringFromISS(dbg, dbg->procs[0].useName);
}

TEST(DlaFixture, StgenArchiveIsWhatBinutilsReads) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  auto t = testsupport::run_child("/usr/bin/ar", {"ar", "t", p.dla});
  ASSERT_EQ(t.exit_status, 0) << t.err;
  EXPECT_EQ(t.out, "a.dbo\nb.dbo\nc.dbo\n");
  const std::string dla = testsupport::read_file(p.dla);
  for (size_t k = 0; k < kThree.size(); ++k) {
    auto m = testsupport::run_child("/usr/bin/ar", {"ar", "p", p.dla, kThree[k].base});
    ASSERT_EQ(m.exit_status, 0);
    EXPECT_EQ(m.out, testsupport::read_file(p.dbgs[k]));
    // An offset points at the member's data, past its archive header, which is why the bytes found
    // there equal the whole .dbg.
    EXPECT_EQ(dla.substr(p.offsets[k], m.out.size()), m.out) << k;
  }
  // The header walk finds the same offsets.
  auto members = ar_members(p.dla);
  ASSERT_EQ(members.size(), 3u);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(members[k].second, p.offsets[k]);
}

TEST(DlaLoad, ModulesLoadFromStgenAndFromGnuAr) {
  testsupport::TempDir dir;
  Program ours, theirs;
  write_program(dir.path(), "ours", kThree, {}, &ours);
  // The archive is built in the order c, a, b, but offsets stay indexed by module. So module 0
  // lies further into the file than module 2, and a loader that assumed archive order would fail.
  write_program_with_ar(dir.path(), "theirs", kThree, {2, 0, 1}, {}, &theirs);
  EXPECT_GT(theirs.offsets[0], theirs.offsets[2]);  // ar kept the order it was given
  for (const Program* p : {&ours, &theirs}) {
    Loaded l(*p);
    ASSERT_NE(l.dnm, nullptr);
    for (int32_t k = 0; k < 3; ++k) {
      testsupport::MessageLog log;
      STDbg* dbg = ST_LoadDloFile(l.table, l.dnm, k, 0, 1);
      ASSERT_NE(dbg, nullptr) << k << log.joined();
      EXPECT_EQ(first_proc(dbg), proc_name(k, 0));
      // The .dbg and its .dlo entry refer to each other, and the .dbg also points back to its
      // table and .dnm. The update hooks take only a .dbg, so they depend on these links.
      EXPECT_EQ(dbg->dnm, l.dnm);
      EXPECT_EQ(dbg->symbolTable, l.table);
      EXPECT_EQ(dbg->iDlo, k);
      EXPECT_EQ(dbg->dloFile, l.dlo(k));
      EXPECT_EQ(dbg->nextUpdateHook, &STDbg_LoadNextUpdateDbg);
      EXPECT_EQ(dbg->prevUpdateHook, &STDbg_LoadPrevUpdateDbg);
      EXPECT_EQ(l.dlo(k)->dbg, dbg);
      EXPECT_EQ(l.dlo(k)->dbgLoadType, 1);
      EXPECT_EQ(dbg->loadMask, 0x1FFFFFu);
      EXPECT_EQ(log.size(), 0u) << log.joined();
    }
  }
}

TEST(DlaLoad, IndexChecks) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  testsupport::MessageLog log;
  // -1 gives null without a message, whereas other indexes out of range are reported. 3 is the
  // first index past the three modules.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, -1, 0, 1), nullptr);
  EXPECT_EQ(log.size(), 0u);
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 3, 0, 1), nullptr);
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, -2, 0, 1), nullptr);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [ST_LoadDloFile]: bad iDlo (3)|3:<libst>: [ST_LoadDloFile]: bad iDlo (-2)");
}

TEST(DlaLoad, TemporarySlotsAndPermanentLoads) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  // Load type 2 records the module in tempDloSlots[2]. The next load of that type, module b,
  // unloads a and takes the slot, so the pointer a is dead after it.
  STDbg* a = ST_LoadDloFile(l.table, l.dnm, 0, 0, 2);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(l.table->tempDloSlots[2], l.dlo(0));
  STDbg* b = ST_LoadDloFile(l.table, l.dnm, 1, 0, 2);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(l.dlo(0)->dbg, nullptr);
  EXPECT_EQ(l.dlo(0)->dbgLoadType, 0);
  EXPECT_EQ(l.table->tempDloSlots[2], l.dlo(1));
  // A permanent load of A leaves B in its slot.
  STDbg* a1 = ST_LoadDloFile(l.table, l.dnm, 0, 0, 1);
  ASSERT_NE(a1, nullptr);
  EXPECT_EQ(l.dlo(0)->dbgLoadType, 1);
  EXPECT_EQ(l.dlo(1)->dbg, b);
  EXPECT_EQ(l.table->tempDloSlots[2], l.dlo(1));

  // A permanent request for B, loaded temporarily, takes it out of the slot:
  // the next temporary load must not free what the caller now holds.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 1, 0, 1), b);
  EXPECT_EQ(l.dlo(1)->dbgLoadType, 1);
  EXPECT_EQ(l.table->tempDloSlots[2], nullptr);
  // This is the load that would free b if its entry were still in the slot.
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 2, 0, 2), nullptr);
  EXPECT_EQ(l.dlo(1)->dbg, b);
  EXPECT_EQ(first_proc(b), proc_name(1, 0));

  // Releasing the type's slot unloads its occupant only.
  EXPECT_EQ(ST_UnloadTempDloFilesFromLoadType(l.table, 2), 0);
  EXPECT_EQ(l.dlo(2)->dbg, nullptr);
  EXPECT_EQ(l.dlo(1)->dbg, b);
  testsupport::MessageLog log;
  // Type 1 is permanent and has no slot to release, and 0 and 6 are refused in the same way. Each
  // gives -1 and one message.
  for (int32_t bad : {0, 1, 6}) EXPECT_EQ(ST_UnloadTempDloFilesFromLoadType(l.table, bad), -1);
  EXPECT_EQ(log.texts(),
            "<libst>: [ST_UnloadTempDloFilesFromLoadType] bad loadType(0)|<libst>: "
            "[ST_UnloadTempDloFilesFromLoadType] bad loadType(1)|<libst>: "
            "[ST_UnloadTempDloFilesFromLoadType] bad loadType(6)|");
  log.clear();
  // A bad load type is reported and the load is permanent.
  STDbg* c = ST_LoadDloFile(l.table, l.dnm, 2, 0, 7);
  ASSERT_NE(c, nullptr);
  // Type 7 falls back to 1, so no slot is indexed with the bad number.
  EXPECT_EQ(l.dlo(2)->dbgLoadType, 1);
  EXPECT_EQ(log.joined(), "3:<libst>: [ST_LoadDloFileFromDloFileInfo] bad loadType(7)");
  EXPECT_EQ(ST_UnloadDloFile(l.table, nullptr), -1);
}

TEST(DlaLoad, DetachingUnloadsTheDnmsTemporaryLoads) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  // Types 3 and 5 have separate slots, so the second load does not push out the first and both
  // modules are in memory when the detach runs.
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 0, 0, 3), nullptr);
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 1, 0, 5), nullptr);
  EXPECT_EQ(ST_UnloadTempDloFilesFromDnm(l.table, l.dnm), 0);
  for (STDloFile* slot : l.table->tempDloSlots) EXPECT_EQ(slot, nullptr);
  EXPECT_EQ(l.dlo(0)->dbg, nullptr);
  EXPECT_EQ(l.dlo(1)->dbg, nullptr);
  EXPECT_EQ(ST_UnloadTempDloFilesFromDnm(nullptr, l.dnm), -1);
}

TEST(DlaLoad, PartialLoadsWidenedOrAnsweredWithoutReading) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  // Configuration 5 reads tables 0, 1 and 14: no procedures.
  STDbg* partial = ST_LoadDloFile(l.table, l.dnm, 0, 5, 1);
  ASSERT_NE(partial, nullptr);
  // 0x4003 is bits 0, 1 and 14.
  EXPECT_EQ(partial->loadMask, 0x4003u);
  EXPECT_EQ(partial->procCount, 0);
  // Configuration 3 (tables 0 and 14) is covered: the same object, no read
  // (the .dla is gone by then).
  ASSERT_EQ(::rename(p.dla.c_str(), (p.dla + ".away").c_str()), 0);
  testsupport::MessageLog log;
  // Configuration 3 needs 0x4001, and all its bits are in the loaded 0x4003. An attempt to open
  // the renamed archive would fail and leave a message.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 0, 3, 1), partial);
  EXPECT_EQ(log.size(), 0u);
  ASSERT_EQ(::rename((p.dla + ".away").c_str(), p.dla.c_str()), 0);
  // A full request throws the partial load away, with a warning.
  STDbg* full = ST_LoadDloFile(l.table, l.dnm, 0, 0, 1);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->loadMask, 0x1FFFFFu);
  EXPECT_EQ(first_proc(full), proc_name(0, 0));
  EXPECT_EQ(log.joined(),
            "4:<libst>: [ST_LoadDloFileFromDloFileInfo]: attempting full load of a partially "
            "loaded dbo");
  log.clear();
  // Load type 4 is exempt from the warning.
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 1, 5, 4), nullptr);
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 1, 0, 4), nullptr);
  EXPECT_EQ(l.dlo(1)->dbg->loadMask, 0x1FFFFFu);
  EXPECT_EQ(log.size(), 0u) << log.joined();
}

TEST(DlaLoad, ReloadInPlace) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  STDbg* dbg = ST_LoadDloFile(l.table, l.dnm, 0, 5, 1);
  ASSERT_NE(dbg, nullptr);
  testsupport::MessageLog log;
  // Narrower: refused, the .dbg stays as it was.
  EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(l.dlo(0), 3), 1);
  EXPECT_EQ(dbg->loadMask, 0x4003u);
  EXPECT_EQ(log.joined(),
            "3:<libst>: [ST_ReloadDloFileFromDloFileInfo]: Reloading dloFile without some of the "
            "already loaded tables.\n");
  log.clear();
  // The same mask (configuration 5 again) needs no read.
  ASSERT_EQ(::rename(p.dla.c_str(), (p.dla + ".away").c_str()), 0);
  EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(l.dlo(0), 5), 0);
  ASSERT_EQ(::rename((p.dla + ".away").c_str(), p.dla.c_str()), 0);
  // Wider: read into the same object through the .dbg's own accessor.
  EXPECT_EQ(STDbg_ReloadForConfiguration(dbg, 0), 0);
  EXPECT_EQ(l.dlo(0)->dbg, dbg);
  EXPECT_EQ(dbg->loadMask, 0x1FFFFFu);
  EXPECT_EQ(first_proc(dbg), proc_name(0, 0));
  EXPECT_EQ(log.size(), 0u) << log.joined();
  EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(l.dlo(1), 0), 1);  // nothing loaded
  EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(nullptr, 0), 1);
}

TEST(DlaLoad, FailedReadIsNeverRetried) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  // The good bytes are kept so that the archive can be restored below. The .dnm is also opened
  // before the archive is removed, so only the module read can fail.
  const std::string good = testsupport::read_file(p.dla);
  Loaded l(p);
  ASSERT_EQ(::unlink(p.dla.c_str()), 0);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
  // The system text is asked for at run time, because its wording depends on the C library and
  // locale.
  const std::string why = std::strerror(ENOENT);
  EXPECT_EQ(log.texts(), "<libst>: could not open \"" + p.dla + "\" (errno 2, " + why +
                             ")|<libst>: .dlo load failed, could not open \"" + p.dla +
                             "\" (errno 2, " + why + ")|");
  // The failure is remembered in the module's state, which is what later requests look at before
  // they try the file.
  EXPECT_EQ(l.dlo(0)->state & ST_DLO_FAILED, ST_DLO_FAILED);
  // Repaired: still nothing, and no message, for every kind of request.
  ASSERT_TRUE(testsupport::write_file(p.dla, good));
  log.clear();
  // A permanent load, a temporary partial load and a direct read each stop at the failed state,
  // although the archive is whole again.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 0, 5, 2), nullptr);
  EXPECT_EQ(ST_ReadDloFile(l.table, l.dnm, 0, 0, 1, 0), nullptr);
  EXPECT_EQ(log.size(), 0u) << log.joined();
  // The mark belongs to one module, so module 1 still loads from the same archive.
  EXPECT_NE(ST_LoadDloFile(l.table, l.dnm, 1, 0, 1), nullptr);
}

TEST(DlaLoad, BadArchivesAreRefused) {
  struct Case {
    const char* name;
    int32_t cut;          // bytes kept of the good .dla; -1 all
    const char* prefix;   // replaces the first bytes
    const char* message;  // the last message, %s the display name
  };
  // The first two cases overwrite the eight-byte magic, so the archive is refused when it is
  // opened. The other two leave the magic intact and fail later, at the member: a file cut to 8
  // bytes has nothing after the magic, so the member's offset lies past its end.
  const Case cases[] = {
      {"not an archive", -1, "!<bogus>", "could not open"},
      {"elf archive kind", -1, "!<elfa>\n", "could not open"},
      {"truncated", 150, nullptr, "load failed for"},
      {"offset past the end", 8, nullptr, "load failed for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    Program p;
    write_program(dir.path(), "prog", kThree, {}, &p);
    std::string bytes = testsupport::read_file(p.dla);
    if (c.cut >= 0) bytes.resize(static_cast<size_t>(c.cut));
    if (c.prefix != nullptr) bytes.replace(0, std::strlen(c.prefix), c.prefix);
    ASSERT_TRUE(testsupport::write_file(p.dla, bytes));
    Loaded l(p);
    testsupport::MessageLog log;
    EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
    ASSERT_GE(log.size(), 1u);
    EXPECT_NE(log.messages().back().text.find(c.message), std::string::npos) << log.joined();
    EXPECT_EQ(l.dlo(0)->state & ST_DLO_FAILED, ST_DLO_FAILED);
    // A failed load must not leave a stream behind in the cache.
    EXPECT_EQ(l.table->dlaFile, nullptr);
    log.clear();
    EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
    EXPECT_EQ(log.size(), 0u);
  }
}

TEST(DlaLoad, StampMismatchReachesTheClientOnce) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  // Member b's data replaced by module a's: the stamp no longer matches.
  std::string bytes = testsupport::read_file(p.dla);
  const std::string a = testsupport::read_file(p.dbgs[0]);
  const std::string b = testsupport::read_file(p.dbgs[1]);
  // Equal sizes are needed because the replacement must not shift member c or disagree with the
  // length in b's header. The stamp is then the thing that differs.
  ASSERT_EQ(a.size(), b.size());
  bytes.replace(p.offsets[1], a.size(), a);
  ASSERT_TRUE(testsupport::write_file(p.dla, bytes));
  Loaded l(p);
  testsupport::MessageLog log;
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 1, 0, 1), nullptr);
  // The second request uses another load type and must still stop at the failed state, so the
  // client is not called again.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 1, 0, 2), nullptr);
  int32_t corrupt = 0;
  // rfind with position 0 can match only at the start, so this counts the calls whose text begins
  // with "corrupt".
  for (const std::string& call : l.client.calls) corrupt += call.rfind("corrupt", 0) == 0;
  EXPECT_EQ(corrupt, 1);
  EXPECT_TRUE(log.has(kError, "<libst>: .dlo load failed for \"" + p.dla + "(b.dbo)\""))
      << log.joined();
  // Module a's own bytes were not changed, so the damage to b does not stop it loading.
  EXPECT_NE(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
}

TEST(DlaCache, OneOpenPerHeldWalk) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  // Without a hold the archive is closed after each load. With one, the first load leaves its
  // stream in the table for later reads.
  ASSERT_EQ(ST_DlaCacheHold(l.table), 0);
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
  EXPECT_EQ(ST_IsDlaCached(l.table), 1);
  EXPECT_EQ(l.table->dlaIDnm, l.dnm->iDnm);
  // The open file serves the next read even when the name is gone.
  ASSERT_EQ(::rename(p.dla.c_str(), (p.dla + ".away").c_str()), 0);
  // An open stream survives a rename, so this read succeeds only if the cached stream is used and
  // the name is not opened again.
  EXPECT_NE(ST_LoadDloFile(l.table, l.dnm, 1, 0, 1), nullptr);
  ASSERT_EQ(ST_DlaCacheRelease(l.table), 0);
  EXPECT_EQ(ST_IsDlaCached(l.table), 0);
  // -1 marks that no .dnm's archive is cached.
  EXPECT_EQ(l.table->dlaIDnm, -1);
  testsupport::MessageLog log;
  // With the hold released the archive has to be opened by name, and that name no longer exists.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 2, 0, 1), nullptr);  // without the hold
  EXPECT_EQ(ST_DlaCacheHold(nullptr), -1);
  EXPECT_EQ(ST_DlaCacheRelease(nullptr), -1);
}

TEST(DlaCache, AnotherDnmReplacesTheCachedFile) {
  testsupport::TempDir dir;
  Program one, two;
  write_program(dir.path(), "one", kThree, {}, &one);
  write_program(dir.path(), "two", kThree, {}, &two);
  Loaded l(one);
  STDnm* second = ST_LoadDnmFile(l.table, nullptr, two.dnm.c_str(), 0, 0);
  ASSERT_NE(second, nullptr);
  ST_DlaCacheHold(l.table);
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
  // The table caches one archive at a time and dlaIDnm says whose it is. Loading from the second
  // .dnm therefore closes the first archive even though the hold is still on.
  ASSERT_NE(ST_LoadDloFile(l.table, second, 0, 0, 1), nullptr);
  EXPECT_EQ(l.table->dlaIDnm, second->iDnm);
  // The first .dla is closed: a read of it opens the file afresh.
  ASSERT_EQ(::rename(one.dla.c_str(), (one.dla + ".away").c_str()), 0);
  testsupport::MessageLog log;
  // Had the first stream been kept open, this load would succeed despite the rename, as in the
  // test before.
  EXPECT_EQ(ST_LoadDloFile(l.table, l.dnm, 1, 0, 1), nullptr);
  ST_DlaCacheRelease(l.table);
}

TEST(DlaCache, NothingIsCachedWithTheFlag) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  ST_SetDebugFlagFNumber(STFLAG_noDlaFpCaching, 1);
  ST_DlaCacheHold(l.table);
  // With caching turned off a hold is not counted, and the release below has to cope with a count
  // already at zero.
  EXPECT_EQ(l.table->dlaHoldCount, 0);
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 0, 0, 1), nullptr);
  EXPECT_EQ(ST_IsDlaCached(l.table), 0);
  ST_DlaCacheRelease(l.table);
  // The setter takes no table, so the flag outlives this one and is cleared for the tests that
  // follow.
  ST_SetDebugFlagFNumber(STFLAG_noDlaFpCaching, 0);
}

TEST(DlaCache, InconsistentFilePointer) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  ST_DlaCacheHold(l.table);
  std::FILE* cached = ST_OpenDla(l.table, l.dnm);
  ASSERT_NE(cached, nullptr);
  // While the file is cached a second open hands back the same stream, not a new one.
  EXPECT_EQ(ST_OpenDla(l.table, l.dnm), cached);
  // A separate stream on the same file: the cache must recognise its own by pointer, not by name.
  std::FILE* stray = std::fopen(p.dla.c_str(), "rb");
  testsupport::MessageLog log;
  ST_CloseDla(l.table, l.dnm, stray);
  EXPECT_EQ(log.joined(), "3:<libst>: Inconsistent file pointer for dla file: " + p.dla + "\n");
  std::fclose(stray);  // left open by the cache, as the message says
  ST_CloseDla(l.table, l.dnm, cached);
  // Closing the cached stream during a hold keeps it open; the release is what ends it.
  EXPECT_EQ(ST_IsDlaCached(l.table), 1);
  ST_DlaCacheRelease(l.table);
}

TEST(DlaCache, RebuiltWarningsStopAfterFour) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  // The order matters: the time set before the table opens counts as the matching one, and the
  // change made after opening is what looks like a rebuild.
  touch_time(p.dla, "2020-01-02 03:04:05");
  Loaded l(p);
  touch_time(p.dla, "2021-01-02 03:04:05");
  testsupport::MessageLog log;
  // Modules 0 and 1 alternate in the slot of type 2, so each pushes the other out and all six
  // loads really go to the archive. One module asked for six times would be answered from memory
  // after the first.
  for (int32_t i = 0; i < 6; ++i)
    ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, i % 2, 0, 2), nullptr) << i;
  const std::string rebuilt = "<libst>: \"" + p.dla + "\" appears to have been rebuilt|";
  // Six loads leave five messages: four warnings and one closing notice, then silence.
  EXPECT_EQ(log.texts(), rebuilt + rebuilt + rebuilt + rebuilt + "<libst>: \"" + p.dla +
                             "\" warnings will no longer be given|");
  EXPECT_EQ(log.messages()[0].level, kWarning);
  // A matching time again resets the count.
  touch_time(p.dla, "2020-01-02 03:04:05");
  // Module 2 has not been loaded yet, so this load reads the archive and sees the matching time.
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 2, 0, 2), nullptr);
  EXPECT_EQ(l.dnm->dlaRebuiltWarnings, 0);
}

TEST(DlaLoad, UpdateHooksLoadTheLinkedModule) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  STDbg* a = ST_LoadDloFile(l.table, l.dnm, 0, 0, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(STDbg_NextUpdate(a), nullptr);  // no link yet
  // The links are set by hand. The hook follows the link of the .dlo entry, so the linked module
  // need not be in memory beforehand.
  l.dlo(0)->next = l.dlo(2);
  l.dlo(0)->prev = l.dlo(1);
  STDbg* next = STDbg_NextUpdate(a);
  STDbg* prev = STDbg_PrevUpdate(a);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(prev, nullptr);
  EXPECT_EQ(first_proc(next), proc_name(2, 0));
  EXPECT_EQ(first_proc(prev), proc_name(1, 0));
  // A module reached through a link is loaded as permanent, so following both links does not
  // unload either module or the starting one.
  EXPECT_EQ(l.dlo(2)->dbgLoadType, 1);
  l.dlo(0)->next = l.dlo(0)->prev = nullptr;
}

}  // namespace
}  // namespace sttest

namespace sttest {
namespace {

TEST(DlaDamage, EveryTruncationAndByteFlipIsHandled) {
  testsupport::TempDir dir;
  Program p;
  // One module: every byte of the archive magic, the member header and the
  // .dbg is cut and flipped.
  write_program(dir.path(), "prog", {{"a.dbo"}}, {}, &p);
  // The damage runs happen in a child process, so a crash or a hang shows up as a signal or exit
  // status and does not end the test program.
  const std::string probe = std::string(VANTREL_PROBE_DIR) + "/dla_probe";
  // SIGALRM ends a run that does not finish.
  auto r = testsupport::run_child(probe, {probe, "damage", p.dnm, "240"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.out.find(" silent 0 leaks 0"), std::string::npos) << r.out;
  // Some damaged copies still give the module (bytes no check looks at).
  EXPECT_EQ(r.out.find(" loaded 0 "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace sttest

namespace sttest {
namespace {

TEST(DlaLoad, ForcedConfigurationReportsAndOldDnmFlags) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  // A forced configuration replaces that of permanent loads only.
  EXPECT_EQ(ST_SetForcedDbgLoadConfiguration(5), 5);
  STDbg* forced = ST_LoadDloFile(l.table, l.dnm, 0, 0, 1);
  STDbg* temporary = ST_LoadDloFile(l.table, l.dnm, 1, 0, 2);
  // The value 5 is replaced before the assertions below, which can leave the test early, so it
  // does not stay in force for later tests.
  EXPECT_EQ(ST_SetForcedDbgLoadConfiguration(20), 20);
  ASSERT_NE(forced, nullptr);
  ASSERT_NE(temporary, nullptr);
  // Both loads asked for configuration 0. The permanent one got tables 0, 1 and 14 instead, and
  // the temporary one got all of them.
  EXPECT_EQ(forced->loadMask, 0x4003u);
  EXPECT_EQ(temporary->loadMask, 0x1FFFFFu);

  // Loads and unloads are reported under flag 8.
  ST_SetDebugFlagFNumber(STFLAG_reportDloLoads, 1);
  testsupport::MessageLog log;
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 2, 0, 2), nullptr);
  ST_SetDebugFlagFNumber(STFLAG_reportDloLoads, 0);
  // Module b still holds the slot of type 2 from the load above, so loading c unloads it first and
  // the two reports come in that order.
  EXPECT_EQ(log.texts(), "<libst>: unloading \"" + p.dla + "(b.dbo)\"|<libst>: loading \"" + p.dla +
                             "(c.dbo)\"|");
  EXPECT_EQ(log.messages()[0].level, GEN_LEVEL_INFO);

  // A .dnm of version 16 or older does not record which modules carry
  // procedures: the module's header says so (the fixture's does).
  EXPECT_FALSE(STDloFile_Flag(l.dlo(1), 5));
  l.dnm->version = 16;
  // Module b was pushed out by the last load, so this is a real read and its header is looked at
  // again. The flag checked above as clear is set on the way.
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 1, 0, 1), nullptr);
  EXPECT_TRUE(STDloFile_Flag(l.dlo(1), 5));
  l.dnm->version = 43;
}

TEST(DlaLoad, UnloadedSpecialModuleIsGone) {
  STSymbolTable* table = ST_Create(nullptr, 0, nullptr, nullptr);
  const std::string module = std::string(VANTREL_SOURCE_DIR) + "/tests/symtab/data/dbg/full41.dbg";
  // Special modules are loaded from a .dbg path given directly, so the table needs neither a
  // client nor a .dnm of its own.
  ASSERT_NE(ST_LoadSpecialDloFile(table, 1, module.c_str(), 0), nullptr);
  STDloFile* dlo = &ST_SpecialDnm(table)->dloFiles[1];
  EXPECT_EQ(dlo->state & ST_DLO_GONE, 0);
  EXPECT_EQ(ST_UnloadDloFile(table, dlo), 0);
  EXPECT_EQ(dlo->dbg, nullptr);
  // After the unload the entry stays in the array but is marked gone. The iteration below has to
  // skip it and find nothing.
  EXPECT_EQ(dlo->state & ST_DLO_GONE, ST_DLO_GONE);
  STDbgIterator it;
  ST_StartDbgIteration(&it, table, nullptr, 0, 1);
  EXPECT_EQ(ST_NextDbg(&it), nullptr);
  ST_EndDbgIteration(&it);
  ST_Destroy(table);
}

}  // namespace
}  // namespace sttest

namespace sttest {
namespace {

TEST(DlaLoad, FailedReloadForgetsTheFreedModule) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  // The load is partial so that the reload has something to widen, and temporary so that slot 3
  // also refers to the module. The pointer is not kept because the failed reload frees it.
  ASSERT_NE(ST_LoadDloFile(l.table, l.dnm, 0, 5, 3), nullptr);
  // The module's bytes are zeroed: the widening read fails, and the reader
  // frees the .dbg it was reading into.
  std::string bytes = testsupport::read_file(p.dla);
  // 64 bytes are replaced by 64 zeros, so the member keeps its size and position and the failure
  // comes from its contents.
  bytes.replace(p.offsets[0], 64, std::string(64, '\0'));
  ASSERT_TRUE(testsupport::write_file(p.dla, bytes));
  testsupport::MessageLog log;
  EXPECT_EQ(ST_ReloadDloFileFromDloFileInfo(l.dlo(0), 0), 1);
  EXPECT_TRUE(log.has(GEN_LEVEL_ERROR,
                      "<libst>: [ST_ReloadDloFileFromDloFileInfo]: Reloading dloFile resulted in "
                      "newly allocated dbgFile.\n"))
      << log.joined();
  // The entry and the slot both referred to the freed object. Each must be cleared, or a later
  // unload or temporary load would reach freed memory.
  EXPECT_EQ(l.dlo(0)->dbg, nullptr);
  EXPECT_EQ(l.dlo(0)->dbgLoadType, 0);
  EXPECT_EQ(l.table->tempDloSlots[3], nullptr);
  EXPECT_EQ(l.dlo(0)->state & ST_DLO_FAILED, ST_DLO_FAILED);
}

TEST(DlaLoad, UnloadingAnUnloadedModuleLeavesSlotZero) {
  testsupport::TempDir dir;
  Program p;
  write_program(dir.path(), "prog", kThree, {}, &p);
  Loaded l(p);
  STDbg* b = ST_LoadDloFile(l.table, l.dnm, 1, 0, 0);
  // Load type 0 has a slot too, at index 0.
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(l.table->tempDloSlots[0], l.dlo(1));
  // An entry that is not loaded also has load type 0, so its type alone points at b's slot. The
  // unload has to compare the occupant before clearing it, or b would stay loaded with no slot
  // recording it.
  EXPECT_EQ(ST_UnloadDloFile(l.table, l.dlo(0)), 0);  // never loaded: type 0
  EXPECT_EQ(l.table->tempDloSlots[0], l.dlo(1));
  EXPECT_EQ(l.dlo(1)->dbg, b);
}

}  // namespace
}  // namespace sttest
