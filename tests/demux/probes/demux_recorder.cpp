// Records a transcript from a memory image, as a live set-up would from the
// memory feeder: the image answers the reads, and the set-up and the demux
// run through the transcript writer.
//
//   demux_recorder IMAGE OTHER_DIR OUT_DIR [-flat] [-act_like TEXT] [HVS_ARG...]
//
// The description is "info.list" of OTHER_DIR (with -flat, the request itself
// carries it, marked as a flat log). OUT_DIR receives "demux_inputs.json",
// "demux_inputs.mem", the copy of "info.list" and the run's outputs. Each
// read is printed as "read AID UNIQUIFIER ADDRESS SIZE -> N" (N the reply's
// length), then the set-up's reply fields.
//
// IMAGE: the 8 bytes "VTIMAGE1", then regions until the end of the file,
// each {u64 address-space id (all ones: every one), u64 address, u32 byte
// count, the bytes}, all little-endian. A read is answered when one region
// covers it whole, else with a failed read.
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/demux_info_list.h"
#include "demux/vantrel.h"
#include "demux/vantrel_io.h"
#include "demux/vantrel_transcript.h"

namespace {

uint64_t get_le(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

class RecorderImageIO : public VantrelIO {
 public:
  bool load(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 8 || std::memcmp(bytes.data(), "VTIMAGE1", 8) != 0) return false;
    size_t at = 8;
    while (at < bytes.size()) {
      if (bytes.size() - at < 20) return false;
      Region r;
      r.aid = get_le(&bytes[at], 8);
      r.address = get_le(&bytes[at + 8], 8);
      uint64_t count = get_le(&bytes[at + 16], 4);
      at += 20;
      if (bytes.size() - at < count) return false;
      r.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
      at += count;
      regions_.push_back(std::move(r));
    }
    return true;
  }

  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override {
    const std::vector<uint8_t>* reply = nullptr;
    uint64_t offset = 0;
    for (const Region& r : regions_) {
      if (r.aid != ~uint64_t{0} && r.aid != aid) continue;
      if (range.size <= 0 || range.address < r.address) continue;
      offset = range.address - r.address;
      if (offset > r.bytes.size() || r.bytes.size() - offset < static_cast<uint64_t>(range.size))
        continue;
      reply = &r.bytes;
      break;
    }
    Pending p;
    if (reply != nullptr)
      p.bytes.assign(reply->begin() + static_cast<std::ptrdiff_t>(offset),
                     reply->begin() + static_cast<std::ptrdiff_t>(offset) + range.size);
    std::printf("read %llu %u 0x%llx %d -> %zu\n", static_cast<unsigned long long>(aid),
                uniquifier, static_cast<unsigned long long>(range.address), range.size,
                p.bytes.size());
    pending_.push_back(std::move(p));
  }

  // Replies arrive in request order, each recorded before it is delivered,
  // as the memory reader does with the feeder's.
  void waitForMemory(VantrelMemRequest* request) override {
    while (!request->filled && !pending_.empty()) {
      Pending p = std::move(pending_.front());
      pending_.pop_front();
      int32_t n = static_cast<int32_t>(p.bytes.size());
      appendTranscriptReply(n, p.bytes.data());
      deliverMemoryReply(n, p.bytes.data());
    }
  }

 private:
  struct Region {
    uint64_t aid = 0;
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
  };
  struct Pending {
    std::vector<uint8_t> bytes;
  };
  std::vector<Region> regions_;
  std::deque<Pending> pending_;
};

const char* text_or(const char* s, const char* none) { return s != nullptr ? s : none; }

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: demux_recorder IMAGE OTHER_DIR OUT_DIR [-flat] [-act_like TEXT] "
                 "[HVS_ARG...]\n");
    return 2;
  }
  const char* other_dir = argv[2];
  const char* out_dir = argv[3];
  bool flat = false;
  const char* act_like = nullptr;
  std::vector<const char*> hvs_args;
  for (int i = 4; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-flat") {
      flat = true;
    } else if (std::string_view(argv[i]) == "-act_like" && i + 1 < argc) {
      act_like = argv[++i];
    } else {
      hvs_args.push_back(argv[i]);
    }
  }

  auto* io = new RecorderImageIO();
  if (!io->load(argv[1])) demuxFatalError("Cannot read the memory image %s", argv[1]);

  // The debugger's description of the target, as an Init request carries it.
  DemuxTargetState request;
  std::string info_list = std::string(other_dir) + "/info.list";
  DemuxTargetState_loadInfoList(&request, info_list.c_str());
  request.flat_log = flat;

  recordTranscriptInputs(out_dir, other_dir, &request, static_cast<int32_t>(hvs_args.size()),
                         hvs_args.data(), act_like);
  bool ul_support = false;
  bool ul_error = false;
  char* ul_error_text = nullptr;
  uint64_t bytes_used_addr = 0;
  uint64_t buf_addr = 0;
  char* version = nullptr;
  bool ready = io->vantrel()->init(&request, out_dir, other_dir, -1,
                                   static_cast<int32_t>(hvs_args.size()), hvs_args.data(),
                                   &ul_support, &ul_error, &ul_error_text, &bytes_used_addr,
                                   &buf_addr, out_dir, act_like, &version);
  std::printf("init %s support %d error %d text \"%s\" wap 0x%llx 0x%llx version %s\n",
              ready ? "ready" : "refused", ul_support ? 1 : 0, ul_error ? 1 : 0,
              text_or(ul_error_text, ""), static_cast<unsigned long long>(bytes_used_addr),
              static_cast<unsigned long long>(buf_addr), text_or(version, "(none)"));
  gen_free_hook(ul_error_text);
  gen_free_hook(version);
  if (ready) io->vantrel()->demux();
  Vantrel::finish();
  closeTranscriptRecording();
  delete io;
  return ready ? 0 : 1;
}
