/*
 * Notes what the handler was called with in the global seen, for tests to check afterwards. An
 * archive member returns 1 before its identification is touched; otherwise 0 means the header was
 * read. reset also clears the refusal flag, so the message can appear again.
 */
#include "kavro_double.h"

#include "base/messages/genout.h"
#include "elf/genelf.h"

namespace kavro_double {

Seen seen;
namespace {
bool g_refused_once = false;
}

void reset() {
  seen = Seen{};
  g_refused_once = false;
}

int Kavro_ReadElfMetadata(std::FILE* stream, std::FILE*, ObjFileInfo* info) {
  ++seen.calls;
  if (info->in_archive != 0) {
    if (!g_refused_once) {
      g_refused_once = true;
      gen_error("KAVRO: error 0x22000: Library files are not supported");
    }
    ++seen.refusals;
    return 1;
  }
  seen.display_name = info->display_name;
  seen.big_endian = info->identification->file_big_endian;
  seen.suffix = info->identification->suffix != nullptr ? info->identification->suffix : "";
  int bits = genelf_elfbits(stream, 0, info->display_name);
  Elf_Xheader x{};
  if (genelf_readXheader(stream, 0, &x, bits) == nullptr) return 1;
  seen.machine = x.e_machine;
  return 0;
}

}  // namespace kavro_double
