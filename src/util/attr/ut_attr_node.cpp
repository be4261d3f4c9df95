// Attribute tree: nodes, typed attributes, getters and the writer.
#include <cstring>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "base/tables/gen_sort.h"
#include "util/attr/ut_attr.h"
#include "util/attr/ut_attr_private.h"

namespace {

// Builds, edits, queries and prints attribute trees. Children sit in a singly linked list that
// fixes their order, with a name map beside it for lookup; attributes sit in one array searched
// from the front. The set and append methods reuse the slot of an attribute they find and
// otherwise fall back on the add methods, which get a fresh slot from newAttr. The writer reads
// lists and arrays directly, so it also shows hidden nodes and repeated names. Code that edits the
// children must keep firstChild_, lastChild_, the next_ links and the map in step.
UTAttrStrElem* new_str_elem(const char* text) {
  auto* e = static_cast<UTAttrStrElem*>(gen_alloc_hook(1, sizeof(UTAttrStrElem)));
  e->text = gen_strdup(text);
  return e;
}

UTAttrIntElem* new_int_elem(int32_t value) {
  auto* e = static_cast<UTAttrIntElem*>(gen_alloc_hook(1, sizeof(UTAttrIntElem)));
  e->value = value;
  return e;
}

// The list head and tail must move together: an empty list takes the element as its head, a filled
// one links it behind tail. freeAttrValue zeroes both, so an attribute whose value was just freed
// can be appended to at once.
void append_str(UTAttr* a, const char* text) {
  UTAttrStrElem* e = new_str_elem(text);
  if (a->value.strList == nullptr)
    a->value.strList = e;
  else
    static_cast<UTAttrStrElem*>(a->tail)->next = e;
  a->tail = e;
}

// Same scheme as append_str. The attribute must already be of the int32 list kind, or the bits of
// another union member would be taken for a list head.
void append_int(UTAttr* a, int32_t value) {
  UTAttrIntElem* e = new_int_elem(value);
  if (a->value.intList == nullptr)
    a->value.intList = e;
  else
    static_cast<UTAttrIntElem*>(a->tail)->next = e;
  a->tail = e;
}

// Accepts ASCII letters, digits and underscore: my_key2 passes, a-b and a.b do not. The loop does
// not run for an empty name, which therefore counts as bare.
bool bare_name(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// Names that are not bare are quoted. The quoted buffer is copied into the result and freed here,
// so callers have nothing to release.
std::string name_form(const char* name) {
  if (name == nullptr) return std::string();
  if (bare_name(name)) return name;
  char* q = gen_quote_double(name);
  std::string out = q != nullptr ? q : "";
  gen_free_hook(q);
  return out;
}

// A null text becomes an empty pair of quotes, so the line still has a value after its equals
// sign.
std::string quoted_value(const char* text) {
  if (text == nullptr) return "\"\"";
  char* q = ut_quote(text);
  std::string out = q;
  gen_free_hook(q);
  return out;
}

// The keys are borrowed from the node's name and attribute values, so those must not change before
// the sort is over. Unused places are null.
struct SortEntry {
  UTAttrNode* node;
  const char* keys[3];
};

// The first key that differs decides. A null key sorts after any text, and two nulls pass the
// decision on to the next key, so {null, a} comes after {z, b}, while {null, a} comes before
// {null, b}.
int compare_sort_entries(void* context, const void* a, const void* b) {
  bool ignoreCase = *static_cast<bool*>(context);
  const SortEntry* x = static_cast<const SortEntry*>(a);
  const SortEntry* y = static_cast<const SortEntry*>(b);
  for (int i = 0; i < 3; ++i) {
    const char* p = x->keys[i];
    const char* q = y->keys[i];
    if (p == nullptr && q == nullptr) continue;
    if (p == nullptr) return 1;
    if (q == nullptr) return -1;
    int c = ignoreCase ? gen_strcasecmp(p, q) : std::strcmp(p, q);
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace

// ------------------------------------------------------------ nodes

UTAttrNode::UTAttrNode(const char* name) { initNode(name); }

// Hooks are deleted only if the root was told that it owns them; otherwise they stay with whoever
// made them. After the parser part, destroyTree releases the rest as for a plain node.
UTAttrNode::~UTAttrNode() {
  if (parser_ != nullptr) {
    if (parser_->ownsHooks) delete parser_->hooks;
    UTMacroTable::destroy(parser_->macros);
    delete parser_->lexer;
    delete parser_;
    parser_ = nullptr;
  }
  destroyTree();
}

// Overwrites the fields without releasing what they held, so a node already in use needs
// destroyTree first. A null name becomes an empty one, which lets the other methods read name_[0]
// without a null test. parser_ is left as it is.
void UTAttrNode::initNode(const char* name) {
  name_ = gen_strdup(name != nullptr ? name : "");
  parent_ = next_ = firstChild_ = lastChild_ = nullptr;
  flags_ = 0;
  attrCount_ = 0;
  attrs_ = nullptr;
  children_ = new ChildMap;
}

// Afterwards name_ and children_ are null. findChild copes with that, but adding a named child
// does not, so initNode must run before the node is used again.
void UTAttrNode::destroyTree() {
  gen_free_hook(name_);
  name_ = nullptr;
  for (uint32_t i = 0; i < attrCount_; ++i) {
    gen_free_hook(attrs_[i].name);
    freeAttrValue(&attrs_[i]);
  }
  gen_free_hook(attrs_);
  attrs_ = nullptr;
  attrCount_ = 0;
  // Without recursion: a tree from a file may be deeper than the stack.
  std::vector<UTAttrNode*> pending;
  for (UTAttrNode* c = firstChild_; c != nullptr; c = c->next_) pending.push_back(c);
  firstChild_ = lastChild_ = nullptr;
  // A node's children are put on pending before the node is deleted. For A with a child B, A is
  // popped, B pushed, A deleted, and then B has its turn.
  while (!pending.empty()) {
    UTAttrNode* n = pending.back();
    pending.pop_back();
    for (UTAttrNode* c = n->firstChild_; c != nullptr; c = c->next_) pending.push_back(c);
    // Needed before the delete: the destructor calls destroyTree again, which would otherwise free
    // the children that are still waiting on pending.
    n->firstChild_ = n->lastChild_ = nullptr;
    delete n;
  }
  delete children_;
  children_ = nullptr;
}

// Asks the map, not the sibling list. If several children share the name, only the one the map
// currently holds is found. Null and empty names find nothing.
UTAttrNode* UTAttrNode::findChild(const char* name) {
  if (name == nullptr || *name == '\0' || children_ == nullptr) return nullptr;
  ChildMap::Node* n = children_->find(UTString(name));
  return n != nullptr ? n->entry.value : nullptr;
}

// A later child takes the entry over from an earlier one of the same name; the earlier one stays
// in the sibling list. Unnamed children get no entry.
void UTAttrNode::registerChild(UTAttrNode* child) {
  if (child->name_[0] == '\0') return;
  UTString key(child->name_);
  if (ChildMap::Node* n = children_->find(key))
    n->entry.value = child;
  else
    children_->insertUnique({key, child});
}

// If the entry names a different child it is left alone. With two children named x the map holds
// the second: removing the first changes nothing in the map, while removing the second makes
// findChild answer with the first.
void UTAttrNode::unregisterChild(UTAttrNode* child) {
  if (child->name_[0] == '\0') return;
  UTString key(child->name_);
  ChildMap::Node* n = children_->find(key);
  if (n == nullptr || n->entry.value != child) return;
  // Another child of that name, the last one, takes the entry over.
  UTAttrNode* heir = nullptr;
  for (UTAttrNode* c = firstChild_; c != nullptr; c = c->next_)
    if (c != child && std::strcmp(c->name_, child->name_) == 0) heir = c;
  if (heir != nullptr)
    n->entry.value = heir;
  else
    children_->eraseKey(key);
}

// Appends at the end and does not check for an existing name, so it can create a second child of
// the same name, which findChild then returns. This node owns the result.
UTAttrNode* UTAttrNode::addChild(const char* name) {
  UTAttrNode* child = new UTAttrNode(name);
  child->parent_ = this;
  if (lastChild_ != nullptr)
    lastChild_->next_ = child;
  else
    firstChild_ = child;
  lastChild_ = child;
  registerChild(child);
  return child;
}

UTAttrNode* UTAttrNode::getOrAddChild(const char* name) {
  UTAttrNode* c = findChild(name);
  return c != nullptr ? c : addChild(name);
}

// Removes just the child that findChild gives; others of that name stay. The new one goes to the
// end of the list, not into the old one's place.
UTAttrNode* UTAttrNode::replaceChild(const char* name) {
  removeChildNamed(name, true);
  return addChild(name);
}

// Returns null after freeing, otherwise the detached child, which now belongs to the caller. A
// pointer that is not a child of this node comes back untouched, even when free is set.
UTAttrNode* UTAttrNode::removeChild(UTAttrNode* child, bool free) {
  if (child == nullptr) return nullptr;
  UTAttrNode* prev = nullptr;
  UTAttrNode* c = firstChild_;
  // The list has no backward links, so the predecessor has to be found by walking from the front.
  while (c != nullptr && c != child) {
    prev = c;
    c = c->next_;
  }
  if (c == nullptr) return child;
  if (prev != nullptr)
    prev->next_ = child->next_;
  else
    firstChild_ = child->next_;
  // prev is null here if child was the only one, which leaves both ends of the list null.
  if (lastChild_ == child) lastChild_ = prev;
  child->next_ = nullptr;
  unregisterChild(child);
  // With no parent the child is the top of its own tree, so path and topRoot no longer climb past
  // it.
  child->parent_ = nullptr;
  if (free) {
    delete child;
    return nullptr;
  }
  return child;
}

// With free set, null is returned both for a removed child and for a name that was not found;
// without it, null means not found.
UTAttrNode* UTAttrNode::removeChildNamed(const char* name, bool free) {
  UTAttrNode* c = findChild(name);
  return c != nullptr ? removeChild(c, free) : nullptr;
}

UTAttrNode* UTAttrNode::findChild2(const char* a, const char* b) {
  UTAttrNode* c = findChild(a);
  return c != nullptr ? c->findChild(b) : nullptr;
}

UTAttrNode* UTAttrNode::findChild3(const char* a, const char* b, const char* c) {
  UTAttrNode* n = findChild2(a, b);
  return n != nullptr ? n->findChild(c) : nullptr;
}

int32_t UTAttrNode::childCount(bool skipHidden) const {
  int32_t n = 0;
  for (UTAttrNode* c = firstChild(skipHidden); c != nullptr; c = c->nextSibling(skipHidden)) ++n;
  return n;
}

UTAttrNode* UTAttrNode::firstChild(bool skipHidden) const {
  UTAttrNode* c = firstChild_;
  while (c != nullptr && skipHidden && (c->flags_ & UT_NODE_HIDDEN) != 0) c = c->next_;
  return c;
}

UTAttrNode* UTAttrNode::nextSibling(bool skipHidden) const {
  UTAttrNode* c = next_;
  while (c != nullptr && skipHidden && (c->flags_ & UT_NODE_HIDDEN) != 0) c = c->next_;
  return c;
}

// A detached subtree or a clone has no root flag at its top and gives null, so the result has to
// be tested.
UTAttrNode* UTAttrNode::topRoot() {
  UTAttrNode* n = this;
  while (n->parent_ != nullptr) n = n->parent_;
  return (n->flags_ & UT_NODE_ROOT) != 0 ? n : nullptr;
}

// Collects the nodes going up and prints them coming down. For b below a below the root the result
// is a.b; withFile makes it cfg.txt:a.b if cfg.txt is the one entry in the root's included list.
// With no entry or several, the file part is left out.
char* UTAttrNode::path(bool withFile) const {
  std::vector<const UTAttrNode*> chain;
  for (const UTAttrNode* n = this; n != nullptr; n = n->parent_) chain.push_back(n);
  std::string out;
  const UTAttrNode* top = chain.back();
  if (withFile && (top->flags_ & UT_NODE_ROOT) != 0 && top->parser_ != nullptr &&
      top->parser_->included.count == 1) {
    out = top->parser_->included.head->text.c_str();
    out += ':';
  }
  // A flag rather than a test for empty output, because out may already hold the file part when
  // the first name comes.
  bool first = true;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (((*it)->flags_ & UT_NODE_ROOT) != 0) continue;
    if (!first) out += '.';
    out += (*it)->name_;
    first = false;
  }
  return gen_strdup(out.c_str());
}

// The copy stands alone: it has no parent, no parser part and no root flag. The caller owns it.
UTAttrNode* UTAttrNode::clone() const {
  UTAttrNode* n = new UTAttrNode(name_);
  n->flags_ = static_cast<uint8_t>(flags_ & ~UT_NODE_ROOT);
  n->mergeAttrs(this, true);
  for (UTAttrNode* c = firstChild_; c != nullptr; c = c->next_) n->copySubtree(c, true, nullptr);
  return n;
}

// A null name keeps the source's name. With deep off, only the node and its attributes are copied.
// The copy becomes this node's last child and, if named, the one findChild returns for that name.
UTAttrNode* UTAttrNode::copySubtree(const UTAttrNode* source, bool deep, const char* name) {
  if (source == nullptr) return nullptr;
  // Taken before the copy is added, so copying a node into itself ends.
  std::vector<const UTAttrNode*> kids;
  if (deep)
    for (const UTAttrNode* c = source->firstChild_; c != nullptr; c = c->next_) kids.push_back(c);
  std::string childName = name != nullptr ? name : source->name_;
  UTAttrNode* child = addChild(childName.c_str());
  child->flags_ = static_cast<uint8_t>(source->flags_ & ~UT_NODE_ROOT);
  for (uint32_t i = 0; i < source->attrCount_; ++i) copyAttrInto(child, &source->attrs_[i]);
  for (const UTAttrNode* k : kids) child->copySubtree(k, true, nullptr);
  return child;
}

// Adds without looking for the name, so repeated names in the source stay repeated. source must
// not lie in target's own array, because newAttr may move that array while source is still being
// read.
void UTAttrNode::copyAttrInto(UTAttrNode* target, const UTAttr* source) {
  switch (source->kind) {
    case UT_ATTR_STR:
      target->addString(source->name, source->value.str);
      break;
    case UT_ATTR_INT32:
      target->addInt32(source->name, source->value.i32);
      break;
    case UT_ATTR_INT64:
      target->addInt64(source->name, source->value.i64);
      break;
    case UT_ATTR_STR_LIST: {
      // Built by hand because addStringList needs a first element. This way an empty list is
      // copied as an attribute with no elements.
      UTAttr* a = target->newAttr(UT_ATTR_STR_LIST);
      a->name = gen_strdup(source->name);
      for (const UTAttrStrElem* e = source->value.strList; e != nullptr; e = e->next)
        append_str(a, e->text);
      break;
    }
    case UT_ATTR_INT32_LIST: {
      UTAttr* a = target->newAttr(UT_ATTR_INT32_LIST);
      a->name = gen_strdup(source->name);
      for (const UTAttrIntElem* e = source->value.intList; e != nullptr; e = e->next)
        append_int(a, e->value);
      break;
    }
    default:
      break;
  }
}

// With overwrite off, an attribute that already exists here keeps its value whatever its kind.
// With it on, the source's kind is taken over along with the value, and a name repeated in the
// source ends up with its last value.
void UTAttrNode::mergeAttrs(const UTAttrNode* source, bool overwrite) {
  if (source == nullptr || source == this) return;
  for (uint32_t i = 0; i < source->attrCount_; ++i) {
    const UTAttr* a = &source->attrs_[i];
    if (!overwrite && hasAttr(a->name)) continue;
    switch (a->kind) {
      case UT_ATTR_STR:
        setString(a->name, a->value.str);
        break;
      case UT_ATTR_INT32:
        setInt32(a->name, a->value.i32);
        break;
      case UT_ATTR_INT64:
        setInt64(a->name, a->value.i64);
        break;
      case UT_ATTR_STR_LIST:
        setStringListFrom(a->name, a->value.strList);
        break;
      case UT_ATTR_INT32_LIST:
        setInt32ListFrom(a->name, a->value.intList);
        break;
      default:
        break;
    }
  }
}

// Sorts by two attributes and then the name, by one attribute and then the name, or by the name
// alone. The last applies whenever keyAttr1 is null, even if keyAttr2 is given. An attribute that
// is absent or not a string leaves a null key, which sorts last.
void UTAttrNode::sortChildren(const char* keyAttr1, const char* keyAttr2, bool ignoreCase,
                              bool fallback) {
  std::vector<SortEntry> entries;
  for (UTAttrNode* c = firstChild_; c != nullptr; c = c->next_) {
    SortEntry e{c, {nullptr, nullptr, nullptr}};
    if (keyAttr1 != nullptr && keyAttr2 != nullptr) {
      e.keys[0] = c->getStringOpt(keyAttr1, nullptr);
      e.keys[1] = c->getStringOpt(keyAttr2, nullptr);
      e.keys[2] = c->name_;
    } else if (keyAttr1 != nullptr) {
      e.keys[0] = c->getStringOpt(keyAttr1, nullptr);
      e.keys[1] = c->name_;
    } else {
      e.keys[0] = c->name_;
    }
    // Moves the second key into an empty first place. With one key attribute, a child named b that
    // lacks it goes from {null, b} to {b, b} and is sorted by its name among the others' values
    // instead of landing at the end.
    if (fallback && e.keys[0] == nullptr) e.keys[0] = e.keys[1];
    entries.push_back(e);
  }
  // Nothing has been relinked yet, so the list is still intact on this return.
  if (entries.size() < 2) return;
  gen_qsort(&ignoreCase, entries.data(), entries.size(), sizeof(SortEntry), compare_sort_entries,
            nullptr);
  // Only the sibling links are rebuilt. The map is not touched, so findChild gives the same child
  // as before the sort.
  firstChild_ = lastChild_ = nullptr;
  for (SortEntry& e : entries) {
    e.node->next_ = nullptr;
    if (lastChild_ != nullptr)
      lastChild_->next_ = e.node;
    else
      firstChild_ = e.node;
    lastChild_ = e.node;
  }
}

void UTAttrNode::sortChildrenByName() { sortChildren(nullptr, nullptr, false, false); }

// Both groups keep their own order: children named a, b, a, c become a, a, b, c for the name a.
// The map needs no change, as no child is added or removed.
void UTAttrNode::moveChildrenToFront(const char* name) {
  if (name == nullptr || firstChild_ == nullptr) return;
  std::vector<UTAttrNode*> front, rest;
  for (UTAttrNode* c = firstChild_; c != nullptr; c = c->next_)
    (std::strcmp(c->name_, name) == 0 ? front : rest).push_back(c);
  front.insert(front.end(), rest.begin(), rest.end());
  firstChild_ = lastChild_ = nullptr;
  for (UTAttrNode* c : front) {
    c->next_ = nullptr;
    if (lastChild_ != nullptr)
      lastChild_->next_ = c;
    else
      firstChild_ = c;
    lastChild_ = c;
  }
}

// ------------------------------------------------------------ attributes

const char* UTAttrNode::kindName(uint8_t kind) {
  // requireAttr prints these words in its warning. An unknown kind gives an empty string and not
  // null, so the result can go straight to %s.
  switch (kind) {
    case UT_ATTR_STR:
      return "str";
    case UT_ATTR_INT32:
      return "int32";
    case UT_ATTR_STR_LIST:
      return "str_list";
    case UT_ATTR_INT32_LIST:
      return "int32_list";
    case UT_ATTR_INT64:
      return "int64";
    default:
      return "";
  }
}

// Releases according to the current kind, so it must run before kind is changed. Name and kind
// stay as they were; a caller that reuses the slot sets the new kind next.
void UTAttrNode::freeAttrValue(UTAttr* attr) {
  switch (attr->kind) {
    case UT_ATTR_STR:
      gen_free_hook(attr->value.str);
      break;
    case UT_ATTR_STR_LIST:
      for (UTAttrStrElem* e = attr->value.strList; e != nullptr;) {
        // next has to be read before the element that holds it is freed.
        UTAttrStrElem* n = e->next;
        gen_free_hook(e->text);
        gen_free_hook(e);
        e = n;
      }
      break;
    case UT_ATTR_INT32_LIST:
      for (UTAttrIntElem* e = attr->value.intList; e != nullptr;) {
        UTAttrIntElem* n = e->next;
        gen_free_hook(e);
        e = n;
      }
      break;
    default:
      break;
  }
  std::memset(&attr->value, 0, sizeof attr->value);
  attr->tail = nullptr;
}

// Growing the array may move it, so UTAttr pointers taken earlier must not be used afterwards. The
// new entry's name is null, and the caller must set it before the next lookup, because findAttr
// hands the names it passes to strcmp.
UTAttr* UTAttrNode::newAttr(uint8_t kind) {
  attrs_ = static_cast<UTAttr*>(gen_realloc_array(attrs_, attrCount_ + 1ull, sizeof(UTAttr)));
  UTAttr* a = &attrs_[attrCount_++];
  std::memset(a, 0, sizeof *a);
  a->kind = kind;
  return a;
}

// The first match wins. Later attributes of the same name are out of reach for the getters by name
// and show up only when iterating or writing. Children behave the other way round, where the
// newest takes the name.
UTAttr* UTAttrNode::findAttr(const char* name) const {
  if (name == nullptr || *name == '\0') return nullptr;
  for (uint32_t i = 0; i < attrCount_; ++i)
    if (std::strcmp(attrs_[i].name, name) == 0) return &attrs_[i];
  return nullptr;
}

bool UTAttrNode::hasAttr(const char* name) const { return findAttr(name) != nullptr; }

// Removes the first match only; if the name was repeated, the next one becomes the one findAttr
// returns.
bool UTAttrNode::removeAttr(const char* name) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) return false;
  gen_free_hook(a->name);
  freeAttrValue(a);
  uint32_t index = static_cast<uint32_t>(a - attrs_);
  // Closes the gap and keeps the order: removing index 1 of 4 moves 4 - 1 - 1 = 2 entries. A
  // pointer to a later attribute now refers to its neighbour.
  std::memmove(a, a + 1, (attrCount_ - index - 1) * sizeof(UTAttr));
  if (--attrCount_ == 0) {
    gen_free_hook(attrs_);
    attrs_ = nullptr;
  }
  return true;
}

// Checks the kind of the first match only. If that is wrong the result is null, even when a later
// attribute of the same name would fit.
UTAttr* UTAttrNode::findAttrKind(const char* name, uint8_t kind) const {
  UTAttr* a = findAttr(name);
  return a != nullptr && a->kind == kind ? a : nullptr;
}

// An int32 satisfies a request for int64, so whoever asks for int64 must check kind before reading
// i64, as getInt64 does. The reverse is refused. A wrong kind is reported with the same words as
// an absent attribute.
UTAttr* UTAttrNode::requireAttr(const char* name, uint8_t kind) {
  UTAttr* a = findAttr(name);
  if (a != nullptr && (a->kind == kind || (a->kind == UT_ATTR_INT32 && kind == UT_ATTR_INT64)))
    return a;
  flags_ |= UT_NODE_MISSING_ATTR;
  char* where = path(true);
  gen_warning("\"%s\": is missing required %s attribute \"%s\"", where != nullptr ? where : "",
              kindName(kind), name != nullptr ? name : "");
  gen_free_hook(where);
  return nullptr;
}

void UTAttrNode::addString(const char* name, const char* text) {
  UTAttr* a = newAttr(UT_ATTR_STR);
  a->name = gen_strdup(name != nullptr ? name : "");
  a->value.str = text != nullptr ? gen_strdup(text) : nullptr;
}

void UTAttrNode::addInt32(const char* name, int32_t value) {
  UTAttr* a = newAttr(UT_ATTR_INT32);
  a->name = gen_strdup(name != nullptr ? name : "");
  a->value.i32 = value;
}

void UTAttrNode::addInt64(const char* name, int64_t value) {
  UTAttr* a = newAttr(UT_ATTR_INT64);
  a->name = gen_strdup(name != nullptr ? name : "");
  a->value.i64 = value;
}

// A list begins with one element here; appendStringList adds further ones.
void UTAttrNode::addStringList(const char* name, const char* text) {
  UTAttr* a = newAttr(UT_ATTR_STR_LIST);
  a->name = gen_strdup(name != nullptr ? name : "");
  append_str(a, text);
}

void UTAttrNode::addInt32List(const char* name, int32_t value) {
  UTAttr* a = newAttr(UT_ATTR_INT32_LIST);
  a->name = gen_strdup(name != nullptr ? name : "");
  append_int(a, value);
}

// Returns true if an attribute was there and was overwritten, false if it had to be added; the
// other set methods that return bool do the same. Overwriting keeps the slot, and with it the
// order, but may change the kind.
bool UTAttrNode::setString(const char* name, const char* text) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) {
    addString(name, text);
    return false;
  }
  char* copy = text != nullptr ? gen_strdup(text) : nullptr;  // text may be the old value
  freeAttrValue(a);
  a->kind = UT_ATTR_STR;
  a->value.str = copy;
  return true;
}

