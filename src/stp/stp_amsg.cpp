// ASCII message bodies: blank-separated key:value members with numbers,
// quoted strings, bare words, records and arrays. Readers work on the
// received text in place; a text ends at its first NUL, and received copies
// keep zero bytes behind their storage, so no scan leaves the body.
#include <cstring>
#include <string>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genconv.h"
#include "stp/stp_message.h"

namespace {

inline bool is_hex(char c, uint32_t* d) {
  if (c >= '0' && c <= '9')
    *d = static_cast<uint32_t>(c - '0');
  else if (c >= 'a' && c <= 'f')
    *d = static_cast<uint32_t>(c - 'a' + 10);
  else if (c >= 'A' && c <= 'F')
    *d = static_cast<uint32_t>(c - 'A' + 10);
  else
    return false;
  return true;
}

// Accumulates in T, so an oversized number wraps modulo the width of T, and "-1" read as uint32_t
// gives 0xFFFFFFFF. Only a lowercase "0x" selects hex: "0x1F " gives 1 * 16 + 15 = 31 and leaves
// *pp on the blank. Without digits the result is 0, though blanks and a sign have been passed.
template <class T>
T parse_number(const char** pp) {
  const char* p = skipSpaces(*pp);
  bool neg = false;
  if (*p == '-' || *p == '+') neg = *p++ == '-';
  T v = 0;
  if (p[0] == '0' && p[1] == 'x') {
    p += 2;
    uint32_t d;
    while (is_hex(*p, &d)) v = static_cast<T>(v * 16 + d), ++p;
  } else {
    while (*p >= '0' && *p <= '9') v = static_cast<T>(v * 10 + static_cast<T>(*p - '0')), ++p;
  }
  *pp = p;
  return neg ? static_cast<T>(T{0} - v) : v;
}

// p must stand on the opening quote. An escaped quote does not end the string, so the scan goes on
// through it to the real closing quote and the blanks behind; an unterminated string ends at the
// NUL.
const char* skip_quoted(const char* p) {
  const char* q = p + 1;
  for (;;) {
    char c = *q;
    if (c == 0) return q;
    if (c == '\\' && (q[1] == '"' || q[1] == '\\' || q[1] == 'n')) {
      q += 2;
    } else if (c == '"') {
      return skipSpaces(q + 1);
    } else {
      ++q;
    }
  }
}

// The first character is taken whatever it is, even a stray bracket. asciiSkipValue relies on this
// to make progress on malformed text.
const char* skip_word(const char* p) {
  if (*p == 0) return p;
  const char* q = p + 1;
  while (*q != 0 && *q != ' ' && *q != ']' && *q != '}') ++q;
  return skipSpaces(q);
}

// Brackets belong to the word here, unlike in skip_word: "ab] " has length 3. Writers therefore
// have to put a blank between a word and a closing bracket.
const char* word_end(const char* p) {
  while (*p != 0 && *p != ' ') ++p;
  return p;
}

}  // namespace

// --- scanning helpers ---

const char* skipSpaces(const char* text) {
  while (*text == ' ') ++text;
  return text;
}

// Without a colon the result is the terminating NUL, which the callers' loops take as the end of
// the members.
const char* skipPastColon(const char* text) {
  const char* colon = std::strchr(text, ':');
  return colon == nullptr ? text + std::strlen(text) : skipSpaces(colon + 1);
}

// Passes one value. Nesting is followed with an explicit stack, so deeply
// nested input from a peer cannot exhaust the call stack.
const char* asciiSkipValue(const char* p) {
  // The brackets still open, innermost last. valueStarts is true while p stands where a value is
  // expected, as opposed to inside a record or behind an array element.
  std::string open;
  bool valueStarts = true;
  for (;;) {
    if (valueStarts) {
      valueStarts = false;
      // An array's count prefix, as in "(0x3 )[ ", belongs to the value. If the ")" is missing,
      // the rest of the text counts as passed.
      if (*p == '(') {
        const char* close = std::strchr(p, ')');
        if (close == nullptr) return p + std::strlen(p);
        p = skipSpaces(close + 1);
      }
      if (*p == '{' || *p == '[') {
        open.push_back(*p);
        p = skipSpaces(p + 1);
        continue;
      }
      p = *p == '"' ? skip_quoted(p) : skip_word(p);
      if (open.empty()) return p;
      continue;
    }
    char c = *p;
    if (c == 0) return p;
    // Inside a record keys, colons and bare words go by one character at a time, since only quotes
    // and brackets affect the nesting. For "{ a:[ 1 2 ] } b:3" the stack grows to "{[", shrinks at
    // "]" and "}", and the result points at "b:3".
    if (open.back() == '{') {
      // Strings are passed whole so that brackets within them do not count as nesting.
      if (c == '"') {
        p = skip_quoted(p);
      } else if (c == '{' || c == '[') {
        open.push_back(c);
        p = skipSpaces(p + 1);
      } else if (c == '}') {
        open.pop_back();
        p = skipSpaces(p + 1);
        if (open.empty()) return p;
      } else {
        ++p;
      }
    } else if (c == ']') {
      open.pop_back();
      p = skipSpaces(p + 1);
      if (open.empty()) return p;
    } else {
      // An array element is itself a value: p stays put and the top of the loop consumes it.
      valueStarts = true;
    }
  }
}

