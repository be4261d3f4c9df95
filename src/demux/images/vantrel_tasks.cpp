// Tasks and address spaces through time: unique identifiers, the entity
// records that make tasks and address spaces appear and go, dispatch,
// interrupts, run states, delayed call stacks and finding executables in
// the source roots.
#include <cstdarg>
#include <cstring>

#include "arch/ta_dt_arch.h"
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/gen_searchdirs.h"
#include "base/startup/gen_switch.h"
#include "base/strings/genstr.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/vantrel_profiler.h"
#include "history/hvs_ul_parser.h"
#include "platform/plat_file.h"
#include "services/servicerouter_proxy.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/attr/ut_attr.h"
#include "util/loop/ut_idle.h"

// Follows tasks and address spaces while the log is walked from newest record to oldest, so a
// destruction record builds the object and the matching creation record deletes it. Dispatch and
// interrupt records in between update the task's depth, dispatch count and dtrace position. The
// maps in the current Vantrel instance hold the shared state: tasks are keyed by TID and by unique
// TID, address spaces by AID, and an address space outlives its creation record while tasks still
// count on it. Delayed call stacks come from a separate list, read at the first lookup and
// attached to tasks that want one.
GSWITCH_DECLARE(gsw_ResetActivityAcrossInterruptThatExitedViaLongjmp,
                "ResetActivityAcrossInterruptThatExitedViaLongjmp", 1);

namespace {

// Compared with the number of tasks ever built, not those alive, and only under
// XSW_VantrelTaskLimit: the 9999th task passes and the 10000th is fatal.
constexpr int32_t kTaskLimit = 9999;
// Both the cap given to the address scan and the size of the two arrays in attachDelayedCallstack,
// so the two must change together.
constexpr int32_t kMaxCallstackAddresses = 256;

// True when the instance being decoded is the primary one. Output to the HVS parser for tasks is
// gated on this, while the bookkeeping itself runs for whichever instance is current.
bool primaryPass() {
  return vantrel_current_instance != nullptr && vantrel_current_instance == vantrel_primary_instance;
}

bool switchOn(int32_t index) { return xswitch_values[index] != 0; }

char* copyOrNull(const char* text) { return text != nullptr ? gen_strdup(text) : nullptr; }

// Null and the empty string count as equal, so an unnamed entity matches an info-list entry
// without a name.
bool sameText(const char* a, const char* b) {
  return std::strcmp(a != nullptr ? a : "", b != nullptr ? b : "") == 0;
}

// Accepts whatever exists and is not a directory, which is wider than the name says: a device or a
// FIFO passes too. A null path or a failed stat gives false.
bool isRegularFile(const char* path) {
  plat::FileStat st;
  return path != nullptr && plat::stat_path(path, &st) == 0 &&
         (st.mode & plat::kModeTypeMask) != plat::kModeDirectory;
}

const char* taskName(const DemuxTask* task) { return task->name != nullptr ? task->name : ""; }

}  // namespace

// --- unique identifiers ---

uint64_t makeUniqueId(SplayMap<uint64_t>& used, uint64_t id) {
  // An id not yet used is kept as it is. A repeated one becomes one more than the largest in use:
  // with 5 and 9 taken, a second 5 becomes 10. Under XSW_VantrelAllowsDuplicateIDs the repeated id
  // is returned unchanged.
  uint64_t result = id;
  if (used.find(id) != nullptr && !switchOn(XSW_VantrelAllowsDuplicateIDs)) {
    const uint64_t largest = SplayMap<uint64_t>::key(used.last());
    const uint64_t smallest = SplayMap<uint64_t>::key(used.first());
    // The ceiling depends on the target's word size, so a 32-bit target gets no id wider than 32
    // bits from the upward step. Once the largest id reaches the ceiling, new ids are taken
    // downwards from the smallest: with 7 as the smallest, the next is 6.
    const uint64_t top = demux_target_64bit ? 0xffffffffffffffefull : 0xffffffefull;
    if (largest >= top) {
      // Below 1 there is nothing left: 0 would wrap round to the top, which
      // is taken.
      if (smallest <= 1) demuxFatalError("Failed to generate unique TID/AID.");
      result = smallest - 1;
    } else {
      result = largest + 1;
    }
  }
  used.insertUnique({result});
  return result;
}

