// The demangled-name simplifier: hand-derived cases, the capacity protocol
// for every case, the limits on hostile text, and random text under the
// sanitizers.
#include "elf/simplify_demangled.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/mutate.h"

namespace {

const std::string kProbe = std::string(VANTREL_PROBE_DIR) + "/dsmangle_probe";

struct Case {
  std::string label;
  std::string text;
  std::string want;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.label; }

// Runs the simplifier into a heap block of exactly capacity bytes.
struct Result {
  int overflow;
  uint32_t needed;
  std::string text;
};
Result run(const std::string& text, uint32_t capacity) {
  char* out = new char[capacity];
  Result r{-1, 0, ""};
  simplify_demangled_name(text.c_str(), out, capacity, &r.overflow, &r.needed);
  if (!r.overflow) r.text.assign(out, strnlen(out, capacity));
  delete[] out;
  return r;
}

std::string repeat(const std::string& s, int n, const std::string& between) {
  std::string r;
  for (int i = 0; i < n; ++i) r += (i ? between : "") + s;
  return r;
}

// 103 or 104 bindings "T1=a, ..., Tn=a".
std::string many_bindings(int n) {
  std::string r;
  for (int i = 1; i <= n; ++i) r += (i > 1 ? ", T" : "T") + std::to_string(i) + "=a";
  return r;
}

const std::string kLongValue = "std::basic_string<char, std::char_traits<char>, alloc<char>>";

std::vector<Case> cases() {
  return {
      {"no_clause", "foo(int)", "foo(int)"},
      {"empty", "", ""},
      {"one_clause", "void f<T1>(T1) [with T1=int]", "void f<int>(int)"},
      {"no_blank_before_clause", "f(T1)[with T1=int]", "f(int)"},
      {"text_after_clause", "f(T1) [with T1=int] const T1", "f(int) const int"},
      {"clause_only", "[with T1=int]", ""},
      {"two_bindings", "h<T1, T2>(T2*) [with T1=char, T2=long]", "h<char, long>(long*)"},
      {"non_type_and_levels", "g<N1, U2, V3, O1, P2>() [with N1=5, U2=x, V3=y, O1=6, P2=7]",
       "g<5, x, y, 6, 7>()"},
      {"underscore_form", "f(T_1_2, T_2_1) [with T_1_2=int, T_2_1=char]", "f(int, char)"},
      // Names are read like strtol: white space and a sign are accepted.
      {"number_with_blank_and_sign", "f(T 1, T+2) [with T 1=int, T+2=char]", "f(int, char)"},
      // Where a name may be replaced.
      {"name_at_start", "T1 f(T1) [with T1=int]", "T1 f(int)"},
      {"name_after_scope", "A::T1 f(T1) [with T1=int]", "A::T1 f(int)"},
      {"name_after_identifier", "g(xT1, 3T1, _T1, T1) [with T1=int]", "g(xT1, 3T1, _T1, int)"},
      {"longer_name_is_no_match", "g(T12, T1x, T1) [with T1=int]", "g(T12, T1x, int)"},
      {"unbound_name_stays", "g(T2, T1) [with T1=int]", "g(T2, int)"},
      // T1 and U0 share a slot (84 + 49 = 85 + 48 = 133, 30 modulo 103).
      {"colliding_names", "f(T1, U0) [with T1=int, U0=long]", "f(int, long)"},
      {"colliding_name_unbound", "f(U0, T1) [with T1=int]", "f(U0, int)"},
      // Packs.
      {"pack", "f<T1...>(T1...) [with T1...=int, char]",
       "f<__parameter_pack__<int, char>...>(__parameter_pack__<int, char>...)"},
      {"pack_then_binding", "f<T1, T2>() [with T1...=int, long, T2=bool]",
       "f<__parameter_pack__<int, long>, bool>()"},
      {"empty_pack", "f(T1) [with T1...=]", "f(__parameter_pack__<>)"},
      // The blank after a value, and references collapsing.
      {"ref_and_ref", "f(T1&) [with T1=int&]", "f(int&)"},
      {"ref_and_rvalue_ref", "f(T1&&) [with T1=int&]", "f(int&)"},
      {"rvalue_ref_and_ref", "f(T1&) [with T1=int&&]", "f(int&)"},
      {"rvalue_ref_and_rvalue_ref", "f(T1&&) [with T1=int&&]", "f(int&&)"},
      {"blank_before_ref", "f(T1 &) [with T1=int&]", "f(int&)"},
      {"blank_before_pointer", "f(T1 *) [with T1=int*]", "f(int**)"},
      {"blank_kept_after_template", "f(T1 *) [with T1=A<int>]", "f(A<int> *)"},
      {"blank_kept_before_word", "f(T1 const) [with T1=int*]", "f(int* const)"},
      {"blank_kept_after_word", "f(T1 *) [with T1=int]", "f(int *)"},
      // Brackets inside values, and those of operator names.
      {"nested_brackets", "f<T1, T2>() [with T1=A<B, C>, T2=g(x, y)]", "f<A<B, C>, g(x, y)>()"},
      {"square_brackets", "f<T1, T2>() [with T1=int[2], T2=char]", "f<int[2], char>()"},
      {"operator_less", "g<T1, T2>() [with T1=&A::operator<, T2=int]", "g<&A::operator<, int>()"},
      {"operator_shift", "g<T1, T2>() [with T1=&A::operator>>, T2=int]",
       "g<&A::operator>>, int>()"},
      {"operator_call_after_blank", "g<T1, T2>() [with T1=&A::operator (), T2=int]",
       "g<&A::operator (), int>()"},
      {"operator_subscript", "g<T1, T2>() [with T1=operator[], T2=int]", "g<operator[], int>()"},
      {"operator_inside_word", "g<T1, T2>() [with T1=xoperator<, T2=int]",
       "g<xoperator<, T2=int, T2>()"},
      // A clause that closes a nested entity binds from that entity on.
      {"clause_closes_template_argument", "f(T1, A<B<T1> [with T1=int]>)", "f(T1, A<B<int>>)"},
      {"clause_closes_parameter_list", "g(T1) h(T1 [with T1=int])", "g(T1) h(int)"},
      {"nearer_parenthesis", "Y<T1> X<f(T1 [with T1=int]), T1>", "Y<T1> X<f(int), int>"},
      {"operator_blank_is_no_bracket", "g(T1) A<T1, operator > [with T1=int]>",
       "g(T1) A<int, operator >>"},
      {"lambda", "A<T1>::f()::[lambda() (instance 1)]::operator()(T1) const [with T1=int]",
       "A<T1>::f()::[lambda() (instance 1)]::operator()(int) const"},
      {"last_lambda", "f(T1)::[lambda(T1)]::[lambda(T1)]::g(T1) [with T1=int]",
       "f(T1)::[lambda(T1)]::[lambda(int)]::g(int)"},
      // Malformed clauses: names read so far are replaced, and the output
      // ends where the clause began.
      {"bad_name_in_clause", "f(T1, T2) [with T1=int, x=1] tail", "f(int, T2)"},
      {"missing_equals", "f(T1) [with T1 int] tail", "f(T1)"},
      {"empty_clause", "f(T1) [with ]", "f(T1)"},
      {"value_runs_to_end", "f(T1, T2) [with T1=int, T2=long", "f(int, )"},
      {"unclosed_bracket_in_value", "f(T1) [with T1=a[b] tail", "f()"},
      // A clause binds at most 103 names: the 103rd ends it without a
      // closing ']', and a name past them is looked up over the full table.
      {"table_full", "f(T1, T103, T200) [with " + many_bindings(103) + "] tail", "f(a, a, T200)"},
      {"binding_104_unread", "f(T1, T104) [with " + many_bindings(104) + "]", "f(a, T104)"},
      // Several clauses: the last one first, one pass each.
      {"two_clauses", "f<T1>(A<U1> [with U1=char]) [with T1=int]", "f<int>(A<char>)"},
      {"clause_inside_value_of_later", "f(T1) [with T1=U1] [with U1=int]", "f(int)"},
      {"three_clauses", "a(T1) [with T1=U1*] [with U1=V1&] [with V1=int]", "a(int&*)"},
      {"second_clause_malformed", "f(T1) [with T1=int] g(U1) [with U1", "f(int) g(U1)"},
      {"second_clause_runs_to_end", "f(T1) [with T1=int] g(U1) [with U1=", "f(int) g()"},
      // Past the 1024-byte work buffers: the pass is run again at its size.
      {"long_result_of_two_clauses",
       "f(" + repeat("T1", 40, ", ") + ") [with T1=U1] [with U1=" + kLongValue + "]",
       "f(" + repeat(kLongValue, 40, ", ") + ")"},
  };
}

class Simplify : public testing::TestWithParam<Case> {};

TEST_P(Simplify, ExactText) {
  const Case& c = GetParam();
  Result r = run(c.text, static_cast<uint32_t>(c.want.size() + 1));
  EXPECT_EQ(r.overflow, 0);
  EXPECT_EQ(r.text, c.want);
  EXPECT_EQ(r.needed, c.want.size() + 1);
}

// Every capacity below the needed size overflows and reports that size;
// the needed size itself gives the text.
TEST_P(Simplify, CapacityProtocol) {
  const Case& c = GetParam();
  const uint32_t needed = static_cast<uint32_t>(c.want.size() + 1);
  for (uint32_t capacity = 0; capacity <= needed; ++capacity) {
    Result r = run(c.text, capacity);
    ASSERT_EQ(r.needed, needed) << "capacity " << capacity;
    ASSERT_EQ(r.overflow, capacity < needed ? 1 : 0) << "capacity " << capacity;
    if (capacity == needed) {
      EXPECT_EQ(r.text, c.want);
    }
  }
  // A buffer larger than needed also gives the text.
  Result big = run(c.text, needed + 100);
  EXPECT_EQ(big.text, c.want);
  EXPECT_EQ(big.needed, needed);
}

INSTANTIATE_TEST_SUITE_P(Cases, Simplify, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.label; });

