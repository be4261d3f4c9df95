// The x86-64 back end's view of target code: compact instruction records,
// basic blocks that begin at the compiler's instrumentation sequences, and a
// process-wide cache of at most 1024 decoded blocks. Every x86-64 operation
// reaches target code through the lookups declared here.
//
// Instrumentation instructions carry a segment-override prefix that does
// nothing in 64-bit mode (0x2E cs, 0x36 ss, 0x26 es, 0x3E ds); that byte is
// the instruction's marker. r14 holds the DTrace pointer, r15 and r13 are
// scratch.
//
// Single-threaded and not reentrant: the fetch buffer, the decoder's
// instdesc, the record free list and the cache are shared process state.
#pragma once
#include <cstdint>

class DemuxAddressSpace;
struct instdesc;

// --- instruction records ---

// info bits: the low four are the length in bytes.
enum : uint8_t {
  X64_INFO_LENGTH = 0x0F,
  X64_INFO_CONDITIONAL = 0x10,
  X64_INFO_STORE = 0x20,
  X64_INFO_LOAD = 0x40,
  X64_INFO_CONTROL = 0x80,
};

// kind bits.
enum : uint8_t {
  X64_KIND_INDIRECT = 0x01,        // indirect control transfer
  X64_KIND_UNINSTRUMENTED = 0x02,  // direct jump into uninstrumented code
  X64_KIND_FS_GS = 0x04,           // fs or gs segment override
  X64_KIND_DISABLED_NOP = 0x08,    // no-op inside a disabled FEE
  X64_KIND_DISABLED_JUMP = 0x10,   // the jump that disables an FEE
};

// Register-state slots (a 64-bit register takes its slot and the next).
enum : int32_t {
  X64_SLOT_RDI = 0,
  X64_SLOT_RSI = 4,
  X64_SLOT_RBP = 8,
  X64_SLOT_RBX = 16,
  X64_SLOT_RDX = 20,
  X64_SLOT_RCX = 24,
  X64_SLOT_RAX = 28,
  X64_SLOT_RIP = 36,
  X64_SLOT_EFLAGS = 44,
  X64_SLOT_EFLAGS_UNDEFINED = 46,
  X64_SLOT_RSP = 48,
  X64_SLOT_FS = 64,
  X64_SLOT_GS = 68,
  X64_SLOT_ST0 = 128,
  X64_SLOT_MXCSR = 192,
  X64_SLOT_XMM0 = 200,
  X64_SLOT_R8 = 300,
  X64_SLOT_R13 = 320,
  X64_SLOT_R14 = 324,
  X64_SLOT_R15 = 328,
  X64_SLOT_XMM8 = 400,
  X64_SLOT_NONE = 544,  // also the number of slots
};

// One decoded instruction.
struct X64Inst {
  uint64_t pc;
  int32_t mnemonic;  // X86_MN_*; X86_MN_INVALID for bytes that form nothing
  int32_t srcReg;    // slot of operand 1 (or its base register); X64_SLOT_NONE
  int32_t dstReg;    // slot of operand 2 (or its base register); X64_SLOT_NONE
  uint64_t imm;      // first immediate operand
  uint64_t disp;     // first memory displacement; a direct branch's offset
  int32_t size;      // bytes stored or loaded
  int32_t flagsRead;  // EFLAGS bits a conditional instruction reads
  uint8_t info;       // X64_INFO_*
  uint8_t marker;     // 0x26, 0x2E, 0x36, 0x3E or 0
  uint8_t kind;       // X64_KIND_*
  X64Inst* next;
  X64Inst* prev;
};

inline int32_t x64Length(const X64Inst* inst) { return inst->info & X64_INFO_LENGTH; }
inline bool x64IsStore(const X64Inst* inst) { return (inst->info & X64_INFO_STORE) != 0; }
inline bool x64IsLoad(const X64Inst* inst) { return (inst->info & X64_INFO_LOAD) != 0; }
inline bool x64IsControl(const X64Inst* inst) { return (inst->info & X64_INFO_CONTROL) != 0; }
inline bool x64IsConditional(const X64Inst* inst) {
  return (inst->info & X64_INFO_CONDITIONAL) != 0;
}

// One decoded basic block; it owns its chain of records.
struct X64Block {
  DemuxAddressSpace* key;
  uint64_t start;
  uint64_t end;  // pc + length of the last instruction
  int32_t count;
  X64Inst* first;
  X64Inst* last;
  X64Inst* cursor;  // the instruction found last
  X64Block* newer;  // recency list
  X64Block* older;
};

constexpr int32_t X64_CACHE_BLOCKS = 1024;
constexpr int32_t X64_FETCH_BYTES = 15;

