// Integer expression evaluator: precedence climbing over the text, with
// operators of equal precedence grouped to the right.
#include "util/attr/ut_expr.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/messages/genout.h"
#include "util/attr/ut_file_parser.h"

namespace {

// Computes an unsigned 64-bit integer from expression text, read token by token at one shared
// cursor, pos_. evaluate clears the state and evaluateText runs parse over a text; parse
// alternates operand, which reads a value, with climb, which applies the operators after it. Both
// call parse again for parentheses, prefix operators and tighter right sides, so depth_ counts the
// nesting of them all. A name that holds an expression goes back through evaluateText, while
// recursion_ lists the texts under evaluation. The quiet flag is handed down, and turned on for
// parts whose value cannot matter.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Leaves pos_ alone; a caller consumes the token by setting pos_ to its end. A larger precedence
// binds tighter. Tokens that are not operators carry -1 or 0, so climb tests the kind before it
// compares precedences.
ut_simple_integer_evaluator::Token ut_simple_integer_evaluator::peekToken() const {
  Token t;
  const char* p = pos_;
  while (*p == ' ' || *p == '\t') ++p;
  t.start = p;
  t.end = p + 1;
  auto op = [&t](Op o, int32_t prec, int32_t len) {
    t.kind = kOp;
    t.op = o;
    t.precedence = prec;
    t.end = t.start + len;
  };
  char c = *p;
  char n = c != '\0' ? p[1] : '\0';
  if (c == '\0') {
    t.kind = kEnd;
    t.end = p;
  } else if (ut_is_ident_start(static_cast<unsigned char>(c))) {
    t.kind = kIdent;
    t.end = ut_scan_ident(p);
  } else if (c == '"') {
    t.kind = kString;
    t.end = ut_scan_quoted(p);
  } else if (is_digit(c)) {
    // A base prefix without a digit ("0x") reads as nothing: no number.
    t.value = ut_parse_sized(p, &t.end);
    if (t.end != p) {
      t.kind = kNumber;
    } else {
      t.kind = kInvalid;
      t.end = p + 1;
    }
  } else if (c == '(') {
    t.kind = kOpen;
    t.precedence = 0;
  } else if (c == ')') {
    t.kind = kClose;
    t.precedence = 0;
  } else if (c == ',') {
    op(kComma, 1, 1);
  } else if (c == '?') {
    op(kQuestion, 2, 1);
  } else if (c == ':') {
    op(kColon, 2, 1);
  } else if (c == '|') {
    n == '|' ? op(kOrOr, 3, 2) : op(kBitOr, 5, 1);
  } else if (c == '&') {
    n == '&' ? op(kAndAnd, 4, 2) : op(kBitAnd, 7, 1);
  } else if (c == '^') {
    op(kXor, 6, 1);
  } else if (c == '=' && n == '=') {
    op(kEq, 8, 2);
  } else if (c == '!') {
    n == '=' ? op(kNe, 8, 2) : op(kNot, 14, 1);
  } else if (c == '<') {
    n == '<' ? op(kShl, 10, 2) : n == '=' ? op(kLe, 9, 2) : op(kLt, 9, 1);
  } else if (c == '>') {
    n == '>' ? op(kShr, 10, 2) : n == '=' ? op(kGe, 9, 2) : op(kGt, 9, 1);
  } else if (c == '+') {
    op(kPlus, 11, 1);
  } else if (c == '-') {
    op(kMinus, 11, 1);
  } else if (c == '*') {
    op(kTimes, 12, 1);
  } else {
    t.kind = kInvalid;
  }
  return t;
}

// Not to be called while an evaluation is running: it would wipe the depth and the recursion list.
// Nested texts go through evaluateText, which keeps both.
uint64_t ut_simple_integer_evaluator::evaluate(const char* text, bool quiet) {
  recursion_.clear();
  depth_ = 0;
  return evaluateText(text, quiet);
}

// The cursor is saved and restored because a name's text is evaluated in the middle of another
// text. A null text reads as empty, which operand refuses, so it is reported and gives 0.
uint64_t ut_simple_integer_evaluator::evaluateText(const char* text, bool quiet) {
  const char* saved = pos_;
  pos_ = text != nullptr ? text : "";
  uint64_t value = 0;
  parse(0, quiet, &value);
  pos_ = saved;
  return value;
}

// Takes operators at or above minimum and stops in front of the first token it cannot take. An
// error leaves the cursor where it struck: for 1 + 2 3 the inner level fails at the 3, then the
// outer level fails there too, and the result is 0.
bool ut_simple_integer_evaluator::parse(int32_t minimum, bool quiet, uint64_t* value) {
  struct Level {
    int32_t* depth;
    explicit Level(int32_t* d) : depth(d) { ++*depth; }
    ~Level() { --*depth; }
  } level(&depth_);
  if (depth_ > kMaxDepth) {
    gen_error("parse error: expression nests too deeply");
    pos_ += std::strlen(pos_);  // nothing more of this text is read
    *value = 0;
    return false;
  }
  // The right operand of an operator at the minimum's own level is another
  // expression at that level, and so is a conditional's third operand at the
  // conditional's level. Such a run (a - b - c ..., a ? b : c ? d : e ...)
  // is kept here, each waiting left side in turn, and folded from the right
  // when its last expression ends, so a long run takes no stack.
  std::vector<Pending> run;
  Pending next;
  const char* errorPos = pos_;
  bool levelQuiet = quiet;
  uint64_t v = 0;
  for (;;) {
    Step step =
        operand(levelQuiet, &v) ? climb(minimum, levelQuiet, &v, &errorPos, &next) : kFailed;
    while (step != kChained) {
      if (step == kFailed) {
        // Reported even when quiet: that flag silences names and functions, not syntax errors.
        gen_error("parse error: near: \"%s\"", errorPos);
        v = 0;
      }
      if (run.empty()) {
        *value = v;
        return step == kDone;
      }
      // The waiting expression resumes with its right operand known.
      Pending waiting = run.back();
      run.pop_back();
      if (waiting.op == kQuestion) {
        // v holds the third operand here; the middle one, kept in left, replaces it when the
        // condition held.
        if (waiting.condition) v = waiting.left;
      } else {
        uint64_t left = waiting.left;
        combine(waiting.op, &left, v);
        v = left;
      }
      errorPos = waiting.errorPos;
      levelQuiet = waiting.quiet;
      step = climb(minimum, levelQuiet, &v, &errorPos, &next);
    }
    // For 20 - 5 - 4 - 1 the caller holds 20, while 5 and then 4 wait here. The 1 ends the run,
    // which folds to 4 - 1 = 3 and 5 - 3 = 2, and the caller gets 18.
    run.push_back(next);
    levelQuiet = next.rightQuiet;
    errorPos = pos_;
  }
}

ut_simple_integer_evaluator::Step ut_simple_integer_evaluator::climb(int32_t minimum, bool quiet,
                                                                     uint64_t* value,
                                                                     const char** errorPos,
                                                                     Pending* chained) {
  uint64_t& v = *value;
  for (;;) {
    Token t = peekToken();
    // A closing parenthesis or a colon stays unread, so that the level that opened the parenthesis
    // or the conditional can check for it.
    if (t.kind == kEnd || t.kind == kClose || (t.kind == kOp && t.op == kColon)) return kDone;
    if (t.kind != kOp || t.op == kNot) return kFailed;
    // In 2 * 3 + 4 the right side of * is parsed with minimum 12; it stops at +, whose precedence
    // is 11, and the caller adds 4 to 6.
    if (t.precedence < minimum) return kDone;
    *errorPos = t.start;
    // A side that cannot change the result must still be parsed to move the cursor past it, but
    // quietly: in 0 && FOO the name FOO is not looked up.
    bool rightQuiet = quiet || (t.op == kQuestion && v == 0) || (t.op == kOrOr && v != 0) ||
                      (t.op == kAndAnd && v == 0);
    pos_ = t.end;
    if (t.op == kQuestion) {
      uint64_t middle = 0, third = 0;
      parse(2, rightQuiet, &middle);
      Token colon = peekToken();
      if (colon.kind != kOp || colon.op != kColon) return kFailed;
      pos_ = colon.end;
      bool thirdQuiet = quiet || v != 0;
      // Minimum 2 is used just for a conditional's own operands, so this conditional is nested in
      // another and its third operand goes to parse's loop.
      if (minimum == 2) {
        *chained = Pending{middle, kQuestion, t.start, quiet, thirdQuiet, v != 0};
        return kChained;
      }
      parse(2, thirdQuiet, &third);
      v = v != 0 ? middle : third;
      continue;
    }
    if (t.precedence == minimum) {
      *chained = Pending{v, t.op, t.start, quiet, rightQuiet};
      return kChained;
    }
    // The right operand takes every operator of the operator's own level and
    // above: equal levels group to the right (10 - 3 - 2 is 9).
    uint64_t r = 0;
    parse(t.precedence, rightQuiet, &r);
    if (!combine(t.op, &v, r)) return kFailed;
  }
}

// Arithmetic and comparisons are unsigned, so -1 < 0 is 0. Returns false for an operator that does
// not join two values, such as the prefix not.
bool ut_simple_integer_evaluator::combine(Op op, uint64_t* left, uint64_t r) {
  uint64_t& v = *left;
  switch (op) {
    case kComma:
      v = r;
      break;
    case kOrOr:
      v = (v != 0 || r != 0) ? 1 : 0;
      break;
    case kAndAnd:
      v = (v != 0 && r != 0) ? 1 : 0;
      break;
    case kBitOr:
      v |= r;
      break;
    case kXor:
      v ^= r;
      break;
    case kBitAnd:
      v &= r;
      break;
    case kEq:
      v = v == r;
      break;
    case kNe:
      v = v != r;
      break;
    case kLt:
      v = v < r;
      break;
    case kLe:
      v = v <= r;
      break;
    case kGt:
      v = v > r;
      break;
    case kGe:
      v = v >= r;
      break;
    case kShl:
      // C++ leaves a shift by 64 or more undefined, so the count is taken modulo 64: 1 << 65 gives
      // 2.
      v <<= (r & 63);
      break;
    case kShr:
      v >>= (r & 63);
      break;
    case kPlus:
      v += r;
      break;
    case kMinus:
      v -= r;
      break;
    case kTimes:
      v *= r;
      break;
    default:
      return false;
  }
  return true;
}

bool ut_simple_integer_evaluator::operand(bool quiet, uint64_t* value) {
  Token t = peekToken();
  switch (t.kind) {
    case kNumber:
      pos_ = t.end;
      *value = t.value;
      return true;
    case kIdent: {
      std::string name(t.start, static_cast<uint64_t>(t.end - t.start));
      pos_ = t.end;
      Token next = peekToken();
      if (next.kind == kOpen) {
        pos_ = next.end;
        return functionCall(name.c_str(), quiet, value);
      }
      return nameValue(name.c_str(), quiet, value);
    }
    case kOpen: {
      pos_ = t.end;
      // Minimum 0 lets the comma in as well: (1, 2) * 3 is 6.
      parse(0, quiet, value);
      Token close = peekToken();
      if (close.kind != kClose) return false;
      pos_ = close.end;
      return true;
    }
    case kOp:
      if (t.op == kPlus || t.op == kMinus) {
        pos_ = t.end;
        uint64_t v = 0;
        // 13 lies above the two-sided operators, so the sign takes just the next operand: -2 + 5
        // is 3.
        parse(13, quiet, &v);
        *value = t.op == kMinus ? 0 - v : v;
        return true;
      }
      if (t.op == kNot) {
        pos_ = t.end;
        uint64_t v = 0;
        // As with the sign, !1 + 1 is (!1) + 1, which is 1.
        parse(14, quiet, &v);
        *value = v == 0 ? 1 : 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

// Arguments are single names, strings or numbers, not expressions, and a name is passed as
// written, without its value. Commas between them may be left out, but one that is written must be
// followed by an argument.
bool ut_simple_integer_evaluator::functionCall(const char* name, bool quiet, uint64_t* value) {
  std::vector<std::string> args;
  bool needArgument = false;
  for (;;) {
    Token t = peekToken();
    if (t.kind == kClose && !needArgument) {
      pos_ = t.end;
      break;
    }
    if (t.kind != kIdent && t.kind != kString && t.kind != kNumber) return false;
    if (static_cast<int32_t>(args.size()) == kMaxArguments) {
      gen_error("parse error: too many arguments");
      return false;
    }
    if (t.kind == kIdent) {
      args.emplace_back(t.start, static_cast<uint64_t>(t.end - t.start));
    } else if (t.kind == kString) {
      std::string quoted(t.start, static_cast<uint64_t>(t.end - t.start));
      std::vector<char> decoded(quoted.size() + 1);
      ut_unescape(decoded.data(), quoted.c_str());
      args.emplace_back(decoded.data());
    } else {
      char buf[32];
      // The client gets decimal text whatever the notation: 0x10 arrives as 16, and a value from
      // 2^63 up arrives negative.
      gen_snprintf(buf, sizeof buf, "%I64d", static_cast<int64_t>(t.value));
      args.emplace_back(buf);
    }
    pos_ = t.end;
    needArgument = false;
    Token comma = peekToken();
    if (comma.kind == kOp && comma.op == kComma) {
      pos_ = comma.end;
      needArgument = true;
    }
  }
  std::vector<const char*> argv;
  // Done after the last argument is stored, since a growing vector may move its strings and leave
  // these pointers dangling.
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  *value = client_->evaluateFunction(name, static_cast<int32_t>(args.size()), argv.data(), quiet);
  return true;
}

// An undefined or empty name counts as 0. In a quiet part the client is not even asked.
bool ut_simple_integer_evaluator::nameValue(const char* name, bool quiet, uint64_t* value) {
  *value = 0;
  if (quiet) return true;
  const char* found = client_->getMacroValue(name, false);
  if (found == nullptr || *found == '\0') return true;
  std::string text(found);
  const char* end = nullptr;
  uint64_t number = ut_parse_sized(text.c_str(), &end);
  // A value that is a number throughout, such as 16K for 16384, needs no nested evaluation.
  if (end != text.c_str() && *end == '\0') {
    *value = number;
    return true;
  }
  // The texts are compared, not the names: with A as B+1 and B as A+1, the text B+1 turns up a
  // second time while it is still being evaluated.
  if (recursion_.find(text.c_str()) != nullptr) {
    gen_error("parse error: infinite recursion");
    return false;
  }
  recursion_.prependText(text.c_str());
  *value = evaluateText(text.c_str(), quiet);
  recursion_.erase(recursion_.head);
  return true;
}
