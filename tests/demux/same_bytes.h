// Two files of bytes compared whole: their sizes, then the first byte where
// they differ.
#ifndef VANTREL_TESTS_DEMUX_SAME_BYTES_H
#define VANTREL_TESTS_DEMUX_SAME_BYTES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace demuxtest {

inline void expectSameBytes(const std::string& gotPath, const std::string& wantPath) {
  const std::vector<uint8_t> want = testsupport::read_file_bytes(wantPath);
  const std::vector<uint8_t> got = testsupport::read_file_bytes(gotPath);
  ASSERT_FALSE(want.empty()) << wantPath;
  ASSERT_EQ(got.size(), want.size());
  size_t first = 0;
  while (first < got.size() && got[first] == want[first]) ++first;
  EXPECT_EQ(first, got.size()) << "first difference at byte " << first;
}

}  // namespace demuxtest

#endif  // VANTREL_TESTS_DEMUX_SAME_BYTES_H
