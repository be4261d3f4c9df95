// The chunk walk of one core and its decode loop.
#include "demux/run/demux_core_state.h"

#include <cstdint>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/vantrel_dtrace.h"
#include "history/hvs_output.h"

bool demux_peek_active = false;
bool demux_aperture_abort = false;
bool demux_lookahead_starved = false;
int32_t demux_lookahead_starved_core = 0;

namespace {

bool is_primary() { return vantrel_current_instance == vantrel_primary_instance; }

// BytesUsed must be whole words that fit the chunk after its data offset.
void check_bytes_used(const ChunkDescriptor* d) {
  const ULMetaData* md = demux_log_metadata;
  const uint64_t room = md->chunkSize > md->chunkDataOffset
                            ? static_cast<uint64_t>(md->chunkSize - md->chunkDataOffset)
                            : 0;
  if (d->bytesUsed % 4 != 0 || d->bytesUsed > room)
    demuxFatalError("Chunk descriptor at 0x%I64x has BytesUsed=%u, which is not a whole number "
                    "of words within its chunk.",
                    chunkDescriptorAddress(d), d->bytesUsed);
}

// Numbers the peeks, so that a peek that comes back to a chunk it entered
// shows; 0 is no peek.
uint32_t peek_serial = 0;

// Each pass enters a chunk once: older links that lead back to a chunk
// already entered (in its own chain, another core's, or named newest by two
// cores) would decode its records again.
void note_entry(ChunkDescriptor* d) {
  const uint8_t pass = is_primary() ? 1 : 2;
  if ((d->enteredBy & pass) != 0 || (demux_peek_active && d->peekEntered == peek_serial))
    demuxFatalError("Chunk descriptor at 0x%I64x: the chain of older chunks loops.",
                    chunkDescriptorAddress(d));
  if (demux_peek_active)
    d->peekEntered = peek_serial;
  else
    d->enteredBy |= pass;
}

// Counts one holder and one entry, unless a peek is in progress.
void hold_chunk(ChunkDescriptor* d) {
  if (demux_peek_active) return;
  ++d->holders;
  ++d->entries;
}

}  // namespace

uint64_t targetValueOfBytes(const uint8_t* p, int32_t n) {
  const bool big = demux_target_big_endian != 0;
  uint64_t v = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t shift = big ? 8 * (n - 1 - i) : 8 * i;
    v |= static_cast<uint64_t>(p[i]) << shift;
  }
  return v;
}

uint64_t dtraceValueAt(const uint8_t* array, int32_t i) {
  const int32_t size = demux_dtrace_word_size == 8 ? 8 : 4;
  const uint8_t* p = array + static_cast<int64_t>(i) * size;
  uint64_t v = storedWord(p);
  if (size == 8) v |= static_cast<uint64_t>(storedWord(p + 4)) << 32;
  return v;
}

uint64_t chunkDescriptorAddress(const ChunkDescriptor* d) {
  const ULMetaData* md = demux_log_metadata;
  const uint64_t index = static_cast<uint64_t>(d - md->descriptors);
  return md->descriptorArrayAddress + index * static_cast<uint64_t>(md->descriptorStride);
}

// ------------------------------------------------------------ the state

DemuxCoreState::DemuxCoreState() = default;

DemuxCoreState::~DemuxCoreState() {
  deleteCoreTask(coreTask);
  if (vantrel_current_instance == vantrel_primary_instance) {
    // The primary pass is the last to leave a chunk.
    for (ChunkDescriptor* d : {kernelChunk, taskChunk}) {
      if (d == nullptr || d->bytes == nullptr) continue;
      gen_free_hook(d->bytes);
      d->bytes = nullptr;
    }
  }
  deleteDelayedPreimage(delayedPreimage);
}

uint32_t DemuxCoreState::taskStoredWord(int32_t index) const {
  return storedWord(taskWords + static_cast<int64_t>(index) * 4);
}

void demuxKernelRecordCrossesChunk() {
  demuxFatalError("kernel record crosses UL chunk boundary.");
}

