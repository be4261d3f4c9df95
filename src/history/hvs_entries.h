// The history entries the converter writes: the entry allocator with its
// once-per-run "Log Enabled" value, handle packing, and one writer per entry
// type. Every writer takes a fresh cleared entry from the buffer, fills the
// header and its own fields, and returns it.
#pragma once
#include <cstdint>

#include "history/hvs_tables.h"
#include "history/hvs_write.h"

constexpr uint64_t kHvsNoText = 1;  // the handle of no text
constexpr uint64_t kHvsLogEnabledId = 0xFFFFFFFFu;
constexpr uint64_t kHvsPartitionSignalId = 0x2000000000001ull;
constexpr uint16_t kHvsGroupKernelLocks = 0xC000;
constexpr uint16_t kHvsGroupStatuses = 0xC001;
constexpr uint16_t kHvsGroupKernelCalls = 0xC002;

// A new run: the next timed entry is preceded by the "Log Enabled" value 0.
void HVSParser_StartRun();
// The next buffer entry, cleared, with its header.
HVS_WriteEntry* HVSParser_NewEntry(uint64_t time, uint8_t source, uint32_t type);
// Packs value into dest as a handle of size payload bytes (1 to 8).
void HVG_PackInt(uint8_t* dest, uint64_t value, int32_t size);

HVS_WriteEntry* hvsWriteTimeBaseSetup(uint64_t time, uint8_t source, uint64_t shifted_frequency,
                                      uint64_t subtick_shift);
HVS_WriteEntry* hvsWriteTimeBaseCorrelation(uint64_t time, uint8_t source, uint64_t seconds,
                                            uint64_t fraction, uint64_t timestamp);
HVS_WriteEntry* hvsWriteAddressSpace(uint64_t time, uint8_t source, uint64_t entity, uint64_t aid,
                                     uint64_t name, uint64_t executable, uint64_t encapsulation,
                                     uint8_t rewindor);
HVS_WriteEntry* hvsWriteCore(uint64_t time, uint8_t source, uint64_t core, uint64_t name);
HVS_WriteEntry* hvsWriteVariable(uint64_t time, uint8_t source, uint64_t id, uint64_t owner,
                                 uint64_t name, uint16_t type, bool log_enabled);

struct HvsTaskDeclaration {
  uint64_t task;
  uint64_t owner;
  uint64_t name;
  uint64_t tid;
  uint8_t info4;
  uint8_t idle;
  uint8_t special;  // idle, "VirtualDriverMediator" or kernel-core task
  uint8_t user;     // log task or non-task function-entry task
  uint64_t encapsulation;
};
HVS_WriteEntry* hvsWriteTask(uint64_t time, uint8_t source, const HvsTaskDeclaration& task);
// Whether a task's name earns +58: exactly "VirtualDriverMediator".
bool hvsTaskNameIsMediator(const char* name);

HVS_WriteEntry* hvsWriteFunction(uint64_t time, uint8_t source, uint64_t name, uint64_t owner,
                                 uint64_t executable, uint64_t start, uint64_t end);
HVS_WriteEntry* hvsWriteKernelLockSignal(uint64_t time, uint8_t source, uint64_t name,
                                         uint64_t core);
HVS_WriteEntry* hvsWriteGroup(uint64_t time, uint8_t source, const HvsGroupRow& row, uint64_t name);
HVS_WriteEntry* hvsWriteLockSignalPair(uint64_t time, uint8_t source, uint64_t lock,
                                       uint64_t waiting);
HVS_WriteEntry* hvsWriteStatus(uint64_t time, uint8_t source, const HvsStatusRow& row,
                               uint64_t name);
HVS_WriteEntry* hvsWriteLink(uint64_t time, uint8_t source, uint32_t link, uint32_t target_kind,
                             uint64_t target, uint8_t format, uint64_t owner);
HVS_WriteEntry* hvsWriteProperty(uint64_t time, uint8_t source, uint8_t subject_kind,
                                 uint64_t subject, uint8_t format, uint64_t owner,
                                 uint32_t property, uint64_t value);
// Type 17 (value) or 18 (string handle in value).
HVS_WriteEntry* hvsWriteValue(uint64_t time, uint8_t source, uint32_t type, uint64_t id,
                              uint64_t owner, uint64_t pc, uint64_t task, uint64_t value);
HVS_WriteEntry* hvsWriteFunctionEvent(uint64_t time, uint8_t source, uint64_t entity, uint16_t call,
                                      uint64_t address, uint64_t label);
HVS_WriteEntry* hvsWriteCallAnnotation(uint64_t time, uint8_t source, uint64_t entity,
                                       uint16_t kind, uint64_t text);
HVS_WriteEntry* hvsWriteKernelCall(uint64_t time, uint8_t source, uint64_t task, uint64_t label,
                                   uint64_t call);
HVS_WriteEntry* hvsWriteTaskStatus(uint64_t time, uint8_t source, uint64_t task, uint64_t status,
                                   uint64_t core);
HVS_WriteEntry* hvsWriteTaskTransfer(uint64_t time, uint8_t source, uint64_t first, uint64_t second,
                                     uint32_t kind, uint64_t core);
HVS_WriteEntry* hvsWriteCoreEvent(uint64_t time, uint8_t source, uint64_t core, uint16_t kind,
                                  uint64_t value);
// owner_ref: hvsLockOwnerRef(...) or 0xFFFFFFFF for no task / released.
HVS_WriteEntry* hvsWriteLockState(uint64_t time, uint8_t source, uint64_t core, uint64_t state,
                                  uint8_t loaned, uint32_t owner_ref);
// T * 32 + 2 with T the library's transform of the task on the core.
uint32_t hvsLockOwnerRef(uint64_t task, uint64_t address_space);
HVS_WriteEntry* hvsWriteFeeOverheads(uint64_t time, uint8_t source, uint64_t total, uint64_t outer,
                                     uint64_t adjust);