// Falls back to the AID passed in when there is no current instance or no such address space, so a
// caller cannot tell a missing address space from one whose id never had to change.
uint64_t Vantrel::uniqueAid(uint64_t aid) {
  Vantrel* v = vantrel_current_instance;
  DemuxAddressSpace* as = v != nullptr ? v->findAddressSpaceByAid(aid) : nullptr;
  return as != nullptr ? as->uniqueId : aid;
}

uint64_t Vantrel::uniqueTid(uint64_t tid) {
  Vantrel* v = vantrel_current_instance;
  DemuxTask* task = v != nullptr ? v->findTaskByTid(tid) : nullptr;
  return task != nullptr ? task->uniqueTid : tid;
}

// --- lookups ---

DemuxTask* Vantrel::findTaskByTid(uint64_t tid) {
  auto* node = tasksByTid.find(tid);
  return node != nullptr ? node->entry.value : nullptr;
}

DemuxTask* Vantrel::findTaskByUniqueTid(uint64_t uniqueTid) {
  auto* node = tasksByUniqueTid.find(uniqueTid);
  return node != nullptr ? node->entry.value : nullptr;
}

// There is no index by entity number, so this walks the whole TID map and returns the first match,
// or null. The cost grows with the number of tasks present.
DemuxTask* Vantrel::findTaskByEntityNumber(uint32_t entityNumber) {
  for (auto p = tasksByTid.first(); p != tasksByTid.end(); p = tasksByTid.next(p))
    if (tasksByTid.entry(p).value->entityNumber == entityNumber) return tasksByTid.entry(p).value;
  return nullptr;
}

DemuxAddressSpace* Vantrel::findAddressSpaceByAid(uint64_t aid) {
  auto* node = addressSpaces.find(aid);
  return node != nullptr ? node->entry.value : nullptr;
}

DemuxAddressSpace* Vantrel::findAddressSpaceByEntityNumber(uint32_t entityNumber) {
  for (auto p = addressSpaces.first(); p != addressSpaces.end(); p = addressSpaces.next(p))
    if (addressSpaces.entry(p).value->entityNumber == entityNumber)
      return addressSpaces.entry(p).value;
  return nullptr;
}

// --- the task ---

DemuxTask::DemuxTask(uint64_t tidIn, uint32_t entityNumberIn, const char* nameIn,
                     DemuxAddressSpace* addressSpaceIn, int32_t wantsDelayedCallstackIn,
                     const char* callstackTextIn, uint8_t flag)
    : tid(tidIn), entityNumber(entityNumberIn), addressSpace(addressSpaceIn), dtrace(addressSpaceIn) {
  Vantrel* v = vantrel_current_instance;
  // Needs tid, which the initialiser list has already set. The id goes into the instance's
  // uniqueIds and is not taken out when the task is deleted, so a TID seen again later in the walk
  // gets a different unique TID.
  uniqueTid = v != nullptr ? makeUniqueId(v->uniqueIds, tid) : tid;
  name = copyOrNull(nameIn);
  callstackText = copyOrNull(callstackTextIn);
  wantsDelayedCallstack = wantsDelayedCallstackIn;
  // A task is left out of the log only when its address space has been initialised and found not
  // usable. Before initialisation the answer is not known, so the task counts as logged for now.
  logged = addressSpace == nullptr || !addressSpace->initDone || addressSpace->usable;
  // Paired with the decrement in the destructor. handleAddressSpaceCreation and handleTaskCreation
  // rely on this count to decide when an address space can be deleted.
  if (addressSpace != nullptr) ++addressSpace->liveTaskCount;
  if (primaryPass() && switchOn(XSW_VantrelCreatesHvsFile) && entityNumber != 0 && logged)
    HVSParser_DeclareTask(entityNumber, uniqueTid, tid,
                          addressSpace != nullptr ? addressSpace->entityNumber : 0, name, flag);
}

DemuxTask::~DemuxTask() {
  gen_free_hook(name);
  gen_free_hook(callstackText);
  if (addressSpace != nullptr) --addressSpace->liveTaskCount;
}

// --- entity records ---

