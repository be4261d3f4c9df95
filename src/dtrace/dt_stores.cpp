// Stores: the store-pair encoding and its checks, the store queue through
// which the look-ahead hands the stores of interrupted instructions to the
// primary, the fix-ups that replay them, volatile loads and the memory-access
// records.
//
// A store pair (w1, w2), w1 read first, encodes its size in w1: below 256 a
// byte (data w1 at w2); the size codes at the top of the address range a
// halfword (and with 8-byte words a 32-bit store) at w2; anything else a
// full word (data w2 at w1).
#include <cstring>
#include <new>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/dt_ind_backend.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

static_assert(sizeof(DTraceStoreNode) == 48, "a store-queue node is four values and two links");

namespace {

// Words of "demuxed_dtrace" written here.
enum : uint64_t {
  WORD_STORE_INTO_CHUNK = 260,
  WORD_ILLEGAL_STORE = 261,
  WORD_UNIFIED_MARK = 510,
  WORD_STORE_RECORD = 511,
};

// Access kinds.
enum : uint32_t {
  KIND_ACCESS_FIRST = 336,
  KIND_ACCESS_LAST = 341,
  KIND_KAVRO_PAYLOAD = 257,
};

// Task records of volatile loads.
enum : uint32_t {
  RECORD_VOL_LOAD = 780,
  RECORD_LARGE_LOAD_START = 784,
  RECORD_LARGE_LOAD_DATA = 788,
};

constexpr int32_t FIXUP_HEADER_BYTES = 24;
constexpr int32_t VALUE_RECORD_HEAD_BYTES = 56;
// The largest store a fix-up replays (step by step at most 64 bytes with
// 8-byte words; segmented stores are smaller still).
constexpr int32_t FIXUP_MAX_DATA = 256;

[[noreturn]] void panicAt(int32_t line) {
  ERROR_EXIT(-1, "PANIC @ %s(%d)\n", "vantrel_dtrace", line);
}

int32_t wordSize() { return demux_dtrace_word_size == 8 ? 8 : 4; }

bool bigEndianTarget() { return demux_target_big_endian != 0; }

bool lookaheadPass() {
  return vantrel_lookahead_instance != nullptr &&
         vantrel_current_instance == vantrel_lookahead_instance;
}

// The DTrace cursor the core keeps for the decoder.
static_assert(sizeof(DTraceCoreCursor) <= sizeof(DemuxCoreState::dtraceCursor) &&
                  alignof(DTraceCoreCursor) <= 8,
              "the core's cursor storage holds the cursor");
DTraceCoreCursor* cursorOf(DemuxCoreState* core) {
  return std::launder(reinterpret_cast<DTraceCoreCursor*>(core->dtraceCursor));
}

const DTArchOps* ops() { return dt_arch_ops; }

uint64_t loadLE(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

uint64_t loadTarget(const uint8_t* p, int32_t n) { return targetValueAt(p, n); }

void storeLE(uint8_t* p, uint64_t v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reverses the bytes of each whole unit of the first count bytes.
void swapUnits(uint8_t* p, int32_t count, int32_t unit) {
  if (unit <= 1) return;
  for (int32_t at = 0; at + unit <= count; at += unit) {
    for (int32_t i = 0, j = unit - 1; i < j; ++i, --j) {
      uint8_t t = p[at + i];
      p[at + i] = p[at + j];
      p[at + j] = t;
    }
  }
}

// A store pair decoded (decodeStorePair, inline for the store path).
inline DTraceStorePair decodePair(uint64_t w1, uint64_t w2) {
  if (w1 < 256) return {w2, w1, 1};
  if (wordSize() == 4) {
    if (w1 > 0xFFFEFFFFull) return {w2, w1 & 0xFFFF, 2};
    return {w1, w2 & 0xFFFFFFFFull, 4};
  }
  if (w1 >> 32 == 0xFFFFFFFEull) return {w2, (w1 >> 16) & 0xFFFF, 2};
  if (w1 >= 0xFFFFFFFF00000000ull) return {w2, ~w1 & 0xFFFFFFFFull, 4};
  return {w1, w2, 8};
}

// The address of a store pair: w2 for the size-coded forms, else w1.
uint64_t storeAddress(uint64_t w1, uint64_t w2) { return decodePair(w1, w2).address; }

// The piece size at the end of a remaining byte count of a segmented store;
// 0 when none fits.
int32_t pieceSize(uint64_t remaining) {
  if (remaining & 1) return 1;
  if (remaining & 2) return 2;
  if (wordSize() == 4 || (remaining & 4)) return 4;
  if (wordSize() == 8 && remaining >= 8) return 8;
  return 0;
}

bool storeRecordQueued(const TaskDTraceState* state) {
  if (state->dtqCount == 0) return false;
  uint64_t first = state->dtq[0];
  return first < 256 || first > 4095 || (first >= 320 && first <= 326) || first == 334;
}

void discardQueue(TaskDTraceState* state) {
  state->dtqCount = 0;
  state->dtqLength = -1;
}

// The pairs of the n-byte store pending at pc that the passes exchange at a
// kernel record: the whole store, unless the task stopped inside a record
// of separate pairs. There the pairs logged wholly after the stop were read
// before the record as stores of their own, and only the pair the stop cut
// and the older ones are left. A record of several words (320 ... 326) is
// executed whole below the stop, its opcode queued above it. Both passes
// count so, from what both have read.
int32_t pairsLeftBelow(const TaskDTraceState* state, uint64_t pc, int32_t n) {
  const DTArchOps* a = ops();
  const int32_t total = n / wordSize();
  if (total < 2 || a->FragmentedStoreInstrumentationInternal_ == nullptr) return total;
  if (a->StoreHasntHappenedYet != nullptr && a->StoreHasntHappenedYet(pc) != 0) return total;
  if (state->dtqCount > 0 && state->dtq[0] >= 256 && state->dtq[0] <= 4095) return total;
  int32_t width = 0, older = 0;
  if (!a->FragmentedStoreInstrumentationInternal_(pc, &width, &older, 2) || width != n)
    return total;
  const int32_t left = (older + 1) / 2;
  return left > 0 && left < total ? left : total;
}

DTraceStoreNode* g_head = nullptr;
DTraceStoreNode* g_tail = nullptr;

void unlinkNode(DTraceStoreNode* node) {
  if (node->prev != nullptr) node->prev->next = node->next;
  else g_head = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  else g_tail = node->prev;
  gen_free_hook(node);
}

// A fix-up in host order: the record's fields and the stored data bytes.
struct Fixup {
  uint64_t pc;
  uint64_t tid;
  uint64_t address;
  uint8_t data[FIXUP_MAX_DATA];
  int32_t dataBytes;  // available in data
  // The data came in target byte order and still needs its units swapped.
  bool swapData;
  // Rebuilt from the pairs older than a stop inside a record of separate
  // pairs: the bytes of the store's lower part they give; 0 for a whole
  // store.
  int32_t partBytes;
};

// An 8-byte value of the data: the first data word is the upper half on
// big-endian targets and on the primary pass (whose rebuilt records place
// it so), the second otherwise.
uint64_t dataDoubleWord(const uint8_t* p) {
  uint64_t first = loadLE(p, 4);
  uint64_t second = loadLE(p + 4, 4);
  if (bigEndianTarget() || !lookaheadPass()) return first << 32 | second;
  return second << 32 | first;
}

uint64_t dataValue(const uint8_t* p, int32_t size) {
  return size == 8 ? dataDoubleWord(p) : loadLE(p, size);
}

void applyFixup(DemuxCoreState* core, Fixup& f);

}  // namespace

DTraceStorePair decodeStorePair(uint64_t w1, uint64_t w2) { return decodePair(w1, w2); }

// ------------------------------------------------------------ the queue

void storeQueuePush(uint64_t tid, uint64_t w1, uint64_t w2, uint64_t pc) {
  auto* node = static_cast<DTraceStoreNode*>(gen_alloc_hook(1, sizeof(DTraceStoreNode)));
  node->w1 = w1;
  node->w2 = w2;
  node->tid = tid;
  node->pc = pc;
  node->prev = g_tail;
  node->next = nullptr;
  if (g_tail != nullptr) g_tail->next = node;
  else g_head = node;
  g_tail = node;
  lookaheadStoreQueued(node);
}

DTraceStoreNode* storeQueueFind(uint64_t tid, int32_t n) {
  for (DTraceStoreNode* p = g_head; p != nullptr; p = p->next) {
    if (p->tid != tid) continue;
    if (n-- == 0) return p;
  }
  return nullptr;
}

bool storeQueuePop(uint64_t tid, uint64_t* w1, uint64_t* w2, uint64_t* pc) {
  DTraceStoreNode* node = lookaheadFind(tid, 0);
  if (node == nullptr) return false;
  if (w1 != nullptr) *w1 = node->w1;
  if (w2 != nullptr) *w2 = node->w2;
  if (pc != nullptr) *pc = node->pc;
  unlinkNode(node);
  return true;
}

void storeQueueClear() {
  while (g_head != nullptr) unlinkNode(g_head);
}

// ------------------------------------------------------------ stores

void enqueueStore(TaskDTraceState* state, uint64_t w1, uint64_t w2, DemuxCoreState* core) {
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  if (state->storesToEnqueue > 0) {
    // The look-ahead captures the interrupted instruction's stores.
    state->storesToEnqueue--;
    uint64_t tid = task != nullptr ? task->uniqueTid : 0;
    storeQueuePush(tid, w1, w2, state->enqueuePC);
    kernelRecordLogPrintf("\ttid=0x%I64x pc=0x%I64x enqueue 0x%I64x 0x%I64x\n",
                          task != nullptr ? task->tid : 0, state->enqueuePC, w1, w2);
    computePreimagePC(state, state->enqueuePC);
    // Every pair of the store is filed under its PC, and the PC stays armed
    // until the last one is taken.
    if (state->storesToEnqueue == 0) state->enqueuePC = 0;
  }

  const uint64_t address = storeAddress(w1, w2);
  if (core != nullptr) setUnistoreBase(core, address);

  bool intoChunk = false;
  const ULMetaData* md = demux_log_metadata;
  if (md != nullptr && !md->singleAperture && address >= md->apertureLow &&
      address < md->apertureHigh)
    demuxFatalError("Illegal app store to global trace aperture; aborting");
  if (core != nullptr && address >= core->apertureStart && address < core->apertureEnd) {
    // A store over the chunk being decoded: the decode stops at that word.
    intoChunk = true;
    uint64_t i = (address - core->apertureStart) / 4;
    if (core->taskIndex >= 0 && i <= static_cast<uint64_t>(core->taskIndex)) {
      if (!core->apertureHit || static_cast<uint64_t>(core->apertureHitIndex) < i)
        core->apertureHitIndex = static_cast<int32_t>(i);
      core->apertureHit = true;
    }
  }

  if (lookaheadPass()) return;

  if (intoChunk && dtraceOutputOpen()) {
    writeDTraceWord(WORD_STORE_INTO_CHUNK);
  } else {
    DemuxELFInfo* image = state->addressSpace != nullptr ? state->addressSpace->elfInfo : nullptr;
    bool inText = image != nullptr && image->containsTextAddress(address);
    if (address >= 4096 && address <= demux_address_mask && !inText) {
      const uint64_t record[4] = {WORD_STORE_RECORD, WORD_STORE_RECORD, w2, w1};
      writeDTraceRecord(record, 4);
      return;
    }
    gen_warning("Illegal memory store record address: 0x%I64x", address);
    writeDTraceWord(WORD_ILLEGAL_STORE);
  }
  flushDTraceOutput();
}

void enqueueSizedStore(TaskDTraceState* state, DemuxCoreState* core, uint64_t address,
                       uint64_t value, int32_t size) {
  const int32_t w = wordSize();
  if (size == 1) {
    enqueueStore(state, value & 0xFF, address, core);
  } else if (size == 2) {
    uint64_t data = value & 0xFFFF;
    uint64_t w1 = w == 4 ? 0xFFFF0000ull + data : 0xFFFFFFFE00000000ull + data * 65536;
    enqueueStore(state, w1, address, core);
  } else if (size == 4 && w == 8) {
    enqueueStore(state, 0xFFFFFFFF00000000ull | (~value & 0xFFFFFFFFull), address, core);
  } else if (size == w) {
    enqueueStore(state, address, w == 4 ? value & 0xFFFFFFFFull : value, core);
  } else {
    panicAt(__LINE__);
  }
}

// ------------------------------------------------------------ store widths

int32_t storeWordsAt(uint64_t pc) {
  const DTArchOps* a = ops();
  if (a == nullptr) return 0;
  int32_t size = a->StoreHasntHappenedYet != nullptr ? a->StoreHasntHappenedYet(pc) : 0;
  if (size != 0) {
    // Atomic operations have their own records.
    DTAtomicOuts none{};
    if (a->DetectAtomicInstrumentation != nullptr && a->DetectAtomicInstrumentation(pc, &none))
      return 0;
    return size;
  }
  if (a->FragmentedStoreInstrumentationInternal_ != nullptr &&
      !a->FragmentedStoreInstrumentationInternal_(pc, &size, nullptr, 2))
    size = 0;
  if (size != 0) return size;
  if (a->PreimageLoaded == nullptr) return 0;
  if (!a->PreimageLoaded(pc, &size)) return 0;
  return size > wordSize() ? 0 : size;
}

void computePreimagePC(TaskDTraceState* state, uint64_t pc) {
  const DTArchOps* a = ops();
  if (a == nullptr || a->PreimageLoaded == nullptr) return;
  state->preimagePC = 0;
  while (storeWordsAt(pc) != 0) {
    state->preimagePC = pc;
    uint64_t previous = a->PreviousPC != nullptr ? a->PreviousPC(pc) : pc;
    // Code runs upwards: a step that does not go down ends the run.
    if (previous >= pc) break;
    pc = previous;
  }
  if (state->preimagePC != 0 && !a->PreimageLoaded(state->preimagePC, nullptr))
    state->preimagePC = 0;
}

// ------------------------------------------------------------ capture and pull

namespace {

// The store instruction whose record holds pc (pc itself at the store):
// the first store from pc on, a store pending at every step; pc when none
// is found.
uint64_t storeOf(uint64_t pc) {
  const DTArchOps* a = ops();
  if (a == nullptr || a->StoreHasntHappenedYet == nullptr || a->NextPC == nullptr) return pc;
  uint64_t p = pc;
  for (int32_t i = 0; i < 32; ++i) {
    if (a->StoreHasntHappenedYet(p) != 0) return p;
    if (storeWordsAt(p) == 0) return pc;
    const uint64_t next = a->NextPC(p);
    if (next <= p) return pc;
    p = next;
  }
  return pc;
}

}  // namespace

// A kernel record older than the one that took the store can only name
// where the task last stood, which may be another PC of the same record (a
// switch inside it): the task cannot stand at that store again without
// entering a block either.
bool storeTaken(const DemuxTask* task, uint64_t pc) {
  const uint64_t taken = task->storeTakenPc;
  if (taken == 0) return false;
  if (pc == taken) return true;
  return storeOf(pc) == storeOf(taken);
}

namespace {

// The store at pc is the one the kernel fixed up (see fixedUpStorePc).
bool storeFixedUp(const DemuxTask* task, uint64_t pc) {
  const uint64_t fixed = task->fixedUpStorePc;
  return fixed != 0 && (pc == fixed || storeOf(pc) == storeOf(fixed));
}

}  // namespace

void enqueueStoresForPC(DemuxCoreState* core, uint64_t pc) {
  DemuxTask* task = core->current_task;
  const DTArchOps* a = ops();
  if (task == nullptr || a == nullptr) return;
  TaskDTraceState* state = &task->dtrace;
  dt_current_as = state->addressSpace;
  if (state->eatCount != 0 || pc == state->preimagePC || storeTaken(task, pc) ||
      storeFixedUp(task, pc))
    return;
  computePreimagePC(state, pc);
  int32_t n = storeWordsAt(pc);
  if (n == 0) return;
  // Below a stop inside the record being captured lie that record's pairs
  // only, all of them counted when the capture was armed. The primary is
  // still eating that record at this kernel record and takes nothing: this
  // PC is not taken, and an older record that names it again pulls.
  if (state->storesToEnqueue > 0) return;
  state->enqueuePC = pc;
  // Taken here, at the kernel record, as the primary pulls it at the same
  // record: an older interruption that names this PC again must not arm a
  // second capture, whether or not this one has found all its pairs yet.
  task->storeTakenPc = pc;
  task->fixupTakenPc = 0;
  const int32_t w = wordSize();
  if (a->StorePreimageIsSegmented != nullptr &&
      a->StorePreimageIsSegmented(n, state->addressSpace, pc, nullptr))
    state->storesToEnqueue =
        static_cast<int32_t>(dt_StorePieceCount(static_cast<uint64_t>(n)));
  else
    state->storesToEnqueue = n < w ? 1 : pairsLeftBelow(state, pc, n);
  kernelRecordLogPrintf("\ttid=0x%I64x, pc=0x%I64x, stores to enqueue = %d\n", task->tid, pc,
                        state->storesToEnqueue);
}

bool pullPreimage(DemuxCoreState* core, uint64_t pc) {
  DemuxTask* task = core->current_task;
  const DTArchOps* a = ops();
  if (task == nullptr || a == nullptr) return true;
  TaskDTraceState* state = &task->dtrace;
  dt_current_as = state->addressSpace;
  if (state->eatCount != 0 || pc == state->preimagePC || storeTaken(task, pc) ||
      storeFixedUp(task, pc))
    return true;
  computePreimagePC(state, pc);
  const int32_t n = storeWordsAt(pc);
  if (n == 0) return true;
  const int32_t w = wordSize();
  const uint64_t key = task->uniqueTid;
  uint64_t w1 = 0, w2 = 0, popped = 0;
  // No record of the store: where the look-ahead read the whole log without
  // it (logged before the log begins), the store is not written and the
  // decode goes on; where the look-ahead stopped short, the run stops here
  // and the trace older than this point is lost. Said either way.
  bool lost = false;
  auto pop = [&](uint64_t* p1, uint64_t* p2) {
    if (storeQueuePop(key, p1, p2, &popped)) return true;
    lost = demux_lookahead_starved;
    if (lost)
      gen_warning("Core %I64d: no record of the store at 0x%I64x was found; the trace older "
                  "than it is lost",
                  static_cast<int64_t>(core->core), pc);
    else
      gen_warning("Core %I64d: no record of the store at 0x%I64x is in the log; the store is "
                  "not written",
                  static_cast<int64_t>(core->core), pc);
    return false;
  };

  if (n > 8 && a->eatsBeforeStore != 0) {
    // The record of a large store is written before it runs: its pairs are
    // stored as they are, and the record is eaten when the stream resumes.
    state->eatCount = n / w + 2;
    for (int32_t i = 0; i < n / w; ++i) {
      if (!pop(&w1, &w2)) {
        // No record in the log to eat either.
        state->eatCount = 0;
        return !lost;
      }
      enqueueStore(state, w1, w2, core);
    }
    PopDeferredDTraceUntil(core, pc, false, true);
    task->storeTakenPc = pc;
    task->fixupTakenPc = 0;
    return true;
  }

  if (n > FIXUP_MAX_DATA) panicAt(__LINE__);
  Fixup f{};
  f.pc = pc;
  f.tid = task->tid;
  f.dataBytes = n;
  f.swapData = false;

  if (a->StorePreimageIsSegmented != nullptr &&
      a->StorePreimageIsSegmented(n, state->addressSpace, pc, nullptr)) {
    uint64_t pieces = dt_StorePieceCount(static_cast<uint64_t>(n));
    int32_t remaining = n;
    bool first = true;
    for (; pieces > 0; --pieces) {
      int32_t expected = pieceSize(static_cast<uint64_t>(remaining));
      if (remaining == 0 || expected == 0 || expected > remaining)
        demuxFatalError("DemuxCoreState::pullPreimage OddPI");
      if (!pop(&w1, &w2)) return !lost;
      DTraceStorePair d = decodeStorePair(w1, w2);
      if (d.size != expected) demuxFatalError("DemuxCoreState::pullPreimage OddPI");
      if (!first && d.address + static_cast<uint64_t>(d.size) != f.address) panicAt(__LINE__);
      f.address = d.address;
      first = false;
      remaining -= expected;
      uint8_t* at = f.data + remaining;
      if (expected == 8) {
        storeLE(at, d.data >> 32, 4);
        storeLE(at + 4, d.data, 4);
      } else {
        storeLE(at, d.data, expected);
      }
    }
    if (remaining != 0) demuxFatalError("DemuxCoreState::pullPreimage OddPI");
  } else if (n > w) {
    const int32_t pairs = pairsLeftBelow(state, pc, n);
    if (pairs < n / w) f.partBytes = f.dataBytes = pairs * w;
    if (w == 4 && n == 8 && pairs == 2) {
      uint64_t firstW2 = 0;
      if (!pop(&w1, &firstW2)) return !lost;
      if (!pop(&w1, &w2)) return !lost;
      storeLE(f.data, w2, 4);
      storeLE(f.data + 4, firstW2, 4);
      f.address = w1;
    } else {
      for (int32_t slot = pairs - 1; slot >= 0; --slot) {
        if (!pop(&w1, &w2)) return !lost;
        uint8_t* at = f.data + slot * w;
        if (w == 8) {
          storeLE(at, w2 >> 32, 4);
          storeLE(at + 4, w2, 4);
        } else {
          storeLE(at, w2, 4);
        }
        f.address = w1;
      }
    }
  } else {
    if (!pop(&w1, &w2)) return !lost;
    kernelRecordLogPrintf("\ttid=0x%I64x pc=0x%I64x dequeue 0x%I64x 0x%I64x\n", task->tid, pc,
                          w1, w2);
    // Tested before the variadic call, which every store would pay.
    if (popped != pc)
      GEN_ASSERT(false, "PC mismatch in enqueued store (0x%I64x != 0x%I64x)!\n", popped, pc);
    DTraceStorePair d = decodeStorePair(w1, w2);
    f.address = d.address;
    if (d.size == 8) {
      storeLE(f.data, d.data >> 32, 4);
      storeLE(f.data + 4, d.data, 4);
    } else {
      storeLE(f.data, d.data, d.size);
    }
  }

  setUnistoreBase(core, f.address);
  applyFixup(core, f);
  // The stop cut the store's record: its newer words, read before this
  // kernel record, wait in the queue, and the look-ahead paired them with
  // the older ones it captured. Only those older words are left to eat
  // (eaten whole, the record's rest would take the next older store's words
  // with it). Where records come before their stores, also when the queue
  // holds as many words as the eat (an unaligned store's partial word
  // aside).
  const int32_t read = static_cast<int32_t>(state->dtqCount);
  if (state->eatCount > 0 && read > 0 && storeRecordQueued(state) &&
      (read < state->eatCount || (a->eatsBeforeStore != 0 && !state->partialStorePending))) {
    state->eatCount = read < state->eatCount ? state->eatCount - read : 0;
    discardQueue(state);
  }
  computePreimagePC(state, pc);
  task->storeTakenPc = pc;
  task->fixupTakenPc = 0;
  return true;
}

void noteStoreRecordRead(DemuxCoreState* core, const TaskDTraceState* state, uint64_t w1,
                         uint64_t w2) {
  DemuxTask* task = core != nullptr ? core->current_task : nullptr;
  const uint64_t at = state->tracedPC;
  // Where only the task's words brought the trace since its last block
  // entry, no kernel record names its PC: asked first, as every store pair
  // read passes here and the record's walk is dear.
  if (task == nullptr || !task->tracePlaced || at == 0 || task->storeTakenPc == at) return;
  const int32_t n = storeWordsAt(at);
  if (n == 0) return;
  if (n <= wordSize() && decodeStorePair(w1, w2).size != n) return;
  // An older kernel record that names this PC again (the task's last known
  // position) came before the record, not at the store.
  task->storeTakenPc = at;
  task->fixupTakenPc = 0;
}

// ------------------------------------------------------------ fix-ups

void applyStoreFixup(DemuxCoreState* core, const uint8_t* record, int32_t length) {
  if (record == nullptr || length < FIXUP_HEADER_BYTES)
    demuxFatalError("DTRACE_FIXUP record of %d bytes is too short.", length);
  Fixup f{};
  // The kernel writes the record in target byte order. The primary only
  // replays records it rebuilt itself, in host order.
  const bool targetOrder = lookaheadPass();
  f.pc = targetOrder ? loadTarget(record, 8) : loadLE(record, 8);
  f.tid = targetOrder ? loadTarget(record + 8, 8) : loadLE(record + 8, 8);
  f.address = targetOrder ? loadTarget(record + 16, 8) : loadLE(record + 16, 8);
  f.dataBytes = length - FIXUP_HEADER_BYTES;
  if (f.dataBytes > FIXUP_MAX_DATA) f.dataBytes = FIXUP_MAX_DATA;
  std::memcpy(f.data, record + FIXUP_HEADER_BYTES, static_cast<size_t>(f.dataBytes));
  f.swapData = targetOrder && bigEndianTarget();
  applyFixup(core, f);
}

namespace {

void applyFixup(DemuxCoreState* core, Fixup& f) {
  DTraceCoreCursor* cursor = cursorOf(core);
  DemuxTask* task = core->current_task;
  const DTArchOps* a = ops();
  if (task == nullptr || task->addressSpace == nullptr || !task->addressSpace->rewindorSupport ||
      a == nullptr) {
    cursor->dtraceResumed = false;
    return;
  }
  TaskDTraceState* state = &task->dtrace;
  DemuxAddressSpace* as = state->addressSpace;
  dt_current_as = as;
  const bool lookahead = lookaheadPass();
  const int32_t w = wordSize();
  kernelRecordLogPrintf("\ttid=0x%I64x, pc=0x%I64x\n", f.tid, f.pc);

  const bool resumed = cursor->dtraceResumed;
  // The same fix-up again without a resume in between.
  if (lookahead && !resumed && f.pc == task->lastFixupPC) return;

  if (a->IsStoreAndBranchFromDeferred != nullptr) {
    uint64_t descriptor = a->IsStoreAndBranchFromDeferred(f.pc);
    if (descriptor != 0) {
      DemuxELFInfo* image = as != nullptr ? as->elfInfo : nullptr;
      DTraceInstBlock* block = nullptr;
      if (image != nullptr &&
          image->descriptorKindAt(descriptor, &block, true) == PATCH_KIND_DTRACE_BLOCK &&
          block != nullptr) {
        handleDeferredDTraceEntry(core, descriptor, block);
        dt_current_as = as;
      } else {
        gen_warning("IsStoreAndBranchFromDeferred returned a non-deferred descriptor");
      }
    }
  }

  PopDeferredDTraceUntil(core, f.pc, false, true);
  if (a->StoreHasntHappenedYet != nullptr && a->StoreHasntHappenedYet(f.pc) > w)
    PopDeferredDTraceUntil(core, f.pc, false, true);
  dt_current_as = as;
  task->lastFixupPC = f.pc;
  cursor->dtraceResumed = false;

  // The store's size and the words its instrumentation still has to write.
  int32_t s = 0;
  if (state->eatCount <= 0) {
    s = a->StoreHasntHappenedYet != nullptr ? a->StoreHasntHappenedYet(f.pc) : 0;
    DTAtomicOuts none{};
    bool atomic = a->DetectAtomicInstrumentation != nullptr &&
                  a->DetectAtomicInstrumentation(f.pc, &none);
    if (s == 0 || atomic) {
      int32_t eat = 0;
      bool answered = a->FragmentedStoreInstrumentationInternal_ != nullptr &&
                      a->FragmentedStoreInstrumentationInternal_(f.pc, &s, &eat, 2);
      if (answered) {
        state->eatCount = eat;
        // The lower part of a store the stop cut, rebuilt from the pairs
        // older than it, is written here, for the stretch that ran it,
        // whether or not the stop cut a pair.
        if (s != 0 && state->dtqCount == 0 && f.partBytes == 0) {
          s = 0;
          state->eatCount = 0;
        }
        if (s != 0 && f.partBytes > 0) s = f.partBytes;
        if (storeRecordQueued(state)) discardQueue(state);
        state->lastRegSP = 0;
      } else if (!storeRecordQueued(state)) {
        s = 0;
        state->eatCount = 0;
      } else if (a->PreimageLoaded != nullptr) {
        if (a->PreimageLoaded(f.pc, &s)) {
          discardQueue(state);
          state->eatCount = 0;
          state->lastRegSP = 0;
        } else {
          s = 0;
          state->eatCount = 0;
        }
      } else {
        s = 0;
        state->eatCount = 0;
      }
    } else {
      // A plain store.
      uint8_t kind = 0;
      uint32_t sizeWord = 0;
      if (unistoreAtPC(core, f.pc, &kind)) {
        state->eatCount = kind;
      } else if (a->StorePreimageIsSegmented != nullptr &&
                 a->StorePreimageIsSegmented(s, as, f.pc, &sizeWord)) {
        state->eatCount = static_cast<int32_t>(dt_StoreRecordLength(sizeWord, nullptr, nullptr));
      } else if (s > 8) {
        state->eatCount = s / w + 2;
      } else {
        state->eatCount = s > w ? 4 : 2;
        if (s <= w && f.address % static_cast<uint64_t>(s) != 0) state->partialStorePending = true;
      }
      task->fixupEatsRecord = true;
      state->lastRegSP = 0;
      dt_current_as = as;
    }
  }
  if (s <= 0) return;
  if (s > f.dataBytes) demuxFatalError("DTRACE_FIXUP record holds fewer data bytes than its store.");

  if (f.swapData) swapUnits(f.data, s, s < 4 ? s : 4);

  cursor->currentPC = f.pc;
  advanceTaskToPC(core, task, f.pc);
  dt_current_as = as;

  if (a->StorePreimageIsSegmented != nullptr &&
      a->StorePreimageIsSegmented(s, as, f.pc, nullptr)) {
    // Cut from the end, smallest pieces first.
    int32_t remaining = s;
    while (remaining > 0) {
      int32_t b = pieceSize(static_cast<uint64_t>(remaining));
      if (b == 0 || b > remaining) panicAt(__LINE__);
      remaining -= b;
      enqueueSizedStore(state, core, f.address + static_cast<uint64_t>(remaining),
                        dataValue(f.data + remaining, b), b);
    }
    return;
  }

  if (w == 8 && s > 8 && s <= 64) {
    for (int32_t i = s / 8 - 1; i >= 0; --i)
      enqueueSizedStore(state, core, f.address + 8 * static_cast<uint64_t>(i),
                        dataDoubleWord(f.data + 8 * i), 8);
  } else if (w == 4 && s > 8 && s <= 64 && s % 4 == 0) {
    // A block store with 4-byte words (an stm of three or more registers):
    // each word from the last to the first, as 8-byte words do above.
    for (int32_t i = s / 4 - 1; i >= 0; --i)
      enqueueSizedStore(state, core, f.address + 4 * static_cast<uint64_t>(i),
                        loadLE(f.data + 4 * i, 4), 4);
  } else if (s == 8 && w == 8) {
    enqueueSizedStore(state, core, f.address, dataDoubleWord(f.data), 8);
  } else if (s == 8 && w == 4) {
    enqueueSizedStore(state, core, f.address + 4, loadLE(f.data + 4, 4), 4);
    enqueueSizedStore(state, core, f.address, loadLE(f.data, 4), 4);
  } else if (s == 4 || s == 2 || s == 1) {
    enqueueSizedStore(state, core, f.address, loadLE(f.data, s), s);
  } else {
    panicAt(__LINE__);
  }
}

}  // namespace

// ------------------------------------------------------------ volatile loads

void handleVolatileLoadRecord(DemuxCoreState* core, uint32_t id, const uint8_t* payload,
                              int32_t length) {
  DemuxTask* task = core->current_task;
  if (task == nullptr) return;
  TaskDTraceState* state = &task->dtrace;
  if (length < 0 || (payload == nullptr && length > 0)) panicAt(__LINE__);
  const int32_t w = wordSize();

  if (id == RECORD_VOL_LOAD) {
    if (state->accessKind == KIND_KAVRO_PAYLOAD) panicAt(__LINE__);
    int32_t n = length;
    if (n > static_cast<int32_t>(sizeof state->accessData))
      n = static_cast<int32_t>(sizeof state->accessData);
    std::memset(state->accessData, 0, sizeof state->accessData);
    if (n > 0) std::memcpy(state->accessData, payload, static_cast<size_t>(n));
    if (bigEndianTarget()) {
      if (length % 4 != 0)
        gen_warning("KAVRO_EVENT_TYPE_DTRACE_VOL_LOAD payload is not 4-byte aligned");
      swapUnits(state->accessData, n, 4);
    }
    state->accessKind = KIND_KAVRO_PAYLOAD;
    // What accessData holds of it.
    state->accessBytes = n;
    return;
  }

  if (id == RECORD_LARGE_LOAD_START) {
    if (length != 2 * w) panicAt(__LINE__);
    if (state->largeLoadAddress != 0 || state->largeLoadSize != 0) panicAt(__LINE__);
    state->largeLoadAddress = loadTarget(payload, w);
    state->largeLoadSize = static_cast<int32_t>(loadTarget(payload + w, w));
    return;
  }

  if (id != RECORD_LARGE_LOAD_DATA) return;
  if (state->largeLoadAddress == 0 || state->largeLoadSize == 0) return;
  const int64_t size = state->largeLoadSize;
  const uint64_t address = state->largeLoadAddress;
  const int64_t skew = static_cast<int64_t>(address % 4);
  // The payload is whole words from the word holding the first byte; the
  // size must fit inside it.
  if (size < 0 || size > length || ((size + skew + 3) & ~int64_t{3}) != length)
    panicAt(__LINE__);
  const int32_t total = length + VALUE_RECORD_HEAD_BYTES;
  auto* record = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(total)));
  storeLE(record + 4, static_cast<uint64_t>(total), 4);
  storeLE(record + 24, state->addressSpace != nullptr ? state->addressSpace->uniqueId : 0, 8);
  storeLE(record + 32, address, 8);
  storeLE(record + 48, static_cast<uint64_t>(size), 4);
  std::memcpy(record + VALUE_RECORD_HEAD_BYTES, payload + skew, static_cast<size_t>(size));
  storeLE(record, RTRACE_TYPE_VALUE_MASKED, 4);
  emitRTraceRecord(core->core, 0, task->uniqueTid, record);
  storeLE(record, 8, 4);
  emitRTraceRecord(core->core, 0, task->uniqueTid, record);
  gen_free_hook(record);
  state->largeLoadAddress = 0;
  state->largeLoadSize = 0;
}