// --- writers ---

void STPMessage::initAscii(const char* name) {
  BinBuf::fromBytes(nullptr, 108);
  headerLength = STP_HEADER_LENGTH;
  bodyLength = 0;
  localRN = remoteRN = 0;
  sequence = requestSequence = 0;
  kind = messageId = 0;
  flags = transactionId = 0;
  depth = 0;
  deliveryWasDelayed = false;
  wordOrderLowFirst = false;
  start[0] = STP_HEADER_LENGTH;
  readPos = writePos = start + STP_HEADER_LENGTH;
  if (name != nullptr) {
    appendText(name);
    appendText(" ");
  }
  // The text stays terminated: the word behind it is zero until the next
  // append overwrites it.
  std::memset(writePos, 0, 4);
}

// A null word still writes the blank, so a member made with it reads as a key with nothing behind
// the colon.
void STPMessage::asciiPutWord(const char* word) {
  if (word != nullptr) appendText(word);
  appendText(" ");
}

// Adds no separating blank, so one word can be built from several pieces; the caller ends it.
void STPMessage::asciiAppendWord(const char* t) { appendText(t); }

void STPMessage::asciiAppendBytes(const void* data, int32_t n) {
  if (data != nullptr && n > 0) putArray(data, n, 1);
}

void STPMessage::asciiPutNumber(uint32_t v) {
  char buf[16];
  gen_snprintf(buf, sizeof buf, "0x%x ", v);
  appendText(buf);
}

void STPMessage::asciiPutNumberMember(const char* key, uint32_t v) {
  appendText(key);
  appendText(":");
  asciiPutNumber(v);
}

// The low half is padded to eight digits to keep its place value: 0x100000002 becomes "0x100000002
// ", and 5 becomes "0x000000005 ", which parses back to 5.
void STPMessage::asciiPutNumber64(uint64_t v) {
  char buf[32];
  gen_snprintf(buf, sizeof buf, "0x%x%08x ", static_cast<uint32_t>(v >> 32),
               static_cast<uint32_t>(v));
  appendText(buf);
}

void STPMessage::asciiPutNumber64Member(const char* key, uint64_t v) {
  appendText(key);
  appendText(":");
  asciiPutNumber64(v);
}

// A null pointer goes out as the bare word null, without quotes, which keeps it apart from both an
// empty string and the text "null". asciiParseString turns it back into nullptr.
void STPMessage::asciiPutQuoted(const char* t) {
  if (t == nullptr) {
    appendText("null ");
    return;
  }
  size_t n = std::strlen(t);
  // Worst case is every character escaped: 2 * n, plus two quotes, the blank and the terminator,
  // so 10 bytes for n = 3. The loop writes no terminator; it comes from the zero-filled
  // allocation.
  auto* out = static_cast<char*>(gen_alloc_hook(1, 2 * static_cast<uint64_t>(n) + 4));
  char* o = out;
  *o++ = '"';
  for (const char* p = t; *p != 0; ++p) {
    if (*p == '"' || *p == '\\') {
      *o++ = '\\';
      *o++ = *p;
    } else if (*p == '\n') {
      *o++ = '\\';
      *o++ = 'n';
    } else {
      *o++ = *p;
    }
  }
  *o++ = '"';
  *o++ = ' ';
  appendText(out);
  gen_free_hook(out);
}

void STPMessage::asciiPutStringMember(const char* key, const char* t) {
  appendText(key);
  appendText(":");
  asciiPutQuoted(t);
}

void STPMessage::asciiPutWordMember(const char* key, const char* word) {
  appendText(key);
  appendText(":");
  asciiPutWord(word);
}

