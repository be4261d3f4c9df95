// Directive lines of attribute files.
#include "util/attr/ut_preproc.h"

#include <cstring>
#include <string>

#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "util/attr/ut_attr_dirs.h"

namespace {

// Every occurrence of from replaced by to, left to right, inserted text not
// scanned again. A null to leaves the text as it is. Takes and returns a heap
// text.
char* replace_all(char* text, const char* from, const char* to) {
  // With no match the same pointer comes back; otherwise the input is freed, so callers must carry
  // on with the returned text. The search text must not be empty, since the loop moves on by its
  // length.
  if (to == nullptr || std::strstr(text, from) == nullptr) return text;
  std::string out;
  uint64_t fromLen = std::strlen(from);
  const char* p = text;
  while (const char* hit = std::strstr(p, from)) {
    out.append(p, static_cast<uint64_t>(hit - p));
    out.append(to);
    p = hit + fromLen;
  }
  out.append(p);
  gen_free_hook(text);
  return gen_strdup(out.c_str());
}

// The length replace_all would give.
uint64_t replaced_length(const char* text, const char* from, const char* to) {
  uint64_t length = std::strlen(text);
  if (to == nullptr) return length;
  uint64_t fromLen = std::strlen(from), toLen = std::strlen(to);
  // Steps through the hits just as replace_all does, without building the text. For "${A}/${A}"
  // with "xy" for "${A}", 9 goes to 7 and then to 5.
  for (const char* hit = std::strstr(text, from); hit != nullptr; hit = std::strstr(hit + fromLen, from))
    length = length - fromLen + toLen;
  return length;
}

// A null text counts as 0. Base 0 leaves the radix to the text's prefix, as with strtoull, so the
// 0x form that an eval directive stores can be read back.
uint64_t number_of(const char* text) {
  if (text == nullptr) return 0;
  return gen_strtoull(text, nullptr, 0);
}

// Blanks at the front stay in the copy, which is why the directives that expect a name run
// ut_skip_blanks over it first.
std::string trimmed_argument(const char* start) {
  const char* end = ut_trim_end(start);
  return std::string(start, static_cast<uint64_t>(end - start));
}

}  // namespace

// The result comes from new and belongs to the caller. The parent table and the hooks are borrowed
// and must outlive it.
ut_simple_preprocessor_interface* ut_new_simple_preprocessor(char directiveChar,
                                                             UTMacroTable* parentMacros,
                                                             const UTParserHooks* hooks) {
  return new simple_preprocessor(directiveChar, parentMacros, hooks);
}

// Of what is set up here, the destructor releases just the evaluator and the own table. The
// evaluator receives a pointer back to this object, so the two must live and die together.
simple_preprocessor::simple_preprocessor(char directiveChar, UTMacroTable* parentMacros,
                                         const UTParserHooks* hooks)
    : directiveChar_(directiveChar),
      evaluator_(new ut_simple_integer_evaluator(this)),
      hooks_(hooks),
      ownMacros_(UTMacroTable::create()),
      parentMacros_(parentMacros) {}

// Conditionals still open at the end are an error. Just the innermost is named, then the whole
// chain is freed from the inside out.
simple_preprocessor::~simple_preprocessor() {
  gen_free_hook(includeFileName_);
  if (conditionals_ != nullptr) {
    gen_error("unclosed if or ifdef, opened on line:\n\t\"%s\".", conditionals_->directive.c_str());
    while (conditionals_ != nullptr) {
      Conditional* up = conditionals_->enclosing;
      delete conditionals_;
      conditionals_ = up;
    }
  }
  delete evaluator_;
  UTMacroTable::destroy(ownMacros_);
}

// Goes to the own table, which lookupMacro asks first, so the new value hides one of the same name
// in the parent table.
void simple_preprocessor::defineMacro(const char* name, const char* value) {
  ownMacros_->define(name, value);
}

// Looking at the innermost conditional is enough, because its active flag already includes the
// state of those around it.
bool simple_preprocessor::isSkipping() {
  return conditionals_ != nullptr && !conditionals_->active;
}

bool simple_preprocessor::enclosingActive(const Conditional* c) const {
  return c->enclosing == nullptr || c->enclosing->active;
}