// ------------------------------------------------------------ access records

void emitMemoryAccessRecord(TaskDTraceState* state, uint64_t value, uint32_t kind) {
  const int32_t w = wordSize();
  if (kind >= KIND_ACCESS_FIRST && kind <= KIND_ACCESS_LAST &&
      xswitch_values[XSW_DTraceUnifiedStore] != 0) {
    // The access in the store-pair encoding with data 0, marked 511, 510.
    const int32_t d = 1 << (kind - KIND_ACCESS_FIRST);
    if (d > w) {
      const uint64_t upper[4] = {WORD_STORE_RECORD, WORD_UNIFIED_MARK, 0, value + 4};
      writeDTraceRecord(upper, 4);
    }
    uint64_t a = value, v = 0;
    if (d == 1) {
      a = 0;
      v = value;
    } else if (d == 2) {
      a = w == 4 ? 0xFFFF0000ull : 0xFFFFFFFE00000000ull;
      v = value;
    } else if (d == 4 && w == 8) {
      a = ~uint64_t{0};
      v = value;
    }
    const uint64_t record[4] = {WORD_STORE_RECORD, WORD_UNIFIED_MARK, v, a};
    writeDTraceRecord(record, 4);
  } else {
    const uint64_t record[3] = {kind, value, kind};
    writeDTraceRecord(record, 3);
  }
  state->accessKind = 0;
  state->blockHasData = true;
}

void emitVolatilePayload(TaskDTraceState* state) {
  const int32_t w = wordSize();
  int32_t count = 1 << (state->accessKind % 32);
  const int32_t room = static_cast<int32_t>(sizeof state->accessData) / w;
  if (count > room) count = room;
  uint64_t record[2 + sizeof state->accessData / 4];
  record[0] = state->accessKind;
  for (int32_t i = 0; i < count; ++i) record[1 + i] = dtraceValueAt(state->accessData, i);
  record[1 + count] = state->accessKind;
  writeDTraceRecord(record, count + 2);
  state->accessKind = 0;
}
