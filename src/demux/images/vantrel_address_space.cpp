// Address spaces and the loading of their executables: finding the ELF file,
// obtaining its symbol file directly or through the symbol-search library,
// the checksum check, the shared image information and the declarations to
// the history converter.
#include <cstring>
#include <vector>

#include "arch/x64_blocks.h"
#include "base/files/genpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/genshlib.h"
#include "base/startup/indconfig.h"
#include "base/strings/genstr.h"
#include "demux/images/demux_elf_info.h"
#include "demux/images/dnmsearch_abi.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/task_dtrace_state.h"
#include "history/hvs_ul_parser.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "symtab/table/st_symtab.h"
#include "util/json/json.h"
#include "util/containers/ut_strbuf.h"
#include "util/process/ut_system.h"

namespace {

// Loaded once and never unloaded.
DnmSearchFn g_search = nullptr;
// Set by declare() and cleared by resetSymbolSearchState(). findElfFile() reads it to leave the
// first Rewindor address space for init() to declare.
bool g_rewindorDeclared = false;

bool switchOn(int32_t index) { return xswitch_values[index] != 0; }

// The null test matters: without a current instance, two null pointers would compare equal and
// count as the primary.
bool primaryPass() {
  return vantrel_current_instance != nullptr && vantrel_current_instance == vantrel_primary_instance;
}

char* copyOrNull(const char* text) { return text != nullptr ? gen_strdup(text) : nullptr; }

// The live checksum checks of a set-up's address spaces, by aid and
// uniquifier. Each pass reads the target's copy itself (a transcript holds
// both reads and a replay hands them out in order), but the first pass to
// judge an address space decides for both: a flaky second read must not
// make the passes disagree, or the look-ahead ignores what the primary
// decodes and the primary's times and stores go missing. The kernel's is
// judged by the primary during Init, a task address space's by the
// look-ahead, whose messages are not shown: its failure is the primary's
// to report when the primary reaches that address space.
struct LiveChecksumCheck {
  uint64_t aid;
  uint32_t uniquifier;
  bool passed;
  // True once the failure has been shown, so that the primary reports it at most once.
  bool reported;
  ExecChecksumLiveFailure failure;
};

// Reachable until the process ends (never torn down by exit).
std::vector<LiveChecksumCheck>& liveChecksumChecks() {
  static auto* list = new std::vector<LiveChecksumCheck>();
  return *list;
}

// Returns the verdict of the first live check of this address space. If the look-ahead fails it
// first, the entry is stored with reported false; when the primary arrives, its own result is set
// aside, the stored failure is reported once and false is returned.
bool checkExecChecksum(const ExecChecksumSubject& subject, STSymbolTable* table) {
  LiveChecksumCheck* earlier = nullptr;
  for (LiveChecksumCheck& c : liveChecksumChecks())
    if (c.aid == subject.aid && c.uniquifier == subject.uniquifier) earlier = &c;
  ExecChecksumLiveFailure live;
  const bool passed = verifyExecChecksum(subject, table, &live, earlier == nullptr);
  // With checked false the result stands for this call alone and is not recorded, so a later pass
  // judges for itself.
  if (!live.checked) return passed;
  if (earlier == nullptr) {
    liveChecksumChecks().push_back(
        {subject.aid, subject.uniquifier, passed, !passed && primaryPass(), live});
    return passed;
  }
  if (!earlier->passed && !earlier->reported && primaryPass()) {
    reportExecChecksumLiveFailure(subject, earlier->failure);
    earlier->reported = true;
  }
  return earlier->passed;
}

// Whether the converter is told the address space is a Rewindor one.
bool declaredRewindor(const DemuxAddressSpace* as) {
  return as->rewindorSupport && !as->hasUnpausedTasks &&
         !(switchOn(XSW_NoRWDForExcludedVAS) && as->excludedFromGroup) &&
         !(switchOn(XSW_DebugSnapshotExcludeVantrelVAS) && as->excludedFromSnapshot);
}

// path is null when setIgnored() declares an ignored address space. init() and setIgnored() test
// the declared flag set here, so they do not declare it again.
void declare(DemuxAddressSpace* as, const char* path, bool rewindor) {
  HVSParser_DeclareEntity(as->destructionTime, as->entityNumber, as->uniqueId, as->aid, as->name,
                          path, rewindor, as->suppressFee, as->disabledKavro,
                          as->kavroModifications);
  as->declared = true;
  if (rewindor) g_rewindorDeclared = true;
}

// Where the symbol-search library is loaded from: the IDE installation of
// the description, or in replay this program's own directory. Code is only
// loaded from an absolute directory, never through the loader's search path.
char* symbolSearchLibraryPath(const char** refusal) {
  const char* dir = demux_replay_mode ? gen_program_dir()
                    : demux_target_state != nullptr ? demux_target_state->IDE_install_dir
                                                    : nullptr;
  if (dir == nullptr || *dir == '\0' || !gen_path_is_absolute(dir)) {
    *refusal = "the installation directory is not an absolute path";
    // The caller owns the string on both ways out. Here it serves only the error text, so a
    // missing directory becomes an empty string rather than null.
    return gen_strdup(dir != nullptr ? dir : "");
  }
  *refusal = nullptr;
  return gen_path_join(dir, kDnmSearchLibraryName);
}

// Once a set-up has succeeded, later calls return at once. The checks below rely on
// demuxFatalError() not returning, since the next step uses the value just tested.
void loadSymbolSearchLibrary() {
  if (g_search != nullptr) return;
  const char* refusal = nullptr;
  char* path = symbolSearchLibraryPath(&refusal);
  if (refusal != nullptr) demuxFatalError("Failed to load \"%s\": %s\n", path, refusal);
  void* handle = qxr_open_shared_library(path, 0);
  if (handle == nullptr)
    demuxFatalError("Failed to load \"%s\": %s\n", path, qxr_shared_library_error());
  auto init = reinterpret_cast<DnmSearchInitFn>(
      qxr_get_shared_library_func_ptr(handle, "dnmsearch_Init"));
  if (init == nullptr) demuxFatalError("dnmsearch_Init not found in dnmsearch.so");
  char* settings = buildSymbolSearchSettings();
  uint64_t out = 0;
  // The library gets its callbacks here and may call them during any later search. path and
  // settings are freed right after, so they are valid only during this call.
  g_search = init(path, settings, &out, 0, 0, 0, 0, runCommand, loadDnmFile, printLibraryMessage);
  gen_free_hook(settings);
  gen_free_hook(path);
  if (g_search == nullptr) demuxFatalError("dnmsearch_Init failed.");
}

}  // namespace

