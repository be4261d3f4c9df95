// Reference-counted string. Every block comes from the allocation hooks; the
// two shared statics carry a permanent reference so they are never freed.
#include "util/containers/ut_string.h"

#include <cstring>
#include <utility>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

// Laid out like a growable block {end, capacity, header, text}, but with the
// header of a plain block held once, so length() scans and release never
// reaches the free. One array per static keeps the header and the text in
// the same object.
uint64_t g_null_rep[4] = {0, 0, UTString::kRefUnit + UTString::kPlainOffset, 0};
// Kept apart from g_null_rep because isNull() compares addresses: both hold the text "", and which
// static a string points at is what tells null from empty.
uint64_t g_empty_rep[4] = {0, 0, UTString::kRefUnit + UTString::kPlainOffset, 0};

// Comparing the whole word with this tests layout and sole ownership at once: a second holder
// makes it 88, and a plain block held once has 40.
constexpr uint64_t kGrowableOnce = UTString::kRefUnit + UTString::kGrowableOffset;  // 56

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int32_t text_length(const char* p) { return static_cast<int32_t>(std::strlen(p)); }

}  // namespace

char* UTString::nullRep() { return reinterpret_cast<char*>(&g_null_rep[3]); }
char* UTString::emptyRep() { return reinterpret_cast<char*>(&g_empty_rep[3]); }

// The n + 9 bytes are the header, n characters and the NUL. No terminator is written, so the text
// relies on the hook handing out zeroed memory. With p null the caller fills in the characters.
char* UTString::allocPlain(const char* p, int32_t n) {
  char* block = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(n) + 9));
  char* chars = block + kPlainOffset;
  headerRef(chars) = kRefUnit + kPlainOffset;
  if (p != nullptr && n > 0) std::memcpy(chars, p, static_cast<size_t>(n));
  return chars;
}

// A growable block for n = length + 1, with room for 2n + 7 bytes of text.
char* UTString::allocGrowable(int32_t n) {
  // For a text of 5 characters n is 6: the block takes 43 bytes, end lands on chars + 5 and
  // capacity on chars + 19, so 13 more characters and their NUL still fit.
  uint64_t un = static_cast<uint64_t>(n);
  char* block = static_cast<char*>(gen_alloc_hook(1, 2 * un + 31));
  char* chars = block + kGrowableOffset;
  endRef(chars) = chars + un - 1;
  capRef(chars) = chars + 2 * un + 7;
  headerRef(chars) = kGrowableOnce;
  return chars;
}

// Dropping one of two references on a plain block takes the header from 72 to 40, which is above
// 32 and is stored back. Dropping the last takes it from 40 to 8, and that remainder is the
// distance back to the block start.
void UTString::releaseRep(char* chars) {
  uint32_t low = static_cast<uint32_t>(headerRef(chars));
  int32_t rest = static_cast<int32_t>(low - static_cast<uint32_t>(kRefUnit));
  if (rest > static_cast<int32_t>(kRefUnit)) {
    headerRef(chars) = static_cast<uint64_t>(static_cast<int64_t>(rest));
    return;
  }
  gen_free_hook(chars - (rest & 31));
}

int32_t UTString::lengthOf(char* chars) {
  // A plain heap block has no end pointer, as chars - 24 lies before its start. In a growable
  // block the end must be kept in step with the NUL by every edit.
  if ((headerRef(chars) & 31) == kGrowableOffset)
    return static_cast<int32_t>(endRef(chars) - chars);
  return text_length(chars);
}

// Takes over a reference the caller already holds. The old block goes last, so that assignConcat3
// and others can build the new text from the old one.
void UTString::replaceWith(char* chars) {
  char* old = chars_;
  chars_ = chars;
  releaseRep(old);
}

// --- construction and assignment ---

UTString::UTString() : chars_(acquire(nullRep())) {}

UTString::UTString(const char* text) {
  if (text == nullptr)
    chars_ = acquire(nullRep());
  else if (*text == '\0')
    chars_ = acquire(emptyRep());
  else
    chars_ = allocPlain(text, text_length(text));
}

UTString::UTString(const char* text, int32_t n) {
  GEN_ASSERT(n >= 0, "UTString: negative length %d", n);
  // Null text gives the null string whatever n is. In the last case n bytes are copied unseen, so
  // all of them must be readable; length() still stops at the first NUL among them.
  if (text == nullptr)
    chars_ = acquire(nullRep());
  else if (n <= 0 || *text == '\0')
    chars_ = acquire(emptyRep());
  else
    chars_ = allocPlain(text, n);
}

