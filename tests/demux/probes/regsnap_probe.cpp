// Runs a register-snapshot path that ends the process.
//   regsnap_probe groups33     a layout of 33 groups
//   regsnap_probe unreadable   a layout whose second descriptor cannot be read
//   regsnap_probe toolarge     an expansion beyond the snapshot buffer
//   regsnap_probe short        a snapshot lacking the values of a group
//   regsnap_probe width16      a 16-bit register asked for by value
//   regsnap_probe fuzz SEED    a random layout and snapshot, expanded and
//                              looked up (exit 0, or one of the fatal texts)
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/run/demux_regsnap.h"
#include "../../support/probe_cases.h"

namespace {

const char* g_mode = "";

void putLE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Layouts at 0x1000: descriptors by mode; one descriptor is unreadable in
// "unreadable".
std::vector<uint8_t> g_layout;
uint8_t* reader(uint64_t address, int32_t size) {
  if (std::strcmp(g_mode, "fuzz") == 0) {
    const uint64_t at = address - 0x1000;
    if (at > g_layout.size() || g_layout.size() - at < static_cast<uint64_t>(size)) return nullptr;
    auto* d = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(size)));
    std::memcpy(d, g_layout.data() + at, static_cast<size_t>(size));
    return d;
  }
  const uint32_t i = static_cast<uint32_t>((address - 0x1000) / 16);
  if (std::strcmp(g_mode, "unreadable") == 0 && i == 1) return nullptr;
  auto* d = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(size)));
  uint32_t count = 1;
  uint32_t width = 4;
  if (std::strcmp(g_mode, "groups33") != 0 && i >= 2) count = 0;
  if (std::strcmp(g_mode, "toolarge") == 0 && i < 2) count = 1000;  // 4,000 bytes each
  putLE(d, i * 10);
  putLE(d + 4, count);
  putLE(d + 8, width);
  // Absent groups in "toolarge": zeros, no values needed.
  putLE(d + 12, std::strcmp(g_mode, "toolarge") == 0 ? 1 : 0);
  return d;
}

}  // namespace

static int probe_main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  if (argc < 2) return 2;
  g_mode = argv[1];
  demux_dtrace_word_size = 4;
  demux_big_endian_byte0 = 0;
  if (std::strcmp(g_mode, "width16") == 0) {
    uint8_t group[12];
    putLE(group, 5);
    putLE(group + 4, 16);
    putLE(group + 8, 1);
    uint8_t values[4] = {};
    regSnapRegisterValue(5, group, values);
    return 3;
  }
  if (std::strcmp(g_mode, "fuzz") == 0 && argc > 2) {
    std::mt19937 rng(static_cast<uint32_t>(std::atoi(argv[2])));
    demux_dtrace_word_size = rng() % 2 != 0 ? 8 : 4;
    demux_big_endian_byte0 = static_cast<uint8_t>(rng() % 2);
    const int32_t w = demux_dtrace_word_size;
    // Descriptors with plausible fields, now and then a wild one; the last
    // one usually ends the layout.
    const bool be = demux_big_endian_byte0 != 0;
    auto field = [&](uint32_t v) {
      for (int32_t i = 0; i < 4; ++i) g_layout.push_back(static_cast<uint8_t>(v >> (be ? 24 - 8 * i : 8 * i)));
    };
    const int32_t n = static_cast<int32_t>(rng() % 36);
    for (int32_t i = 0; i < n; ++i) {
      const bool wild = rng() % 8 == 0;
      field(static_cast<uint32_t>(rng() % 64));
      field(wild ? static_cast<uint32_t>(rng()) : 1 + static_cast<uint32_t>(rng() % 8));
      field(wild ? static_cast<uint32_t>(rng()) : (rng() % 2 != 0 ? 8u : 4u));
      field(wild ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 6));
    }
    if (rng() % 8 != 0) g_layout.insert(g_layout.end(), 16, 0);
    std::vector<uint8_t> body(static_cast<size_t>(rng() % 4 == 0 ? rng() % 64 : rng() % 2400));
    for (uint8_t& b : body) b = static_cast<uint8_t>(rng());
    if (body.size() >= static_cast<size_t>(2 * w)) {
      std::memset(body.data() + w, 0, static_cast<size_t>(w));
      body[demux_big_endian_byte0 != 0 ? 2 * w - 2 : w + 1] = 0x10;  // layout at 0x1000
    }
    int32_t words = 0;
    const uint8_t* out = RegSnapshot::expand(body.data(), static_cast<int32_t>(body.size()), &words, reader);
    // The expansion as a register record's groups.
    std::vector<uint8_t> record(56 + 4 * static_cast<size_t>(words));
    const uint32_t length = static_cast<uint32_t>(record.size());
    std::memcpy(record.data() + 4, &length, 4);
    std::memcpy(record.data() + 56, out, 4 * static_cast<size_t>(words));
    uint64_t v = 0;
    for (uint32_t index = 0; index < 64; ++index) RegSnapshot::getRegister(record.data(), index, &v);
    return 0;
  }
  uint8_t body[16] = {};
  putLE(body, 0x77);
  putLE(body + 4, 0x1000);
  putLE(body + 8, 1);  // mask: groups of presence bit 1 absent
  int32_t words = 0;
  // "short": two always-present 4-byte groups, values for one.
  RegSnapshot::expand(body, sizeof body, &words, reader);
  return 3;  // not reached
}

// "--cases" runs many damaged inputs in one start of the probe.
int main(int argc, char** argv) { return testsupport::probe_cases_main(argc, argv, probe_main); }