// Nothing is escaped, and asciiGetRawQuoted takes everything up to the next quote. So t must hold
// no quote, nor end in a backslash, which asciiSkipValue would read together with the closing
// quote as an escape.
void STPMessage::asciiPutRawQuoted(const char* t) {
  appendText("\"");
  appendText(t);
  appendText("\" ");
}

void STPMessage::asciiPutRawQuotedMember(const char* key, const char* t) {
  appendText(key);
  appendText(":");
  asciiPutRawQuoted(t);
}

void STPMessage::asciiBeginStruct() { appendText("{ "); }

void STPMessage::asciiBeginStructMember(const char* key) {
  appendText(key);
  appendText(":");
  asciiBeginStruct();
}

// The leading blank ends a word left open by asciiAppendWord, so the brace does not become part of
// it.
void STPMessage::asciiEndStruct() { appendText(" } "); }

// A count of 3 gives "(0x3 )[ ". A negative count leaves the prefix out, and asciiEnterArrayAt
// then reports 0 elements, so the reader has to go by asciiNextValue alone.
void STPMessage::asciiBeginArray(int32_t count) {
  if (count >= 0) {
    char buf[24];
    gen_snprintf(buf, sizeof buf, "(0x%x )", static_cast<uint32_t>(count));
    appendText(buf);
  }
  appendText("[ ");
}

void STPMessage::asciiBeginArrayMember(const char* key, int32_t count) {
  appendText(key);
  appendText(":");
  asciiBeginArray(count);
}

void STPMessage::asciiEndArray() { appendText(" ] "); }

// --- readers ---

void STPInMessage::asciiPark() {
  // At the body's closing zero word, or at the first NUL after it when the
  // body lacks one.
  rewindRead(4);
  const char* p = reinterpret_cast<const char*>(readPos);
  while (*p != 0 && reinterpret_cast<const uint8_t*>(p) < writePos) ++p;
  readPos = reinterpret_cast<uint8_t*>(const_cast<char*>(p));
  // With the scan at the end too, lookups find nothing until asciiLeave puts the saved scan back.
  asciiScan = readOffset();
}

// Searches from asciiScan, not from the read position. The scan moves past the found value only if
// the reader already stood at the scan and the first member matched. With "a:1 b:2 c:3", reading a
// moves the scan to b; asking for c next leaves it at b, so b can still be found. A miss returns
// nullptr.
const char* STPInMessage::asciiFindKey(const char* key) {
  if (key == nullptr) key = "";
  const char* s = skipSpaces(text(asciiScan));
  const char* r = skipSpaces(asciiPosition());
  bool inOrder = s == r;
  if (!inOrder) readPos = start + offsetOf(s);
  size_t klen = std::strlen(key);
  const char* q = s;
  for (;;) {
    char c = *q;
    if (c == ']' || c == '}' || c == 0) return nullptr;
    // The colon must follow directly, so key "ab" does not match "abc:1".
    if (std::strncmp(q, key, klen) == 0 && q[klen] == ':') {
      q = skipSpaces(q + klen + 1);
      readPos = start + offsetOf(q);
      if (inOrder) asciiScan = offsetOf(asciiSkipValue(q));
      return q;
    }
    const char* colon = std::strchr(q, ':');
    if (colon == nullptr) return nullptr;
    // Passing the value whole keeps the search on this level: in "a:{ b:1 } b:2" a search for b
    // yields 2.
    q = asciiSkipValue(skipSpaces(colon + 1));
    inOrder = false;
  }
}

// Moves only the read position. asciiScan is left to whichever call located the value, such as
// asciiFindKey or asciiNextValue.
uint32_t STPInMessage::asciiParseNumber() {
  const char* p = asciiPosition();
  uint32_t v = parse_number<uint32_t>(&p);
  readPos = start + offsetOf(p);
  return v;
}

uint64_t STPInMessage::asciiParseNumber64() {
  const char* p = asciiPosition();
  uint64_t v = parse_number<uint64_t>(&p);
  readPos = start + offsetOf(p);
  return v;
}

