// The C++ demangler: decoding state and output protocol, number readers,
// entry points and top-level forms, entities and name components, template
// blocks and qualified names, types and parameter lists, constants and
// expressions. One recursive-descent decoder writing into the caller's
// buffer.
#include "elf/demangle.h"

#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

#include "elf/demangle_tables.inc"

// Both counts come from the array sizes, so rows added to or removed from the included tables need
// no change here.
constexpr int32_t kOperatorCount = sizeof kDmgOperators / sizeof kDmgOperators[0];
constexpr int32_t kBasicTypeCount = sizeof kDmgBasicTypes / sizeof kDmgBasicTypes[0];

// Work left for one decode; shared by the copies a trial decode makes of
// the state, so that putting a state back does not refill it.
struct Budget {
  // The state holds this through a pointer. When a trial decode is undone by assigning the saved
  // state back, the steps it spent stay spent.
  uint64_t steps_left;
};

// Everything one decode changes, kept in a plain struct so that copying it takes a snapshot and
// assigning it back undoes output position, error, limits and options together. The bytes already
// written to the buffer are not restored; later output writes over them from the restored
// position.
struct DemangleState {
  char* output;
  // Characters produced so far, counted even after the buffer is full, so that the caller learns
  // the size a retry needs. It doubles as the write index while there is no overflow.
  uint64_t emitted;
  uint64_t capacity;
  int error;
  int overflow;
  // A counter and not a flag: output is written only at 0. Silent passes nest by raising and
  // lowering it, and an error raises it once for good.
  int suppress;
  // Length of a compressed name's expanded text, or 0. The expansion shares the caller's buffer,
  // so hand_back adds it to the size needed.
  uint64_t expansion_length;
  int suppress_return_types;
  int unnamed_type_style;
  // Exclusive end of what may be read now. Length-prefixed parts pull it in for their own decode
  // and put it back afterwards, so it works like a movable terminator.
  const char* input_end;
  // Number of entities enclosing this one as constants. It is added to the template list count, so
  // parameters of an inner entity get a different letter from those of the outer one.
  int nesting_depth;
  // Not part of the decode's meaning: the end of the text being decoded
  // (no limit reaches past it), the recursion depth and the step budget.
  const char* text_end;
  int32_t depth;
  Budget* budget;
};
using S = DemangleState;

// Carried through one entity's class and name so that separate decoders agree on how template
// arguments are shown: as parameter names, as written arguments, or as the pairs of the closing
// "[with ...]" text. A null context means the arguments are written in place.
struct TemplateArgContext {
  // Argument lists met so far in this pass. It gives the level of the parameter names, so it must
  // be zeroed before each pass or the passes would name the same list differently.
  int list_count;
  // Position just after the last explicitly specialized part, found by a recording pass. Lists
  // before it show their real arguments.
  const char* mark;
  int record_mark;
  // While set, lists are written with their real arguments; mark_point clears it on reaching the
  // mark.
  int skip_to_mark;
  // Set for the second pass, in which only "name=value" pairs are written.
  int with_clause;
  // Still 1 after the second pass means that no pair was written, and so no closing bracket is
  // due.
  int first_pair;
  int partial;
};
using Ctx = TemplateArgContext;

// --- output ---

void emit(S& s, char c) {
  if (s.suppress) return;
  if (!s.overflow) {
    // One byte is kept for the terminator. With capacity 5, characters 0 to 3 are stored; the
    // fifth sets overflow and puts the terminator at index 4. With capacity 0 nothing is touched
    // and only the count runs on.
    if (s.emitted + 1 < s.capacity) {
      s.output[s.emitted] = c;
    } else {
      s.overflow = 1;
      if (s.capacity != 0) s.output[s.capacity - 1] = '\0';
    }
  }
  ++s.emitted;
}

void emit_text(S& s, const char* t) {
  if (s.suppress) return;
  for (; *t != '\0'; ++t) emit(s, *t);
}

void emit_span(S& s, const char* from, const char* to) {
  if (s.suppress) return;
  for (; from < to; ++from) emit(s, *from);
}

// Descriptive phrases travel with their blanks written as '_'.
void emit_phrase(S& s, const char* t) {
  if (s.suppress) return;
  for (; *t != '\0'; ++t) emit(s, *t == ' ' ? '_' : *t);
}

void emit_number(S& s, uint32_t n) {
  char text[16];
  gen_snprintf(text, sizeof text, "%lu", n);
  emit_text(s, text);
}

// Only the first error counts. The extra raise has no matching lower, so balanced raise and lower
// pairs around the failing decoder cannot turn output on again.
void set_error(S& s) {
  if (s.error) return;
  s.error = 1;
  ++s.suppress;
}

// --- input, bounded by input_end ---

char peek(const S& s, const char* p) { return p < s.input_end ? *p : '\0'; }

// Compares through peek, so a literal that would reach past the limit does not match, even if the
// bytes behind the limit agree.
bool match(const S& s, const char* p, const char* literal) {
  for (; *literal != '\0'; ++literal, ++p)
    if (peek(s, p) != *literal) return false;
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// On a mismatch the position stays where it is and the error is set. Callers may therefore chain
// several reads and test the error once at the end.
const char* expect(S& s, char c, const char* p) {
  if (peek(s, p) == c) return p + 1;
  set_error(s);
  return p;
}

// Gives 0 at or behind the limit, so the subtraction cannot come out negative.
uint64_t left(const S& s, const char* p) { return p < s.input_end ? s.input_end - p : 0; }

// Narrows the input limit to p + n, never past the current limit.
const char* narrow(S& s, const char* p, uint64_t n) {
  const char* saved = s.input_end;
  // A length larger than the rest leaves the limit alone instead of failing. The returned old
  // limit has to be put back by the caller on every way out.
  s.input_end = n <= left(s, p) ? p + n : s.input_end;
  return saved;
}

// Every decoder enters through this: it counts the recursion depth and the
// step budget, and refuses to run once an error is set.
class Enter {
 public:
  explicit Enter(S& s) : s_(s) {
    ++s_.depth;
    if (s_.error) return;
    // Both bounds end in an ordinary decode error. Depth protects the stack against deeply nested
    // names, and the step budget bounds the time, since nested decoders read the same text several
    // times.
    if (s_.depth > kDemangleMaxDepth || s_.budget->steps_left == 0)
      set_error(s_);
    else
      --s_.budget->steps_left;
  }
  // Runs on refused entries too, matching the increment made before the error test, so the depth
  // stays balanced.
  ~Enter() { --s_.depth; }
  bool stop() const { return s_.error != 0; }

 private:
  S& s_;
};

// --- numbers ---

const char* dmg_read_number(S& s, const char* p, uint32_t* value) {
  *value = 0;
  // At least one digit is required; the value has already been set to 0, so callers can use it
  // without testing the error first.
  if (!is_digit(peek(s, p))) {
    set_error(s);
    return p;
  }
  uint32_t v = 0;
  for (; is_digit(peek(s, p)); ++p) v = v * 10 + static_cast<uint32_t>(*p - '0');
  *value = v;
  return p;
}

const char* dmg_read_digit(S& s, const char* p, uint32_t* value) {
  *value = 0;
  if (!is_digit(peek(s, p))) {
    set_error(s);
    return p;
  }
  *value = static_cast<uint32_t>(*p - '0');
  return p + 1;
}

// A length: every prefix of the digits must fit in what is left after it.
// Narrows the limit to the entity; *saved receives the limit to restore.
const char* dmg_read_length(S& s, const char* p, uint64_t* length, const char** saved) {
  *saved = s.input_end;
  *length = 0;
  if (!is_digit(peek(s, p))) {
    set_error(s);
    return p;
  }
  uint64_t v = 0;
  for (; is_digit(peek(s, p)); ++p) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, which also keeps the product from overflowing, because the value
    // never grows far beyond the text left. For "3foo" the 3 is compared with the three characters
    // behind it and the limit ends up after "foo".
    if (v > left(s, p + 1)) {
      set_error(s);
      return p;
    }
  }
  *length = v;
  s.input_end = p + v;
  return p;
}

// The one-digit form: in "12" the length is 1 and the 2 is already content. On failure the limit
// is unchanged and the saved limit is valid, so callers may restore it without a test.
const char* dmg_read_digit_length(S& s, const char* p, uint64_t* length, const char** saved) {
  *saved = s.input_end;
  *length = 0;
  if (!is_digit(peek(s, p))) {
    set_error(s);
    return p;
  }
  uint64_t v = static_cast<uint64_t>(*p - '0');
  if (v > left(s, p + 1)) {
    set_error(s);
    return p;
  }
  *length = v;
  s.input_end = p + 1 + v;
  return p + 1;
}

// The limit grows by the '_' that stood inside the length, up to the text's
// end at most.
void extend_by_one(S& s) {
  if (s.input_end < s.text_end) ++s.input_end;
}

// Three spellings: "_" digits "_" for any length, two digits and "_", or a single digit. In the
// first two the closing "_" lies between the digits and the content, so the limit, set by counting
// from that "_", has to move on by one.
const char* dmg_read_literal_length(S& s, const char* p, uint64_t* length, const char** saved) {
  if (peek(s, p) == '_') {
    p = dmg_read_length(s, p + 1, length, saved);
    p = expect(s, '_', p);
    if (!s.error) extend_by_one(s);
    return p;
  }
  // The third character decides: "12_" is the length 12, while "12a" is the length 1 followed by
  // the content "2a".
  if (is_digit(peek(s, p)) && is_digit(peek(s, p + 1)) && peek(s, p + 2) == '_') {
    p = dmg_read_length(s, p, length, saved);
    p = expect(s, '_', p);
    if (!s.error) extend_by_one(s);
    return p;
  }
  return dmg_read_digit_length(s, p, length, saved);
}

// A count in the forms of a literal length; a count beyond the characters
// left cannot be real and is an error.
const char* dmg_read_count(S& s, const char* p, uint32_t* count) {
  uint32_t v = 0;
  if (peek(s, p) == '_') {
    p = dmg_read_number(s, p + 1, &v);
    p = expect(s, '_', p);
  } else if (is_digit(peek(s, p)) && is_digit(peek(s, p + 1)) && peek(s, p + 2) == '_') {
    v = static_cast<uint32_t>((p[0] - '0') * 10 + (p[1] - '0'));
    p += 3;
  } else {
    p = dmg_read_digit(s, p, &v);
  }
  // Loops run up to this count, so it is tied to the text that is left; on any error the callers
  // get 0 and their loops do not start.
  if (!s.error && v > left(s, p)) set_error(s);
  *count = s.error ? 0 : v;
  return p;
}

// --- tables ---

const DmgOperator* operator_at(const S& s, const char* p, int32_t* taken) {
  // The first row that matches wins, so a code that is the beginning of another must stand after
  // the longer one in the table. The length taken is that of the row's code.
  for (const DmgOperator& op : kDmgOperators)
    if (match(s, p, op.code)) {
      *taken = static_cast<int32_t>(std::strlen(op.code));
      return &op;
    }
  *taken = 2;
  return nullptr;
}

// Flags are single letters in the row's flag string. The decoders below ask for 'L' (a name
// follows), 'T' (a type comes first), 'B' (braced list), 'P' (written after its operand) and 'A'
// (list operands in parentheses).
bool has_flag(const DmgOperator* op, char flag) { return std::strchr(op->flags, flag) != nullptr; }
// The expression decoder picks its special forms by the displayed text, so changing a text in the
// table can also change which branch handles that operator.
bool text_is(const DmgOperator* op, const char* text) { return std::strcmp(op->text, text) == 0; }

// --- forward declarations: the decoders call each other ---

const char* dmg_entity(S& s, const char* p, uint64_t length, int suppress_class);
const char* dmg_name_component(S& s, const char* p, uint64_t length, int stop, int64_t* remaining,
                               const char* class_pos, Ctx* ctx, int* instance_written);
const char* dmg_template_args(S& s, const char* p, int nested, int no_brackets, Ctx* ctx);
const char* dmg_qualified_name(S& s, const char* p, int last_only, Ctx* ctx, int destructor);
const char* dmg_length_name(S& s, const char* p, int suppress_local, uint64_t given,
                            int64_t* remaining, Ctx* ctx);
