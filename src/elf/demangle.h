// The C++ demangler of the target tool chain. Its mangling is the
// "__"-separated kind: a name, "__", a class and an "F" signature, with
// length-prefixed identifiers, "Q" qualified names, "__tm__" template blocks
// and "__CPR" compressed names. Template functions are printed with
// parameter names (T1, U1, N1 ...) and a " [with T1=int]" clause that
// simplify_demangled_name rewrites.
//
// The decoder writes into the caller's buffer and never allocates for its
// output. It keeps counting after the buffer is full, so every call reports
// the size that would have been enough: error is set when the name could not
// be decoded, overflow (which implies error) when the buffer was too small,
// and needed is the size to retry with. The last byte of the buffer is
// always kept for the terminator.
#pragma once
#include <cstdint>

void demangle(const char* name, char* buffer, uint64_t capacity, int* error, int* overflow,
              uint64_t* needed);
// The same with its options: return types of function types decoded but not
// printed; unnamed types in the short form; a clause for the template lists
// of a plain qualified name.
void demangle_name(const char* name, char* buffer, uint64_t capacity, int* error, int* overflow,
                   uint64_t* needed, int suppress_return_types, int unnamed_type_style,
                   int with_clause_for_qualified_names);
// Only expands a "__CPR" name (other names are copied), with the same
// results.
void demangle_expand_only(const char* name, char* buffer, uint64_t capacity, int* error,
                          int* overflow, uint64_t* needed);

// Into a process-wide buffer grown as needed: the decoded text, or the name
// itself when it cannot be decoded.
const char* demangle_realloc(const char* name);
// Into a second process-wide buffer: the decoded (or only expanded) text,
// with *changed nonzero when it differs from the name, or the name with
// *changed = 0 when it cannot be decoded. The result lives until the next
// call of these or of demangle_for_display.
const char* demangle_to_buffer(const char* name, int* changed, int suppress_return_types);
const char* demangle_expand_to_buffer(const char* name, int* changed);
// For display: mode -1 decodes the name with a '_' put in front, mode 1
// from its second character, other modes as it is; style 1 shortens the
// parameter list to "(??)", other nonzero styles cut it off, styles above 2
// also drop return types.
const char* demangle_for_display(const char* name, int* changed, int mode, int style);

// "__CPR" names: the test, an expanded copy (or a plain copy of any other
// name; from the allocation hooks, freed by the caller), and the text after
// the "__CPR", its length digits and "__".
int demangle_is_compressed(const char* name);
char* demangle_expand_or_copy(const char* name);
const char* demangle_skip_compressed_prefix(const char* name);

// The transcribed tables, in the order they are tried.
struct DmgOperator {
  const char* code;
  const char* text;
  const char* flags;  // T type first, C named cast, P postfix, A call, B braces, L literal
};
enum DmgBasicKind { DMG_BASIC_PLAIN, DMG_BASIC_TYPE_ARG, DMG_BASIC_OPERAND_ARG };
struct DmgBasicType {
  const char* code;
  const char* text;   // or the text before the argument
  const char* close;  // the text after the argument
  DmgBasicKind kind;
};
const DmgOperator* dmg_operator_table(int32_t* count);
const DmgBasicType* dmg_basic_type_table(int32_t* count);
// The operator code at the text, or null; *taken receives the characters it
// takes (2 when none matches).
const DmgOperator* dmg_operator_code(const char* text, int32_t* taken);

// Limits against hostile names: recursion depth, and decoding steps per
// character of the name. Far above what any real name needs.
constexpr int32_t kDemangleMaxDepth = 1000;
constexpr uint64_t kDemangleStepsPerChar = 20000;
constexpr uint64_t kDemangleStepsBase = uint64_t{1} << 20;
// Longest expansion of a "__CPR" name.
constexpr uint64_t kDemangleMaxExpansion = uint64_t{1} << 20;
