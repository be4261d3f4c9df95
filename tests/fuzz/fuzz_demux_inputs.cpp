// The demux core's readers of outside input: the memory feeder's reply
// stream, the recorded replies of a transcript and its recorded inputs.
//
// Input: a script (harness.h) then data. Script bytes: mode (0 feeder
// stream, 1 recorded replies, 2 recorded inputs, 3 the entity UID table);
// for modes 0 and 1 the number of reads, then one byte per read giving its
// size (bit 7 set: the low bits times 64); for mode 0 further bytes give the
// sizes of the pieces the stream arrives in (0: the rest); for mode 3 the
// number of lookups, then 8 bytes (little-endian) per UID looked up.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_memreader.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "harness.h"
#include "history/kavro_decoder.h"
#include "util/loop/ut_idle.h"

namespace {

// A channel whose reads go nowhere: the replies come from the input.
class InputIO : public VantrelIO {
 public:
  void printMessage(bool, const char*) override {}
  void requestMemory(uint64_t, uint32_t, VantrelMemRange) override {}
  void waitForMemory(VantrelMemRequest*) override {}
};

VantrelMemReader* g_reader = nullptr;
// The kernel executable's path whose ".uids" file mode 3 writes.
std::string g_kernel_path;

// After a fatal exit the objects' blocks are gone: forget every pointer to
// them the process keeps.
void forget() {
  if (g_reader != nullptr) getIdleNotifier()->removeSocketListener(g_reader);
  g_reader = nullptr;
  vantrel_current_io = nullptr;
  vantrel_newest_io = nullptr;
  vantrel_primary_instance = nullptr;
  vantrel_lookahead_instance = nullptr;
  vantrel_current_instance = nullptr;
}

// The event loop's listener table grows once here, outside any guarded
// call, so no guarded call owns its storage.
void warm_up() {
  static bool done = false;
  if (done) return;
  done = true;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
  InputIO io;
  auto* reader = new VantrelMemReader(fds[0], &io);
  delete reader;
  close(fds[1]);
  char dir[] = "/tmp/fuzz_demux_inputs.XXXXXX";
  if (mkdtemp(dir) != nullptr) g_kernel_path = std::string(dir) + "/kernel.elf";
}

std::vector<int32_t> read_sizes(fuzz::Cursor& script) {
  std::vector<int32_t> sizes;
  uint32_t n = script.u8() % 17;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = script.u8();
    sizes.push_back((b & 0x80) != 0 ? (b & 0x7F) * 64 : b);
  }
  return sizes;
}

void take_all(VantrelIO* io, const std::vector<int32_t>& ids) {
  for (int32_t id : ids) gen_free_hook(io->takeMemoryReply(id));
}

void feeder_stream(fuzz::Cursor& script, const uint8_t* data, size_t size) {
  std::vector<int32_t> sizes = read_sizes(script);
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return;
  InputIO io;
  g_reader = new VantrelMemReader(fds[0], &io);
  std::vector<int32_t> ids;
  for (int32_t s : sizes) ids.push_back(io.queueMemoryRequest(2, 0, {0x1000, s}));
  size_t sent = 0;
  while (sent < size) {
    size_t piece = script.u8();
    if (piece == 0 || piece > size - sent) piece = size - sent;
    ssize_t n = send(fds[1], data + sent, piece, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    // Everything the socket holds is read before the next piece.
    for (int32_t turns = 0; turns < 4096; ++turns) {
      int waiting = 0;
      if (ioctl(fds[0], FIONREAD, &waiting) != 0 || waiting <= 0) break;
      g_reader->handleRead();
    }
  }
  take_all(&io, ids);
  delete g_reader;  // closes fds[0]
  g_reader = nullptr;
  close(fds[1]);
}

void recorded_replies(fuzz::Cursor& script, const uint8_t* data, size_t size) {
  std::vector<int32_t> sizes = read_sizes(script);
  fuzz::MemFile file(data, size);
  VantrelTranscript transcript;
  if (!transcript.openReplies(file.path())) return;
  std::vector<int32_t> ids;
  for (int32_t s : sizes) ids.push_back(transcript.queueMemoryRequest(2, 0, {0x1000, s}));
  take_all(&transcript, ids);
}

void recorded_inputs(const uint8_t* data, size_t size) {
  fuzz::MemFile file(data, size);
  DemuxTargetState state;
  HvsArgList args;
  char* act_like = nullptr;
  int64_t budget = 0;
  readTranscriptInputs(file.path(), &state, &args, &act_like, &budget);
  gen_free_hook(act_like);
}

void uid_table(fuzz::Cursor& script, const uint8_t* data, size_t size) {
  if (g_kernel_path.empty()) return;
  std::string uids = g_kernel_path + ".uids";
  std::FILE* f = std::fopen(uids.c_str(), "wb");
  if (f == nullptr) return;
  bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return;
  char* saved_path = demux_kernel_elf_path;
  demux_kernel_elf_path = const_cast<char*>(g_kernel_path.c_str());
  resetEntityUIDTable();
  uint32_t lookups = script.u8() % 9;
  for (uint32_t i = 0; i < lookups; ++i) {
    uint64_t uid = script.u32();
    uid |= static_cast<uint64_t>(script.u32()) << 32;
    uint8_t record[KAVRO_ENTITY_RECORD_SIZE];
    std::memset(record, 0xEE, sizeof record);
    uint8_t* text = record + KAVRO_ENTITY_HEADER_SIZE;
    std::memcpy(text, &uid, sizeof uid);
    if (lookupEntityUID(record) != 0) continue;
    // The name and the path, each with its NUL, inside the text area.
    const void* name_end = std::memchr(text, 0, KAVRO_ENTITY_TEXT_SIZE);
    if (name_end == nullptr) std::abort();
    size_t used = static_cast<size_t>(static_cast<const uint8_t*>(name_end) - text) + 1;
    if (used >= KAVRO_ENTITY_TEXT_SIZE ||
        std::memchr(text + used, 0, KAVRO_ENTITY_TEXT_SIZE - used) == nullptr)
      std::abort();
  }
  resetEntityUIDTable();
  demux_kernel_elf_path = saved_path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  warm_up();
  if (size > 0x10000) return 0;
  fuzz::ScriptAndData in = fuzz::split_script(data, size);
  uint8_t mode = in.script.u8() % 4;
  fuzz::guarded(
      [&] {
        if (mode == 0) feeder_stream(in.script, in.data, in.size);
        if (mode == 1) recorded_replies(in.script, in.data, in.size);
        if (mode == 2) recorded_inputs(in.data, in.size);
        if (mode == 3) uid_table(in.script, in.data, in.size);
      },
      forget);
  return 0;
}