bool UTAttrNode::setInt32(const char* name, int32_t value) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) {
    addInt32(name, value);
    return false;
  }
  freeAttrValue(a);
  a->kind = UT_ATTR_INT32;
  a->value.i32 = value;
  return true;
}

bool UTAttrNode::setInt64(const char* name, int64_t value) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) {
    addInt64(name, value);
    return false;
  }
  freeAttrValue(a);
  a->kind = UT_ATTR_INT64;
  a->value.i64 = value;
  return true;
}

bool UTAttrNode::setStringList(const char* name, const char* text) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) {
    addStringList(name, text);
    return false;
  }
  // text may be an element of the very list that is freed next, so it is copied first. std::string
  // cannot hold a null, which is why text itself is tested again below.
  std::string copy = text != nullptr ? text : "";
  freeAttrValue(a);
  a->kind = UT_ATTR_STR_LIST;
  append_str(a, text != nullptr ? copy.c_str() : nullptr);
  return true;
}

bool UTAttrNode::setInt32List(const char* name, int32_t value) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) {
    addInt32List(name, value);
    return false;
  }
  freeAttrValue(a);
  a->kind = UT_ATTR_INT32_LIST;
  append_int(a, value);
  return true;
}

// Joins text to an existing string, so ab and cd give abcd. Null text leaves an existing string as
// it is, while an attribute of another kind loses its value and becomes a string.
void UTAttrNode::appendString(const char* name, const char* text) {
  UTAttr* a = findAttr(name);
  if (a == nullptr) {
    addString(name, text);
  } else if (a->kind == UT_ATTR_STR) {
    if (text == nullptr) return;
    a->value.str = a->value.str != nullptr ? gen_strappend(a->value.str, text) : gen_strdup(text);
  } else {
    setString(name, text);
  }
}

