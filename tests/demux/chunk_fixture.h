// A unified log laid out in a test: chunk descriptors already decoded into
// a metadata object, and the chunks' bytes in a memory map that a channel
// serves in request order. Words are written in the target byte order the
// fixture is set up with.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "scenario_recorder/capture_io.h"

namespace demuxtest {

struct ChunkRead {
  uint64_t address;
  int32_t size;
  bool operator==(const ChunkRead& o) const { return address == o.address && size == o.size; }
};

// Serves reads of whole regions; any other read fails (0 bytes).
class ChunkIO : public CaptureIO {
 public:
  void requestMemory(uint64_t, uint32_t, VantrelMemRange range) override {
    reads.push_back({range.address, range.size});
    pending_.push_back(reads.back());
  }
  void waitForMemory(VantrelMemRequest*) override {
    std::vector<ChunkRead> now;
    now.swap(pending_);
    for (const ChunkRead& r : now) {
      auto it = memory.find(r.address);
      if (it != memory.end() && it->second.size() >= static_cast<size_t>(r.size) && r.size > 0)
        deliverMemoryReply(r.size, it->second.data());
      else
        deliverMemoryReply(0, nullptr);
    }
  }
  bool isDisconnected() override { return disconnected; }

  std::map<uint64_t, std::vector<uint8_t>> memory;
  std::vector<ChunkRead> reads;
  bool disconnected = false;

 private:
  std::vector<ChunkRead> pending_;
};

struct ChunkSpec {
  bool kernel = true;
  std::vector<uint8_t> bytes;  // the used part, as stored
  int64_t bytesUsed = -1;      // -1: the size of bytes
  uint64_t beginTime = 0;
  int32_t older = -1;          // index of the next older chunk
  bool discontinuity = false;
  bool invalidation = false;
  bool unreadable = false;     // the memory holds nothing there
};

// Words in target order, built oldest first.
class WordWriter {
 public:
  explicit WordWriter(bool bigEndian) : big_(bigEndian) {}
  WordWriter& word(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (big_ ? 24 - 8 * i : 8 * i)));
    return *this;
  }
  // A 32-bit word given by its stored bytes (lowest address in bits 0-7).
  WordWriter& stored(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  // An address-sized value: one word, or a 64-bit value over two.
  WordWriter& address(uint64_t v, bool wide) {
    if (!wide) return word(static_cast<uint32_t>(v));
    const uint32_t hi = static_cast<uint32_t>(v >> 32), lo = static_cast<uint32_t>(v);
    return big_ ? word(hi).word(lo) : word(lo).word(hi);
  }
  // A unified-log record: body words (as given), timestamp, record word.
  WordWriter& record(uint64_t recordWord, std::vector<uint32_t> body, uint32_t time, bool wide) {
    for (uint32_t b : body) word(b);
    word(time);
    return address(recordWord, wide);
  }
  std::vector<uint8_t> bytes;

 private:
  bool big_;
};

// Sets the process-wide framing values and the metadata for one test and
// puts the previous ones back.
class ChunkLog {
 public:
  static constexpr uint64_t kDescriptorBase = 0x10000;
  static constexpr int32_t kStride = 88;
  static constexpr uint64_t kChunkBase = 0x400000;

