// The tree of an attribute file: named nodes with typed attributes, the
// operations that build, search and read it, the writer that turns it back
// into text, and (on the root) the parser that reads a file into it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "util/attr/ut_file_parser.h"
#include "util/containers/ut_list.h"
#include "util/containers/ut_splay.h"
#include "util/containers/ut_string.h"

// Keeps a tree of named nodes in linked sibling lists, with an array of typed attributes on the
// node and a map for finding children by name. Values go in through the add, set and append
// methods and come back through getters by name: those without Opt warn and mark the node when the
// attribute is missing or of the wrong kind, the Opt ones silently give the default. The writer
// walks the same lists to produce text. A node owns its name, attributes and children, so pointers
// handed out last only until that attribute or node is changed or destroyed.
enum : uint8_t {
  UT_ATTR_STR = 0,
  UT_ATTR_INT32 = 1,
  UT_ATTR_STR_LIST = 2,
  UT_ATTR_INT32_LIST = 3,
  UT_ATTR_INT64 = 4,
};

enum : uint8_t {
  // Marks the top of a tree. topRoot returns null if the top node lacks it, path leaves flagged
  // nodes out of the dotted name, and clone and copySubtree drop it from their copies.
  UT_NODE_ROOT = 0x80,
  UT_NODE_OPEN_BLOCK = 0x40,
  // Set by requireAttr on the node it searched. requireAttr does not clear it after a later
  // success, so it records that some lookup has failed.
  UT_NODE_MISSING_ATTR = 0x20,
  // Passed over by childCount, firstChild and nextSibling when skipHidden is true; dump writes
  // such nodes like the others.
  UT_NODE_HIDDEN = 0x04,
};

struct UTAttrStrElem {
  UTAttrStrElem* next;
  char* text;
};

struct UTAttrIntElem {
  UTAttrIntElem* next;
  int32_t value;
};

// kind decides which member of value is live and how freeAttrValue releases it, so the two must
// change together. The name and the string or list belong to the node.
struct UTAttr {
  uint8_t kind;
  char* name;
  union {
    char* str;
    int32_t i32;
    int64_t i64;
    UTAttrStrElem* strList;
    UTAttrIntElem* intList;
  } value;
  // Lets an append reach the end without walking the list. It means something only while the list
  // has an element.
  void* tail;  // last list element (lists only)
};

class UTFileLexer;

class UTAttrNode {
 public:
  // A plain node.
  explicit UTAttrNode(const char* name = nullptr);
  // A root that carries the parser part.
  UTAttrNode(const char* label, UTParserHooks* hooks, bool ownsHooks);
  // The node holds owning raw pointers, so a member-wise copy would free them twice; clone and
  // copySubtree make real copies.
  UTAttrNode(const UTAttrNode&) = delete;
  UTAttrNode& operator=(const UTAttrNode&) = delete;
  ~UTAttrNode();

  // --- parser (root only) ---
  bool parseFile(const char* path);
  bool parseFileInto(const char* path, UTAttrNode* node);
  void setRawValues(bool on);
  void setSizeSuffixes(bool on);
  void setIntegerLists(bool on);
  void setImportMacros(bool on);
  bool hadErrors() const;
  UTStringList* includedFiles();
  void defineMacro(const char* name, const char* value);
  void defineMacroAssignment(const char* text);
  void defineMacroInt(const char* name, int32_t value);
  void defineMacrosFromAttrs(UTAttrNode* node);
  void importMacros(UTAttrNode* otherRoot);
  const char* lookupMacro(const char* name, bool report);
  UTMacroTable* macroTable();
  const char* label() const;

  // --- nodes ---
  void initNode(const char* name);
  void destroyTree();
  const char* getName() const { return name_; }
  UTAttrNode* findChild(const char* name);
  UTAttrNode* addChild(const char* name);
  UTAttrNode* getOrAddChild(const char* name);
  UTAttrNode* replaceChild(const char* name);
  UTAttrNode* removeChild(UTAttrNode* child, bool free);
  UTAttrNode* removeChildNamed(const char* name, bool free);
  UTAttrNode* findChild2(const char* a, const char* b);
  UTAttrNode* findChild3(const char* a, const char* b, const char* c);
  int32_t childCount(bool skipHidden) const;
  UTAttrNode* firstChild(bool skipHidden) const;
  UTAttrNode* nextSibling(bool skipHidden) const;
  UTAttrNode* parent() const { return parent_; }
  char* path(bool withFile) const;  // new string
  uint8_t flags() const { return flags_; }
  // Replaces the whole byte, root bit included. To change one bit, start from flags().
  void setFlags(uint8_t flags) { flags_ = flags; }
  UTAttrNode* clone() const;
  UTAttrNode* copySubtree(const UTAttrNode* source, bool deep, const char* name);
  void mergeAttrs(const UTAttrNode* source, bool overwrite);
  void sortChildren(const char* keyAttr1, const char* keyAttr2, bool ignoreCase, bool fallback);
  void sortChildrenByName();
  void moveChildrenToFront(const char* name);

  // --- attributes ---
  UTAttr* newAttr(uint8_t kind);
  // The result points into attrs_, which may move when an attribute is added; look it up again
  // afterwards.
  UTAttr* findAttr(const char* name) const;
  bool hasAttr(const char* name) const;
  bool removeAttr(const char* name);
  UTAttr* requireAttr(const char* name, uint8_t kind);
  static const char* kindName(uint8_t kind);