UTString::UTString(const UTString& other) : chars_(acquire(other.chars_)) {}

UTString::~UTString() { releaseRep(chars_); }

UTString& UTString::operator=(const UTString& other) {
  if (other.chars_ != chars_) replaceWith(acquire(other.chars_));
  return *this;
}

UTString& UTString::operator=(const char* text) {
  // Assigning the string's own c_str() changes nothing. A pointer further into the text works too,
  // as the swap leaves the old block to the destructor of fresh.
  if (text != chars_) {
    UTString fresh(text);  // built before the old block goes
    std::swap(chars_, fresh.chars_);
  }
  return *this;
}

void UTString::assign(const char* text, int32_t n) {
  UTString fresh(text, n);
  std::swap(chars_, fresh.chars_);
}

void UTString::assignQuoted(const char* text, int32_t n) {
  if (text == nullptr || n <= 0) {
    replaceWith(acquire(nullRep()));
  } else if (*text == '\0') {
    replaceWith(acquire(emptyRep()));
  } else {
    // For a"b the room is 3 + 2 + 1 = 6 characters: the text, the outer quotes and one backslash.
    char* chars = allocPlain(nullptr, quotedLength(text, n));
    writeQuoted(chars, text, n);
    replaceWith(chars);
  }
}

void UTString::assignQuoted(const char* text) {
  assignQuoted(text, text != nullptr ? text_length(text) : 0);
}

void UTString::assignConcat(const char* a, const char* b) { assignConcat3(a, b, nullptr); }

void UTString::assignConcat3(const char* a, const char* b, const char* c) {
  const char* parts[3] = {a, b, c};
  int32_t lens[3];
  // Summed in 64 bits, because three int32_t lengths can pass the 32-bit range before the
  // assertion sees them.
  int64_t total = 0;
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    any = any || parts[i] != nullptr;
    lens[i] = parts[i] != nullptr ? text_length(parts[i]) : 0;
    total += lens[i];
  }
  GEN_ASSERT(total <= INT32_MAX - 16, "UTString: text too long");
  // The result is null if all three parts were null; a single empty part makes it the empty
  // string.
  if (total == 0) {
    replaceWith(acquire(any ? emptyRep() : nullRep()));
    return;
  }
  char* chars = allocPlain(nullptr, static_cast<int32_t>(total));
  char* w = chars;
  for (int i = 0; i < 3; ++i) {
    if (lens[i] > 0) std::memcpy(w, parts[i], static_cast<size_t>(lens[i]));
    w += lens[i];
  }
  replaceWith(chars);
}

char* UTString::assignRaw(int32_t n) {
  GEN_ASSERT(n >= 0, "UTString: negative length %d", n);
  // Write through the returned pointer before the string is copied, since a copy shares these
  // characters. The length is found by scanning and so ends at the first zero byte left in the
  // room.
  char* chars = allocPlain(nullptr, n);
  replaceWith(chars);
  return chars;
}

void UTString::clear() { replaceWith(acquire(nullRep())); }

// --- appending ---

char* UTString::reserveAppend(int32_t n) {
  // Returns where n more characters go, with the NUL behind them already set. The old block is not
  // released here: callers save chars_ first and release it themselves, so that append can still
  // read a source inside it.
  char* chars = chars_;
  uint64_t un = static_cast<uint64_t>(n);
  // Appends in place if nobody shares the block and the new NUL stays below capacity. The extra
  // reference makes both paths alike for the caller: its release brings 88 back to 56 here, and
  // drops the abandoned block on the other path.
  if (headerRef(chars) == kGrowableOnce && endRef(chars) + un < capRef(chars)) {
    char* old_end = endRef(chars);
    old_end[un] = '\0';
    endRef(chars) = old_end + un;
    headerRef(chars) = kGrowableOnce + kRefUnit;  // the caller's release takes it back
    return old_end;
  }
  int32_t old_len = headerRef(chars) == kGrowableOnce ? static_cast<int32_t>(endRef(chars) - chars)
                                                      : text_length(chars);
  GEN_ASSERT(static_cast<int64_t>(old_len) + n < INT32_MAX / 2, "UTString: text too long");
  // Sizing from the joined length leaves about as much room again, so a long run of small appends
  // copies the text seldom.
  char* fresh = allocGrowable(old_len + n + 1);
  std::memcpy(fresh, chars, static_cast<size_t>(old_len));
  fresh[old_len + n] = '\0';
  chars_ = fresh;
  return fresh + old_len;
}

