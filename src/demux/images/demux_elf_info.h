// What the demux knows about one target executable that does not change
// while a log is decoded: its loadable text, the compiler's patch table,
// the FEE procedures, breakdots, logging routines, register-save and
// register-clobber tables and the lookup caches. One object per executable
// path, shared by every address space that runs it, built lazily and kept
// until the process ends. The text itself is read through one process-wide
// page cache shared by all executables.
#pragma once
#include <cstdint>
#include <set>

#include "demux/images/demux_lookup_cache.h"

struct STSymbolTable;
class DemuxAddressSpace;

// One loadable text range of an executable's file.
struct DemuxTextRange {
  uint64_t start;
  uint64_t end;
  uint64_t fileOffset;
  char* path;  // owned
  DemuxTextRange* next;
};

// One logging routine of the target's FEE or KAVRO library; all zero when
// the routine is absent.
struct LogRoutine {
  uint64_t start;
  uint64_t end;
  uint64_t windowEnd;
  bool counted;
  int32_t instsBeforeTscRead;
  int32_t instsAfterTscRead;
  int32_t loopInsts;
  bool loopBeforeTscRead;
};

// One item of a deferred-DTrace block description (56 bytes).
struct DTraceInstItem {
  uint64_t pc;
  uint64_t address;
  int32_t type;
  uint64_t value24;
  uint64_t value32;
  uint64_t value40;
  const uint8_t* list;
};

// The deferred-DTrace items of one kind-10 patch entry.
struct DTraceInstBlock {
  uint64_t start;
  uint64_t end;
  bool isB;
  int32_t count;
  DTraceInstItem* items;
};

// One descriptor of the ".qxpepatch" table.
struct PatchEntry {
  uint64_t start;
  uint64_t end;
  uint32_t kind;
  uint32_t flags;
  uint8_t* data;           // kind 10 of an image with Rewindor support only
  DTraceInstBlock* block;  // likewise
};

// A procedure with its FEE entry and exit points.
struct FeeProc {
  uint64_t start;
  uint64_t end;
  uint64_t entryPoint;
  uint64_t exitPoint;
  bool flag;
};

struct BasicBlockInfo {
  uint64_t address;
  uint64_t blockEnd;       // address after the block
  uint64_t* breakdots;     // first breakdot inside the block; null when none
  int32_t breakdotCount;
  BasicBlockInfo* next;
  // Instructions of the whole block, counted once by the block tracer;
  // 0 = not yet counted.
  int32_t instCount;
};

struct DemuxRegSaveRange {
  uint64_t start;
  uint64_t end;
};

struct DemuxRegClobber {
  uint64_t address;
  int32_t* registers;  // ends with -1
};

struct DemuxDescriptorSlot {
  uint64_t address;
  DTraceInstBlock* block;
  uint32_t kind;
};

// Patch-table descriptor kinds the demux tells apart.
enum : uint32_t {
  PATCH_KIND_FEE_ENTRY = 1,
  PATCH_KIND_FEE_EXIT = 2,
  PATCH_KIND_DTRACE_BLOCK = 10,
};

constexpr int32_t DEMUX_DESCRIPTOR_CACHE_SIZE = 2707;
constexpr int32_t DEMUX_BASIC_BLOCK_BUCKETS = 6823;

class DemuxELFInfo {
 public:
  DemuxELFInfo(const char* path, bool rewindorSupport);
  // Called by no path: the objects live until the process ends.
  ~DemuxELFInfo();
  DemuxELFInfo(const DemuxELFInfo&) = delete;
  DemuxELFInfo& operator=(const DemuxELFInfo&) = delete;

  // Text ranges and the page cache.
  bool containsTextAddress(uint64_t address) const;
  // The same answer without the front table.
  bool inTextRange(uint64_t address) const;
  bool loadTextPage(uint64_t address);
  bool readTextWord(uint64_t address, uint32_t* out);
  int32_t readTextBytes(uint64_t address, int32_t count, uint8_t* out);
  // Pushes one range at the head of the list (the path is copied).
  void addTextRange(uint64_t start, uint64_t end, uint64_t fileOffset, const char* path);

  // Reads the image's tables once; later calls give the first result.
  bool init(STSymbolTable* symbolTable);
  // The cached block starting at address; never null.
  BasicBlockInfo* basicBlockAt(uint64_t address);
  // The same without the front table.
  BasicBlockInfo* findBasicBlock(uint64_t address);

  // Descriptor lookups over the patch table.
  uint32_t descriptorKindAt(uint64_t address, DTraceInstBlock** outBlock, bool preferBlock);
  // The same through the descriptor cache only.
  uint32_t lookUpDescriptor(uint64_t address, DTraceInstBlock** outBlock, bool preferBlock);