// --- instrumentation byte sequences ---

constexpr int32_t X64_BLOCK_ENTRY_LENGTH = 17;
constexpr int32_t X64_MARKER_RECORD_LENGTH = 13;
constexpr int32_t X64_SEQUENCE_START_LENGTH = 8;
constexpr int32_t X64_NOP_PAIR_LENGTH = 10;
constexpr int32_t X64_NOP_RUN_LENGTH = 15;
// cs lea -7(%rip),%r15; cs mov %r15,(%r14); cs lea 8(%r14),%r14
extern const uint8_t x64BlockEntrySequence[X64_BLOCK_ENTRY_LENGTH];
// cs movq $0x111,(%r14); cs lea 8(%r14),%r14
extern const uint8_t x64MarkerRecordSequence[X64_MARKER_RECORD_LENGTH];
// ds mov $0x114,%r15
extern const uint8_t x64SequenceStartMove[X64_SEQUENCE_START_LENGTH];
// two 5-byte no-ops
extern const uint8_t x64NopPair10[X64_NOP_PAIR_LENGTH];
// nop; nopl (%rax); xchg %ax,%ax; nopw 0(%rax,%rax,1)
extern const uint8_t x64NopRun15[X64_NOP_RUN_LENGTH];

// Backward step of the block-start search, by byte value.
extern int32_t x64SkipTable[256];
// Fills x64SkipTable (the back end's init calls it; lookups call it too
// when it is still empty).
void x64BuildSkipTable();

// --- code reads and decoding ---

// Bytes read at address (0 for address 0); as null means the current
// address space.
int32_t x64ReadCode(DemuxAddressSpace* as, uint64_t address, uint8_t* buffer, int32_t length);
// Whether the length bytes at address equal bytes; a length of 65 or more
// panics "sequence too long".
bool x64MatchBytes(DemuxAddressSpace* as, uint64_t address, const uint8_t* bytes, int32_t length);
// A new record of the instruction at pc, null when it does not decode.
X64Inst* x64DecodeInstruction(DemuxAddressSpace* as, uint64_t pc);
// Returns first and every record after it to the free list; null accepted.
void x64FreeInstructions(X64Inst* first);
// The block decoded from start (not cached); null when the first decode
// fails. last and count may be null.
X64Inst* x64DecodeBlock(DemuxAddressSpace* as, uint64_t start, X64Inst** last, int32_t* count);
// Start of the instrumented block holding address; 0 when none.
uint64_t x64FindBlockStart(DemuxAddressSpace* as, uint64_t address);
// The cached block holding address, decoded and cached when needed.
X64Block* x64LookupBlock(DemuxAddressSpace* as, uint64_t address);
// The record of the instruction starting exactly at address.
X64Inst* x64FindInstruction(DemuxAddressSpace* as, uint64_t address);

// --- classification ---

// True for a direct jump into uninstrumented code; marks disabled-FEE
// jumps on the way.
bool x64ClassifyJump(DemuxAddressSpace* as, X64Inst* inst);
// mov %fs/%gs into r15/r13, or of it with itself, jz +9.
bool x64IsSegmentSkip(const X64Inst* inst);
// EFLAGS bits tested by a condition number (low four bits of a Jcc).
int32_t x64ConditionFlags(int32_t condition);
// Memory operand size in bytes of an x87 (or fxsave-family) instruction.
int32_t x64FloatOperandSize(const instdesc* desc);
// Register-state slot of a decoder register; X64_SLOT_NONE for others.
int32_t x64RegStateIndex(int32_t reg);
// Sets or clears the slot's known-value bit; nothing when the operations
// table has no register state.
void x64SetSlotBit(uint32_t* state, int32_t slot, bool on);
// The store recogniser of the instrumentation: the control word stored,
// -1 for a block-entry record, 0 for no match. Defined with the blocks
// because block decoding uses it.
int32_t x64MatchInstrumentationStore(const X64Inst* inst, bool exactStart, uint8_t marker,
                                     bool allowDisp);

// The back end's fatal stop: "ta_dt_arch_x64 panic: <text>" to stderr then
// stdout, then status 1 through the exit hook.
[[noreturn]] void x64Panic(const char* format, ...);

// --- cache inspection and release ---

// Newest and oldest cached blocks (null when empty); walk with older/newer.
X64Block* x64NewestBlock();
X64Block* x64OldestBlock();
int32_t x64CachedBlockCount();
// Frees every cached block, its records and the free list of records (at
// exit; tests and fuzz inputs between cases).
void x64ReleaseDecodeCache();
// Frees the blocks of an address space that is going away. The cache is
// keyed by the object's address, which the next address space may get.
void x64ForgetAddressSpace(DemuxAddressSpace* as);
