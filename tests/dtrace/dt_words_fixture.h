// One task on one core of the primary pass, decoding a word stream built
// with testsupport::DTraceWords; the run parameters it sets are put back
// when it goes.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/vantrel_run_types.h"
#include "dtrace/dt_decode.h"
#include "dtrace/task_dtrace_state.h"
#include "dtrace/vantrel_dtrace.h"

namespace dtwords {

class WordRig {
 public:
  // valueBytes: the target's address size and the DTrace word size.
  WordRig(int32_t valueBytes, bool bigEndian, int32_t cpuMajor = 1)
      : words_(demux_address_words), bytes_(demux_address_bytes), dtw_(demux_dtrace_word_size),
        big_(demux_target_big_endian), major_(demux_cpu_major), mask_(demux_address_mask),
        is64_(demux_target_64bit),
        current_(vantrel_current_instance), primary_(vantrel_primary_instance),
        lookahead_(vantrel_lookahead_instance) {
    demux_address_words = valueBytes / 4;
    demux_address_bytes = valueBytes;
    demux_dtrace_word_size = valueBytes;
    demux_target_big_endian = bigEndian ? 1 : 0;
    demux_cpu_major = cpuMajor;
    demux_target_64bit = valueBytes == 8;
    demux_address_mask = valueBytes == 8 ? 0xFFFFFFFDFFFFFFFFull : 0xFFFEFFFFull;
    vantrel_current_instance = nullptr;
    vantrel_primary_instance = nullptr;
    vantrel_lookahead_instance = nullptr;
    as = new DemuxAddressSpace(0x10, 0, "as", false, true, false, false, false, nullptr, ~0ull, 0,
                               nullptr, nullptr, false, false);
    task = new DemuxTask(0x20, 0, "task", as, 0, nullptr, 0);
    task->needsResync = false;
    core.current_task = task;
  }
  ~WordRig() {
    core.current_task = nullptr;
    delete task;
    delete as;
    demux_address_words = words_;
    demux_address_bytes = bytes_;
    demux_dtrace_word_size = dtw_;
    demux_target_big_endian = big_;
    demux_cpu_major = major_;
    demux_address_mask = mask_;
    demux_target_64bit = is64_;
    vantrel_current_instance = current_;
    vantrel_primary_instance = primary_;
    vantrel_lookahead_instance = lookahead_;
  }
  WordRig(const WordRig&) = delete;
  WordRig& operator=(const WordRig&) = delete;

  TaskDTraceState& state() { return task->dtrace; }

  // Hands every value left before the kernel record to the decoder, as
  // the chunk walk does; false as soon as the decoder asks to stop.
  bool decodeStretch() {
    while (core.kfdist >= demux_address_words) {
      if (!handleDTrace(&core, core.taskWord(0), 0, false)) return false;
    }
    return true;
  }

  DemuxAddressSpace* as;
  DemuxTask* task;
  DemuxCoreState core;

 private:
  int32_t words_, bytes_, dtw_, big_, major_;
  uint64_t mask_;
  bool is64_;
  Vantrel *current_, *primary_, *lookahead_;
};

// The values of "demuxed_dtrace" after its header, in the order written
// (decode order; each record's values last first).
inline std::vector<uint64_t> writtenValues(const std::string& path, int32_t valueBytes) {
  std::vector<uint64_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  std::vector<uint32_t> words;
  unsigned char b[4];
  while (std::fread(b, 1, 4, f) == 4)
    words.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  std::fclose(f);
  for (size_t i = 4; i < words.size();) {
    if (valueBytes == 8 && i + 1 < words.size()) {
      out.push_back(static_cast<uint64_t>(words[i]) << 32 | words[i + 1]);
      i += 2;
    } else {
      out.push_back(words[i]);
      i += 1;
    }
  }
  return out;
}

}  // namespace dtwords
