// String buffer and pointer set. Invariant of the buffer: every byte from the
// text end to the capacity end is zero, so the text is always terminated.
#include "util/containers/ut_strbuf.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

// Newlines do not count as blanks, so the trim methods stop at them.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Length of p up to a NUL, at most n.
int32_t bounded_len(const char* p, int32_t n) {
  // A negative n cast to size_t would become a huge length for memchr.
  if (n <= 0) return 0;
  const void* nul = std::memchr(p, 0, static_cast<size_t>(n));
  return nul != nullptr ? static_cast<int32_t>(static_cast<const char*>(nul) - p) : n;
}

}  // namespace

// Takes ownership of the block, which the destructor frees. The text runs from start_ to end_
// inside block_ to cap_; start_ leaves the block's front only when leading characters are dropped.
void UTStringBuffer::adopt(char* block, int32_t textLength, int32_t capacity) {
  block_ = block;
  cap_ = block + capacity;
  start_ = block;
  end_ = block + textLength;
}

UTStringBuffer::UTStringBuffer() : UTStringBuffer(8) {}

UTStringBuffer::UTStringBuffer(int32_t capacity) {
  // Even an empty buffer needs one byte for its terminating zero.
  if (capacity < 1) capacity = 1;
  adopt(static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(capacity))), 0, capacity);
}

UTStringBuffer::UTStringBuffer(const char* text) {
  char* copy = gen_strdup(text != nullptr ? text : "");
  int32_t len = static_cast<int32_t>(std::strlen(copy));
  adopt(copy, len, len + 1);
}

UTStringBuffer::UTStringBuffer(const char* text, int32_t n) {
  char* copy = (text == nullptr || n < 0) ? gen_strdup("") : gen_strndup(text, n);
  // The source may end before n characters, so the length is measured on the copy.
  int32_t len = static_cast<int32_t>(std::strlen(copy));
  adopt(copy, len, len + 1);
}

UTStringBuffer::UTStringBuffer(const UTStringBuffer& other) {
  // Only the current text and its zero are copied, not dropped leading characters or spare room.
  int32_t len = other.length();
  char* copy = static_cast<char*>(gen_memdup(other.start_, static_cast<uint64_t>(len) + 1));
  adopt(copy, len, len + 1);
}

UTStringBuffer::UTStringBuffer(const UTString& text) : UTStringBuffer(text.c_str()) {}

UTStringBuffer::~UTStringBuffer() { gen_free_hook(block_); }

void UTStringBuffer::assign(const char* text) {
  if (text == nullptr) text = "";
  int32_t len = static_cast<int32_t>(std::strlen(text));
  // The text may lie in our own block: build the new one first.
  char* fresh = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(len) + 1));
  std::memcpy(fresh, text, static_cast<size_t>(len));
  gen_free_hook(block_);
  adopt(fresh, len, len + 1);
}

void UTStringBuffer::assign(const UTStringBuffer& other) { assign(other.start_); }

// Hands the block to the caller, who must free it. Text that no longer starts at the block's front
// is moved there first, since the block's address is what is returned. With destroy set, the
// object must have been made with new.
char* UTStringBuffer::detach(bool destroy) {
  char* block = block_;
  if (block != nullptr && start_ != block)
    std::memmove(block, start_, static_cast<size_t>(end_ - start_) + 1);
  block_ = cap_ = start_ = end_ = nullptr;
  if (destroy) delete this;
  return block;
}

void UTStringBuffer::reset() {
  start_ = end_ = block_;
  std::memset(block_, 0, static_cast<size_t>(cap_ - block_));
}

void UTStringBuffer::grow(int32_t n) {
  int64_t old_cap = cap_ - block_;
  // Doubling keeps repeated appends cheap: capacity 8 with n = 1 becomes 17.
  int64_t cap = 2 * old_cap + n;
  GEN_ASSERT(cap < INT32_MAX, "UTStringBuffer: text too long");
  // Kept as offsets because the reallocation may move the block and leave the old pointers
  // dangling.
  int64_t start_off = start_ - block_, end_off = end_ - block_;
  char* fresh = static_cast<char*>(gen_realloc_hook(block_, cap));
  block_ = fresh;
  cap_ = fresh + cap;
  start_ = fresh + start_off;
  end_ = fresh + end_off;
  // Restores the zero tail over the newly gained bytes.
  std::memset(end_, 0, static_cast<size_t>(cap_ - end_));
}

void UTStringBuffer::reserve(int32_t n) {
  int32_t have = capacity();
  if (have < n + 1) grow(n + 1 - have + 1);
}

void UTStringBuffer::appendChar(char c) {
  if (c == '\0') return;
  terminate();  // grows when only the final zero is left, and advances
  end_[-1] = c;
}

// Adds a zero that counts as text, with another kept behind it. Seven characters in 8 bytes leave
// only the final zero, so the block grows to 17 before end_ advances.
void UTStringBuffer::terminate() {
  if (end_ + 1 == cap_) grow(1);
  *end_++ = '\0';
}

void UTStringBuffer::append(const char* p, int32_t n) {
  if (p == nullptr || n <= 0) return;
  // The test covers the whole block, including characters dropped from the front. The copy lies
  // outside it, so the nested call takes the plain path.
  if (p >= block_ && p < cap_) {
    // Appending our own text: the block may move while growing.
    UTString keep(p, bounded_len(p, n));
    if (keep.length() > 0) append(keep.c_str(), keep.length());
    return;
  }
  if (end_ + n > cap_ - 1) grow(n);
  int32_t len = bounded_len(p, n);
  std::memcpy(end_, p, static_cast<size_t>(len));
  end_ += len;
}