  uint32_t imageId;
  DemuxTextRange* textRanges;
  int32_t useCount;
  bool initDone;
  bool initResult;
  char* path;
  uint64_t pathStringIndex;
  bool hasEntryPatches;
  bool rewindorSupport;
  DemuxRegSaveRange* regSaveRanges;
  char** regSaveNames;
  int32_t regSaveCount;
  DemuxRegClobber* regClobbers;
  uint64_t regClobberCount;
  bool checksumRead;
  bool hasChecksum;
  uint32_t checksum;
  uint64_t checksumAddress;
  DemuxRegSaveRange* mallocInfo;
  PatchEntry* patches;
  uint32_t patchCount;
  uint32_t patchCapacity;
  FeeProc* feeProcs;
  int32_t feeProcCount;
  std::set<uint64_t> implicitBlockStarts;
  std::set<uint64_t> blockEnds;
  FeeProc* setjmpProc;
  FeeProc* longjmpProc;
  LogRoutine feeEntryRoutine;
  LogRoutine feeExitRoutine;
  LogRoutine allocRoutines[4];
  uint64_t feeEsStart;
  uint64_t feeEsEnd;
  DemuxDescriptorSlot descriptorCache[DEMUX_DESCRIPTOR_CACHE_SIZE];
  bool breakdotsBuilt;
  uint64_t* breakdots;
  uint32_t breakdotCount;
  uint32_t breakdotCapacity;
  BasicBlockInfo* basicBlockCache[DEMUX_BASIC_BLOCK_BUCKETS];
  uint64_t debugBreakAddress;
  // In front of the three lookups above; filled by them.
  mutable DemuxLookupCache lookupCache;
};

inline bool DemuxELFInfo::containsTextAddress(uint64_t address) const {
  DemuxLookupCache::Text& e = lookupCache.text[DemuxLookupCache::slot(address)];
  if (e.state == 0 || e.address != address) {
    e.address = address;
    e.state = inTextRange(address) ? 2 : 1;
  }
  return e.state == 2;
}

inline BasicBlockInfo* DemuxELFInfo::basicBlockAt(uint64_t address) {
  DemuxLookupCache::Block& e = lookupCache.blocks[DemuxLookupCache::slot(address)];
  if (e.block == nullptr || e.address != address) {
    BasicBlockInfo* block = findBasicBlock(address);
    e.address = address;
    e.block = block;
  }
  return e.block;
}

inline uint32_t DemuxELFInfo::descriptorKindAt(uint64_t address, DTraceInstBlock** outBlock,
                                               bool preferBlock) {
  DemuxLookupCache::Descriptor& e = lookupCache.descriptors[DemuxLookupCache::slot(address)];
  if (!e.valid || e.address != address) {
    DTraceInstBlock* block = nullptr;
    const uint32_t kind = lookUpDescriptor(address, &block, preferBlock);
    e = {address, block, kind, true};
  }
  if (outBlock != nullptr) *outBlock = e.block;
  return e.kind;
}

// --- text ranges and text page cache ---
constexpr int32_t TEXT_PAGE_SIZE = 512;
constexpr int32_t TEXT_PAGE_BUCKETS = 32768;

// Takes every loadable text section of the table's .dnm files; always true.
bool buildTextRanges(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable, uint64_t bias,
                     bool signExtend);

// --- executable image information ---
// The cached object of the path (exact comparison); constructed on a miss
// with rewindorSupport. Never null.
DemuxELFInfo* getDemuxELFInfo(const char* path, bool rewindorSupport);
// Empties the cache and the text page cache: a set-up's executables are
// read as a fresh process reads them, as the files are now (an IDE
// rebuilds them between runs at the same paths), with the history
// declarations, the profile prototypes and the messages their reading
// makes. No address space may refer to a cached object.
void forgetDemuxELFInfos();
// Forgets every cached text page (the images they came from are gone).
void forgetTextPages();
// The only cached object whose path's base name (after the last '/' or '\')
// is baseName (null read as ""); null when none or several match.
DemuxELFInfo* findDemuxELFInfo(const char* baseName);

