// lzss_count: one LZSS encoding and decoding of a benchmark input, for
// tools/count_instructions.sh to count under callgrind (the input's making
// is not counted: the script collects inside ST_LzssEncode* and
// ST_LzssDecode only). The encoding goes straight into a buffer.
//
//   lzss_count text|random|zeros MIB
//
// Prints "plain P coded C". Exit status 0, 1 when the decoding differs from
// the input, 2 on a usage error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lzss_inputs.h"
#include "symtab/container/st_lzss.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lzss_count text|random|zeros MIB\n");
    return 2;
  }
  const size_t size = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)) << 20;
  std::vector<uint8_t> in;
  if (std::strcmp(argv[1], "text") == 0) {
    in = testsupport::lzss_text_like(size);
  } else if (std::strcmp(argv[1], "random") == 0) {
    in = testsupport::lzss_random(size);
  } else if (std::strcmp(argv[1], "zeros") == 0) {
    in = testsupport::lzss_zeros(size);
  } else {
    std::fprintf(stderr, "lzss_count: unknown input %s\n", argv[1]);
    return 2;
  }
  // Room for the largest encoding: a flag byte per eight literals.
  std::vector<uint8_t> coded(size + size / 8 + 16);
  coded.resize(static_cast<size_t>(
      ST_LzssEncodeToBuffer(in.data(), static_cast<int32_t>(in.size()), coded.data())));
  std::vector<uint8_t> out(size);
  const int32_t n = ST_LzssDecode(coded.data(), static_cast<int32_t>(coded.size()), out.data(),
                                  static_cast<int32_t>(out.size()), nullptr);
  std::printf("plain %zu coded %zu\n", in.size(), coded.size());
  return static_cast<size_t>(n) == in.size() && out == in ? 0 : 1;
}