void DemuxCoreState::illegalApertureStore() {
  if (is_primary()) demuxFatalError("Illegal app store to log aperture; aborting");
  // The look-ahead stops here; the primary reports it when it next needs a
  // time of this core.
  kfdist = 0;
  kernelIndex = -1;
  if (kernelChunk != nullptr) kernelChunk->older = nullptr;
  Vantrel* v = vantrel_current_instance;
  v->stop = true;
  v->coreListHead = nullptr;
  demux_aperture_abort = true;
}

bool DemuxCoreState::skipTaskWordsToKernel() {
  if (taskIndex + 1 < kfdist) demuxFatalError("Illegal kfdist value detected.");
  advanceTaskWords(kfdist);
  return taskIndex >= 0;
}

bool demuxEndRunIfDebuggerGone() {
  if (vantrel_current_io == nullptr || !vantrel_current_io->isDisconnected()) return false;
  for (Vantrel* v : {vantrel_lookahead_instance, vantrel_primary_instance}) {
    if (v == nullptr) continue;
    v->stop = true;
    v->coreListHead = nullptr;
  }
  return true;
}

// ------------------------------------------------------------ the walk

void DemuxCoreState::init(int32_t coreNumber) {
  ULMetaData* md = demux_log_metadata;
  core = coreNumber;
  if (vantrel_current_instance->kernelAddressSpace != nullptr) coreTask = createCoreTask(core);
  taskIndex = -1;
  taskWords = nullptr;
  kfdist = 0;
  if (md->apertures != nullptr) {
    apertureStart = md->apertures[core].start;
    apertureEnd = md->apertures[core].end;
  } else {
    apertureStart = ~uint64_t{0};
    apertureEnd = 0;
  }

  if (md->newestKernel[core] == 0) demuxFatalError("Log is not frozen.");
  kernelChunk = md->getChunkDescriptor(md->newestKernel[core]);
  if (md->newestTask != nullptr && md->newestTask[core] != 0)
    taskChunk = md->getChunkDescriptor(md->newestTask[core]);
  if (kernelChunk == nullptr)
    demuxFatalError("Failed to read newest kernel chunk descriptor for core %d.", core);
  // A debugger that has gone left the descriptor unread: the core starts
  // with an empty chunk and nothing older.
  if (!kernelChunk->hasKernelEvents && !vantrel_current_io->isDisconnected())
    demuxFatalError("newest kernel chunk on core %d is not a kernel chunk.", core);
  if (kernelChunk->invalidationMarker) return;

  if (kernelChunk->bytesUsed == 0) {
    if (!prefetchOlderChunk(kernelChunk)) {
      noKernelData = true;
      kernelWords = nullptr;
    }
    if (taskChunk != nullptr) requestChunk(taskChunk);
    kernelIndex = -1;
    nextChunk(true);
    return;
  }

  check_bytes_used(kernelChunk);
  newestChunkLive = true;
  if (kernelChunk->bytes == nullptr) {
    const int32_t id = vantrel_current_io->queueMemoryRequest(
        demux_kernel_aid, demux_kernel_uniquifier,
        {kernelChunk->kernelFirst + md->chunkDataOffset,
         static_cast<int32_t>(kernelChunk->bytesUsed)});
    kernelChunk->requestId = id;
    kernelChunk->bytes = vantrel_current_io->takeMemoryReply(id);
    if (kernelChunk->bytes == nullptr) {
      // The debugger has gone: the run reads no more. Without this core's
      // newest records no core can be followed past them (a task only they
      // introduce would be unknown to the others): the whole run ends.
      if (!demuxEndRunIfDebuggerGone()) demuxFatalError("Failed to read initial chunk.");
      kernelChunk->requestId = -1;
      newestChunkLive = false;
      noKernelData = true;
      kernelWords = nullptr;
      kernelIndex = -1;
      return;
    }
  }
  note_entry(kernelChunk);
  hold_chunk(kernelChunk);
  kernelWords = kernelChunk->bytes;
  demux_log_bytes_read += md->chunkSize;
  kernelIndex = static_cast<int32_t>((kernelChunk->bytesUsed - 4) / 4);
}

