// C++ name rules on names from symbol files: the first byte picks the
// mangle style and the debug flags the rules read, the rest is split at its
// first NUL into a name (also the text of the matchers) and a second name
// (also the pattern). Every rule sees every name; none may read past it or
// recurse without bound.
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "harness.h"
#include "symtab/common/st_base.h"
#include "symtab/query/st_query.h"
#include "symtab/query/st_strwildlib.h"

namespace {

// The matchers try every text position per wildcard run, so patterns with
// many runs over long texts take exponential time by design; such inputs
// teach the fuzzer nothing about memory safety.
constexpr size_t kMaxText = 96;
constexpr int32_t kMaxWildcards = 4;

int32_t wildcards(const std::string& s) {
  int32_t n = 0;
  for (char c : s) n += c == '*' || c == '@' || c == ST_WILD_ANY_SCOPES;
  return n;
}

void name_rules(const std::string& a, int32_t style) {
  const char* name = a.c_str();
  ST_NumComponentsFromName(style, name, 0);
  ST_NumComponentsFromName(style, name, 1);
  gen_free_hook(ST_ScopeNameFromName(style, name, 0));
  gen_free_hook(ST_ScopeNameFromName(style, name, 1));
  for (int32_t n = 0; n < 3; ++n) ST_NameAfterComponents(nullptr, name, n);
  ST_IsUnnamedCName(name);
  ST_IsUnnamedCppName(name);
  ST_IsUnderscoreTName(name);
  ST_HasUnderscoreNComponentFromName(name);
  ST_IsMemberFunctionFromMangledName(style, name);
  ST_IsVtableName(style, name);
  gen_free_hook(ST_ClassNameFromVtableName(style, name));
  ST_IsVptrName(style, name);
  ST_IsCtorOrDtorName(style, name, 1, 1);
  ST_SkipTemplateNameEncoding(name);
  ST_StripStaticInitPrefix(name);
  int32_t instance = 0;
  gen_free_hook(ST_SplitInstanceSuffix(name, &instance));
  ST_SkipInstanceSuffix(name, static_cast<int64_t>(a.size()));
  ST_BalancedSpanLength(name, "<", ">", 0);
  ST_BalancedSpanLength(name, "[", "]", 0);
  for (int32_t keep = 0; keep < 2; ++keep) {
    std::vector<char> out(2 * a.size() + 1);
    ST_CanonicalizeFuncName(out.data(), static_cast<int64_t>(out.size()), name, keep);
    std::vector<char> small(1 + a.size() / 2);
    ST_CanonicalizeFuncName(small.data(), static_cast<int64_t>(small.size()), name, keep);
  }
}

void pair_rules(const std::string& a, const std::string& b, int32_t lc) {
  ST_NameMatches(a.c_str(), b.c_str(), b.c_str(), lc, 1);
  ST_NameMatches(a.c_str(), nullptr, b.c_str(), lc, 0);
  ST_ScopePrefixRelation(a.c_str(), b.c_str());
  if (a.size() > kMaxText || wildcards(b) > kMaxWildcards) return;
  const int64_t n = static_cast<int64_t>(a.size());
  const char* pattern = b.c_str();
  const char* text = a.c_str();
  ST_WildMatch(pattern, text);
  ST_WildMatchNoCase(pattern, text);
  ST_WildMatchPath(pattern, text);
  ST_WildMatchPathN(pattern, text, n / 2, 32);
  ST_WildMatchFuncName(pattern, text);
  ST_WildMatchFuncNameNoCase(pattern, text);
  ST_WildMatchFuncNameN(pattern, text, n / 2, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t cut = rest.find('\0');
  const std::string a = rest.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  const std::string bName = b.substr(0, b.find('\0'));
  fuzz::guarded([&] {
    ST_InitDebugFlagNames();
    const int32_t style = choice & 7;
    for (int32_t flag : {86, 89, 102, 103}) ST_SetDebugFlagFNumber(flag, (choice >> 3) & 1);
    ST_SetDebugFlagFNumber(89, (choice >> 4) & 1);
    const int32_t lc = (choice >> 5) & 7;
    name_rules(a, style);
    name_rules(bName, style);
    pair_rules(a, bName, lc);
    pair_rules(bName, a, lc);
  });
  return 0;
}