// Returns a new string from the allocation hook, which the caller owns, or nullptr if no quote
// stands here. An empty quoted string gives an allocated empty string, not nullptr.
char* STPInMessage::asciiParseString() {
  const char* p = skipSpaces(asciiPosition());
  readPos = start + offsetOf(p);
  if (*p != '"') {
    if (std::strncmp(p, "null ", 5) == 0) readPos += 5;
    return nullptr;
  }
  const char* first = p + 1;
  const char* q = first;
  bool escaped = false, endsInBackslash = false;
  while (*q != 0 && *q != '"') {
    if (*q == '\\') {
      escaped = true;
      // A backslash right before the NUL has nothing to escape. Stepping by two would jump over
      // the terminator, so the scan stops here and the backslash is kept as text.
      if (q[1] == 0) {
        endsInBackslash = true;
        ++q;
        break;
      }
      q += 2;
    } else {
      ++q;
    }
  }
  size_t n = static_cast<size_t>(q - first);
  // n counts the escaped form, and decoding can only shorten it: the four characters a\nb become
  // three.
  auto* s = static_cast<char*>(gen_alloc_hook(1, n + 1));
  if (!escaped) {
    std::memcpy(s, first, n);
  } else {
    char* o = s;
    const char* e = endsInBackslash ? q - 1 : q;
    const char* i = first;
    while (i < e) {
      if (*i == '\\') {
        ++i;
        *o++ = *i == 'n' ? '\n' : *i;
        ++i;
      } else {
        *o++ = *i++;
      }
    }
    if (endsInBackslash) *o++ = '\\';
  }
  readPos = start + offsetOf(*q == '"' ? q + 1 : q);
  return s;
}

// A missing key and a stored 0 look the same to the caller; asciiFindKey tells them apart.
uint32_t STPInMessage::asciiGetNumberMember(const char* key) {
  return asciiFindKey(key) != nullptr ? asciiParseNumber() : 0;
}

uint64_t STPInMessage::asciiGetNumber64Member(const char* key) {
  return asciiFindKey(key) != nullptr ? asciiParseNumber64() : 0;
}

char* STPInMessage::asciiGetStringMember(const char* key) {
  return asciiFindKey(key) != nullptr ? asciiParseString() : nullptr;
}

// The result points into the message and is not terminated at the word's end, so only *length
// bounds it. Read position and scan end up together behind the word, which makes a following
// lookup count as in order.
const char* STPInMessage::asciiGetWord(int32_t* length) {
  const char* p = skipSpaces(asciiPosition());
  const char* q = word_end(p);
  *length = static_cast<int32_t>(q - p);
  readPos = start + offsetOf(skipSpaces(q));
  asciiScan = readOffset();
  return p;
}

const char* STPInMessage::asciiGetWordMember(const char* key, int32_t* length) {
  if (asciiFindKey(key) == nullptr) {
    *length = 0;
    return "";
  }
  return asciiGetWord(length);
}

// The read position stays before the word while the scan moves past it: the word can be read
// again, yet asciiNextValue continues with the one after it.
const char* STPInMessage::asciiPeekWord(int32_t* length) {
  const char* p = skipSpaces(asciiPosition());
  const char* q = word_end(p);
  *length = static_cast<int32_t>(q - p);
  asciiScan = offsetOf(skipSpaces(q));
  return p;
}

// Gives the bytes between the quotes in place, with escapes left undecoded and no terminator at
// *length. If no quote stands here, the length is 0 and neither position moves.
const char* STPInMessage::asciiGetRawQuoted(int32_t* length) {
  const char* p = skipSpaces(asciiPosition());
  if (*p != '"') {
    *length = 0;
    return "";
  }
  const char* first = p + 1;
  const char* e = first;
  while (*e != 0 && *e != '"') ++e;
  *length = static_cast<int32_t>(e - first);
  if (*e == '"') ++e;
  readPos = start + offsetOf(skipSpaces(e));
  asciiScan = readOffset();
  return first;
}

const char* STPInMessage::asciiGetRawQuotedMember(const char* key, int32_t* length) {
  const char* v = asciiFindKey(key);
  if (v == nullptr || *v != '"') {
    *length = 0;
    return "";
  }
  return asciiGetRawQuoted(length);
}

// For a member found in order, asciiFindKey has already moved the scan behind the whole value, so
// *saved is where the outer level continues. A missing or mismatched value parks the reader:
// lookups inside find nothing, and the matching leave call is still needed to restore the scan.
void STPInMessage::asciiEnterAt(int32_t* saved, const char* value, char open) {
  *saved = asciiScan;
  if (value != nullptr && *value == open) {
    readPos = start + offsetOf(value + 1);
    asciiScan = readOffset();
  } else {
    asciiPark();
  }
}

