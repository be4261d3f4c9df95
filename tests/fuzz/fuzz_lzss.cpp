// LZSS: any input decodes within its capacity; any input encodes to what the
// tree encoder gives and decodes back to itself; the run-length encoder takes
// any input. The first two bytes choose the decoder's capacity.
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sanitizer/asan_interface.h>

#include "harness.h"
#include "support/lzss_tree_reference.h"
#include "symtab/container/st_lzss.h"

namespace {

void collect(void* context, uint8_t byte) {
  static_cast<std::vector<uint8_t>*>(context)->push_back(byte);
}

// The callback decoder's output, process-wide as its interface wants.
std::vector<uint8_t> g_emitted;
int32_t emit(uint8_t byte) {
  g_emitted.push_back(byte);
  return static_cast<int32_t>(g_emitted.size());
}
uint8_t fetch(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= g_emitted.size()) std::abort();
  return g_emitted[static_cast<size_t>(index)];
}

// The decoder's output buffer: the first `capacity` bytes of one block kept
// for the process, the rest of it poisoned, so a write past the capacity is
// a sanitizer report as it would be past a buffer of that size. (A buffer
// of up to 256 KiB made and zeroed for every input was most of an input's
// cost.)
constexpr size_t kMaxCapacity = 0xFFFF * 4;
uint8_t* decode_buffer(size_t capacity) {
  static uint8_t* const block = static_cast<uint8_t*>(std::malloc(kMaxCapacity));
  if (block == nullptr) std::abort();
  ASAN_UNPOISON_MEMORY_REGION(block, kMaxCapacity);
  ASAN_POISON_MEMORY_REGION(block + capacity, kMaxCapacity - capacity);
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size < 2 || size > (1u << 20)) return 0;
  int32_t capacity = (data[0] | data[1] << 8) * 4;
  const uint8_t* in = data + 2;
  int32_t n = static_cast<int32_t>(size - 2);

  // Decoding untrusted bytes: nothing is written past the capacity.
  uint8_t* out = decode_buffer(static_cast<size_t>(capacity));
  int32_t produced = ST_LzssDecode(in, n, out, capacity, nullptr);
  if (produced < 0 || produced > capacity) std::abort();
  g_emitted.clear();
  ST_LzssDecodeCallbacks(in, n, emit, fetch);
  // The two decoders agree whenever the first one had room.
  if (produced > 0 &&
      (g_emitted.size() != static_cast<size_t>(produced) ||
       std::memcmp(g_emitted.data(), out, static_cast<size_t>(produced)) != 0))
    std::abort();

  // Encoding: the tree encoder's bytes, and a round trip.
  std::vector<uint8_t> coded;
  ST_LzssEncode(in, n, collect, &coded);
  if (coded != testsupport::lzss_tree_reference_encode(in, n)) std::abort();
  std::vector<uint8_t> back(static_cast<size_t>(n) + 1);
  int32_t got =
      ST_LzssDecode(coded.data(), static_cast<int32_t>(coded.size()), back.data(), n + 1, nullptr);
  if (got != n || std::memcmp(back.data(), in, static_cast<size_t>(n)) != 0) std::abort();

  std::vector<uint8_t> rle;
  ST_RleEncode(in, n, collect, &rle);
  return 0;
}