char* UTString::appendSpace(int32_t n) {
  char* old = chars_;
  // Unlike in append, the old block is released before the caller has written anything, so the
  // characters to be filled in must not come from this string's former text.
  char* w = reserveAppend(n);
  releaseRep(old);
  return w;
}

void UTString::append(const char* p, int32_t n) {
  if (p == nullptr || n <= 0) return;
  char* old = chars_;
  char* w = reserveAppend(n);
  std::memmove(w, p, static_cast<size_t>(n));  // p may lie in the old block
  releaseRep(old);
}

UTString& UTString::operator+=(const char* text) {
  if (text != nullptr) append(text, text_length(text));
  return *this;
}

UTString& UTString::operator+=(const UTString& other) {
  append(other.chars_, other.length());
  return *this;
}

void UTString::appendChar(char c) {
  // A NUL is dropped, as it would move the end pointer beyond the visible text.
  if (c != '\0') append(&c, 1);
}

void UTString::appendQuoted(const char* p, int32_t n) {
  if (p == nullptr || n <= 0) return;
  char* old = chars_;
  char* w = reserveAppend(quotedLength(p, n));
  writeQuoted(w, p, n);
  releaseRep(old);
}

void UTString::appendQuoted(const char* text) {
  if (text != nullptr) appendQuoted(text, text_length(text));
}

void UTString::appendQuotedIfNeeded(const char* p, int32_t n) {
  if (p == nullptr || n <= 0) return;
  if (needsQuoting(p, n))
    appendQuoted(p, n);
  else
    append(p, n);
}

void UTString::appendQuotedIfNeeded(const char* text) {
  if (text != nullptr) appendQuotedIfNeeded(text, text_length(text));
}

namespace {

void store_char(int32_t c, void* user) {
  char** w = static_cast<char**>(user);
  *(*w)++ = static_cast<char>(c);
}

}  // namespace

// Measures first, then formats straight into the reserved room: the text is
// produced twice and never copied.
void UTString::vappendFormat(const char* format, va_list args) {
  // A formatting pass uses up its va_list, so both passes work on copies and args stays as the
  // caller gave it.
  va_list measure;
  va_copy(measure, args);
  int32_t n = gen_vformat(nullptr, nullptr, format, measure);
  va_end(measure);
  if (n <= 0) return;
  char* old = chars_;
  char* w = reserveAppend(n);
  va_list write;
  va_copy(write, args);
  gen_vformat(&w, store_char, format, write);
  va_end(write);
  releaseRep(old);
}

void UTString::appendFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vappendFormat(format, ap);
  va_end(ap);
}

void UTString::vformat(const char* format, va_list args) {
  // The old text stays alive until formatting is done: an argument may point
  // into it.
  char* old = chars_;
  // Starting from the null string makes reserveAppend allocate a new block, so the old text is not
  // written to. If the format yields nothing, the string stays null rather than empty.
  chars_ = acquire(nullRep());
  vappendFormat(format, args);
  releaseRep(old);
}

void UTString::format(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(format, ap);
  va_end(ap);
}

// --- quoting ---

bool UTString::needsQuoting(const char* p, int32_t n) {
  if (p == nullptr) return false;
  // Space and both kinds of quote count. Tabs and backslashes do not, so a text with just a
  // backslash is appended bare, without the doubling that writeQuoted would do.
  for (int32_t i = 0; i < n && p[i] != '\0'; ++i)
    if (p[i] == ' ' || p[i] == '"' || p[i] == '\'') return true;
  return false;
}

int32_t UTString::quotedLength(const char* p, int32_t n) {
  // Must count exactly the characters writeQuoted escapes: callers reserve this many bytes and the
  // writer checks no bounds. Single quotes get no backslash in either.
  int32_t len = n + 2;
  for (int32_t i = 0; i < n; ++i)
    if (p[i] == '\\' || p[i] == '"') ++len;
  return len;
}

char* UTString::writeQuoted(char* dst, const char* p, int32_t n) {
  *dst++ = '"';
  for (int32_t i = 0; i < n; ++i) {
    if (p[i] == '\\' || p[i] == '"') *dst++ = '\\';
    *dst++ = p[i];
  }
  *dst++ = '"';
  return dst;
}

// --- queries ---

int32_t UTString::length() const { return lengthOf(chars_); }

// A copy of a null string points at the same static and is null too; a string emptied by erase()
// has its own block and is not.
bool UTString::isNull() const { return chars_ == nullRep(); }

int UTString::compareChars(const char* a, const char* b) {
  // The first characters compare as signed bytes, the rest by strcmp as unsigned ones. A leading
  // 0xE9 counts as -23 and sorts before 'a' (97), while in second place it sorts after it.
  if (a[0] != b[0] || a[0] == '\0') return static_cast<int8_t>(a[0]) - static_cast<int8_t>(b[0]);
  return std::strcmp(a + 1, b + 1);
}

