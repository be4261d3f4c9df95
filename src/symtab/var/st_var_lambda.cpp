// C++ lambda closure classes and the null-pointer constant, as far as the
// descriptor code needs them.
#include <cstring>

#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

enum : uint32_t { kLambdaScopeKindVersion = 40 };

// The length of the bracket group that opens at `p`, counting nested groups
// of any bracket kind; 0 when it does not close.
size_t group_length(const char* p) {
  char stack[64];
  size_t depth = 0;
  for (const char* q = p; *q != '\0'; ++q) {
    char close = 0;
    if (*q == '(') close = ')';
    if (*q == '<') close = '>';
    if (*q == '[') close = ']';
    if (close != 0) {
      if (depth == sizeof stack) return 0;
      stack[depth++] = close;
      continue;
    }
    if (depth > 0 && *q == stack[depth - 1]) {
      if (--depth == 0) return static_cast<size_t>(q - p) + 1;
    }
  }
  return 0;
}

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// "[lambda(params) (instance N)]": the inside of the closing square group.
bool is_lambda_group(const char* open, size_t length) {
  const char* p = open + 1;
  const char* end = open + length - 1;  // the closing ']'
  if (std::strncmp(p, "lambda", 6) != 0) return false;
  p = skip_blanks(p + 6);
  if (p >= end || *p != '(') return false;
  const size_t params = group_length(p);
  if (params == 0 || p + params > end) return false;
  p = skip_blanks(p + params);
  if (p >= end || *p != '(') return false;
  const size_t last = group_length(p);
  if (last == 0 || p + last != end) return false;
  return std::strncmp(p + 1, "instance", 8) == 0;
}

// Whether a class name has the shape compilers give lambda closures:
// "Scope::[lambda(...) (instance N)]".
bool has_lambda_shape(const char* name) {
  bool scoped = false;
  const char* p = name;
  while (*p != '\0') {
    if (*p == ':') {
      if (p[1] != ':') return false;
      scoped = true;
      p += 2;
      continue;
    }
    if (*p == '<' || *p == '(' || *p == '[') {
      const size_t length = group_length(p);
      if (length == 0) return false;
      if (*p == '[' && p[length] == '\0') return scoped && is_lambda_group(p, length);
      p += length;
      continue;
    }
    ++p;
  }
  return false;
}

}  // namespace

int32_t ST_IsLambdaClassSym(const STSym* sym) {
  if (sym == nullptr || sym->st != ST_ST_BLOCK_BEGIN) return 0;
  if (sym->dbg != nullptr && sym->dbg->version >= kLambdaScopeKindVersion)
    return sym->stm == ST_STM_LAMBDA_CLASS ? 1 : 0;
  if (sym->stm != ST_STM_CLASS || STDbg_Language(sym->dbg) != ST_LC_CPP) return 0;
  return has_lambda_shape(ST_UseNameFromSym(sym)) ? 1 : 0;
}

STSym* ST_LambdaClassSymFromMember(const STSym* sym) {
  if (sym == nullptr || sym->st != ST_ST_MEMBER) return nullptr;
  STSym* begin = ST_EnclosingBeginSymFromSym(sym);
  return ST_IsLambdaClassSym(begin) != 0 ? begin : nullptr;
}

int32_t ST_IsNullPtrConstantFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  const int32_t bt = ST_BtFromVar(var);
  if (bt != ST_BT_NIL && bt != ST_BT_VOID) return 0;
  if ((var->typeInfo & ST_TI_VALUE_SET) == 0) return 0;
  if (ST_TypeQualifierFromVar(var, 0) != ST_TQ_POINTER) return 0;
  if (var->symTab == nullptr || var->symTab->language != ST_LC_CPP) return 0;
  const char* use = ST_UseNameFromSym(&var->asym);
  return std::strcmp(use, "nullptr") == 0 || std::strcmp(use, "__null") == 0 ? 1 : 0;
}
