// Serves a few A64 instruction words as the text of an executable, through
// the same code-read hooks the decoder uses: the words are written to a file
// and read back by the image's text page cache (little-endian target).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "dtrace/task_dtrace_state.h"
#include "../support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace a64test {

struct Space {
  DemuxELFInfo* image;
};

class Code {
 public:
  // The words lie from base on; anything outside them cannot be read.
  Code(const std::string& dir, uint64_t base, const std::vector<uint32_t>& words) : base_(base) {
    static int serial = 0;
    std::string path = dir + "/text" + std::to_string(serial++);
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    testsupport::write_file(path, bytes);
    uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    image_ = std::make_unique<DemuxELFInfo>("/nowhere/a64prog", false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    image_->addTextRange(base, base + 4 * words.size(), 0, path.c_str());
    savedOrder_ = demux_target_big_endian;
    demux_target_big_endian = 0;
    space_.image = image_.get();
    dtrace_as_access.image = [](DemuxAddressSpace* as) {
      return reinterpret_cast<Space*>(as)->image;
    };
    dt_current_as = as();
    ta_dt_arch_a64_init();
  }
  ~Code() {
    dt_current_as = nullptr;
    dtrace_as_access.image = nullptr;
    demux_target_big_endian = savedOrder_;
  }
  DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(&space_); }
  uint64_t at(int index) const { return base_ + 4 * static_cast<uint64_t>(index); }

 private:
  uint64_t base_;
  Space space_{};
  std::unique_ptr<DemuxELFInfo> image_;
  int32_t savedOrder_ = 0;
};

}  // namespace a64test