bool DemuxCoreState::prefetchOlderChunk(ChunkDescriptor* d) {
  ULMetaData* md = demux_log_metadata;
  if (d->older == nullptr) return false;
  ChunkDescriptor* again = md->getChunkDescriptor(d->coreOlder);
  if (again != d->older) gen_warning("Chunk descriptor has BytesUsed=0. Skipping chunk.");
  ChunkDescriptor* older = d->older;
  if (older->bytesUsed == 0 && !d->invalidationMarker) {
    // A run of empty chunks is passed over; one longer than the whole
    // descriptor array can only be a loop.
    uint32_t steps = 0;
    ChunkDescriptor* c = older;
    while (c != nullptr && c->bytesUsed == 0 && !c->invalidationMarker) {
      if (++steps > md->numDescriptors)
        demuxFatalError("Chunk descriptor at 0x%I64x starts a loop of empty chunks.",
                        chunkDescriptorAddress(older));
      c = c->coreOlder != 0 ? md->getChunkDescriptor(c->coreOlder) : nullptr;
    }
    d->older = c;
    if (c == nullptr) return false;
    c->newer = d;
    older = c;
  }
  requestChunk(older);
  return true;
}

bool DemuxCoreState::requestChunk(ChunkDescriptor* d) {
  ULMetaData* md = demux_log_metadata;
  if (d->requestId != 0) return true;
  if (d->invalidationMarker) {
    d->requestId = -1;
    return false;
  }
  if (d->newer != nullptr && demux_log_bytes_to_read >= 0 &&
      demux_log_bytes_read >= demux_log_bytes_to_read) {
    d->requestId = -1;
    return false;
  }
  if (d->bytesUsed == 0) {
    d->requestId = -1;  // nothing to read
    return false;
  }
  check_bytes_used(d);
  d->requestId = vantrel_current_io->queueMemoryRequest(
      demux_kernel_aid, demux_kernel_uniquifier,
      {d->kernelFirst + md->chunkDataOffset, static_cast<int32_t>(d->bytesUsed)});
  if (d->coreOlder != 0) md->prefetchDescriptorGroup(d->coreOlder);
  demux_log_bytes_read += md->chunkSize;
  return true;
}

void releaseChunk(ChunkDescriptor* d) {
  if (demux_peek_active || d == nullptr) return;
  if (d->holders > 0) --d->holders;
  if (d->holders == 0 && d->entries >= 2 && d->bytes != nullptr) {
    // The block holds the chunk's BytesUsed bytes, as read.
    if (vantrel_current_io != nullptr)
      vantrel_current_io->recycleReplyBlock(d->bytes, d->bytesUsed);
    else
      gen_free_hook(d->bytes);
    d->bytes = nullptr;
  }
}