// taken latches once a branch has been true, which keeps later branches of the same chain off.
// With if 0, elif 1, else, the elif sets it and the else then gets false. A true condition inside
// an inactive section still leaves active false.
void simple_preprocessor::setConditional(Conditional* c, bool value) {
  c->condition = value;
  c->active = value && enclosingActive(c);
  c->taken = c->taken || value;
}

// Runs for conditionals in skipped sections too, so that each endif closes its own opener. The
// link to the enclosing one must be set before setConditional, which reads it to work out active.
void simple_preprocessor::openConditional(bool value, const char* line) {
  Conditional* c = new Conditional;
  c->enclosing = conditionals_;
  c->directive = line;
  conditionals_ = c;
  setConditional(c, value);
}

// The first source with a value wins: own table, parent table, then the client's variables. A name
// present without a value counts as undefined and falls through to the next source. The result is
// null when none has one, with an error if report is set.
const char* simple_preprocessor::lookupMacro(const char* name, bool report) {
  if (name != nullptr) {
    if (const char* v = ownMacros_->lookup(name)) return v;
    if (parentMacros_ != nullptr) {
      if (const char* v = parentMacros_->lookup(name)) return v;
    }
    if (ut_hooks_var_exists(hooks_, name)) {
      if (const char* v = ut_hooks_var_value(hooks_, name)) return v;
    }
  }
  if (report) gen_error("macro not defined(%s) ...", name != nullptr ? name : "");
  return nullptr;
}

const char* simple_preprocessor::lookupMacroString(const UTString& name, bool report) {
  return lookupMacro(name.c_str(), report);
}

// quiet is the opposite of lookupMacro's report, hence the negation.
const char* simple_preprocessor::getMacroValue(const char* name, bool quiet) {
  return lookupMacro(name, !quiet);
}