TEST(SimplifyLimits, NullTextAndNullBuffer) {
  int overflow = -1;
  uint32_t needed = 0;
  char out[4] = "xyz";
  simplify_demangled_name(nullptr, out, sizeof out, &overflow, &needed);
  EXPECT_EQ(overflow, 0);
  EXPECT_EQ(needed, 1u);
  EXPECT_STREQ(out, "");
  simplify_demangled_name("f(T1) [with T1=int]", nullptr, 100, &overflow, &needed);
  EXPECT_EQ(overflow, 1);
  EXPECT_EQ(needed, 7u);
}

// Clauses that double the text with every pass: once the result would pass
// the work limit, the text comes back unchanged.
TEST(SimplifyLimits, DoublingClausesGiveTheTextUnchanged) {
  std::string text = "f(T1 T1)";
  for (int i = 30; i >= 1; --i)
    text += " [with T" + std::to_string(i) + "=T" + std::to_string(i + 1) + " T" +
            std::to_string(i + 1) + "]";
  Result r = run(text, static_cast<uint32_t>(text.size() + 1));
  EXPECT_EQ(r.overflow, 0);
  EXPECT_EQ(r.text, text);
  EXPECT_EQ(r.needed, text.size() + 1);
  // Below the limit the same shape is simplified: 2 * 2^3 copies of T4.
  std::string small = "f(T1 T1) [with T3=T4 T4] [with T2=T3 T3] [with T1=T2 T2]";
  EXPECT_EQ(run(small, 200).text, "f(" + repeat("T4", 16, " ") + ")");
}