// --- patch table, FEE procedures, breakdots and executable checksum ---
// Reads ".qxpepatch" into the patches array; false when the file or the
// section cannot be read.
bool buildPatchTable(DemuxELFInfo* elfInfo);
// The sorted breakdot list from the executable's line tables; always true.
bool buildBreakdots(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable);
// The FEE procedure list; always true.
bool buildFeeProcs(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable);
void findDebugBreak(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable);
// The procedure of the list with start <= address < end, or null.
FeeProc* findFeeProc(DemuxELFInfo* elfInfo, uint64_t address);
// Entry and exit points of the procedure [start, end) from its patches;
// false when it has neither.
bool findProcEntryExit(DemuxELFInfo* elfInfo, uint64_t start, uint64_t end, FeeProc* out);
// Bytes from an entry or exit patch's start to the point the FEE record
// stands for.
int32_t patchSkipOffset(const DemuxELFInfo* elfInfo, const PatchEntry* entry);
// The first breakdot in [from, to) and their number; null and 0 when none.
uint64_t* breakdotsInRange(DemuxELFInfo* elfInfo, uint64_t from, uint64_t to, int32_t* outCount);
bool readExecChecksum(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable, uint32_t* outChecksum,
                      uint64_t* outAddress);

// --- descriptor lookups ---
// The entry reached by merging the overlapping blocks around entry index.
PatchEntry* mergeOverlappingBlocks(DemuxELFInfo* elfInfo, uint32_t index);
// A block description whose items start with 'B' (after an implicit start
// word when it begins with 'I'); false for null.
bool isDeferredBlock(const uint8_t* data);
// Whether, inside [blockStart, blockEnd) and before pc, an exit point or a
// deferred-block target has been passed.
bool exitPassedInBlock(DemuxELFInfo* elfInfo, DemuxAddressSpace* addressSpace,
                       const FeeProc* feeProc, uint64_t pc, uint64_t blockStart,
                       uint64_t blockEnd);
bool deferredBlockBefore(DemuxELFInfo* elfInfo, uint64_t pc, uint64_t from);
// 0, 1, 2 or 3: where a delayed call-stack address lies relative to the FEE
// entry and exit points.
int32_t classifyCallStackPC(DemuxELFInfo* elfInfo, uint64_t pc, uint64_t callerPc,
                            DemuxAddressSpace* addressSpace);

// --- routines of the instruction-block, profiler and demux-run code ---
// Defined by those units; the image set-up and the decoders call them.
uint64_t buildDTraceInstBlock(DTraceInstBlock* block, const uint8_t* data, uint32_t length,
                              uint64_t patchAddress);
int32_t findDTraceInstBlock(DemuxAddressSpace* addressSpace, uint64_t pc, uint64_t* outStart,
                            uint64_t* outEnd, bool* outHas274, bool* outHas275);
void profilerAddELF(DemuxELFInfo* elfInfo, STSymbolTable* symbolTable);
const FeeProc* findFeeProcedure(DemuxELFInfo* elfInfo, DemuxAddressSpace* addressSpace,
                                uint64_t pc);
uint64_t followBlocksToProcedureEnd(uint64_t pc, const FeeProc* procedure,
                                    DemuxAddressSpace* addressSpace);

// --- image set-up ---
// Parses a register-save start symbol's name: up to three numbers (each
// followed by '_') then the name; numbers (4 entries, when given) receive
// them and -1; *endName (when given) receives the matching end symbol's
// name, an owned text. False when the name does not have that form.
bool parseRegSaveStartSymbol(const char* name, int32_t* numbers, char** endName);
// The numbers of a register-clobber symbol's name (after its prefix),
// followed by -1, as an owned array; null when there are more than 32.
int32_t* parseRegClobberNumbers(const char* name);
// Counts a logging routine's instructions from its start to its end around
// its TSC read and its copy loop (loopStart == loopEnd: no loop).
void countLogRoutine(LogRoutine* routine, uint64_t tscRead, uint64_t loopStart, uint64_t loopEnd);

// --- executable checksum check ---
// What the check needs of an address space.
struct ExecChecksumSubject {
  DemuxELFInfo* elfInfo;
  const char* name;  // null: the executable's base name
  bool isKernel;
  bool live;
  uint64_t aid;
  uint32_t uniquifier;
  bool recordChecksumKnown;  // the log's record carried a checksum
  uint32_t recordChecksum;
};
// Whether and how the check judged the live target's copy of the checksum.
struct ExecChecksumLiveFailure {
  bool checked = false;  // the live target's copy was read and judged
  bool read = false;     // read, and not the executable's checksum
  uint32_t target = 0;
  uint32_t expected = 0;  // the checksum it was compared with
};
// True when the address space may be used: the executable on the host is
// the one the target runs. liveFailure (when given) says whether the live
// target's copy was judged and how a false came from it; reportLive false
// keeps that judgement's message back (the caller decides by another).
bool verifyExecChecksum(const ExecChecksumSubject& addressSpace, STSymbolTable* symbolTable,
                        ExecChecksumLiveFailure* liveFailure = nullptr, bool reportLive = true);
// The message of such a failure, as the check gives it.
void reportExecChecksumLiveFailure(const ExecChecksumSubject& addressSpace,
                                   const ExecChecksumLiveFailure& failure);
