/*
 * Lets the x86 decoder read instruction bytes from a vector instead of a program's memory:
 * decode() records the vector and its start address in two globals, installs the fetch hook that
 * reads them and runs the decoder, and decodeText() prints what it found.
 */
#include "x86_test_util.h"

#include <cctype>

namespace x86test {
namespace {

const std::vector<uint8_t>* g_bytes = nullptr;
uint64_t g_base = 0;

int32_t fetchFromVector(const gadr* address, uint8_t* byte) {
  // An address below the base wraps to a huge unsigned offset, so the one upper bound rejects both
  // sides.
  uint64_t off = gadr_to_u64(address) - g_base;
  if (g_bytes == nullptr || off >= g_bytes->size()) return 0;
  *byte = (*g_bytes)[off];
  return 1;
}

}  // namespace

std::vector<uint8_t> hexBytes(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

int32_t decode(instdesc* d, const std::vector<uint8_t>& bytes, int32_t mode, uint64_t address) {
  gadr_set_mode(GADR_MODE_64BIT);
  X86TargetHooks hooks{};
  hooks.fetch = fetchFromVector;
  x86_setHooks(&hooks);
  g_bytes = &bytes;
  g_base = address;
  gadr a;
  gadr_from_u64(&a, address);
  int32_t r = d->decode(a, mode, nullptr, 0, nullptr, 0);
  g_bytes = nullptr;
  return r;
}

std::string decodeText(const std::vector<uint8_t>& bytes, int32_t mode, uint64_t address) {
  instdesc d;
  if (decode(&d, bytes, mode, address) == 0) return "";
  char text[1024];
  d.print(text, sizeof text);
  return text;
}

}  // namespace x86test
