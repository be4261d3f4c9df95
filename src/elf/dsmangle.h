// Encoded names of module-local symbols. The tool chain stores a static
// variable or function under one name that joins its own name, its enclosing
// scope and its defining file with a separator:
//
//   ["..weak."] name SEP scope SEP file SEP [SEP extra]
//
// Inside the file field SEP followed by two hex digits stands for that byte;
// any other SEP ends the field. Strings handed back come from the allocation
// hooks and belong to the caller.
#pragma once
#include <cstdint>

// Splits an encoded name. 1 on success with a copy of each requested field:
// the name (a weak prefix stays part of it), the scope (null when empty) and
// the file's last component with escapes removed; extra is always left null.
// 0 when the text is no encoded name (fewer than two separators, a leading
// separator, an empty file field), with every requested output null, except
// that a text with fewer than two separators or a leading one leaves the
// outputs untouched.
int dsmangle_split(const char* encoded, char** name, char** scope, char** file, char** extra,
                   char separator);

// A copy of start..stop (to the end when stop is null) with the escapes
// decoded, cut at the first separator that is no escape. *stop_out, when
// given, points into the copy where decoding ended. Null for a null start.
char* dsmangle_unescape(const char* start, const char* stop, char separator, const char** stop_out);

// Writes the encoded name into buffer (size bytes) and returns it; a buffer
// too small fails an assertion. A null buffer is allocated zero-filled at
// exactly the needed size. A null scope or extra counts as none; the file is
// written as given (the caller escapes it).
char* dsmangle_build(char* buffer, int32_t size, const char* name, const char* scope,
                     const char* file, const char* extra, char separator, int weak);
char* dsmangle_build_alloc(const char* name, const char* scope, const char* file, const char* extra,
                           char separator, int weak);

// 1 when the separator occurs at least twice in the text, else 0.
int dsmangle_has_two_separators(const char* text, char separator);
