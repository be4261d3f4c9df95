// The LZSS encoder of PACK blocks as first written: the binary-tree match
// finder over the 4096-byte ring, step for step. Kept apart from the
// library's encoder as the model its output must equal byte for byte.
#pragma once
#include <cstdint>
#include <vector>

namespace testsupport {

std::vector<uint8_t> lzss_tree_reference_encode(const uint8_t* data, int32_t length);

}  // namespace testsupport