// A pass may build a new clause out of a value ("[" + "with "); more passes
// than the text had clauses give the text unchanged.
TEST(SimplifyLimits, ClauseBuiltByAValueGivesTheTextUnchanged) {
  std::string text = "a [T1 [with T1=with ] [with U1=x]";
  Result r = run(text, 100);
  EXPECT_EQ(r.text, text);
}

TEST(SimplifyLimits, WorkBufferAllocationFailureEndsTheProcess) {
  auto r = testsupport::run_child(
      kProbe, {kProbe, "simplify-oom"},
      {"ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=0"});
  EXPECT_EQ(r.exit_status, 3);
  // Lines of the sanitizer's own ("==pid==WARNING: ... failed to allocate")
  // are not ours.
  std::string ours;
  for (size_t at = 0; at < r.err.size();) {
    size_t end = r.err.find('\n', at);
    end = end == std::string::npos ? r.err.size() : end + 1;
    if (r.err.compare(at, 2, "==") != 0) ours += r.err.substr(at, end - at);
    at = end;
  }
  EXPECT_EQ(ours, "Out of memory\n");
  EXPECT_EQ(r.out, "");
}

// Random and mutated texts, each in a heap block of exactly its length, at
// random capacities in blocks of exactly that size: the sanitizers catch
// any read or write outside them, and the needed size never depends on the
// capacity.
TEST(SimplifyLimits, FuzzedTexts) {
  std::mt19937 rng(1214);
  std::vector<std::string> seeds;
  for (const Case& c : cases())
    if (c.text.size() < 200) seeds.push_back(c.text);
  const std::vector<const char*> pieces = {
      "T1", "U_1_2", "N3", " [with ",  "]",         "=",         ", ", "...", "<",   ">",  "(", ")",
      "[",  "&",     "&&", "operator", "operator ", "::[lambda", " ",  "::",  "T+1", "T 1"};
  for (int i = 0; i < 20000; ++i) {
    std::string s = testsupport::mutated_text(rng, i, seeds, pieces, 24);
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    int overflow = 0;
    uint32_t needed = 0;
    simplify_demangled_name(copy, nullptr, 0, &overflow, &needed);
    ASSERT_GE(needed, 1u);
    uint32_t capacity = static_cast<uint32_t>(rng() % (needed + 1));
    char* out = new char[capacity == 0 ? 1 : capacity];
    uint32_t again = 0;
    simplify_demangled_name(copy, out, capacity, &overflow, &again);
    EXPECT_EQ(again, needed) << s;
    EXPECT_EQ(overflow, capacity < needed ? 1 : 0) << s;
    if (!overflow) {
      EXPECT_EQ(std::strlen(out) + 1, needed) << s;
    }
    delete[] out;
    delete[] copy;
  }
}

}  // namespace