// --- callbacks of the symbol-search library ---

namespace {

// A loading step that failed: the address space's records are ignored.
void warnIgnored(const char* failure, uint64_t aid, const char* shown) {
  gen_warning("%s for AID 0x%I64x (%s).\nEverything logged by tasks in this AddressSpace will be "
              "ignored.",
              failure, aid, shown);
}

// Works on a copy because one trailing newline is cut off; further ones stay. The text is passed
// as an argument to "%s", so percent signs in it print as they are. text must not be null.
void printWithoutTrailingNewline(uint32_t code, const char* text) {
  char* copy = gen_strdup(text);
  size_t n = std::strlen(copy);
  if (n > 0 && copy[n - 1] == '\n') copy[n - 1] = '\0';
  if (code == GEN_LEVEL_INFO)
    gen_info("%s", copy);
  else if (code == GEN_LEVEL_ERROR)
    gen_error("%s", copy);
  else
    gen_message("%s", copy);
  gen_free_hook(copy);
}

}  // namespace

extern "C" int32_t runCommand(const char* commandLine, int32_t showOutput) {
  if (commandLine == nullptr) return -1;
  UTCommand command(commandLine);
  command.setCollectStdout(true);
  command.setCollectStderr(true);
  command.setWantExitStatus(true);
  if (!command.run()) return -1;
  if (showOutput != 0) {
    int32_t n = 0;
    char* out = command.stdoutText(&n);
    if (out != nullptr) printWithoutTrailingNewline(GEN_LEVEL_TEXT, out);
    gen_free_hook(out);
    char* err = command.stderrText(&n);
    if (err != nullptr) printWithoutTrailingNewline(GEN_LEVEL_TEXT, err);
    gen_free_hook(err);
  }
  return command.exitStatus();
}

extern "C" STDnm* loadDnmFile(const char* executablePath, const char* dnmPath) {
  return ST_LoadDnmFile(nullptr, executablePath, dnmPath, 0, 0);
}

extern "C" void printLibraryMessage(int32_t kind, const char* text) {
  if (text == nullptr) return;
  printWithoutTrailingNewline(kind == 1   ? GEN_LEVEL_INFO
                              : kind == 2 ? GEN_LEVEL_ERROR
                                          : GEN_LEVEL_TEXT,
                              text);
}