DemuxTask* Vantrel::handleTaskDestruction(uint64_t tid, uint32_t entityNumber,
                                          DemuxAddressSpace* addressSpace, const char* name,
                                          uint8_t flag) {
  // A TID may be present once at a time. A second destruction record without a creation record
  // between them means the log is inconsistent, so it ends the run before either map is touched.
  if (findTaskByTid(tid) != nullptr)
    demuxFatalError("Task destruction record TID error: 0x%I64x", tid);
  ++taskCount;
  if (switchOn(XSW_VantrelTaskLimit) && taskCount > kTaskLimit)
    demuxFatalError("Too many tasks appear in the unified log.");
  int32_t wants = 0;
  const char* callstack = nullptr;
  // The info list is consulted only until the first dispatch record has been handled. Its entry
  // must agree on entity number, AID and name as well as TID, since a reused TID could otherwise
  // pick up another task's call stack.
  if (switchOn(XSW_VantrelIgnoresEntitiesInInfoListFile) && !dispatchSeen &&
      demux_target_state != nullptr) {
    const DemuxTargetState::Task* entry = demux_target_state->findTask(tid);
    if (entry != nullptr && static_cast<uint32_t>(entry->number) == entityNumber &&
        addressSpace != nullptr && entry->aid == addressSpace->aid && sameText(entry->name, name)) {
      wants = entry->delayed_callstack ? 1 : 0;
      callstack = entry->callstack;
    }
  }
  kernelRecordLogPrintf("\tTask Destroyed: %s, tid=0x%I64x\n", name != nullptr ? name : "", tid);
  auto* task = new DemuxTask(tid, entityNumber, name, addressSpace, wants, callstack, flag);
  // Both maps hold the same pointer and must be filled and emptied together; handleTaskCreation
  // erases both before it deletes the task.
  tasksByTid.insertUnique({tid, task});
  tasksByUniqueTid.insertUnique({task->uniqueTid, task});
  // Done at once for a stack that came with the info-list entry. Tasks that merely want a stack
  // get theirs later, from attachDelayedCallstacks or at their creation record.
  if (primaryPass() && task->callstackText != nullptr) task->attachDelayedCallstack();
  return task;
}

void Vantrel::handleTaskCreation(uint64_t tid) {
  DemuxTask* task = findTaskByTid(tid);
  // An unknown TID is ignored here, whereas an unknown AID in handleAddressSpaceCreation is fatal.
  if (task == nullptr) return;
  if (task->dispatchCount != 0) demuxFatalError("Task created while dispatched.");
  kernelRecordLogPrintf("\tTask Created: %s, entity_num=%d, tid=0x%I64x\n", taskName(task),
                        static_cast<int32_t>(task->entityNumber), tid);
  // Last chance to attach the stack, as the task is deleted below. The looked-up text replaces
  // what the task held, so the old text is freed first.
  if (primaryPass() && task->wantsDelayedCallstack != 0) {
    char* text = lookupDelayedCallstack(tid);
    if (text != nullptr) {
      gen_free_hook(task->callstackText);
      task->callstackText = text;
      task->attachDelayedCallstack();
    }
  }
  // Both erasures must come before the delete, since the second key is read from the task itself.
  tasksByTid.eraseKey(tid);
  tasksByUniqueTid.eraseKey(task->uniqueTid);
  // A core still naming the task must not keep a dangling pointer.
  for (int32_t i = 0; cores != nullptr && i < coreCount; ++i)
    if (cores[i].current_task == task) cores[i].current_task = nullptr;
  // Read before the delete, because the task's destructor lowers this address space's
  // liveTaskCount and the test below needs the lowered count. With one task left and
  // pendingRemoval set, the count drops from 1 to 0 and the address space goes too.
  DemuxAddressSpace* as = task->addressSpace;
  delete task;
  if (as != nullptr && as->pendingRemoval && as->liveTaskCount == 0) {
    addressSpaces.eraseKey(as->aid);
    if (kernelAddressSpace == as) kernelAddressSpace = nullptr;
    delete as;
  }
}

