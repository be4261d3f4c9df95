// The demux object and the process-wide plumbing every engine routine
// reports and leaves through: the message hook, the exit hook, the fatal
// routine and the closing of the outputs.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "stp/demux_target_state.h"
#include "util/containers/ut_splay.h"

struct DemuxCoreState;
struct DemuxTask;
class DemuxAddressSpace;

// The demux object. The primary instance is the one requests and the demux
// act on; the look-ahead instance only fills the timestamp queues and the
// store queue and writes nothing; the current instance is the one whose code
// is running.
class Vantrel {
 public:
  // The first instance constructed becomes the primary one (when there is
  // none); the very first also opens the kernel-record log when the switch
  // VantrelKernelRecordLog is on.
  Vantrel();
  virtual ~Vantrel();
  Vantrel(const Vantrel&) = delete;
  Vantrel& operator=(const Vantrel&) = delete;

  // Closes the history output and the trace streams and, with branch
  // coverage on, finishes the profiler. Depends on no instance.
  static void finish();

  // The unique id of the current instance's address space or task with
  // this id; the id itself when there is none.
  static uint64_t uniqueAid(uint64_t aid);
  static uint64_t uniqueTid(uint64_t tid);

  // Turns one Init request (or a recorded transcript) into a ready set-up:
  // description, back end, address geometry, log metadata, outputs and the
  // kernel address space. True when the demux can run; the out-parameters
  // are the fields of the Init reply (texts owned by the caller).
  bool init(DemuxTargetState* request, const char* traceDir, const char* otherDir,
            int64_t logBytesToRead, int32_t hvsArgc, const char* const* hvsArgv,
            bool* ulSupportPresent, bool* ulInitError, char** ulInitErrorStr,
            uint64_t* wapBytesUsedAddr, uint64_t* wapBufAddr, const char* transcriptDir,
            const char* actLikeVersion, char** version);
  // The demux run over the set-up.
  void demux();
  // Held for a run: an Init meanwhile is refused (it would replace the
  // set-up and the log under the run).
  struct RunHold {
    RunHold();
    ~RunHold();
    RunHold(const RunHold&) = delete;
    RunHold& operator=(const RunHold&) = delete;
    // Whether a run holds the set-up now.
    static bool held();
  };
  // Frees the cores, tasks and address spaces: a new set-up starts from
  // none, as in a fresh process.
  void clearEntities();
  // The run's own fields as the constructor leaves them (no dispatch seen,
  // no entity information complete, no time, no tasks counted).
  void resetRunFields();
  bool createKernelAddressSpace();

  // Every TID and AID handed out so far.
  SplayMap<uint64_t> uniqueIds;
  // Time of the latest time record: the high half of 32-bit timestamps.
  uint64_t currentTime = 0;
  bool dispatchSeen = false;
  bool entityInfoComplete = false;
  // Ends the merge and every decode loop of this instance.
  bool stop = false;
  // One per core, made by the demux run; coreCount of them.
  DemuxCoreState* cores = nullptr;
  int32_t coreCount = 0;
  // The cores ordered by the time of their next record.
  DemuxCoreState* coreListHead = nullptr;
  // One per core, for the sort of atomic operations.
  DemuxCoreState** sortScratch = nullptr;
  // Owns the address spaces, by AID.
  SplayMap<uint64_t, DemuxAddressSpace*> addressSpaces;
  DemuxAddressSpace* kernelAddressSpace = nullptr;
  // Address spaces built with Rewindor support that exist now.
  int32_t dtraceAddressSpaceCount = 0;
  // Own the tasks (by TID); the second map indexes the same tasks.
  SplayMap<uint64_t, DemuxTask*> tasksByTid;
  SplayMap<uint64_t, DemuxTask*> tasksByUniqueTid;
  int32_t taskCount = 0;
  uint64_t timestampLowerBound = 0;

  // --- tasks and address spaces through time ---
  // The core whose records are being decoded (delayed call stacks make
  // their task its current one).
  DemuxCoreState* decodingCore = nullptr;
  DemuxTask* findTaskByTid(uint64_t tid);
  DemuxTask* findTaskByUniqueTid(uint64_t uniqueTid);
  DemuxTask* findTaskByEntityNumber(uint32_t entityNumber);
  DemuxAddressSpace* findAddressSpaceByAid(uint64_t aid);
  DemuxAddressSpace* findAddressSpaceByEntityNumber(uint32_t entityNumber);
  // Read backwards, a destruction record starts an entity and its creation
  // record ends it.
  DemuxTask* handleTaskDestruction(uint64_t tid, uint32_t entityNumber,
                                   DemuxAddressSpace* addressSpace, const char* name,
                                   uint8_t flag);
  void handleTaskCreation(uint64_t tid);
  DemuxAddressSpace* handleAddressSpaceDestruction(uint64_t aid, uint32_t entityNumber,
                                                   const char* name, uint64_t time,
                                                   bool instrumented);
  void handleAddressSpaceCreation(uint64_t aid);
  void resetTaskRunStates();
  void closePausedTasks(uint64_t time);
  void attachDelayedCallstacks();

