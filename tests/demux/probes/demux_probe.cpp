// Runs one engine path as the program would, for tests that need a real
// process: fatal exits, standard streams and exit statuses.
//   demux_probe fatal                  demuxFatalError("boom %d", 7)
//   demux_probe warnings-then-perror N  N warnings, then PERROR_EXIT with ENOENT
//   demux_probe lookahead-perror       the same in the look-ahead pass
//   demux_probe infolist PATH          reads "info.list", prints a summary
//   demux_probe infolist-attrs PATH    reads it as an attribute file
//   demux_probe feeder STEP... PORT    reads target memory through the feeder
//                                      at PORT (run by tools/fake_feeder.py)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_memreader.h"
#include "demux/program/demux_info_list.h"
#include "demux/program/vantrel.h"
#include "util/loop/ut_idle.h"

namespace {

// The channel of the feeder steps. Reads queued before the connection are
// held back and sent once it (and its version exchange) is made.
class ProbeIO : public VantrelIO {
 public:
  ~ProbeIO() override { delete reader; }
  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override {
    if (reader == nullptr) {
      held.push_back({aid, uniquifier, range});
      return;
    }
    reader->sendMemoryRequest(aid, uniquifier, range);
  }
  void waitForMemory(VantrelMemRequest* request) override {
    while (!request->filled) {
      IdleNotifier* n = getIdleNotifier();
      n->notifyIdle(false);
      n->notifyTimers(false);
      n->notifySocketActivity(1000, true, false);
    }
  }
  void connect(int32_t port, bool version) {
    reader = VantrelMemReader::connect(this, port, version);
    for (const Held& h : held) reader->sendMemoryRequest(h.aid, h.uniquifier, h.range);
    held.clear();
  }

  struct Held {
    uint64_t aid;
    uint32_t uniquifier;
    VantrelMemRange range;
  };
  VantrelMemReader* reader = nullptr;
  std::vector<Held> held;
};

// "AID:UNIQ:ADDR:SIZE" after the step's name and colon.
bool parse_read(const char* text, uint64_t* aid, uint32_t* uniq, uint64_t* addr, int32_t* size) {
  unsigned long long a = 0, u = 0, ad = 0;
  long long sz = 0;
  if (std::sscanf(text, "%llu:%llu:%llx:%lld", &a, &u, &ad, &sz) != 4) return false;
  *aid = a;
  *uniq = static_cast<uint32_t>(u);
  *addr = ad;
  *size = static_cast<int32_t>(sz);
  return true;
}

// Steps: be | le | connect | connect-version | port0 |
// value:R (readTargetValue) | queue:R (queue only) | take (the oldest
// queued read), R being AID:UNIQ:ADDR(hex):SIZE. Prints one line per
// value and take (a take of more than 64 bytes checks the feeder's
// pattern).
int feeder_steps(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  int32_t port = std::atoi(argv[argc - 1]);
  ProbeIO io;
  std::vector<std::pair<int32_t, int32_t>> queued;  // id, size
  for (int i = 2; i < argc - 1; ++i) {
    const char* step = argv[i];
    uint64_t aid = 0, addr = 0;
    uint32_t uniq = 0;
    int32_t size = 0;
    if (std::strcmp(step, "be") == 0) {
      demux_target_big_endian = 1;
    } else if (std::strcmp(step, "le") == 0) {
      demux_target_big_endian = 0;
    } else if (std::strcmp(step, "connect") == 0) {
      io.connect(port, false);
    } else if (std::strcmp(step, "connect-version") == 0) {
      io.connect(port, true);
    } else if (std::strcmp(step, "port0") == 0) {
      io.connect(0, false);
    } else if (std::strncmp(step, "value:", 6) == 0 &&
               parse_read(step + 6, &aid, &uniq, &addr, &size)) {
      bool ok = true;
      uint64_t v = io.readTargetValue(aid, uniq, addr, size, &ok);
      std::printf("value 0x%llx ok=%d\n", static_cast<unsigned long long>(v), ok ? 1 : 0);
    } else if (std::strncmp(step, "queue:", 6) == 0 &&
               parse_read(step + 6, &aid, &uniq, &addr, &size)) {
      queued.push_back({io.queueMemoryRequest(aid, uniq, {addr, size}), size});
    } else if (std::strcmp(step, "take") == 0 && !queued.empty()) {
      auto [id, n] = queued.front();
      queued.erase(queued.begin());
      uint8_t* data = io.takeMemoryReply(id);
      std::printf("take %d ", id);
      if (data == nullptr) std::printf("none");
      if (n > 64) {
        // Large reads are compared with the feeder's pattern, byte i being
        // (7 * i + 3) mod 256.
        int32_t bad = -1;
        for (int32_t k = 0; data != nullptr && k < n && bad < 0; ++k)
          if (data[k] != static_cast<uint8_t>(7 * k + 3)) bad = k;
        if (data != nullptr) std::printf("%d bytes, %s", n, bad < 0 ? "pattern" : "differs");
      }
      for (int32_t k = 0; data != nullptr && n <= 64 && k < n; ++k) std::printf("%02x", data[k]);
      std::printf("\n");
      gen_free_hook(data);
    } else {
      std::printf("bad step %s\n", step);
      return 2;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  const char* cmd = argv[1];
  if (std::strcmp(cmd, "feeder") == 0 && argc > 2) return feeder_steps(argc, argv);
  if (std::strcmp(cmd, "fatal") == 0) demuxFatalError("boom %d", 7);
  if (std::strcmp(cmd, "warnings-then-perror") == 0 && argc > 2) {
    int n = std::atoi(argv[2]);
    for (int i = 1; i <= n; ++i) gen_warning("w%d", i);
    errno = ENOENT;
    PERROR_EXIT(-1, "Error writing to %s", "out");
  }
  if (std::strcmp(cmd, "lookahead-perror") == 0) {
    Vantrel* primary = new Vantrel();
    vantrel_current_instance = vantrel_lookahead_instance;
    gen_warning("dropped");
    errno = ENOENT;
    PERROR_EXIT(-1, "Error rewriting %s", "out");
    (void)primary;
  }
  if ((std::strcmp(cmd, "infolist") == 0 || std::strcmp(cmd, "infolist-attrs") == 0) && argc > 2) {
    DemuxTargetState st;
    if (std::strcmp(cmd, "infolist") == 0)
      DemuxTargetState_loadInfoList(&st, argv[2]);
    else
      DemuxTargetState_loadInfoListAttributes(&st, argv[2]);
    std::printf("ok tasks=%d spaces=%d roots=%d\n", st.num_tasks, st.num_address_spaces,
                st.num_source_roots);
    return 0;
  }
  return 2;
}
