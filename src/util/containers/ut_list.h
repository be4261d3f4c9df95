// Doubly linked lists: UTList links records of the caller's own type that
// begin with the two links; UTStringList holds UTString values in nodes of
// its own.
#pragma once
#include <cstdint>
#include <new>
#include <type_traits>

#include "base/tables/gen_sort.h"
#include "util/containers/ut_string.h"

// The links every UTList node begins with; the payload follows them.
struct UTListNode {
  UTListNode* next;
  UTListNode* prev;
};

// The node the list makes itself: the links and one 64-bit payload word.
struct UTListWordNode : UTListNode {
  uint64_t value;
};

// Context of UTList::compareAdapter: a comparison of two payload words.
struct UTListWordCompare {
  int (*compare)(uint64_t a, uint64_t b);
};

class UTList {
 public:
  UTList() = default;
  UTList(const UTList&) = delete;
  UTList& operator=(const UTList&) = delete;
  ~UTList() = default;  // frees nothing: the owner clears the list first

  UTListNode* append(UTListNode* node);
  UTListNode* prepend(UTListNode* node);
  UTListNode* insertBefore(UTListNode* node, UTListNode* position);
  void unlink(UTListNode* node);
  UTListNode* erase(UTListNode* node);
  UTListNode* eraseRange(UTListNode* first, UTListNode* last);
  void clear();
  void removeValue(uint64_t value);
  void appendCopies(const UTList* other);
  void assign(const UTList* other);
  void reverse();
  void sort(bool stable, void* context, gen_compare_fn compare);
  void splice(UTList* other, UTListNode* position);
  UTListNode* findIf(bool (*predicate)(UTListNode* node, uint64_t value), uint64_t value) const;
  UTListNode* findValue(uint64_t value) const;
  void removeAdjacentDuplicates();

  // Comparators for sort: the elements are node pointers.
  static int compareWords(void* context, const void* a, const void* b);
  static int compareAdapter(void* context, const void* a, const void* b);

  static uint64_t firstWord(const UTListNode* node) {
    return static_cast<const UTListWordNode*>(node)->value;
  }

  UTListNode* head = nullptr;
  UTListNode* tail = nullptr;
  int32_t count = 0;
};

// A list whose nodes carry one value of T after the links. T must be
// trivially destructible: nodes are freed as raw blocks.
template <typename T>
class UTValueList : public UTList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  struct Node : UTListNode {
    T value;
  };

  UTValueList() = default;
  UTValueList(const UTValueList& other) : UTList() {
    for (const UTListNode* n = other.head; n != nullptr; n = n->next)
      appendValue(static_cast<const Node*>(n)->value);
  }
  UTValueList& operator=(const UTValueList&) = delete;
  ~UTValueList() { clear(); }

  Node* appendValue(const T& value) { return static_cast<Node*>(append(make(value))); }
  Node* prependValue(const T& value) { return static_cast<Node*>(prepend(make(value))); }

 private:
  static Node* make(const T& value) {
    Node* n = static_cast<Node*>(::operator new(sizeof(Node)));
    n->next = n->prev = nullptr;
    n->value = value;
    return n;
  }
};

struct UTStringListNode {
  UTString text;
  UTStringListNode* next;
  UTStringListNode* prev;
};

class UTStringList {
 public:
  UTStringList() = default;
  explicit UTStringList(const UTStringList* other);
  UTStringList(const UTStringList&) = delete;
  UTStringList& operator=(const UTStringList&) = delete;
  ~UTStringList();

  void clear();
  void assign(const UTStringList* other);
  void appendAll(const UTStringList* other);
  static UTStringList* clone(const UTStringList* other);

  UTStringListNode* append(const UTString& text);
  UTStringListNode* append(const char* a, const char* b);
  UTStringListNode* append(const char* a, const char* b, const char* c);
  UTStringListNode* appendText(const char* text);
  UTStringListNode* prepend(const UTString& text);
  UTStringListNode* prepend(const char* a, const char* b);
  UTStringListNode* prepend(const char* a, const char* b, const char* c);
  UTStringListNode* prependText(const char* text);
  UTStringListNode* insertBefore(UTStringListNode* position, const UTString& text);
  UTStringListNode* insertBefore(UTStringListNode* position, const char* text);
  UTStringListNode* linkTail(UTStringListNode* node);
  UTStringListNode* linkHead(UTStringListNode* node);

  UTStringListNode* erase(UTStringListNode* node);
  void removeAll(const char* text);
  void removeAll(const UTString& text);
  void removeAllOf(const UTStringList* other);
  UTStringListNode* find(const char* text) const;
  UTStringListNode* find(const UTStringListNode* node) const;
  bool operator==(const UTStringList& other) const;

  // The comparator receives pointers to two UTString values.
  void sort(bool stable, bool unique, gen_compare_fn compare);
  static int compareStrcmp(void* context, const void* a, const void* b);
  void join(const char* separator, UTString* target) const;
  void split(const char* delimiters, const char* text);

  UTStringListNode* head = nullptr;
  UTStringListNode* tail = nullptr;
  int32_t count = 0;

 private:
  void unlink(UTStringListNode* node);
  static UTStringListNode* make(const UTString& text);
};
