// One core whose kernel chunk holds records built as bytes, in either byte
// order and address size, with a timestamp queue (no sub-ticks) and the
// pass (primary or look-ahead) chosen by the test. Tasks and address spaces
// the records create are ended again when the harness goes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_fixture.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "demux/run/demux_kernel_records.h"
#include "demux/run/demux_timestamps.h"
#include "demux/run/vantrel_run_types.h"

namespace demuxtest {

// Bytes of a record body laid out by offset, values in target order.
class BodyBytes {
 public:
  explicit BodyBytes(bool bigEndian) : big_(bigEndian) {}
  BodyBytes& u8(size_t at, uint8_t v) {
    fit(at + 1);
    bytes[at] = v;
    return *this;
  }
  BodyBytes& u32(size_t at, uint32_t v) { return put(at, v, 4); }
  BodyBytes& u64(size_t at, uint64_t v) { return put(at, v, 8); }
  BodyBytes& text(size_t at, const std::string& s, bool nul = true) {
    fit(at + s.size() + (nul ? 1 : 0));
    std::memcpy(bytes.data() + at, s.data(), s.size());
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  BodyBytes& put(size_t at, uint64_t v, int n) {
    fit(at + static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<uint8_t>(v >> (big_ ? 8 * (n - 1 - i) : 8 * i));
    return *this;
  }
  void fit(size_t n) {
    if (bytes.size() < n) bytes.resize(n, 0);
  }
  bool big_;
};

// Kernel records, oldest first (the last one is read first).
class KernelChunkWriter {
 public:
  KernelChunkWriter(bool bigEndian, bool wide) : w(bigEndian), big_(bigEndian), wide_(wide) {}
  // A record with a body of raw bytes (padded to whole words); the size
  // code is 1 or 2 for bodies of that many words, else 3 with a length word.
  KernelChunkWriter& raw(uint32_t id, std::vector<uint8_t> body, uint32_t time) {
    while (body.size() % 4 != 0) body.push_back(0);
    const size_t words = body.size() / 4;
    uint32_t code = words <= 2 ? static_cast<uint32_t>(words) : 3;
    for (size_t i = 0; i < body.size(); i += 4)
      w.stored(static_cast<uint32_t>(body[i]) | static_cast<uint32_t>(body[i + 1]) << 8 |
               static_cast<uint32_t>(body[i + 2]) << 16 | static_cast<uint32_t>(body[i + 3]) << 24);
    if (code == 3) {
      // The length word, short form: L = 4 x the payload words (at most 47).
      const uint32_t l = static_cast<uint32_t>(words * 4);
      w.stored(l << 24 | (lengthFill & 0xffffff));
    }
    w.word(time);
    w.address(id | code, wide_);
    return *this;
  }
  KernelChunkWriter& record(uint32_t id, const BodyBytes& body, uint32_t time) {
    return raw(id, body.bytes, time);
  }
  KernelChunkWriter& plain(uint32_t id, uint32_t time) { return raw(id, {}, time); }
  BodyBytes body() const { return BodyBytes(big_); }
  WordWriter w;
  // The low three bytes of the next length words (unused by the framing).
  uint32_t lengthFill = 0;

 private:
  bool big_;
  bool wide_;
};

// Keeps what the message hook prints; with echo set, prints it as the
// program would (child-process probes).
class HarnessIO : public ChunkIO {
 public:
  void printMessage(bool isError, const char* text) override {
    if (echo)
      VantrelIO::printMessage(isError, text);
    else
      ChunkIO::printMessage(isError, text);
  }
  bool echo = false;
};

class KernelHarness {
 public:
  KernelHarness(bool bigEndian, bool wide, bool primary)
      : log(bigEndian, wide), saved_instance_(vantrel_current_instance),
        shift_(demux_sub_tick_shift), unit_(demux_sub_tick_unit), bytes_(demux_address_bytes),
        wide_flag_(demux_target_64bit), v3_(demux_log_version3) {
    demux_sub_tick_shift = 0;
    demux_sub_tick_unit = 1;
    demux_address_bytes = wide ? 8 : 4;
    demux_target_64bit = wide;
    demux_log_version3 = false;
    instance = primary ? vantrel_primary_instance : vantrel_lookahead_instance;
    vantrel_current_instance = instance;
    saved_time_ = instance->currentTime;
    saved_complete_ = instance->entityInfoComplete;
    saved_seen_ = instance->dispatchSeen;
    instance->currentTime = (uint64_t{1} << 32) + 1000;
  }
  ~KernelHarness() {
    cs.current_task = nullptr;
    for (uint64_t tid : tids) instance->handleTaskCreation(tid);
    for (uint64_t aid : aids) instance->handleAddressSpaceCreation(aid);
    cs.timestamps = nullptr;
    delete queue;
    instance->currentTime = saved_time_;
    instance->entityInfoComplete = saved_complete_;
    instance->dispatchSeen = saved_seen_;
    instance->stop = false;
    instance->decodingCore = nullptr;
    vantrel_current_instance = saved_instance_;
    demux_sub_tick_shift = shift_;
    demux_sub_tick_unit = unit_;
    demux_address_bytes = bytes_;
    demux_target_64bit = wide_flag_;
    demux_log_version3 = v3_;
  }
  KernelHarness(const KernelHarness&) = delete;
  KernelHarness& operator=(const KernelHarness&) = delete;

  // Lays out the kernel chunk (and a task chunk when given) and starts the core.
  void start(const KernelChunkWriter& k, const std::vector<uint8_t>& taskBytes = {}) {
    std::vector<ChunkSpec> chunks{{.kernel = true, .bytes = k.w.bytes}};
    if (!taskBytes.empty()) chunks.push_back({.kernel = false, .bytes = taskBytes});
    log.build(&io, chunks, {0}, {taskBytes.empty() ? -1 : 1});
    cs.init(0);
    queue = new TimestampQueue(&cs);
    cs.timestamps = queue;
  }

  // Two kernel chunks: the newest, then the older one it links to.
  void startChain(const KernelChunkWriter& newer, const KernelChunkWriter& older) {
    log.build(&io,
              {{.kernel = true, .bytes = newer.w.bytes, .beginTime = 20, .older = 1},
               {.kernel = true, .bytes = older.w.bytes, .beginTime = 10}},
              {0}, {-1});
    cs.init(0);
    cs.prefetchOlderChunk(cs.kernelChunk);
    queue = new TimestampQueue(&cs);
    cs.timestamps = queue;
  }

  // An address space (loading done) and a task in it, ended by the harness.
  DemuxTask* task(uint64_t tid, uint64_t aid, bool traced = false) {
    DemuxAddressSpace* as = instance->findAddressSpaceByAid(aid);
    if (as == nullptr) {
      as = instance->handleAddressSpaceDestruction(aid, static_cast<uint32_t>(aid), "space", 0, traced);
      as->initDone = true;
      aids.push_back(aid);
    }
    tids.push_back(tid);
    return instance->handleTaskDestruction(tid, static_cast<uint32_t>(tid), as, "task", 0);
  }

  HarnessIO io;
  ChunkLog log;
  DemuxCoreState cs;
  TimestampQueue* queue = nullptr;
  Vantrel* instance;
  std::vector<uint64_t> tids;
  std::vector<uint64_t> aids;

 private:
  Vantrel* saved_instance_;
  int32_t shift_;
  uint64_t unit_;
  int32_t bytes_;
  bool wide_flag_;
  bool v3_;
  uint64_t saved_time_ = 0;
  bool saved_complete_ = false;
  bool saved_seen_ = false;
};

}  // namespace demuxtest