const char* dmg_local_scope(S& s, const char* p, uint64_t length, uint32_t* instance);
const char* dmg_vtbl_path(S& s, const char* p);
const char* dmg_template_param_ref(S& s, const char* p, int non_type);
const char* dmg_type(S& s, const char* p);
const char* dmg_type_prefix(S& s, const char* p, int parenthesis, int trailing_blank);
void dmg_type_suffix(S& s, const char* p, int parenthesis);
const char* dmg_basic_type(S& s, const char* p);
const char* dmg_param_list(S& s, const char* p);
const char* dmg_qualifiers(S& s, const char* p, int trailing_blank);
const char* dmg_constant(S& s, const char* p, int no_ampersand, int parenthesize);
const char* dmg_operand(S& s, const char* p, int parenthesize);
const char* dmg_expression(S& s, const char* p, int parenthesize);
const char* dmg_literal_digits(S& s, const char* p, int as_bool, int as_null);
const char* dmg_length_entity(S& s, const char* p, int suppress_class);

// Each raise needs its lower on the same path. Code between them may still lower for a moment to
// write a part, as the template lists do in the "[with" pass.
void raise(S& s) { ++s.suppress; }
void lower(S& s) { --s.suppress; }

// --- names (entities, components, templates, qualified names) ---

void dmg_param_name(S& s, uint32_t level, uint32_t index, int non_type) {
  char text[40];
  // Levels 1 to 3 have a letter each: level 2, index 3 gives "U3" for a type and "O3" for a
  // non-type. Other levels are spelled out, so level 4, index 3 gives "T_4_3" or "N_4_3".
  if (level >= 1 && level <= 3)
    gen_snprintf(text, sizeof text, "%c%lu", (non_type ? "NOP" : "TUV")[level - 1], index);
  else
    gen_snprintf(text, sizeof text, non_type ? "N_%lu_%lu" : "T_%lu_%lu", level, index);
  emit_text(s, text);
}

// Called with the position behind each specialized part. A recording pass keeps the last such
// position; a writing pass compares positions, so both passes must walk the same text.
void mark_point(Ctx* ctx, const char* p) {
  if (ctx == nullptr) return;
  if (ctx->record_mark)
    ctx->mark = p;
  else if (ctx->skip_to_mark && p == ctx->mark)
    ctx->skip_to_mark = 0;
}

void instance_suffix(S& s, uint32_t n) {
  if (s.error) return;
  emit_text(s, " (instance ");
  emit_number(s, n);
  emit(s, ')');
}

// Decodes one entity in several passes, because the output order differs from the input order:
// name, class and signature are stored in that order, but return type, class, name and parameters
// are written. "foo__3BarFv" becomes "Bar::foo()". A length of 0 means up to the current limit;
// the returned position is the end of the whole entity.
const char* dmg_entity(S& s, const char* p, uint64_t length, int suppress_class) {
  Enter in(s);
  if (in.stop()) return p;
  Ctx ctx{};
  const char* saved = s.input_end;
  if (length != 0) narrow(s, p, length);

  // Scan pass: where the name ends, and the mark point it records.
  ctx.record_mark = 1;
  // This pass writes nothing. It only finds where the name ends and whether it holds a
  // specialization mark, which must be known before the class in front of it is written.
  raise(s);
  const char* q = dmg_name_component(s, p, 0, 1, nullptr, nullptr, &ctx, nullptr);
  lower(s);
  const char* mark = ctx.mark;
  ctx = Ctx{};
  ctx.mark = mark;

  const char* result = q;
  bool local = false;
  uint32_t instance = 0;
  if (peek(s, q) == '\0') {
    result = dmg_name_component(s, p, 0, 1, nullptr, nullptr, nullptr, nullptr);
  } else if (!match(s, q, "__")) {
    set_error(s);
  } else {
    const char* sig = q + 2;
    const char* class_pos = nullptr;
    const char* override_pos = nullptr;
    bool has_sig = false;
    if (suppress_class) raise(s);
    // The character after "__" selects the form: 'L' a local entity with its scope, 'F' a plain
    // function signature, anything else a class name that may be followed by a signature.
    if (peek(s, sig) == 'L') {
      local = true;
      const char* scope = q + 3;
      // The scope is written here, before the name, although it follows the name in the text.
      result = dmg_local_scope(s, scope, length != 0 ? left(s, scope) : 0, &instance);
    } else if (peek(s, sig) == 'F') {
      has_sig = true;
    } else {
      class_pos = sig;
      raise(s);
      // A mark found in the name takes precedence. Only without one does the class get searched,
      // since everything in front of the mark is shown with its real arguments.
      if (ctx.mark == nullptr) ctx.record_mark = 1;
      sig = dmg_qualified_name(s, class_pos, 0, &ctx, 0);
      ctx.record_mark = 0;
      lower(s);
      has_sig = !(peek(s, sig) == '\0' || match(s, sig, "__"));
      result = sig;
    }
    if (suppress_class) lower(s);

    if (has_sig) {
      // An 'S' is passed over without output. An 'O' introduces a second class name, which is read
      // silently here and written later behind the function's name.
      if (peek(s, sig) == 'S') ++sig;
      if (peek(s, sig) == 'O') {
        override_pos = sig + 1;
        raise(s);
        sig = dmg_qualified_name(s, override_pos, 0, nullptr, 0);
        lower(s);
      }
      // Writes what stands in front of the name, such as the return type, and finds the end of the
      // signature. The matching suffix is written after the name from the same start position.
      result = dmg_type_prefix(s, sig, 0, 1);
    }

    // The silent scan of the class has already counted its lists; starting from 0 again makes the
    // class's first list level 1.
    ctx.list_count = 0;
    // The end position is known by now, so a silent caller skips all writing passes.
    if (s.suppress == 0) {
      auto write_class = [&](bool separator) {
        if (class_pos == nullptr || suppress_class) return;
        // Positions in the class in front of the mark get real arguments. The flag is cleared
        // after the class, so it does not carry over to the name.
        if (ctx.mark != nullptr) ctx.skip_to_mark = 1;
        dmg_qualified_name(s, class_pos, 0, &ctx, 0);
        ctx.skip_to_mark = 0;
        if (separator) emit_text(s, "::");
      };
      write_class(true);
      dmg_name_component(s, p, 0, 1, nullptr, class_pos, &ctx, nullptr);
      if (override_pos != nullptr) {
        emit_text(s, " [overriding function in ");
        dmg_qualified_name(s, override_pos, 0, nullptr, 0);
        emit_text(s, "] ");
      }
      if (has_sig) dmg_type_suffix(s, sig, 0);
      // Walks class and name again with output off, except where the template lists turn it on for
      // their pairs. "foo__tm__5_3Bar__Fv" gives "foo<T1>()" first and then " [with T1=Bar]". The
      // list count restarts so that both passes use the same names.
      if (!ctx.partial && ctx.list_count != 0) {
        ctx.list_count = 0;
        ctx.first_pair = 1;
        ctx.with_clause = 1;
        raise(s);
        write_class(false);
        dmg_name_component(s, p, 0, 1, nullptr, class_pos, &ctx, nullptr);
        lower(s);
        if (ctx.first_pair == 0) emit(s, ']');
      }
    }
  }
  if (local) instance_suffix(s, instance);
  s.input_end = saved;
  return result;
}

// The class's last component, for constructor and destructor names.
void class_last_component(S& s, const char* class_pos) {
  dmg_qualified_name(s, class_pos, 1, nullptr, 0);
}

// Structured-binding names up to their "____" terminator.
const char* binding_names(S& s, const char* q) {
  for (;;) {
    char c = peek(s, q);
    if (c == '\0') {
      set_error(s);
      return q;
    }
    // A single underscore is kept with the character after it, two separate names, and four end
    // the list: "a__b____" gives "a,b". Exactly three are an error.
    if (c != '_') {
      emit(s, c);
      ++q;
    } else if (peek(s, q + 1) != '_') {
      if (peek(s, q + 1) == '\0') {
        set_error(s);
        return q;
      }
      emit(s, '_');
      emit(s, q[1]);
      q += 2;
    } else if (peek(s, q + 2) != '_') {
      emit(s, ',');
      q += 2;
    } else if (peek(s, q + 3) == '_') {
      return q + 4;
    } else {
      set_error(s);
      return q;
    }
  }
}

// Whether an operator code at c stands as a name: followed by NUL or "__";
// a literal operator's length-prefixed identifier comes first. A length that
// does not fit only means no operator name.
bool operator_name_at(S& s, const DmgOperator* op, const char* after) {
  // Same overflow guard as in the length reader, but without setting an error, because a misfit
  // here only sends the text on to the other name forms.
  if (has_flag(op, 'L') && is_digit(peek(s, after))) {
    uint64_t n = 0;
    const char* d = after;
    for (; is_digit(peek(s, d)); ++d) {
      n = n * 10 + static_cast<uint64_t>(*d - '0');
      if (n > left(s, d + 1)) return false;
    }
    after = d + n;
  }
  return peek(s, after) == '\0' || match(s, after, "__");
}