// Returns JSON text that the caller frees with gen_free_hook(). It is a copy, since the string
// buffer ends with this function.
char* buildSymbolSearchSettings() {
  JsonValue* o = json_new_object();
  json_object_add_int32(o, "Version", 1);
  json_object_add_bool(o, "XDashRunFixes", switchOn(XSW_dashRunFixes));
  json_object_add_bool(o, "XDashRunDialogFixes", switchOn(XSW_DashRunDialogFixes));
  json_object_add_bool(o, "XIntVal", switchOn(XSW_IntVal));
  json_object_add_bool(o, "XUse64BitTools", switchOn(XSW_Use64BitTools));
  json_object_add_bool(o, "XReportGetFileSymbolSearch", switchOn(XSW_ReportGetFileSymbolSearch));
  json_object_add_bool(o, "XFOutOfDateNoTimeFudge", switchOn(XSW_FOutOfDateNoTimeFudge));
  // Read by its bare index, so a renumbering of the switch table has to be carried over here by
  // hand.
  json_object_add_bool(o, "XFOutOfDateLargeTimeFudge", xswitch_values[232] != 0);
  json_object_add_bool(o, "XAutoTarnwick", switchOn(XSW_AutoTarnwick));
  json_object_add_bool(o, "XQuietSymbolTranslator", switchOn(XSW_QuietSymbolTranslator));
  json_object_add_bool(o, "XAutoTranslate", switchOn(XSW_AutoTranslate));
  json_object_add_bool(o, "autoTarnwick", false);
  json_object_add_bool(o, "autoBrevlin", false);
  const char* tmp =
      demux_target_state != nullptr ? demux_target_state->preferredTranslationTmpDir : nullptr;
  if (tmp != nullptr && *tmp != '\0') json_object_add_string(o, "preferredTranslationTmpDir", tmp);
  json_object_add_bool(o, "suppressTranslatingNotifications", false);
  UTStringBuffer text;
  json_write(&text, o);
  json_free(o);
  return gen_strdup(text.text());
}

// --- the address space ---

DemuxAddressSpace::DemuxAddressSpace(uint64_t aidIn, uint32_t entityNumberIn, const char* nameIn,
                                     bool isKernelIn, bool rewindorSupportIn, bool liveIn,
                                     bool hasUnpausedTasksIn, bool excludedFromGroupIn,
                                     const char* executablePathIn, uint64_t destructionTimeIn,
                                     uint32_t uniquifierIn, const char* suppressFeeIn,
                                     const char* disabledKavroIn, bool kavroModificationsIn,
                                     bool excludedFromSnapshotIn)
    : aid(aidIn),
      uniquifier(uniquifierIn),
      uniqueId(0),
      entityNumber(entityNumberIn),
      name(copyOrNull(nameIn)),
      isKernel(isKernelIn),
      rewindorSupport(rewindorSupportIn),
      declared(false),
      live(liveIn),
      hasUnpausedTasks(hasUnpausedTasksIn),
      excludedFromGroup(excludedFromGroupIn),
      excludedFromSnapshot(excludedFromSnapshotIn),
      executablePath(copyOrNull(executablePathIn)),
      elfLookupDone(false),
      elfFound(false),
      destructionTime(destructionTimeIn),
      elfInfo(nullptr),
      recordChecksumKnown(false),
      recordChecksum(0),
      initDone(false),
      textRangesReported(false),
      pendingRemoval(false),
      usable(true),
      suppressedAfterPause(false),
      suppressFee(copyOrNull(suppressFeeIn)),
      disabledKavro(copyOrNull(disabledKavroIn)),
      kavroModifications(kavroModificationsIn),
      liveTaskCount(0),
      blockCache(nullptr) {
  // The trace decoder reaches an address space's image and id through these.
  static const DTraceAddressSpaceAccess access = {
      .image = [](DemuxAddressSpace* as) { return as->elfInfo; },
      .uniqueId = [](DemuxAddressSpace* as) { return as->uniqueId; },
      .rangeTable = [](DemuxAddressSpace* as, bool second) -> void* {
        if (as->elfInfo == nullptr) return nullptr;
        return second ? &as->elfInfo->blockEnds : &as->elfInfo->implicitBlockStarts;
      },
  };
  dtrace_as_access = access;
  // Outside a demux object (tools, tests) there is no used set to draw on.
  Vantrel* v = vantrel_current_instance;
  uniqueId = v != nullptr ? makeUniqueId(v->uniqueIds, aid) : aid;
  // The destructor takes this back under the same two conditions.
  if (rewindorSupport && v != nullptr) ++v->dtraceAddressSpaceCount;
}

