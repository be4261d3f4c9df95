// Attribute files with the preprocessor. Every file the parser opens (the
// file itself and whatever it includes) is the input again, includes go at
// most two levels deep, and the tree that was read is written back out.
#include <cstdio>

#include "base/strings/genstr.h"
#include "harness.h"
#include "util/attr/ut_attr.h"
#include "util/attr/ut_file_parser.h"

namespace {

const fuzz::MemFile* g_input = nullptr;

bool var_exists(void*, const char* name) { return name != nullptr && name[0] == 'V'; }
const char* var_value(void*, const char* name) {
  return name != nullptr && name[0] == 'V' ? "0x10" : nullptr;
}
char* eval_command(void*, const char*) { return gen_strdup("1"); }
bool include_filter(void*, const char*, const char*, int32_t depth) { return depth < 2; }
FILE* open_file(void*, const char*, const char* mode) {
  return mode != nullptr && mode[0] == 'r' ? g_input->open() : nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size == 0) return 0;
  static FILE* sink = std::fopen("/dev/null", "w");
  fuzz::MemFile file(data + 1, size - 1);
  g_input = &file;
  uint8_t mode = data[0];
  fuzz::guarded([&] {
    auto* hooks = new UTParserHooks(nullptr, nullptr, var_exists, var_value, eval_command,
                                    include_filter, open_file, nullptr);
    UTAttrNode root("fuzz", hooks, true);
    root.setRawValues((mode & 1) != 0);
    root.setSizeSuffixes((mode & 2) != 0);
    root.setIntegerLists((mode & 4) != 0);
    root.setImportMacros((mode & 8) != 0);
    root.parseFile(file.path());
    root.writeToStream(sink);
  });
  g_input = nullptr;
  return 0;
}
