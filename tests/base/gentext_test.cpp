// Tokens, splitting, wrapping, tab positions, literal parsing, argument
// records and the command dispatcher.
#include "base/strings/gentext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "support/child.h"

namespace {

// Checks the text tools from single tokens up to the command dispatcher, by comparing results with
// literals. take and take_array copy a returned string or array and then free it, so each result
// can be read once only. Args keeps an argument record for one scope and prints its pairs as one
// string. The dispatcher tests look commands up in two chained tables; the handlers answer through
// the user pointer and the record, and the error callback through file-wide strings.
std::string take(char* p) {
  std::string s = p != nullptr ? std::string(p) : std::string("<null>");
  gen_free_hook(p);
  return s;
}

// Takes a null-terminated array of new strings; checks the terminator.
std::vector<std::string> take_array(char** a, int32_t count) {
  std::vector<std::string> out;
  // A null array and an array of no strings both become an empty vector, so tests that care about
  // null compare the pointer itself.
  if (a == nullptr) return out;
  for (int32_t i = 0; i < count; ++i) out.push_back(a[i] != nullptr ? a[i] : "<null>");
  EXPECT_EQ(a[count], nullptr);
  // Only the local copies of the pointer and count are passed here. The caller's pointer keeps its
  // old value and must not be read again.
  gen_strarray_free(&a, &count);
  return out;
}

using V = std::vector<std::string>;

TEST(Tokens, NextTokenWalksQuotedAndPlainTokens) {
  const char* text = "  -name  \"a b\" x";
  const char* end = nullptr;
  // A null set with count -1 selects the default separators. Each call stores where it stopped in
  // end, which is the start for the next call.
  EXPECT_EQ(take(gen_next_token(text, nullptr, -1, &end, 0)), "-name");
  EXPECT_EQ(take(gen_next_token(end, nullptr, -1, &end, 0)), "\"a b\"");
  EXPECT_EQ(take(gen_next_token(end, nullptr, -1, &end, 0)), "x");
  EXPECT_EQ(*end, '\0');
  // Null at the end of the text, rather than an empty string, is what lets a loop over tokens
  // stop.
  EXPECT_EQ(take(gen_next_token(end, nullptr, -1, &end, 0)), "<null>");
  // Unquoting decodes the string and its escapes.
  EXPECT_EQ(take(gen_next_word("\"a\\tb\" c", &end)), "a\tb");
  // The blank after the word has been skipped as well, so end stands on the next word.
  EXPECT_STREQ(end, "c");
  EXPECT_EQ(take(gen_next_token(nullptr, nullptr, -1, &end, 0)), "<null>");
  EXPECT_EQ(end, nullptr);
}

TEST(Tokens, TokenEndRules) {
  struct Case {
    const char* text;
    const char* seps;
    int32_t count;
    int32_t end;
  } cases[] = {
      {",b", ",", 1, 1},                 // a separator is a token of its own
      {"ab,c", ",", 1, 2},               // a run stops at a separator
      {"ab\r\nc", ",", 1, 2},            // CR ends an unquoted run
      {"\nx", ",", 1, 1},                // a lone line end is a token
      {"\"a\\\"b\" c", nullptr, -1, 6},  // backslash keeps the quote inside
      {"\"abc", nullptr, -1, 4},         // unclosed string runs to the end
      {"\"a\\", nullptr, -1, 3},         // trailing backslash does not pass the end
      {"a b", nullptr, -1, 1},           // default set: blank separates
      {"", nullptr, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gen_token_end(c.text, c.seps, c.count) - c.text, c.end) << c.text;
  }
  EXPECT_EQ(gen_token_end(nullptr, nullptr, -1), nullptr);
  const char* end = nullptr;
  EXPECT_EQ(take(gen_token_dup(",x", ",", 1, &end, 0)), ",");
  EXPECT_STREQ(end, "x");
}

TEST(Tokens, EndWithinWidth) {
  const char* t = "aa bb cc";
  EXPECT_EQ(gen_token_end_within(t, 6, nullptr, -1) - t, 5);  // "aa bb"
  EXPECT_EQ(gen_token_end_within(t, 3, nullptr, -1) - t, 2);
  // Returning 2 for a width of 1 goes past the limit on purpose: a caller that cuts text piece by
  // piece moves forward every time.
  EXPECT_EQ(gen_token_end_within(t, 1, nullptr, -1) - t, 2);  // first token even if too long
  EXPECT_EQ(gen_token_end_within(t, 100, nullptr, -1) - t, 8);
}

TEST(Splitting, SplitAndJoin) {
  // The count starts at -1 so that a call which fails to store it is noticed.
  int32_t n = -1;
  char** a = gen_split_chars("a,,b,", ",", &n);
  // Three separators give four pieces. Neighbouring and trailing separators produce empty strings
  // instead of being merged.
  EXPECT_EQ(n, 4);
  EXPECT_EQ(take_array(a, n), (V{"a", "", "b", ""}));
  a = gen_split_chars("", ",", &n);
  EXPECT_EQ(take_array(a, n), V{""});
  a = gen_split_chars("a;b,c", ",;", &n);
  EXPECT_EQ(take_array(a, n), (V{"a", "b", "c"}));
  a = gen_split_char("x:y", ':', &n);
  EXPECT_EQ(take_array(a, n), (V{"x", "y"}));
  // Null text gives no array and a count of 0, while the empty text above gives one empty piece.
  EXPECT_EQ(gen_split_chars(nullptr, ",", &n), nullptr);
  EXPECT_EQ(n, 0);

  const char* parts[] = {"a", "b", "c", nullptr};
  EXPECT_EQ(take(gen_join(parts, -1, ", ", 0)), "a, b, c");
  // The last argument adds the separator after the final piece too. A count of -1, as above, runs
  // to the null entry, and a count of 0 gives null even with this flag.
  EXPECT_EQ(take(gen_join(parts, 2, ";", 1)), "a;b;");
  EXPECT_EQ(take(gen_join(parts, 0, ";", 1)), "<null>");
  EXPECT_EQ(take(gen_join(nullptr, -1, ";", 0)), "<null>");
}

TEST(Splitting, WrapLine) {
  // At width 4 the blank would bring "aaa" to exactly 4 characters and becomes a piece of its own;
  // at width 5 it stays with "aaa". With skip set, the blank between pieces is dropped.
  struct Case {
    int32_t first, width;
    int skip;
    V pieces;
  } cases[] = {
      {4, 4, 0, {"aaa", " ", "bbb"}}, {4, 4, 1, {"aaa", "bbb"}}, {5, 5, 0, {"aaa ", "bbb"}},
      {100, 100, 0, {"aaa bbb"}},     {2, 2, 1, {"aaa", "bbb"}},  // a token wider than the width
                                                                  // stands alone
  };
  for (const Case& c : cases) {
    char** pieces = nullptr;
    int32_t n = gen_wrap_line("aaa bbb", c.first, c.width, nullptr, -1, c.skip, &pieces);
    EXPECT_EQ(take_array(pieces, n), c.pieces) << c.first << " " << c.skip;
  }
  // The first width applies to the first piece only.
  char** pieces = nullptr;
  // "ab cd" has 5 characters and would fit the later width of 6 but not the first width of 3. "cd
  // ef" then fits, and adding " gh" would make 8.
  int32_t n = gen_wrap_line("ab cd ef gh", 3, 6, nullptr, -1, 1, &pieces);
  EXPECT_EQ(take_array(pieces, n), (V{"ab", "cd ef", "gh"}));
}

TEST(Splitting, WrapTextKeepsEmptyLines) {
  char** pieces = nullptr;
  int32_t n = gen_wrap_text("aaa bbb\r\n\nc", 4, 4, nullptr, -1, 1, &pieces);
  // CR LF gives an empty line between, then the explicit empty line.
  EXPECT_EQ(take_array(pieces, n), (V{"aaa", "bbb", "", "", "c"}));
  EXPECT_EQ(gen_wrap_text(nullptr, 4, 4, nullptr, -1, 1, &pieces), 0);
  // The earlier array is already freed, so the call has to overwrite the pointer even when there
  // is nothing to wrap.
  EXPECT_EQ(pieces, nullptr);
}

TEST(Splitting, SplitCommand) {
  int32_t argc = -1;
  char** argv = nullptr;
  // The final 1 decodes escapes, so \t becomes a tab; with 0 the backslash and the t stay. The
  // surrounding quotes go either way, and the command name is not counted in argc.
  char* cmd = gen_split_command("run \"a\\tb\" c", &argc, &argv, nullptr, nullptr, 1);
  EXPECT_EQ(take(cmd), "run");
  EXPECT_EQ(take_array(argv, argc), (V{"a\tb", "c"}));
  cmd = gen_split_command("run \"a\\tb\" c", &argc, &argv, nullptr, nullptr, 0);
  EXPECT_EQ(take(cmd), "run");
  EXPECT_EQ(take_array(argv, argc), (V{"a\\tb", "c"}));
  // The first set ends the command name and the second separates the arguments.
  cmd = gen_split_command("go:x,y", &argc, &argv, ":", ",", 0);
  EXPECT_EQ(take(cmd), "go");
  EXPECT_EQ(take_array(argv, argc), (V{"x", "y"}));
  cmd = gen_split_command("alone", &argc, &argv, nullptr, nullptr, 0);
  EXPECT_EQ(take(cmd), "alone");
  EXPECT_EQ(argv, nullptr);
  EXPECT_EQ(argc, 0);

  EXPECT_EQ(take(gen_strip_quote_chars("'ab'", '\'')), "ab");
  EXPECT_EQ(take(gen_strip_quote_chars("|ab|", 0)), "ab");
  // One quote character is both first and last in the text, but stripping needs two separate ones.
  EXPECT_EQ(take(gen_strip_quote_chars("\"", '"')), "\"");
  EXPECT_EQ(take(gen_strip_quote_chars("\"ab", '"')), "\"ab");
}

TEST(Positions, LineColumnAndTabs) {
  int32_t col = -1;
  EXPECT_EQ(gen_line_column("ab\ncde\nfg", -1, &col), 2);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(gen_line_column("ab\ncde\nfg", 5, &col), 1);
  EXPECT_EQ(col, 2);
  EXPECT_EQ(gen_line_column("ab", 100, &col), 0);  // stops at the end of the text
  EXPECT_EQ(col, 2);

  EXPECT_EQ(gen_display_column("\tx", -1, 1, 8), 8);
  // "ab" fills columns 0 and 1, and the tab moves on to the next multiple of 4.
  EXPECT_EQ(gen_display_column("ab\tx", -1, 3, 4), 4);
  EXPECT_EQ(gen_display_column("\tx", -1, 1, 1), 1);  // tab width 1: index itself
  // Column 4 falls inside the tab, which covers columns 0 to 7. The last argument picks the side:
  // 0 gives the index after the tab, 1 the tab itself.
  EXPECT_EQ(gen_index_for_column("\tx", -1, 4, 8, 0), 1);
  EXPECT_EQ(gen_index_for_column("\tx", -1, 4, 8, 1), 0);
  EXPECT_EQ(gen_index_for_column("\tx", -1, 8, 8, 0), 1);
  EXPECT_EQ(gen_index_for_column("\tx", -1, 9, 8, 0), 2);
  // Round trip over a text with tabs at several offsets.
  const char* t = "a\tbc\t\td";
  // The indexes 0 to 7 start at columns 0, 1, 4, 5, 6, 8, 12 and 13. They all differ, so each
  // column leads back to its own index; 7 is the end of the text.
  for (int32_t i = 0; i <= 7; ++i) {
    EXPECT_EQ(gen_index_for_column(t, -1, gen_display_column(t, -1, i, 4), 4, 0), i) << i;
  }

  EXPECT_EQ(take(gen_expand_tabs("a\tb", 4, 0)), "a   b");
  EXPECT_EQ(take(gen_expand_tabs("a\tb", 0, 0)), "a\tb");
  // With the last argument set, only tabs in the leading white space are expanded. The blank and
  // tab fill 4 columns, and the tab after x is kept.
  EXPECT_EQ(take(gen_expand_tabs(" \tx\ty", 4, 1)), "    x\ty");
  EXPECT_EQ(take(gen_expand_tabs("x\ty", 4, 1)), "x\ty");
  EXPECT_EQ(take(gen_expand_tabs(nullptr, 4, 0)), "<null>");
}

TEST(Values, ParseBool) {
  // A value of -1 means the text is no boolean. Leading blanks are skipped but a trailing one
  // spoils the word, and a number counts as 1 unless it is zero.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"  Yes", 1}, {"ON", 1},    {"t", 1},      {"off", 0}, {"N", 0},    {"0x0", 0},
               {"12", 1},    {"yes ", -1}, {"maybe", -1}, {"", -1},   {"12z", -1}, {nullptr, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(gen_parse_bool(c.text), c.value) << (c.text ? c.text : "null");
}

TEST(Values, ParseIntegerLiteral) {
  // A bad suffix still yields the number read: "10UX" reports failure, yet the value is 10 and end
  // stays at offset 2, before the suffix. A good suffix is passed over, so "10UL rest" ends at 5.
  struct Case {
    const char* text;
    int32_t value;
    int failed;
    int32_t end;  // offset of *end
  } cases[] = {
      {"10UL rest", 10, 0, 5}, {"10UX", 10, 1, 2}, {"  0x1f", 31, 0, 6},
      {"abc", 0, 1, 0},        {"   ", 0, 1, 3},   {"7\n", 7, 0, 1},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    int failed = -1;
    EXPECT_EQ(gen_parse_integer_literal(c.text, nullptr, -1, &end, &failed), c.value) << c.text;
    EXPECT_EQ(failed, c.failed) << c.text;
    EXPECT_EQ(end - c.text, c.end) << c.text;
  }
  int failed = 0;
  EXPECT_EQ(gen_parse_integer_literal(nullptr, nullptr, -1, nullptr, &failed), 0);
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(gen_is_path_char('_') && gen_is_path_char(':') && gen_is_path_char('a'));
  EXPECT_FALSE(gen_is_path_char(' ') || gen_is_path_char('*'));
}

// --- argument records ---

struct Args {
  gen_arg_record r;
  explicit Args(const char* seps = nullptr, int32_t count = -1) {
    gen_args_init(&r, seps, count, nullptr);
  }
  ~Args() { gen_args_free(&r); }
  std::string dump() const {
    std::string out;
    for (int32_t i = 0; i < r.pair_count; ++i) {
      out += std::string(r.pairs[i].name) + "=" + (r.pairs[i].value ? r.pairs[i].value : "<null>") +
             ";";
    }
    return out;
  }
};

TEST(ArgRecords, ParseNamesAndValues) {
  Args a;
  // A dash followed by a digit is a value, so -5 belongs to -n. A dash followed by a letter starts
  // a new name, which leaves -b and -d without values.
  EXPECT_TRUE(gen_args_parse(&a.r, "-a 1 -b -c \"x y\" -d -n -5"));
  EXPECT_EQ(a.dump(), "-a=1;-b=<null>;-c=x y;-d=<null>;-n=-5;");
  EXPECT_EQ(a.r.valid, 1);

  bool has_value = true;
  EXPECT_TRUE(gen_args_has(&a.r, "-b", &has_value));
  EXPECT_FALSE(has_value);
  EXPECT_FALSE(gen_args_has(&a.r, "b", &has_value));  // the '-' is part of the name
  EXPECT_EQ(gen_args_int(&a.r, "-a", 9), 1);
  // For a name without a value the number getters return the default, but gen_args_str returns
  // null and keeps the default for names that are absent.
  EXPECT_EQ(gen_args_int(&a.r, "-b", 9), 9);
  EXPECT_EQ(gen_args_u64(&a.r, "-b", 7), 7u);
  EXPECT_EQ(gen_args_str(&a.r, "-b", "dflt"), nullptr);  // present, no value
  EXPECT_STREQ(gen_args_str(&a.r, "-zz", "dflt"), "dflt");
  EXPECT_EQ(gen_args_find(&a.r, "-A"), nullptr);  // case-sensitive

  EXPECT_TRUE(gen_args_reparse(&a.r, nullptr, -1, "-big 0x100000000"));
  // This is 2 to the power 32. Cut to 32 bits it would read as 0, the same as the default.
  EXPECT_EQ(gen_args_u64(&a.r, "-big", 0), 0x100000000ull);
}

TEST(ArgRecords, ValueWithoutNameFails) {
  Args a;
  EXPECT_FALSE(gen_args_parse(&a.r, "-a 1 2 -b"));
  // Parsing stops at the stray 2: the pair before it is kept and -b is not recorded.
  EXPECT_EQ(a.dump(), "-a=1;");
  EXPECT_EQ(a.r.valid, 0);
  EXPECT_STREQ(a.r.error_text, "Expect an argument name but got 2.\n");
  // A second failed parse adds its message to the error text instead of replacing the first.
  EXPECT_FALSE(gen_args_parse(&a.r, "3"));
  EXPECT_STREQ(a.r.error_text,
               "Expect an argument name but got 2.\nExpect an argument name but got 3.\n");
  EXPECT_EQ(take(gen_args_result_text(&a.r)),
            "-error \"Expect an argument name but got 2.\nExpect an argument name but got 3.\n\"");
}

TEST(ArgRecords, SeparatorSetsAndGrowth) {
  Args a(",", -1);
  // Quote, blank and tab are added to the caller's separators, so quoted values and blanks work
  // with any set.
  EXPECT_EQ(std::string(a.r.separators, a.r.separator_count), ",\" \t");
  EXPECT_TRUE(gen_args_parse(&a.r, "-a,1,-b,\"q\""));
  EXPECT_EQ(a.dump(), "-a=1;-b=q;");
  Args many;
  std::string text;
  for (int i = 0; i < 25; ++i) text += "-k" + std::to_string(i) + " " + std::to_string(i) + " ";
  EXPECT_TRUE(gen_args_parse(&many.r, text.c_str()));
  EXPECT_EQ(many.r.pair_count, 25);
  EXPECT_EQ(many.r.pair_capacity, 30);
  EXPECT_EQ(gen_args_int(&many.r, "-k24", -1), 24);
}

// --- dispatcher ---

int g_calls = 0;
int cmd_set(gen_arg_record* r, void* user) {
  ++g_calls;
  *static_cast<int*>(user) = gen_args_int(r, "-v", 0);
  // The text must come from the library's allocator, because the dispatcher's caller receives it
  // and frees it with gen_free_hook.
  r->result_text = gen_strdup("done");
  return 1;
}
// The 7 is neither success nor failure, which shows that the dispatcher returns a handler's result
// unchanged.
int cmd_base(gen_arg_record*, void*) { return 7; }

// A null name ends each table. "set" is listed here as well, so that the child table has an entry
// to override.
const gen_command_entry kBase[] = {{"base", cmd_base}, {"set", cmd_base}, {nullptr, nullptr}};
const gen_command_table kBaseTable = {nullptr, kBase};
const gen_command_entry kTop[] = {{"set", cmd_set}, {nullptr, nullptr}};
const gen_command_table kTopTable = {&kBaseTable, kTop};

std::string g_error_message, g_error_rest;
void on_error(const char* message, const char* rest) {
  g_error_message = message;
  g_error_rest = rest;
}

TEST(Commands, LookupAndDispatch) {
  EXPECT_EQ(gen_command_lookup(&kTopTable, "set"), &cmd_set);  // child wins
  EXPECT_EQ(gen_command_lookup(&kTopTable, "base"), &cmd_base);
  EXPECT_EQ(gen_command_lookup(&kTopTable, "SET"), nullptr);

  int value = 0;
  // A pointer that is not null and not valid: the dispatch has to store a result before take reads
  // and frees it.
  char* result = reinterpret_cast<char*>(1);
  EXPECT_EQ(gen_command_dispatch(nullptr, &kTopTable, nullptr, -1, on_error, &value, "set -v 42",
                                 &result),
            1);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(take(result), "done");

  // A parse error turns the handler's success into 0 and reports the error.
  gen_arg_record rec{};
  gen_args_init(&rec, nullptr, -1, nullptr);
  // The handler runs despite the parse error, so its "done" follows the error text in the result.
  // The quoted command name is unquoted before the lookup.
  EXPECT_EQ(gen_command_dispatch(&rec, &kTopTable, nullptr, -1, on_error, &value,
                                 "\"set\" -v 1 stray", &result),
            0);
  EXPECT_EQ(take(result), "-error \"Expect an argument name but got stray.\n\"done");
  EXPECT_EQ(rec.pair_count, 1);  // the caller's record keeps the parse
  gen_args_free(&rec);
  // Other results are passed through.
  EXPECT_EQ(
      gen_command_dispatch(nullptr, &kTopTable, nullptr, -1, on_error, &value, "base", &result), 7);
  EXPECT_EQ(take(result), "<null>");

  EXPECT_EQ(gen_command_dispatch(nullptr, &kTopTable, nullptr, -1, on_error, &value, "nope -x 1",
                                 &result),
            0);
  EXPECT_EQ(g_error_message, "Unknown command \"nope\".\n");
  // The callback gets the text after the command name, with the blank between them removed.
  EXPECT_EQ(g_error_rest, "-x 1");
  EXPECT_EQ(take(result), "<null>");
  EXPECT_EQ(gen_command_dispatch(nullptr, &kTopTable, nullptr, -1, on_error, &value, "", &result),
            0);
  EXPECT_EQ(gen_command_dispatch(nullptr, nullptr, nullptr, -1, on_error, &value, "set", &result),
            0);
}

TEST(Commands, UnknownCommandWithoutHandlerGoesToStandardError) {
  testsupport::CaptureFd err(2);
  int value = 0;
  EXPECT_EQ(
      gen_command_dispatch(nullptr, &kTopTable, nullptr, -1, nullptr, &value, "what", nullptr), 0);
  // Text still held in the stdio buffer would not have reached descriptor 2, where the capture
  // reads.
  fflush(stderr);
  EXPECT_EQ(err.take(), "Unknown command \"what\".\n");
}

}  // namespace
