// The executable checksum check: the log record's checksum, the live
// target's copy read through the memory channel, the fake-mismatch name and
// the kernel's texts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/elf_info_fixture.h"
#include "demux/io/vantrel_io.h"
#include "demux/program/vantrel_params.h"
#include "support/message_log.h"

namespace {

// Answers reads of 4 bytes at the checksum address from a table; any other
// read fails.
class ChecksumIO : public VantrelIO {
 public:
  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override {
    sent.push_back({aid, uniquifier, range.address});
  }
  // Answers the queued requests in the order they were sent, one reply each, whichever request is
  // waited for. The aid and uniquifier must be those of the subjects below, 0x42 and 3, so a read
  // aimed at another address space fails even at a known address.
  void waitForMemory(VantrelMemRequest*) override {
    for (const Sent& s : sent) {
      auto it = memory.find(s.address);
      if (it == memory.end() || s.aid != 0x42 || s.uniquifier != 3) {
        // A length of 0 with no data is how a failed read is reported.
        deliverMemoryReply(0, nullptr);
        continue;
      }
      deliverMemoryReply(4, it->second.data());
    }
    // Answered requests must go, or the next wait would reply to them again.
    sent.clear();
  }
  struct Sent {
    uint64_t aid;
    uint32_t uniquifier;
    uint64_t address;
  };
  std::vector<Sent> sent;
  std::map<uint64_t, std::vector<uint8_t>> memory;
};

constexpr uint64_t kCopyAt = 0x8000;

// With checksumRead set beforehand the checksum fields count as known, so no file has to exist at
// this path.
demuxtest::ImagePtr image_with_checksum(uint32_t checksum) {
  auto info = demuxtest::make_image("/images/app.elf");
  info->checksumRead = true;
  info->hasChecksum = true;
  info->checksum = checksum;
  info->checksumAddress = kCopyAt;
  return info;
}

const char* kIgnored = "\nEverything logged by tasks in this AddressSpace will be ignored.";

// A nonzero record decides alone: in the first row the target would read 0 and in the second
// 0xC0DE, and neither changes the outcome. With a record of 0, or none, a live address space has
// its copy read instead, and a failed read fails the check. A destroyed one without a record has
// nothing to compare and passes.
TEST(ExecChecksum, RecordAndLiveTargetChecksums) {
  demuxtest::ValueScope<int32_t> le(&demux_target_big_endian, 0);
  struct Case {
    const char* name;
    const char* asName;
    bool live;
    bool recordKnown;
    uint32_t record;
    bool readable;
    uint32_t target;
    bool expect;
    std::string message;  // "level:text", "" for none
  } cases[] = {
      {"record equal", "app", true, true, 0xC0DE, true, 0, true, ""},
      {"record different, live", "app", true, true, 0xBAD, true, 0xC0DE, false,
       std::string("6:warning: Checksum mismatch for live AddressSpace \"app\" with ID 0x42\n"
                   "Target checksum = 0xbad\nELF file checksum = 0xc0de\nELF path = "
                   "/images/app.elf") + kIgnored},
      {"record different, destroyed, no name", nullptr, false, true, 0xBAD, true, 0, false,
       std::string("6:warning: Checksum mismatch for destroyed AddressSpace \"app.elf\" with ID "
                   "0x42\nTarget checksum = 0xbad\nELF file checksum = 0xc0de\nELF path = "
                   "/images/app.elf") + kIgnored},
      {"record 0 defers to a readable equal value", "app", true, true, 0, true, 0xC0DE, true, ""},
      {"record 0 defers to a readable different value", "app", true, true, 0, true, 0x1234,
       false,
       std::string("6:warning: Checksum mismatch for live AddressSpace \"app\" with ID 0x42\n"
                   "Target checksum = 0x1234\nELF file checksum = 0xc0de\nELF path = "
                   "/images/app.elf") + kIgnored},
      {"record 0 defers to an unreadable value", "app", true, true, 0, false, 0, false,
       std::string("4:Failed to read __qxr_exec_checksum from live AddressSpace \"app\" with ID "
                   "0x42") + kIgnored},
      {"no record, destroyed", "app", false, false, 0, false, 0, true, ""},
      {"no record, live and equal", "app", true, false, 0, true, 0xC0DE, true, ""},
  };
  for (const Case& c : cases) {
    ChecksumIO io;
    // The bytes go in lowest first to match the little-endian target set above. An unreadable row
    // leaves the table empty, so its read fails.
    if (c.readable)
      io.memory[kCopyAt] = {static_cast<uint8_t>(c.target), static_cast<uint8_t>(c.target >> 8),
                            static_cast<uint8_t>(c.target >> 16),
                            static_cast<uint8_t>(c.target >> 24)};
    auto info = image_with_checksum(0xC0DE);
    testsupport::MessageLog log;
    // After the name come the kernel flag, the live flag, the aid, the uniquifier, whether a
    // record is known, and the record.
    ExecChecksumSubject as{info.get(), c.asName, false, c.live, 0x42, 3, c.recordKnown, c.record};
    EXPECT_EQ(verifyExecChecksum(as, nullptr), c.expect) << c.name;
    EXPECT_EQ(log.joined(), c.message) << c.name;
  }
}

// The kernel has no record here, so its copy in memory is read. A mismatch and a failed read both
// fail the check and differ in message level and text.
TEST(ExecChecksum, KernelTexts) {
  demuxtest::ValueScope<int32_t> le(&demux_target_big_endian, 0);
  struct Case {
    bool readable;
    std::string message;
  } cases[] = {
      {true,
       "6:Kernel ELF checksum mismatch.\nTarget checksum = 0x1\nELF file checksum = 0xc0de\nELF "
       "path = /images/app.elf"},
      {false, "4:Failed to read __qxr_exec_checksum from the kernel.\n"},
  };
  for (const Case& c : cases) {
    ChecksumIO io;
    if (c.readable) io.memory[kCopyAt] = {1, 0, 0, 0};
    auto info = image_with_checksum(0xC0DE);
    testsupport::MessageLog log;
    ExecChecksumSubject as{info.get(), "kernel", true, true, 0x42, 3, false, 0};
    EXPECT_FALSE(verifyExecChecksum(as, nullptr));
    EXPECT_EQ(log.joined(), c.message);
  }
}

TEST(ExecChecksum, NoChecksumAndTheFakeMismatchName) {
  ChecksumIO io;
  auto plain = demuxtest::make_image("/images/plain.elf");
  plain->checksumRead = true;
  // Live, with a wrong record and an empty memory table: a comparison or a read would fail, so
  // true means an image without a checksum passes before either.
  ExecChecksumSubject as{plain.get(), "plain", false, true, 0x42, 3, true, 0xBAD};
  EXPECT_TRUE(verifyExecChecksum(as, nullptr));

  // The named address space is checked against 0: a record of 0 matches,
  // other names keep the file's checksum.
  DemuxTargetState state;
  state.fake_checksum_mismatch_AS_name = static_cast<char*>(gen_alloc_hook(8, 1));
  // Six bytes take in the terminating zero. The name is matched without regard to case, since the
  // address spaces below are called "faked".
  std::memcpy(state.fake_checksum_mismatch_AS_name, "FaKeD", 6);
  // Declared after state, so the global pointer is put back before state is destroyed.
  demuxtest::ValueScope<DemuxTargetState*> st(&demux_target_state, &state);
  auto info = image_with_checksum(0xC0DE);
  testsupport::MessageLog log;
  EXPECT_TRUE(verifyExecChecksum({info.get(), "faked", false, false, 0x42, 3, true, 0}, nullptr));
  EXPECT_FALSE(
      verifyExecChecksum({info.get(), "faked", false, false, 0x42, 3, true, 0xC0DE}, nullptr));
  EXPECT_TRUE(
      verifyExecChecksum({info.get(), "other", false, false, 0x42, 3, true, 0xC0DE}, nullptr));
}

}  // namespace
