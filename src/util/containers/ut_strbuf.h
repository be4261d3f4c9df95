// UTStringBuffer: a growable character buffer in which texts are built and
// then taken away whole. UTPointerSet: heap blocks of one owner, all freed
// when the set goes.
#pragma once
#include <cstdint>
#include <set>

#include "util/containers/ut_string.h"

class UTStringBuffer {
 public:
  UTStringBuffer();
  explicit UTStringBuffer(int32_t capacity);
  explicit UTStringBuffer(const char* text);
  UTStringBuffer(const char* text, int32_t n);
  UTStringBuffer(const UTStringBuffer& other);
  explicit UTStringBuffer(const UTString& text);
  UTStringBuffer& operator=(const UTStringBuffer&) = delete;
  ~UTStringBuffer();

  void assign(const UTStringBuffer& other);
  void assign(const char* text);
  // Hands the heap block (the text at its start) to the caller, who frees it
  // with the free hook. With destroy set, the buffer object (which must have
  // come from new) is deleted too; otherwise only its destruction may follow.
  char* detach(bool destroy = false);
  void reset();
  void grow(int32_t n);
  void reserve(int32_t n);

  void appendChar(char c);
  void terminate();
  void append(const char* p, int32_t n);
  void appendText(const char* text);
  void appendText(const UTString& text);
  void appendQuoted(const char* text);
  void appendQuoted(const char* p, int32_t n);
  static bool needsQuoting(const char* p, int32_t n);
  void appendQuotedIfNeeded(const char* text);
  void appendQuotedIfNeeded(const char* p, int32_t n);

  const char* text() const { return start_; }
  int32_t length() const { return static_cast<int32_t>(end_ - start_); }
  int32_t capacity() const { return static_cast<int32_t>(cap_ - block_); }
  char firstChar() const { return *start_; }
  unsigned char lastChar() const;
  void dropFirst(int32_t n = 1);
  void dropLast();
  void trimLeft();
  void trimRight();
  void erase(int32_t pos, int32_t n);
  UTStringBuffer substr(int32_t pos, int32_t n) const;
  int32_t copyOut(int32_t pos, char* dst, int32_t n) const;
  int32_t find(char c, int32_t pos = 0) const;
  int32_t findString(const char* sub) const;

 private:
  void adopt(char* block, int32_t textLength, int32_t capacity);

  char* block_;
  char* cap_;
  char* start_;
  char* end_;
};

class UTPointerSet {
 public:
  UTPointerSet() = default;
  UTPointerSet(const UTPointerSet&) = delete;
  UTPointerSet& operator=(const UTPointerSet&) = delete;
  ~UTPointerSet();

  void* add(void* p);
  // Adds the first count entries (count -1: up to the first null one) and
  // the array block itself.
  void** addArray(void** array, int32_t count);
  void remove(void* p);
  void clear();
  uint64_t size() const { return members_.size(); }
  bool contains(void* p) const { return members_.count(p) != 0; }

 private:
  std::set<void*> members_;
};
