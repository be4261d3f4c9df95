// Integer expressions of the preprocessor, against a client of our own.
#include "util/attr/ut_expr.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "attr_test_util.h"

namespace {

struct Client : ut_simple_integer_evaluator_client_interface {
  std::map<std::string, std::string> macros;
  std::vector<std::string> lookups;
  std::vector<std::string> calls;  // "name(arg|arg)q" with q for quiet
  uint64_t functionResult = 42;

  const char* getMacroValue(const char* name, bool quiet) override {
    lookups.push_back(name);
    auto it = macros.find(name);
    if (it == macros.end()) {
      if (!quiet) gen_error("macro not defined(%s) ...", name);
      return nullptr;
    }
    return it->second.c_str();
  }
  uint64_t evaluateFunction(const char* name, int32_t argc, const char** argv,
                            bool quiet) override {
    std::string c = std::string(name) + "(";
    for (int32_t i = 0; i < argc; ++i) c += (i > 0 ? "|" : "") + std::string(argv[i]);
    c += quiet ? ")q" : ")";
    calls.push_back(c);
    return functionResult;
  }
};

struct Case {
  const char* text;
  uint64_t value;
};

TEST(IntegerEvaluator, ArithmeticPrecedenceAndGrouping) {
  const Case cases[] = {
      {"2 + 3 * 4", 14},
      {"2 * 3 + 4", 10},
      // Equal levels group to the right: 10 - (3 - 2).
      {"10 - 3 - 2", 9},
      {"100 - 10 - 10 - 10", 90},
      {"8 - 4 + 2", 2},
      {"1 << 2 << 3", 65536},
      {"64 >> 2 >> 1", 32},
      {"2 * 3 + 4 - 1 - 1", 10},           // 6 + (4 - (1 - 1))
      {"1 - 2 * 3 - 4", 0 - uint64_t{1}},  // 1 - (6 - 4)
      {"8 - 4 + 2 == 6", 0},               // (8 - (4 + 2)) == 6
      {"1 - 2 < 5", 0},                    // 1 - 2 wraps to the largest value
      {"-1", UINT64_MAX},
      {"- 2 * 3", 0 - uint64_t{6}},
      {"!0 + !5", 1},
      {"0x10 + 1K", 1040},
      {"010", 8},
      {"2G", 2147483648ull},
      {"3M", 3ull << 20},
      {"(2 + 3) * 4", 20},
      {"1, 2, 3", 3},
      {"5 == 5 && 3 != 4", 1},
      {"2 <= 1 || 3 >= 3", 1},
      {"6 & 3 | 8 ^ 1", 11},
      {"0 ? 1 : 0 ? 2 : 3", 3},  // the conditional groups to the right
      {"1 ? 7 : 9", 7},
      {"1 << 65", 2},  // shift by the low six bits
      {"0xFFFFFFFFFFFFFFFF + 2", 1},
      {"1 == 1 == 1", 1},
      {"2 == 2 == 1", 0},  // 2 == (2 == 1)
      {"3 > 2 > 1", 1},    // 3 > (2 > 1)
      {"1 ? 2 : 3 ? 4 : 5", 2},
      {"0 ? 1 ? 2 : 3 : 4", 4},
      {"1 ? 0 ? 2 : 3 : 4", 3},  // the middle operand holds a conditional of its own
      {"0 ? 1 : 2, 7", 7},       // the sequence is below the conditional
      {"1 || 0 && 0", 1},
      {"5) junk", 5},  // text after a closing top-level ')' is ignored
  };
  Client client;
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  for (const Case& c : cases) EXPECT_EQ(ev.evaluate(c.text, false), c.value) << c.text;
  EXPECT_EQ(log.joined(), "");
}

TEST(IntegerEvaluator, NamesExpandAsNumbersOrExpressions) {
  Client client;
  client.macros = {{"A", "2+3"}, {"N", "0x20"}, {"E", ""}, {"S", "4K"}};
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  EXPECT_EQ(ev.evaluate("A * 2", false), 10u);  // A is its own expression
  EXPECT_EQ(ev.evaluate("N + 1", false), 33u);
  EXPECT_EQ(ev.evaluate("E + 1", false), 1u);
  EXPECT_EQ(ev.evaluate("S", false), 4096u);
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(ev.evaluate("U + 1", false), 1u);
  EXPECT_EQ(log.joined(), "3:macro not defined(U) ...");
}

TEST(IntegerEvaluator, SelfReferenceIsStopped) {
  Client client;
  client.macros = {{"A", "A + 1"}};
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  EXPECT_EQ(ev.evaluate("A", false), 0u);
  EXPECT_EQ(log.joined(), "3:parse error: infinite recursion|3:parse error: near: \"A + 1\"");
}

TEST(IntegerEvaluator, ShortCircuitDoesNotLookNamesUp) {
  Client client;
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  const Case cases[] = {
      {"0 ? X : 5", 5},     {"1 ? 5 : X", 5},   {"0 && X", 0},      {"1 || X", 1},
      {"0 && (X || Y)", 0}, {"0 || 1 || X", 1}, {"1 && 0 && X", 0}, {"0 ? X ? Y : Z : 3", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(ev.evaluate(c.text, false), c.value) << c.text;
  EXPECT_TRUE(client.lookups.empty());
  EXPECT_EQ(log.joined(), "");
  EXPECT_EQ(ev.evaluate("X", true), 0u);  // a quiet evaluation looks nothing up
  EXPECT_TRUE(client.lookups.empty());
}

TEST(IntegerEvaluator, LongRunsOfOneLevel) {
  Client client;
  client.macros = {{"B", "1"}};
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  // 1 - (1 - (1 - ...)): an odd number of ones is 1. Far more operators than
  // parentheses may nest, and none refused.
  std::string ones = "1";
  for (int i = 0; i < 5000; ++i) ones += " - 1";
  EXPECT_EQ(ev.evaluate(ones.c_str(), false), 1u);
  std::string ors = "0";
  for (int i = 0; i < 3000; ++i) ors += " || 0";
  EXPECT_EQ(ev.evaluate((ors + " || B || X").c_str(), false), 1u);
  EXPECT_EQ(client.lookups, std::vector<std::string>{"B"});  // X is not looked up
  EXPECT_EQ(log.joined(), "");
}

TEST(IntegerEvaluator, ChainsOfConditionals) {
  Client client;
  client.macros = {{"B", "1"}};
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  // An "else if" chain of any length: 0 ? 1 : 0 ? 2 : ... : 0 ? 3000 : 7.
  // Only the chosen branch's names are looked up.
  std::string chain;
  for (int i = 1; i <= 3000; ++i) chain += "0 ? " + std::to_string(i) + " : ";
  EXPECT_EQ(ev.evaluate((chain + "7").c_str(), false), 7u);
  std::string picked;
  for (int i = 1; i <= 3000; ++i) picked += (i == 1500 ? "B ? X" : "0 ? Y") + std::string(" : ");
  EXPECT_EQ(ev.evaluate((picked + "Z").c_str(), false), 0u);  // X: not defined
  EXPECT_EQ(client.lookups, (std::vector<std::string>{"B", "X"}));
  EXPECT_EQ(log.joined(), "3:macro not defined(X) ...");
  log.clear();
  // A chain in the middle operand, and one cut by a bad operand: each
  // waiting conditional reports the failure from its own '?' on.
  EXPECT_EQ(ev.evaluate("1 ? 0 ? 2 : 0 ? 3 : 4 : 5", false), 4u);
  EXPECT_EQ(ev.evaluate("0 ? 1 : 0 ? 2 : $", false), 0u);
  EXPECT_EQ(log.joined(), "3:parse error: near: \" $\"|3:parse error: near: \"? 2 : $\"|"
                          "3:parse error: near: \"? 1 : 0 ? 2 : $\"");
}

TEST(IntegerEvaluator, NestingLimit) {
  Client client;
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  // Parentheses, prefix operators and names holding expressions each nest
  // one level; 200 are read, deeper texts are refused and worth 0.
  // N1 is N2 + 1, ..., the last (1).
  auto names = [&client](int count) {
    client.macros.clear();
    for (int i = 1; i < count; ++i)
      client.macros["N" + std::to_string(i)] = "N" + std::to_string(i + 1) + " + 1";
    client.macros["N" + std::to_string(count)] = "(1)";
  };
  const struct {
    std::string text;
    uint64_t value;
  } cases[] = {
      {std::string(199, '(') + "5" + std::string(199, ')'), 5},
      {std::string(199, '-') + "1", UINT64_MAX},
      {std::string(200, '(') + "5" + std::string(200, ')'), 0},
      {std::string(200, '!') + "1", 0},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(ev.evaluate(c.text.c_str(), false), c.value) << c.text.size();
    EXPECT_EQ(log.joined().find("nests too deeply") != std::string::npos, c.value == 0)
        << log.joined();
  }
  log.clear();
  names(198);
  EXPECT_EQ(ev.evaluate("N1", false), 198u);
  EXPECT_EQ(log.joined(), "");
  // One name more: the innermost "(1)" is refused and worth 0.
  names(199);
  EXPECT_EQ(ev.evaluate("N1", false), 198u);
  EXPECT_NE(log.joined().find("3:parse error: expression nests too deeply"), std::string::npos)
      << log.joined();
}

TEST(IntegerEvaluator, FunctionCalls) {
  Client client;
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  EXPECT_EQ(ev.evaluate("f(a b) + 1", false), 43u);
  EXPECT_EQ(ev.evaluate("g(x, \"q\\tz\", 0x10)", false), 42u);
  EXPECT_EQ(ev.evaluate("h()", false), 42u);
  EXPECT_EQ(ev.evaluate("0 && k(1)", false), 0u);  // called, but told to be quiet
  EXPECT_EQ(client.calls, (std::vector<std::string>{"f(a|b)", "g(x|q\tz|16)", "h()", "k(1)q"}));
  EXPECT_EQ(log.joined(), "");
}

TEST(IntegerEvaluator, Errors) {
  Client client;
  ut_simple_integer_evaluator ev(&client);
  testsupport::MessageLog log;
  EXPECT_EQ(ev.evaluate("4 / 2", false), 0u);
  EXPECT_EQ(log.joined(), "3:parse error: near: \"4 / 2\"");
  log.clear();
  EXPECT_EQ(ev.evaluate("f(1,2,3,4,5,6,7,8,9,10,11,12,13)", false), 0u);
  EXPECT_EQ(log.messages().at(0).text, "parse error: too many arguments");
  EXPECT_TRUE(client.calls.empty());
  EXPECT_EQ(ev.evaluate("f(1,2,3,4,5,6,7,8,9,10,11,12)", false), 42u);
  log.clear();
  const char* bad[] = {"", "(1", "a = 1", "f(1,)", "\"s\"", "1 ? 2", "~1", "0x", "0xg + 1", "2 * 0X"};
  for (const char* text : bad) {
    log.clear();
    EXPECT_EQ(ev.evaluate(text, false), 0u) << text;
    EXPECT_FALSE(log.messages().empty()) << text;
  }
  // A number with its base prefix and no digit is no number: an error where
  // it stands, not an argument (nor twelve of them).
  client.calls.clear();
  for (const char* text : {"f(0x)", "f(a 0x)", "f(0X, 1)"}) {
    log.clear();
    EXPECT_EQ(ev.evaluate(text, false), 0u) << text;
    EXPECT_EQ(log.joined(), std::string("3:parse error: near: \"") + text + "\"");
  }
  EXPECT_TRUE(client.calls.empty());
  log.clear();
  EXPECT_EQ(ev.evaluate("1 +", false), 1u);  // the missing operand is worth 0
  EXPECT_EQ(log.joined(), "3:parse error: near: \"\"");
  log.clear();
  // Each expression waiting in a run reports the failure it meets, from its
  // own operator on.
  EXPECT_EQ(ev.evaluate("1 - 2 - $", false), 0u);
  EXPECT_EQ(log.joined(),
            "3:parse error: near: \" $\"|3:parse error: near: \"- $\"|"
            "3:parse error: near: \"- 2 - $\"");
  log.clear();
  EXPECT_EQ(ev.evaluate("1 + (2 $ 3)", false), 0u);
  EXPECT_NE(log.joined().find("near: \"2 $ 3)\""), std::string::npos) << log.joined();
}

}  // namespace
