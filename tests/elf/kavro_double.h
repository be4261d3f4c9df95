// Stand-in for the log-event decoder's reader of a program's ELF metadata,
// the handler the decoder puts in the walker's ELF slot. The decoder itself
// lives in a higher subsystem; this double keeps its contract: archive
// members are refused once per run with the decoder's message, a plain ELF
// file has its header read in the byte order the identification found.
#pragma once
#include <cstdio>
#include <string>

#include "elf/objfile.h"

namespace kavro_double {

struct Seen {
  int calls = 0;
  int refusals = 0;
  std::string display_name;
  std::string suffix;  // copied from the identification
  bool big_endian = false;
  unsigned machine = 0;
};

extern Seen seen;
void reset();

int Kavro_ReadElfMetadata(std::FILE* stream, std::FILE* second, ObjFileInfo* info);

}  // namespace kavro_double