void UTStringBuffer::appendText(const char* text) {
  if (text != nullptr) append(text, static_cast<int32_t>(std::strlen(text)));
}

void UTStringBuffer::appendText(const UTString& text) { append(text.c_str(), text.length()); }

void UTStringBuffer::appendQuoted(const char* p, int32_t n) {
  if (p == nullptr) return;
  // Copied before the first appendChar, which may move the block p points into. The text a"b comes
  // out as "a\"b".
  UTString keep(p, bounded_len(p, n));
  appendChar('"');
  for (const char* q = keep.c_str(); *q != '\0'; ++q) {
    if (*q == '\\' || *q == '"') appendChar('\\');
    appendChar(*q);
  }
  appendChar('"');
}

void UTStringBuffer::appendQuoted(const char* text) {
  if (text != nullptr) appendQuoted(text, static_cast<int32_t>(std::strlen(text)));
}

bool UTStringBuffer::needsQuoting(const char* p, int32_t n) {
  if (p == nullptr) return false;
  for (int32_t i = 0; (n < 0 || i < n) && p[i] != '\0'; ++i)
    if (p[i] == ' ' || p[i] == '"' || p[i] == '\'') return true;
  return false;
}

void UTStringBuffer::appendQuotedIfNeeded(const char* p, int32_t n) {
  if (p == nullptr) return;
  if (needsQuoting(p, n))
    appendQuoted(p, n);
  else
    append(p, n);
}

void UTStringBuffer::appendQuotedIfNeeded(const char* text) {
  if (text != nullptr) appendQuotedIfNeeded(text, static_cast<int32_t>(std::strlen(text)));
}

unsigned char UTStringBuffer::lastChar() const {
  return end_ > start_ ? static_cast<unsigned char>(end_[-1]) : 0;
}

void UTStringBuffer::dropFirst(int32_t n) {
  if (n <= 0) return;
  // No bytes move, so this is cheap, but the room in front stays unused until reset.
  start_ = n > length() ? end_ : start_ + n;
}

void UTStringBuffer::dropLast() {
  if (end_ > start_) *--end_ = '\0';
}

void UTStringBuffer::trimLeft() {
  while (start_ < end_ && is_blank(*start_)) ++start_;
}

void UTStringBuffer::trimRight() {
  while (end_ > start_ && is_blank(end_[-1])) *--end_ = '\0';
}

// An n of -1 erases to the end. In "abcdef", pos 1 and n 2 move "def" to index 1, and the two
// bytes behind "adef" are cleared to keep the zero tail.
void UTStringBuffer::erase(int32_t pos, int32_t n) {
  int32_t len = length();
  if (pos < 0 || pos >= len || n == 0 || n < -1) return;
  if (n == -1 || n > len - pos) n = len - pos;
  std::memmove(start_ + pos, start_ + pos + n, static_cast<size_t>(len - pos - n));
  end_ -= n;
  std::memset(end_, 0, static_cast<size_t>(n));
}

// A pos outside the text gives an empty buffer, a negative n takes the rest, and an n that is too
// long stops at the text's end.
UTStringBuffer UTStringBuffer::substr(int32_t pos, int32_t n) const {
  int32_t len = length();
  if (pos < 0 || pos >= len || n == 0) return UTStringBuffer("");
  if (pos == 0 && n >= len) return UTStringBuffer(*this);
  if (n < 0 || n >= len) return UTStringBuffer(start_ + pos);
  return UTStringBuffer(start_ + pos, n);
}

// Writes no terminating zero; the caller uses the returned count. A negative n copies all from
// pos.
int32_t UTStringBuffer::copyOut(int32_t pos, char* dst, int32_t n) const {
  int32_t len = length();
  if (dst == nullptr || pos < 0 || pos > len) return 0;
  int32_t k = len - pos;
  if (n >= 0 && n < k) k = n;
  std::memcpy(dst, start_ + pos, static_cast<size_t>(k));
  return k;
}

int32_t UTStringBuffer::find(char c, int32_t pos) const {
  for (int32_t i = pos < 0 ? 0 : pos; i < length(); ++i)
    if (start_[i] == c) return i;
  return -1;
}

int32_t UTStringBuffer::findString(const char* sub) const {
  if (sub == nullptr) return -1;
  const char* hit = std::strstr(start_, sub);
  return hit != nullptr ? static_cast<int32_t>(hit - start_) : -1;
}

// --- UTPointerSet ---

UTPointerSet::~UTPointerSet() {
  for (void* p : members_) gen_free_hook(p);  // ascending addresses
}

void* UTPointerSet::add(void* p) {
  if (p != nullptr) members_.insert(p);
  return p;
}

// A negative count means the array ends at its first null; with a real count, nulls are skipped by
// add. The array itself joins the set, so it is freed along with its elements.
void** UTPointerSet::addArray(void** array, int32_t count) {
  if (array == nullptr) return nullptr;
  for (int32_t i = 0; count < 0 ? array[i] != nullptr : i < count; ++i) add(array[i]);
  add(array);
  return array;
}

// The pointer is not freed; that is the caller's task from here on.
void UTPointerSet::remove(void* p) {
  if (p != nullptr) members_.erase(p);
}

// Forgets the pointers without freeing them, so the destructor no longer will.
void UTPointerSet::clear() { members_.clear(); }
