// Instruction words served as the text of an executable through the
// code-read hooks, for any back end and byte order, and the committed
// disassembler samples (tools/gen_backend_samples.py) the oracle tests
// compare the back ends with.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "arch/ta_dt_arch.h"
#include "demux/images/demux_elf_info.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/task_dtrace_state.h"
#include "support/child.h"
#include "support/files.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace sampletext {

// The words lie from base on, in the target's byte order; anything outside
// them cannot be read. Restores every process-wide setting it changes.
class Text {
 public:
  Text(const std::vector<uint32_t>& words, void (*init)(), bool bigEndian, int32_t wordSize,
       uint64_t base = 0x10000)
      : base_(base),
        savedOps_(dt_arch_ops),
        savedW_(demux_dtrace_word_size),
        savedOrder_(demux_target_big_endian),
        savedAccess_(dtrace_as_access),
        savedAs_(dt_current_as) {
    std::vector<uint8_t> bytes;
    for (uint32_t w : words)
      for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(w >> (bigEndian ? 24 - 8 * i : 8 * i)));
    static int serial = 0;
    const std::string name = dir_.file("text" + std::to_string(serial++));
    testsupport::write_file(name, bytes);
    uint8_t savedHvs = xswitch_values[XSW_VantrelCreatesHvsFile];
    xswitch_values[XSW_VantrelCreatesHvsFile] = 0;
    image_ = std::make_unique<DemuxELFInfo>(("/nowhere/sample/" + name).c_str(), false);
    xswitch_values[XSW_VantrelCreatesHvsFile] = savedHvs;
    image_->addTextRange(base, base + bytes.size(), 0, name.c_str());
    demux_target_big_endian = bigEndian ? 1 : 0;
    demux_dtrace_word_size = wordSize;
    current() = image_.get();
    dtrace_as_access.image = [](DemuxAddressSpace*) { return current(); };
    dtrace_as_access.uniqueId = [](DemuxAddressSpace*) -> uint64_t { return 0x5A17; };
    dtrace_as_access.rangeTable = nullptr;
    dt_current_as = as();
    init();
  }
  ~Text() {
    dt_arch_ops = savedOps_;
    demux_dtrace_word_size = savedW_;
    demux_target_big_endian = savedOrder_;
    dtrace_as_access = savedAccess_;
    dt_current_as = savedAs_;
    current() = nullptr;
  }
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  static DemuxAddressSpace* as() { return reinterpret_cast<DemuxAddressSpace*>(&tag()); }
  const DTArchOps& ops() { return *dt_arch_ops; }
  uint64_t at(size_t index) const { return base_ + 4 * static_cast<uint64_t>(index); }

 private:
  static DemuxELFInfo*& current() {
    static DemuxELFInfo* p = nullptr;
    return p;
  }
  static int& tag() {
    static int t = 0;
    return t;
  }
  uint64_t base_;
  testsupport::TempDir dir_;
  std::unique_ptr<DemuxELFInfo> image_;
  const DTArchOps* savedOps_;
  int32_t savedW_;
  int32_t savedOrder_;
  DTraceAddressSpaceAccess savedAccess_;
  DemuxAddressSpace* savedAs_;
};

// One disassembled word: its value, the disassembler's instruction name
// ("?" when it could not decode the word) and its assembly text.
struct Sample {
  uint32_t word;
  std::string op;
  std::string text;
};

// The samples of a data file split into runs of consecutive words, one
// after each "# run" line (the first run holds any samples before such a
// line).
inline std::vector<std::vector<Sample>> loadRuns(const std::string& name) {
  std::vector<std::vector<Sample>> runs(1);
  std::string all =
      testsupport::read_file(std::string(VANTREL_SOURCE_DIR "/tests/arch/data/") + name);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\n', pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    pos = end + 1;
    if (line == "# run") {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    size_t t1 = line.find('\t');
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;
    runs.back().push_back({static_cast<uint32_t>(std::stoul(line.substr(0, t1), nullptr, 16)),
                           line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

// Every sample of a data file.
inline std::vector<Sample> load(const std::string& name) {
  std::vector<Sample> out;
  for (std::vector<Sample>& run : loadRuns(name)) out.insert(out.end(), run.begin(), run.end());
  return out;
}

inline bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

inline bool in(const std::string& op, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (op == n) return true;
  return false;
}

// The signed number after the last "." or "#" of a branch's text: its
// offset from the branch.
inline int64_t branchOffset(const std::string& text) {
  size_t p = text.find_last_of(".#");
  if (p == std::string::npos) return 0;
  return std::stoll(text.substr(p + 1));
}

// An ARM register's number from its name in the disassembler's text
// ("r3", "sp", "pc"); -1 for anything else.
inline int32_t armRegNumber(const std::string& name) {
  static const char* named[] = {"sb", "sl", "fp", "ip", "sp", "lr", "pc"};
  for (int32_t i = 0; i < 7; ++i)
    if (name == named[i]) return 9 + i;
  if (name.size() >= 2 && name[0] == 'r' && name[1] >= '0' && name[1] <= '9')
    return std::stoi(name.substr(1));
  return -1;
}

// The first operand of a disassembled instruction's text.
inline std::string firstOperand(const std::string& text) {
  size_t sp = text.find(' ');
  if (sp == std::string::npos) return "";
  size_t end = text.find(',', sp);
  return text.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
}

}  // namespace sampletext
