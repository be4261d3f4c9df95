// A memory channel that answers every read from a memory image (the
// "memory.img" of tools/gen_demux_scenario.py) and keeps the requests in
// the order they were made, so a test can compare them with a list.
//
// memory.img: "VTIMAGE1", then regions up to the end of the file, each
// {u64 address-space id (all ones: every address space), u64 address,
// u32 byte count, the bytes}, little-endian.
//
// A read is answered with all its bytes when the image covers it (regions
// of its address space, or of every one, may join up), else with 0 bytes
// (the read failed). Replies are given in request order at the first wait,
// each appended through the transcript writer first (it records only while
// a recording is on), as the memory reader does.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "capture_io.h"
#include "demux/io/vantrel_io.h"
#include "demux/io/vantrel_transcript.h"

namespace demuxtest {

struct ImageRequest {
  uint64_t aid;
  uint32_t uniquifier;
  uint64_t address;
  int32_t size;
  bool operator==(const ImageRequest& o) const {
    return aid == o.aid && uniquifier == o.uniquifier && address == o.address && size == o.size;
  }
};

class VantrelImageIO : public CaptureIO {
 public:
  static constexpr uint64_t kEveryAddressSpace = ~uint64_t{0};

  // Loads the image; error() says why it could not be (the channel then
  // answers nothing).
  explicit VantrelImageIO(const std::string& imagePath) { load(imagePath); }

  const std::string& error() const { return error_; }

  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override {
    requests.push_back({aid, uniquifier, range.address, range.size});
    unanswered_.push_back(requests.back());
  }
  void waitForMemory(VantrelMemRequest*) override {
    // Replies go in request order, each recorded before it is delivered.
    std::vector<ImageRequest> pending;
    pending.swap(unanswered_);
    for (const ImageRequest& r : pending) {
      std::vector<uint8_t> bytes;
      const bool covered = read(r, &bytes);
      const int32_t n = covered ? r.size : 0;
      appendTranscriptReply(n, bytes.data());
      if (onReply) onReply(n, bytes.data());
      deliverMemoryReply(n, bytes.data());
    }
  }

  // The bytes of a read, or false when the image does not cover it.
  bool read(const ImageRequest& r, std::vector<uint8_t>* out) const {
    out->clear();
    if (r.size <= 0) return false;
    uint64_t at = r.address;
    uint64_t left = static_cast<uint64_t>(r.size);
    while (left > 0) {
      const Region* region = find(r.aid, at);
      if (region == nullptr) return false;
      const uint64_t offset = at - region->address;
      uint64_t take = region->bytes.size() - offset;
      if (take > left) take = left;
      out->insert(out->end(), region->bytes.begin() + static_cast<int64_t>(offset),
                  region->bytes.begin() + static_cast<int64_t>(offset + take));
      at += take;
      left -= take;
    }
    return true;
  }

  std::vector<ImageRequest> requests;
  // Called with each reply's byte count and bytes before it is delivered.
  std::function<void(int32_t, const uint8_t*)> onReply;

 private:
  struct Region {
    uint64_t aid;
    uint64_t address;
    std::vector<uint8_t> bytes;
  };

  const Region* find(uint64_t aid, uint64_t address) const {
    for (const Region& g : regions_) {
      if (g.aid != kEveryAddressSpace && g.aid != aid) continue;
      if (address >= g.address && address - g.address < g.bytes.size()) return &g;
    }
    return nullptr;
  }

  static uint64_t le(const uint8_t* p, int32_t n) {
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
  }

  void load(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr) {
      error_ = "cannot open " + path;
      return;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
      data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    if (data.size() < 8 || std::string(data.begin(), data.begin() + 8) != "VTIMAGE1") {
      error_ = "not a memory image: " + path;
      return;
    }
    size_t at = 8;
    while (at < data.size()) {
      if (data.size() - at < 20) {
        error_ = "truncated region header in " + path;
        return;
      }
      Region g;
      g.aid = le(&data[at], 8);
      g.address = le(&data[at + 8], 8);
      const uint64_t n = le(&data[at + 16], 4);
      at += 20;
      if (n > data.size() - at) {
        error_ = "truncated region in " + path;
        return;
      }
      g.bytes.assign(data.begin() + static_cast<int64_t>(at),
                     data.begin() + static_cast<int64_t>(at + n));
      at += n;
      regions_.push_back(std::move(g));
    }
  }

  std::vector<Region> regions_;
  std::vector<ImageRequest> unanswered_;
  std::string error_;
};

}  // namespace demuxtest