// An attribute of another kind is not converted: its value is dropped and a list with this one
// element takes its place.
void UTAttrNode::appendStringList(const char* name, const char* text) {
  UTAttr* a = findAttr(name);
  if (a == nullptr)
    addStringList(name, text);
  else if (a->kind == UT_ATTR_STR_LIST)
    append_str(a, text);
  else
    setStringList(name, text);
}

void UTAttrNode::appendInt32List(const char* name, int32_t value) {
  UTAttr* a = findAttr(name);
  if (a == nullptr)
    addInt32List(name, value);
  else if (a->kind == UT_ATTR_INT32_LIST)
    append_int(a, value);
  else
    setInt32List(name, value);
}

// An existing attribute is emptied in its slot and refilled, so an empty list leaves it with no
// elements. If there is none, the first append creates it, and an empty list adds nothing.
void UTAttrNode::setStringListFrom(const char* name, const UTAttrStrElem* list) {
  std::vector<std::string> texts;  // the list may belong to this very attribute
  // Remembers which texts were null, as std::string would turn them into empty ones.
  std::vector<bool> isNull;
  for (const UTAttrStrElem* e = list; e != nullptr; e = e->next) {
    texts.emplace_back(e->text != nullptr ? e->text : "");
    isNull.push_back(e->text == nullptr);
  }
  UTAttr* a = findAttr(name);
  if (a != nullptr) {
    freeAttrValue(a);
    a->kind = UT_ATTR_STR_LIST;
  }
  for (uint64_t i = 0; i < texts.size(); ++i)
    appendStringList(name, isNull[i] ? nullptr : texts[i].c_str());
}

