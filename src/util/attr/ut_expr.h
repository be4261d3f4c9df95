// Integer expressions of the preprocessor's conditions: unsigned 64-bit
// values that wrap, C-like operators without division, names and function
// calls answered by a client.
#pragma once
#include <cstdint>

#include "util/containers/ut_list.h"

class ut_simple_integer_evaluator_client_interface {
 public:
  virtual ~ut_simple_integer_evaluator_client_interface() = default;
  // The text of a name or null; reports an undefined name unless quiet.
  virtual const char* getMacroValue(const char* name, bool quiet) = 0;
  virtual uint64_t evaluateFunction(const char* name, int32_t argc, const char** argv,
                                    bool quiet) = 0;
};

class ut_simple_integer_evaluator {
 public:
  static constexpr int32_t kMaxArguments = 12;
  // Nesting (parentheses, prefix operators, a conditional's middle operand,
  // names holding expressions, the right operand of a higher operator) that
  // a text may reach before it is refused.
  static constexpr int32_t kMaxDepth = 200;

  explicit ut_simple_integer_evaluator(ut_simple_integer_evaluator_client_interface* client)
      : client_(client) {}

  uint64_t evaluate(const char* text, bool quiet);

 private:
  enum Kind { kEnd, kIdent, kString, kNumber, kOpen, kClose, kOp, kInvalid };
  enum Op {
    kNoOp,
    kComma,
    kQuestion,
    kColon,
    kOrOr,
    kAndAnd,
    kBitOr,
    kXor,
    kBitAnd,
    kEq,
    kNe,
    kLt,
    kLe,
    kGt,
    kGe,
    kShl,
    kShr,
    kPlus,
    kMinus,
    kTimes,
    kNot
  };
  struct Token {
    Kind kind = kEnd;
    Op op = kNoOp;
    int32_t precedence = -1;
    const char* start = nullptr;  // where the token begins
    const char* end = nullptr;    // past it
    uint64_t value = 0;
  };

  // How the operators after an operand ended: at the end of the expression,
  // on an error, or on an operator of the expression's own level, whose right
  // operand is another expression of that level.
  enum Step { kDone, kFailed, kChained };
  struct Pending {
    uint64_t left = 0;
    Op op = kNoOp;
    const char* errorPos = nullptr;  // where the operator stands
    bool quiet = false;              // the expression's own quiet flag
    bool rightQuiet = false;         // its right operand's
    bool condition = false;          // a conditional's: whether left (the middle) is taken
  };

  Token peekToken() const;
  bool parse(int32_t minimum, bool quiet, uint64_t* value);
  Step climb(int32_t minimum, bool quiet, uint64_t* value, const char** errorPos, Pending* chained);
  static bool combine(Op op, uint64_t* left, uint64_t right);
  bool operand(bool quiet, uint64_t* value);
  bool functionCall(const char* name, bool quiet, uint64_t* value);
  bool nameValue(const char* name, bool quiet, uint64_t* value);
  uint64_t evaluateText(const char* text, bool quiet);

  ut_simple_integer_evaluator_client_interface* client_;
  const char* pos_ = nullptr;
  int32_t depth_ = 0;
  UTStringList recursion_;
};
