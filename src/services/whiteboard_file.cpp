// Group files: attribute files ("<group>.wbd") listing values by kind in
// the blocks "Bool", "Int32", "String" and "StringList".
#include "base/files/genfile.h"
#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "base/strings/genstr.h"
#include "services/whiteboard_group.h"
#include "util/attr/ut_attr.h"

namespace {

char* g_whiteboard_dir = nullptr;

// A "str_list" gives its texts, a single "str" one text, anything else none.
void readList(const UTAttr* attr, UTStringList* list) {
  if (UTAttrNode::attrKind(attr) == UT_ATTR_STR_LIST) {
    for (const UTAttrStrElem* e = attr->value.strList; e != nullptr; e = e->next)
      list->appendText(e->text);
  } else if (UTAttrNode::attrKind(attr) == UT_ATTR_STR) {
    list->appendText(UTAttrNode::attrString(attr));
  }
}

// The attribute's name; null for one without a name.
const char* named(const UTAttr* attr) {
  const char* name = UTAttrNode::attrName(attr);
  return name != nullptr && *name != '\0' ? name : nullptr;
}

}  // namespace

const char* getWhiteBoardDir() {
  if (g_whiteboard_dir != nullptr) return g_whiteboard_dir;
  char* error = nullptr;
  const char* config = gen_get_user_config_dir(true, &error);
  gen_free_hook(error);
  if (config == nullptr) return nullptr;
  g_whiteboard_dir = gen_path_resolve(config, "WhiteBoard");
  // A directory that cannot be made only means the files are not found.
  gen_mkdir(g_whiteboard_dir, 0755);
  return g_whiteboard_dir;
}

void whiteboard_reset_dir_for_test() {
  gen_free_hook(g_whiteboard_dir);
  g_whiteboard_dir = nullptr;
}

char* getGroupFileName(const char* group) {
  return gen_strcat2(group != nullptr ? group : "", ".wbd");
}

char* getGroupFilePath(const char* group) {
  char* file = getGroupFileName(group);
  const char* dir = getWhiteBoardDir();
  if (dir == nullptr) return file;
  char* path = gen_path_resolve(dir, file);
  gen_free_hook(file);
  return path;
}

bool Group::loadFile(const char* path) {
  if (path == nullptr) return false;
  UTAttrNode root(getName(), nullptr, false);
  // A missing file parses as nothing; a malformed one reports and applies nothing.
  if (!root.parseFile(path)) return true;
  if (UTAttrNode* block = root.findChild("Bool")) {
    for (UTAttr* a = block->firstAttr(); a != nullptr; a = block->nextAttr(a)) {
      const char* name = named(a);
      int32_t value = UTAttrNode::attrInt32(a);
      if (name == nullptr || (value != 0 && value != 1)) continue;
      setBoolValue(name, value == 1, false);
    }
  }
  if (UTAttrNode* block = root.findChild("Int32")) {
    for (UTAttr* a = block->firstAttr(); a != nullptr; a = block->nextAttr(a))
      if (const char* name = named(a)) setInt32Value(name, UTAttrNode::attrInt32(a), false);
  }
  if (UTAttrNode* block = root.findChild("String")) {
    for (UTAttr* a = block->firstAttr(); a != nullptr; a = block->nextAttr(a))
      if (const char* name = named(a)) setStringValue(name, UTAttrNode::attrString(a), false);
  }
  if (UTAttrNode* block = root.findChild("StringList")) {
    for (UTAttr* a = block->firstAttr(); a != nullptr; a = block->nextAttr(a)) {
      const char* name = named(a);
      if (name == nullptr) continue;
      UTStringList list;
      readList(a, &list);
      setStringListValue(name, &list, false);
    }
  }
  return true;
}
