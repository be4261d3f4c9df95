// A shared library that takes the program's switch arguments when it is
// registered, and tells what it received.
#include <cstdint>
#include <string>

namespace {
std::string g_received;
int g_calls = 0;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void GSwitch_SORegistrationCallback(const char* library,
                                                                           int32_t argc,
                                                                           char** argv) {
  ++g_calls;
  g_received = std::string(library) + "|" + std::to_string(argc);
  for (int32_t i = 0; i < argc; ++i) g_received += std::string("|") + argv[i];
  g_received += argv[argc] == nullptr ? "|null" : "|unterminated";
}

__attribute__((visibility("default"))) const char* gswitch_testlib_received() {
  return g_received.c_str();
}

__attribute__((visibility("default"))) int gswitch_testlib_calls() { return g_calls; }
}