void UTAttrNode::setInt32ListFrom(const char* name, const UTAttrIntElem* list) {
  // Copied out before anything is freed, since list may be this attribute's own value.
  std::vector<int32_t> values;
  for (const UTAttrIntElem* e = list; e != nullptr; e = e->next) values.push_back(e->value);
  UTAttr* a = findAttr(name);
  if (a != nullptr) {
    freeAttrValue(a);
    a->kind = UT_ATTR_INT32_LIST;
  }
  for (int32_t v : values) appendInt32List(name, v);
}

// ------------------------------------------------------------ getters

const char* UTAttrNode::getString(const char* name, const char* dflt) {
  // The default stands in for an absent or mismatched attribute only. An attribute stored with a
  // null string gives null, whatever dflt is.
  UTAttr* a = requireAttr(name, UT_ATTR_STR);
  return a != nullptr ? a->value.str : dflt;
}

const char* UTAttrNode::getStringOpt(const char* name, const char* dflt) const {
  UTAttr* a = findAttrKind(name, UT_ATTR_STR);
  return a != nullptr ? a->value.str : dflt;
}

// Quotes the default as well. The result is a separate buffer that the caller releases, as
// name_form does with gen_free_hook.
char* UTAttrNode::getQuotedString(const char* name, const char* dflt) {
  const char* s = getString(name, dflt);
  return s != nullptr ? gen_quote_double(s) : nullptr;
}