void STPInMessage::asciiEnterStructMember(int32_t* saved, const char* key) {
  asciiEnterAt(saved, asciiFindKey(key), '{');
}

void STPInMessage::asciiEnterStruct(int32_t* saved) {
  asciiEnterAt(saved, skipSpaces(asciiPosition()), '{');
}

// After reading only a in "r:{ a:1 b:2 } c:3", the loop passes b:2 and the read position lands
// behind the brace. Past the blank that is c, the same place as the saved scan, so the next lookup
// is in order again.
void STPInMessage::asciiLeave(int32_t saved, char close) {
  const char* p = skipSpaces(asciiPosition());
  while (*p != 0 && *p != close) p = skipSpaces(asciiSkipValue(skipPastColon(p)));
  if (*p == close) {
    readPos = start + offsetOf(p + 1);
  } else {
    asciiPark();
  }
  asciiScan = saved;
}

void STPInMessage::asciiLeaveStruct(int32_t saved) { asciiLeave(saved, '}'); }

void STPInMessage::asciiLeaveArray(int32_t saved) { asciiLeave(saved, ']'); }

uint32_t STPInMessage::asciiEnterArrayAt(int32_t* saved, const char* v) {
  *saved = asciiScan;
  if (v != nullptr && *v == '(') {
    // The C library's conversion as it was with a 32-bit unsigned long.
    char* e;
    uint32_t count = gen_strtoul(v + 1, &e, 0);
    const char* p = skipSpaces(e);
    if (*p != 0) ++p;  // the ")"
    p = skipSpaces(p);
    if (*p == '[') {
      readPos = start + offsetOf(p + 1);
      asciiScan = readOffset();
    } else {
      asciiPark();
    }
    // The count comes from the peer: every element takes at least two
    // characters of what is left.
    int64_t left = static_cast<int64_t>(std::strlen(asciiPosition()));
    // With 10 characters left, a count of 9 is cut to 5. What is left runs to the end of the text,
    // not of this array, so the result is only an upper bound and asciiNextValue may return
    // nullptr sooner. A parked reader has 0 left and gets 0.
    if (count > left / 2) {
      gen_warning("asciiEnterArray: count %u is more than the %d characters left can hold\n", count,
                  static_cast<int32_t>(left > INT32_MAX ? INT32_MAX : left));
      count = static_cast<uint32_t>(left / 2);
    }
    return count;
  }
  // Returning 0 here does not mean the array is empty: its elements can still be walked with
  // asciiNextValue.
  if (v != nullptr && *v == '[') {
    if (*skipSpaces(v + 1) != ']') gen_warning("unspecified stp ascii array size");
    readPos = start + offsetOf(v + 1);
    asciiScan = readOffset();
    return 0;
  }
  asciiPark();
  return 0;
}

uint32_t STPInMessage::asciiEnterArrayMember(int32_t* saved, const char* key) {
  return asciiEnterArrayAt(saved, asciiFindKey(key));
}

uint32_t STPInMessage::asciiEnterArray(int32_t* saved) {
  return asciiEnterArrayAt(saved, skipSpaces(asciiPosition()));
}

// *key points into the text and runs up to the colon, without a terminator. The scan is already
// behind the value on return, so the caller may parse it, enter it or ignore it and still get the
// next member. At the end both pointers are null.
const char* STPInMessage::asciiNextMember(const char** key) {
  const char* p = skipSpaces(text(asciiScan));
  readPos = start + offsetOf(p);
  if (*p == ']' || *p == '}' || *p == 0) {
    *key = nullptr;
    return nullptr;
  }
  *key = p;
  const char* v = skipPastColon(p);
  readPos = start + offsetOf(v);
  asciiScan = offsetOf(asciiSkipValue(v));
  return v;
}

// Leaves the read position on the element, ready for asciiParseNumber or asciiEnterStruct, with
// the scan behind it.
const char* STPInMessage::asciiNextValue() {
  const char* p = skipSpaces(text(asciiScan));
  readPos = start + offsetOf(p);
  if (*p == ']' || *p == '}' || *p == 0) return nullptr;
  asciiScan = offsetOf(asciiSkipValue(p));
  return p;
}

// Saves no scan, so there is nothing to hand to asciiLeaveStruct. Without a brace both positions
// stay as they are.
void STPInMessage::asciiEnterBrace() {
  const char* p = skipSpaces(asciiPosition());
  if (*p == '{') {
    readPos = start + offsetOf(p + 1);
    asciiScan = readOffset();
  }
}