  // --- demux driver ---
  // Entities from the target description (unless they come from the log
  // only), then the cores, each started and put in order.
  void createEntitiesAndCores();
  // Frees this instance's cores (the primary's also the queues they
  // share); they point into the log metadata, so they go before it.
  void releaseCores();
  // Decodes the listed cores in one descending time order: always the core
  // whose next record is newest. Runs for either instance; the look-ahead's
  // returns as soon as the entry the primary waits for exists.
  void mergeCores();
  // The look-ahead's merge for a queue that waits on core when core is the
  // only listed one and its next item is a kernel record: the same steps
  // as mergeCores, with the decode loop's first turn taken in place. False
  // (and nothing done) otherwise; the caller then runs mergeCores.
  bool mergeLookaheadAlone(DemuxCoreState* core);
  // The same for several listed cores whose head's next item is a kernel
  // record: mergeCores with the first step's kernel turns taken in place.
  // False (and nothing done) otherwise.
  bool mergeLookaheadHead();
  // False for an empty list; else whether every listed core still has a
  // kernel chunk, or a task chunk it has entered, that begins at or above
  // the lower bound.
  bool allCoresAboveLowerBound() const;
  void raiseLowerBound(uint64_t time);
  // Puts core into the list behind every core with a greater key and ahead
  // of equal ones; with sortAtomics, atomic operations leading the list are
  // then ordered by their data.
  void insertCoreOrdered(DemuxCoreState* core, bool sortAtomics);
  // Orders the leading group of atomic operations on the same memory whose
  // times lie within the clock-skew window by the values they found and
  // left.
  void sortAtomicOps();
  // The high half for a 32-bit timestamp word read backwards from the
  // current time (inline: asked for every record).
  uint32_t timestampHighWord(uint32_t low) const {
    uint32_t high = static_cast<uint32_t>(currentTime >> 32);
    if (low > static_cast<uint32_t>(currentTime)) --high;
    return high;
  }

  // --- log ranges ---
  // The target memory that holds the log, as "0x%I64x-0x%I64x\n" lines in
  // ascending order (an owned text; *ranges stays null when there is
  // nothing to answer). Declared with the rest in demux/vantrel_log_ranges.h.
  void getLogRanges(bool readFirst, bool readLast, bool justUnreadRanges, bool justKernel,
                    uint64_t logBytesToRead, char** ranges);

  // --- trace timestamps ---
  // The core the trace streams were last switched to; null before the
  // run's first switch.
  DemuxCoreState* dtraceSwitchCore = nullptr;

 private:
  // Releases the cores, tasks and address spaces; the primary also the
  // description and the log metadata.
  void clearState();
  // The merge's loop and, after each decode, its step: true when the merge
  // returns there. The step's first part puts the core back in the list
  // (true: the merge ends instead).
  void mergeLoop(bool lookahead);
  bool mergeStepEnds(DemuxCoreState* c, bool lookahead);
  bool mergeStepPlaces(DemuxCoreState* c, bool lookahead);
};

// Frees the description and the log metadata the engine reads now; the
// cores of both instances point into the metadata, so they go first.
void demuxReleaseSetUp();
// Called by every accepted Init before its set-up is made, once no request
// or run holds the set-up it replaces: every process-wide table a run
// fills goes back to what a fresh process starts from (docs/architecture.md
// lists them, and what the process keeps on purpose).
void demuxResetProcessState();
// Sets a switch for the run of the set-up being made; the next reset puts
// the value before back (unless the switch was set otherwise meanwhile).
void demuxSetRunSwitch(int32_t index, uint8_t value);
// The same for a switch something else changed during the set-up, given
// its value before.
void demuxNoteRunSwitch(int32_t index, uint8_t before);

// The version information exchanged with the debugger (an owned text).
char* buildVersionInfo();
// Whether an act-like version text is acceptable; *error receives an owned
// text when not.
bool checkActLikeVersion(const char* text, char** error);

extern Vantrel* vantrel_primary_instance;
extern Vantrel* vantrel_lookahead_instance;
extern Vantrel* vantrel_current_instance;

// Makes an instance the current one for a scope, and puts the one before
// back however the scope ends.
class CurrentInstanceScope {
 public:
  explicit CurrentInstanceScope(Vantrel* instance) : saved_(vantrel_current_instance) {
    vantrel_current_instance = instance;
  }
  ~CurrentInstanceScope() { vantrel_current_instance = saved_; }
  CurrentInstanceScope(const CurrentInstanceScope&) = delete;
  CurrentInstanceScope& operator=(const CurrentInstanceScope&) = delete;

