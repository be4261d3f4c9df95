// File stamps: short texts naming one build of a file by two names, a time
// stamp and an extra value, "..bof.NAME1..NAME2..TTTTTTTT..XXXXXXXX" with
// names escaped so that the separator never appears doubled inside them.
#pragma once
#include <cstdint>

#include "symtab/common/st_base.h"

// Stamp comparison results.
enum : int32_t {
  ST_XOF_SAME = 0,
  ST_XOF_DIFFERENT = 1,  // different files, or a stamp that does not parse
  ST_XOF_OLDER = 4,      // same names, the first stamp's time is earlier
  ST_XOF_YOUNGER = 5,    // same names, the first stamp's time is later
};

char* ST_EncodeXof(bool begin, const char* first, const char* second, STTime time, STTime extra,
                   char separator);
void ST_EncodeXofName(char* output, const char* name, char separator);
char* ST_DecodeXofName(const char* start, const char* end, char separator);
STTime ST_ParseXofHex(const char* text);
int32_t ST_ParseXof(const char* stamp, char** first, char** second, STTime* time, STTime* extra);
int32_t ST_CompareXof(const char* a, const char* b, const char* display_name, bool exact,
                      bool parse, bool quiet);
int32_t ST_CompareXofWithPath(const char* stamp, const char* path);

// Builders and parsers of the writing side.
void ST_FormatXofHex(char* output, uint32_t value);
char* ST_EncodeXofWithPrefix(const char* name, const char* prefix, char separator);
char* ST_EncodeXofWithTwoPrefixes(const char* name, const char* middle, const char* prefix,
                                  char separator);
char* ST_EncodeDotStamp(const char* name, STTime time);
int32_t ST_ParseDotStamp(const char* stamp, char** name, STTime* time);
int32_t ST_ParseXofRawName(const char* stamp, char** name, STTime* extra);
int32_t ST_ParseXofPair(const char* stamp, char** first, char** second);
bool ST_IsBofEofStamp(const char* text);
int32_t ST_ZeroXofTimes(char* stamp, bool zero_time, bool zero_extra);
bool ST_XofPrefixMatches(const char* text, const char* other);
int32_t ST_XofMatchLength(const char* text, const char* other);
