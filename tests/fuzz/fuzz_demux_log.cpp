// The demux run's reading of one core's log: the chunk walk and the decode
// loop with the real kernel and task record handlers, in the primary
// instance, with a timestamp queue that hands out a time whenever asked.
//
// Input: a script (harness.h) then data. Script bytes: flags (bit 0 big
// endian, bit 1 64-bit addresses, bit 2 flat log, bit 3 the newest chunk is
// a discontinuity, bit 4 the oldest chunk is an invalidation marker, bit 5
// a task chunk, bit 6 a task is current at the start); the number of kernel
// chunks (low two bits, plus one); the start distance to the next kernel
// record (kfdist, signed); then two bytes (little-endian) per kernel chunk:
// its used bytes. The data holds the kernel chunks newest first, each as
// long as its used bytes (the last one cut where the data ends); the task
// chunk is the rest.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"
#include "harness.h"
#include "util/loop/ut_idle.h"

namespace {

constexpr uint64_t kDescriptorBase = 0x10000;
constexpr uint32_t kStride = 88;
constexpr uint64_t kChunkBase = 0x400000;
constexpr uint32_t kChunkSize = 0x2000;
constexpr uint32_t kDataOffset = 0x40;

// Serves reads of whole chunks from the input; any other read fails.
class LogIO : public VantrelIO {
 public:
  void printMessage(bool, const char*) override {}
  void requestMemory(uint64_t, uint32_t, VantrelMemRange range) override {
    pending_.push_back(range);
  }
  void waitForMemory(VantrelMemRequest*) override {
    std::vector<VantrelMemRange> now;
    now.swap(pending_);
    for (const VantrelMemRange& r : now) {
      auto it = memory.find(r.address);
      if (it != memory.end() && r.size > 0 && it->second.size() >= static_cast<size_t>(r.size))
        deliverMemoryReply(r.size, it->second.data());
      else
        deliverMemoryReply(0, nullptr);
    }
  }
  std::map<uint64_t, std::vector<uint8_t>> memory;

