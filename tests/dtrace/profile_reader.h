// Profiles read back by tools/read_profile.py in a child process, and a
// small view of the JSON it prints.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/child.h"
#include "util/json/json.h"

namespace proftest {

// A read-only view of one JSON value; a missing member or item reads as
// null (and 0 / "" / size 0).
class Json {
 public:
  Json() = default;
  explicit Json(const JsonValue* v) : v_(v) {}
  Json operator[](const std::string& name) const {
    JsonValue* out = nullptr;
    if (v_ != nullptr && v_->kind == JSON_OBJECT && json_object_get(v_, name.c_str(), &out))
      return Json(out);
    return Json();
  }
  Json operator[](size_t i) const {
    if (v_ != nullptr && v_->kind == JSON_ARRAY && i < v_->count) return Json(v_->payload.items[i]);
    return Json();
  }
  bool exists() const { return v_ != nullptr; }
  size_t size() const {
    return v_ != nullptr && (v_->kind == JSON_ARRAY || v_->kind == JSON_OBJECT) ? v_->count : 0;
  }
  uint64_t u() const {
    return v_ != nullptr && (v_->kind == JSON_INT || v_->kind == JSON_BOOL)
               ? static_cast<uint64_t>(v_->payload.integer)
               : 0;
  }
  std::string s() const {
    return v_ != nullptr && v_->kind == JSON_STRING && v_->payload.text != nullptr
               ? v_->payload.text
               : "";
  }
  std::vector<uint64_t> numbers() const {
    std::vector<uint64_t> out;
    for (size_t i = 0; i < size(); ++i) out.push_back((*this)[i].u());
    return out;
  }

 private:
  const JsonValue* v_ = nullptr;
};

// The profile as the reader sees it; owns the parsed tree. A file the
// reader refuses fails the test.
class ReadProfile {
 public:
  explicit ReadProfile(const std::string& path) {
    auto r = testsupport::run_child(
        VANTREL_PYTHON, {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/read_profile.py", path});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    error_ = r.err;
    UTString err;
    value_ = json_parse_text(r.out.c_str(), &err);
    EXPECT_NE(value_, nullptr) << r.out;
  }
  ~ReadProfile() {
    if (value_ != nullptr) json_free(value_);
  }
  ReadProfile(const ReadProfile&) = delete;
  ReadProfile& operator=(const ReadProfile&) = delete;
  Json root() const { return Json(value_); }
  Json operator[](const std::string& name) const { return root()[name]; }
  const std::string& error() const { return error_; }

 private:
  JsonValue* value_ = nullptr;
  std::string error_;
};

}  // namespace proftest
