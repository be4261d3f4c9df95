// The history converter: turns the KAVRO decoder's events and the demux
// core's declarations into history entries. The log is read newest first,
// so every status written describes the state just before its event.
#pragma once
#include <cstdint>

#include "history/hvs_output.h"

struct HvsEntity;
struct KavroDecoder;

// The lowest timestamp frequency the converter scales (2^34 / 2^29).
constexpr uint64_t kHvsLowestTimestampFrequency = 32;

// Set-up, once per run, after the history file is open. A frequency below
// kHvsLowestTimestampFrequency is refused (fatal).
void HVSParser_Init(const char* path, int32_t cores, uint64_t frequency,
                    const HvsFeeOverheads* adjustment, bool unreliable_frequency,
                    uint64_t tsc_offset);
// Releases the converter (entities, their decoders, cores, interrupt
// names): none is set up afterwards, as in a fresh process.
void HVSParser_Reset();
// An address space known to the demux core: unique_aid goes into the
// declaration, encapsulation is the log's AID under which packets name it.
// Texts may be null; time is all ones for none.
HvsEntity* HVSParser_DeclareEntity(uint64_t time, int64_t number, uint64_t unique_aid,
                                   uint64_t encapsulation, const char* name, const char* path,
                                   bool rewindor, const char* suppress_fee,
                                   const char* disabled_kavro, bool kavro_modifications);
// A task known to the demux core: unique_tid goes into the declaration,
// encapsulation is the log's TID.
HvsEntity* HVSParser_DeclareTask(int64_t number, uint64_t unique_tid, uint64_t encapsulation,
                                 int64_t address_space, const char* name, uint8_t info4);
void HVSParser_ProcessULPacket(uint64_t packet_id, const uint8_t* bytes, uint32_t length,
                               int32_t cpu);
void HVSParser_MarkEntityLogStart(int64_t number, uint64_t time);
void HVSParser_FlushEntityPending(int64_t number, uint64_t time);
// A task's delayed call stack, innermost frame first.
void HVSParser_StackDump(uint64_t tid, uint32_t count, const uint64_t* addresses,
                         const uint8_t* flags);
void HVSParser_DeclareProcedure(uint64_t executable, const char* name, uint64_t start,
                                uint64_t end);
// A kernel function entry (kind 1) or exit (0) outside any task.
void HVSParser_NonTaskFee(uint64_t time, int32_t core, uint64_t address, int32_t kind);
// Fills entry as a function entry (kind 0) or exit (1); false when the
// function is excluded and the slot stays unused.
bool HVSParser_FeeEntry(HVS_WriteEntry* entry, uint64_t entity, uint64_t time, uint64_t address,
                        int32_t kind);
// The converter's sub-tick shift of timestamps.
int32_t HVSParser_SubTickShift();
// The decoder of an entity, null when it has none (for drivers of the
// converter that hand events to it directly).
KavroDecoder* HVSParser_EntityDecoder(int64_t number);