bool DemuxCoreState::nextChunk(bool kernel) {
  ULMetaData* md = demux_log_metadata;
  Vantrel* v = vantrel_current_instance;
  const uint8_t*& words = kernel ? kernelWords : taskWords;
  int32_t& index = kernel ? kernelIndex : taskIndex;
  ChunkDescriptor*& cursor = kernel ? kernelChunk : taskChunk;
  if (cursor == nullptr) return false;

  ChunkDescriptor* leaving = nullptr;
  ChunkDescriptor* candidate;
  if (words != nullptr) {
    words = nullptr;
    leaving = cursor;
    releaseChunk(cursor);
    candidate = cursor->older;
  } else {
    candidate = cursor;
    // An empty first chunk has nothing to enter: start at the older chunk
    // with data that the prefetch finds.
    if (candidate->bytesUsed == 0 && !candidate->invalidationMarker) {
      prefetchOlderChunk(candidate);
      candidate = candidate->older;
    }
  }

  if (candidate == nullptr || candidate->requestId == -1) {
    // A peek returns to where it began: the chain ends for the core only
    // when its decoding gets there, or a look-ahead peek ends the other
    // cores' records long before the primary reaches them.
    if (!demux_peek_active && (candidate == nullptr || !candidate->invalidationMarker)) {
      if (cursor->beginTime > v->timestampLowerBound) v->timestampLowerBound = cursor->beginTime;
    }
    return false;
  }

  if (is_primary()) {
    flushDTraceOutput();
    ++demux_progress_counter;
    if (demux_progress_counter % 16 == 0) {
      const uint32_t total = md->numDecodableChunks != 0 ? md->numDecodableChunks : 1;
      if (hvsOutputInitialized())
        flushHvsOutput(static_cast<float>(demux_progress_counter * 100.0 / total));
    }
  }

  if (!demux_peek_active && leaving != nullptr && leaving->discontinuity) {
    closePausedTaskLogs(this, nextTime);
    if (is_primary()) finishDTraceOutput();
  }

  cursor = candidate;
  const bool kernelBelow =
      kernelChunk == nullptr || kernelChunk->beginTime < v->timestampLowerBound;
  const bool taskBelow = taskChunk == nullptr || taskChunk->beginTime < v->timestampLowerBound;
  if (kernelBelow && taskBelow) return false;
  note_entry(candidate);

  check_bytes_used(candidate);
  if (candidate->bytes == nullptr) {
    if (candidate->requestId == 0) requestChunk(candidate);
    if (candidate->requestId > 0) candidate->bytes = vantrel_current_io->takeMemoryReply(candidate->requestId);
    if (candidate->bytes == nullptr) {
      if (!vantrel_current_io->isDisconnected()) demuxFatalError("Failed to read chunk.");
      // The debugger has gone: the run reads no more. The chain ends here
      // as one whose older chunks are not fetched, in both passes alike.
      candidate->requestId = -1;
      ChunkDescriptor* last = leaving != nullptr ? leaving : candidate;
      if (last->beginTime > v->timestampLowerBound) v->timestampLowerBound = last->beginTime;
      return false;
    }
  }
  hold_chunk(candidate);
  prefetchOlderChunk(candidate);

  if (candidate->hasKernelEvents != kernel) {
    if (kernel)
      demuxFatalError("HasKernelEvents is %sset on a %s chunk.", "not ", "kernel");
    else
      demuxFatalError("HasKernelEvents is %sset on a %s chunk.", "", "task");
  }
  words = candidate->bytes;
  index = static_cast<int32_t>(candidate->bytesUsed / 4) - 1;
  // A kernel chunk shorter than one record word (a single word of a 64-bit
  // log) holds only part of a record; reading its record word would go
  // before the chunk's bytes.
  if (kernel && index < demuxLowestWordIndex())
    demuxFatalError("kernel record crosses UL chunk boundary.");
  return true;
}

DemuxKernelPeek beginKernelPeek(DemuxCoreState* cs) {
  demux_peek_active = true;
  if (++peek_serial == 0) peek_serial = 1;
  return {cs->kernelChunk, cs->kernelIndex};
}

void endKernelPeek(DemuxCoreState* cs, DemuxKernelPeek saved) {
  cs->kernelChunk = saved.chunk;
  cs->kernelWords = saved.chunk != nullptr ? saved.chunk->bytes : nullptr;
  cs->kernelIndex = saved.index;
  demux_peek_active = false;
}

void forgetChunkEntries() {
  const ULMetaData* md = demux_log_metadata;
  if (md == nullptr || md->descriptors == nullptr) return;
  for (uint32_t i = 0; i < md->numDescriptors; ++i) {
    md->descriptors[i].enteredBy = 0;
    md->descriptors[i].peekEntered = 0;
  }
}

void releaseAllChunkBytes() {
  if (vantrel_current_io != nullptr) vantrel_current_io->freeSpareReplyBlocks();
  ULMetaData* md = demux_log_metadata;
  if (md == nullptr || md->descriptors == nullptr) return;
  for (uint32_t i = 0; i < md->numDescriptors; ++i) {
    ChunkDescriptor* d = &md->descriptors[i];
    gen_free_hook(d->bytes);
    d->bytes = nullptr;
    d->holders = 0;
  }
}

// ------------------------------------------------------------ decoding

