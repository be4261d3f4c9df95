// Shared pieces of the object-file and archive tests.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "support/child.h"
#include "support/files.h"

namespace objfile_test {

inline const std::string kObjFixtures =
    std::string(VANTREL_SOURCE_DIR) + "/tests/elf/fixtures/objfile/";
inline const std::string kElfFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/elf/fixtures/";
inline const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/objfile_probe";

using testsupport::read_file;

inline elf_builder::Bytes bytes_of(const std::string& text) {
  return elf_builder::Bytes(text.begin(), text.end());
}

// Text field of width bytes, padded with spaces.
inline std::string field(const std::string& text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

// A member header of the common form (60 bytes).
inline std::string ar_header(const std::string& name, int64_t size,
                             const std::string& terminator = "`\n") {
  return field(name, 16) + field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8) +
         field(std::to_string(size), 10) + terminator;
}

// A member header of the 64-bit form (78 bytes).
inline std::string ar64_header(const std::string& name, int64_t size) {
  return field(name, 16) + field("1234567890123", 20) + field("7", 6) + field("8", 6) +
         field("100644", 8) + field(std::to_string(size), 20) + "`\n";
}

// The data of a member, padded to an even length.
inline std::string ar_data(const std::string& data) {
  return (data.size() & 1) != 0 ? data + "\n" : data;
}

// A file in a fresh directory.
class TempFile {
 public:
  explicit TempFile(const std::string& bytes, const std::string& name = "t.bin")
      : path_(dir_.file(name)) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }

 private:
  testsupport::TempDir dir_;
  std::string path_;
};

}  // namespace objfile_test
