// The entry layouts the converter writes into the history buffer.
#include "history/hvs_entries.h"

#include <cstring>

#include "base/messages/genout.h"
#include "history/hvs_entry_bytes.h"
#include "history/hvs_output.h"

namespace {
// Builds the fixed-size binary records of the history in the shared entry buffer, each type having
// its own field offsets. A writer asks HVSParser_NewEntry for a slot, which clears it and stamps
// time, source and type; the writer then stores its arguments at fixed offsets, and bytes it skips
// stay zero. The returned pointer holds only until the next allocation, since a full buffer is
// flushed or shifted down to make room. This flag is the only state kept here: it tells whether
// the current run already has its logging-off entry.
bool g_log_enabled_written = false;
}

// The flag outlives a run, so without this reset a second run in the same process would get no
// logging-off entry.
void HVSParser_StartRun() { g_log_enabled_written = false; }

HVS_WriteEntry* HVSParser_NewEntry(uint64_t time, uint8_t source, uint32_t type) {
  // Entries at time 0 neither trigger nor use up the extra entry. With times 0, 0, 500 the buffer
  // receives the two entries, then the logging-off entry at 500, then the caller's own.
  if (time != 0 && !g_log_enabled_written) {
    // The history starts with logging off, at the first moment it shows.
    g_log_enabled_written = true;
    // Same layout as hvsWriteValue: id at 16, owner 2 at 32, and the value at 56 left at the
    // cleared 0, which is the "off". It must be complete before the second allocation below, which
    // may flush or move the buffer under v.
    HVS_WriteEntry* v = allocHvsEntry();
    hvsSetHeader(v, time, 0, 17);
    hvsPut64(v, 16, kHvsLogEnabledId);
    hvsPut64(v, 24, 6);
    hvsPut64(v, 32, 2);
  }
  HVS_WriteEntry* e = allocHvsEntry();
  hvsSetHeader(e, time, source, type);
  return e;
}

// Writes up to size + 1 bytes: the low byte first, then size payload bytes, lowest first. With
// size 6, 0x1234 becomes 34 12 00 00 00 00 00, and bits 56 and up are dropped.
void HVG_PackInt(uint8_t* dest, uint64_t value, int32_t size) {
  if (size < 1 || size > 8) {
    gen_error("HVG_PackInt: Invalid size: %d", size);
    return;
  }
  // An odd value is stored as the single byte 1; the payload bytes are not touched, so dest should
  // already be zeroed, as a new entry is.
  if (value & 1) {
    dest[0] = 1;
    return;
  }
  dest[0] = static_cast<uint8_t>(value & 0xFE);
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = 8 * (i + 1);
    // With size 8 the last shift would be 64, which is undefined for a 64-bit value, so that byte
    // is set to 0 instead.
    dest[1 + i] = shift < 64 ? static_cast<uint8_t>(value >> shift) : 0;
  }
}

HVS_WriteEntry* hvsWriteTimeBaseSetup(uint64_t time, uint8_t source, uint64_t shifted_frequency,
                                      uint64_t subtick_shift) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 0);
  hvsPut64(e, 16, shifted_frequency);
  hvsPut64(e, 72, subtick_shift);
  return e;
}

// Shares type 0 with hvsWriteTimeBaseSetup but fills other offsets, so each leaves the other's
// fields zero.
HVS_WriteEntry* hvsWriteTimeBaseCorrelation(uint64_t time, uint8_t source, uint64_t seconds,
                                            uint64_t fraction, uint64_t timestamp) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 0);
  // Only the low 32 bits survive: 0x100000005 is stored as 5.
  hvsPut64(e, 24, seconds & 0xFFFFFFFFu);
  hvsPut64(e, 32, fraction);
  hvsPut64(e, 48, timestamp);
  return e;
}

HVS_WriteEntry* hvsWriteAddressSpace(uint64_t time, uint8_t source, uint64_t entity, uint64_t aid,
                                     uint64_t name, uint64_t executable, uint64_t encapsulation,
                                     uint8_t rewindor) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 1);
  hvsPut64(e, 16, entity);
  hvsPut64(e, 24, aid);
  hvsPut64(e, 32, name);
  hvsPut64(e, 40, executable);
  hvsPut64(e, 48, encapsulation);
  hvsPut8(e, 56, rewindor);
  return e;
}

HVS_WriteEntry* hvsWriteCore(uint64_t time, uint8_t source, uint64_t core, uint64_t name) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 2);
  hvsPut64(e, 16, core);
  hvsPut64(e, 24, name);
  hvsPut8(e, 32, 1);
  return e;
}