// Reads one name with its template suffixes. With stop set, a "__" may end it; otherwise it must
// fill the given length or reach the limit. A caller passing remaining gets the count of unread
// characters instead of that check. The class position, when given, supplies the text for
// constructors and destructors.
const char* dmg_name_component(S& s, const char* p, uint64_t length, int stop, int64_t* remaining,
                               const char* class_pos, Ctx* ctx, int* instance_written) {
  Enter in(s);
  if (instance_written != nullptr) *instance_written = 0;
  if (remaining != nullptr) *remaining = 0;
  if (in.stop()) return p;
  const char* saved = s.input_end;
  if (length != 0) narrow(s, p, length);
  auto done = [&](const char* r) {
    s.input_end = saved;
    return r;
  };

  const char* e = nullptr;  // the end of the name part once a special form read it
  if (match(s, p, "__")) {
    const char* c = p + 2;
    int32_t taken = 0;
    const DmgOperator* op = nullptr;
    // The end is placed on the "__" behind the code, where the caller expects the class. In the
    // scan pass no class is known yet and the raw code stands in; when written, "__ct__3FooFv"
    // becomes "Foo::Foo()".
    if (match(s, c, "ct__") || match(s, c, "ctv__")) {
      e = match(s, c, "ctv__") ? c + 3 : c + 2;
      if (class_pos != nullptr)
        class_last_component(s, class_pos);
      else
        emit_span(s, p, e);
    } else if (match(s, c, "st__")) {
      e = c + 2;
      if (class_pos != nullptr) {
        class_last_component(s, class_pos);
        emit_text(s, "[static]");
      } else {
        emit_span(s, p, e);
      }
    } else if (match(s, c, "dt__") || match(s, c, "df__")) {
      e = c + 2;
      if (class_pos != nullptr) {
        emit(s, c[1] == 't' ? '~' : '!');
        class_last_component(s, class_pos);
      } else {
        emit_span(s, p, e);
      }
    } else if (match(s, c, "dn__")) {
      if (peek(s, c + 4) == 'Q') {
        e = dmg_qualified_name(s, c + 4, 0, nullptr, 1);
      } else {
        emit(s, '~');
        e = dmg_type(s, c + 4);
      }
    } else if (match(s, c, "op")) {
      // A conversion operator is tried; when its type does not end where the
      // name must, everything is put back and the text is a plain name.
      S trial = s;
      emit_text(s, "operator ");
      int saved_option = s.suppress_return_types;
      // The return-type option is switched off for the target type, since that type is the
      // operator's name. It is restored by hand because a successful trial keeps the new state.
      s.suppress_return_types = 0;
      const char* r = dmg_type(s, c + 2);
      s.suppress_return_types = saved_option;
      bool ok = !s.error;
      // The type has to end exactly where the name may end. Callers that ask for the remaining
      // count judge the end themselves.
      if (ok && remaining == nullptr) {
        if (length != 0)
          ok = r == p + length;
        else
          ok = peek(s, r) == '\0' || (stop && match(s, r, "__"));
      }
      if (ok)
        e = r;
      else
        s = trial;
    } else if ((op = operator_at(s, c, &taken)) != nullptr && operator_name_at(s, op, c + taken)) {
      emit_text(s, "operator ");
      emit_text(s, op->text);
      e = c + taken;
      if (has_flag(op, 'L') && is_digit(peek(s, e)))
        e = dmg_length_name(s, e, 1, 0, nullptr, nullptr);
    } else if (peek(s, c) == 'N' && length != 0) {
      emit_text(s, "<unnamed>");
      e = p + length;
    } else if (match(s, c, "INTERNAL") && length != 0) {
      // Ten characters, "__INTERNAL", are already used. In the 16 characters of "__INTERNAL_3_abc"
      // six are left: the digit, its two underscores and the three of "abc", which gives "[local
      // to abc]". Without the counted form the whole component is shown.
      int64_t r_left = static_cast<int64_t>(length) - 10;
      const char* after = c + 8;
      emit_text(s, "[local to ");
      if (peek(s, after) == '_' && is_digit(peek(s, after + 1))) {
        uint32_t n = 0;
        const char* q = dmg_read_number(s, after + 1, &n);
        const char* digits_end = q;
        q = expect(s, '_', q);
        if (static_cast<int64_t>(n) + (digits_end - (after + 1)) + 2 > r_left)
          set_error(s);
        else
          emit_span(s, q, q + n);
      } else if (r_left >= 0) {
        emit_span(s, p, after + r_left);
      } else {
        set_error(s);
      }
      emit(s, ']');
      e = p + length;
    } else if (match(s, c, "Ut")) {
      uint32_t n = 0;
      e = dmg_read_number(s, c + 2, &n);
      // Instances are numbered from 1, so 0 marks a malformed name.
      if (n == 0) set_error(s);
      if (s.unnamed_type_style) {
        emit_text(s, "__unnamed_type_");
        emit_number(s, n);
      } else {
        emit_text(s, "[unnamed type (instance ");
        emit_number(s, n);
        emit_text(s, ")]");
      }
      // Tells dmg_length_name that the number is already in the text, so that it does not add a
      // second "(instance ...)".
      if (n != 0 && instance_written != nullptr) *instance_written = 1;
    } else if (match(s, c, "Ul") || match(s, c, "Um")) {
      uint32_t n = 0;
      const char* q = dmg_read_number(s, c + 2, &n);
      q = expect(s, '_', q);
      if (n == 0) set_error(s);
      emit_text(s, "[lambda");
      e = dmg_type(s, q);
      emit_text(s, " (instance ");
      emit_number(s, n);
      emit_text(s, ")]");
      if (n != 0 && instance_written != nullptr) *instance_written = 1;
    } else if (match(s, c, "Ud")) {
      uint32_t n = 0, k = 0;
      const char* q = dmg_read_number(s, c + 2, &n);
      q = expect(s, '_', q);
      q = dmg_read_number(s, q, &k);
      q = expect(s, '_', q);
      if (n == 0) set_error(s);
      emit_text(s, "[lambda");
      e = dmg_type(s, q);
      emit_text(s, " in default argument ");
      emit_number(s, k);
      emit_text(s, " (from end) (instance ");
      emit_number(s, n);
      emit_text(s, ")]");
      if (n != 0 && instance_written != nullptr) *instance_written = 1;
    } else if (match(s, c, "ab")) {
      emit_text(s, "[abi:");
      const char* q = c + 2;
      for (;;) {
        uint32_t m = 0;
        q = dmg_read_number(s, q, &m);
        if (s.error) break;
        if (m == 0 || m > left(s, q)) {
          set_error(s);
          break;
        }
        emit_span(s, q, q + m);
        q += m;
        // Further tags follow directly as "__ab" and are joined with commas inside the one
        // bracket. The name proper comes after the last tag and is decoded by calling this
        // function again.
        if (!match(s, q, "__ab")) break;
        emit(s, ',');
        q += 4;
      }
      emit(s, ']');
      if (s.error) return done(q);
      uint64_t rest = 0;
      if (length != 0) {
        uint64_t used = static_cast<uint64_t>(q - p);
        // The rest must not be 0 here: a length of 0 passed on would mean "no length given", and
        // the name could run on to the outer limit.
        if (used >= length) {
          set_error(s);
          return done(q);
        }
        rest = length - used;
      }
      return done(
          dmg_name_component(s, q, rest, stop, remaining, class_pos, ctx, instance_written));
    } else if (match(s, c, "SBC__")) {
      emit_text(s, "structured binding for [");
      const char* q = binding_names(s, c + 5);
      emit(s, ']');
      return done(q);
    } else if (match(s, c, "TPO__")) {
      emit_text(s, "template parameter object for ");
      return done(dmg_constant(s, c + 5, 1, 0));
    }
  }

  if (e == nullptr) {
    // A plain name: up to the NUL or the "__" that ends it.
    e = p;
    while (peek(s, e) != '\0') {
      // A "__" followed by a third underscore is not yet the end, so the extra one belongs to the
      // name: "a___Fv" splits into "a_" and "__Fv". Without stop only the template and
      // specialization marks end the name. A leading "__" does not end it either.
      if (e > p && match(s, e, "__") && peek(s, e + 2) != '_' &&
          (stop || match(s, e + 2, "tm__") || match(s, e + 2, "ps__") || match(s, e + 2, "pt__") ||
           peek(s, e + 2) == 'S'))
        break;
      ++e;
    }
    emit_span(s, p, e);
  }

  // Template-argument suffixes.
  bool ps = false;
  auto specialization_mark = [&]() {
    // Where a signature may follow, "__S" counts as a mark only at the end or before another "__";
    // otherwise the "__" is left for the caller.
    if (match(s, e, "__S") && (!stop || peek(s, e + 3) == '\0' || match(s, e + 3, "__"))) {
      mark_point(ctx, e);
      e += 3;
    }
  };
  // These arguments are read as a nested list: they are written as they are and do not count as a
  // parameter level.
  if (!s.error && match(s, e, "__ps__")) {
    e = dmg_template_args(s, e + 6, 1, 0, ctx);
    mark_point(ctx, e);
    ps = true;
  }
  if (!s.error) specialization_mark();
  if (!s.error && (match(s, e, "__pt__") || match(s, e, "__tm__"))) {
    if (match(s, e, "__pt__") && ctx != nullptr) ctx->partial = 1;
    // The specialized arguments have just been written, so the parameter list behind them would be
    // a second pair of brackets. It stays hidden now and shows up in the "[with" pass.
    bool hide = ps && ctx != nullptr && !ctx->with_clause;
    if (hide) raise(s);
    e = dmg_template_args(s, e + 6, 0, 0, ctx);
    if (hide) lower(s);
    if (!s.error) specialization_mark();
  }

  // A caller that continues behind the name receives the unread count, which may be positive; for
  // the others any unread character other than an allowed "__" is an error.
  if (remaining != nullptr) {
    *remaining = static_cast<int64_t>(length) - (e - p);
  } else if (!s.error) {
    bool ends = length != 0 ? e == p + length : peek(s, e) == '\0';
    if (!ends && !(stop && match(s, e, "__"))) set_error(s);
  }
  return done(e);
}

// Writes one argument list. In the first pass a parameter name stands for each argument and the
// argument itself is read silently; in the "[with" pass the name, "=" and the argument are
// written. Nested or partial lists, and those in front of the mark, show their arguments directly.
const char* dmg_template_args(S& s, const char* p, int nested, int no_brackets, Ctx* ctx) {
  Enter in(s);
  if (in.stop()) return p;
  if (ctx != nullptr && !nested) ++ctx->list_count;
  if (!no_brackets) emit(s, '<');
  uint64_t length = 0;
  const char* saved = nullptr;
  // The length counts the "_" behind it: "5_3Bar" is the underscore and four more characters. The
  // limit it sets ends the loop, and a list with nothing after the "_" gives empty brackets.
  const char* q = dmg_read_length(s, p, &length, &saved);
  q = expect(s, '_', q);
  uint32_t index = 1;
  while (q < s.input_end && !s.error) {
    bool pack = false;
    if (match(s, q, "__pk__")) {
      pack = true;
      q += 6;
    }
    char c = peek(s, q);
    if (c == '\0' || (c == '_' && !pack)) {
      set_error(s);
      break;
    }
    const bool non_type = c == 'X';
    int change = 0;
    // All four conditions must hold for a parameter name to appear; else the argument is written
    // in whatever mode the caller has set.
    if (ctx != nullptr && !nested && !ctx->partial && !ctx->skip_to_mark) {
      if (ctx->with_clause) {
        lower(s);
        change = -1;
        emit_text(s, ctx->first_pair ? " [with " : ", ");
        ctx->first_pair = 0;
      }
      // A list inside an entity that is itself an argument starts at a higher level, so its first
      // type is "U1" and not another "T1".
      dmg_param_name(s, static_cast<uint32_t>(s.nesting_depth + ctx->list_count), index, non_type);
      if (ctx->with_clause) {
        if (pack) emit_text(s, "...");
        emit(s, '=');
      } else {
        raise(s);
        change = 1;
      }
    }
    if (non_type) {
      q = dmg_constant(s, q + 1, 0, 0);
    } else if (pack) {
      Ctx fresh{};
      // A pack is a list within the list. It gets a context of its own so that it neither counts
      // as a level nor moves the outer mark.
      q = dmg_template_args(s, q, 1, 1, &fresh);
    } else {
      q = dmg_type(s, q);
    }
    // Undone by difference and not by restoring an old value, so that the raise an error made in
    // between is kept.
    s.suppress -= change;
    if (s.error || q >= s.input_end) break;
    emit_text(s, ", ");
    ++index;
  }
  s.input_end = saved;
  if (!no_brackets) emit(s, '>');
  return q;
}

// Reads "Z" index, an optional "_" level, and a closing "Z". "Z1Z" gives "T1" and "Z2_3Z" gives
// "V2", or "N1" and "P2" for non-types.
const char* dmg_template_param_ref(S& s, const char* p, int non_type) {
  Enter in(s);
  if (in.stop()) return p;
  uint32_t index = 0, level = 1;
  const char* q = dmg_read_number(s, p + 1, &index);
  // A second underscore means that "__tm__" follows, not a level, so the level stays 1.
  if (peek(s, q) == '_' && peek(s, q + 1) != '_') q = dmg_read_number(s, q + 1, &level);
  dmg_param_name(s, level, index, non_type);
  if (!s.error && match(s, q, "__tm__")) q = dmg_template_args(s, q + 6, 0, 0, nullptr);
  return expect(s, 'Z', q);
}

// Chooses by the first character. 'G' yields no text of its own, so in "Q2_G3foo" only the
// separator remains in front and the result is "::foo".
const char* qualified_component(S& s, const char* p, int last_only, Ctx* ctx) {
  char c = peek(s, p);
  if (c == 'Z') return dmg_template_param_ref(s, p, 0);
  if (c == 'G') return p + 1;
  if (is_digit(c)) return dmg_length_name(s, p, last_only, 0, nullptr, ctx);
  return dmg_type(s, p);
}

// Either a single component or "Q" count "_" and that many components: "Q2_1A1B" gives "A::B". For
// a destructor the "~" goes in front of the last component only.
const char* dmg_qualified_name(S& s, const char* p, int last_only, Ctx* ctx, int destructor) {
  Enter in(s);
  if (in.stop()) return p;
  if (peek(s, p) != 'Q') {
    if (destructor) emit(s, '~');
    return qualified_component(s, p, last_only, ctx);
  }
  uint32_t count = 0;
  const char* q = dmg_read_number(s, p + 1, &count);
  q = expect(s, '_', q);
  for (uint32_t i = 0; i < count && !s.error; ++i) {
    const bool last = i + 1 == count;
    // With last_only the outer components are still read, as this is the only way to find the last
    // one. The separator is emitted before the lower, so it is hidden with them.
    const bool hide = last_only && !last;
    if (hide) raise(s);
    if (destructor && last) emit(s, '~');
    q = qualified_component(s, q, last_only, ctx);
    if (!last) emit_text(s, "::");
    if (hide) lower(s);
  }
  return q;
}

// Reads a name with a length in front, or, when given is not 0, one whose length the caller
// already knows. A "__L" inside splits it into the name and its enclosing scope; the scope is
// written first.
const char* dmg_length_name(S& s, const char* p, int suppress_local, uint64_t given,
                            int64_t* remaining, Ctx* ctx) {
  Enter in(s);
  if (in.stop()) return p;
  const char* saved;
  const char* start = p;
  uint64_t length = given;
  if (given != 0) {
    if (remaining != nullptr) *remaining = 0;
    saved = narrow(s, p, given);
  } else {
    start = dmg_read_length(s, p, &length, &saved);
    if (s.error) {
      s.input_end = saved;
      return start;
    }
  }
  const char* end = start + length;
  const char* local = nullptr;
  // The shortest split is one character of name and seven for "__L", a digit, "__" and one
  // character of scope, hence 8 here and 7 in the loop.
  if (length >= 8) {
    const char* w = start + 1;
    while (w < end && end - w >= 7 && !s.error) {
      // Argument lists are jumped over whole, since a "__L" inside one belongs to an argument and
      // not to this name. The limit is put back at once because only the length is wanted.
      if (match(s, w, "__tm__")) {
        uint64_t n = 0;
        const char* inner_saved = nullptr;
        const char* after = dmg_read_length(s, w + 6, &n, &inner_saved);
        s.input_end = inner_saved;
        if (!s.error && n == 0) set_error(s);
        w = after + n;
        continue;
      }
      if (match(s, w, "__L")) {
        local = w;
        break;
      }
      ++w;
    }
  }
  const char* result;
  if (local != nullptr && !s.error) {
    uint32_t instance = 0;
    if (suppress_local) raise(s);
    const char* scope_end =
        dmg_local_scope(s, local + 3, static_cast<uint64_t>(end - (local + 3)), &instance);
    if (suppress_local) lower(s);
    int written = 0;
    dmg_name_component(s, start, static_cast<uint64_t>(local - start), given != 0, nullptr, nullptr,
                       ctx, &written);
    // Unnamed types and lambdas carry their own instance number and report it, and a hidden scope
    // hides its number as well.
    if (!written && !suppress_local) instance_suffix(s, instance);
    result = scope_end;
    if (remaining != nullptr) *remaining = end - scope_end;
  } else {
    result = dmg_name_component(s, start, length, given != 0, remaining, nullptr, ctx, nullptr);
  }
  s.input_end = saved;
  return result;
}