  ChunkLog(bool bigEndian, bool wide, uint32_t chunkSize = 0x2000, uint32_t dataOffset = 0x40)
      : big_(demux_target_big_endian), words_(demux_address_words),
        dtrace_(demux_dtrace_word_size), budget_(demux_log_bytes_to_read),
        read_(demux_log_bytes_read), progress_(demux_progress_counter), flat_(demux_flat_log),
        md_(demux_log_metadata) {
    demux_target_big_endian = bigEndian ? 1 : 0;
    demux_address_words = wide ? 2 : 1;
    demux_dtrace_word_size = 4;
    demux_log_bytes_to_read = -1;
    demux_log_bytes_read = 0;
    demux_progress_counter = 0;
    demux_flat_log = false;
    metadata = new ULMetaData("kernel");
    metadata->chunkSize = chunkSize;
    metadata->chunkDataOffset = dataOffset;
    metadata->descriptorArrayAddress = kDescriptorBase;
    metadata->descriptorStride = kStride;
    demux_log_metadata = metadata;
  }
  ~ChunkLog() {
    releaseAllChunkBytes();
    delete metadata;
    demux_log_metadata = md_;
    demux_target_big_endian = big_;
    demux_address_words = words_;
    demux_dtrace_word_size = dtrace_;
    demux_log_bytes_to_read = budget_;
    demux_log_bytes_read = read_;
    demux_progress_counter = progress_;
    demux_flat_log = flat_;
  }

  static uint64_t descriptorAddress(int32_t i) {
    return kDescriptorBase + static_cast<uint64_t>(i) * kStride;
  }
  uint64_t dataAddress(int32_t i) const {
    return kChunkBase + static_cast<uint64_t>(i) * metadata->chunkSize + metadata->chunkDataOffset;
  }

  // Lays the chunks out; newest[c] / newestTask[c] are chunk indexes of
  // core c's chains (-1: none).
  void build(ChunkIO* io, const std::vector<ChunkSpec>& chunks, std::vector<int32_t> newest,
             std::vector<int32_t> newestTask) {
    const int32_t n = static_cast<int32_t>(chunks.size());
    metadata->numDescriptors = static_cast<uint32_t>(n);
    metadata->numDecodableChunks = static_cast<uint32_t>(n);
    metadata->descriptors =
        static_cast<ChunkDescriptor*>(gen_alloc_hook(n > 0 ? n : 1, sizeof(ChunkDescriptor)));
    for (int32_t i = 0; i < n; ++i) {
      const ChunkSpec& s = chunks[i];
      ChunkDescriptor& d = metadata->descriptors[i];
      d.kernelFirst = kChunkBase + static_cast<uint64_t>(i) * metadata->chunkSize;
      d.beginTime = s.beginTime;
      d.bytesUsed = static_cast<uint32_t>(s.bytesUsed >= 0 ? s.bytesUsed : static_cast<int64_t>(s.bytes.size()));
      d.hasKernelEvents = s.kernel;
      d.discontinuity = s.discontinuity;
      d.invalidationMarker = s.invalidation;
      d.coreOlder = s.older >= 0 ? descriptorAddress(s.older) : 0;
      d.older = s.older >= 0 ? &metadata->descriptors[s.older] : nullptr;
      d.decoded = true;
      if (!s.unreadable) io->memory[dataAddress(i)] = s.bytes;
    }
    for (int32_t i = 0; i < n; ++i)
      if (chunks[i].older >= 0) metadata->descriptors[chunks[i].older].newer = &metadata->descriptors[i];
    const int32_t cores = static_cast<int32_t>(newest.size());
    metadata->numCores = cores;
    metadata->newestKernel = static_cast<uint64_t*>(gen_alloc_hook(cores, sizeof(uint64_t)));
    metadata->newestTask = static_cast<uint64_t*>(gen_alloc_hook(cores, sizeof(uint64_t)));
    for (int32_t c = 0; c < cores; ++c) {
      metadata->newestKernel[c] = newest[c] >= 0 ? descriptorAddress(newest[c]) : 0;
      metadata->newestTask[c] = newestTask[c] >= 0 ? descriptorAddress(newestTask[c]) : 0;
    }
  }

  ChunkDescriptor* descriptor(int32_t i) { return &metadata->descriptors[i]; }

  ULMetaData* metadata;

 private:
  int32_t big_, words_, dtrace_;
  int64_t budget_, read_;
  uint32_t progress_;
  bool flat_;
  ULMetaData* md_;
};

}  // namespace demuxtest
