// The demangler: hand-derived names and texts, the buffer protocol, the
// compressed form's retries, the convenience entry points, the transcribed
// tables, and hostile input under the sanitizers.
#include "elf/demangle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "elf/simplify_demangled.h"
#include "support/mutate.h"

namespace {

// What one demangle call reported. The text stays empty when the capacity was 0, because no buffer
// was passed then.
struct Decoded {
  int error;
  int overflow;
  // Bytes the call asks for, terminating zero included: "f()" needs 4.
  uint64_t needed;
  std::string text;
};

// Decodes into a heap block of exactly capacity bytes.
Decoded run(const std::string& name, uint64_t capacity) {
  // new char[capacity] gives the sanitizers a block that ends exactly at the capacity, so a write
  // one byte past it is reported. Capacity 0 still allocates one byte, but the call below receives
  // a null pointer instead of it.
  char* buffer = new char[capacity == 0 ? 1 : capacity];
  // Starting error and overflow at -1 shows up a call that leaves them unset, since the tests
  // compare them with 0 or 1.
  Decoded d{-1, -1, 0, ""};
  demangle(name.c_str(), capacity == 0 ? nullptr : buffer, capacity, &d.error, &d.overflow,
           &d.needed);
  // strnlen stops at the capacity, so output that lacks its terminating zero gives a wrong text
  // here and not a read past the block.
  if (capacity != 0) d.text.assign(buffer, strnlen(buffer, capacity));
  delete[] buffer;
  return d;
}

// Passes a decoded text through the simplifier. An overflow comes back as a marker that equals no
// expected text in the table, so the comparing test fails with a readable message.
std::string simplified(const std::string& text) {
  // The simplified form can be longer than its input, hence the spare 64 characters: "f<T1>()
  // [with T1...=int]" has 24 characters, and "f<__parameter_pack__<int>>()" has 28.
  std::vector<char> out(text.size() + 64);
  int overflow = 0;
  uint32_t needed = 0;
  simplify_demangled_name(text.c_str(), out.data(), static_cast<uint32_t>(out.size()), &overflow,
                          &needed);
  return overflow ? "<overflow>" : std::string(out.data());
}

// One table entry: a mangled name, the text it must decode to and the simplified form of that
// text. The pointers are to string literals, so copying a Row into a test parameter is cheap and
// stays valid.
struct Row {
  const char* name;
  const char* text;
  const char* simple;  // through the simplifier; null: the same as text
};

// googletest finds this overload by the argument's type and prints a failing parameter by its
// mangled name. Without it, the parameter would be shown as the raw bytes of three pointers.
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

// Three tests share this table: Text decodes each row, EveryCapacity repeats the uncompressed ones
// at each buffer size, and FuzzedNames uses the names as seeds. A new row therefore has to hold in
// all three. Lengths inside a name must be counted by hand: in f__10A__tm__2_iFv the 10 covers
// A__tm__2_i, and the inner 2 covers _i with its underscore. A wrong count changes what is
// decoded.
const Row kRows[] = {
    // The worked shapes.
    {"f__1AFi", "A::f(int)", nullptr},
    {"__ct__1AFv", "A::A()", nullptr},
    {"__vtbl__1A", "virtual_function_table_for_A", nullptr},
    // Top-level forms.
    {"f__Fv", "f()", nullptr},
    {"x__1A", "A::x", nullptr},
    {"x__Q2_1A1B", "A::B::x", nullptr},
    {"plain", "plain", nullptr},
    {"f__Fv$fastcc", "f()", nullptr},
    {"__stdr__abc", "__stdr__abc", nullptr},
    {"__qxrfoo__Fv", "__qxrfoo()", nullptr},
    {"..fbeg..f__Fv", "..fbeg.. for f()", nullptr},
    {"..fend..f__Fv", "..fend.. for f()", nullptr},
    {"__qxr_wrap__f__Fv", "automatic_wrapper_for_f()", nullptr},
    {"__STV__2abc", "ab", nullptr},
    {"__STF__3abcdef", "abc", nullptr},
    {"__CBI__f__Fv", "can-be-instantiated_flag_for_f()", nullptr},
    {"__DNI__f__Fv", "do-not-instantiate_flag_for_f()", nullptr},
    {"__TIR__f__Fv", "template-instantiation-request_flag_for_f()", nullptr},
    {"__LSG__x", "initialization_guard_variable_for_x", nullptr},
    {"__SDG__x__1A", "initialization_guard_variable_for_A::x", nullptr},
    {"__THI__x", "thread_local_initialization_routine_for_x", nullptr},
    {"__IFV__x", "ifunc_variable_for_x", nullptr},
    {"__IFV____IFC__x", "ifunc_variable_for_ifunc_function_for_x", nullptr},
    {"__RES____IFC__f__Fv", "resolver_function_for_ifunc_function_for_f()", nullptr},
    {"__IFC__f__Fv", "ifunc_function_for_f()", nullptr},
    {"__TGT__avx__f__Fv", "f() __attribute__((target(avx)))", nullptr},
    {"__TWR__x", "thread_local_wrapper_for_x", nullptr},
    {"__TID_i", "type_identifier_for_int", nullptr},
    {"__T_1A", "typeinfo_for_A", nullptr},
    {"__T_PFi_v", "typeinfo_for_void (*)(int)", nullptr},
    {"__VFE__1A__f__Fv", "surrogate_in_class_A_for_f()", nullptr},
    {"__Q2_1A1B", "A::B", nullptr},
    {"__Q2_10A__tm__2_i1B", "A<int>::B", nullptr},
    {"__12abc", "abc", nullptr},
    {"__1_2_xyz", "xyz", nullptr},
    {"__f_static_in_g", "f", nullptr},
    // A "_static_in_" name whose inner part does not decode: the inner part.
    {"__f__FZ_static_in_g", "f__FZ", nullptr},
    // Virtual-table paths.
    {"__vtbl__1A__1B", "virtual_function_table_for_A_in_B", nullptr},
    {"__vtbl__1A__1B__A1", "virtual_function_table_for_A_in_B (ambiguous)", nullptr},
    {"__vtbl__Q2_1A1B", "virtual_function_table_for_A::B", nullptr},
    // Constructors, destructors, members.
    {"__dt__1AFv", "A::~A()", nullptr},
    {"__ct__Q2_1A1BFv", "A::B::B()", nullptr},
    {"__dt__Q2_1A1BFv", "A::B::~B()", nullptr},
    {"__st__1A", "A::A[static]", nullptr},
    {"__dn__1A", "~A", nullptr},
    {"__dn__Q2_1A1B", "A::~B", nullptr},
    {"f__1ASFv", "A::f()", nullptr},
    {"f__1AFv_i", "int A::f()", nullptr},
    {"f__1ACFv", "A::f() const", nullptr},
    {"f__1ACFv_i", "int A::f() const", nullptr},
    {"f__1AF_Rv", "A::f()&", nullptr},
    {"f__1AO1BFv", "A::f [overriding function in B] ()", nullptr},
    // Operators and conversion operators, with the back-off.
    {"__pl__1AFRC1A", "A::operator +(const A &)", nullptr},
    {"__as__1AFRC1A", "A::operator =(const A &)", nullptr},
    {"__aor__1AFi", "A::operator |=(int)", nullptr},
    {"__nwa__FUl", "operator new[](unsigned long)", nullptr},
    {"__li3_km__FPCc", "operator \"\"_km(const char *)", nullptr},
    {"__opi__1AFv", "A::operator int()", nullptr},
    {"__op1A__1BFv", "B::operator A()", nullptr},
    {"__opi_x__1AFv", "A::__opi_x()", nullptr},
    // Local entities.
    {"x__L1__f__Fv", "f()::x (instance 1)", nullptr},
    {"v__L2__g__FiT1", "g(int, int)::v (instance 2)", nullptr},
    // Unnamed types, lambdas, ABI tags, structured bindings.
    {"__Ut1__Fv", "[unnamed type (instance 1)]()", nullptr},
    {"__Ul1_Fv__Fv", "[lambda() (instance 1)]()", nullptr},
    {"__Ud2_3_Fv__Fv", "[lambda() in default argument 3 (from end) (instance 2)]()", nullptr},
    {"__ab3cxx__ab2yyf__Fv", "[abi:cxx,yy]f()", nullptr},
    {"__SBC__a__b____", "structured binding for [a,b]", nullptr},
    // Templates, with the clause and through the simplifier.
    {"f__tm__2_i__FZ1Z", "f<T1>(T1) [with T1=int]", "f<int>(int)"},
    {"f__10A__tm__2_iFv", "A<T1>::f() [with T1=int]", "A<int>::f()"},
    {"f__10A__pt__2_iFv", "A<int>::f()", nullptr},
    {"__ct__10A__tm__2_iFv", "A<T1>::A<int>() [with T1=int]", "A<int>::A<int>()"},
    {"__dt__10A__tm__2_iFv", "A<T1>::~A<int>() [with T1=int]", "A<int>::~A<int>()"},
    {"f__tm__3_Ui__Fv", "f<T1>() [with T1=unsigned int]", "f<unsigned int>()"},
    {"f__tm__4_Z1Z__Fv", "f<T1>() [with T1=T1]", "f<T1>()"},
    {"f__ps__2_i__tm__2_c__Fv", "f<int>() [with T1=char]", "f<int>()"},
    {"f__tm__2_i__S__1AFv", "A::f<T1>() [with T1=int]", "A::f<int>()"},
    {"f__tm__10___pk__2_i__Fv", "f<T1>() [with T1...=int]", "f<__parameter_pack__<int>>()"},
    {"f__tm__11___pk__3_ic__Fv", "f<T1>() [with T1...=int, char]",
     "f<__parameter_pack__<int, char>>()"},
    // Levels of parameter names: the class's lists, the function's, deeper
    // entities inside constants, and references written with their level.
    {"f__tm__2_i__10B__tm__2_cFv", "B<T1>::f<U1>() [with T1=char, U1=int]", "B<char>::f<int>()"},
    {"f__10B__tm__2_cFZ1Z", "B<T1>::f(T1) [with T1=char]", "B<char>::f(char)"},
    {"f__tm__2_i__10B__tm__2_cFZ1ZZ1_2Z", "B<T1>::f<U1>(T1, U1) [with T1=char, U1=int]",
     "B<char>::f<int>(char, int)"},
    {"f__tm__18_X14g__tm__2_i__Fv__Fv", "f<N1>() [with N1=&g<U1>() [with U1=int]]",
     "f<&g<int>()>()"},
    {"f__tm__6_Z1_4Z__Fv", "f<T1>() [with T1=T_4_1]", "f<T_4_1>()"},
    {"f__tm__7_XZ1_5Z__Fv", "f<N1>() [with N1=N_5_1]", "f<N_5_1>()"},
    // A "__S" mark in the class: its lists up to the mark print their
    // arguments, and no clause follows.
    {"f__13A__tm__2_i__SFv", "A<int>::f()", nullptr},
    {"__T_Q2_10A__tm__2_i10B__tm__2_c", "typeinfo_for_A<int>::B<char>", nullptr},
    // Types.
    {"f__FPCc", "f(const char *)", nullptr},
    {"f__FCPi", "f(int *const)", nullptr},
    {"f__FCPCc", "f(const char *const)", nullptr},
    {"f__FPFi_v", "f(void (*)(int))", nullptr},
    {"f__FPA3_i", "f(int (*)[3])", nullptr},
    {"f__FRA3_i", "f(int (&)[3])", nullptr},
    {"f__FA0_i", "f(int [])", nullptr},
    {"f__FPA0_i", "f(int (*)[])", nullptr},
    {"f__FA_CiL_1_3_i", "f(int [(int)3])", nullptr},
    {"f__FM1Ai", "f(int A::*)", nullptr},
    {"f__FM1AFv_i", "f(int (A::*)())", nullptr},
    {"f__FPFDoi_v", "f(void (*)(int) noexcept)", nullptr},
    {"f__FPF_Ri_v", "f(void (*)(int)&)", nullptr},
    {"f__FQ2_1A1B", "f(A::B)", nullptr},
    {"f__FU3fooi", "f(foo int)", nullptr},
    {"f__FDpi", "f(int...)", nullptr},
    {"f__Fti", "f(typeof(int))", nullptr},
    {"f__FHhi", "f(int ^)", nullptr},
    {"f__FHii", "f(interior_ptr<int>)", nullptr},
    {"f__Fm16", "f(__int128)", nullptr},
    {"f__Fm1", "f(__int8)", nullptr},
    {"f__Fmf10", "f(__float80)", nullptr},
    {"f__FBSi", "f(vector signed int)", nullptr},
    {"f__FBV4_Sc", "f(__vector[4] signed char)", nullptr},
    {"f__Fa16_f", "f(__attribute__((vector_size(16))) float)", nullptr},
    {"f__FBp", "f(vector pixel)", nullptr},
    {"f__FBE32SL", "f(__ev256_s64__)", nullptr},
    // Parameter lists: repeats and the ellipsis.
    {"g__FiT1", "g(int, int)", nullptr},
    {"f__FiN21", "f(int, int, int)", nullptr},
    {"f__Fie", "f(int, ...)", nullptr},
    {"f__Fve", "f(...)", nullptr},
    // Constants.
    {"f__tm__7_XCiL11__Fv", "f<N1>() [with N1=(int)1]", "f<(int)1>()"},
    {"f__tm__8_XCiL2n1__Fv", "f<N1>() [with N1=(int)-1]", "f<(int)-1>()"},
    {"f__tm__11_XCdL_3_1d5__Fv", "f<N1>() [with N1=(double)1.5]", "f<(double)1.5>()"},
    {"f__tm__7_XCbL10__Fv", "f<N1>() [with N1=false]", "f<false>()"},
    {"f__tm__7_XCbL12__Fv", "f<N1>() [with N1=true]", "f<true>()"},
    {"f__tm__7_XCjL10__Fv", "f<N1>() [with N1=__nullptr]", "f<__nullptr>()"},
    {"f__tm__7_XCnL10__Fv", "f<N1>() [with N1=nullptr]", "f<nullptr>()"},
    {"f__tm__10_XCxfL1112__Fv", "f<N1>() [with N1=(_Complex float)(1+2i)]",
     "f<(_Complex float)(1+2i)>()"},
    {"f__tm__4_X1x__Fv", "f<N1>() [with N1=&x]", "f<&x>()"},
    {"f__tm__5_XZ1Z__Fv", "f<N1>() [with N1=N1]", "f<N1>()"},
    {"f__tm__17_XCM1AiLM0_L1n_1x__Fv", "f<N1>() [with N1=&A::x]", "f<&A::x>()"},
    {"f__tm__15_XCM1AiLM0_L10___Fv", "f<N1>() [with N1=(int A::*const)0]", "f<(int A::*const)0>()"},
    {"f__tm__19_XCM1AFv_iLM0_L204___Fv", "f<N1>() [with N1=&A::virtual-function-04]",
     "f<&A::virtual-function-04>()"},
    {"f__tm__8_XCPCcLS__Fv", "f<N1>() [with N1=(const char *)\"...\"]",
     "f<(const char *)\"...\">()"},
    // Expressions.
    {"f__tm__15_XOpl2CiL11Z1ZO__Fv", "f<N1>() [with N1=((int)1)+N1]", "f<((int)1)+N1>()"},
    {"f__tm__12_XOnt1CiL11O__Fv", "f<N1>() [with N1=!((int)1)]", "f<!((int)1)>()"},
    {"f__tm__15_XOmi1CiL_2_15O__Fv", "f<N1>() [with N1=-((int)15)]", "f<-((int)15)>()"},
    {"f__tm__22_XOqs3I1_1ICiL11CiL12O__Fv",
     "f<N1>() [with N1=param#1[up 1 level]?((int)1):((int)2)]",
     "f<param#1[up 1 level]?((int)1):((int)2)>()"},
    {"f__tm__17_XOcl2I1_2ICiL11O__Fv", "f<N1>() [with N1=param#1[up 2 levels]((int)1)]",
     "f<param#1[up 2 levels]((int)1)>()"},
    {"f__tm__12_XOcl1I0_0IO__Fv", "f<N1>() [with N1=this()]", "f<this()>()"},
    {"f__tm__12_XOpp1I1_1IO__Fv", "f<N1>() [with N1=param#1[up 1 level]++]",
     "f<param#1[up 1 level]++>()"},
    {"f__tm__17_XOvc2I1_1ICiL11O__Fv", "f<N1>() [with N1=param#1[up 1 level][((int)1)]]",
     "f<param#1[up 1 level][((int)1)]>()"},
    {"f__tm__17_XOsb2I1_1ICiL11O__Fv", "f<N1>() [with N1=param#1[up 1 level][(int)1]]",
     "f<param#1[up 1 level][(int)1]>()"},
    {"f__tm__13_XOcsi1CiL11O__Fv", "f<N1>() [with N1=(int)((int)1)]", "f<(int)((int)1)>()"},
    {"f__tm__18_XOcsi2CiL11CiL12O__Fv", "f<N1>() [with N1=int((int)1, (int)2)]",
     "f<int((int)1, (int)2)>()"},
    {"f__tm__13_XOsci1CiL11O__Fv", "f<N1>() [with N1=static_cast<int>(((int)1))]",
     "f<static_cast<int>(((int)1))>()"},
    {"f__tm__8_XOszi0O__Fv", "f<N1>() [with N1=sizeof(int)]", "f<sizeof(int)>()"},
    {"f__tm__8_XOsze0O__Fv", "f<N1>() [with N1=sizeof(expr)]", "f<sizeof(expr)>()"},
    {"f__tm__13_XOszX1CiL11O__Fv", "f<N1>() [with N1=sizeof(((int)1))]", "f<sizeof(((int)1))>()"},
    {"f__tm__8_XOtyi0O__Fv", "f<N1>() [with N1=typeid(int)]", "f<typeid(int)>()"},
    {"f__tm__7_XOtw0O__Fv", "f<N1>() [with N1=throw ]", "f<throw >()"},
    {"f__tm__15_XObi_5_1CiL11O__Fv", "f<N1>() [with N1=builtin-operation-5((int)1)]",
     "f<builtin-operation-5((int)1)>()"},
    {"f__tm__12_XOdl1I1_1IO__Fv", "f<N1>() [with N1=delete param#1[up 1 level]]",
     "f<delete param#1[up 1 level]>()"},
    {"f__tm__13_XOdlg1I1_0IO__Fv", "f<N1>() [with N1=::delete param#1]", "f<::delete param#1>()"},
    {"f__tm__8_XOnw0iO__Fv", "f<N1>() [with N1=new int]", "f<new int>()"},
    {"f__tm__13_XOnw1I1_1IiO__Fv", "f<N1>() [with N1=new (param#1[up 1 level]) int]",
     "f<new (param#1[up 1 level]) int>()"},
    {"f__tm__16_XOnw0ibi1CiL11O__Fv", "f<N1>() [with N1=new int{(int)1}]", "f<new int{(int)1}>()"},
    {"f__tm__13_XOtli1CiL11O__Fv", "f<N1>() [with N1=int{(int)1}]", "f<int{(int)1}>()"},
    {"f__tm__16_XOil1di1aCiL11O__Fv", "f<N1>() [with N1={.a=(int)1}]", "f<{.a=(int)1}>()"},
    {"f__tm__19_XOil1dxCiL11CiL12O__Fv", "f<N1>() [with N1={[(int)1]=(int)2}]",
     "f<{[(int)1]=(int)2}>()"},
    {"f__tm__18_XOfLplI1_1ICiL11O__Fv", "f<N1>() [with N1=(param#1[up 1 level]+...+((int)1))]",
     "f<(param#1[up 1 level]+...+((int)1))>()"},
    {"f__tm__13_XOfrplI1_1IO__Fv", "f<N1>() [with N1=(param#1[up 1 level]+...)]",
     "f<(param#1[up 1 level]+...)>()"},
    {"f__tm__13_XOflplI1_1IO__Fv", "f<N1>() [with N1=(...+param#1[up 1 level])]",
     "f<(...+param#1[up 1 level])>()"},
    {"f__tm__12_XOnx1CiL11O__Fv", "f<N1>() [with N1=noexcept(((int)1))]",
     "f<noexcept(((int)1))>()"},
    {"f__tm__12_XOrl1CiL11O__Fv", "f<N1>() [with N1=__real(((int)1))]", "f<__real(((int)1))>()"},
    // Compressed names.
    {"__CPR7__f__1AFi", "A::f(int)", nullptr},
    {"__CPR9__f__1AFiJ3J", "A::f(int, A)", nullptr},
    {"__CPR5__JJ__Fv", "J()", nullptr},
};

class Demangle : public testing::TestWithParam<Row> {};

// A capacity of 4096 exceeds every text in the table, so overflow has to be 0 and a failure here
// concerns the decoding, not the buffer.
TEST_P(Demangle, Text) {
  const Row& r = GetParam();
  Decoded d = run(r.name, 4096);
  EXPECT_EQ(d.error, 0);
  EXPECT_EQ(d.overflow, 0);
  EXPECT_EQ(d.text, r.text);
  // The simplifier gets the decoded text, not the expected one, so a wrong decoding usually fails
  // this line as well. A null simple form means the simplifier has to leave the text as it is.
  EXPECT_EQ(simplified(d.text), r.simple != nullptr ? r.simple : r.text);
}

// Each row becomes a test of its own, numbered by its position in the table, so a row inserted in
// the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Rows, Demangle, testing::ValuesIn(kRows));

// Every capacity from 0 to the needed size: overflow (and error) below it,
// the text at it, the same needed size each time. Compressed names are
// checked on their own below.
TEST(DemangleProtocol, EveryCapacity) {
  for (const Row& r : kRows) {
    // The exact relation between text and needed size tested here does not hold for compressed
    // names: "A::f(int)" takes 10 bytes, yet its compressed form asks for 18.
    if (demangle_is_compressed(r.name)) continue;
    const uint64_t needed = std::strlen(r.text) + 1;
    // Both ends are included. For "f()" the needed size is 4, so capacities 0 to 3 must overflow
    // and 4 must succeed.
    for (uint64_t capacity = 0; capacity <= needed; ++capacity) {
      Decoded d = run(r.name, capacity);
      // ASSERT leaves the test at the first mismatch; otherwise one wrong size would be reported
      // again for each capacity of the row.
      ASSERT_EQ(d.needed, needed) << r.name << " capacity " << capacity;
      ASSERT_EQ(d.overflow, capacity < needed ? 1 : 0) << r.name << " capacity " << capacity;
      // These names are well formed, so lack of room is the one cause of an error, and the two
      // flags have to agree.
      ASSERT_EQ(d.error, d.overflow) << r.name << " capacity " << capacity;
      if (capacity == 1) {
        // One byte has room for the terminating zero alone. An empty text shows that it was
        // written even though the call overflowed.
        EXPECT_EQ(d.text, "");
      }
      if (capacity == needed) {
        EXPECT_EQ(d.text, r.text);
      }
    }
  }
}

// A compressed name whose expansion does not fit first reports the
// expansion and one character; the second call reports the whole; the
// third decodes.
TEST(DemangleProtocol, CompressedNameNeedsTwoRetries) {
  // Four bytes cannot hold the expansion f__1AFi, which takes 8 with its terminating zero. The
  // text is not decoded at this point, so it counts as 0 in the sum below.
  Decoded first = run("__CPR7__f__1AFi", 4);
  EXPECT_EQ(first.error, 1);
  EXPECT_EQ(first.overflow, 1);
  EXPECT_EQ(first.needed, 9u);  // 0 + 1 + 7 + 1
  // The size just reported is passed back, as a caller would do. Nine bytes hold the expansion but
  // leave one for the text, so a caller that retries only once still fails; it has to repeat until
  // overflow is 0.
  Decoded second = run("__CPR7__f__1AFi", first.needed);
  EXPECT_EQ(second.overflow, 1);
  EXPECT_EQ(second.needed, 18u);  // "A::f(int)" 9 + 1 + 7 + 1
  Decoded third = run("__CPR7__f__1AFi", second.needed);
  EXPECT_EQ(third.error, 0);
  EXPECT_EQ(third.overflow, 0);
  EXPECT_EQ(third.text, "A::f(int)");
  // The needed size stays at 18 after success: 10 bytes for the text and 8 for the expansion, each
  // with its terminating zero. For a compressed name it is therefore not the length of the result.
  EXPECT_EQ(third.needed, 18u);
}

// When the inner part of a "_static_in_" name does not decode, the needed size is that of the
// fallback text: "f__FZ" has 5 characters, and the terminating zero makes 6.
TEST(DemangleProtocol, StaticInFallbackNeedsItsOwnSize) {
  Decoded small = run("__f__FZ_static_in_g", 3);
  EXPECT_EQ(small.error, 1);
  EXPECT_EQ(small.overflow, 1);
  EXPECT_EQ(small.needed, 6u);
}

// Names that must be refused even with a large buffer. Several differ by one detail from a row
// that decodes: f__1AFi has seven characters, so __CPR7__ before it is accepted, while 6, 8, or a
// 7 without the underscores after it are not. Likewise T1 after one parameter repeats it, but T0
// and T2 name no earlier parameter.
TEST(DemangleFails, Names) {
  const char* names[] = {
      "__qxrcallpatch_f__Fv",
      "__qxrAfar_x",
      "__qxrTfar_x",  // refused prefixes
      "f__Fvx",       // text left over
      "f__Fv$fastccx",
      "__Ut0__Fv",
      "__Ul0_Fv__Fv",
      "__Ud0_1_Fv__Fv",  // numbered 0
      "f__FiT0",
      "f__FiT2",
      "f__FiT1T2",
      "f__FN21i",  // bad repeats
      "f__FU0i",   // vendor qualifier of length 0
      "f__FDr",
      "f__FHxi",
      "f__FBq",
      "f__FBE32q",
      "f__FBV4c",  // bad codes
      "f__Fz",
      "f__FD9",
      "f__Fmf12",
      "f__tm__17_XObi_100_1CiL11O__Fv",  // builtin-operation 100
      "f__tm__5_XCiL__Fv",               // literal without digits
      "f__tm__4_XLi__Fv",                // literal without its type
      "__CPR__f__Fv",
      "__CPR7f__1AFi",
      "__CPR8__f__1AFi",
      "__CPR6__f__1AFi",
      "__CPR9__f__1AFiJ9J",
      "__CPR9__f__1AFiJ1J",  // references past or not at a length
      "__CPR2000000__x",     // expansion beyond any real name
      "__vtbl__2A",
      "__TGT__avx",
      "__TGT__avx__",
      "__VFE__1Af__Fv",
      "__2_x",
      "__2-x",
      "__SBC__a__b___x",
      "__SBC__ab",
      "f__1A__L1",
      "__ab0x__Fv",
  };
  for (const char* n : names) {
    Decoded d = run(n, 4096);
    // The message includes whatever text came out, which shows how far a wrongly accepted name was
    // read.
    EXPECT_EQ(d.error, 1) << n << " -> " << d.text;
  }
}

// Names whose nesting grows with their length. A decoder that recursed once per level without a
// limit could exhaust the stack and end the whole test program, so the error has to come back as
// an ordinary result.
TEST(DemangleLimits, DeepNestingFailsWithoutStackOverflow) {
  const std::string deep[] = {
      "f__F" + std::string(100000, 'P') + "i",
      "f__F" + std::string(100000, 'R') + "i",
      "f__F" +
          [] {
            // The repeating constructor of std::string takes a single character, so the two-letter
            // unit is appended in a loop: 50000 times "PF" makes 100000 characters, as long as the
            // other cases.
            std::string s;
            for (int i = 0; i < 50000; ++i) s += "PF";
            return s;
          }() +
          "v",
      "x__" + std::string(100000, 'Q'),
  };
  for (const std::string& name : deep) {
    Decoded d = run(name, 256);
    // Only the first 20 characters go into the message, as the names are around 100000 long.
    EXPECT_EQ(d.error, 1) << name.substr(0, 20);
  }
}

TEST(DemangleLimits, LengthsFromTheNameAreHeldToIt) {
  // A "__STV__" length past the name's end reads up to the end only.
  EXPECT_EQ(run("__STV__99abc", 64).text, "abc");
  // Counts larger than the characters left fail.
  EXPECT_EQ(run("f__tm__13_XOcl9I1_1IO__Fv", 64).error, 1);
}

// Random and mutated names, each in a heap block of exactly its length,
// decoded at random capacities into blocks of exactly that size.
TEST(DemangleLimits, FuzzedNames) {
  // The fixed seed gives the same generator output on each run, so a failing name comes up again.
  std::mt19937 rng(29);
  std::vector<std::string> seeds;
  for (const Row& r : kRows) seeds.push_back(r.name);
  // Marks and fragments of the kind found in the names above, given to the mutator along with the
  // seeds so that mutated names can still reach the deeper parts of the decoder.
  const std::vector<const char*> pieces = {
      "__",  "F",      "Q2_", "1A",    "tm__", "__tm__2_i", "X", "O", "L",  "C",   "P",  "Z1Z",
      "__S", "__ps__", "J3J", "__CPR", "__L",  "1",         "_", "e", "T1", "N21", "op", "I1_1I"};
  // The steady clock is not moved by changes to the system time, which could otherwise upset the
  // limit checked after the loop.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 20000; ++i) {
    std::string s = testsupport::mutated_text(rng, i, seeds, pieces, 16);
    // The name is copied out of the std::string because a string may own more memory than its
    // length, and a read past the terminating zero could then go unnoticed. This block ends right
    // after that zero.
    char* copy = new char[s.size() + 1];
    std::memcpy(copy, s.c_str(), s.size() + 1);
    // Capacities run from 0 to 79, so the null buffer, overflowing buffers and roomy ones all come
    // up.
    uint64_t capacity = rng() % 80;
    char* out = new char[capacity == 0 ? 1 : capacity];
    int error = 0, overflow = 0;
    uint64_t needed = 0;
    demangle(copy, capacity == 0 ? nullptr : out, capacity, &error, &overflow, &needed);
    // Even a name that fails to decode must ask for at least the terminating zero.
    EXPECT_GE(needed, 1u);
    // This holds in one direction only: an overflow implies an error, but a malformed name gives
    // an error without an overflow.
    if (overflow) {
      EXPECT_EQ(error, 1) << s;
    }
    // Success promises a terminated text inside the buffer. The strict comparison also rules out
    // success at capacity 0, where not even the zero fits.
    if (!error) {
      EXPECT_LT(std::strlen(out), capacity) << s;
    }
    delete[] out;
    delete[] copy;
  }
  // 120 seconds for 20000 names allows 6 ms each on average, which is meant to catch decoding time
  // that explodes with the input. The check runs after the loop, so a call that does not return
  // would hang the test, not fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

TEST(DemangleTables, CountsAndTryOrder) {
  int32_t n = 0;
  const DmgOperator* ops = dmg_operator_table(&n);
  // ASSERT is needed because the lines below index up to 83; with a shorter table they would read
  // past its end. The spot checks at both ends and at two neighbours inside notice a row that was
  // added, dropped or moved.
  ASSERT_EQ(n, 84);
  EXPECT_STREQ(ops[0].code, "apl");
  EXPECT_STREQ(ops[42].code, "rf");
  EXPECT_STREQ(ops[43].code, "cl");
  EXPECT_STREQ(ops[83].code, "fL");
  EXPECT_STREQ(ops[7].text, "|=");
  // A three-letter code comes before any two-letter code it begins with.
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < i; ++j)
      if (std::strlen(ops[j].code) == 2 && std::strlen(ops[i].code) == 3) {
        EXPECT_NE(std::strncmp(ops[i].code, ops[j].code, 2), 0) << ops[i].code;
      }
  int32_t taken = 0;
  // The longest code has to win. If "nw" matched first, "nwa" would be read as plain new with 2
  // characters taken, and the a would be left to be parsed as something else.
  EXPECT_STREQ(dmg_operator_code("nwa", &taken)->text, "new[]");
  EXPECT_EQ(taken, 3);
  EXPECT_STREQ(dmg_operator_code("nw", &taken)->text, "new");
  EXPECT_EQ(taken, 2);
  EXPECT_STREQ(dmg_operator_code("oo", &taken)->text, "||");
  EXPECT_STREQ(dmg_operator_code("li", &taken)->text, "\"\"");
  EXPECT_EQ(dmg_operator_code("zz", &taken), nullptr);
  // The count still reads 2 after a failed lookup, so only the null result tells the caller that
  // no code matched.
  EXPECT_EQ(taken, 2);
  int32_t b = 0;
  const DmgBasicType* basics = dmg_basic_type_table(&b);
  // As with the operators, the count is asserted first because the checks below index up to 28.
  ASSERT_EQ(b, 31);
  EXPECT_STREQ(basics[0].code, "b");
  EXPECT_STREQ(basics[14].code, "t");
  // This entry takes a type as its argument, as the row f__Fti shows with "typeof(int)".
  EXPECT_EQ(basics[14].kind, DMG_BASIC_TYPE_ARG);
  EXPECT_STREQ(basics[28].code, "Y");
  EXPECT_STREQ(basics[28].close, "))");
}