DemuxAddressSpace* Vantrel::handleAddressSpaceDestruction(uint64_t aid, uint32_t entityNumber,
                                                          const char* name, uint64_t time,
                                                          bool instrumented) {
  if (findAddressSpaceByAid(aid) != nullptr)
    demuxFatalError("AddressSpace destruction record AID error: 0x%I64x", aid);
  const DemuxTargetState::AddressSpace* entry = nullptr;
  if (switchOn(XSW_VantrelIgnoresEntitiesInInfoListFile) && !dispatchSeen &&
      demux_target_state != nullptr) {
    // An entry whose number or name differs belongs to another address space that had the same
    // AID, so it is dropped and the plain construction below is used.
    entry = demux_target_state->findAddressSpace(aid);
    if (entry != nullptr &&
        (static_cast<uint32_t>(entry->number) != entityNumber || !sameText(entry->name, name)))
      entry = nullptr;
  }
  kernelRecordLogPrintf("\tAddressSpace Destroyed: %s, entity_num=%d, aid=0x%I64x\n",
                        name != nullptr ? name : "", static_cast<int32_t>(entityNumber), aid);
  DemuxAddressSpace* as;
  // With an entry, the group, executable and uniquifier settings come from the info list and all
  // ones is passed where the other branch passes the record's time.
  if (entry != nullptr) {
    as = new DemuxAddressSpace(aid, entityNumber, name, false, instrumented, true,
                               entry->has_running_task, entry->excludedFromGroup,
                               entry->executable, ~uint64_t{0}, entry->uniquifier,
                               entry->suppress_fee, entry->disabled_kavro,
                               entry->kavro_modifications, entry->excludedFromSnapshot);
  } else {
    as = new DemuxAddressSpace(aid, entityNumber, name, false, instrumented, false, false, false,
                               nullptr, time, 0, nullptr, nullptr, false, false);
  }
  addressSpaces.insertUnique({aid, as});
  if (switchOn(XSW_VantrelBranchCoverage)) profilerAddAddressSpace(as);
  return as;
}

void Vantrel::handleAddressSpaceCreation(uint64_t aid) {
  DemuxAddressSpace* as = findAddressSpaceByAid(aid);
  if (as == nullptr)
    demuxFatalError("AddressSpace creation record with unrecognized AID: 0x%I64x", aid);
  kernelRecordLogPrintf("\tAddressSpace Created: %s, entity_num=%d, aid=0x%I64x\n",
                        as->name != nullptr ? as->name : "", static_cast<int32_t>(as->entityNumber),
                        aid);
  // The kernel's address space stays in the map past its creation record, so lookups by its AID go
  // on working.
  if (as == kernelAddressSpace || as->isKernel) return;
  // Tasks still hold pointers to this address space, so deleting it now would leave them dangling.
  // It stays findable by AID until handleTaskCreation removes its last task.
  if (as->liveTaskCount > 0) {
    as->pendingRemoval = true;
    return;
  }
  // The profile has to be written while the address space still exists, before it is erased and
  // deleted.
  if (switchOn(XSW_VantrelBranchCoverage)) profilerWriteAddressSpaceProfile(as->uniqueId);
  addressSpaces.eraseKey(aid);
  delete as;
}

// --- dispatch ---

bool DemuxCoreState::handleDispatchFrom(uint64_t tid, uint64_t pc) {
  Vantrel* v = vantrel_current_instance;
  // From here on the info list no longer supplies data for newly built tasks and address spaces.
  v->dispatchSeen = true;
  DemuxTask* task = v->findTaskByTid(tid);
  if (task == nullptr) demuxFatalError("Context switch from unrecognized TID: 0x%I64x", tid);
  DemuxAddressSpace* as = task->addressSpace;
  kernelRecordLogPrintf("\t%s.%s\n", as != nullptr ? as->displayName() : "", taskName(task));
  current_task = task;
  // More than one dispatch at a time draws a warning and decoding goes on. The count must be back
  // at 0 by the task's creation record, which is fatal otherwise; resetTaskRunStates clears it for
  // all tasks.
  ++task->dispatchCount;
  if (task->dispatchCount > 1)
    gen_message(
        "warning: History log indicates the \"%s\" task was dispatched on %d cores "
        "simultaneously.",
        taskName(task), task->dispatchCount);
  if (as == nullptr) return task->logged;
  // Initialisation waits for the first dispatch into the address space, so one that never runs is
  // not initialised here. It comes before the text ranges are handed over and before the task's
  // logged flag is tested.
  if (!as->initDone) as->init();
  // Decoding is prepared only for a logged task whose address space has rewindorSupport. The
  // result tells the caller whether the task is logged, not whether this preparation took place.
  if (task->logged && as->rewindorSupport) {
    giveTextRangesToDtrace(as);
    prepareDeferredAtSwitch(task, pc);
  }
  return task->logged;
}

