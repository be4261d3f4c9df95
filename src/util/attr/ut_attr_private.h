// The parser part a root node carries; shared by the tree and parser units.
#pragma once
#include <string>

#include "util/attr/ut_attr.h"
#include "util/attr/ut_file_parser.h"
#include "util/containers/ut_list.h"

struct UTAttrNode::ParserPart {
  std::string label;
  UTMacroTable* macros = nullptr;
  UTFileLexer* lexer = nullptr;
  UTStringList included;
  UTParserHooks* hooks = nullptr;
  bool openFailed = false;
  bool errorSeen = false;
  bool rawValues = false;
  bool sizeSuffixes = false;
  bool integerLists = false;
  bool ownsHooks = false;
  bool importMacros = false;
};
