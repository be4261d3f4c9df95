// What the store code runs in, for the store tests and their probe: the
// primary and look-ahead instances with one core each, each core running
// its own copy of one task of an instrumented address space, the cores'
// DTrace cursors, and a scripted back end whose store answers are set per
// PC. Process-wide values it changes are put back when it ends.
#pragma once
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "../support/scripted_arch.h"
#include "arch/ta_dt_arch.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace storetest {

// The back end's store answers, by PC.
struct StoreScript {
  // A PC that is absent answers 0. A PC that is present answers its mapped number unchanged, so
  // mapping a PC to 0 is the same as leaving it out.
  std::map<uint64_t, int32_t> notYetStored;                        // StoreHasntHappenedYet
  std::set<uint64_t> atomic;                                       // DetectAtomicInstrumentation
  std::map<uint64_t, std::pair<int32_t, int32_t>> fragmented;      // width, words
  std::map<uint64_t, int32_t> preimage;                            // PreimageLoaded width
  // Keyed by store width, unlike the other answers: a width listed here is segmented at every PC,
  // and the hook reports that same width as the size word.
  std::set<int32_t> segmentedWidths;                               // StorePreimageIsSegmented
};

// One world may exist at a time. The back-end hooks and the cursor hook are lambdas without
// captures, so they find the world through self(), which the constructor sets and the destructor
// clears. Both Vantrel instances must already exist when a world is built, and must outlive it,
// since both ends write to their cores.
class StoreWorld {
 public:
  static constexpr uint64_t kTid = 0x42;
  static constexpr uint64_t kUniqueTid = 0x1042;
  static constexpr uint64_t kAddressSpaceId = 0x77;

  // The old values are taken in the member initialisers, before the body overwrites them. A test
  // that wants other settings, such as the unified store switch, must set them after construction,
  // because the body forces its own.
  explicit StoreWorld(int32_t wordSize)
      : savedWordSize_(demux_dtrace_word_size),
        savedMask_(demux_address_mask),
        savedBig_(demux_target_big_endian),
        savedMetadata_(demux_log_metadata),
        savedAccess_(dtrace_core_access),
        savedUnified_(xswitch_values[XSW_DTraceUnifiedStore]),
        savedCurrent_(vantrel_current_instance),
        savedMerge_(demux_lookahead_merge) {
    // Set before any hook is installed, because the hooks dereference self() without a null check.
    self() = this;
    setWordSize(wordSize);
    demux_target_big_endian = 0;
    demux_log_metadata = nullptr;
    xswitch_values[XSW_DTraceUnifiedStore] = 0;
    Vantrel* instances[2] = {vantrel_primary_instance, vantrel_lookahead_instance};
    for (int32_t i = 0; i < 2; ++i) {
      Vantrel* v = instances[i];
      // The world owns these one-element arrays. The destructor deletes them and leaves each
      // instance with a null array and a count of 0.
      v->cores = new DemuxCoreState[1];
      v->coreCount = 1;
      v->cores[0].core = 0;
      // A start at the highest address and an end of 0 make an empty range, so no address lies
      // inside the aperture.
      v->cores[0].apertureStart = ~uint64_t{0};
      v->cores[0].apertureEnd = 0;
      // Each address space and task is built while its own instance is current, and the destructor
      // deletes it under the same instance.
      vantrel_current_instance = v;
      as_[i] = new DemuxAddressSpace(7, 0, "app", false, true, false, false, false, nullptr,
                                     ~0ull, 0, nullptr, nullptr, false, false);
      // Both copies get the same address space id and, below, the same unique task id, so the two
      // instances run one task by number although the objects are separate.
      as_[i]->uniqueId = kAddressSpaceId;
      task_[i] = new DemuxTask(kTid, 0, "worker", as_[i], 0, nullptr, 0);
      task_[i]->uniqueTid = kUniqueTid;
      v->cores[0].current_task = task_[i];
    }
    vantrel_current_instance = vantrel_primary_instance;
    // The writers reach the same cursor the core keeps.
    dtrace_core_access.cursor = [](int32_t) { return self()->cursor(); };
    dtrace_core_access.task = nullptr;
    installScript();
    // Stores queued before this world must not reach its first test step. The destructor clears
    // the queue again before it deletes the tasks and address spaces.
    storeQueueClear();
  }

  ~StoreWorld() {
    storeQueueClear();
    vantrel_current_instance = vantrel_primary_instance;
    Vantrel* instances[2] = {vantrel_primary_instance, vantrel_lookahead_instance};
    for (int32_t i = 0; i < 2; ++i) {
      vantrel_current_instance = instances[i];
      // The core lets go of its task before the task is deleted. The address space goes last
      // because the task was built on it.
      instances[i]->cores[0].current_task = nullptr;
      delete task_[i];
      delete as_[i];
      delete[] instances[i]->cores;
      instances[i]->cores = nullptr;
      instances[i]->coreCount = 0;
    }
    // The hooks' current address space is not saved on entry. It may be one of the two just
    // deleted, so it ends as null instead of being put back.
    dt_current_as = nullptr;
    demux_dtrace_word_size = savedWordSize_;
    demux_address_mask = savedMask_;
    demux_target_big_endian = savedBig_;
    demux_log_metadata = savedMetadata_;
    dtrace_core_access = savedAccess_;
    xswitch_values[XSW_DTraceUnifiedStore] = savedUnified_;
    vantrel_current_instance = savedCurrent_;
    demux_lookahead_merge = savedMerge_;
    // Cleared after the old core access has been put back, since the world's cursor hook would
    // dereference a null self().
    self() = nullptr;
  }
  StoreWorld(const StoreWorld&) = delete;
  StoreWorld& operator=(const StoreWorld&) = delete;

