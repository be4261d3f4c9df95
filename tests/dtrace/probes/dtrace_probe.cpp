// Runs one trace-stream path as the program would, for the fatal exits:
//   dtrace_probe patch-odd DIR        patch of 6 bytes
//   dtrace_probe patch-file-big DIR   patch of 20 bytes already in the file
//   dtrace_probe flush DIR            one record, then a flush
//   dtrace_probe ts-none              initial timestamp without a record
//   dtrace_probe emit-ts-none         emitting them without a record
// On return the streams are closed by the exit hook, so "demuxer.done"
// tells whether the fatal path closed them.
#include <cstdint>
#include <cstring>

#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "dtrace/vantrel_dtrace.h"

namespace {

void record32(uint8_t* r, uint32_t type) {
  std::memset(r, 0, 32);
  r[0] = static_cast<uint8_t>(type);
  r[4] = 32;
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  demux_address_bytes = 4;
  demux_dtrace_word_size = 4;
  const char* dir = argc > 2 ? argv[2] : nullptr;
  uint8_t r[32];
  record32(r, 5);
  if (std::strcmp(cmd, "ts-none") == 0) recordInitialTimestamp(0, 1);
  if (std::strcmp(cmd, "emit-ts-none") == 0) emitInitialTimestamps(0);
  if (dir == nullptr || !openDTraceOutput(dir, 1)) return 3;
  uint64_t x = writeRTraceRecordWords(r, 32);
  if (std::strcmp(cmd, "patch-odd") == 0) rewriteRTraceBytes(x, 8, r, 6);
  if (std::strcmp(cmd, "patch-file-big") == 0) {
    flushDTraceOutput();
    rewriteRTraceBytes(x, 8, r, 20);
  }
  if (std::strcmp(cmd, "flush") == 0) flushDTraceOutput();
  return 0;
}