TEST(DemangleEntryPoints, ConvenienceForms) {
  int changed = -1;
  // The last argument decides whether the return type is printed: f__1AFv_i gives "int A::f()" in
  // the table, but "A::f()" below, where 1 is passed.
  EXPECT_STREQ(demangle_to_buffer("f__1AFi", &changed, 0), "A::f(int)");
  EXPECT_EQ(changed, 1);
  // A name that does not decode comes back as it was, with changed set to 0, so callers can print
  // the result without checking for an error.
  EXPECT_STREQ(demangle_to_buffer("f__Fz", &changed, 0), "f__Fz");
  EXPECT_EQ(changed, 0);
  EXPECT_STREQ(demangle_to_buffer("f__1AFv_i", &changed, 1), "A::f()");
  // J3J stands for the counted name at offset 3 of the expansion, counting from 0. In f__1AFi that
  // is 1A, so the result ends in 1A. The 9 in the prefix is the length of the expanded name, not
  // of the ten characters written after it.
  EXPECT_STREQ(demangle_expand_to_buffer("__CPR9__f__1AFiJ3J", &changed), "f__1AFi1A");
  EXPECT_EQ(changed, 1);
  EXPECT_STREQ(demangle_realloc("f__1AFi"), "A::f(int)");
  // Three thousand parameters make a text of 15001 characters: 2 + 9000 + 5998 + 1. It checks that
  // the result is not cut at some fixed buffer size.
  const std::string long_name = "f__F" + std::string(3000, 'i');
  const char* text = demangle_realloc(long_name.c_str());
  EXPECT_EQ(std::strlen(text), 2 + 3000 * 3 + 2999 * 2 + 1);  // "f(" "int" ", " ")"
  EXPECT_STREQ(demangle_realloc("f__Fz"), "f__Fz");

  // "plain" decodes to itself, so changed is 0 here too; a 0 does not by itself mean that decoding
  // failed.
  EXPECT_STREQ(demangle_for_display("plain", &changed, 0, 0), "plain");
  EXPECT_EQ(changed, 0);
  EXPECT_STREQ(demangle_for_display("f__1AFii", &changed, 0, 0), "A::f(int, int)");
  EXPECT_STREQ(demangle_for_display("f__1AFii", &changed, 0, 1), "A::f(?\?)");
  EXPECT_STREQ(demangle_for_display("f__1AFii", &changed, 0, 2), "A::f");
  // The third argument adjusts for leading underscores: with 1 the name has one more than the
  // mangled form, with -1 in the next call one fewer, and both decode to the same text.
  EXPECT_STREQ(demangle_for_display("_f__1AFi", &changed, 1, 0), "A::f(int)");
  EXPECT_STREQ(demangle_for_display("_CPR7__f__1AFi", &changed, -1, 0), "A::f(int)");
  EXPECT_STREQ(demangle_for_display("f__1AFv_i", &changed, 0, 3), "A::f");

  EXPECT_EQ(demangle_is_compressed("__CPR7__x"), 1);
  // Shorter than the prefix, so the test has to stop at the terminating zero and answer no.
  EXPECT_EQ(demangle_is_compressed("__CP"), 0);
  EXPECT_STREQ(demangle_skip_compressed_prefix("__CPR7__f__1AFi"), "f__1AFi");
  EXPECT_STREQ(demangle_skip_compressed_prefix("f__1AFi"), "f__1AFi");
  // The caller owns this result and returns it through gen_free_hook. That holds for an expanded
  // name and for a plain copy alike, so the caller need not know which one it received.
  char* expanded = demangle_expand_or_copy("__CPR9__f__1AFiJ3J");
  EXPECT_STREQ(expanded, "f__1AFi1A");
  gen_free_hook(expanded);
  char* copy = demangle_expand_or_copy("f__Fv");
  EXPECT_STREQ(copy, "f__Fv");
  gen_free_hook(copy);
}

// The last two arguments each change one form that the table shows with its default. The first
// prints an unnamed type as an identifier, not as "[unnamed type (instance 3)]"; the second keeps
// the parameter names of a qualified class name and adds the clause, where the table has
// "A<int>::B".
TEST(DemangleOptions, UnnamedTypeStyleAndQualifiedClause) {
  char out[128];
  int error = 0, overflow = 0;
  uint64_t needed = 0;
  demangle_name("__Ut3__Fv", out, sizeof out, &error, &overflow, &needed, 0, 1, 0);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(out, "__unnamed_type_3()");
  demangle_name("__Q2_10A__tm__2_i1B", out, sizeof out, &error, &overflow, &needed, 0, 0, 1);
  EXPECT_EQ(error, 0);
  EXPECT_STREQ(out, "A<T1>::B [with T1=int]");
}

}  // namespace
