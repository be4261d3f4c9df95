// Loading a program's log-point table from its executable.
#pragma once
#include <cstdint>

struct KavroDecoder;

// 0 when loaded (now or before) or the path is empty; 6 when the main file
// cannot be read, 7 when one of its shared libraries cannot.
int32_t Kavro_LoadProgram(KavroDecoder* decoder, const char* path);
