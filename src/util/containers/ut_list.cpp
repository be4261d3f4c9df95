// Intrusive list and string list. Nodes come from the global new operator,
// which goes through the allocation hooks.
#include "util/containers/ut_list.h"

#include <cstring>
#include <utility>

#include "base/memory/indgen.h"

// --- UTList ---

UTListNode* UTList::append(UTListNode* node) {
  // Both links are overwritten, so a node still in a list must be unlinked first, or its old
  // neighbours keep pointing at it.
  node->next = nullptr;
  node->prev = tail;
  if (tail != nullptr)
    tail->next = node;
  else
    head = node;
  tail = node;
  ++count;
  return node;
}

UTListNode* UTList::prepend(UTListNode* node) {
  node->prev = nullptr;
  node->next = head;
  if (head != nullptr)
    head->prev = node;
  else
    tail = node;
  head = node;
  ++count;
  return node;
}

// A null position means the end. Otherwise position must be in this list, since it is this
// object's head and count that are updated.
UTListNode* UTList::insertBefore(UTListNode* node, UTListNode* position) {
  if (position == nullptr) return append(node);
  node->next = position;
  node->prev = position->prev;
  if (position->prev != nullptr)
    position->prev->next = node;
  else
    head = node;
  position->prev = node;
  ++count;
  return node;
}

// Only detaches: the node is not freed, and its own next and prev keep their old, now stale,
// values.
void UTList::unlink(UTListNode* node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    head = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    tail = node->prev;
  --count;
}

// Reads the successor before freeing, so a loop can erase while it walks. The block is released
// raw, with no destructor run, so it must come from the global operator new.
UTListNode* UTList::erase(UTListNode* node) {
  UTListNode* next = node->next;
  unlink(node);
  ::operator delete(node);
  return next;
}

// Erases up to but not including last. A null last, or one that does not follow first, takes
// everything to the tail.
UTListNode* UTList::eraseRange(UTListNode* first, UTListNode* last) {
  while (first != nullptr && first != last) first = erase(first);
  return last;
}

void UTList::clear() {
  UTListNode* n = head;
  while (n != nullptr) {
    UTListNode* next = n->next;
    ::operator delete(n);
    n = next;
  }
  head = tail = nullptr;
  count = 0;
}

// Tests the 64-bit word right after the links, so each node must have one there.
void UTList::removeValue(uint64_t value) {
  for (UTListNode* n = head; n != nullptr;) n = firstWord(n) == value ? erase(n) : n->next;
}

// The new nodes carry only the first payload word of the originals; a longer payload is not
// copied.
void UTList::appendCopies(const UTList* other) {
  if (other == nullptr) return;
  for (const UTListNode* n = other->head; n != nullptr; n = n->next) {
    UTListWordNode* copy = static_cast<UTListWordNode*>(::operator new(sizeof(UTListWordNode)));
    copy->value = firstWord(n);
    append(copy);
  }
}

void UTList::assign(const UTList* other) {
  // Without this test clear would free the nodes about to be copied. A null other just leaves the
  // list empty.
  if (other == this) return;
  clear();
  appendCopies(other);
}

void UTList::reverse() {
  if (count < 2) return;
  for (UTListNode* n = head; n != nullptr;) {
    // Saved because the next line overwrites it. In A, B, C, node B goes from next C, prev A to
    // next A, prev C.
    UTListNode* next = n->next;
    n->next = n->prev;
    n->prev = next;
    n = next;
  }
  UTListNode* t = head;
  head = tail;
  tail = t;
}

// Sorts an array of node pointers and relinks from it, so nodes keep their addresses and pointers
// to them stay good. The comparator gets pointers to the array's slots, hence the double
// indirection in compareWords.
void UTList::sort(bool stable, void* context, gen_compare_fn compare) {
  if (count < 2) return;
  uint64_t n = static_cast<uint64_t>(count);
  UTListNode** array = static_cast<UTListNode**>(gen_alloc_hook(n, sizeof(UTListNode*)));
  uint64_t i = 0;
  // The array has count slots, so count must match the real chain length or this writes past the
  // end.
  for (UTListNode* p = head; p != nullptr; p = p->next) array[i++] = p;
  if (stable)
    gen_qsort_indexed(context, array, n, sizeof(UTListNode*), compare, nullptr);
  else
    gen_qsort(context, array, n, sizeof(UTListNode*), compare, nullptr);
  for (i = 0; i < n; ++i) {
    array[i]->prev = i > 0 ? array[i - 1] : nullptr;
    array[i]->next = i + 1 < n ? array[i + 1] : nullptr;
  }
  head = array[0];
  tail = array[n - 1];
  gen_free_hook(array);
}

