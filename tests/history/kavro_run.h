// Runs the decoder over packets with the JSON dump in a temporary file and
// hands back what was written and reported.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "history/kavro_decoder.h"
#include "kavro_packet.h"
#include "support/child.h"

namespace kavrotest {

class DecoderRun {
 public:
  // sinks: the sink flags word for the run; bit 0 sends the dump to a file.
  explicit DecoderRun(Target t = {}, uint32_t sinks = KAVRO_SINK_JSON | KAVRO_SINK_HISTORY);
  ~DecoderRun();
  DecoderRun(const DecoderRun&) = delete;
  DecoderRun& operator=(const DecoderRun&) = delete;

  KavroDecoder& decoder() { return d_; }
  uint32_t decode(const std::vector<uint8_t>& packet);
  uint32_t decode(const PacketBuilder& b) { return decode(b.bytes()); }
  // Finishes the decoder and returns the dump as written.
  std::string dump();
  // The dump parsed by Python's json module, one canonical line per record,
  // or "INVALID: ..." when any line does not parse.
  std::string parsed();
  std::string path() const { return dir_.file("dump.jsonl"); }
  // Adds a log point to the decoder's program (kept sorted by address).
  KavroLogPoint& addLogPoint(uint64_t address, uint32_t length, uint16_t type, const char* name,
                             uint32_t flags, const char* format = "");

 private:
  testsupport::TempDir dir_;
  KavroDecoder d_{};
  uint32_t saved_sinks_;
  std::vector<std::vector<uint8_t>> packets_;  // the decoder may point into them
};

// A program key never used before in this process.
uint64_t freshProgramKey();

}  // namespace kavrotest