// Reads an instance number and, after "__", the enclosing entity, which is written with "::"
// behind it. Without the "__" only the number is delivered and nothing is written.
const char* dmg_local_scope(S& s, const char* p, uint64_t length, uint32_t* instance) {
  Enter in(s);
  *instance = 0;
  if (in.stop()) return p;
  const char* saved = s.input_end;
  if (length != 0) narrow(s, p, length);
  const char* q = dmg_read_number(s, p, instance);
  if (!s.error && match(s, q, "__")) {
    uint64_t rest = length != 0 ? left(s, q + 2) : 0;
    q = dmg_entity(s, q + 2, rest, 0);
    emit_text(s, "::");
  }
  s.input_end = saved;
  return q;
}

// Reads the class path of a table: one length covers names joined by "__", the innermost first.
// "8Foo__Bar" gives "Foo_in_Bar": after "Foo" five characters remain, two go to the "__" and three
// to "Bar".
const char* dmg_vtbl_path(S& s, const char* p) {
  Enter in(s);
  if (in.stop()) return p;
  if (peek(s, p) == 'Q') return dmg_qualified_name(s, p, 0, nullptr, 0);
  uint64_t total = 0;
  const char* saved = nullptr;
  const char* q = dmg_read_length(s, p, &total, &saved);
  int64_t rest = static_cast<int64_t>(total);
  while (!s.error) {
    const char* d = q + 1;
    while (is_digit(peek(s, d))) ++d;
    // A 'Q' starts a qualified name only when digits and "_" follow; otherwise it is just the
    // first letter of a class name.
    if (peek(s, q) == 'Q' && d > q + 1 && peek(s, d) == '_') {
      const char* r = dmg_qualified_name(s, q, 0, nullptr, 0);
      rest -= r - q;
      q = r;
    } else {
      int64_t after = 0;
      q = dmg_length_name(s, q, 0, rest > 0 ? static_cast<uint64_t>(rest) : 0, &after, nullptr);
      rest = after;
    }
    // Another name needs at least three characters, the "__" and one more. Whatever is left after
    // the loop must be exactly nothing.
    if (s.error || rest < 3 || !match(s, q, "__")) break;
    rest -= 2;
    emit_phrase(s, " in ");
    q += 2;
  }
  if (!s.error && rest != 0) set_error(s);
  s.input_end = saved;
  if (!s.error && match(s, q, "__A")) {
    emit_text(s, " (ambiguous)");
    q += 3;
    while (is_digit(peek(s, q))) ++q;
  }
  return q;
}

// --- types ---

// Passes over the qualifier codes, printing them when asked.
const char* qualifiers(S& s, const char* p, bool print, int trailing_blank) {
  int printed = 0;
  for (;;) {
    const char* word = nullptr;
    const char* next = p;
    const char* vendor_end = nullptr;
    char c = peek(s, p);
    if (c == 'C') {
      word = "const";
      next = p + 1;
    } else if (c == 'V') {
      word = "volatile";
      next = p + 1;
    } else if (c == 'D' && peek(s, p + 1) == 'r') {
      word = "restrict";
      next = p + 2;
    } else if (c == 'U' && is_digit(peek(s, p + 1))) {
      uint64_t n = 0;
      const char* saved = nullptr;
      const char* t = dmg_read_length(s, p + 1, &n, &saved);
      s.input_end = saved;
      if (s.error) return p;
      if (n == 0) {
        set_error(s);
        return p;
      }
      vendor_end = t + n;
      word = t;
      next = vendor_end;
    } else {
      break;
    }
    if (print) {
      // The blank goes between words only; the one after the last word is up to the caller, since
      // qualifiers stand before a basic type but after a "*".
      if (printed) emit(s, ' ');
      if (vendor_end != nullptr)
        emit_span(s, word, vendor_end);
      else
        emit_text(s, word);
    }
    ++printed;
    p = next;
  }
  if (print && printed && trailing_blank) emit(s, ' ');
  return p;
}

const char* dmg_qualifiers(S& s, const char* p, int trailing_blank) {
  return qualifiers(s, p, true, trailing_blank);
}

// Types follow C declarator syntax, so one code yields text on both sides of the place for a name.
// Both halves start from the same position, and only the prefix reports the end. "PA3_3Foo" gives
// "Foo (*" and then ")[3]".
const char* dmg_type(S& s, const char* p) {
  Enter in(s);
  if (in.stop()) return p;
  const char* r = dmg_type_prefix(s, p, 0, 0);
  dmg_type_suffix(s, p, 0);
  return r;
}

// "Hf" is left out and so goes on to the basic type table.
bool is_pointer_code(const S& s, const char* q) {
  char c = peek(s, q);
  return c == 'P' || c == 'R' || c == 'E' || (c == 'H' && peek(s, q + 1) != 'f');
}

// A noexcept mark and a 'K' after an 'F' and its ref-qualifier; gives the
// position of a noexcept constant through *constant.
const char* function_marks(S& s, const char* t, const char** ref, bool* plain_noexcept,
                           const char** constant) {
  *ref = nullptr;
  *plain_noexcept = false;
  *constant = nullptr;
  if (match(s, t, "_R")) {
    *ref = "&";
    t += 2;
  } else if (match(s, t, "_E")) {
    *ref = "&&";
    t += 2;
  }
  if (match(s, t, "Do")) {
    *plain_noexcept = true;
    t += 2;
  } else if (match(s, t, "DO")) {
    *constant = t + 2;
    // Only passed over here. The prefix needs the position behind it, and the suffix writes it
    // from the saved position after the parameters.
    raise(s);
    t = dmg_constant(s, t + 2, 0, 0);
    lower(s);
  }
  if (peek(s, t) == 'K') ++t;
  return t;
}

// One underscore introduces a return type; two belong to whatever follows the function type.
bool return_type_follows(const S& s, const char* t) {
  return peek(s, t) == '_' && peek(s, t + 1) != '_';
}

// Writes the part of a type in front of the name and returns the end of the whole type.
// parenthesis is set by pointers, so that an array or function below them opens a "(", which
// dmg_type_suffix closes.
const char* dmg_type_prefix(S& s, const char* p, int parenthesis, int trailing_blank) {
  Enter in(s);
  if (in.stop()) return p;
  // Qualifiers come before the code they apply to. They are only skipped here, as their place in
  // the output depends on what follows.
  const char* q = qualifiers(s, p, false, 0);
  char c = peek(s, q);
  if (is_pointer_code(s, q)) {
    char kind = 0;
    const char* t = q + 1;
    if (c == 'H') {
      kind = peek(s, q + 1);
      t = q + 2;
      if (kind == 'i') emit_text(s, "interior_ptr<");
      if (kind == 'p') emit_text(s, "pin_ptr<");
    }
    const bool angle = c == 'H' && (kind == 'i' || kind == 'p');
    // The pointed-to type is written first. The angle forms ask for no trailing blank, because the
    // closing ">" follows directly: "Hi3Foo" gives "interior_ptr<Foo>".
    const char* r = dmg_type_prefix(s, t, 1, angle ? 0 : 1);
    if (c == 'P') {
      emit(s, '*');
    } else if (c == 'R') {
      emit(s, '&');
    } else if (c == 'E') {
      emit_text(s, "&&");
    } else if (kind == 'h') {
      emit(s, '^');
    } else if (kind == 't') {
      emit(s, '%');
    } else if (angle) {
      emit(s, '>');
    } else {
      set_error(s);
    }
    // Written after the symbol, since they qualify the pointer itself: "CP3Foo" is "Foo *const",
    // while "PC3Foo" is "const Foo *".
    dmg_qualifiers(s, p, trailing_blank);
    return r;
  }
  if (c == 'M') {
    // The class comes first in the text but after the member's type in the output, so it is read
    // twice: "M3Foo3Bar" gives "Bar Foo::*".
    raise(s);
    const char* member = dmg_qualified_name(s, q + 1, 0, nullptr, 0);
    lower(s);
    const char* r = dmg_type_prefix(s, member, 1, 1);
    dmg_qualified_name(s, q + 1, 0, nullptr, 0);
    emit_text(s, "::*");
    dmg_qualifiers(s, p, trailing_blank);
    return r;
  }
  if (c == 'F') {
    const char* ref;
    bool plain;
    const char* constant;
    const char* t = function_marks(s, q + 1, &ref, &plain, &constant);
    raise(s);
    t = dmg_param_list(s, t);
    lower(s);
    // This mark also begins with a single "_" and would be taken for a return type; the rest up to
    // the limit counts as read.
    if (match(s, t, "_static_in_")) t = s.input_end;
    if (return_type_follows(s, t)) {
      // The return type is still decoded when hidden, because its end is the end of the function
      // type.
      if (s.suppress_return_types) raise(s);
      t = dmg_type_prefix(s, t + 1, 0, 1);
      if (s.suppress_return_types) lower(s);
    }
    if (parenthesis) emit(s, '(');
    return t;
  }
  if (c == 'A') {
    const char* t = q + 1;
    // The bound is only passed over here and is written by the suffix. It is a constant after "_",
    // an expression, or plain digits, and "_" closes each of them.
    if (peek(s, t) == '_') {
      raise(s);
      t = dmg_constant(s, t + 1, 0, 0);
      lower(s);
    } else if (peek(s, t) == 'O') {
      raise(s);
      t = dmg_operand(s, t, 0);
      lower(s);
    } else {
      while (is_digit(peek(s, t))) ++t;
    }
    t = expect(s, '_', t);
    const char* r = dmg_type_prefix(s, t, 0, 1);
    if (parenthesis) emit(s, '(');
    return r;
  }
  // A pack expansion shows its pattern here and the "..." in the suffix.
  if (match(s, q, "Dp")) return dmg_type_prefix(s, q + 2, 0, 0);
  const char* r = dmg_basic_type(s, p);
  if (trailing_blank) emit(s, ' ');
  return r;
}

// Writes the part behind the name. It walks the same codes as dmg_type_prefix and must branch the
// same way, or the parentheses opened there would not be closed.
void dmg_type_suffix(S& s, const char* p, int parenthesis) {
  Enter in(s);
  if (in.stop()) return;
  const char* q = qualifiers(s, p, false, 0);
  char c = peek(s, q);
  if (c == 'A') {
    if (parenthesis) emit(s, ')');
    emit(s, '[');
    const char* t = q + 1;
    if (peek(s, t) == '_') {
      t = dmg_constant(s, t + 1, 0, 0);
    } else if (peek(s, t) == 'O') {
      t = dmg_operand(s, t, 0);
    } else if (match(s, t, "0_")) {
      // A bound of 0 is written as empty brackets.
      ++t;
    } else {
      const char* d = t;
      while (is_digit(peek(s, t))) ++t;
      emit_span(s, d, t);
    }
    t = expect(s, '_', t);
    emit(s, ']');
    // The element type follows, so several dimensions come out in order, as in "[2][3]".
    dmg_type_suffix(s, t, 0);
  } else if (match(s, q, "Dp")) {
    emit_text(s, "...");
    dmg_type_suffix(s, q + 2, 0);
  } else if (is_pointer_code(s, q)) {
    dmg_type_suffix(s, q + (c == 'H' ? 2 : 1), 1);
  } else if (c == 'F') {
    if (parenthesis) emit(s, ')');
    const char* ref;
    bool plain;
    const char* constant;
    const char* t = function_marks(s, q + 1, &ref, &plain, &constant);
    t = dmg_param_list(s, t);
    // Qualifiers in front of an 'F' belong to the member function and go behind its parameters:
    // "foo__3BarCFv" gives "Bar::foo() const".
    if (q != p) {
      emit(s, ' ');
      dmg_qualifiers(s, p, 0);
    }
    // The rest of the return type, such as the closing part of a function pointer, follows the
    // parameter list.
    if (return_type_follows(s, t)) {
      if (s.suppress_return_types) raise(s);
      dmg_type_suffix(s, t + 1, 0);
      if (s.suppress_return_types) lower(s);
    }
    if (ref != nullptr) emit_text(s, ref);
    if (plain) {
      emit_text(s, " noexcept");
    } else if (constant != nullptr) {
      emit_text(s, " noexcept(");
      dmg_constant(s, constant, 0, 0);
      emit(s, ')');
    }
  } else if (c == 'M') {
    raise(s);
    const char* member = dmg_qualified_name(s, q + 1, 0, nullptr, 0);
    lower(s);
    dmg_type_suffix(s, member, 1);
  }
}