// --- interrupts ---

namespace {

// Whether pc lies in the FEE entry stub before the instruction that reads
// the time stamp.
bool beforeFeeEntryTscRead(const DemuxELFInfo* info, uint64_t pc) {
  // Steps through the stub an instruction at a time and compares each start with pc. With
  // instsBeforeTscRead 2 and instructions at 0x100, 0x104 and 0x108, the first two give true and
  // 0x108 gives false. A pc in the middle of an instruction matches none of them.
  const LogRoutine& stub = info->feeEntryRoutine;
  if (!stub.counted || pc < stub.start || pc >= stub.end) return false;
  if (dt_arch_ops == nullptr || dt_arch_ops->NextPC == nullptr) return false;
  uint64_t at = stub.start;
  for (int32_t n = 0; n < stub.instsBeforeTscRead; ++n) {
    if (at == pc) return true;
    uint64_t next = dt_arch_ops->NextPC(at);
    // A decoder that does not move forward ends the walk with false, rather than comparing the
    // same address again or running backwards.
    if (next <= at) return false;
    at = next;
  }
  return false;
}

}  // namespace

// Going back in time, the end of an interrupt is met first. The interrupted position is put aside,
// the depth goes up, and a resync is requested with 0 for the address because none is known yet.
// handleInterruptBegin undoes the save.
void DemuxTask::handleInterruptEnd() {
  dtrace.saveForInterrupt();
  ++interruptDepth;
  interruptChanged = true;
  needsResync = true;
  interruptResyncPc = 0;
}

void DemuxTask::handleInterruptBegin(uint64_t pc) {
  needsResync = false;
  // The saved position must be back before the longjmp handling, since reset and remapPC below are
  // meant to act on the interrupted code's state and not on the handler's.
  dtrace.restoreAfterInterrupt();
  --interruptDepth;
  interruptChanged = true;
  DemuxELFInfo* info = addressSpace != nullptr ? addressSpace->elfInfo : nullptr;
  // Only after a longjmp was entered is it worked out where pc lies in its procedure: before or at
  // the entry point, or after it and up to the exit point. The first marks a return into the
  // procedure; the second may mean that the exit has already been accounted for.
  if (feeAdjust.enteredLongjmp) {
    if (GSwitch_IsOn(&gsw_ResetActivityAcrossInterruptThatExitedViaLongjmp)) dtrace.reset();
    const FeeProc* proc = info != nullptr ? findFeeProc(info, pc) : nullptr;
    if (info != nullptr && (beforeFeeEntryTscRead(info, pc) ||
                            (proc != nullptr && proc->entryPoint >= pc))) {
      feeAdjust.interruptReturnedIntoProc = true;
    } else if (proc != nullptr && proc->exitPoint >= pc) {
      uint64_t prologue = 0;
      bool hasPrologue = dt_arch_ops != nullptr && dt_arch_ops->DetectBasicBlockPrologue != nullptr &&
                         dt_arch_ops->DetectBasicBlockPrologue(pc, &prologue) != 0;
      // The exit test is skipped when a basic block prologue is detected at pc. Otherwise the
      // block around pc is looked up, and either a nonzero result or an exit passed within that
      // block sets procExitEmitted.
      if (!hasPrologue) {
        uint64_t start = 0, end = 0;
        bool has274 = false, has275 = false;
        int32_t flagged = findDTraceInstBlock(addressSpace, pc, &start, &end, &has274, &has275);
        if (flagged != 0 || exitPassedInBlock(info, addressSpace, proc, pc, start, end))
          feeAdjust.procExitEmitted = true;
      }
    }
  }
  dtrace.remapPC(pc);
  // When the restored position already agrees with pc and the depth is no new low, decoding can
  // continue without a resync; needsResync was cleared at the top and stays so. A pc of 0 never
  // counts as agreement.
  if (interruptDepth >= minInterruptDepth && dtrace.blockPC == pc && pc != 0) return;
  // A begin record without its end, as when the log stops inside an interrupt, takes the depth to
  // a new low. From depth 0 and minimum 0 it gives -1 for both. A later end and begin pair goes to
  // 0 and back to -1, which is no new low.
  if (interruptDepth < minInterruptDepth)
    minInterruptDepth = interruptDepth;
  else
    deepInterrupt = true;
  needsResync = true;
  interruptResyncPc = pc;
}