DemuxAddressSpace::~DemuxAddressSpace() {
  if (rewindorSupport && vantrel_current_instance != nullptr)
    --vantrel_current_instance->dtraceAddressSpaceCount;
  gen_free_hook(name);
  gen_free_hook(executablePath);
  gen_free_hook(suppressFee);
  gen_free_hook(disabledKavro);
  // The image information is shared between address spaces, so only the count drops here; nothing
  // is freed.
  if (elfInfo != nullptr) --elfInfo->useCount;
  // init() sets this global to the object itself; left alone it would point at freed memory.
  if (dt_current_as == this) dt_current_as = nullptr;
  // --- instruction blocks ---
  destroyInstBlockCache(this);
  // The x86-64 blocks are keyed by this object's address, which a later
  // address space may get.
  x64ForgetAddressSpace(this);
}

// Never null. The pointer belongs to the object and may be executablePath itself, so it goes stale
// when findElfFile() or forgetElfPath() replaces that string.
const char* DemuxAddressSpace::displayName() const {
  if (name != nullptr) return name;
  return executablePath != nullptr ? executablePath : "";
}

// Clearing elfLookupDone as well makes the next findElfFile() search again instead of repeating
// the remembered answer.
void DemuxAddressSpace::forgetElfPath() {
  gen_free_hook(executablePath);
  executablePath = nullptr;
  elfLookupDone = false;
  elfFound = false;
}

// Records the outcome of loading for the address space and its tasks, in either direction:
// nowUsable true means not ignored. Needs a current instance.
void DemuxAddressSpace::setIgnored(bool nowUsable, bool declareNow) {
  usable = nowUsable;
  Vantrel* v = vantrel_current_instance;
  for (auto p = v->tasksByTid.first(); p != v->tasksByTid.end(); p = v->tasksByTid.next(p)) {
    DemuxTask* task = v->tasksByTid.entry(p).value;
    // This only ever clears logged: a task already switched off stays off when nowUsable is true.
    if (task->addressSpace == this) task->logged = task->logged && nowUsable;
  }
  // An ignored address space is still declared to the converter, but without a path. The declared
  // test avoids a second declaration after findElfFile() or init() has made one.
  if (declareNow && !nowUsable && !declared && switchOn(XSW_VantrelCreatesHvsFile) &&
      primaryPass())
    declare(this, nullptr, false);
}

// Searches once; later calls return the remembered answer until forgetElfPath() resets it. On
// failure the address space is already marked ignored on return.
bool DemuxAddressSpace::findElfFile() {
  if (elfLookupDone) return elfFound;
  elfLookupDone = true;
  char* found = findElfInSourceRoots(executablePath);
  if (found == nullptr) {
    gen_message(
        "warning: Failed to find %s for AID 0x%I64x\nEverything logged by tasks in this "
        "AddressSpace will be ignored.\nIf the file exists in a different location you can fix "
        "this with the \"sourceroot global\" command.",
        executablePath != nullptr ? executablePath : "", aid);
    setIgnored(false, true);
    return false;
  }
  gen_free_hook(executablePath);
  executablePath = found;
  elfFound = true;
  // Early declaration, before the image is loaded. A Rewindor address space gets it only once
  // another has been declared with Rewindor; before that it is left to init().
  if (switchOn(XSW_VantrelDelaysELFLoading) && switchOn(XSW_VantrelCreatesHvsFile) &&
      primaryPass() && (!rewindorSupport || g_rewindorDeclared))
    declare(this, executablePath, declaredRewindor(this));
  return true;
}