  // W, and the largest legal store address that goes with it.
  void setWordSize(int32_t w) {
    demux_dtrace_word_size = w;
    // Any size other than 8 gets the 32-bit limit.
    demux_address_mask = w == 8 ? 0xFFFFFFFDFFFFFFFFull : 0xFFFEFFFFull;
  }

  void usePrimary() { vantrel_current_instance = vantrel_primary_instance; }
  void useLookahead() { vantrel_current_instance = vantrel_lookahead_instance; }
  bool lookahead() const { return vantrel_current_instance == vantrel_lookahead_instance; }
  // The current instance's core, task, state and cursor.
  DemuxCoreState* core() { return &vantrel_current_instance->cores[0]; }
  // Follows vantrel_current_instance at the time of the call, so a pointer taken before
  // useLookahead() still belongs to the primary copy.
  DemuxTask* task() { return task_[lookahead() ? 1 : 0]; }
  TaskDTraceState* state() { return &task()->dtrace; }
  DTraceCoreCursor* cursor() {
    // The core holds the cursor as storage of another type. std::launder is needed to reach the
    // DTraceCoreCursor object living in those bytes through a cast pointer.
    return std::launder(reinterpret_cast<DTraceCoreCursor*>(core()->dtraceCursor));
  }
  DemuxAddressSpace* addressSpace() { return as_[lookahead() ? 1 : 0]; }

  StoreScript script;
  DTArchOps& ops() { return arch_.ops(); }

 private:
  // A function-local static needs no definition in a source file, so the header can be included on
  // its own.
  static StoreWorld*& self() {
    static StoreWorld* p = nullptr;
    return p;
  }

  void installScript() {
    DTArchOps& o = arch_.ops();
    // Whether the back end has PreimageLoaded changes the decoder's paths:
    // absent unless a test asks for it.
    o.PreimageLoaded = nullptr;
    // The script is looked up on every call, so a test can change an answer between two steps
    // without installing anything again.
    o.StoreHasntHappenedYet = [](uint64_t pc) {
      auto& m = self()->script.notYetStored;
      auto it = m.find(pc);
      return it != m.end() ? it->second : 0;
    };
    // Only the yes or no answer is scripted. The outputs are left unwritten, even for a PC listed
    // as atomic.
    o.DetectAtomicInstrumentation = [](uint64_t pc, const DTAtomicOuts*) {
      return self()->script.atomic.count(pc) != 0;
    };
    // On a miss neither output is touched. On a hit each is written only if the caller passed a
    // pointer for it.
    o.FragmentedStoreInstrumentationInternal_ = [](uint64_t pc, int32_t* width, int32_t* words,
                                                   int32_t) {
      auto& m = self()->script.fragmented;
      auto it = m.find(pc);
      if (it == m.end()) return false;
      if (width != nullptr) *width = it->second.first;
      if (words != nullptr) *words = it->second.second;
      return true;
    };
    o.StorePreimageIsSegmented = [](int32_t width, DemuxAddressSpace*, uint64_t,
                                    uint32_t* sizeWord) {
      if (self()->script.segmentedWidths.count(width) == 0) return false;
      if (sizeWord != nullptr) *sizeWord = static_cast<uint32_t>(width);
      return true;
    };
    preimageLoaded_ = [](uint64_t pc, int32_t* width) {
      auto& m = self()->script.preimage;
      auto it = m.find(pc);
      if (it == m.end()) return false;
      if (width != nullptr) *width = it->second;
      return true;
    };
  }

 public:
  // Takes effect from this call on and lasts for the rest of the world's life. The answers still
  // come from script.preimage, so a PC that is not listed there answers false.
  void providePreimageLoaded() { arch_.ops().PreimageLoaded = preimageLoaded_; }

 private:
  testsupport::ScriptedArch arch_;
  bool (*preimageLoaded_)(uint64_t, int32_t*) = nullptr;
  // Index 0 belongs to the primary instance and index 1 to the look-ahead one, the order used in
  // the constructor, the destructor and the accessors.
  DemuxAddressSpace* as_[2] = {};
  DemuxTask* task_[2] = {};
  int32_t savedWordSize_;
  uint64_t savedMask_;
  int32_t savedBig_;
  ULMetaData* savedMetadata_;
  DTraceCoreAccess savedAccess_;
  uint8_t savedUnified_;
  Vantrel* savedCurrent_;
  // The constructor leaves demux_lookahead_merge alone. It is saved so that a test can install its
  // own function and have the old one back afterwards.
  void (*savedMerge_)(Vantrel*);
};

}  // namespace storetest
