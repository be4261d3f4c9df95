// A generated scenario's log read back the way the demux reads it: Init up
// to the log metadata (without an other directory the set-up stops there),
// then each core's kernel chain newest first through DemuxCoreState, and,
// at each TASK_LOG_USAGE, that many bytes of the task chain.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_core_state.h"
#include "scenario_recorder/image_io.h"
#include "stp/demux_target_state.h"

namespace demuxtest {

// Init over a generated scenario, stopping after the log metadata, with a
// channel of type IO serving the image. The run parameters it sets, and the
// back end Init chose, are put back at the end of the scope.
template <class IO = VantrelImageIO>
class ScenarioSetUpOf {
 public:
  ScenarioSetUpOf(const std::string& image, const std::string& kernel, int32_t cores, bool big,
                int64_t logBytes = -1)
      : io(image),
        big_(demux_target_big_endian),
        words_(demux_address_words),
        bytes_(demux_address_bytes),
        budget_(demux_log_bytes_to_read),
        read_(demux_log_bytes_read),
        cores_(demux_num_cores),
        ops_(dt_arch_ops) {
    DemuxTargetState request;
    request.cpu_major_type = 52;  // the generic back end
    request.num_cpus = cores;
    request.big_endian = big;
    request.allocate(0, 1, 0);
    request.address_spaces[0].aid = 2;
    request.address_spaces[0].uniquifier = 1;
    request.address_spaces[0].kernel = true;
    request.address_spaces[0].executable = gen_strdup(kernel.c_str());
    char* version = nullptr;
    io.vantrel()->init(&request, "/trace", nullptr, logBytes, 0, nullptr, &support, &error,
                       &errorText, &wapUsed, &wapBuffer, nullptr, nullptr, &version);
    gen_free_hook(version);
  }
  ~ScenarioSetUpOf() {
    gen_free_hook(errorText);
    demux_target_big_endian = big_;
    demux_address_words = words_;
    demux_address_bytes = bytes_;
    demux_log_bytes_to_read = budget_;
    demux_log_bytes_read = read_;
    demux_num_cores = cores_;
    dt_arch_ops = ops_;
  }
  bool ready() const { return support && !error && demux_log_metadata != nullptr; }

  IO io;
  bool support = false;
  bool error = false;
  char* errorText = nullptr;
  uint64_t wapUsed = 0;
  uint64_t wapBuffer = 0;

 private:
  int32_t big_, words_, bytes_;
  int64_t budget_, read_;
  int32_t cores_;
  const DTArchOps* ops_;
};

using ScenarioSetUp = ScenarioSetUpOf<>;

// One record as read back.
struct WalkedRecord {
  bool task;          // from the task chain
  uint64_t word;      // record word (id or log-point address with size code)
  uint32_t ts;        // timestamp word
  int32_t length;     // words
  uint64_t value;     // a size-code-1 or -2 body's value; 0 otherwise
  std::vector<uint8_t> payload;  // a size-code-3 body's payload
  bool operator==(const WalkedRecord& o) const {
    return task == o.task && word == o.word && ts == o.ts && length == o.length &&
           value == o.value && payload == o.payload;
  }
};

inline std::ostream& operator<<(std::ostream& os, const WalkedRecord& r) {
  os << (r.task ? "task " : "kernel ") << r.word << " ts " << r.ts << " len " << r.length
     << " value " << r.value << " payload " << r.payload.size();
  return os;
}

inline uint32_t walkWord(const uint8_t* bytes, int32_t index) {
  const uint8_t* p = bytes + 4 * static_cast<size_t>(index);
  if (demux_target_big_endian)
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The record ending at index `last` of a chunk, `length` words long.
inline WalkedRecord walkRecord(bool task, const uint8_t* bytes, int32_t last, uint64_t word,
                               int32_t length) {
  WalkedRecord r{task, word, 0, length, 0, {}};
  const int32_t header = demuxHeaderWords();
  r.ts = walkWord(bytes, last - demux_address_words);
  const int32_t bodyWords = length - header;
  const int32_t first = last - length + 1;
  const uint32_t code = static_cast<uint32_t>(word & 3);
  if (code == 1 && bodyWords == 1) r.value = walkWord(bytes, first);
  if (code == 2 && bodyWords == 2) {
    const uint64_t a = walkWord(bytes, first), b = walkWord(bytes, first + 1);
    r.value = demux_target_big_endian ? (a << 32) | b : (b << 32) | a;
  }
  if (code == 3 && bodyWords >= 1) {
    // The length word's last byte (highest address) is L.
    const uint8_t* lw = bytes + 4 * static_cast<size_t>(first + bodyWords - 1);
    uint32_t n = lw[3];
    if (n >= 0xC0) {
      n = ((lw[2] & 0x3Fu) << 6) | (lw[3] & 0x3Fu);
      if (n == 0) n = 4096;
    }
    const uint8_t* start = bytes + 4 * static_cast<size_t>(first);
    r.payload.assign(start, start + n);
  }
  return r;
}

// Every record of one core: the kernel chain newest first, each
// TASK_LOG_USAGE followed by the task records it covers (newest first).
// Failures are test failures; the walk stops at the first.
inline void walkCoreInto(int32_t core, std::vector<WalkedRecord>& out);

inline std::vector<WalkedRecord> walkCore(int32_t core) {
  std::vector<WalkedRecord> out;
  walkCoreInto(core, out);
  // One pass holds the bytes of every chunk it entered.
  releaseAllChunkBytes();
  return out;
}

inline void walkCoreInto(int32_t core, std::vector<WalkedRecord>& out) {
  DemuxCoreState cs;
  cs.init(core);
  // As the demux driver does once every core is started.
  if (cs.newestChunkLive) {
    if (cs.taskChunk != nullptr) cs.requestChunk(cs.taskChunk);
    cs.prefetchOlderChunk(cs.kernelChunk);
  }
  const int32_t header = demuxHeaderWords();
  while (true) {
    if (cs.kernelIndex < demuxLowestWordIndex()) {
      if (!cs.nextChunk(true)) break;
      continue;
    }
    const uint64_t w = cs.kernelRecordWord();
    const int32_t length = cs.kernelRecordTotalLength();
    out.push_back(walkRecord(false, cs.kernelWords, cs.kernelIndex, w, length));
    cs.kernelIndex -= length;
    if ((w & ~uint64_t{3}) != 676 || out.back().value == 0) continue;
    // The task words the usage record covers lie in one task chunk.
    int32_t left = static_cast<int32_t>(out.back().value / 4);
    if (cs.taskIndex < 0) {
      EXPECT_EQ(cs.taskIndex, -1);
      if (!cs.nextChunk(false)) {
        ADD_FAILURE() << "no task chunk for a usage of " << out.back().value;
        return;
      }
    }
    if (cs.taskIndex + 1 < left) {
      ADD_FAILURE() << "usage of " << left << " words with " << cs.taskIndex + 1 << " left";
      return;
    }
    while (left > 0) {
      const uint64_t tw = cs.taskWord(0);
      int32_t tl = header;
      if ((tw & 3) != 0)
        tl += ulRecordLength(tw, cs.taskStoredWord(cs.taskIndex - header));
      if (tl > left) {
        ADD_FAILURE() << "task record of " << tl << " words with " << left << " left";
        return;
      }
      out.push_back(walkRecord(true, cs.taskWords, cs.taskIndex, tw, tl));
      cs.taskIndex -= tl;
      left -= tl;
    }
  }
}

}  // namespace demuxtest
