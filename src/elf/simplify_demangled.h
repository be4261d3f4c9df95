// The demangled-name simplifier. The demangler prints a template function
// with parameter names (T1, U2, N_1_3 ...) and appends a clause that binds
// them: "f<T1>(T1) [with T1=int]". This rewrites such text into the direct
// form, "f<int>(int)": every bound name is replaced by its value and the
// clause is removed, the last clause first when there are several. Text
// without a clause comes back unchanged.
#pragma once
#include <cstdint>

// Writes the simplified text and its terminator into out when capacity
// allows, else sets *overflow. *needed always receives the exact size the
// text needs with its terminator, whatever the capacity; the caller grows its
// buffer to it and calls again. A null text reads as empty. A text whose
// simplified form would exceed the work limit below (or that keeps creating
// new clauses) is returned unchanged.
void simplify_demangled_name(const char* text, char* out, uint32_t capacity, int* overflow,
                             uint32_t* needed);

// Largest simplified text, terminator included, that is built; adversarial
// clauses can multiply the length with every pass.
constexpr uint64_t kSimplifyMaxResult = uint64_t{1} << 20;
