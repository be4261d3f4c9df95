// JSON text: parsed, and what parses is written back and parsed again to the
// same text.
#include <cstdlib>
#include <string>

#include "harness.h"
#include "util/json/json.h"
#include "util/containers/ut_strbuf.h"
#include "util/containers/ut_string.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  fuzz::guarded([&] {
    UTString error;
    // Parsing takes a C string, so an input with a zero byte inside is parsed only up to that
    // byte.
    JsonValue* value = json_parse_text(text.c_str(), &error);
    // Rejected text is a normal outcome; only accepted text has to survive the round trip.
    if (value == nullptr) return;
    UTStringBuffer once, twice, pretty;
    json_write(&once, value);
    json_write_pretty(&pretty, value, 2, 0, false);
    std::string first(once.text(), static_cast<size_t>(once.length()));
    JsonValue* again = json_parse_text(first.c_str(), &error);
    if (again == nullptr) std::abort();
    json_write(&twice, again);
    // The two written texts are compared, not the input, whose spacing need not be kept.
    if (first != std::string(twice.text(), static_cast<size_t>(twice.length()))) std::abort();
    json_free(again);
    json_free(value);
  });
  return 0;
}