// True means the line was recognised as a directive, even if an error was reported for it, such as
// an else without an if. False means a null line, a wrong first character, a malformed include or
// an unknown name.
bool simple_preprocessor::handleDirective(const char* line) {
  // The include requests describe the latest directive only, so a caller must read them before
  // handing over the next line.
  includeRequested_ = false;
  includeManyRequested_ = false;
  if (line == nullptr) return false;
  if (line[0] != directiveChar_) {
    gen_error("illegal directive: \"%s\"", line);
    return false;
  }
  const char* nameStart = ut_skip_blanks(line + 1);
  const char* nameEnd = ut_scan_ident(nameStart);
  std::string name(nameStart, static_cast<uint64_t>(nameEnd - nameStart));
  std::string arg = trimmed_argument(nameEnd);
  // Taken before the directive changes the conditional stack, so it tells whether the line itself
  // stands in a skipped section.
  const bool skipped = isSkipping();

  if (name == "include" || name == "include_many") {
    const char* a = arg.c_str();
    // A double quote anywhere in the argument takes precedence over an angle bracket. A missing
    // closing mark or an empty name between the marks is refused below.
    const char* open = std::strchr(a, '"');
    char close = '"';
    if (open == nullptr) {
      open = std::strchr(a, '<');
      close = '>';
    }
    const char* closing = open != nullptr ? std::strchr(open + 1, close) : nullptr;
    if (closing == nullptr || closing == open + 1) {
      gen_error("illegal directive: \"%s\"", line);
      return false;
    }
    char* file = gen_strndup(open + 1, closing - open - 1);
    gen_free_hook(includeFileName_);
    // expandPathMacros takes over the copied name and returns a heap text, which this object keeps
    // until the next include or its destruction.
    includeFileName_ = expandPathMacros(file);
    includeRequested_ = true;
    includeManyRequested_ = name == "include_many";
    return true;
  }
  if (name == "if") {
    // In a skipped section the expression is evaluated quietly, and its value cannot switch the
    // branch on, because the enclosing conditional is inactive.
    uint64_t v = evaluator_->evaluate(arg.c_str(), skipped);
    openConditional(v != 0, line);
    return true;
  }
  if (name == "ifdef") {
    const char* id = ut_skip_blanks(arg.c_str());
    const char* idEnd = ut_scan_ident(id);
    const char* rest = ut_skip_blanks(idEnd);
    // Extra text is reported, yet the conditional is still opened, so the matching endif does not
    // close an outer one.
    if (*rest != '\0') gen_error("Unexpected token(s): %s\n", rest);
    std::string macro(id, static_cast<uint64_t>(idEnd - id));
    openConditional(lookupMacro(macro.c_str(), false) != nullptr, line);
    return true;
  }
  if (name == "elif" || name == "elsif" || name == "elseif") {
    Conditional* c = conditionals_;
    // When the enclosing section is off or an earlier branch was taken, the value cannot matter,
    // so it is evaluated quietly; that also keeps eval_cmd from running.
    bool quiet = c != nullptr && (!enclosingActive(c) || c->taken);
    uint64_t v = evaluator_->evaluate(arg.c_str(), quiet);
    if (c == nullptr) {
      gen_error("unexpected directive: elif");
    } else {
      setConditional(c, v != 0 && !c->taken);
    }
    return true;
  }
  if (name == "else") {
    Conditional* c = conditionals_;
    // Once an else has been handled, taken is set in either case, and elseSeen makes a second else
    // an error that leaves the state alone.
    if (c != nullptr && !c->elseSeen) {
      setConditional(c, !c->taken);
      c->elseSeen = true;
    } else {
      gen_error("unexpected directive: else");
    }
    return true;
  }
  if (name == "endif") {
    if (conditionals_ == nullptr) {
      gen_error("unexpected directive: endif");
    } else {
      // The enclosing conditional's own flags were not touched by the inner one, so popping is
      // enough to restore the outer state.
      Conditional* up = conditionals_->enclosing;
      delete conditionals_;
      conditionals_ = up;
    }
    return true;
  }
  if (name == "define" || name == "eval") {
    // Unlike the conditionals, which must be tracked even while skipping, a skipped definition has
    // no effect at all.
    if (skipped) return true;
    std::string text(arg.c_str(),
                     static_cast<uint64_t>(ut_find_comment(arg.c_str()) - arg.c_str()));
    const char* id = ut_skip_blanks(text.c_str());
    const char* idEnd = ut_scan_ident(id);
    std::string macro(id, static_cast<uint64_t>(idEnd - id));
    const char* value = ut_skip_blanks(idEnd);
    // define stores the text as written, while eval computes the value now and stores it in
    // hexadecimal: an expression worth 16 becomes 0x10. Later changes to macros it used do not
    // alter it.
    if (name == "define") {
      ownMacros_->define(macro.c_str(), value);
    } else {
      uint64_t v = evaluator_->evaluate(value, false);
      char buf[32];
      gen_snprintf(buf, sizeof buf, "0x%I64x", v);
      ownMacros_->define(macro.c_str(), buf);
    }
    return true;
  }
  if (name == "undef") {
    if (skipped) return true;
    const char* id = ut_skip_blanks(arg.c_str());
    const char* idEnd = ut_scan_ident(id);
    const char* rest = ut_skip_blanks(idEnd);
    if (*rest != '\0') gen_error("Unexpected token(s): %s\n", rest);
    // Removes the name from the own table only, so a value in the parent table or from the client
    // becomes visible again.
    ownMacros_->undefine(id, static_cast<int32_t>(idEnd - id));
    return true;
  }
  if (name == "info" || name == "echo") {
    if (!skipped) gen_info("%s", arg.c_str());
    return true;
  }
  if (name == "warning") {
    if (!skipped) gen_warning("%s", arg.c_str());
    return true;
  }
  if (name == "error") {
    if (!skipped) gen_error("%s", arg.c_str());
    return true;
  }
  gen_error("illegal directive: \"%s\"", line);
  return false;
}

// Takes over the heap text and returns one the caller must free, possibly only partly expanded
// when a limit was hit. The expansion budget is reset here and shared by all nested levels. The
// original is copied first because expansion may free it, and the error needs it.
char* simple_preprocessor::expandPathMacros(char* text) {
  bool tooDeep = false;
  std::string original = text != nullptr ? text : "";
  pathExpansionsLeft_ = kMaxPathExpansions;
  char* out = expandPathMacrosAt(text, 0, &tooDeep);
  if (tooDeep) gen_error("path macros nest too deeply in \"%s\"", original.c_str());
  return out;
}

