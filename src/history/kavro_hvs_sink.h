// The history converter's handlers that the KAVRO decoder's sink 2 calls.
#pragma once
#include <cstdint>

struct KavroDecoder;
struct KavroLogPoint;

// Record 804 as the decoder hands it on.
struct KavroEntityInfo {
  uint8_t version;
  uint8_t status;  // byte 1: the entity's state when the record was written
  uint8_t priority;
  uint8_t cpu;
  uint8_t info4;  // byte 4, carried into the task declaration
  uint32_t flags;
  uint64_t id;         // address-space or task id (offset 24)
  uint64_t parent;     // 1: an address space
  uint64_t entity_id;  // offset 40
  const char* name;
  const char* exec;
};

void HVSParser_NamedValue(KavroDecoder* d, const char* name, uint64_t value);
void HVSParser_NamedString(KavroDecoder* d, const char* name, const char* text);
void HVSParser_NamedFlag(KavroDecoder* d, const char* name, bool flag);
void HVSParser_NamedStatus(KavroDecoder* d, const char* name, uint64_t value, const char* text);
void HVSParser_IntValue(KavroDecoder* d, const char* name, uint64_t value);
void HVSParser_StringValue(KavroDecoder* d, const char* name, const char* text,
                           uint64_t* string_index);
void HVSParser_Unsupported(KavroDecoder* d, const char* name);
void HVSParser_FloatValue(KavroDecoder* d, const char* name, double value);
void HVSParser_Enter(KavroDecoder* d, uint64_t pc, const char* label);
void HVSParser_Leave(KavroDecoder* d, uint64_t pc);
// Recorded only for a task selected on d's core (hvsKernelCallTask); they
// do nothing otherwise.
void HVSParser_KernelCall(KavroDecoder* d, const char* text);
void HVSParser_KernelReturn(KavroDecoder* d, const char* text);
// entity: the entity number the result belongs to (offset 8).
void HVSParser_TaskKernelReturn(KavroDecoder* d, const char* text, uint64_t call, uint64_t result,
                                uint8_t kind, uint64_t entity);
void HVSParser_CpuSelect(KavroDecoder* d, uint64_t cpu);
uint64_t HVSParser_CpuDeselect(KavroDecoder* d, uint64_t cpu);
void HVSParser_CpuDispatch(KavroDecoder* d, uint64_t cpu);
uint64_t HVSParser_CpuUndispatch(KavroDecoder* d, uint64_t cpu);
void HVSParser_LockLendBegin(KavroDecoder* d, uint64_t lock);
void HVSParser_LockLendEnd(KavroDecoder* d, uint64_t lock);
void HVSParser_LockWaitBegin(KavroDecoder* d, uint64_t lock);
void HVSParser_LockWaitAbort(KavroDecoder* d, uint64_t lock);
void HVSParser_LockWaitEnd(KavroDecoder* d, uint64_t lock);
void HVSParser_LockAcquired(KavroDecoder* d, uint64_t lock);
void HVSParser_LockReleased(KavroDecoder* d, uint64_t lock);
void HVSParser_InterruptStart(KavroDecoder* d, uint64_t number, const char* name);
void HVSParser_InterruptEnd(KavroDecoder* d, uint64_t number, const char* name);
// number: the callback's address, which names the callback's task.
void HVSParser_NamedInterruptStart(KavroDecoder* d, const char* name, uint64_t number);
void HVSParser_NamedInterruptEnd(KavroDecoder* d, const char* name, uint64_t number);
void HVSParser_TaskEnqueue(KavroDecoder* d, uint64_t task);
void HVSParser_TaskDequeue(KavroDecoder* d, uint64_t task);
void HVSParser_PartitionEvent(KavroDecoder* d, int32_t which);
void HVSParser_TimeCorrelation(KavroDecoder* d, uint32_t upper, uint32_t lower, uint64_t time,
                               uint64_t span);
void HVSParser_TaskTransfer(KavroDecoder* d, uint64_t a, uint64_t b, uint64_t c);
void HVSParser_NameInterrupt(KavroDecoder* d, uint64_t number, const char* name);
void HVSParser_EntityInfo(KavroDecoder* d, const KavroEntityInfo* entity);
// A function of a log point, on its first use; owner is the program's
// address space.
void HVSParser_DeclareFunction(KavroDecoder* d, uint64_t owner, uint64_t address, uint64_t size,
                               const char* name);
void HVSParser_DefineUserVariable(KavroDecoder* d, uint64_t address, const char* name,
                                  const char* type_name, const char* constant, uint16_t patch_flags,
                                  uint32_t style);
