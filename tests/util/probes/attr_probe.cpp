// A started program for the attribute-file tests: "macros" prints the
// predefined macros of a new root; "fatal FILE" reads FILE with a lexer whose
// errors are fatal.
#include <cstdio>
#include <cstring>

#include "base/startup/indgeninit.h"
#include "util/attr/ut_attr.h"
#include "util/attr/ut_file_parser.h"

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  gen_init(argv[0], 0, 0);
  if (std::strcmp(argv[1], "macros") == 0) {
    UTAttrNode root("probe", nullptr, false);
    const char* names[] = {"_ZENTA_DIR",
                           "__ZENTA_DIR__",
                           "__ZENTA_DEFAULTS_DIR__",
                           "__ZENTA_TARGET_DIR__",
                           "__TOOLS_DIR__",
                           "__TARGET_DIR__",
                           "__TOOLS_DEFAULTS_DIR__",
                           "__ZENTA_HOST__",
                           "__ZENTA_WIN32_DEV_HOST__"};
    for (const char* n : names) {
      const char* v = root.lookupMacro(n, false);
      std::printf("%s=%s\n", n, v != nullptr ? v : "(none)");
    }
    return 0;
  }
  if (std::strcmp(argv[1], "fatal") == 0 && argc > 2) {
    UTFileLexer lexer(true, true, nullptr, nullptr);
    if (!lexer.openFile(argv[2])) return 101;
    while (lexer.nextToken() != nullptr) {
    }
    return 0;
  }
  return 100;
}
