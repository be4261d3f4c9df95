// Serves an assembled x86-64 snippet (tests/support/x64_snippets.inc) as
// the text of an executable, read back through the image's text page cache
// as the back end reads target code. Each Code gets an address space of its
// own that is never reused, so nothing cached for an earlier one (decoded
// blocks, block starts) is ever found for it.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "arch/x64_blocks.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "dtrace/task_dtrace_state.h"
#include "../support/child.h"
#include "../support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace x64opstest {

#include "support/x64_snippets.inc"

struct Space {
  DemuxELFInfo* image;
};

class Code {
 public:
  // The bytes lie from base on; blockStarts (offsets) become the image's
  // own block starts.
  template <size_t N>
  Code(const std::string& dir, const uint8_t (&bytes)[N], std::set<uint64_t> blockStarts = {},
       uint64_t base = 0x400000)
      : base_(base) {
    static int serial = 0;
    std::string path = dir + "/x64text" + std::to_string(serial++);
    testsupport::write_file(path, std::vector<uint8_t>(bytes, bytes + N));
    uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    image_ = std::make_unique<DemuxELFInfo>("/nowhere/x64prog", false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    image_->addTextRange(base, base + N, 0, path.c_str());
    for (uint64_t s : blockStarts) image_->implicitBlockStarts.insert(base + s);
    savedOrder_ = demux_target_big_endian;
    demux_target_big_endian = 0;
    spaces().push_back(Space{image_.get()});
    space_ = &spaces().back();
    dtrace_as_access.image = [](DemuxAddressSpace* as) {
      return reinterpret_cast<Space*>(as)->image;
    };
    x64ReleaseDecodeCache();
    dt_current_as = as();
    ta_dt_arch_x64_init();
  }
  ~Code() {
    x64ReleaseDecodeCache();
    space_->image = nullptr;
    dt_current_as = nullptr;
    dtrace_as_access.image = nullptr;
    demux_target_big_endian = savedOrder_;
  }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(space_); }
  uint64_t at(uint64_t offset) const { return base_ + offset; }

 private:
  static std::deque<Space>& spaces() {
    static std::deque<Space> all;
    return all;
  }
  uint64_t base_;
  Space* space_ = nullptr;
  std::unique_ptr<DemuxELFInfo> image_;
  int32_t savedOrder_ = 0;
};

}  // namespace x64opstest
