// A long test whose cases are independent of one another runs as several
// ctest entries, each taking one slice of the cases (vantrel_sliced_cases in
// tests/CMakeLists.txt): with VANTREL_TEST_SLICE="I/N" in the environment
// (1 <= I <= N) case k runs when k % N == I - 1; without it every case runs,
// as when the program is started by hand. Every case runs in exactly one
// entry, with the same assertions.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

namespace testsupport {

// Whether case k belongs to this run's slice. A malformed slice is a failed
// test, and then every case runs.
inline bool in_test_slice(size_t k) {
  const char* text = std::getenv("VANTREL_TEST_SLICE");
  if (text == nullptr || *text == '\0') return true;
  // Digits, '/', digits: nothing else.
  size_t numbers[2] = {0, 0};
  int at = 0;
  bool digits = false;
  bool ok = true;
  for (const char* c = text; *c != '\0' && ok; ++c) {
    if (*c >= '0' && *c <= '9') {
      ok = numbers[at] < 100000;
      numbers[at] = numbers[at] * 10 + static_cast<size_t>(*c - '0');
      digits = true;
    } else {
      ok = *c == '/' && at == 0 && digits;
      ++at;
      digits = false;
    }
  }
  const size_t i = numbers[0], n = numbers[1];
  if (!ok || at != 1 || !digits || i == 0 || i > n) {
    ADD_FAILURE() << "VANTREL_TEST_SLICE=\"" << text << "\" is not I/N with 1 <= I <= N";
    return true;
  }
  return k % n == i - 1;
}

}  // namespace testsupport