// Moves all of other's nodes before position, or to the end when it is null, by patching only the
// links at the seams; no node is copied and other is left empty.
void UTList::splice(UTList* other, UTListNode* position) {
  if (other == nullptr || other == this || other->head == nullptr) return;
  UTListNode* first = other->head;
  UTListNode* last = other->tail;
  // Must be read before position->prev is redirected to the last moved node below.
  UTListNode* before = position != nullptr ? position->prev : tail;
  first->prev = before;
  last->next = position;
  if (before != nullptr)
    before->next = first;
  else
    head = first;
  if (position != nullptr)
    position->prev = last;
  else
    tail = last;
  count += other->count;
  other->head = other->tail = nullptr;
  other->count = 0;
}

UTListNode* UTList::findIf(bool (*predicate)(UTListNode* node, uint64_t value),
                           uint64_t value) const {
  for (UTListNode* n = head; n != nullptr; n = n->next)
    if (predicate(n, value)) return n;
  return nullptr;
}

UTListNode* UTList::findValue(uint64_t value) const {
  for (UTListNode* n = head; n != nullptr; n = n->next)
    if (firstWord(n) == value) return n;
  return nullptr;
}

// Keeps the first node of each run: words 5, 5, 3, 5 become 5, 3, 5. Sorting by that word first
// brings all repeats together.
void UTList::removeAdjacentDuplicates() {
  if (count < 2) return;
  UTListNode* prev = head;
  for (UTListNode* n = head->next; n != nullptr;) {
    if (firstWord(n) == firstWord(prev)) {
      n = erase(n);
    } else {
      prev = n;
      n = n->next;
    }
  }
}