// --- run states ---

void Vantrel::resetTaskRunStates() {
  for (auto p = tasksByTid.first(); p != tasksByTid.end(); p = tasksByTid.next(p)) {
    DemuxTask* task = tasksByTid.entry(p).value;
    task->paused = false;
    task->dispatchCount = 0;
  }
}

void Vantrel::closePausedTasks(uint64_t time) {
  for (auto p = tasksByTid.first(); p != tasksByTid.end(); p = tasksByTid.next(p)) {
    DemuxTask* task = tasksByTid.entry(p).value;
    // A task already out of the log is passed over, so its log start is marked here at most once.
    if (!task->paused || !task->logged) continue;
    task->logged = false;
    if (primaryPass()) HVSParser_MarkEntityLogStart(task->entityNumber, time);
    DemuxAddressSpace* as = task->addressSpace;
    // Several paused tasks can share an address space; suppressedAfterPause makes sure that its
    // pending entries are flushed once, at the first of them. The kernel is exempt. The flag is
    // set in every pass, but only the primary one writes to the parser.
    if (switchOn(XSW_SuppressKAVROPriorToRanDuringPause) && as != nullptr && !as->isKernel &&
        !as->suppressedAfterPause) {
      as->suppressedAfterPause = true;
      if (primaryPass()) HVSParser_FlushEntityPending(as->entityNumber, time);
    }
  }
}

// --- delayed call stacks ---

namespace {

struct CallstackFile {
  bool waited = false;
  UTAttrNode* root = nullptr;  // stays for the rest of the process
};

CallstackFile& callstackFile() {
  // Built on first use and never deleted, so the tree stays reachable until the process ends and
  // no destructor runs at exit.
  static CallstackFile* file = new CallstackFile();
  return *file;
}

// Runs idle work, timers and socket activity once. loadCallstackFile calls it while it waits, so
// that the process goes on handling events instead of blocking on the marker.
void turnEventLoop() {
  IdleNotifier* notifier = getIdleNotifier();
  notifier->notifyIdle(false);
  notifier->notifyTimers(false);
  notifier->notifySocketActivity(10, true, false);
}

bool fileExists(const char* path) { return plat::access_path(path, plat::kAccessExists) == 0; }

// An error followed by the system's reason for it.
void errorWithReason(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_ERROR, format, ap);
  va_end(ap);
}

// A copy for the transcript: as every output, never written through a link
// or into a FIFO planted under its name. The run goes on without it.
void copyBeside(const char* path, const char* dir) {
  char* to = gen_path_join(dir, gen_basename(path));
  const CopyResult copied = copyDescription(path, to);
  if (copied == CopyResult::no_source) gen_error("Failed to copy %s to %s", path, to);
  if (copied == CopyResult::not_written) errorWithReason("Failed to create %s", to);
  gen_free_hook(to);
}

// Waits for the marker, copies both files for the transcript and reads the
// list; false when there is no list to read.
bool loadCallstackFile(CallstackFile& file) {
  const char* path = demux_callstack_path;
  if (path == nullptr) return false;
  // The marker's name is the list's path with a suffix: "stacks" is accompanied by "stacks.ready".
  // The list is not opened until the marker exists.
  char* marker = gen_strcat2(path, ".ready");
  if (demux_replay_mode) {
    // The replay copied the files; no debugger will write them now.
    if (!fileExists(marker)) {
      gen_message("warning: \"%s\" does not exist; delayed call stacks are not attached.",
                  marker);
      gen_free_hook(marker);
      return false;
    }
  } else {
    while (!fileExists(marker)) {
      ServiceRouter_Proxy* router = ServiceRouter_Proxy::globalIfAny();
      // A router that exists but has lost its connection ends the program here. Without a router
      // object, the wait goes on until the marker appears.
      if (router != nullptr && !router->isConnected()) {
        ERROR_EXIT(-1, "svc_router connection down while waiting for existence of \"%s\"",
                   marker);
      }
      turnEventLoop();
    }
  }
  if (demux_transcript_dir != nullptr && *demux_transcript_dir != '\0') {
    char* own = gen_dirname(path);
    // Skipped when the list already lies in the transcript directory, where the copy would have
    // the same name as its source. The comparison is on the text of the two paths.
    if (own == nullptr || std::strcmp(own, demux_transcript_dir) != 0) {
      copyBeside(path, demux_transcript_dir);
      copyBeside(marker, demux_transcript_dir);
    }
    gen_free_hook(own);
  }
  gen_free_hook(marker);
  file.root = new UTAttrNode("Callstacks", nullptr, false);
  // A list with parse errors is discarded whole, even if some entries were read. The root stays
  // null, and every lookup then answers null.
  if (!file.root->parseFile(path) || file.root->hadErrors()) {
    gen_message("warning: \"%s\" could not be read; delayed call stacks are not attached.", path);
    delete file.root;
    file.root = nullptr;
    return false;
  }
  return true;
}

}  // namespace