bool UTString::operator<(const UTString& other) const {
  return compareChars(chars_, other.chars_) < 0;
}

bool UTString::operator<(const char* text) const {
  return text != nullptr && compareChars(chars_, text) < 0;
}

bool UTString::operator==(const UTString& other) const {
  return chars_ == other.chars_ || compareChars(chars_, other.chars_) == 0;
}

bool UTString::equals(const char* text) const {
  if (text == chars_) return true;
  // Null text equals a null string and an empty one alike.
  if (text == nullptr) return chars_[0] == '\0';
  return compareChars(chars_, text) == 0;
}

int32_t UTString::compare(const UTString& other) const {
  return compareChars(chars_, other.chars_);
}

int32_t UTString::compare(const char* text) const {
  return compareChars(chars_, text != nullptr ? text : "");
}

uint32_t UTString::hash(uint32_t tableSize) const {
  uint32_t h = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(chars_); *p; ++p) {
    h = (h << 4) + *p;
    // Folding the top four bits down and clearing them keeps h below 2^28, so the next shift loses
    // nothing. "ab" gives 97 * 16 + 98 = 1650, or 50 for a table of 100; size 0 returns the full
    // value.
    uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return tableSize != 0 ? h % tableSize : h;
}

int32_t UTString::find(char c, int32_t start) const {
  // A start equal to the length is allowed and looks at the terminator, so a search for '\0'
  // returns the length.
  if (start < 0 || start > length()) return -1;
  const char* hit = std::strchr(chars_ + start, c);
  return hit != nullptr ? static_cast<int32_t>(hit - chars_) : -1;
}

int32_t UTString::findString(const char* sub, int32_t start) const {
  if (sub == nullptr || start < 0 || start > length()) return -1;
  const char* hit = std::strstr(chars_ + start, sub);
  return hit != nullptr ? static_cast<int32_t>(hit - chars_) : -1;
}

int32_t UTString::rfind(const char* sub, int32_t pos) const {
  int32_t len = length();
  // pos limits where a match may end, not where it starts. In "abcabc", "abc" is found at 3 with
  // pos -1 but at 0 with pos 5, as the scan then begins at 5 - 3 = 2.
  if (pos == -1) pos = len;
  if (sub == nullptr || pos < 0 || pos > len) return -1;
  int32_t sub_len = text_length(sub);
  if (sub_len > pos) return -1;
  for (int32_t i = pos - sub_len; i >= 0; --i)
    if (std::memcmp(chars_ + i, sub, static_cast<size_t>(sub_len)) == 0) return i;
  return -1;
}

UTString UTString::substr(int32_t pos, int32_t count) const {
  int32_t len = length();
  if (pos < 0 || pos >= len || count == 0) return UTString();
  // Shares the block instead of copying. The default count of -1 misses this test and copies the
  // tail below, even from position 0.
  if (pos == 0 && count >= len) return *this;
  if (count < 0 || count >= len - pos) return UTString(chars_ + pos);
  UTString out;
  char* copy = gen_strndup(chars_ + pos, count);
  out = copy;
  gen_free_hook(copy);
  return out;
}

int32_t UTString::copyOut(int32_t pos, char* dst, int32_t n) const {
  int32_t len = length();
  if (dst == nullptr || pos < 0 || pos > len) return 0;
  // The + 1 counts the NUL. From "hello" at 2 there are 4 bytes; n = 3 copies llo without a
  // terminator. With n negative, dst must have room for everything through the NUL.
  int32_t avail = len - pos + 1;
  int32_t k = (n < 0 || n > avail) ? avail : n;
  std::memcpy(dst, chars_ + pos, static_cast<size_t>(k));
  return k;
}

// --- in-place editing ---

void UTString::makeGrowable() {
  // With one holder the block can be edited where it stands. Otherwise the text moves to a new
  // block and the other holders keep theirs unchanged.
  if (headerRef(chars_) == kGrowableOnce) return;
  int32_t len = length();
  char* fresh = allocGrowable(len + 1);
  std::memcpy(fresh, chars_, static_cast<size_t>(len));
  replaceWith(fresh);
}

void UTString::setChar(int32_t pos, char c) { replaceChar(pos, c); }

