// Decoding byte strings in the x86 decoder's tests: the bytes stand at a
// chosen address and the fetch hook serves them, failing past their end.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "arch/x86_decoder.h"

namespace x86test {

// Bytes from a hex string ("48 89 e5" or "4889e5").
std::vector<uint8_t> hexBytes(const std::string& hex);

// Decodes bytes at address in mode; the result of instdesc::decode. Bytes
// past the vector's end cannot be fetched.
int32_t decode(instdesc* d, const std::vector<uint8_t>& bytes, int32_t mode,
               uint64_t address = 0x1000);

// Decodes and prints; empty text when the decode fails.
std::string decodeText(const std::vector<uint8_t>& bytes, int32_t mode, uint64_t address = 0x1000);

}  // namespace x86test