HVS_WriteEntry* hvsWriteVariable(uint64_t time, uint8_t source, uint64_t id, uint64_t owner,
                                 uint64_t name, uint16_t type, bool log_enabled) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 3);
  hvsPut64(e, 16, id);
  hvsPut64(e, 24, owner);
  hvsPut8(e, 32, 6);
  hvsPut64(e, 40, name);
  hvsPut16(e, 48, type);
  hvsPut64(e, 56, 1);
  hvsPut8(e, 64, log_enabled ? 1 : 0);
  return e;
}

HVS_WriteEntry* hvsWriteTask(uint64_t time, uint8_t source, const HvsTaskDeclaration& t) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 4);
  hvsPut64(e, 16, t.task);
  hvsPut64(e, 24, t.owner);
  hvsPut64(e, 32, t.name);
  // The same group id that hvsWriteStatus stores in its entries, so the two must change together.
  hvsPut16(e, 40, kHvsGroupStatuses);
  hvsPut64(e, 48, t.tid);
  hvsPut8(e, 56, t.info4);
  hvsPut8(e, 57, t.idle);
  hvsPut8(e, 58, t.special);
  hvsPut8(e, 59, t.user);
  hvsPut8(e, 60, 1);
  hvsPut64(e, 64, t.encapsulation);
  return e;
}

// The match is case-sensitive and covers the whole name; null gives false.
bool hvsTaskNameIsMediator(const char* name) {
  return name != nullptr && std::strcmp(name, "VirtualDriverMediator") == 0;
}

HVS_WriteEntry* hvsWriteFunction(uint64_t time, uint8_t source, uint64_t name, uint64_t owner,
                                 uint64_t executable, uint64_t start, uint64_t end) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 5);
  hvsPut64(e, 16, name);
  hvsPut64(e, 24, owner);
  hvsPut64(e, 32, executable);
  hvsPut64(e, 40, start);
  hvsPut64(e, 48, end);
  return e;
}

HVS_WriteEntry* hvsWriteKernelLockSignal(uint64_t time, uint8_t source, uint64_t name,
                                         uint64_t core) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 7);
  hvsPut64(e, 16, name);
  // Bit 48 sets these ids apart from plain core numbers: core 3 gives 0x1000000000003.
  // hvsWriteLockState builds the same id, so both must keep the same formula.
  hvsPut64(e, 24, (static_cast<uint64_t>(1) << 48) + core);
  hvsPut64(e, 32, 2);
  hvsPut8(e, 40, 6);
  hvsPut64(e, 48, 0x11110000u);
  return e;
}

HVS_WriteEntry* hvsWriteGroup(uint64_t time, uint8_t source, const HvsGroupRow& row,
                              uint64_t name) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 8);
  hvsPut16(e, 16, row.id);
  hvsPut64(e, 24, name);
  hvsPut8(e, 32, row.byte32);
  hvsPut8(e, 33, row.byte33);
  return e;
}

HVS_WriteEntry* hvsWriteLockSignalPair(uint64_t time, uint8_t source, uint64_t lock,
                                       uint64_t waiting) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 9);
  hvsPut16(e, 16, kHvsGroupKernelLocks);
  hvsPut64(e, 24, lock);
  hvsPut64(e, 32, waiting);
  return e;
}

HVS_WriteEntry* hvsWriteStatus(uint64_t time, uint8_t source, const HvsStatusRow& row,
                               uint64_t name) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 10);
  hvsPut16(e, 16, kHvsGroupStatuses);
  hvsPut32(e, 20, row.code);
  hvsPut64(e, 24, name);
  hvsPut8(e, 32, row.red);
  hvsPut8(e, 33, row.green);
  hvsPut8(e, 34, row.blue);
  hvsPut8(e, 35, row.a);
  hvsPut8(e, 36, row.b);
  // Bytes 37 and 38 are skipped and stay zero.
  hvsPut8(e, 39, row.c);
  hvsPut8(e, 40, row.d);
  return e;
}

HVS_WriteEntry* hvsWriteLink(uint64_t time, uint8_t source, uint32_t link, uint32_t target_kind,
                             uint64_t target, uint8_t format, uint64_t owner) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 12);
  hvsPut32(e, 16, link);
  hvsPut32(e, 20, target_kind);
  hvsPut64(e, 24, target);
  hvsPut8(e, 32, format);
  hvsPut64(e, 40, owner);
  return e;
}

