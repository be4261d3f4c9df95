// The program's ordered container: a top-down splay tree whose nodes are also
// threaded in key order on a circular list through a sentinel, so first,
// last, next and previous cost nothing. One template serves as set (V =
// void), map and map with repeated keys.
//
// Equal keys are kept in insertion order: every node carries a sequence
// number from a per-map counter, and that number (never the node's address,
// which varies from run to run) breaks ties. Lookups take a "hint", a
// sequence number: kNoHint stops at any equal key, kHintFirst runs to the
// first of them, kHintLast past the last, and a node's own number finds
// exactly that node.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "base/memory/indgen.h"
#include "util/containers/ut_string.h"

template <typename K, typename V>
struct SplayEntry {
  K key;
  V value;
};

template <typename K>
struct SplayEntry<K, void> {
  K key;
};

// Numeric keys compare by value in their own type (unsigned 64-bit values,
// signed 32-bit values); pointers compare as unsigned addresses.
struct SplayLess {
  template <typename T>
  bool operator()(const T& a, const T& b) const {
    if constexpr (std::is_pointer_v<T>)
      return reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(b);
    else
      return a < b;
  }
};

// NUL-terminated string keys.
struct SplayLessStr {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

// UTString keys.
struct SplayLessUTString {
  bool operator()(const UTString& a, const UTString& b) const { return a < b; }
};

struct SplayLinks {
  SplayLinks* left;
  SplayLinks* right;
  SplayLinks* next;  // list order
  SplayLinks* prev;
  uint64_t seq;  // insertion number, the tie-break of equal keys
};

template <typename K, typename V = void, typename Less = SplayLess>
class SplayMap {
 public:
  using Entry = SplayEntry<K, V>;
  struct Node : SplayLinks {
    Entry entry;
  };
  using Position = SplayLinks*;

  static constexpr uint64_t kNoHint = 0;
  static constexpr uint64_t kHintFirst = 1;
  static constexpr uint64_t kHintLast = UINT64_MAX;

  explicit SplayMap(Less less = Less()) : less_(less) { reset(); }
  SplayMap(const SplayMap& other) : less_(other.less_) {
    reset();
    copyFrom(other);
  }
  SplayMap& operator=(const SplayMap& other) {
    assign(other);
    return *this;
  }
  ~SplayMap() { clear(); }

  // --- list access ---
  Position end() { return &sentinel_; }
  Position first() { return sentinel_.next; }
  Position last() { return sentinel_.prev; }
  static Position next(Position p) { return p->next; }
  static Position prev(Position p) { return p->prev; }
  static Entry& entry(Position p) { return static_cast<Node*>(p)->entry; }
  static const K& key(Position p) { return static_cast<Node*>(p)->entry.key; }
  uint64_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  SplayLinks* root() const { return root_; }

  void assign(const SplayMap& other) {
    if (&other == this) return;
    clear();
    copyFrom(other);
  }

  // The node with an equal key (as ordered by hint) made the root, or end().
  Position splay(const K& k, uint64_t hint) {
    if (root_ == nullptr) return end();
    bool found = false;
    root_ = splayTree(root_, k, hint, &found);
    return found ? root_ : end();
  }

  // The node with an equal key, or null.
  Node* find(const K& k) {
    if (root_ == nullptr) return nullptr;
    Position p = splay(k, kNoHint);
    return p != end() ? static_cast<Node*>(p) : nullptr;
  }

  Position lowerBound(const K& k) {
    if (root_ == nullptr) return end();
    splay(k, kHintFirst);
    return less_(key(root_), k) ? root_->next : root_;
  }

  Position upperBound(const K& k) {
    if (root_ == nullptr) return end();
    splay(k, kHintLast);
    return less_(k, key(root_)) ? root_ : root_->next;
  }

  Position floorNode(const K& k) {
    if (root_ == nullptr) return end();
    splay(k, kHintLast);
    return less_(k, key(root_)) ? root_->prev : root_;
  }

  // Inserts a copy of e unless its key is present; true when inserted.
  bool insertUnique(const Entry& e) {
    if (root_ != nullptr && splay(e.key, kNoHint) != end()) return false;
    Node* n = makeNode(e);
    link(n, root_ != nullptr && less_(key(root_), e.key));
    return true;
  }

  // Inserts a copy of e after every entry with an equal key.
  Node* insertEqual(const Entry& e) {
    Node* n = makeNode(e);
    bool after = false;
    if (root_ != nullptr) {
      splay(e.key, n->seq);
      after = less_(key(root_), e.key) || (!less_(e.key, key(root_)) && root_->seq < n->seq);
    }
    link(n, after);
    return n;
  }

  // Where the value stored under k lives; a node holding k and a zero value
  // is inserted first when k is absent.
  template <typename W = V>
  W* findOrInsert(const K& k) {
    Node* n = find(k);
    if (n == nullptr) {
      Entry e{k, W{}};
      n = insertEqual(e);
    }
    return &n->entry.value;
  }