 private:
  Vantrel* saved_;
};

// Set by the Demux request (and Init with start_demuxing); main runs a demux
// when it finds it set.
extern bool demux_requested;
// Set by main before a replay.
extern bool demux_replay_mode;
// While set, messages arriving while the look-ahead instance is current are
// reported like any other.
extern bool demux_lookahead_messages;
// Messages counted by the message hook; back to 0 with every set-up.
extern int32_t demux_suppressed_message_count;

// Installed in both message-hook slots of the base library.
void demuxMessageHook(uint32_t code, const char* format, va_list args);
// Installed as the exit hook: finishes the outputs, then the default exit.
[[noreturn]] void demuxExitHook(int32_t code);
// Reports at code 2, finishes the outputs and leaves with -1.
[[noreturn]] void demuxFatalError(const char* format, ...);

// Start-up up to the choice of mode: the base library, the switch defaults
// and the hooks.
void vantrelStartup(const char* program_path);

// The program: start-up, then service mode or replay. Returns 0 on every
// path that returns, but 2 for a replay option left without its value.
int vantrelMain(int argc, char** argv);

// Resolves the 64-bit UID in an entity-information record's text area: 0
// when found, 1 otherwise. The KAVRO decoder's entity-UID callback. The
// record holds the 48-byte header and the full 1,096-byte text area
// (KAVRO_ENTITY_RECORD_SIZE bytes); the text receives the name, a NUL, the
// executable path (when known) and a NUL.
int32_t lookupEntityUID(uint8_t* record);

// --- demux set-up ---
// The ".uids" table is loaded by the first lookup; this forgets it, so the
// next lookup loads it again (tests; a new kernel executable).
void resetEntityUIDTable();
// The private directory of this process below the temporary directory
// ("vantrel-<pid>"), made on the first call; null when it cannot be made
// or is not ours. Holds the kernel-record log when the switch asks for it.
const char* demuxProcessTempDir();

// --- tasks and address spaces through time ---
// A new identifier for id from the used set (id itself when free), added
// to the set.
uint64_t makeUniqueId(SplayMap<uint64_t>& used, uint64_t id);
// The delayed call-stack text of tid from "callstacks.list" (an owned
// copy), or null. The first call waits for the file's ".ready" marker.
char* lookupDelayedCallstack(uint64_t tid);
// The return addresses of a delayed call-stack text (at most 256, every
// "0x" starting one) and their marks for the history converter; the count.
int32_t scanDelayedCallstack(DemuxAddressSpace* addressSpace, const char* text,
                             const char* taskNameForMessages, uint64_t* addresses,
                             uint8_t* marks);
// Forgets the loaded "callstacks.list" and the wait (tests; a new run).
void resetDelayedCallstacks();
// The host path of an executable the description names, through the
// source roots (an owned text), or null.
char* findElfInSourceRoots(const char* path);
// An address space's text ranges handed to the trace decoder, and the
// deferred trace of a task switched to at pc.
void giveTextRangesToDtrace(DemuxAddressSpace* addressSpace);
void prepareDeferredAtSwitch(DemuxTask* task, uint64_t pc);

// --- address spaces and executable loading ---
// The JSON settings of the symbol-search library (an owned text).
char* buildSymbolSearchSettings();
// Forgets that a Rewindor address space was declared and the set-up's
// checksum checks (tests; a new run).
void resetSymbolSearchState();
struct STDnm;
// The callbacks handed to the symbol-search library.
extern "C" int32_t runCommand(const char* commandLine, int32_t showOutput);
extern "C" STDnm* loadDnmFile(const char* executablePath, const char* dnmPath);
extern "C" void printLibraryMessage(int32_t kind, const char* text);

// --- demux driver ---
// Atomic operations of different cores on the same memory whose times lie
// this many ticks apart or less are ordered by their data. Each run sets it
// from the base of 8 and the timestamp frequency.
extern int32_t demux_clock_skew_window;
constexpr int32_t kDemuxBaseClockSkewWindow = 8;
// The window for a timestamp frequency (per second): the base, scaled up
// for clocks above 150 MHz when VantrelMaxClockSkewBasedOnTSCFreq is on, at
// most 25.
int32_t demuxClockSkewWindowFor(uint64_t frequency);
// Set by the look-ahead search when the store queue met the node it waits
// for; the look-ahead's merge and decode loops then return.
extern bool demux_lookahead_search_found;
// After each decode turn of the look-ahead: whether its decode loop (and
// then its merge) should return to the primary.
bool demuxLookaheadStopsAfterTurn(DemuxCoreState* core);

// --- kernel records ---
// Whether an address space with Rewindor support has been declared to the
// history output in this process (the address-space loading keeps it).
bool demuxRewindorAddressSpaceDeclared();