void DemuxCoreState::decode(uint64_t lowerBound) {
  Vantrel* v = vantrel_current_instance;
  // The current instance is the same for every turn: each look-ahead call
  // from inside one puts it back.
  const bool primary = is_primary();
  const int32_t lowest = demuxLowestWordIndex();
  const int32_t header = demuxHeaderWords();
  while (!v->stop) {
    bool ok;
    if (kfdist <= lowest) {
      // Kernel turn.
      if (kfdist < 0) demuxFatalError("Went past kernel interruption.");
      if (kfdist > 0 && current_task != nullptr) {
        DemuxAddressSpace* as = current_task->addressSpace;
        gen_message(
            "There was a problem decoding data logged by the \"%s\" Task in the \"%s\" "
            "AddressSpace.\nSkipping all earlier data logged by code in that AddressSpace.",
            current_task->name != nullptr ? current_task->name : "",
            as != nullptr && as->name != nullptr ? as->name : "");
        ignoreAddressSpace(as);
        if (!skipTaskWordsToKernel()) return;
      }
      if (kernelIndex < lowest && !nextChunk(true)) return;
      ok = primary ? handlePrimaryKernelRecord(this, lowerBound)
                   : handleLookaheadKernelRecord(this, lowerBound);
    } else if (current_task != nullptr && demuxTaskLogged(current_task)) {
      // Task turn.
      if (taskWords == nullptr || taskIndex < lowest || taskIndex + 1 < kfdist)
        demuxFatalError("Illegal kfdist value detected.");
      const uint64_t w = taskWord(0);
      // What the task's DTrace state still waits for comes first, whatever
      // the word's value.
      if (w >= 512 && w <= 1023 && !taskWordContinuesDTrace(this)) {
        const uint64_t id = w & ~uint64_t{3};
        const int32_t left = taskIndex + 1;
        if (id != 828) {
          if (demux_flat_log) {
            // A flat log's task records carry nothing for us: skip them
            // whole, never past the chunk's first word.
            int32_t skip = header;
            if (left > header) {
              const int32_t length = ulRecordLength(w, taskStoredWord(taskIndex - header));
              if (length + header <= left) skip = length + header;
            }
            if (skip > left) skip = left;
            advanceTaskWords(skip);
            ok = true;
          } else {
            ok = handleTaskRecord(this, w, 0, lowerBound);
          }
        } else if (left >= header) {
          // A size-code-3 length word must lie inside the chunk too.
          if ((w & 3) == 3 && left <= header)
            demuxFatalError("time correlation record crosses UL chunk boundary.");
          const int32_t length =
              header +
              ulRecordLength(w, (w & 3) == 3 ? taskStoredWord(taskIndex - header) : 0);
          if (kfdist < length) demuxFatalError("time correlation record split by kernel record.");
          if (taskIndex < length - 1)
            demuxFatalError("time correlation record crosses UL chunk boundary.");
          // Both passes go through the record's time: the look-ahead queues
          // it, and the primary must take that entry (and discard it), or
          // every later record of the core would take its predecessor's.
          uint8_t body[24] = {};
          const int32_t bodyBytes = (length - header) * 4;
          std::memcpy(body, taskWords + static_cast<int64_t>(taskIndex - length + 1) * 4,
                      bodyBytes < 24 ? bodyBytes : 24);
          ok = handleTimeCorrelation(body, lowerBound);
          if (ok) advanceTaskWords(length);
        } else {
          // Too few words left for its header: the chunk is damaged.
          demuxFatalError("time correlation record crosses UL chunk boundary.");
        }
      } else {
        ok = handleTaskWord(this, w, lowerBound);
      }
    } else {
      // Idle turn.
      if (current_task == nullptr) closePausedTaskLogs(this, nextTime);
      ok = skipTaskWordsToKernel();
    }
    if (!ok || v->stop) return;
    feeAdjustDone = false;
    // The look-ahead goes back to the primary as soon as it has what the
    // primary waits for.
    // Its usual end: the waited-for core's entry is ready (the stopping
    // rules would say so too, without counting the turn down).
    if (!primary && lookaheadTurnEnds(this)) return;
  }
}

// ------------------------------------------------------------ task bookkeeping

bool demuxTaskLogged(const DemuxTask* task) { return task->logged; }

void closePausedTaskLogs(DemuxCoreState*, uint64_t time) {
  vantrel_current_instance->closePausedTasks(time);
}

// The address space's records were being decoded, so it is already known to
// the history output: only its tasks stop being logged.
void ignoreAddressSpace(DemuxAddressSpace* as) {
  if (as != nullptr) as->setIgnored(false, false);
}

DemuxTask* createCoreTask(int32_t core) {
  return new DemuxTask(static_cast<uint64_t>(core), 0, "Fake core task",
                       vantrel_current_instance->kernelAddressSpace, 0, nullptr, 0);
}

void deleteCoreTask(DemuxTask* task) { delete task; }