  // Unlinks and frees the root node (callers splay it to the root first).
  void eraseRoot() {
    Node* t = static_cast<Node*>(root_);
    --count_;
    t->prev->next = t->next;
    t->next->prev = t->prev;
    if (t->left != nullptr) {
      bool found = false;
      SplayLinks* r = splayTree(t->left, t->entry.key, t->seq, &found);
      r->right = t->right;  // the left subtree's largest node has no right child now
      root_ = r;
    } else {
      root_ = t->right;
    }
    freeNode(t);
  }

  void eraseKey(const K& k) {
    if (splay(k, kNoHint) != end()) eraseRoot();
  }

  void eraseAt(Position p) {
    if (p == end()) return;
    if (splay(key(p), p->seq) == p) eraseRoot();
  }

  // Erases [first, last); end() when it met the end or a node not found.
  Position eraseRange(Position first, Position last) {
    while (first != last) {
      if (first == end()) return end();
      Position nx = first->next;
      if (splay(key(first), first->seq) != first) return end();
      eraseRoot();
      first = nx;
    }
    return last;
  }

  void clear() {
    if (count_ == 0 && root_ == nullptr) return;
    for (SplayLinks* p = sentinel_.next; p != &sentinel_;) {
      SplayLinks* nx = p->next;
      freeNode(static_cast<Node*>(p));
      p = nx;
    }
    reset();
  }

 private:
  void reset() {
    root_ = nullptr;
    count_ = 0;
    sentinel_.left = sentinel_.right = nullptr;
    sentinel_.next = sentinel_.prev = &sentinel_;
    sentinel_.seq = 0;
  }

  void copyFrom(const SplayMap& other) {
    for (const SplayLinks* p = other.sentinel_.next; p != &other.sentinel_; p = p->next)
      insertEqual(static_cast<const Node*>(p)->entry);
  }

  Node* makeNode(const Entry& e) {
    void* block = gen_alloc_hook(1, sizeof(Node));
    Node* n = static_cast<Node*>(block);
    n->left = n->right = n->next = n->prev = nullptr;
    n->seq = ++seq_;
    ::new (static_cast<void*>(&n->entry)) Entry(e);
    ++count_;
    return n;
  }

  static void freeNode(Node* n) {
    n->entry.~Entry();
    gen_free_hook(n);
  }

  // Links a new node beside the root (after it or before it) and makes it
  // the root; an empty tree gets it as its only node.
  void link(Node* n, bool after) {
    SplayLinks* r = root_;
    if (r == nullptr) {
      n->left = n->right = nullptr;
      n->next = n->prev = &sentinel_;
      sentinel_.next = sentinel_.prev = n;
    } else if (after) {
      n->left = r;
      n->right = r->right;
      r->right = nullptr;
      n->prev = r;
      n->next = r->next;
      r->next->prev = n;
      r->next = n;
    } else {
      n->right = r;
      n->left = r->left;
      r->left = nullptr;
      n->next = r;
      n->prev = r->prev;
      r->prev->next = n;
      r->prev = n;
    }
    root_ = n;
  }

  // -1: (k, hint) lies left of t; 1: right; 0: t is the node sought.
  int direction(const K& k, uint64_t hint, SplayLinks* t) {
    const K& tk = key(t);
    if (less_(k, tk)) return -1;
    if (less_(tk, k)) return 1;
    if (hint == kNoHint || hint == t->seq) return 0;
    return hint < t->seq ? -1 : 1;
  }

  // Top-down splay of the tree at t; returns the new root, the last node
  // visited.
  SplayLinks* splayTree(SplayLinks* t, const K& k, uint64_t hint, bool* found) {
    SplayLinks header{};
    SplayLinks* l = &header;  // last node of the left tree
    SplayLinks* r = &header;  // last node of the right tree
    *found = false;
    for (;;) {
      int d = direction(k, hint, t);
      if (d < 0) {
        if (t->left == nullptr) break;
        if (less_(k, key(t->left))) {
          SplayLinks* y = t->left;
          t->left = y->right;
          y->right = t;
          t = y;
          if (t->left == nullptr) break;
        }
        r->left = t;
        r = t;
        t = t->left;
      } else if (d > 0) {
        if (t->right == nullptr) break;
        if (less_(key(t->right), k)) {
          SplayLinks* y = t->right;
          t->right = y->left;
          y->left = t;
          t = y;
          if (t->right == nullptr) break;
        }
        l->right = t;
        l = t;
        t = t->right;
      } else {
        *found = true;
        break;
      }
    }
    l->right = t->left;
    r->left = t->right;
    t->left = header.right;
    t->right = header.left;
    return t;
  }

  SplayLinks* root_;
  SplayLinks sentinel_;
  uint64_t count_;
  uint64_t seq_ = 1;  // 0 and 1 are the "no hint" and "first" hints
  Less less_;
};

// The unsigned 64-bit instances used across the program.
using SplaySetU64 = SplayMap<uint64_t>;
using SplayMapU64 = SplayMap<uint64_t, uint64_t>;