// The basic type code at q, longest code first ("m16" before "m1").
const DmgBasicType* basic_code_at(const S& s, const char* q) {
  // All rows are compared, so unlike the operator table this one does not depend on the order of
  // its rows.
  const DmgBasicType* best = nullptr;
  size_t best_length = 0;
  for (const DmgBasicType& b : kDmgBasicTypes) {
    size_t n = std::strlen(b.code);
    if (n > best_length && match(s, q, b.code)) {
      best = &b;
      best_length = n;
    }
  }
  return best;
}

// Needs at least one digit and then "_". The end of the digits is handed back separately so that
// they can be copied to the output without the underscore.
const char* digits_then_underscore(S& s, const char* q, const char** digits_end) {
  const char* d = q;
  while (is_digit(peek(s, q))) ++q;
  *digits_end = q;
  if (q == d || peek(s, q) != '_') {
    set_error(s);
    return q;
  }
  return q + 1;
}

// The innermost step of a type: qualifiers, then a class name or a table code with optional vector
// prefixes and signedness. It has no suffix, so the text is complete here.
const char* dmg_basic_type(S& s, const char* p) {
  Enter in(s);
  if (in.stop()) return p;
  const char* q = dmg_qualifiers(s, p, 1);
  bool vector_element = false;
  for (;;) {
    char c = peek(s, q);
    if (!vector_element && (is_digit(c) || c == 'Q' || c == 'Z'))
      return dmg_qualified_name(s, q, 0, nullptr, 0);
    // The attribute is written and the loop goes round again, since the element type comes after
    // it and may be a class name.
    if (c == 'a') {
      const char* digits_end;
      const char* t = digits_then_underscore(s, q + 1, &digits_end);
      if (s.error) return t;
      emit_text(s, "__attribute__((vector_size(");
      emit_span(s, q + 1, digits_end);
      emit_text(s, "))) ");
      q = t;
      continue;
    }
    if (c == 'B') {
      char v = peek(s, q + 1);
      // Composed in three parts, register width, element and closing underscores: "BE16Ss" gives
      // "__ev128_s16__". It is a complete type, so nothing else is read.
      if (v == 'E') {
        const char* t = q + 2;
        if (match(s, t, "32")) {
          emit_text(s, "__ev256_");
          t += 2;
        } else if (match(s, t, "16")) {
          emit_text(s, "__ev128_");
          t += 2;
        } else if (match(s, t, "8")) {
          emit_text(s, "__ev64_");
          t += 1;
        } else {
          set_error(s);
          return t;
        }
        char kind = peek(s, t);
        if (kind == 'S' || kind == 'U') {
          const char* width = nullptr;
          switch (peek(s, t + 1)) {
            case 'L':
              width = "64";
              break;
            case 'c':
              width = "8";
              break;
            case 'i':
              width = "32";
              break;
            case 's':
              width = "16";
              break;
            default:
              set_error(s);
              return t;
          }
          emit(s, kind == 'S' ? 's' : 'u');
          emit_text(s, width);
          t += 2;
        } else if (kind == '_' && match(s, t + 1, "fs")) {
          emit_text(s, "fs");
          t += 3;
        } else if (kind == 'f') {
          emit_text(s, "f32");
          ++t;
        } else if (kind == 'o') {
          emit_text(s, "opaque");
          ++t;
        } else {
          set_error(s);
          return t;
        }
        emit_text(s, "__");
        return t;
      }
      if (v == 'V' || v == 'M') {
        const char* digits_end;
        const char* t = digits_then_underscore(s, q + 2, &digits_end);
        if (s.error) return t;
        emit_text(s, v == 'V' ? "__vector[" : "__matrix[");
        emit_span(s, q + 2, digits_end);
        emit_text(s, "] ");
        q = t;
      } else if (v == 'S' || v == 'U' || v == 'f') {
        // Only the 'B' is skipped. The next letter also belongs to the element type and is read
        // again below, as signedness or as a type code.
        emit_text(s, "vector ");
        q = q + 1;
      } else if (v == 'b') {
        emit_text(s, "vector bool ");
        q = q + 2;
      } else if (v == 'p') {
        emit_text(s, "vector pixel");
        return q + 2;
      } else {
        set_error(s);
        return q;
      }
      vector_element = true;
      break;
    }
    break;
  }
  char c = peek(s, q);
  if (c == 'S') {
    emit_text(s, "signed ");
    ++q;
  } else if (c == 'U') {
    emit_text(s, "unsigned ");
    ++q;
  } else if (c == 'x') {
    emit_text(s, "_Complex ");
    ++q;
  }
  const DmgBasicType* b = basic_code_at(s, q);
  if (b == nullptr) {
    set_error(s);
    return q;
  }
  q += std::strlen(b->code);
  emit_text(s, b->text);
  // Some codes take an argument. The row's text opens the form, the type or operand follows, and
  // the row's close text ends it.
  if (b->kind == DMG_BASIC_TYPE_ARG) {
    q = dmg_type(s, q);
    emit_text(s, b->close);
  } else if (b->kind == DMG_BASIC_OPERAND_ARG) {
    q = dmg_operand(s, q, 0);
    emit_text(s, b->close);
  }
  return q;
}

// Writes a parenthesized list; a lone 'v' means no parameters. Repeats save space in the name: in
// "3Foo3BarT1" the "T1" is parameter 1 again, giving "(Foo, Bar, Foo)", and "N21" stands for two
// copies of parameter 1.
const char* dmg_param_list(S& s, const char* p) {
  Enter in(s);
  if (in.stop()) return p;
  emit(s, '(');
  // Start positions of parameters 1 to 9; index 0 is unused. Later ones are not kept because a
  // repeat names its parameter with one digit.
  const char* slots[10] = {};
  uint32_t number = 0;
  const char* q = p;
  if (peek(s, q) == 'v') {
    ++q;
  } else {
    while (!s.error) {
      char c = peek(s, q);
      uint32_t times = 0, d = 0;
      bool repeat = false;
      if (c == 'T' && is_digit(peek(s, q + 1))) {
        repeat = true;
        times = 1;
        d = static_cast<uint32_t>(q[1] - '0');
        q += 2;
      } else if (c == 'N' && is_digit(peek(s, q + 1)) && is_digit(peek(s, q + 2))) {
        repeat = true;
        times = static_cast<uint32_t>(q[1] - '0');
        d = static_cast<uint32_t>(q[2] - '0');
        q += 3;
      }
      if (repeat) {
        // A copy of an earlier parameter; the copies' slots are cleared, so
        // a repeat cannot be repeated.
        if (d == 0 || d >= number + 1 || slots[d] == nullptr) {
          set_error(s);
          break;
        }
        const char* from = slots[d];
        for (uint32_t i = 0; i < times && !s.error; ++i) {
          if (i > 0) emit_text(s, ", ");
          // Decodes the earlier text again instead of copying output, which also works in a silent
          // pass. The position after the repeat code is kept in q.
          dmg_type(s, from);
          ++number;
          if (number < 10) slots[number] = nullptr;
        }
      } else {
        const char* r = dmg_type(s, q);
        ++number;
        if (number < 10) slots[number] = q;
        q = r;
      }
      if (s.error) break;
      c = peek(s, q);
      // These characters end the list: the end of the text, the ellipsis, an underscore or an 'F'.
      // Anything else must be the next parameter.
      if (c == '\0' || c == 'e' || c == '_' || c == 'F') break;
      emit_text(s, ", ");
    }
  }
  if (!s.error && peek(s, q) == 'e') {
    emit_text(s, number != 0 ? ", ..." : "...");
    ++q;
  }
  emit(s, ')');
  return q;
}

// --- constants and expressions ---

const char* dmg_length_entity(S& s, const char* p, int suppress_class) {
  Enter in(s);
  if (in.stop()) return p;
  uint64_t length = 0;
  const char* saved = nullptr;
  const char* q = dmg_read_length(s, p, &length, &saved);
  if (s.error) {
    s.input_end = saved;
    return q;
  }
  // Raised only around the entity, so that parameter names inside it differ from those of the
  // surrounding name.
  ++s.nesting_depth;
  const char* r = dmg_entity(s, q, length, suppress_class);
  --s.nesting_depth;
  s.input_end = saved;
  return r;
}

// Reads a counted value. For numbers the letters 'd', 'n' and 'p' stand for '.', '-' and '+', so
// "4n1d5" gives "-1.5". For a boolean any character other than '0' means true, and for a null
// pointer the value is read and dropped.
const char* dmg_literal_digits(S& s, const char* p, int as_bool, int as_null) {
  Enter in(s);
  if (in.stop()) return p;
  uint64_t length = 0;
  const char* saved = nullptr;
  const char* q = dmg_read_literal_length(s, p, &length, &saved);
  bool nonzero = false;
  for (uint64_t i = 0; i < length && !s.error; ++i, ++q) {
    char c = peek(s, q);
    if (c == '\0' || c == '_') {
      set_error(s);
      break;
    }
    if (as_bool) {
      nonzero = nonzero || c != '0';
    } else if (!as_null) {
      emit(s, c == 'd' ? '.' : c == 'n' ? '-' : c == 'p' ? '+' : c);
    }
  }
  s.input_end = saved;
  if (as_bool) emit_text(s, nonzero ? "true" : "false");
  if (as_null) emit_text(s, "nullptr");
  return q;
}

// A literal after its type (at type_pos, starting with 'C'); q at the 'L'.
const char* literal(S& s, const char* type_pos, const char* type_end, const char* q) {
  const char* l = q + 1;
  if (peek(s, l) == 'M') {
    const char* t = l + 1;
    while (is_digit(peek(s, t))) ++t;
    t = expect(s, '_', t);
    t = expect(s, 'L', t);
    uint64_t length = 0;
    const char* saved = s.input_end;
    // The two-digit length form is not offered here. In "10_" the 1 is the length, the 0 the value
    // and the "_" the separator, while the general reader would see the length 10.
    const char* v = peek(s, t) == '_' ? dmg_read_literal_length(s, t, &length, &saved)
                                      : dmg_read_digit_length(s, t, &length, &saved);
    const char* value = v;
    while (v < s.input_end && (is_digit(peek(s, v)) || peek(s, v) == 'n')) ++v;
    s.input_end = saved;
    const char* after = expect(s, '_', v);
    if (s.error) return after;
    const char* class_pos = type_pos + 2;  // after "CM"
    // The leading character of the value tells the cases apart: 'n' names a member, which follows
    // as an entity, and '0' is a null pointer or a virtual function.
    if (peek(s, value) == 'n') {
      emit(s, '&');
      raise(s);
      const char* member_type = dmg_qualified_name(s, class_pos, 0, nullptr, 0);
      lower(s);
      dmg_qualified_name(s, class_pos, 0, nullptr, 0);
      emit_text(s, "::");
      // The class has just been written, so the entity is asked to leave its own class out.
      after = dmg_length_entity(s, after, 1);
      const char* m = qualifiers(s, member_type, false, 0);
      if (m != member_type) {
        emit(s, ' ');
        dmg_qualifiers(s, member_type, 0);
      }
      if (peek(s, m) == 'F') {
        if (match(s, m + 1, "_R")) emit(s, '&');
        if (match(s, m + 1, "_E")) emit_text(s, "&&");
      }
      return after;
    }
    if (peek(s, value) != '0') {
      set_error(s);
      return after;
    }
    // A lone 0 is written as a cast of zero; a longer value starting with 0 is shown as a virtual
    // function with that value.
    if (length == 1) {
      emit(s, '(');
      dmg_type(s, type_pos);
      emit_text(s, ")0");
    } else {
      emit(s, '&');
      dmg_qualified_name(s, class_pos, 0, nullptr, 0);
      emit_text(s, "::virtual-function-");
      emit_span(s, value, value + length);
    }
    return after;
  }
  if (peek(s, l) == 'S') {
    emit(s, '(');
    dmg_type(s, type_pos + 1);
    emit_text(s, ")\"...\"");
    return q + 2;
  }
  // The length includes the leading 'C', so 2 means a one-letter type without further qualifiers.
  const uint64_t type_length = static_cast<uint64_t>(type_end - type_pos);
  const bool as_bool = type_length == 2 && type_pos[1] == 'b';
  const bool as_null = type_length == 2 && (type_pos[1] == 'n' || type_pos[1] == 'j');
  const bool complex = type_length == 3 && type_pos[1] == 'x';
  if (!as_bool && !as_null) {
    emit(s, '(');
    // The 'C' is skipped, so the cast shows the type without "const".
    dmg_type(s, type_pos + 1);
    emit(s, ')');
  }
  if (complex) emit(s, '(');
  if (type_length == 2 && type_pos[1] == 'j') emit_text(s, "__");
  const char* r = dmg_literal_digits(s, l, as_bool, as_null);
  // A complex value is two literals in a row, real part first, written as "(type)(a+bi)".
  if (complex && !s.error) {
    emit(s, '+');
    r = dmg_literal_digits(s, r, 0, 0);
    emit_text(s, "i)");
  }
  return r;
}