// Works in two stages: the fixed directory references, some with built-in defaults, then a loop
// over whatever braced names remain. Like replace_all, it consumes its argument.
char* simple_preprocessor::expandPathMacrosAt(char* text, int32_t depth, bool* tooDeep) {
  if (text == nullptr) return nullptr;
  if (std::strstr(text, "_DIR") != nullptr) {
    const char* dir = lookupMacro("__DIR__", false);
    // Declared outside the if because dir may point into it until the replacement below is done.
    std::string cwd;
    if (dir == nullptr) {
      cwd = ut_attr_dirs::current_dir();
      dir = cwd.c_str();
    }
    text = replace_all(text, "${__DIR__}", dir);
    // An undefined macro gives null here, and replace_all then leaves the reference standing.
    text = replace_all(text, "${__OS_DIR__}", lookupMacro("__OS_DIR__", false));
    if (std::strstr(text, "_ZENTA") != nullptr) {
      const char* target = lookupMacro("__ZENTA_TARGET_DIR__", false);
      if (target == nullptr) target = ut_attr_dirs::target_dir();
      text = replace_all(text, "${__ZENTA_TARGET_DIR__}", target);
      text = replace_all(text, "${__ZENTA_DEFAULTS_DIR__}",
                         "MACRO_ZENTA_DEFAULTS_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS");
      const char* bad = "ZENTA_DIR_WAS_USED_THIS_IS_BAD_DO_NOT_USE_THIS";
      // The braced spellings must go first: the bare name also occurs inside them, and replacing
      // it earlier would leave stray braces around the inserted text.
      text = replace_all(text, "${__ZENTA_DIR__}", bad);
      text = replace_all(text, "${_ZENTA_DIR}", bad);
      text = replace_all(text, "_ZENTA_DIR", bad);
    } else if (std::strstr(text, "_TOOLS") != nullptr) {
      // Not tried when the text also holds _ZENTA; such references then reach the loop below,
      // which knows macro values but not these defaults.
      const char* defaults = lookupMacro("__TOOLS_DEFAULTS_DIR__", false);
      if (defaults == nullptr) defaults = ut_attr_dirs::site_defaults_dir(2);
      text = replace_all(text, "${__TOOLS_DEFAULTS_DIR__}", defaults);
      const char* tools = lookupMacro("__TOOLS_DIR__", false);
      if (tools == nullptr) tools = ut_attr_dirs::install_dir(2);
      text = replace_all(text, "${__TOOLS_DIR__}", tools);
    }
    text = replace_all(text, "${__TARGET_DIR__}", lookupMacro("__TARGET_DIR__", false));
  }
  // Braced references anywhere; a name's value gets its own expansion first.
  // Each replacement restarts the scan, so the count of restarts is bounded
  // as well as the nesting.
  int32_t restarts = 0;
  // An offset rather than a pointer, since each replacement may move the text. It advances only
  // past undefined references, so "${X}/a" with X undefined continues at 4, and it returns to 0
  // after a substitution.
  uint64_t from = 0;
  for (;;) {
    const char* p = std::strstr(text + from, "${");
    if (p == nullptr) break;
    const char* close = std::strchr(p + 2, '}');
    if (close == nullptr) break;
    std::string name(p + 2, static_cast<uint64_t>(close - p - 2));
    const char* value = lookupMacro(name.c_str(), false);
    if (value == nullptr) {
      from = static_cast<uint64_t>(close + 1 - text);
      continue;
    }
    // The nesting and the shared budget bound the recursion, while the restarts and the length
    // bound this level. A macro whose value is a reference to itself recurses until the depth
    // limit, and the flag then stops each outer level as well.
    if (depth >= kMaxPathMacroDepth || ++restarts > 1000 || std::strlen(text) > kMaxPathLength ||
        --pathExpansionsLeft_ < 0) {
      *tooDeep = true;
      break;
    }
    // The value belongs to its macro table or to the client, so the recursion, which consumes its
    // argument, gets a copy.
    char* expanded = expandPathMacrosAt(gen_strdup(value), depth + 1, tooDeep);
    std::string ref = "${" + name + "}";
    // Nothing is substituted once the expansion has given up, and nothing
    // that would take the text past its limit: a value naming itself twice
    // would otherwise double the text at every level on the way out.
    if (*tooDeep || replaced_length(text, ref.c_str(), expanded) > kMaxPathLength) {
      *tooDeep = true;
      gen_free_hook(expanded);
      break;
    }
    // Replaces all occurrences of this reference at once, so a name used many times costs one
    // restart.
    text = replace_all(text, ref.c_str(), expanded);
    gen_free_hook(expanded);
    from = 0;
  }
  return text;
}

