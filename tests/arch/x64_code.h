// Serves x86-64 code bytes as the text of an executable through the same
// code-read hooks the back end uses: the bytes go to a file (or an existing
// file's range is named) and are read back by the image's text page cache.
// The x86-64 decode cache is keyed by address space, whose address here is
// the fixture's: it is emptied on both ends of each fixture's life.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arch/x64_blocks.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "dtrace/task_dtrace_state.h"
#include "../support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace x64test {

struct Space {
  DemuxELFInfo* image;
};

class Code {
 public:
  // The bytes lie from base on; anything outside them cannot be read.
  Code(const std::string& dir, uint64_t base, const std::vector<uint8_t>& bytes) : base_(base) {
    static int serial = 0;
    std::string path = dir + "/x64text" + std::to_string(serial++);
    testsupport::write_file(path, bytes);
    open(path, base, base + bytes.size(), 0);
  }
  // [start, end) of the file at offset as text.
  Code(const std::string& path, uint64_t start, uint64_t end, uint64_t fileOffset) : base_(start) {
    open(path, start, end, fileOffset);
  }
  ~Code() {
    x64ReleaseDecodeCache();
    dt_current_as = nullptr;
    dtrace_as_access.image = nullptr;
    demux_target_big_endian = savedOrder_;
  }
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;

  DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(&space_); }
  DemuxELFInfo* image() { return image_.get(); }
  uint64_t at(uint64_t offset) const { return base_ + offset; }

 private:
  void open(const std::string& path, uint64_t start, uint64_t end, uint64_t fileOffset) {
    x64ReleaseDecodeCache();
    x64BuildSkipTable();
    uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    image_ = std::make_unique<DemuxELFInfo>("/nowhere/x64prog", false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    image_->addTextRange(start, end, fileOffset, path.c_str());
    savedOrder_ = demux_target_big_endian;
    demux_target_big_endian = 0;
    space_.image = image_.get();
    dtrace_as_access.image = [](DemuxAddressSpace* as) {
      return reinterpret_cast<Space*>(as)->image;
    };
    dt_current_as = as();
  }

  uint64_t base_;
  Space space_{};
  std::unique_ptr<DemuxELFInfo> image_;
  int32_t savedOrder_ = 0;
};

// Byte pieces joined into one text.
inline std::vector<uint8_t> join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> bytesOf(const uint8_t* p, int32_t n) {
  return std::vector<uint8_t>(p, p + n);
}

inline std::vector<uint8_t> blockEntry() {
  return bytesOf(x64BlockEntrySequence, X64_BLOCK_ENTRY_LENGTH);
}
inline std::vector<uint8_t> markerRecord() {
  return bytesOf(x64MarkerRecordSequence, X64_MARKER_RECORD_LENGTH);
}
inline std::vector<uint8_t> sequenceStart() {
  return bytesOf(x64SequenceStartMove, X64_SEQUENCE_START_LENGTH);
}
inline std::vector<uint8_t> nopPair() { return bytesOf(x64NopPair10, X64_NOP_PAIR_LENGTH); }
inline std::vector<uint8_t> nopRun() { return bytesOf(x64NopRun15, X64_NOP_RUN_LENGTH); }

}  // namespace x64test