// Reads an optional type and then a value. The type is only passed over here, because entities,
// parameters and expressions do not show it; just the literal form goes back to it.
const char* dmg_constant(S& s, const char* p, int no_ampersand, int parenthesize) {
  Enter in(s);
  if (in.stop()) return p;
  const char* type_pos = nullptr;
  const char* q = p;
  if (peek(s, q) == 'C') {
    type_pos = q;
    raise(s);
    q = dmg_type(s, q);
    lower(s);
  }
  char c = peek(s, q);
  if (is_digit(c)) {
    if (!no_ampersand) emit(s, '&');
    return dmg_length_entity(s, q, 0);
  }
  if (c == 'Z') return dmg_template_param_ref(s, q, 1);
  if (c == 'O') return dmg_expression(s, q, parenthesize);
  if (c == 'L') {
    // Without its type a literal cannot be shown, as the type decides between number, boolean,
    // null pointer and member pointer.
    if (type_pos == nullptr) {
      set_error(s);
      return q;
    }
    if (parenthesize) emit(s, '(');
    const char* r = literal(s, type_pos, q, q);
    if (parenthesize) emit(s, ')');
    return r;
  }
  set_error(s);
  return q;
}

// An operand is a function parameter, a "__" name, an initializer designator or a constant. "I0I"
// gives "this", "I2I" gives "param#2" and "I2_1I" gives "param#2[up 1 level]".
const char* dmg_operand(S& s, const char* p, int parenthesize) {
  Enter in(s);
  if (in.stop()) return p;
  char c = peek(s, p);
  if (c == 'I') {
    const char* q = dmg_qualifiers(s, p + 1, 1);
    uint32_t first = 0, second = 0;
    q = dmg_read_number(s, q, &first);
    if (peek(s, q) != 'I') {
      q = expect(s, '_', q);
      q = dmg_read_number(s, q, &second);
    }
    char text[64];
    if (first == 0)
      gen_snprintf(text, sizeof text, "this");
    else if (second != 0)
      gen_snprintf(text, sizeof text, "param#%ld[up %ld level%s]", static_cast<int32_t>(first),
                   static_cast<int32_t>(second), second < 2 ? "" : "s");
    else
      gen_snprintf(text, sizeof text, "param#%ld", static_cast<int32_t>(first));
    if (!s.error) emit_text(s, text);
    return expect(s, 'I', q);
  }
  if (match(s, p, "__")) {
    const char* q = dmg_name_component(s, p, 0, 1, nullptr, nullptr, nullptr, nullptr);
    if (!match(s, q, "__")) {
      set_error(s);
      return q;
    }
    return q + 2;
  }
  if (c == 'd') {
    char d = peek(s, p + 1);
    if (d == 'i') {
      emit(s, '.');
      const char* q = dmg_length_name(s, p + 2, 1, 0, nullptr, nullptr);
      // In a chain of member designators the "=" comes after the last one only, as in ".a.b=".
      if (!match(s, q, "di")) emit(s, '=');
      return dmg_operand(s, q, parenthesize);
    }
    if (d == 'x') {
      emit(s, '[');
      const char* q = dmg_operand(s, p + 2, 0);
      emit_text(s, "]=");
      return dmg_operand(s, q, parenthesize);
    }
    if (d == 'X') {
      emit(s, '[');
      const char* q = dmg_operand(s, p + 2, 0);
      emit_text(s, " ... ");
      q = dmg_operand(s, q + 2, 0);
      emit_text(s, "]=");
      return dmg_operand(s, q, parenthesize);
    }
    set_error(s);
    return p;
  }
  return dmg_constant(s, p, 1, parenthesize);
}

// The operands of a list: types after 'T', else operands; the first one of
// a call or subscript is followed by its opening text.
const char* operand_list(S& s, const char* q, uint32_t count, const char* first_open,
                         int parenthesize_operands) {
  // Separators go in front of each operand but the first. With an opening text, it takes the first
  // comma's place, so a call on three operands reads "f(a, b)".
  for (uint32_t i = 0; i < count && !s.error; ++i) {
    if (i == 1 && first_open != nullptr)
      emit_text(s, first_open);
    else if (i > 0)
      emit_text(s, ", ");
    if (peek(s, q) == 'T')
      q = dmg_type(s, q + 1);
    else
      q = dmg_operand(s, q, parenthesize_operands);
  }
  // A call without arguments has only its callee; the opening text is still due, since the caller
  // writes the closing one.
  if (count == 1 && first_open != nullptr) emit_text(s, first_open);
  return q;
}

// Reads 'O', an operator code, operands and a closing 'O'. Special forms first write a head and
// set the closing text; then the shared part below reads the operand count and places the operator
// before, between or after the operands.
const char* dmg_expression(S& s, const char* p, int parenthesize) {
  Enter in(s);
  if (in.stop()) return p;
  int32_t taken = 0;
  const DmgOperator* op = operator_at(s, p + 1, &taken);
  if (op == nullptr) {
    set_error(s);
    return p;
  }
  if (parenthesize) emit(s, '(');
  const char* q = p + 1;
  if (text_is(op, "fold-ex")) {
    char kind = peek(s, q + 1);
    if (kind != 'L' && kind != 'R' && kind != 'l' && kind != 'r') {
      set_error(s);
      return q;
    }
    q += 2;
    int32_t inner_taken = 0;
    const DmgOperator* inner = operator_at(s, q, &inner_taken);
    if (inner == nullptr) {
      set_error(s);
      return q;
    }
    q += inner_taken;
    emit(s, '(');
    // Capital letters have an operand on both sides of the "...". With 'r' the operand comes
    // first, with 'l' the "..." does.
    if (kind == 'L' || kind == 'R') {
      q = dmg_operand(s, q, 1);
      emit_text(s, inner->text);
      emit_text(s, "...");
      emit_text(s, inner->text);
      q = dmg_operand(s, q, 1);
    } else if (kind == 'r') {
      q = dmg_operand(s, q, 1);
      emit_text(s, inner->text);
      emit_text(s, "...");
    } else {
      emit_text(s, "...");
      emit_text(s, inner->text);
      q = dmg_operand(s, q, 1);
    }
    emit(s, ')');
  } else {
    q += taken;
    const char* closing = "";
    bool list = false;
    bool count_read = false;
    bool done = false;
    uint32_t count = 0;
    const char* first_open = nullptr;
    const bool type_first = has_flag(op, 'T');
    // The heads below write the operator's text (or a cast in its place);
    // only the other operators write it between their operands.
    const bool head_writes_text = type_first || has_flag(op, 'B') ||
                                  text_is(op, "builtin-operation") || text_is(op, "new") ||
                                  text_is(op, "new[]") || text_is(op, "gcnew");
    // What follows the type decides the initializer: the closing 'O' means none, "bi" a braced
    // one, anything else a parenthesized one. With none there is no operand count to read either.
    auto new_tail = [&](const char* t) {
      if (peek(s, t) == 'O') {
        done = true;
        return t;
      }
      if (match(s, t, "bi")) {
        emit(s, '{');
        closing = "}";
        return t + 2;
      }
      emit(s, '(');
      closing = ")";
      return t;
    };
    if (has_flag(op, 'B')) {
      if (type_first) q = dmg_type(s, q);
      emit(s, '{');
      list = true;
      closing = "}";
    } else if (type_first && text_is(op, "cast")) {
      const char* type_pos = q;
      // The type is passed over silently first, because the count behind it decides the form: one
      // operand gives "(type)x", any other number "type(a, b)".
      raise(s);
      q = dmg_type(s, q);
      lower(s);
      q = dmg_read_count(s, q, &count);
      count_read = true;
      if (count == 1) {
        emit(s, '(');
        dmg_type(s, type_pos);
        emit(s, ')');
      } else {
        dmg_type(s, type_pos);
        emit(s, '(');
        list = true;
        closing = ")";
      }
    } else if (type_first &&
               (text_is(op, "sizeof(") || text_is(op, "__alignof__(") || text_is(op, "__uuidof(") ||
                text_is(op, "typeid(") || text_is(op, "sizeof...("))) {
      emit_text(s, op->text);
      // Three kinds of operand: 'e' for an expression that is not spelled out, 'X' for one that
      // follows, otherwise a type. Only the 'X' form leaves the closing parenthesis to the end.
      if (peek(s, q) == 'e') {
        emit_text(s, "expr)");
        ++q;
      } else if (peek(s, q) == 'X') {
        ++q;
        closing = ")";
      } else {
        q = dmg_type(s, q);
        emit(s, ')');
      }
    } else if (type_first && text_is(op, "::typeid")) {
      q = dmg_type(s, q);
      emit_text(s, "::typeid");
    } else if (type_first) {
      emit_text(s, op->text);
      q = dmg_type(s, q);
      emit_text(s, ">(");
      closing = ")";
    } else if (text_is(op, "builtin-operation")) {
      emit_text(s, "builtin-operation-");
      q = expect(s, '_', q);
      uint32_t n = 0;
      q = dmg_read_number(s, q, &n);
      if (n >= 100) set_error(s);
      emit_number(s, n);
      q = expect(s, '_', q);
      emit(s, '(');
      list = true;
      closing = ")";
    } else if (text_is(op, "__real(") || text_is(op, "__imag(") || text_is(op, "noexcept(")) {
      closing = ")";
    } else if (text_is(op, "new") || text_is(op, "new[]")) {
      if (peek(s, q) == 'g') {
        emit_text(s, "::");
        ++q;
      }
      emit_text(s, op->text);
      emit(s, ' ');
      list = true;
      uint32_t placement = 0;
      q = dmg_read_count(s, q, &placement);
      if (placement != 0) {
        emit(s, '(');
        for (uint32_t i = 0; i < placement && !s.error; ++i) {
          if (i > 0) emit_text(s, ", ");
          q = dmg_operand(s, q, 0);
        }
        emit_text(s, ") ");
      }
      q = new_tail(dmg_type(s, q));
    } else if (text_is(op, "gcnew")) {
      emit_text(s, op->text);
      emit(s, ' ');
      list = true;
      uint32_t placement = 0;
      q = dmg_read_count(s, q, &placement);
      if (placement != 0) {
        const char* first = q;
        // The placement operands precede the type in the text but follow it in the output. They
        // are passed over silently, the type is written, and then they are decoded again from the
        // saved start.
        raise(s);
        for (uint32_t i = 0; i < placement && !s.error; ++i) q = dmg_operand(s, q, 0);
        lower(s);
        q = dmg_type(s, q);
        emit(s, '(');
        const char* o = first;
        for (uint32_t i = 0; i < placement && !s.error; ++i) {
          if (i > 0) emit_text(s, ", ");
          o = dmg_operand(s, o, 0);
        }
        emit_text(s, ") ");
      } else {
        q = dmg_type(s, q);
      }
      q = new_tail(q);
    } else if (text_is(op, "delete") || text_is(op, "delete[]")) {
      if (peek(s, q) == 'g') {
        emit_text(s, "::");
        ++q;
      }
    } else if (text_is(op, "subscript")) {
      list = true;
      first_open = "[";
      closing = "]";
    } else if (text_is(op, "()")) {
      list = true;
      first_open = "(";
      closing = ")";
    }

    if (!done) {
      // The cast has already read its count, because it needed it to choose the form.
      if (!count_read) q = dmg_read_count(s, q, &count);
      if (s.error) {
        // nothing more to write
      } else if (count == 0) {
        // An operator without operands writes nothing, apart from a bare rethrow.
        if (text_is(op, "throw ")) emit_text(s, op->text);
      } else if (list) {
        q = operand_list(s, q, count, first_open, has_flag(op, 'A'));
      } else {
        const bool postfix = has_flag(op, 'P');
        const bool is_delete = text_is(op, "delete") || text_is(op, "delete[]");
        // One operand: the operator goes in front unless the row says postfix. Operators whose
        // head has already written the text are left out, or it would appear twice.
        if (count == 1 && !postfix && !head_writes_text) {
          emit_text(s, op->text);
          if (is_delete) emit(s, ' ');
        }
        q = dmg_operand(s, q, 1);
        if (count == 1 && postfix && !head_writes_text) emit_text(s, op->text);
        // Two operands are infix, except that "[]" encloses the second. A third comes after ":",
        // as in a conditional expression, and more than three are an error.
        if (count >= 2) {
          if (text_is(op, "[]")) {
            emit(s, '[');
            closing = "]";
          } else if (head_writes_text) {
            emit_text(s, ", ");
          } else {
            emit_text(s, op->text);
          }
          q = dmg_operand(s, q, 1);
          if (count == 3) {
            emit(s, ':');
            q = dmg_operand(s, q, 1);
          } else if (count > 3) {
            set_error(s);
          }
        }
      }
      emit_text(s, closing);
    }
  }
  if (parenthesize) emit(s, ')');
  return expect(s, 'O', q);
}