// setHvsTimeBase fills this type 13 layout by hand, with property 6, so a moved offset has to move
// there too.
HVS_WriteEntry* hvsWriteProperty(uint64_t time, uint8_t source, uint8_t subject_kind,
                                 uint64_t subject, uint8_t format, uint64_t owner,
                                 uint32_t property, uint64_t value) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 13);
  hvsPut8(e, 16, subject_kind);
  hvsPut64(e, 24, subject);
  hvsPut8(e, 32, format);
  hvsPut64(e, 40, owner);
  hvsPut32(e, 48, property);
  hvsPut64(e, 56, value);
  return e;
}

// The type is stored unchecked; the caller picks 17 or 18 to say how value is to be read.
HVS_WriteEntry* hvsWriteValue(uint64_t time, uint8_t source, uint32_t type, uint64_t id,
                              uint64_t owner, uint64_t pc, uint64_t task, uint64_t value) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, type);
  hvsPut64(e, 16, id);
  hvsPut64(e, 24, 6);
  hvsPut64(e, 32, owner);
  hvsPut64(e, 40, pc);
  hvsPut64(e, 48, task);
  hvsPut64(e, 56, value);
  return e;
}

HVS_WriteEntry* hvsWriteFunctionEvent(uint64_t time, uint8_t source, uint64_t entity, uint16_t call,
                                      uint64_t address, uint64_t label) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 20);
  hvsPut64(e, 16, entity);
  hvsPut16(e, 24, call);
  hvsPut64(e, 48, address);
  hvsPut64(e, 56, label);
  return e;
}

HVS_WriteEntry* hvsWriteCallAnnotation(uint64_t time, uint8_t source, uint64_t entity,
                                       uint16_t kind, uint64_t text) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 22);
  hvsPut64(e, 16, entity);
  hvsPut16(e, 24, kind);
  hvsPut64(e, 48, text);
  return e;
}

HVS_WriteEntry* hvsWriteKernelCall(uint64_t time, uint8_t source, uint64_t task, uint64_t label,
                                   uint64_t call) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 23);
  hvsPut64(e, 16, task);
  hvsPut64(e, 24, label);
  hvsPut64(e, 32, call);
  hvsPut64(e, 40, 1);
  return e;
}

HVS_WriteEntry* hvsWriteTaskStatus(uint64_t time, uint8_t source, uint64_t task, uint64_t status,
                                   uint64_t core) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 24);
  hvsPut64(e, 16, task);
  hvsPut64(e, 24, status);
  hvsPut64(e, 32, core);
  return e;
}

HVS_WriteEntry* hvsWriteTaskTransfer(uint64_t time, uint8_t source, uint64_t first, uint64_t second,
                                     uint32_t kind, uint64_t core) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 25);
  hvsPut64(e, 16, first);
  hvsPut64(e, 24, second);
  hvsPut32(e, 32, kind);
  hvsPut64(e, 40, core);
  return e;
}

HVS_WriteEntry* hvsWriteCoreEvent(uint64_t time, uint8_t source, uint64_t core, uint16_t kind,
                                  uint64_t value) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 26);
  hvsPut64(e, 16, core);
  hvsPut16(e, 24, kind);
  hvsPut64(e, 32, value);
  return e;
}

HVS_WriteEntry* hvsWriteLockState(uint64_t time, uint8_t source, uint64_t core, uint64_t state,
                                  uint8_t loaned, uint32_t owner_ref) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 27);
  hvsPut64(e, 16, (static_cast<uint64_t>(1) << 48) + core);
  hvsPut64(e, 24, 2);
  hvsPut8(e, 32, 6);
  // Size 6 fills bytes 33 to 39 exactly, ending just before loaned at 40; a larger size would run
  // into it.
  HVG_PackInt(e->bytes + 33, state, 6);
  hvsPut8(e, 40, loaned);
  // Starts at an odd offset, directly after loaned, and takes bytes 41 to 44.
  hvsPut32(e, 41, owner_ref);
  return e;
}

uint32_t hvsLockOwnerRef(uint64_t task, uint64_t address_space) {
  uint64_t t = HVSWrite_Transform(nullptr, 2, task, address_space, 0, 6);
  // The low five bits are always 00010, so a result can't equal the 0xFFFFFFFF that means no
  // owner. A transform of 3 gives 98; the cast keeps only its low 27 bits.
  return static_cast<uint32_t>((t << 5) | 2);
}

// The three amounts are stored as passed; no sum or adjustment is worked out here.
HVS_WriteEntry* hvsWriteFeeOverheads(uint64_t time, uint8_t source, uint64_t total, uint64_t outer,
                                     uint64_t adjust) {
  HVS_WriteEntry* e = HVSParser_NewEntry(time, source, 29);
  hvsPut64(e, 16, total);
  hvsPut64(e, 24, outer);
  hvsPut64(e, 32, adjust);
  return e;
}
