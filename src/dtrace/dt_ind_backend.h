// Facts about instrumented code that the architecture back ends share per
// address space (register lists, block starts, range boundaries), and the
// arithmetic that sizes store records in the DTrace word queue.
#pragma once
#include <cstdint>

class DemuxAddressSpace;

// One address space's range boundaries: kept in the order given, searched
// as sorted.
struct DTBackendAddrs {
  uint64_t* addresses;
  int32_t count;
};

// Back-end data records: type 1 register lists, types 3 and 4 range starts
// and range ends. False for a register list without its -1 or another type.
bool dt_ProcessBackendData(DemuxAddressSpace* as, uint32_t type, const uint32_t* words,
                           uint32_t byteLength);

// Register lists per instruction address; the newest list of an address is
// found first. The returned list ends with -1.
void dt_AddBackendRegList(DemuxAddressSpace* as, uint64_t address, uint64_t count,
                          const int32_t* registers);
int32_t* dt_FindBackendRegList(DemuxAddressSpace* as, uint64_t address);

// Block starts found by the back ends; the first one cached for an address
// stays. 0 when none is cached.
void dt_CacheBlockStart(DemuxAddressSpace* as, uint64_t address, uint64_t blockStart);
uint64_t dt_LookupBlockStart(DemuxAddressSpace* as, uint64_t address);
// Forgets every cached block start of every address space (tests and fuzz
// inputs that reuse an address space's identity).
void dt_ReleaseBlockStarts();

// The element at or below address (next false), or the element after it
// (next true); 0 when there is none.
uint64_t dt_SearchBackendAddrs(const DTBackendAddrs* entry, uint64_t address, bool next);
// Greatest range end (ends true) or range start at or below address; from
// the image's own sets while no back-end data arrived.
uint64_t dt_BackendFloorAddr(DemuxAddressSpace* as, uint64_t address, bool ends);
// The start of the range holding address, 0 when a range ended in between.
uint64_t dt_BackendRangeStart(DemuxAddressSpace* as, uint64_t address);
// The range start after address, 0 when none.
uint64_t dt_BackendNextStart(DemuxAddressSpace* as, uint64_t address);
// Back-end data never describes block prologues: always 0.
int32_t dt_BackendBasicBlockPrologue(uint64_t pc, uint64_t* start);

// Pieces of an n-byte store in units of w bytes: whole units, then one
// piece for each of 4, 2 and 1 left over.
uint64_t dt_CountStorePieces(uint64_t n, uint64_t w);
// Queue words of a store record announced by sizeWord (unit in the top 4
// bits, 0 meaning the DTrace word size; byte count below).
uint64_t dt_StoreRecordLength(uint64_t sizeWord, uint64_t* outBytes, uint64_t* outUnit);
// Pieces of a store of sizeWord bytes in DTrace words; sizeWord carries no
// unit.
uint64_t dt_StorePieceCount(uint64_t sizeWord);
