// LZSS encode and decode throughput (MB/s) on 64 MiB of text-like, random
// and zero bytes. Before timing, each input's encoding is checked against the
// tree encoder the output must equal byte for byte. The tree encoder is timed
// too, so that the two rates are compared within one run on a loaded machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "lzss/lzss_inputs.h"
#include "support/lzss_tree_reference.h"
#include "symtab/container/st_lzss.h"

namespace {

constexpr size_t kSize = 64u << 20;

struct Sink {
  std::vector<uint8_t>* out;
};

void put(void* context, uint8_t byte) { static_cast<Sink*>(context)->out->push_back(byte); }

const std::vector<uint8_t>& input(int kind) {
  static std::vector<uint8_t> inputs[3];
  std::vector<uint8_t>& in = inputs[kind];
  if (in.empty())
    in = kind == 0   ? testsupport::lzss_text_like(kSize)
         : kind == 1 ? testsupport::lzss_random(kSize)
                     : testsupport::lzss_zeros(kSize);
  return in;
}

// Gives out room for the largest encoding of in (a flag byte per eight
// literals), its pages touched, so that a timed encoding into it measures the
// encoder and not the kernel's page faults.
void make_room(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  out->resize(in.size() + in.size() / 8 + 16);
  out->clear();
}

void encode_into(const std::vector<uint8_t>& in, std::vector<uint8_t>* out) {
  out->clear();
  Sink sink{out};
  ST_LzssEncode(in.data(), static_cast<int32_t>(in.size()), put, &sink);
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out;
  make_room(in, &out);
  encode_into(in, &out);
  return out;
}

// The encoding of each input, checked once against the tree encoder.
const std::vector<uint8_t>* checked_encoding(int kind, benchmark::State& state) {
  static std::vector<uint8_t> coded[3];
  static bool checked[3], same[3];
  if (!checked[kind]) {
    checked[kind] = true;
    coded[kind] = encode(input(kind));
    same[kind] = coded[kind] == testsupport::lzss_tree_reference_encode(
                                    input(kind).data(), static_cast<int32_t>(input(kind).size()));
  }
  if (!same[kind]) {
    state.SkipWithError("encoding differs from the tree encoder's");
    return nullptr;
  }
  return &coded[kind];
}

void BM_LzssEncode(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  if (checked_encoding(kind, state) == nullptr) return;
  const std::vector<uint8_t>& in = input(kind);
  std::vector<uint8_t> out;
  make_room(in, &out);
  for (auto _ : state) {
    encode_into(in, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// The encoder writing straight into the caller's buffer, no call per byte.
void BM_LzssEncodeToBuffer(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  if (checked_encoding(kind, state) == nullptr) return;
  const std::vector<uint8_t>& in = input(kind);
  std::vector<uint8_t> out(in.size() + in.size() / 8 + 16);
  for (auto _ : state) {
    int32_t n = ST_LzssEncodeToBuffer(in.data(), static_cast<int32_t>(in.size()), out.data());
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_LzssTreeEncode(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& in = input(kind);
  for (auto _ : state) {
    std::vector<uint8_t> out =
        testsupport::lzss_tree_reference_encode(in.data(), static_cast<int32_t>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_LzssDecode(benchmark::State& state) {
  int kind = static_cast<int>(state.range(0));
  const std::vector<uint8_t>* coded = checked_encoding(kind, state);
  if (coded == nullptr) return;
  std::vector<uint8_t> out(kSize);
  for (auto _ : state) {
    int32_t n = ST_LzssDecode(coded->data(), static_cast<int32_t>(coded->size()), out.data(),
                              static_cast<int32_t>(out.size()), nullptr);
    if (n != static_cast<int32_t>(kSize)) state.SkipWithError("decoded size differs");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

// Arguments: 0 text-like, 1 random, 2 zeros.
BENCHMARK(BM_LzssEncode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzssEncodeToBuffer)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzssTreeEncode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzssDecode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
