// Runs one fatal path of the conversion and formatting functions named on
// the command line, so the tests can check its exit status and message.
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genconv.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const char* what = argv[1];
  gen_init(argv[0], 0, 0);
  char buf[32];
  if (std::strcmp(what, "strtoll-null") == 0) gen_strtoll(nullptr, nullptr, 10);
  if (std::strcmp(what, "strtoull-null") == 0) gen_strtoull(nullptr, nullptr, 10);
  if (std::strcmp(what, "str64-null") == 0) gen_str64(nullptr, 1, 'x');
  if (std::strcmp(what, "str64-letter") == 0) gen_str64(buf, 1, 'q');
  return 0;
}