char UTString::replaceChar(int32_t pos, char c) {
  if (pos < 0 || pos >= length()) return '\0';
  makeGrowable();
  char was = chars_[pos];
  chars_[pos] = c;
  // A NUL cuts the text, so the end has to move too or length() would report the old size: "hello"
  // with a NUL at 2 becomes "he", length 2.
  if (c == '\0') {
    std::memset(chars_ + pos, 0, static_cast<size_t>(endRef(chars_) - (chars_ + pos)));
    endRef(chars_) = chars_ + pos;
  }
  return was;
}

void UTString::erase(int32_t pos, int32_t count) {
  int32_t len = length();
  if (count == 0 || count < -1 || pos < 0 || pos >= len) return;
  makeGrowable();
  // erase(1, 2) on "hello" moves "lo" down to 1, clears positions 3 and 4 and sets the end to 3,
  // giving "hlo". The cleared bytes supply the new NUL.
  if (count == -1 || count > len - pos) count = len - pos;
  std::memmove(chars_ + pos, chars_ + pos + count, static_cast<size_t>(len - pos - count));
  std::memset(chars_ + len - count, 0, static_cast<size_t>(count));
  endRef(chars_) = chars_ + len - count;
}

void UTString::replace(int32_t pos, int32_t count, const char* text) {
  int32_t len = length();
  if (pos < 0 || pos > len || count < 0) return;
  if (count > len - pos) count = len - pos;
  // The replacement may be our own text: keep a copy while the block moves.
  UTString keep(text != nullptr ? text : "");
  const char* src = keep.chars_;
  int32_t rlen = keep.length();
  // Growing opens the gap by moving the tail: "abc" with 1 character at 1 replaced by "XYZ" moves
  // "c" from 2 to 4. Otherwise the surplus is erased first: "abcdef" with 3 at 1 replaced by "X"
  // goes through "adef" to "aXef".
  if (rlen > count) {
    int32_t grow = rlen - count;
    char* old = chars_;
    reserveAppend(grow);
    releaseRep(old);
    std::memmove(chars_ + pos + rlen, chars_ + pos + count, static_cast<size_t>(len - pos - count));
  } else {
    makeGrowable();
    if (count > rlen) erase(pos, count - rlen);
  }
  std::memcpy(chars_ + pos, src, static_cast<size_t>(rlen));
}

// --- word wrapping ---

UTString UTString::wrapLines(int32_t width, const char* firstPrefix, const char* nextPrefix,
                             int32_t* breaks) const {
  const char* first = firstPrefix != nullptr ? firstPrefix : "";
  const char* next = nextPrefix != nullptr ? nextPrefix : "";
  UTString out(first);
  // Lines hold up to width - 1 characters, prefix included. Width 10 without prefixes splits
  // "hello brave world" into three lines and reports 2 breaks.
  int32_t usable = width > 0 ? width - 1 : 0;
  int32_t room = usable - text_length(first);
  int32_t count = 0;
  const char* rest = chars_;
  for (;;) {
    int32_t rest_len = text_length(rest);
    int32_t cand = -1;
    bool forced = false;
    // The last character is not examined, so white space at the very end causes no break and is
    // copied out with the rest.
    for (int32_t i = 0; i + 1 < rest_len; ++i) {
      if (is_white(rest[i])) cand = i;
      if (rest[i] == '\n') {
        forced = true;
        break;
      }
      // Past the room, the last white space seen becomes the break. If there was none, the scan
      // runs on to the next one, so an overlong word is not split.
      if (i >= room && cand >= 0) break;
    }
    if (cand < 0 || (!forced && rest_len <= room)) {
      out += rest;
      break;
    }
    out.append(rest, cand);
    out += "\n";
    out += next;
    // Skips just the character that became the line break; a second space after it starts the next
    // line.
    rest += cand + 1;
    room = usable - text_length(next);
    ++count;
  }
  if (breaks != nullptr) *breaks = count;
  return out;
}

void UTString::wrapInPlace(int32_t width, const char* firstPrefix, const char* nextPrefix,
                           int32_t* breaks) {
  // The prefixes may point into this string, as the result is complete before the old text is
  // given up.
  UTString wrapped = wrapLines(width, firstPrefix, nextPrefix, breaks);
  *this = wrapped;
}

// --- concatenation values ---

UTString operator+(const char* a, const UTString& b) {
  UTString out;
  out.assignConcat(a, b.c_str());
  return out;
}

UTString operator+(const UTString& a, const UTString& b) {
  UTString out;
  // c_str() is not null even for a null string, so two null strings add up to the empty string.
  out.assignConcat(a.c_str(), b.c_str());
  return out;
}

UTString operator+(const UTString& a, const char* b) {
  UTString out;
  out.assignConcat(a.c_str(), b);
  return out;
}
