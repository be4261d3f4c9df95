// The history converter's state, shared by its units: the entity table
// (slots 0-4095 by the log's entity numbers, 4096 + c the kernel entity of
// core c), the per-core records and the run's one-time flags.
#pragma once
#include <cstdint>

#include "history/hvs_write.h"
#include "history/kavro_decoder.h"

struct KavroDecoder;

constexpr int32_t kHvsLogSlots = 4096;
constexpr uint64_t kHvsNoTime = ~0ull;

struct HvsSetjmpMark {
  uint64_t id;
  int32_t depth;
};

struct HvsEntity {
  uint64_t encapId;
  uint64_t nameHandle;
  char* name;
  KavroDecoder* decoder;
  int32_t number;
  int32_t parent;  // 1: address space or core kernel entity
  bool varsFlushed, logStartMarked;
  char* pendingKernelResult;
  bool notStarted;
  uint64_t startTime;
  bool destroyPending;
  int32_t feeDepth;
  HvsSetjmpMark* setjmps;
  uint32_t setjmpCount, setjmpCapacity;
  uint64_t* pendingVars;
  uint32_t pendingCount, pendingCapacity;
  char* execPath;
  uint32_t deferredCount;
  uint64_t* deferredAddresses;
  uint8_t* deferredFlags;
  uint64_t* ranges;  // sorted bounds, two per pair
  uint32_t rangePairs;
  bool kavroModified;
  char* disabledKavro;
  bool suppressAllFee;
  int32_t nextTask;  // address spaces: first task; tasks: next sibling
  uint16_t lastStatus, reportedStatus, queueState, execState;
  uint64_t lastCore;
  bool interrupted, woken, transferred, inKernel;
};

struct HvsInterrupt {
  uint64_t number;
  uint64_t taskId;
  bool declared, named;
};

struct HvsCore {
  uint64_t index;
  int32_t idleTask;
  bool lockWaitShown;
  uint64_t kernelTaskId;
  HvsInterrupt** known;  // records stay put while the array grows
  uint32_t knownCount, knownCapacity;
  HvsInterrupt** stack;
  uint32_t depth, stackCapacity;
  int32_t dispatched, selected;
};

struct HvsInterruptName {
  uint32_t number;
  uint64_t handle;
  char* text;
};

struct HvsConverter {
  bool initialized;
  HvsEntity** entities;  // numCores + 4096 slots
  HvsCore* cores;
  HvsCore* currentCore;
  int32_t currentEntity;  // -1 none
  int32_t currentOwner;
  int32_t numCores;
  uint64_t lastId;
  HvsEntity* pendingCause;
  uint64_t nextSyntheticId;
  uint64_t nonTaskFeeBase;
  HvsInterruptName* interruptNames;
  uint32_t interruptNameCount, interruptNameCapacity;
  int32_t subTickShift;
  uint64_t tscOffset;
  bool unreliableFrequency;
  bool timeBaseWritten, longjmpWarned;
  bool consoleDeclared;
  // Warnings of refused records, given once per run.
  bool nullValueWarned, depthWarned, markWarned;
};

extern HvsConverter hvs_conv;

// Option slots of the history writer read by the converter.
enum : int32_t {
  kOptDisableKavroInterrupts = 27,
  kOptInsertDebugStatuses = 29,
  kOptKavroJson = 43,
  kOptExtendedCoreLockState = 46,
  kOptShowAllTasks = 47,
  kOptLockInCoreSignals = 49,
  kOptWhoWokeMeUp = 51,
  kOptSimpleTaskTransfers = 52,
  kOptPartitionEvents = 53,
  kOptIgnoreInfoList = 54,
  kOptOnlyVantrelDeclaresVASes = 59,
  kOptCoalesceTaskGroups = 80,
  kOptShowInterruptCallbacks = 84,
};

bool hvsConvOption(int32_t slot);
// Inline: asked for most kernel records.
inline HvsEntity* hvsConvEntity(int64_t slot) {  // null when out of range or empty
  if (!hvs_conv.initialized || slot < 0 || slot >= kHvsLogSlots + hvs_conv.numCores) return nullptr;
  return hvs_conv.entities[slot];
}
inline bool hvsIsRealTask(const HvsEntity* e) {
  return e != nullptr && e->parent >= 2 && e->encapId >= static_cast<uint64_t>(kHvsLogSlots);
}
// The decoder running a packet, and one retired while it ran: an entity may
// meet its own creation record inside its own packet.
extern KavroDecoder* hvs_active_decoder;
extern KavroDecoder* hvs_retired_decoder;
// The entity of a packet that is not of an existing core's kernel log, made
// current; null (with a warning) when no entity has the id. A kernel packet
// of a core that does not exist is fatal.
HvsEntity* hvsOtherPacketEntity(uint64_t p);
// After a packet's decoding: a decoder retired meanwhile is freed; bytes
// left unused are fatal.
void hvsEndPacket(uint32_t left);

// One log packet into its entity's decoder. Inline, the kernel packet's
// way: every kernel record is a packet.
inline void hvsProcessPacket(uint64_t p, const uint8_t* bytes, uint32_t length, int32_t cpu) {
  if (!hvs_conv.initialized) return;
  hvs_conv.currentEntity = -1;
  HvsEntity* e;
  if (p < static_cast<uint64_t>(kHvsLogSlots) && p < static_cast<uint64_t>(hvs_conv.numCores) &&
      hvs_conv.entities[kHvsLogSlots + p] != nullptr) {
    e = hvs_conv.entities[kHvsLogSlots + p];
    hvs_conv.currentEntity = e->number;
    hvs_conv.currentOwner = 2;
    hvs_conv.currentCore = &hvs_conv.cores[p];
  } else {
    e = hvsOtherPacketEntity(p);
    if (e == nullptr) return;
  }
  KavroDecoder* d = e->decoder;
  if (d == nullptr) return;
  d->cpu = cpu;
  hvs_active_decoder = d;
  const uint32_t left = Kavro_DecodeBuffer(d, bytes, length);
  hvs_active_decoder = nullptr;
  if (hvs_retired_decoder != nullptr || left != 0) hvsEndPacket(left);
}

// The task a kernel call or return of the packet's core is recorded for:
// the real task selected there, or null. Inline: the decoder asks for every
// kernel call.
inline HvsEntity* hvsKernelCallTask() {
  const HvsCore* core = hvs_conv.initialized ? hvs_conv.currentCore : nullptr;
  HvsEntity* task = core != nullptr && core->selected != 0 ? hvsConvEntity(core->selected) : nullptr;
  return hvsIsRealTask(task) ? task : nullptr;
}
bool hvsIsCoreEntity(const HvsEntity* e);
// The core record of the current core; null before the first kernel packet.
HvsCore* hvsConvCore();

void hvsUpdateTaskStatus(uint64_t time, HvsEntity* task, uint64_t core);
void hvsLinkPendingVariables(HvsEntity* e, uint64_t time, uint32_t kind);
bool hvsIsSuppressed(const HvsEntity* address_space, uint64_t address);
// Adds d to the entity's depth; false when a longjmp left a destroyed frame.
bool hvsAddStackDepth(HvsEntity* e, int32_t d);
// Writes a stack dump's frames newest last (reversed) for the task.
void hvsWriteStackFrames(HvsEntity* task, uint32_t count, const uint64_t* addresses,
                         const uint8_t* flags);
// The CAUSE value of an entity-status record.
void hvsSettleCause(uint64_t time, uint64_t cause);