// The return value says whether the name is one of these functions, and the answer itself goes to
// result. The first argument names a macro; its value matches if it fits any of the others. With
// OS defined as win, streq on OS, linux, win fails on linux and gives 1 on win.
bool simple_preprocessor::stringFunction(const char* name, int32_t argc, const char** argv,
                                         bool quiet, uint64_t* result) {
  int kind;
  if (gen_strequal_exact(name, "streq")) {
    kind = 0;
  } else if (gen_strequal_exact(name, "strpref") || gen_strequal_exact(name, "strprefix")) {
    kind = 1;
  } else if (gen_strequal_exact(name, "strsuffix")) {
    kind = 2;
  } else {
    return false;
  }
  *result = 0;
  if (argc < 2) {
    gen_error("too few arguments %s", name);
    return true;
  }
  const char* value = lookupMacro(argv[0], !quiet);
  // An undefined first macro leaves the result at 0, with an error unless quiet.
  if (value == nullptr) return true;
  for (int32_t i = 1; i < argc; ++i) {
    // Each further argument is taken as a macro name first and as literal text only if no such
    // macro has a value.
    const char* other = lookupMacro(argv[i], false);
    if (other == nullptr) other = argv[i];
    bool match = kind == 0   ? gen_strequal_exact(value, other) != 0
                 : kind == 1 ? gen_strstarts(value, other) != 0
                             : gen_strends(value, other) != 0;
    if (match) {
      *result = 1;
      break;
    }
  }
  return true;
}

// String functions are tried first since they accept a variable number of arguments. The others
// need an exact count, checked before argv is read. Errors give 0, which a condition treats as
// false.
uint64_t simple_preprocessor::evaluateFunction(const char* name, int32_t argc, const char** argv,
                                               bool quiet) {
  uint64_t result = 0;
  if (stringFunction(name, argc, argv, quiet, &result)) return result;
  auto is = [name](const char* a, const char* b = nullptr) {
    return gen_strequal_exact(name, a) || (b != nullptr && gen_strequal_exact(name, b));
  };
  const bool twoArgs = is("definedtoval", "defined_to_val");
  const bool oneArg = is("defined") || is("env") || is("eval_cmd") ||
                      is("fileexists", "file_exists") || is("istrue", "is_true") || is("notempty");
  if (!twoArgs && !oneArg) {
    gen_error("unknown function: %s", name);
    return 0;
  }
  if (argc != (twoArgs ? 2 : 1)) {
    gen_error("too many arguments %s", name);
    return 0;
  }
  if (is("defined")) return lookupMacro(argv[0], false) != nullptr ? 1 : 0;
  if (twoArgs) {
    const char* v = lookupMacro(argv[0], false);
    // An undefined macro gives 0 even when compared with 0; otherwise the numbers are compared,
    // not the spelling, so 0x10 equals 16.
    if (v == nullptr) return 0;
    return number_of(v) == number_of(argv[1]) ? 1 : 0;
  }
  if (is("env")) {
    // Asks the client's hook directly, so macros of the same name play no part.
    const char* v = ut_hooks_var_value(hooks_, argv[0]);
    return v == nullptr || *v == '\0' ? 0 : number_of(v);
  }
  if (is("eval_cmd")) {
    // A section that is not taken runs no command.
    if (quiet) return 0;
    // The hook's text belongs to this call, so it is converted to a number before being freed.
    char* out = ut_hooks_eval_command(hooks_, argv[0]);
    uint64_t v = out == nullptr || *out == '\0' ? 0 : number_of(out);
    gen_free_hook(out);
    return v;
  }
  if (is("fileexists", "file_exists")) {
    // argv stays with the caller, and expandPathMacros consumes its input, hence the copy.
    char* path = expandPathMacros(gen_strdup(argv[0]));
    uint64_t v = V_access(path, 4) == 0 ? 1 : 0;
    gen_free_hook(path);
    return v;
  }
  if (is("istrue", "is_true")) {
    // Undefined and zero both give 0, whereas defined would give 1 for a macro whose value is 0.
    const char* v = lookupMacro(argv[0], false);
    return v != nullptr && number_of(v) != 0 ? 1 : 0;
  }
  // Only notempty gets this far. It differs from defined in giving 0 for an empty value.
  const char* v = lookupMacro(argv[0], false);  // notempty
  return v != nullptr && *v != '\0' ? 1 : 0;
}