char* UTAttrNode::getEscapedString(const char* name, const char* dflt) {
  const char* s = getString(name, dflt);
  return s != nullptr ? gen_escape_string(s) : nullptr;
}

namespace {

// Reports a letter and colon with no slash of either sort behind them: c:temp is reported, c:/temp
// is not, and a bare c: is. The tests run left to right and stop at the terminator, so a
// one-letter text is not read past its end.
void drive_letter_test(const char* name, const char* value) {
  if (value == nullptr) return;
  char c = value[0];
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (letter && value[1] == ':' && value[2] != '/' && value[2] != '\\')
    gen_warning("filename attribute \"%s\" appears to not have been backslashed \"%s\"",
                name != nullptr ? name : "", value);
}

}  // namespace

// The test only warns. The value comes back unchanged, and a default that is returned is tested
// too.
const char* UTAttrNode::getFileName(const char* name, const char* dflt) {
  const char* v = getString(name, dflt);
  drive_letter_test(name, v);
  return v;
}

const char* UTAttrNode::getFileNameOpt(const char* name, const char* dflt) const {
  const char* v = getStringOpt(name, dflt);
  drive_letter_test(name, v);
  return v;
}

int32_t UTAttrNode::getInt32(const char* name, int32_t dflt) {
  UTAttr* a = requireAttr(name, UT_ATTR_INT32);
  return a != nullptr ? a->value.i32 : dflt;
}