// --- top level ---

// The member-name shape after a leading "__": digits, then a letter or
// '_', and a "__" somewhere after that.
bool member_name_shape(const S& s, const char* p) {
  if (!is_digit(peek(s, p))) return false;
  while (is_digit(peek(s, p))) ++p;
  char c = peek(s, p);
  if (!is_letter(c) && c != '_') return false;
  for (const char* q = p + 1; peek(s, q) != '\0'; ++q)
    if (match(s, q, "__")) return true;
  return false;
}

// Used for "__" and a digit that does not have the member shape. The digits, or digits "_" digits
// "_", are dropped and the rest is copied unchanged: both "12abc" and "1_2_abc" give "abc".
const char* verbatim_tail(S& s, const char* p) {
  while (is_digit(peek(s, p))) ++p;
  if (is_letter(peek(s, p))) {
    emit_span(s, p, s.input_end);
    return s.input_end;
  }
  if (peek(s, p) == '_') {
    const char* q = p + 1;
    const char* d = q;
    while (is_digit(peek(s, q))) ++q;
    if (q == d || peek(s, q) != '_') {
      set_error(s);
      return q;
    }
    emit_span(s, q + 1, s.input_end);
    return s.input_end;
  }
  set_error(s);
  return p;
}

// Expands "__CPR" L "__" text into the last L + 1 bytes of the buffer.
// Gives the position to decode from (the expansion), or p on failure.
const char* expand_compressed(S& s, const char* p) {
  const char* q = p + 5;
  if (!is_digit(peek(s, q))) {
    set_error(s);
    return p;
  }
  uint64_t length = 0;
  for (; is_digit(peek(s, q)); ++q) {
    length = length * 10 + static_cast<uint64_t>(*q - '0');
    // Tested after each digit, so a long run of digits is refused before the value can overflow.
    if (length > kDemangleMaxExpansion) {
      set_error(s);
      return p;
    }
  }
  if (!match(s, q, "__")) {
    set_error(s);
    return p;
  }
  q += 2;
  s.expansion_length = length;
  // At least one byte must remain for the output. This sets overflow without an error, and the
  // caller then stops before decoding; the recorded length lets it report the room the expansion
  // needs.
  if (length + 1 >= s.capacity) {
    s.overflow = 1;
    return p;
  }
  // The buffer is split: with capacity 100 and length 20 the output may use 79 bytes, the
  // expansion takes bytes 79 to 98 and its terminator byte 99. With the capacity lowered, output
  // cannot run into the text being read.
  s.capacity -= length + 1;
  char* area = s.output + s.capacity;
  uint64_t w = 0;
  auto put = [&](char c) {
    if (w >= length) {
      set_error(s);
      return false;
    }
    area[w++] = c;
    return true;
  };
  while (!s.error && peek(s, q) != '\0') {
    char c = peek(s, q);
    if (c != 'J') {
      put(c);
      ++q;
      continue;
    }
    // 'J' introduces a back reference, so a real 'J' is written doubled.
    if (peek(s, q + 1) == 'J') {
      put('J');
      q += 2;
      continue;
    }
    // 'J' offset 'J': a length-prefixed name from the text expanded so far.
    const char* d = q + 1;
    uint64_t k = 0;
    for (; is_digit(peek(s, d)); ++d) {
      k = k * 10 + static_cast<uint64_t>(*d - '0');
      if (k > length) break;
    }
    // The offset must have digits and a closing 'J', lie inside the text expanded so far, and
    // point at a digit, as the target is a name with its length in front.
    if (d == q + 1 || peek(s, d) != 'J' || k > length || k >= w || !is_digit(area[k])) {
      set_error(s);
      break;
    }
    q = d + 1;
    uint64_t n = 0, at = k;
    for (; at < w && is_digit(area[at]); ++at) {
      n = n * 10 + static_cast<uint64_t>(area[at] - '0');
      if (n > w - (at + 1)) {
        set_error(s);
        break;
      }
    }
    if (s.error) break;
    uint64_t end = at + n;
    // The length digits are copied with the name: after "3foo" the reference "J0J" appends another
    // "3foo". The source ends at or before the old write position, so it is complete when copied.
    for (uint64_t i = k; i < end && !s.error; ++i) put(area[i]);
  }
  // The stated length must be met exactly; text that is too long has already failed in put.
  if (!s.error && w != length) set_error(s);
  if (s.error) return p;
  area[w] = '\0';
  // From here on reading takes place inside the expansion, so both the limit and the end of the
  // text move there.
  s.input_end = area + w;
  s.text_end = s.input_end;
  return area;
}

// Process-wide copy buffer of the "_static_in_" form, kept between calls.
char* g_static_in_copy = nullptr;
uint64_t g_static_in_size = 0;

const char* static_in_copy(const char* from, uint64_t n) {
  // Grows but never shrinks. The next call overwrites the copy, so positions in it hold only for
  // the decode in progress.
  if (n + 1 > g_static_in_size) {
    g_static_in_copy =
        static_cast<char*>(gen_realloc_hook(g_static_in_copy, static_cast<int64_t>(n + 1)));
    g_static_in_size = n + 1;
  }
  std::memcpy(g_static_in_copy, from, n);
  g_static_in_copy[n] = '\0';
  return g_static_in_copy;
}

// The phrase is written with its blanks as underscores, and the text behind the prefix is decoded
// as an ordinary entity.
struct Phrase {
  const char* prefix;
  const char* phrase;
};
// Forms whose entity follows the prefix after a phrase.
const Phrase kEntityForms[] = {
    {"__CBI__", "can-be-instantiated flag for "},
    {"__DNI__", "do-not-instantiate flag for "},
    {"__TIR__", "template-instantiation-request flag for "},
    {"__LSG__", "initialization guard variable for "},
    {"__SDG__", "initialization guard variable for "},
    {"__THI__", "thread_local initialization routine for "},
};

// The name must not be null. The state keeps the address of the budget, which therefore has to
// live as long as the state and its copies.
void init_state(S& s, Budget& budget, const char* name, char* buffer, uint64_t capacity) {
  s = S{};
  s.output = buffer;
  // A null buffer counts as one of no bytes: the decode runs and measures, but writes nothing.
  s.capacity = buffer != nullptr ? capacity : 0;
  s.input_end = name + std::strlen(name);
  s.text_end = s.input_end;
  // Grows with the length of the name, so long names get more steps while the total stays linear
  // in their length.
  budget.steps_left = kDemangleStepsBase + kDemangleStepsPerChar * (s.input_end - name);
  s.budget = &budget;
}

// Any of the pointers may be null. The size is the text and its terminator, plus the expansion and
// its terminator when there was one. Five characters from a 20-character expansion need 6 + 21 =
// 27 bytes.
void hand_back(const S& s, int* error, int* overflow, uint64_t* needed) {
  if (error != nullptr) *error = s.error;
  if (overflow != nullptr) *overflow = s.overflow;
  if (needed != nullptr)
    *needed = s.emitted + 1 + (s.expansion_length != 0 ? s.expansion_length + 1 : 0);
}

void finish_output(S& s) {
  // A buffer of no bytes cannot take even the terminator.
  if (s.capacity == 0) s.overflow = 1;
  // An overflow is reported as an error as well, so callers have to look at the overflow flag to
  // tell a short buffer from a bad name.
  if (s.overflow)
    set_error(s);
  else if (s.capacity != 0)
    s.output[s.emitted] = '\0';
}

// Chooses the top-level form by its prefix and falls back to an ordinary entity. It returns where
// reading stopped; whether text may be left there is judged by demangle_name.
const char* decode_form(S& s, const char* p, int with_clause_for_qualified_names) {
  for (const Phrase& f : kEntityForms)
    if (match(s, p, f.prefix)) {
      emit_phrase(s, f.phrase);
      return dmg_entity(s, p + std::strlen(f.prefix), 0, 0);
    }
  if (match(s, p, "__vtbl__")) {
    emit_phrase(s, "virtual function table for ");
    const char* q = dmg_vtbl_path(s, p + 8);
    while (!s.error && match(s, q, "__")) {
      emit_phrase(s, " in ");
      q = dmg_vtbl_path(s, q + 2);
    }
    return q;
  }
  if (match(s, p, "__IFV__") || match(s, p, "__RES__")) {
    emit_phrase(s, match(s, p, "__IFV__") ? "ifunc variable for " : "resolver function for ");
    const char* q = p + 7;
    if (match(s, q, "__IFC__")) {
      emit_phrase(s, "ifunc function for ");
      q += 7;
    }
    return dmg_entity(s, q, 0, 0);
  }
  if (match(s, p, "__IFC__")) {
    emit_phrase(s, "ifunc function for ");
    return dmg_entity(s, p + 7, 0, 0);
  }
  if (match(s, p, "__TGT__")) {
    const char* target = p + 7;
    // The target's text ends at the next "__" and something must follow it. It is written behind
    // the entity: "__TGT__avx2__foo" gives "foo __attribute__((target(avx2)))".
    const char* sep = target;
    while (peek(s, sep) != '\0' && !match(s, sep, "__")) ++sep;
    if (peek(s, sep) == '\0' || peek(s, sep + 2) == '\0') {
      set_error(s);
      return sep;
    }
    const char* q = dmg_entity(s, sep + 2, 0, 0);
    emit_text(s, " __attribute__((target(");
    emit_span(s, target, sep);
    emit_text(s, ")))");
    return q;
  }
  if (match(s, p, "__TWR__")) {
    emit_phrase(s, "thread_local wrapper for ");
    return dmg_entity(s, p + 7, 0, 0);
  }
  if (match(s, p, "__TID_")) {
    emit_phrase(s, "type identifier for ");
    return dmg_type(s, p + 6);
  }
  if (match(s, p, "__T_")) {
    emit_phrase(s, "typeinfo for ");
    return dmg_type(s, p + 4);
  }
  if (match(s, p, "__VFE__")) {
    emit_phrase(s, "surrogate in class ");
    const char* q = dmg_type(s, p + 7);
    if (!match(s, q, "__")) {
      set_error(s);
      return q;
    }
    emit_phrase(s, " for ");
    return dmg_entity(s, q + 2, 0, 0);
  }
  // Tested before the copy-through form below, since both begin with "__" and digits and only the
  // shape tells them apart.
  if (match(s, p, "__Q") || (match(s, p, "__") && member_name_shape(s, p + 2))) {
    if (!with_clause_for_qualified_names) return dmg_qualified_name(s, p + 2, 0, nullptr, 0);
    Ctx ctx{};
    const char* q = dmg_qualified_name(s, p + 2, 0, &ctx, 0);
    // Same two passes as for an entity: the first leaves parameter names in the text, this one
    // adds the list of their values. Without the option the arguments are written in place,
    // because no context is passed.
    if (ctx.list_count != 0) {
      raise(s);
      ctx.list_count = 0;
      ctx.first_pair = 1;
      ctx.with_clause = 1;
      dmg_qualified_name(s, p + 2, 0, &ctx, 0);
      lower(s);
      if (ctx.first_pair == 0) emit(s, ']');
    }
    return q;
  }
  if (match(s, p, "__") && is_digit(peek(s, p + 2))) return verbatim_tail(s, p + 2);
  return dmg_entity(s, p, 0, 0);
}

}  // namespace

