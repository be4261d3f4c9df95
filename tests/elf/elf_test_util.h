// Shared pieces of the ELF tests.
#pragma once
#include <cstdio>
#include <string>

#include "elf/genelf.h"
#include "elf_builder.h"
#include "support/child.h"

namespace elf_test {

inline const std::string kFixtures = std::string(VANTREL_SOURCE_DIR) + "/tests/elf/fixtures/";
inline const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/elf_probe";

// Installs an error slot for the scope and puts the previous one back.
class Slot {
 public:
  Slot() : saved_(genelf_get_error_slot()) { genelf_set_error_slot(&value_); }
  ~Slot() { genelf_set_error_slot(saved_); }
  int value() const { return value_; }
  void clear() { value_ = 0; }

 private:
  int* saved_;
  int value_ = 0;
};

// A file in a fresh directory holding the bytes, opened for reading.
class TempElf {
 public:
  explicit TempElf(const elf_builder::Bytes& bytes, const std::string& name = "t.elf")
      : path_(dir_.file(name)) {
    elf_builder::write_file(path_, bytes);
    file_ = std::fopen(path_.c_str(), "rb");
  }
  ~TempElf() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* file() const { return file_; }
  const std::string& path() const { return path_; }
  const testsupport::TempDir& dir() const { return dir_; }

 private:
  testsupport::TempDir dir_;
  std::string path_;
  std::FILE* file_ = nullptr;
};

}  // namespace elf_test