  // The add methods do not look for an existing name, so a second call with the same name leaves
  // two attributes. Use the set methods for one value per name.
  void addString(const char* name, const char* text);
  void addInt32(const char* name, int32_t value);
  void addInt64(const char* name, int64_t value);
  void addStringList(const char* name, const char* text);
  void addInt32List(const char* name, int32_t value);
  bool setString(const char* name, const char* text);
  bool setInt32(const char* name, int32_t value);
  bool setInt64(const char* name, int64_t value);
  bool setStringList(const char* name, const char* text);
  bool setInt32List(const char* name, int32_t value);
  void appendString(const char* name, const char* text);
  void appendStringList(const char* name, const char* text);
  void appendInt32List(const char* name, int32_t value);
  void setStringListFrom(const char* name, const UTAttrStrElem* list);
  void setInt32ListFrom(const char* name, const UTAttrIntElem* list);

  // The string stays the node's property; the caller must not free it and must copy it to keep it
  // past a change.
  const char* getString(const char* name, const char* dflt);
  const char* getStringOpt(const char* name, const char* dflt) const;
  char* getQuotedString(const char* name, const char* dflt);
  char* getEscapedString(const char* name, const char* dflt);
  const char* getFileName(const char* name, const char* dflt);
  const char* getFileNameOpt(const char* name, const char* dflt) const;
  int32_t getInt32(const char* name, int32_t dflt);
  int32_t getInt32Opt(const char* name, int32_t dflt) const;
  int32_t getInt32FromText(const char* name, int32_t dflt);
  int32_t getInt32FromTextOpt(const char* name, int32_t dflt) const;
  // zeroExtend matters only if the attribute is stored as int32 and has to be widened.
  int64_t getInt64(const char* name, int64_t dflt, bool zeroExtend);
  int64_t getInt64Opt(const char* name, int64_t dflt, bool zeroExtend) const;
  int64_t getInt64FromText(const char* name, int64_t dflt, bool zeroExtend);
  int64_t getInt64FromTextOpt(const char* name, int64_t dflt, bool zeroExtend) const;
  bool getBool(const char* name, bool dflt);
  bool getBoolOpt(const char* name, bool dflt) const;
  UTAttrStrElem* getStringList(const char* name);
  UTAttrStrElem* getStringListOpt(const char* name) const;
  UTAttrIntElem* getInt32List(const char* name);
  UTAttrIntElem* getInt32ListOpt(const char* name) const;

  const char* getChildString(const char* child, const char* name, const char* dflt);
  const char* getChildStringOpt(const char* child, const char* name, const char* dflt);
  int32_t getChildInt32(const char* child, const char* name, int32_t dflt);
  int32_t getChildInt32Opt(const char* child, const char* name, int32_t dflt);
  int64_t getChildInt64(const char* child, const char* name, int64_t dflt);
  int64_t getChildInt64Opt(const char* child, const char* name, int64_t dflt);
  bool getChildBoolOpt(const char* child, const char* name, bool dflt);
  const char* getGrandchildString(const char* child, const char* grandchild, const char* name,
                                  const char* dflt);
  int32_t getGrandchildInt32(const char* child, const char* grandchild, const char* name,
                             int32_t dflt);
  int64_t getGrandchildInt64(const char* child, const char* grandchild, const char* name,
                             int64_t dflt);

  // --- attribute iteration and accessors ---
  UTAttr* firstAttr() const;
  UTAttr* nextAttr(const UTAttr* attr) const;
  uint32_t attrCount() const { return attrCount_; }
  static uint8_t attrKind(const UTAttr* attr);
  static const char* attrName(const UTAttr* attr);
  static const char* attrString(const UTAttr* attr);
  static int32_t attrInt32(const UTAttr* attr);
  static int64_t attrInt64(const UTAttr* attr);
  static UTAttrIntElem* attrInt32List(const UTAttr* attr);
  static bool attrIsTrue(const UTAttr* attr);
  // A new null-terminated array (texts copied with copy); null and count 0
  // when the attribute holds no text.
  static char** attrAsStringArray(const UTAttr* attr, bool copy, int32_t* count);

  // --- writer ---
  static void dump(UTAttrNode* node, FILE* stream, const char* prefix, bool dotted,
                   const UTParserHooks* hooks);
  bool writeToStream(FILE* stream);
  bool writeFile(const char* path);

 private:
  struct ParserPart;
  class Parser;
  friend class Parser;

  UTAttrNode* topRoot();
  void registerChild(UTAttrNode* child);
  void unregisterChild(UTAttrNode* child);
  UTAttr* findAttrKind(const char* name, uint8_t kind) const;
  static void freeAttrValue(UTAttr* attr);
  static void copyAttrInto(UTAttrNode* target, const UTAttr* source);

  using ChildMap = SplayMap<UTString, UTAttrNode*, SplayLessUTString>;

  // Not null between initNode and destroyTree: an unnamed node has an empty string here.
  char* name_ = nullptr;
  UTAttrNode* parent_ = nullptr;
  // Next child of the same parent; the order of these links is the order in which children are
  // written.
  UTAttrNode* next_ = nullptr;
  UTAttrNode* firstChild_ = nullptr;
  UTAttrNode* lastChild_ = nullptr;
  uint8_t flags_ = 0;
  uint32_t attrCount_ = 0;
  // One contiguous array of attrCount_ entries in the order they were added; null when there are
  // none.
  UTAttr* attrs_ = nullptr;
  // Holds named children only, one entry per name, so children sharing a name are all found just
  // by walking the sibling list.
  ChildMap* children_ = nullptr;
  ParserPart* parser_ = nullptr;  // roots only
};