 private:
  std::vector<VantrelMemRange> pending_;
};

struct Chunk {
  bool kernel;
  const uint8_t* bytes;
  uint32_t size;
  uint32_t bytesUsed;
};

// Every kernel record asks for a time the look-ahead would have queued.
void queueOne(Vantrel*) {
  if (demux_waited_core != nullptr && demux_waited_core->timestamps != nullptr)
    demux_waited_core->timestamps->push_front(1, ~uint64_t{0}, false);
}

// The run parameters every input starts from.
void reset_parameters(uint8_t flags) {
  demux_target_big_endian = (flags & 1) != 0 ? 1 : 0;
  demux_address_words = (flags & 2) != 0 ? 2 : 1;
  demux_address_bytes = 4 * demux_address_words;
  demux_dtrace_word_size = 4;
  demux_log_bytes_to_read = -1;
  demux_log_bytes_read = 0;
  demux_progress_counter = 0;
  demux_flat_log = (flags & 4) != 0;
  demux_sub_tick_shift = 0;
  demux_sub_tick_unit = 1;
  demux_lookahead_merge = &queueOne;
  demux_waited_core = nullptr;
  demux_peek_active = false;
  demux_aperture_abort = false;
}

// After a fatal exit the objects' blocks are gone: forget every pointer to
// them the process keeps.
void forget() {
  vantrel_current_io = nullptr;
  vantrel_newest_io = nullptr;
  vantrel_primary_instance = nullptr;
  vantrel_lookahead_instance = nullptr;
  vantrel_current_instance = nullptr;
  demux_log_metadata = nullptr;
  demux_waited_core = nullptr;
  demux_lookahead_merge = nullptr;
  demux_peek_active = false;
}

void run_log(uint8_t flags, int8_t kfdist, const std::vector<Chunk>& chunks) {
  LogIO io;
  auto* md = new ULMetaData("kernel");
  md->chunkSize = kChunkSize;
  md->chunkDataOffset = kDataOffset;
  md->descriptorArrayAddress = kDescriptorBase;
  md->descriptorStride = kStride;
  demux_log_metadata = md;
  const int32_t n = static_cast<int32_t>(chunks.size());
  int32_t kernelChunks = 0;
  for (const Chunk& c : chunks) kernelChunks += c.kernel ? 1 : 0;
  md->numDescriptors = static_cast<uint32_t>(n);
  md->numDecodableChunks = static_cast<uint32_t>(n);
  md->descriptors = static_cast<ChunkDescriptor*>(gen_alloc_hook(n, sizeof(ChunkDescriptor)));
  for (int32_t i = 0; i < n; ++i) {
    ChunkDescriptor& d = md->descriptors[i];
    const bool olderKernel = chunks[i].kernel && i + 1 < kernelChunks;
    d.kernelFirst = kChunkBase + static_cast<uint64_t>(i) * kChunkSize;
    // Newer chunks start later.
    d.beginTime = static_cast<uint64_t>(kernelChunks - i) * 100;
    d.bytesUsed = chunks[i].bytesUsed;
    d.hasKernelEvents = chunks[i].kernel;
    d.discontinuity = i == 0 && (flags & 8) != 0;
    d.invalidationMarker = chunks[i].kernel && i == kernelChunks - 1 && (flags & 0x10) != 0;
    d.coreOlder = olderKernel ? kDescriptorBase + static_cast<uint64_t>(i + 1) * kStride : 0;
    d.older = olderKernel ? &md->descriptors[i + 1] : nullptr;
    if (olderKernel) md->descriptors[i + 1].newer = &d;
    d.decoded = true;
    io.memory[d.kernelFirst + kDataOffset].assign(chunks[i].bytes, chunks[i].bytes + chunks[i].size);
  }
  md->numCores = 1;
  md->newestKernel = static_cast<uint64_t*>(gen_alloc_hook(1, sizeof(uint64_t)));
  md->newestTask = static_cast<uint64_t*>(gen_alloc_hook(1, sizeof(uint64_t)));
  md->newestKernel[0] = kDescriptorBase;
  md->newestTask[0] =
      n > kernelChunks ? kDescriptorBase + static_cast<uint64_t>(kernelChunks) * kStride : 0;

  io.vantrel()->timestampLowerBound = 0;
  DemuxTask task(1, 0, "task", nullptr, 0, nullptr, 0);
  {
    DemuxCoreState cs;
    cs.init(0);
    TimestampQueue queue(&cs);
    cs.timestamps = &queue;
    if (cs.newestChunkLive) {
      if (cs.taskChunk != nullptr) cs.requestChunk(cs.taskChunk);
      cs.prefetchOlderChunk(cs.kernelChunk);
    }
    if ((flags & 0x40) != 0 && cs.taskChunk != nullptr && cs.nextChunk(false)) {
      cs.current_task = &task;
      cs.kfdist = kfdist;
    }
    cs.decode(0);
    cs.current_task = nullptr;
    cs.timestamps = nullptr;
  }
  releaseAllChunkBytes();
  demux_log_metadata = nullptr;
  delete md;
}

void one_input(const uint8_t* data, size_t size) {
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  const uint8_t flags = in.script.u8();
  const int32_t kernelChunks = (in.script.u8() & 3) + 1;
  const int8_t kfdist = static_cast<int8_t>(in.script.u8());
  std::vector<Chunk> chunks;
  size_t at = 0;
  for (int32_t i = 0; i < kernelChunks; ++i) {
    uint32_t used = in.script.u8();
    used |= static_cast<uint32_t>(in.script.u8()) << 8;
    // A decoded descriptor never claims more than the chunk's data area.
    if (used > kChunkSize - kDataOffset) used = kChunkSize - kDataOffset;
    const size_t take = used < in.size - at ? used : in.size - at;
    chunks.push_back({true, in.data + at, static_cast<uint32_t>(take), used});
    at += take;
  }
  if ((flags & 0x20) != 0) {
    size_t rest = in.size - at;
    if (rest > kChunkSize - kDataOffset) rest = kChunkSize - kDataOffset;
    chunks.push_back({false, in.data + at, static_cast<uint32_t>(rest), static_cast<uint32_t>(rest)});
  }
  reset_parameters(flags);
  fuzz::guarded([&] { run_log(flags, kfdist, chunks); }, forget);
}

// One valid log read outside any guarded call, so whatever the readers
// set up once for the process is not owned by (and freed after) an input.
void warm_up() {
  static bool done = false;
  if (done) return;
  done = true;
  // Two kernel records: size code 1, one body word, a time, the id.
  const uint8_t log[] = {0x55, 0x55, 0, 0, 1, 0, 0, 0, 0x01, 0x02, 0, 0,
                         0x55, 0x55, 0, 0, 2, 0, 0, 0, 0x01, 0x02, 0, 0};
  reset_parameters(0);
  std::vector<Chunk> chunks = {{true, log, sizeof log, sizeof log}};
  run_log(0, 0, chunks);
  // Every thousandth packet turns the event loop, whose first turn
  // registers its statistics sites in a process-wide list.
  IdleNotifier* loop = getIdleNotifier();
  if (loop != nullptr) {
    loop->notifyIdle(false);
    loop->notifyTimers(false);
    loop->notifySocketActivity(0, true, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  warm_up();
  if (size > 0x10000) return 0;
  one_input(data, size);
  return 0;
}
