// C++ names: counting the components of a qualified name.
#include <cstring>

#include "symtab/st_query.h"

namespace {

// Steps over "operator" and, when a blank and '<' or '>' follow, over that
// bracket and a second identical one, so an operator's name is not taken for
// a template bracket. Returns the index of the last character consumed.
int32_t skip_operator(const char* name, int32_t i) {
  i += 7;
  if (name[i + 1] == ' ' && (name[i + 2] == '<' || name[i + 2] == '>')) {
    i += 2;
    if (name[i + 1] == name[i]) ++i;
  }
  return i;
}

}  // namespace

int32_t ST_NumComponentsFromName(int32_t, const char* name, int32_t countTemplates) {
  if (name == nullptr) return 0;
  int32_t angle = 0, paren = 0, components = 0, brackets = 0;
  for (int32_t i = 0; name[i] != '\0'; ++i) {
    const char c = name[i];
    if (c == 'o' && std::strncmp(name + i, "operator", 8) == 0) {
      i = skip_operator(name, i);
      continue;
    }
    if (c == ':' && name[i + 1] == ':' && angle == 0 && paren == 0 && i != 0) {
      ++components;
      brackets = 0;
      ++i;
    } else if (c == '<') {
      if (i != 0 && countTemplates != 0 && angle == 0) ++components, ++brackets;
      ++angle;
    } else if (c == '>') {
      --angle;
    } else if (c == '(' && angle == 0 && paren == 0) {
      components -= brackets;
      break;
    } else if (c == '(') {
      ++paren;
    } else if (c == ')') {
      --paren;
    }
  }
  return components + 1;
}