int UTList::compareWords(void*, const void* a, const void* b) {
  uint64_t x = firstWord(*static_cast<UTListNode* const*>(a));
  uint64_t y = firstWord(*static_cast<UTListNode* const*>(b));
  // Explicit tests, because the difference of two unsigned 64-bit words does not fit the int
  // result.
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The context must point to a UTListWordCompare that outlives the sort; its function sees the
// payload words, not the nodes.
int UTList::compareAdapter(void* context, const void* a, const void* b) {
  const UTListWordCompare* c = static_cast<const UTListWordCompare*>(context);
  return c->compare(firstWord(*static_cast<UTListNode* const*>(a)),
                    firstWord(*static_cast<UTListNode* const*>(b)));
}

// --- UTStringList ---

UTStringList::UTStringList(const UTStringList* other) { appendAll(other); }

UTStringList::~UTStringList() { clear(); }

UTStringListNode* UTStringList::make(const UTString& text) {
  return new UTStringListNode{text, nullptr, nullptr};
}

void UTStringList::clear() {
  UTStringListNode* n = head;
  while (n != nullptr) {
    UTStringListNode* next = n->next;
    delete n;
    n = next;
  }
  head = tail = nullptr;
  count = 0;
}

void UTStringList::assign(const UTStringList* other) {
  if (other == this) return;
  clear();
  appendAll(other);
}

void UTStringList::appendAll(const UTStringList* other) {
  if (other == nullptr) return;
  // Walk a fixed count so appending a list to itself ends.
  const UTStringListNode* n = other->head;
  // When a list of two is appended to itself, k starts at 2, so the nodes added here are not
  // visited in turn.
  for (int32_t k = other->count; k > 0 && n != nullptr; --k, n = n->next) append(n->text);
}

UTStringList* UTStringList::clone(const UTStringList* other) {
  return other != nullptr ? new UTStringList(other) : nullptr;
}

UTStringListNode* UTStringList::linkTail(UTStringListNode* node) {
  node->next = nullptr;
  node->prev = tail;
  if (tail != nullptr)
    tail->next = node;
  else
    head = node;
  tail = node;
  ++count;
  return node;
}

UTStringListNode* UTStringList::linkHead(UTStringListNode* node) {
  node->prev = nullptr;
  node->next = head;
  if (head != nullptr)
    head->prev = node;
  else
    tail = node;
  head = node;
  ++count;
  return node;
}

UTStringListNode* UTStringList::append(const UTString& text) { return linkTail(make(text)); }

UTStringListNode* UTStringList::append(const char* a, const char* b) {
  UTString s;
  s.assignConcat(a, b);
  return linkTail(make(s));
}

UTStringListNode* UTStringList::append(const char* a, const char* b, const char* c) {
  UTString s;
  s.assignConcat3(a, b, c);
  return linkTail(make(s));
}

UTStringListNode* UTStringList::appendText(const char* text) {
  return linkTail(make(UTString(text)));
}

UTStringListNode* UTStringList::prepend(const UTString& text) { return linkHead(make(text)); }

UTStringListNode* UTStringList::prepend(const char* a, const char* b) {
  UTString s;
  s.assignConcat(a, b);
  return linkHead(make(s));
}

UTStringListNode* UTStringList::prepend(const char* a, const char* b, const char* c) {
  UTString s;
  s.assignConcat3(a, b, c);
  return linkHead(make(s));
}

UTStringListNode* UTStringList::prependText(const char* text) {
  return linkHead(make(UTString(text)));
}

UTStringListNode* UTStringList::insertBefore(UTStringListNode* position, const UTString& text) {
  if (position == nullptr) return append(text);
  UTStringListNode* node = make(text);
  node->next = position;
  node->prev = position->prev;
  if (position->prev != nullptr)
    position->prev->next = node;
  else
    head = node;
  position->prev = node;
  ++count;
  return node;
}

UTStringListNode* UTStringList::insertBefore(UTStringListNode* position, const char* text) {
  return insertBefore(position, UTString(text));
}

void UTStringList::unlink(UTStringListNode* node) {
  if (node->prev != nullptr)
    node->prev->next = node->next;
  else
    head = node->next;
  if (node->next != nullptr)
    node->next->prev = node->prev;
  else
    tail = node->prev;
  --count;
}

UTStringListNode* UTStringList::erase(UTStringListNode* node) {
  UTStringListNode* next = node->next;
  unlink(node);
  delete node;
  return next;
}

void UTStringList::removeAll(const char* text) {
  // The text may belong to one of our own nodes: hold it while erasing.
  UTString keep(text);
  const char* probe = text != nullptr ? keep.c_str() : nullptr;
  for (UTStringListNode* n = head; n != nullptr;) n = n->text.equals(probe) ? erase(n) : n->next;
}

void UTStringList::removeAll(const UTString& text) {
  UTString keep(text);
  for (UTStringListNode* n = head; n != nullptr;)
    n = n->text.equals(keep.c_str()) ? erase(n) : n->next;
}

// Each node searches other from its head, so the work grows with the product of the two lengths. A
// list removed from itself is handled apart, as the loop would erase nodes from the list it
// searches.
void UTStringList::removeAllOf(const UTStringList* other) {
  if (other == nullptr) return;
  if (other == this) {
    clear();
    return;
  }
  for (UTStringListNode* n = head; n != nullptr;)
    n = other->find(n->text.c_str()) != nullptr ? erase(n) : n->next;
}

UTStringListNode* UTStringList::find(const char* text) const {
  for (UTStringListNode* n = head; n != nullptr; n = n->next)
    if (n->text.equals(text)) return n;
  return nullptr;
}

// Matches by text, not by address: the node may belong to another list, and the result may be an
// earlier node with equal text.
UTStringListNode* UTStringList::find(const UTStringListNode* node) const {
  return node != nullptr ? find(node->text.c_str()) : nullptr;
}

bool UTStringList::operator==(const UTStringList& other) const {
  if (count != other.count) return false;
  const UTStringListNode* b = other.head;
  for (const UTStringListNode* a = head; a != nullptr; a = a->next, b = b->next)
    if (b == nullptr || a->text != b->text) return false;
  return true;
}

namespace {

void swap_utstrings(void* a, void* b, uint64_t) {
  std::swap(*static_cast<UTString*>(a), *static_cast<UTString*>(b));
}

}  // namespace

// Sorts copies of the texts and writes them back, so the nodes stay in place and change their
// strings. Unlike with UTList::sort, a node pointer held across the call may then name another
// text.
void UTStringList::sort(bool stable, bool unique, gen_compare_fn compare) {
  if (count < 2) return;
  uint64_t n = static_cast<uint64_t>(count);
  UTString* array = new UTString[n];
  uint64_t i = 0;
  for (UTStringListNode* p = head; p != nullptr; p = p->next) array[i++] = p->text;
  // A UTString is one pointer, so exchanging the raw words is a valid swap;
  // the helper spells it out for the reader.
  if (stable)
    gen_qsort_indexed(nullptr, array, n, sizeof(UTString), compare, swap_utstrings);
  else
    gen_qsort(nullptr, array, n, sizeof(UTString), compare, swap_utstrings);
  uint64_t kept = n;
  // Compacts the sorted array in place, testing each text against the last one kept: for a, a, b
  // the second a is skipped and b lands in slot 1, so kept is 2. Equality is that of UTString, not
  // of compare, so texts that merely rank equal both stay.
  if (unique) {
    kept = 1;
    for (i = 1; i < n; ++i)
      if (array[i] != array[kept - 1]) array[kept++] = array[i];
  }
  i = 0;
  for (UTStringListNode* p = head; p != nullptr && i < kept; p = p->next) p->text = array[i++];
  // The kept texts fill the front nodes, so the surplus is at the tail. At least one text is kept,
  // so the list never becomes empty here.
  for (uint64_t drop = n - kept; drop > 0; --drop) erase(tail);
  delete[] array;
}

int UTStringList::compareStrcmp(void*, const void* a, const void* b) {
  return std::strcmp(static_cast<const UTString*>(a)->c_str(),
                     static_cast<const UTString*>(b)->c_str());
}

void UTStringList::join(const char* separator, UTString* target) const {
  if (count == 0 || target == nullptr) return;
  int32_t sep_len = separator != nullptr ? static_cast<int32_t>(std::strlen(separator)) : 0;
  bool had_text = target->length() > 0;
  // Text already in target needs one more separator, before the first entry. Joining a and b with
  // a comma onto x takes 2 + 2 = 4 bytes for ",a,b"; onto an empty target, 1 + 2 = 3 for "a,b".
  int64_t total = static_cast<int64_t>(sep_len) * (had_text ? count : count - 1);
  for (const UTStringListNode* n = head; n != nullptr; n = n->next) total += n->text.length();
  GEN_ASSERT(total < INT32_MAX / 2, "UTStringList::join: text too long");
  if (total == 0) return;
  char* w = target->appendSpace(static_cast<int32_t>(total));
  for (const UTStringListNode* n = head; n != nullptr; n = n->next) {
    // This condition must agree with the separators counted in total, or the copies would not fit
    // the space requested.
    if ((n != head || had_text) && sep_len > 0) {
      std::memcpy(w, separator, static_cast<size_t>(sep_len));
      w += sep_len;
    }
    int32_t len = n->text.length();
    std::memcpy(w, n->text.c_str(), static_cast<size_t>(len));
    w += len;
  }
}

// Adds to the entries already present. Each character of delimiters splits on its own and empty
// pieces are dropped: ",a,;b" split at ",;" gives a and b.
void UTStringList::split(const char* delimiters, const char* text) {
  if (text == nullptr || *text == '\0') return;
  if (delimiters == nullptr || *delimiters == '\0') {
    appendText(text);
    return;
  }
  const char* start = text;
  for (const char* p = text;; ++p) {
    // The end of the text acts as a delimiter too, so the last piece is appended before the loop
    // ends.
    if (*p == '\0' || std::strchr(delimiters, *p) != nullptr) {
      if (p > start) append(UTString(start, static_cast<int32_t>(p - start)));
      if (*p == '\0') break;
      start = p + 1;
    }
  }
}
