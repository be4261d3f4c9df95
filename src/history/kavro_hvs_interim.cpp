// Interim bodies of the converter handlers: nothing is converted yet.
#include "history/kavro_hvs_sink.h"

// Gives handlers of the converter empty bodies, so that a caller links and runs while nothing is
// recorded. They read no argument and change no decoder state, and the two that return a number
// return 0. Their definitions are strong, unlike the weak one of HVSParser_DeclareFunction, so a
// real body with the same signature must replace the one here: two in one program are a duplicate
// symbol at link time.
void HVSParser_NamedValue(KavroDecoder*, const char*, uint64_t) {}
void HVSParser_NamedString(KavroDecoder*, const char*, const char*) {}
void HVSParser_NamedFlag(KavroDecoder*, const char*, bool) {}
void HVSParser_NamedStatus(KavroDecoder*, const char*, uint64_t, const char*) {}
void HVSParser_IntValue(KavroDecoder*, const char*, uint64_t) {}
// string_index is left as the caller set it, so a caller that reads it afterwards must give it a
// value first.
void HVSParser_StringValue(KavroDecoder*, const char*, const char*, uint64_t*) {}
void HVSParser_Unsupported(KavroDecoder*, const char*) {}
void HVSParser_FloatValue(KavroDecoder*, const char*, double) {}
void HVSParser_Enter(KavroDecoder*, uint64_t, const char*) {}
void HVSParser_Leave(KavroDecoder*, uint64_t) {}
void HVSParser_KernelCall(KavroDecoder*, const char*) {}
void HVSParser_KernelReturn(KavroDecoder*, const char*) {}
void HVSParser_TaskKernelReturn(KavroDecoder*, const char*, uint64_t, uint64_t, uint8_t) {}
void HVSParser_CpuSelect(KavroDecoder*, uint64_t) {}
// The 0 does not depend on the cpu passed in or on an earlier select, so a caller learns nothing
// from it.
uint64_t HVSParser_CpuDeselect(KavroDecoder*, uint64_t) { return 0; }
void HVSParser_CpuDispatch(KavroDecoder*, uint64_t) {}
uint64_t HVSParser_CpuUndispatch(KavroDecoder*, uint64_t) { return 0; }
void HVSParser_LockLendBegin(KavroDecoder*, uint64_t) {}
void HVSParser_LockLendEnd(KavroDecoder*, uint64_t) {}
void HVSParser_LockWaitBegin(KavroDecoder*, uint64_t) {}
void HVSParser_LockWaitAbort(KavroDecoder*, uint64_t) {}
void HVSParser_LockWaitEnd(KavroDecoder*, uint64_t) {}
void HVSParser_LockAcquired(KavroDecoder*, uint64_t) {}
void HVSParser_LockReleased(KavroDecoder*, uint64_t) {}
void HVSParser_InterruptStart(KavroDecoder*, uint64_t, const char*) {}
void HVSParser_InterruptEnd(KavroDecoder*, uint64_t, const char*) {}
void HVSParser_NamedInterruptStart(KavroDecoder*, const char*) {}
void HVSParser_NamedInterruptEnd(KavroDecoder*, const char*) {}
void HVSParser_TaskEnqueue(KavroDecoder*, uint64_t) {}
void HVSParser_TaskDequeue(KavroDecoder*, uint64_t) {}
void HVSParser_PartitionEvent(KavroDecoder*, int32_t) {}
void HVSParser_TimeCorrelation(KavroDecoder*, uint32_t, uint32_t, uint64_t, uint64_t) {}
void HVSParser_TaskTransfer(KavroDecoder*, uint64_t, uint64_t, uint64_t) {}
void HVSParser_NameInterrupt(KavroDecoder*, uint64_t, const char*) {}
void HVSParser_EntityInfo(KavroDecoder*, const KavroEntityInfo*) {}
void HVSParser_DefineUserVariable(KavroDecoder*, uint64_t, const char*, const char*, const char*,
                                  uint16_t, uint32_t) {}
