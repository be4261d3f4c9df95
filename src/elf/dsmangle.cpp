// Encoded names of module-local symbols: split, unescape and build.
#include "elf/dsmangle.h"

#include <cstring>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

constexpr char kWeakPrefix[] = "..weak.";
// sizeof counts the terminator too, so one is taken off: the prefix is 7 characters long.
constexpr int64_t kWeakPrefixLength = sizeof kWeakPrefix - 1;

// Gives the value of one hex digit in either case, or -1. The terminator also yields -1, which
// lets dsmangle_unescape look ahead without running past the end.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int64_t length_or_zero(const char* s) {
  return s == nullptr ? 0 : static_cast<int64_t>(std::strlen(s));
}

void set_if(char** out, char* value) {
  if (out != nullptr) *out = value;
}

// Appends s (null reads as empty) at *at.
void put(char** at, const char* s) {
  int64_t n = length_or_zero(s);
  if (n > 0) std::memcpy(*at, s, static_cast<size_t>(n));
  *at += n;
}

}  // namespace

// A zero separator is refused because strchr would match the terminator, and the search from first
// + 1 would then start beyond the text.
int dsmangle_has_two_separators(const char* text, char separator) {
  if (text == nullptr || separator == '\0') return 0;
  const char* first = std::strchr(text, separator);
  return first != nullptr && std::strchr(first + 1, separator) != nullptr ? 1 : 0;
}

// Decodes in place inside one copy: an escape shrinks three characters to one, so w never
// overtakes r. With '$' as separator, "a$2Eb$c" becomes "a.b", as the second '$' has no two hex
// digits after it.
char* dsmangle_unescape(const char* start, const char* stop, char separator,
                        const char** stop_out) {
  if (start == nullptr) return nullptr;
  char* copy = stop == nullptr ? gen_strdup(start) : gen_strndup(start, stop - start);
  if (copy == nullptr) return nullptr;  // stop before start
  char* r = copy;
  char* w = copy;
  while (*r != '\0') {
    if (*r == separator) {
      int high = hex_digit(r[1]);
      int low = high < 0 ? -1 : hex_digit(r[2]);
      if (low < 0) break;
      *w++ = static_cast<char>(high * 16 + low);
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = '\0';
  // r has moved through the still encoded text, so its distance from the copy's start is the
  // number of encoded characters consumed, not the decoded length.
  if (stop_out != nullptr) *stop_out = r;
  return copy;
}

int dsmangle_split(const char* encoded, char** name, char** scope, char** file, char** extra,
                   char separator) {
  if (!dsmangle_has_two_separators(encoded, separator) || encoded[0] == separator) return 0;
  set_if(name, nullptr);
  set_if(scope, nullptr);
  set_if(file, nullptr);
  set_if(extra, nullptr);

  const char* first = std::strchr(encoded, separator);
  char* name_copy = name != nullptr ? gen_strndup(encoded, first - encoded) : nullptr;
  char* scope_copy = nullptr;
  char* decoded = nullptr;
  const char* second = std::strchr(first + 1, separator);
  if (second != nullptr) {
    // Two separators side by side mean no scope, so scope_copy stays null rather than becoming an
    // empty string.
    if (second > first + 1 && scope != nullptr)
      scope_copy = gen_strndup(first + 1, second - first - 1);
    decoded = dsmangle_unescape(second + 1, nullptr, separator, nullptr);
    // Copies are handed out once the file field proves non-empty; until then the outputs stay null
    // and the failure path below can free the copies.
    if (decoded != nullptr && decoded[0] != '\0') {
      set_if(name, name_copy);
      set_if(scope, scope_copy);
      set_if(file, file != nullptr ? gen_strdup(gen_basename_after_colon(decoded)) : nullptr);
      gen_free_hook(decoded);
      return 1;
    }
  }
  gen_free_hook(decoded);
  gen_free_hook(scope_copy);
  gen_free_hook(name_copy);
  return 0;
}

char* dsmangle_build(char* buffer, int32_t size, const char* name, const char* scope,
                     const char* file, const char* extra, char separator, int weak) {
  // The 4 covers three separators and the terminator; extra adds its own separator even when
  // empty. Name "x", no scope and file "a.c" need 1 + 0 + 3 + 4 = 8 bytes.
  int64_t needed = (weak ? kWeakPrefixLength : 0) + length_or_zero(name) + length_or_zero(scope) +
                   length_or_zero(file) + (extra != nullptr ? length_or_zero(extra) + 1 : 0) + 4;
  if (buffer == nullptr) {
    buffer = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(needed), 1));
  } else if (size < needed) {
    // The expression, file and line are those the tool chain's own build
    // reports, so a failure reads the same on every host.
    ASSERT(0, "0", "../src/shared/dsmangle", 63, 0);
  }
  char* at = buffer;
  if (weak) put(&at, kWeakPrefix);
  put(&at, name);
  *at++ = separator;
  put(&at, scope);
  *at++ = separator;
  put(&at, file);
  *at++ = separator;
  if (extra != nullptr) {
    *at++ = separator;
    put(&at, extra);
  }
  *at = '\0';
  return buffer;
}

char* dsmangle_build_alloc(const char* name, const char* scope, const char* file, const char* extra,
                           char separator, int weak) {
  return dsmangle_build(nullptr, 0, name, scope, file, extra, separator, weak);
}