// An int64 attribute is not narrowed; its kind does not match, so dflt is returned.
int32_t UTAttrNode::getInt32Opt(const char* name, int32_t dflt) const {
  UTAttr* a = findAttrKind(name, UT_ATTR_INT32);
  return a != nullptr ? a->value.i32 : dflt;
}

namespace {

// Null or empty text succeeds with 0, so the caller's default is not used for it. Other text must
// be a number to its last character: 12x stops at the x and fails.
bool int32_from_text(const char* text, int32_t* out) {
  if (text == nullptr || *text == '\0') {
    *out = 0;
    return true;
  }
  char* end = nullptr;
  uint32_t v = gen_strtoul(text, &end, 0);
  // strtoul-style functions return the largest value on overflow, so it is refused. The text
  // 4294967295 therefore fails as well, while 4294967294 is accepted and becomes -2 in the cast
  // below.
  if (end == text || *end != '\0' || v == UINT32_MAX) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The same rules in 64 bits: UINT64_MAX is refused, and accepted values from 2 to the power 63
// upwards come out negative.
bool int64_from_text(const char* text, int64_t* out) {
  if (text == nullptr || *text == '\0') {
    *out = 0;
    return true;
  }
  char* end = nullptr;
  uint64_t v = gen_strtoull(text, &end, 0);
  if (end == text || *end != '\0' || v == UINT64_MAX) return false;
  *out = static_cast<int64_t>(v);
  return true;
}

// The inner cast decides: -1 becomes 4294967295 with zeroExtend and stays -1 without it.
// Non-negative values are the same either way.
int64_t widen(int32_t v, bool zeroExtend) {
  return zeroExtend ? static_cast<int64_t>(static_cast<uint32_t>(v)) : static_cast<int64_t>(v);
}

}  // namespace

// A list, an int64 or text that does not parse ends in dflt, without a warning.
int32_t UTAttrNode::getInt32FromTextOpt(const char* name, int32_t dflt) const {
  UTAttr* a = findAttr(name);
  if (a == nullptr) return dflt;
  if (a->kind == UT_ATTR_INT32) return a->value.i32;
  int32_t v;
  if (a->kind == UT_ATTR_STR && int32_from_text(a->value.str, &v)) return v;
  return dflt;
}

// The int32 case must come first, because requireAttr below asks for a string and would warn about
// a genuine int32. Text that is present but does not parse gives dflt with no warning.
int32_t UTAttrNode::getInt32FromText(const char* name, int32_t dflt) {
  UTAttr* a = findAttr(name);
  if (a != nullptr && a->kind == UT_ATTR_INT32) return a->value.i32;
  a = requireAttr(name, UT_ATTR_STR);
  int32_t v;
  if (a != nullptr && int32_from_text(a->value.str, &v)) return v;
  return dflt;
}

// Looks up by name alone, since findAttrKind can test for one kind and two are acceptable here.
int64_t UTAttrNode::getInt64Opt(const char* name, int64_t dflt, bool zeroExtend) const {
  UTAttr* a = findAttr(name);
  if (a == nullptr) return dflt;
  if (a->kind == UT_ATTR_INT64) return a->value.i64;
  if (a->kind == UT_ATTR_INT32) return widen(a->value.i32, zeroExtend);
  return dflt;
}

int64_t UTAttrNode::getInt64(const char* name, int64_t dflt, bool zeroExtend) {
  UTAttr* a = requireAttr(name, UT_ATTR_INT64);
  if (a == nullptr) return dflt;
  // requireAttr lets an int32 through for this request, so the live union member still has to be
  // chosen.
  return a->kind == UT_ATTR_INT64 ? a->value.i64 : widen(a->value.i32, zeroExtend);
}

int64_t UTAttrNode::getInt64FromTextOpt(const char* name, int64_t dflt, bool zeroExtend) const {
  UTAttr* a = findAttr(name);
  if (a == nullptr) return dflt;
  if (a->kind == UT_ATTR_INT64) return a->value.i64;
  if (a->kind == UT_ATTR_INT32) return widen(a->value.i32, zeroExtend);
  int64_t v;
  if (a->kind == UT_ATTR_STR && int64_from_text(a->value.str, &v)) return v;
  return dflt;
}

// Both integer kinds are settled before requireAttr is asked for a string, so it warns only about
// an absent attribute or a list.
int64_t UTAttrNode::getInt64FromText(const char* name, int64_t dflt, bool zeroExtend) {
  UTAttr* a = findAttr(name);
  if (a != nullptr && a->kind == UT_ATTR_INT64) return a->value.i64;
  if (a != nullptr && a->kind == UT_ATTR_INT32) return widen(a->value.i32, zeroExtend);
  a = requireAttr(name, UT_ATTR_STR);
  int64_t v;
  if (a != nullptr && int64_from_text(a->value.str, &v)) return v;
  return dflt;
}

// A boolean is an int32 that is not zero. Text such as yes counts as a missing attribute here;
// attrIsTrue is the one that understands it.
bool UTAttrNode::getBool(const char* name, bool dflt) {
  UTAttr* a = requireAttr(name, UT_ATTR_INT32);
  return a != nullptr ? a->value.i32 != 0 : dflt;
}

bool UTAttrNode::getBoolOpt(const char* name, bool dflt) const {
  UTAttr* a = findAttrKind(name, UT_ATTR_INT32);
  return a != nullptr ? a->value.i32 != 0 : dflt;
}

// Gives the node's own list, not a copy. Null can mean an absent attribute or an empty list; only
// the absent or mismatched one is warned about.
UTAttrStrElem* UTAttrNode::getStringList(const char* name) {
  UTAttr* a = requireAttr(name, UT_ATTR_STR_LIST);
  return a != nullptr ? a->value.strList : nullptr;
}

UTAttrStrElem* UTAttrNode::getStringListOpt(const char* name) const {
  UTAttr* a = findAttrKind(name, UT_ATTR_STR_LIST);
  return a != nullptr ? a->value.strList : nullptr;
}

UTAttrIntElem* UTAttrNode::getInt32List(const char* name) {
  UTAttr* a = requireAttr(name, UT_ATTR_INT32_LIST);
  return a != nullptr ? a->value.intList : nullptr;
}

UTAttrIntElem* UTAttrNode::getInt32ListOpt(const char* name) const {
  UTAttr* a = findAttrKind(name, UT_ATTR_INT32_LIST);
  return a != nullptr ? a->value.intList : nullptr;
}

// A missing child gives dflt with no warning. Only a child that exists can warn, through its own
// getter, and the same goes for the other child and grandchild getters without Opt.
const char* UTAttrNode::getChildString(const char* child, const char* name, const char* dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getString(name, dflt) : dflt;
}

const char* UTAttrNode::getChildStringOpt(const char* child, const char* name, const char* dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getStringOpt(name, dflt) : dflt;
}

int32_t UTAttrNode::getChildInt32(const char* child, const char* name, int32_t dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getInt32(name, dflt) : dflt;
}

int32_t UTAttrNode::getChildInt32Opt(const char* child, const char* name, int32_t dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getInt32Opt(name, dflt) : dflt;
}

// The false means sign extension, so an int32 of -1 in the child is returned as -1 and not as
// 4294967295.
int64_t UTAttrNode::getChildInt64(const char* child, const char* name, int64_t dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getInt64(name, dflt, false) : dflt;
}

int64_t UTAttrNode::getChildInt64Opt(const char* child, const char* name, int64_t dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getInt64Opt(name, dflt, false) : dflt;
}

bool UTAttrNode::getChildBoolOpt(const char* child, const char* name, bool dflt) {
  UTAttrNode* c = findChild(child);
  return c != nullptr ? c->getBoolOpt(name, dflt) : dflt;
}

// findChild2 stops at the first level that is missing, so either gap gives dflt.
const char* UTAttrNode::getGrandchildString(const char* child, const char* grandchild,
                                            const char* name, const char* dflt) {
  UTAttrNode* c = findChild2(child, grandchild);
  return c != nullptr ? c->getString(name, dflt) : dflt;
}

int32_t UTAttrNode::getGrandchildInt32(const char* child, const char* grandchild, const char* name,
                                       int32_t dflt) {
  UTAttrNode* c = findChild2(child, grandchild);
  return c != nullptr ? c->getInt32(name, dflt) : dflt;
}

int64_t UTAttrNode::getGrandchildInt64(const char* child, const char* grandchild, const char* name,
                                       int64_t dflt) {
  UTAttrNode* c = findChild2(child, grandchild);
  return c != nullptr ? c->getInt64(name, dflt, false) : dflt;
}

// ------------------------------------------------------------ iteration

UTAttr* UTAttrNode::firstAttr() const { return attrCount_ > 0 ? attrs_ : nullptr; }

// attr must come from this node's array. With three attributes, attrs_ + 2 is the last and gives
// null. Adding or removing attributes during a walk may leave attr pointing at the wrong place.
UTAttr* UTAttrNode::nextAttr(const UTAttr* attr) const {
  if (attr == nullptr || attr < attrs_ || attr >= attrs_ + attrCount_ - 1) return nullptr;
  return const_cast<UTAttr*>(attr + 1);
}

uint8_t UTAttrNode::attrKind(const UTAttr* attr) { return attr->kind; }

const char* UTAttrNode::attrName(const UTAttr* attr) { return attr->name; }

const char* UTAttrNode::attrString(const UTAttr* attr) {
  return attr->kind == UT_ATTR_STR ? attr->value.str : nullptr;
}

// A wrong kind also gives -1, so test attrKind first where -1 could be a real value.
int32_t UTAttrNode::attrInt32(const UTAttr* attr) {
  return attr->kind == UT_ATTR_INT32 ? attr->value.i32 : -1;
}

// An int32 is widened with its sign; there is no zeroExtend choice as in the getters by name.
int64_t UTAttrNode::attrInt64(const UTAttr* attr) {
  if (attr->kind == UT_ATTR_INT64) return attr->value.i64;
  if (attr->kind == UT_ATTR_INT32) return attr->value.i32;
  return -1;
}

UTAttrIntElem* UTAttrNode::attrInt32List(const UTAttr* attr) {
  return attr->kind == UT_ATTR_INT32_LIST ? attr->value.intList : nullptr;
}

// Leading blanks are skipped, trailing ones are not, so yes with a blank before it is true and
// with a blank after it is false. Case does not matter. Kinds other than int32 and string give
// false.
bool UTAttrNode::attrIsTrue(const UTAttr* attr) {
  if (attr->kind == UT_ATTR_INT32) return attr->value.i32 != 0;
  if (attr->kind != UT_ATTR_STR || attr->value.str == nullptr) return false;
  const char* s = attr->value.str;
  while (gen_isspace(static_cast<unsigned char>(*s))) ++s;
  return gen_strcasecmp(s, "yes") == 0 || gen_strcasecmp(s, "on") == 0 ||
         gen_strcasecmp(s, "1") == 0 || gen_strcasecmp(s, "true") == 0;
}

// The array is the caller's to free. With copy the texts are too; without it they still belong to
// the attribute and end with it. A null text takes a slot, so go by count and do not stop at the
// first null.
char** UTAttrNode::attrAsStringArray(const UTAttr* attr, bool copy, int32_t* count) {
  std::vector<const char*> texts;
  if (attr != nullptr && attr->kind == UT_ATTR_STR) {
    texts.push_back(attr->value.str);
  } else if (attr != nullptr && attr->kind == UT_ATTR_STR_LIST) {
    for (const UTAttrStrElem* e = attr->value.strList; e != nullptr; e = e->next)
      texts.push_back(e->text);
  }
  if (count != nullptr) *count = static_cast<int32_t>(texts.size());
  if (texts.empty()) return nullptr;
  char** out = static_cast<char**>(gen_alloc_hook(texts.size() + 1, sizeof(char*)));
  for (uint64_t i = 0; i < texts.size(); ++i)
    out[i] = copy && texts[i] != nullptr ? gen_strdup(texts[i]) : const_cast<char*>(texts[i]);
  return out;
}

// ------------------------------------------------------------ writer

void UTAttrNode::dump(UTAttrNode* node, FILE* stream, const char* prefix, bool dotted,
                      const UTParserHooks* hooks) {
  // prefix is the indentation in block form and the path so far in dotted form.
  if (node == nullptr || stream == nullptr) return;
  if (hooks != nullptr) hooks->callDumpNode(stream, prefix, dotted);
  if (!dotted) {
    std::string indent;
    // A null prefix, as writeToStream passes for the top node, means no name and braces for the
    // node itself. Its children then get an empty prefix, which is not null, so they are written
    // as blocks from column 0 with their contents 4 blanks in, and the next level 8.
    if (prefix != nullptr) {
      gen_fprintf(stream, "%s%s {\n", prefix, name_form(node->name_).c_str());
      indent = std::string(prefix) + "    ";
    }
    for (uint32_t i = 0; i < node->attrCount_; ++i) {
      const UTAttr* a = &node->attrs_[i];
      gen_fprintf(stream, "%s%s = ", indent.c_str(), name_form(a->name).c_str());
      switch (a->kind) {
        case UT_ATTR_STR:
          gen_fprintf(stream, "%s\n", quoted_value(a->value.str).c_str());
          break;
        case UT_ATTR_INT32:
          gen_fprintf(stream, "%d\n", a->value.i32);
          break;
        case UT_ATTR_INT64:
          // An int64 is written in hex and an int32 in decimal: 255 gives 0xff here and 255 above.
          gen_fprintf(stream, "0x%I64x\n", a->value.i64);
          break;
        case UT_ATTR_STR_LIST: {
          // The attribute's own list: a name taken twice would write the
          // first one's elements for both.
          std::string out = "{ ";
          for (const UTAttrStrElem* e = a->value.strList; e != nullptr; e = e->next) {
            out += quoted_value(e->text);
            if (e->next != nullptr) out += ", ";
          }
          gen_fprintf(stream, "%s }\n", out.c_str());
          break;
        }
        case UT_ATTR_INT32_LIST: {
          gen_fprintf(stream, "{ ");
          for (const UTAttrIntElem* e = a->value.intList; e != nullptr; e = e->next)
            gen_fprintf(stream, e->next != nullptr ? "%d, " : "%d", e->value);
          gen_fprintf(stream, " }\n");
          break;
        }
        default:
          gen_fprintf(stream, "...\n");
          break;
      }
    }
    for (UTAttrNode* c = node->firstChild_; c != nullptr; c = c->next_)
      dump(c, stream, indent.c_str(), false, hooks);
    if (prefix != nullptr) gen_fprintf(stream, "%s}\n", prefix);
    return;
  }
  // Builds the path level by level: below an unnamed top, attribute x of b in a is written as
  // a.b.x=. The test for an empty prefix prevents a leading dot.
  std::string d = (prefix == nullptr || *prefix == '\0') ? std::string(node->name_)
                                                         : std::string(prefix) + "." + node->name_;
  for (uint32_t i = 0; i < node->attrCount_; ++i) {
    const UTAttr* a = &node->attrs_[i];
    // An unnamed top node has an empty path, so its attributes appear as x= and not as .x=.
    if (d.empty())
      gen_fprintf(stream, "%s=", a->name);
    else
      gen_fprintf(stream, "%s.%s=", d.c_str(), a->name);
    switch (a->kind) {
      case UT_ATTR_STR: {
        char* q = a->value.str != nullptr ? gen_quote_double(a->value.str) : nullptr;
        gen_fprintf(stream, "%s\n", q != nullptr ? q : "\"\"");
        gen_free_hook(q);
        break;
      }
      case UT_ATTR_INT32:
        gen_fprintf(stream, "%d\n", a->value.i32);
        break;
      case UT_ATTR_INT64:
        gen_fprintf(stream, "0x%I64x\n", a->value.i64);
        break;
      // Lists are shown as three dots in this form; their elements are not written.
      default:
        gen_fprintf(stream, "...\n");
        break;
    }
  }
  for (UTAttrNode* c = node->firstChild_; c != nullptr; c = c->next_)
    dump(c, stream, d.c_str(), true, hooks);
}

// rawValues in the parser part selects the dotted form; a node with no parser part is written in
// block form. True means that the stream has shown no error so far, and buffered output can still
// fail later.
bool UTAttrNode::writeToStream(FILE* stream) {
  if (stream == nullptr) return false;
  bool dotted = parser_ != nullptr && parser_->rawValues;
  dump(this, stream, nullptr, dotted, parser_ != nullptr ? parser_->hooks : nullptr);
  return std::ferror(stream) == 0;
}

// If the file cannot be opened the result is false with no message from here; a failed write or
// close is reported by name.
bool UTAttrNode::writeFile(const char* path) {
  const UTParserHooks* hooks = parser_ != nullptr ? parser_->hooks : nullptr;
  FILE* f = ut_hooks_open_file(hooks, path, "wt");
  if (f == nullptr) return false;
  // Both results are taken before either is tested, so the file is closed even after a failed
  // write, and an error that appears only when fclose flushes the buffer is noticed too.
  bool wrote = writeToStream(f);
  bool closed = std::fclose(f) == 0;
  if (!(wrote && closed)) {
    gen_error("failed when writing %s", path);
    return false;
  }
  return true;
}