// Forgets both the tree and the fact that it was tried, so the next lookup waits for the marker
// and reads the list again.
void resetDelayedCallstacks() {
  CallstackFile& file = callstackFile();
  delete file.root;
  file.root = nullptr;
  file.waited = false;
}

char* lookupDelayedCallstack(uint64_t tid) {
  CallstackFile& file = callstackFile();
  if (!file.waited) {
    // Set before the load, so that a failed attempt is not repeated for each task. It also keeps a
    // lookup made from within the event loop from starting a second wait; such a lookup finds no
    // root and returns null.
    file.waited = true;
    loadCallstackFile(file);
  }
  if (file.root == nullptr) return nullptr;
  char name[32];
  // Entries are named by the TID in hexadecimal without leading zeros: TID 26 looks for "0x1a".
  // The string returned is a copy that the caller must free.
  gen_snprintf(name, sizeof name, "0x%I64x", tid);
  UTAttrNode* child = file.root->findChild(name);
  if (child == nullptr) return nullptr;
  const char* calls = child->getStringOpt("Calls", nullptr);
  return calls != nullptr ? gen_strdup(calls) : nullptr;
}

namespace {

// Returns -1 for anything else, the terminating zero included, which is what stops the digit loop
// in scanAddresses at the end of the text.
int32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to max addresses: every "0x" starts a hexadecimal number. An address
// wider than 64 bits ends the scan there: what follows cannot be trusted.
int32_t scanAddresses(const char* text, uint64_t* out, int32_t max, bool* tooLong) {
  int32_t count = 0;
  const char* p = text;
  *tooLong = false;
  while (count < max && (p = std::strstr(p, "0x")) != nullptr) {
    p += 2;
    uint64_t value = 0;
    for (; hexDigit(*p) >= 0; ++p) {
      // Tested before the shift, while the top four bits can still be seen. Sixteen significant
      // digits fit; a seventeenth finds the top digit occupied and stops. Leading zeros do not
      // count towards this. The number in progress is not stored, but those before it are kept.
      if ((value >> 60) != 0) {
        *tooLong = true;
        return count;
      }
      value = (value << 4) | static_cast<uint64_t>(hexDigit(*p));
    }
    // A "0x" with no digits after it is stored as address 0.
    out[count++] = value;
  }
  return count;
}

}  // namespace

// Fills addresses and marks side by side and returns how many are valid. Both arrays need room for
// kMaxCallstackAddresses entries, and addressSpace must not be null.
int32_t scanDelayedCallstack(DemuxAddressSpace* addressSpace, const char* text,
                             const char* taskNameForMessages, uint64_t* addresses,
                             uint8_t* marks) {
  bool tooLong = false;
  int32_t count = scanAddresses(text, addresses, kMaxCallstackAddresses, &tooLong);
  if (tooLong)
    gen_message(
        "warning: The delayed call stack of task \"%s\" holds an address wider than 64 bits; "
        "it is cut before that address.",
        taskNameForMessages);
  for (int32_t i = 0; i < count; ++i) {
    const bool hasNext = i + 1 < count;
    // The last frame has no caller, so 0 is passed for it.
    const uint64_t next = hasNext ? addresses[i + 1] : 0;
    const int32_t kind = classifyCallStackPC(addressSpace->elfInfo, addresses[i], next, addressSpace);
    // Kinds 0, 2 and 3 mark the frame itself. If the first of three frames is kind 2, marks begins
    // 1, 1 and classification resumes at the third; with kind 3 it begins 1, 0 and resumes there
    // too.
    marks[i] = kind == 0 || kind == 2 || kind == 3 ? 1 : 0;
    // 2 marks the caller too, 3 leaves it unmarked; either way it is
    // accounted for by this frame.
    if ((kind == 2 || kind == 3) && hasNext) marks[++i] = kind == 2 ? 1 : 0;
  }
  return count;
}