// Runs in stages: pick the part of the name to decode, expand it if compressed, strip outer
// wrappers, decode the form, then check that nothing is left over. A null name is treated as
// empty. Each of error, overflow and needed may be null.
void demangle_name(const char* name, char* buffer, uint64_t capacity, int* error, int* overflow,
                   uint64_t* needed, int suppress_return_types, int unnamed_type_style,
                   int with_clause_for_qualified_names) {
  if (name == nullptr) name = "";
  S s;
  Budget budget;
  init_state(s, budget, name, buffer, capacity);
  s.suppress_return_types = suppress_return_types;
  s.unnamed_type_style = unnamed_type_style;
  const char* p = name;
  bool ignore_rest = false;

  // Names with these three prefixes are refused before any decoding, so they end in an error
  // without output.
  if (match(s, p, "__qxr") &&
      (match(s, p, "__qxrcallpatch_") || match(s, p, "__qxrAfar_") || match(s, p, "__qxrTfar_")))
    set_error(s);

  const char* inner = std::strstr(name, "_static_in_");
  bool static_in = false;
  // Only the part between the leading "__" and the mark is decoded: "__foo_static_in_bar" gives
  // "foo". It must not be empty. The copy gives that part a terminator of its own.
  if (inner != nullptr && match(s, p, "__") && inner > name + 2 && !s.error) {
    p = static_in_copy(name + 2, static_cast<uint64_t>(inner - (name + 2)));
    s.input_end = p + (inner - (name + 2));
    s.text_end = s.input_end;
    ignore_rest = true;
    static_in = true;
  }

  // Done after the cut above, since the part taken from there may itself be compressed.
  if (match(s, p, "__CPR")) p = expand_compressed(s, p);
  // Only an expansion that did not fit stops the decode: output that
  // overflows still counts on, so that one retry is enough.
  const bool expansion_overflow = s.overflow != 0;

  if (!s.error && !expansion_overflow) {
    if (match(s, p, "..fbeg..")) {
      emit_text(s, "..fbeg.. for ");
      p += 8;
    } else if (match(s, p, "..fend..")) {
      emit_text(s, "..fend.. for ");
      p += 8;
    } else if (match(s, p, "__qxr_wrap__")) {
      emit_phrase(s, "automatic wrapper for ");
      p += 12;
    }
    if (match(s, p, "__STV__") || match(s, p, "__STF__")) {
      p += 7;
      uint64_t n = 0;
      while (is_digit(peek(s, p))) {
        // Once the value exceeds the text left it stops growing, which avoids an overflow, but the
        // remaining digits are still passed over.
        if (n <= left(s, p)) n = n * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
      }
      // The length comes from the name: it is held to the name's end.
      s.input_end = n <= left(s, p) ? p + n : s.input_end;
      ignore_rest = true;
    } else if (match(s, p, "__stdr__")) {
      // Copied unchanged. The position is then at the end, so the decode below finds an empty name
      // and adds nothing.
      emit_span(s, p, s.input_end);
      p = s.input_end;
    }
    if (!s.error) p = decode_form(s, p, with_clause_for_qualified_names);
  }

  // A decode that failed on its own (not because the buffer was short).
  const bool decode_failed = s.error != 0;
  // This turns an overflow into an error, so the decode's own failure has to be noted before it.
  finish_output(s);
  if (!s.error) {
    if (ignore_rest) p = s.input_end;
    // This suffix is allowed to be left over, but only as the very end of the name.
    if (match(s, p, "$fastcc") && peek(s, p + 7) == '\0') p += 7;
  }
  // The fallback is chosen by the decode itself, so that a short buffer
  // gets the fallback's size at once.
  if (static_in && decode_failed) {
    // The inner part as plain text.
    uint64_t n = std::strlen(g_static_in_copy);
    // The values are set directly and not through hand_back, because the failed decode's counts
    // have nothing to do with the size of this text.
    if (needed != nullptr) *needed = n + 1;
    const bool fits = buffer != nullptr && capacity >= n + 1;
    if (fits) std::memcpy(buffer, g_static_in_copy, n + 1);
    if (error != nullptr) *error = fits ? 0 : 1;
    if (overflow != nullptr) *overflow = fits ? 0 : 1;
    return;
  }
  // A decode that stops early is an error even though it produced text; the output is already
  // terminated at this point.
  if (!s.error && peek(s, p) != '\0') set_error(s);
  hand_back(s, error, overflow, needed);
}

void demangle(const char* name, char* buffer, uint64_t capacity, int* error, int* overflow,
              uint64_t* needed) {
  demangle_name(name, buffer, capacity, error, overflow, needed, 0, 0, 0);
}

// Gives the expanded but still mangled name; a name without the compression prefix is copied
// unchanged. Error and overflow are reported as in demangle_name.
void demangle_expand_only(const char* name, char* buffer, uint64_t capacity, int* error,
                          int* overflow, uint64_t* needed) {
  if (name == nullptr) name = "";
  S s;
  Budget budget;
  init_state(s, budget, name, buffer, capacity);
  const char* p = name;
  if (match(s, p, "__CPR")) p = expand_compressed(s, p);
  if (!s.error && !s.overflow) emit_span(s, p, s.input_end);
  finish_output(s);
  hand_back(s, error, overflow, needed);
}

// --- the process-wide buffers of the convenience entry points ---

namespace {

// The first buffer needs no allocation. Larger ones come from the heap and replace it for the rest
// of the process.
char g_realloc_static[4096];
char* g_realloc_buffer = g_realloc_static;
uint64_t g_realloc_size = sizeof g_realloc_static;

char* g_display_buffer = nullptr;
uint64_t g_display_size = 0;

// Starts with at least 512 bytes and only grows. Growing may move the buffer, so earlier results
// are no longer valid afterwards.
void display_grow(uint64_t size) {
  if (g_display_buffer == nullptr && size < 512) size = 512;
  if (size <= g_display_size) return;
  g_display_buffer =
      static_cast<char*>(gen_realloc_hook(g_display_buffer, static_cast<int64_t>(size)));
  g_display_size = size;
}

const char* display_copy(const char* text) {
  // The text may already lie in the display buffer: it then fits, so no growth moves it, and
  // memmove allows the overlap.
  uint64_t n = std::strlen(text);
  display_grow(n + 1);
  std::memmove(g_display_buffer, text, n + 1);
  return g_display_buffer;
}

using Decoder = void (*)(const char*, char*, uint64_t, int*, int*, uint64_t*, int);

void decode_plain(const char* name, char* buffer, uint64_t capacity, int* error, int* overflow,
                  uint64_t* needed, int suppress_return_types) {
  demangle_name(name, buffer, capacity, error, overflow, needed, suppress_return_types, 0, 0);
}

void expand_only(const char* name, char* buffer, uint64_t capacity, int* error, int* overflow,
                 uint64_t* needed, int) {
  demangle_expand_only(name, buffer, capacity, error, overflow, needed);
}

// Decodes into the shared buffer and falls back to a copy of the name on failure, so the result
// lies in that buffer either way and lasts until the next call. changed may be null and is set
// only when the text differs from the name.
const char* into_display_buffer(const char* name, int* changed, Decoder decode, int option) {
  int ignored = 0;
  if (changed == nullptr) changed = &ignored;
  *changed = 0;
  if (name == nullptr) name = "";
  display_grow(512);
  int error = 0, overflow = 0;
  uint64_t needed = 0;
  // A compressed name may need a second retry: its first report covers only
  // the expansion.
  for (int attempt = 0; attempt < 3; ++attempt) {
    decode(name, g_display_buffer, g_display_size, &error, &overflow, &needed, option);
    if (!overflow) break;
    display_grow(needed);
  }
  if (error) return display_copy(name);
  *changed = std::strcmp(g_display_buffer, name) != 0;
  return g_display_buffer;
}

}  // namespace

// Returns the shared buffer on success and the caller's own pointer on failure, so the result must
// not be freed, and a later call overwrites it.
const char* demangle_realloc(const char* name) {
  if (name == nullptr) return nullptr;
  int error = 0, overflow = 0;
  uint64_t needed = 0;
  for (;;) {
    demangle(name, g_realloc_buffer, g_realloc_size, &error, &overflow, &needed);
    if (!(error && overflow)) break;
    // At least doubled, so that repeated growth stays rare: from 4096 bytes a need of 5000 gives
    // 8192 and a need of 10000 gives 10000.
    uint64_t size = g_realloc_size * 2 > needed ? g_realloc_size * 2 : needed;
    char* grown = static_cast<char*>(gen_alloc_hook(size, 1));
    // The static buffer must not go to the free hook. The old text is not copied, because the name
    // is decoded again from the start.
    if (g_realloc_buffer != g_realloc_static) gen_free_hook(g_realloc_buffer);
    g_realloc_buffer = grown;
    g_realloc_size = size;
  }
  return error ? name : g_realloc_buffer;
}

const char* demangle_to_buffer(const char* name, int* changed, int suppress_return_types) {
  return into_display_buffer(name, changed, decode_plain, suppress_return_types);
}

const char* demangle_expand_to_buffer(const char* name, int* changed) {
  return into_display_buffer(name, changed, expand_only, 0);
}

// mode -1 decodes the name with "_" put in front and mode 1 without its first character. style 0
// keeps the full text, 1 shortens the parameters, 2 and above cut them off, and above 2 return
// types are dropped too.
const char* demangle_for_display(const char* name, int* changed, int mode, int style) {
  int ignored = 0;
  if (changed == nullptr) changed = &ignored;
  *changed = 0;
  if (name == nullptr) name = "";
  // A name without "__" has nothing to decode and is copied. With mode -1 a name starting with "_"
  // skips this test, because the added underscore would complete the pair.
  if (!(mode == -1 && name[0] == '_')) {
    const char* from = mode == 1 && name[0] != '\0' ? name + 1 : name;
    if (std::strstr(from, "__") == nullptr) return display_copy(name);
  }
  const int suppress_return_types = style > 2;
  const char* result;
  if (mode == -1) {
    char* prefixed = gen_strcat2("_", name);
    result = demangle_to_buffer(prefixed, changed, suppress_return_types);
    // May be freed at once: the result lies in the display buffer, even when decoding failed.
    gen_free_hook(prefixed);
  } else if (mode == 1 && name[0] != '\0') {
    result = demangle_to_buffer(name + 1, changed, suppress_return_types);
  } else {
    result = demangle_to_buffer(name, changed, suppress_return_types);
  }
  if (*changed && style != 0) {
    char* paren = std::strchr(g_display_buffer, '(');
    if (paren != nullptr) {
      if (style == 1) {
        if (std::strlen(paren + 1) >= 4) std::memcpy(paren + 1, "?\?)", 4);
      } else {
        *paren = '\0';
      }
    }
  }
  return result;
}

int demangle_is_compressed(const char* name) {
  return name != nullptr && std::strncmp(name, "__CPR", 5) == 0 ? 1 : 0;
}

// Gives a copy made by gen_strdup in both cases, so the result does not depend on the shared
// display buffer. Null gives null.
char* demangle_expand_or_copy(const char* name) {
  if (name == nullptr) return nullptr;
  if (!demangle_is_compressed(name)) return gen_strdup(name);
  int changed = 0;
  return gen_strdup(demangle_expand_to_buffer(name, &changed));
}

// Returns a position inside the name, behind the prefix, the length and the "__"; the text there
// is still compressed. If the "__" is missing, the name itself is returned, as it is for null.
const char* demangle_skip_compressed_prefix(const char* name) {
  if (!demangle_is_compressed(name)) return name;
  const char* p = name + 5;
  while (*p >= '0' && *p <= '9') ++p;
  return std::strncmp(p, "__", 2) == 0 ? p + 2 : name;
}

// Hands out the table itself, not a copy; count must not be null.
const DmgOperator* dmg_operator_table(int32_t* count) {
  *count = kOperatorCount;
  return kDmgOperators;
}

const DmgBasicType* dmg_basic_type_table(int32_t* count) {
  *count = kBasicTypeCount;
  return kDmgBasicTypes;
}

// The lookup only reads the text up to a limit, so a zeroed state with the limit set is enough.
// Without a match the result is null and taken is 2.
const DmgOperator* dmg_operator_code(const char* text, int32_t* taken) {
  S s{};
  s.input_end = text + std::strlen(text);
  return operator_at(s, text, taken);
}
