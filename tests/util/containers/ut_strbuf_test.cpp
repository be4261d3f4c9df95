// String buffer and pointer set.
#include "util/containers/ut_strbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "base/memory/indgen.h"

namespace {

// Every byte from the text end to the capacity end must stay zero (for a
// buffer whose text starts at its block start).
void expect_zero_tail(const UTStringBuffer& b) {
  // The scan starts at the terminator, so capacity counts that byte: with length 8 and capacity 17
  // it checks nine bytes.
  const char* p = b.text() + b.length();
  for (int32_t i = 0; i < b.capacity() - b.length(); ++i)
    ASSERT_EQ(p[i], '\0') << "byte " << i << " after the text";
}

// Seven characters and the terminator fill the first 8 bytes. The eighth character needs a ninth
// byte, and the capacity becomes 2*8 + 1 = 17.
TEST(UTStringBuffer, AppendCharGrowsByDoubling) {
  UTStringBuffer b;
  EXPECT_EQ(b.capacity(), 8);
  for (int i = 0; i < 7; ++i) b.appendChar(static_cast<char>('a' + i));
  EXPECT_EQ(b.capacity(), 8);
  b.appendChar('h');
  EXPECT_EQ(b.capacity(), 17);
  EXPECT_STREQ(b.text(), "abcdefgh");
  // Appending a NUL adds nothing, so the length stays 8.
  b.appendChar('\0');
  EXPECT_EQ(b.length(), 8);
  expect_zero_tail(b);
}

// The count is an upper limit: 5 takes just the two characters of "ab", and 3 takes "cde" from a
// longer text. A zero count or a null pointer leaves the text as it was.
TEST(UTStringBuffer, AppendStopsAtNul) {
  UTStringBuffer b(4);
  b.append("ab", 5);
  EXPECT_EQ(b.length(), 2);
  EXPECT_EQ(b.lastChar(), 'b');
  b.append("cdefgh", 3);
  EXPECT_STREQ(b.text(), "abcde");
  b.append("x", 0);
  b.append(nullptr, 3);
  b.appendText(static_cast<const char*>(nullptr));
  EXPECT_STREQ(b.text(), "abcde");
  b.append(b.text(), b.length());  // its own text, across a growth
  EXPECT_STREQ(b.text(), "abcdeabcde");
  b.appendText(UTString("!"));
  EXPECT_STREQ(b.text(), "abcdeabcde!");
  expect_zero_tail(b);
}

// Unlike appendChar('\0'), terminate counts the NUL into the length: 1 + 1 + 1 = 3. The comparison
// uses memcmp over four bytes because a string compare would stop at the embedded NUL.
TEST(UTStringBuffer, TerminateEmbedsNul) {
  UTStringBuffer b(2);
  b.appendChar('a');
  b.terminate();
  b.appendChar('b');
  EXPECT_EQ(b.length(), 3);
  EXPECT_EQ(std::memcmp(b.text(), "a\0b", 4), 0);
}

TEST(UTStringBuffer, DetachAfterDropFirst) {
  UTStringBuffer* b = new UTStringBuffer("abc");
  b->dropFirst();
  EXPECT_STREQ(b->text(), "bc");
  // The returned pointer goes straight to the free hook, so it must be the start of the block,
  // with "bc" moved down over the dropped character.
  char* block = b->detach(true);  // deletes the buffer too
  EXPECT_STREQ(block, "bc");
  gen_free_hook(block);
  UTStringBuffer kept("xyz");
  // Without the argument the buffer object stays alive, but its block now belongs to the caller,
  // who frees it.
  char* k = kept.detach();
  EXPECT_STREQ(k, "xyz");
  gen_free_hook(k);
}

TEST(UTStringBuffer, QuotingForms) {
  UTStringBuffer b;
  // A quote or backslash inside gains a backslash, and the whole is put in quotes.
  b.appendQuoted("a\"b\\c");
  EXPECT_STREQ(b.text(), "\"a\\\"b\\\\c\"");
  UTStringBuffer n;
  n.appendQuoted("abcdef", 3);
  // A null text adds nothing, not even an empty pair of quotes.
  n.appendQuoted(static_cast<const char*>(nullptr));
  EXPECT_STREQ(n.text(), "\"abc\"");
  EXPECT_TRUE(UTStringBuffer::needsQuoting("a b", -1));
  // The space is at index 2, outside the two characters examined; a count of -1 reads to the end.
  EXPECT_FALSE(UTStringBuffer::needsQuoting("ab c", 2));
  UTStringBuffer q;
  q.appendQuotedIfNeeded("plain");
  q.appendQuotedIfNeeded("it's");
  EXPECT_STREQ(q.text(), "plain\"it's\"");
}

TEST(UTStringBuffer, RemovingCharactersZeroesThem) {
  UTStringBuffer b("  ab  \t");
  b.trimRight();
  b.trimLeft();
  EXPECT_STREQ(b.text(), "ab");
  b.dropLast();
  // The Z lands where b stood, next to bytes that held the trailing blanks. Leftovers there could
  // show up after "aZ".
  b.append("Z", 1);
  EXPECT_STREQ(b.text(), "aZ");
  b.dropLast();
  b.dropLast();
  b.dropLast();  // empty stays empty
  EXPECT_EQ(b.length(), 0);
  EXPECT_EQ(b.lastChar(), 0);
  b.appendText("hello world");
  b.erase(5, -1);
  EXPECT_STREQ(b.text(), "hello");
  b.erase(1, 2);
  EXPECT_STREQ(b.text(), "hlo");
  // A position equal to the length, or a count of -2, changes nothing, whereas -1 means up to the
  // end.
  b.erase(3, 1);
  b.erase(0, -2);
  EXPECT_STREQ(b.text(), "hlo");
  b.dropFirst(10);
  EXPECT_EQ(b.length(), 0);
  // dropFirst can leave the text start inside the block, and expect_zero_tail needs it at the
  // block start, so the reset comes before the final check.
  b.reset();
  b.appendText("fresh");
  EXPECT_STREQ(b.text(), "fresh");
  expect_zero_tail(b);
}

TEST(UTStringBuffer, ReserveSubstrCopyFind) {
  UTStringBuffer b(4);
  b.reserve(10);  // 4 < 11: grows by 8, giving 2*4 + 8
  EXPECT_EQ(b.capacity(), 16);
  b.reserve(3);
  EXPECT_EQ(b.capacity(), 16);
  b.appendText("abcdef");
  EXPECT_STREQ(b.substr(0, 99).text(), "abcdef");
  EXPECT_STREQ(b.substr(2, -1).text(), "cdef");
  EXPECT_STREQ(b.substr(2, 2).text(), "cd");
  EXPECT_STREQ(b.substr(6, 1).text(), "");
  EXPECT_STREQ(b.substr(1, 0).text(), "");
  char out[8] = {};
  // Here the count leaves out the NUL, unlike UTString::copyOut. The array is zeroed beforehand,
  // so it reads as a string either way.
  EXPECT_EQ(b.copyOut(4, out, -1), 2);
  EXPECT_STREQ(out, "ef");
  EXPECT_EQ(b.find('d'), 3);
  EXPECT_EQ(b.find('a', 1), -1);
  EXPECT_EQ(b.findString("cde"), 2);
  EXPECT_EQ(b.firstChar(), 'a');
  UTStringBuffer c(b);
  c.assign("other");
  EXPECT_STREQ(c.text(), "other");
  // The source lies inside the text being replaced, so it must survive until it has been copied.
  c.assign(c.text() + 2);
  EXPECT_STREQ(c.text(), "her");
  c.assign(b);
  EXPECT_STREQ(c.text(), "abcdef");
  UTStringBuffer from_n("abcdef", 3), from_null(nullptr, 3);
  EXPECT_STREQ(from_n.text(), "abc");
  EXPECT_STREQ(from_null.text(), "");
}

// A free hook that records what it frees.
std::multiset<void*> g_freed;
gen_free_fn g_saved_free;
// The pointer is noted before it is passed on. In a multiset a second free of the same address
// would show as a count of 2.
void recording_free(void* p) {
  g_freed.insert(p);
  g_saved_free(p);
}

// Routes frees through recording_free for the length of a scope. Scopes must not nest: the inner
// one would save recording_free as the previous hook, and it would then call itself without end.
struct FreeRecorder {
  FreeRecorder() {
    g_freed.clear();
    g_saved_free = gen_free_hook;
    gen_free_hook = recording_free;
  }
  ~FreeRecorder() { gen_free_hook = g_saved_free; }
};

// The set owns its members and frees them when it is deleted. Adding a twice leaves one entry, and
// a removed pointer goes back to the caller, which is why the test frees kept itself.
TEST(UTPointerSet, FreesMembersOnce) {
  void* a = gen_alloc_hook(1, 8);
  void* b = gen_alloc_hook(1, 8);
  void* kept = gen_alloc_hook(1, 8);
  UTPointerSet* s = new UTPointerSet;
  EXPECT_EQ(s->add(nullptr), nullptr);
  EXPECT_EQ(s->size(), 0u);
  EXPECT_EQ(s->add(a), a);
  s->add(b);
  s->add(a);
  s->add(kept);
  s->remove(kept);
  s->remove(nullptr);
  EXPECT_EQ(s->size(), 2u);
  {
    FreeRecorder rec;
    delete s;  // the set's own nodes are freed too; the members once each
    EXPECT_EQ(g_freed.count(a), 1u);
    EXPECT_EQ(g_freed.count(b), 1u);
    EXPECT_EQ(g_freed.count(kept), 0u);
  }
  gen_free_hook(kept);
}

TEST(UTPointerSet, AddArrayUpToNull) {
  void** arr = static_cast<void**>(gen_alloc_hook(3, sizeof(void*)));
  arr[0] = gen_alloc_hook(1, 4);
  arr[1] = gen_alloc_hook(1, 4);
  arr[2] = nullptr;
  std::set<void*> want{arr[0], arr[1], arr};
  FreeRecorder rec;
  {
    UTPointerSet s;
    // With -1 the count runs up to the null entry. The array block becomes a member too, giving 2
    // + 1 = 3 entries.
    EXPECT_EQ(s.addArray(arr, -1), arr);
    EXPECT_EQ(s.addArray(nullptr, 3), nullptr);
    EXPECT_EQ(s.size(), 3u);
  }
  // The pointers are compared as addresses and not read, since their blocks are gone once the
  // inner scope has ended.
  for (void* p : want) EXPECT_EQ(g_freed.count(p), 1u);
}

}  // namespace