void DemuxTask::attachDelayedCallstack() {
  // Leaves the text in place when it cannot be used yet, so a later call can still attach it.
  if (callstackText == nullptr || addressSpace == nullptr || addressSpace->elfInfo == nullptr ||
      !logged)
    return;
  Vantrel* v = vantrel_current_instance;
  DemuxCoreState* core = v->decodingCore;
  DemuxTask* saved = core != nullptr ? core->current_task : nullptr;
  // This task stands in as the core's current one while the stack is classified and dumped. The
  // previous task is put back afterwards, since attaching a stack is not a dispatch.
  if (core != nullptr) core->current_task = this;
  uint64_t addresses[kMaxCallstackAddresses];
  uint8_t marks[kMaxCallstackAddresses];
  int32_t count = scanDelayedCallstack(addressSpace, callstackText, taskName(this), addresses, marks);
  HVSParser_StackDump(tid, static_cast<uint32_t>(count), addresses, marks);
  if (core != nullptr) core->current_task = saved;
  // Dropping the text makes a second call do nothing, so one text is not dumped twice.
  gen_free_hook(callstackText);
  callstackText = nullptr;
}

void Vantrel::attachDelayedCallstacks() {
  // Must be set before the loop, because attachDelayedCallstack takes its core from here. With no
  // cores it is null and the swap of the current task is left out.
  decodingCore = coreCount > 0 ? &cores[0] : nullptr;
  for (auto p = tasksByTid.first(); p != tasksByTid.end(); p = tasksByTid.next(p)) {
    DemuxTask* task = tasksByTid.entry(p).value;
    if (task->wantsDelayedCallstack == 0) continue;
    char* text = lookupDelayedCallstack(task->tid);
    if (text == nullptr) continue;
    gen_free_hook(task->callstackText);
    task->callstackText = text;
    task->attachDelayedCallstack();
  }
}

// --- executables in the source roots ---

char* findElfInSourceRoots(const char* path) {
  if (path == nullptr) return nullptr;
  const DemuxTargetState* state = demux_target_state;
  const int32_t roots = state != nullptr ? state->num_source_roots : 0;
  int32_t index = -1;
  char* rest = gen_search_dirs_lookup(path, &index);
  // The index from the search table must name an existing root. With no target state, roots is 0,
  // so the test fails before state is dereferenced.
  if (rest != nullptr && index >= 0 && index < roots && state->source_roots[index] != nullptr) {
    char* joined = gen_path_join(state->source_roots[index], rest);
    gen_free_hook(rest);
    if (isRegularFile(joined)) return joined;
    gen_free_hook(joined);
  } else {
    gen_free_hook(rest);
  }
  // An absolute path is not joined to the roots as a whole; only its file name is tried there, in
  // the next step.
  if (!gen_path_is_absolute(path)) {
    for (int32_t i = 0; i < roots; ++i) {
      if (state->source_roots[i] == nullptr) continue;
      char* joined = gen_path_join(state->source_roots[i], path);
      if (isRegularFile(joined)) return joined;
      gen_free_hook(joined);
    }
  }
  // Splits at both kinds of slash and at the colon, so paths written on another platform work too:
  // "C:\bin\app.elf" gives "app.elf". A path ending in a separator gives an empty name, and the
  // steps that use the name are skipped.
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\' || *p == ':') base = p + 1;
  if (*base != '\0') {
    for (int32_t i = 0; i < roots; ++i) {
      if (state->source_roots[i] == nullptr) continue;
      char* joined = gen_path_join(state->source_roots[i], base);
      if (isRegularFile(joined)) return joined;
      gen_free_hook(joined);
    }
  }
  // The path as given counts only if it can be read and is not a directory. Otherwise an ELF file
  // already loaded under the same file name supplies its own path.
  if (plat::access_path(path, plat::kAccessRead) != 0 || !isRegularFile(path)) {
    if (*base == '\0') return nullptr;
    DemuxELFInfo* cached = findDemuxELFInfo(base);
    return cached != nullptr ? gen_strdup(cached->path) : nullptr;
  }
  return gen_strdup(path);
}