// Loads the image behind the address space once. A repeated call returns true without looking at
// how the first one ended; usable holds that outcome. The steps build on each other: file, shared
// image information, symbol table, checksum, image set-up, and last what is built from the table.
bool DemuxAddressSpace::init() {
  if (initDone) return true;
  // initDone stays false here, so a later call can try again once a path is known or a task is
  // alive.
  if (executablePath == nullptr && liveTaskCount == 0) return false;
  initDone = true;
  const char* shown = displayName();
  STSymbolTable* table = nullptr;
  bool ok = false;
  // The loop runs once. It gives the failing steps a break that leads to the shared end, where the
  // table is destroyed and setIgnored() is called with ok false.
  do {
    if (rewindorSupport && hasUnpausedTasks) {
      gen_message(
          "The AddressSpace \"%s\" with AID 0x%I64x was built with KELVARION Rewindor "
          "support,\nbut contains tasks which are not paused by Synchronous Run Control. That is "
          "not a supported configuration.\nEverything logged by tasks in this AddressSpace will "
          "be ignored.\n",
          shown, aid);
      break;
    }
    if (switchOn(XSW_NoRWDForExcludedVAS) && rewindorSupport && excludedFromGroup) {
      gen_message(
          "The AddressSpace \"%s\" with AID 0x%I64x was built with KELVARION Rewindor "
          "support,\nbut had one or more tasks excluded from Synchronous Run Control at some "
          "point.\nKELVARION Rewindor is not supported with things which have been excluded from "
          "Synchronous Run Control.\nEverything logged by tasks in this AddressSpace will be "
          "ignored.\n",
          shown, aid);
      break;
    }
    // The order keeps an excluded address space from searching for its file. When findElfFile()
    // fails it has already called setIgnored(); the call at the end then repeats the marking but
    // not the declaration.
    if ((switchOn(XSW_DebugSnapshotExcludeVantrelVAS) && excludedFromSnapshot) || !findElfFile())
      break;
    // Fetched again because findElfFile() has freed the old executablePath, which shown may point
    // to.
    shown = displayName();
    elfInfo = getDemuxELFInfo(executablePath, rewindorSupport);
    ++elfInfo->useCount;
    // A symbol table is built only while the image is not set up. Otherwise table stays null,
    // which the steps below take to mean that an earlier load did the work.
    if (!elfInfo->initDone) {
      if (switchOn(XSW_UseDNMSearchSharedObject)) {
        loadSymbolSearchLibrary();
        Vantrel* saved = vantrel_current_instance;
        // The search and the callbacks it makes run with the primary as current instance, even
        // when another pass asked for it. The caller's instance is restored before the result is
        // judged.
        vantrel_current_instance = vantrel_primary_instance;
        STDnm* dnm = g_search(executablePath, 0, 0, 0);
        vantrel_current_instance = saved;
        if (dnm == nullptr) {
          gen_warning(
              "Failed to find or generate .dnm file for \"%s\" for AID 0x%I64x (%s).\nEverything "
              "logged by tasks in this AddressSpace will be ignored.",
              executablePath, aid, shown);
          break;
        }
        table = ST_Create(nullptr, 0, nullptr, nullptr);
        if (table == nullptr) {
          warnIgnored("ST_Create failed", aid, shown);
          break;
        }
        if (ST_AttachDnmToSymbolTable(table, dnm, 0, 0) != 0) {
          warnIgnored("ST_AttachDnmToSymbolTable failed", aid, shown);
          break;
        }
        ST_SetGAdrModeFromSymbolTable(table);
      } else {
        table = ST_Create(nullptr, 0, executablePath, nullptr);
        if (table == nullptr) {
          warnIgnored("ST_Create failed", aid, shown);
          break;
        }
      }
    }
    ExecChecksumSubject subject{elfInfo,  name, isKernel, live, aid, uniquifier,
                                recordChecksumKnown, recordChecksum};
    // Comes before elfInfo->init(), so an executable that fails the check is not set up from this
    // table.
    if (!checkExecChecksum(subject, table)) break;
    // The image set-up asks the back end about this address space's code.
    dt_current_as = this;
    if (!elfInfo->init(table)) break;
    if (rewindorSupport) {
      // Without a table only what an earlier load built is there to use.
      if (table != nullptr || elfInfo->breakdotsBuilt) {
        // A failure here only warns and does not by itself make the address space ignored.
        if (!buildBreakdots(elfInfo, table))
          gen_warning("Failed to build breakdot list for %s.\n", executablePath);
      }
      if (table != nullptr) findDebugBreak(elfInfo, table);
    }
    // The passes differ in the FEE list. The primary builds it only for entity 2 with the switch
    // on and does not act on a failure; any other pass builds it whenever there is a table, and a
    // failure there makes the address space ignored.
    if (primaryPass()) {
      if (switchOn(XSW_VantrelCreatesHvsFile) && !declared)
        declare(this, executablePath, declaredRewindor(this));
      if (switchOn(XSW_VantrelSupportsNonTaskKernelFEE) && table != nullptr && entityNumber == 2)
        buildFeeProcs(elfInfo, table);
      Vantrel* v = vantrel_current_instance;
      for (auto p = v->tasksByTid.first(); p != v->tasksByTid.end(); p = v->tasksByTid.next(p)) {
        DemuxTask* task = v->tasksByTid.entry(p).value;
        if (task->addressSpace == this) task->attachDelayedCallstack();
      }
    } else if (table != nullptr && !buildFeeProcs(elfInfo, table)) {
      warnIgnored("Failed to build FEE proc list", aid, shown);
      break;
    }
    ok = true;
  } while (false);
  if (table != nullptr) ST_Destroy(table);
  setIgnored(ok, true);
  return ok;
}

// Clears the state that belongs to one set-up. g_search is left alone, as the library stays loaded
// for the whole process.
void resetSymbolSearchState() {
  g_rewindorDeclared = false;
  liveChecksumChecks().clear();
}

bool demuxRewindorAddressSpaceDeclared() { return g_rewindorDeclared; }
