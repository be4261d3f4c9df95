// JSON values, parser and writers.
#include "util/json/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "base/memory/indgen.h"
#include "support/child.h"

namespace {

// Returns a std::string so that a failed comparison prints both texts rather than two addresses.
std::string compact(const JsonValue* v) {
  UTStringBuffer b;
  json_write(&b, v);
  return b.text();
}

std::string pretty(const JsonValue* v, int32_t indent, int32_t depth, bool tight) {
  UTStringBuffer b;
  json_write_pretty(&b, v, indent, depth, tight);
  return b.text();
}

// Parses text; returns the compact rewrite, or "ERR:" and the error lines.
std::string roundtrip(const char* text) {
  // The error starts out non-null, so a successful parse has to reset it for the check further
  // down to hold.
  UTString err("stale");
  JsonValue* v = json_parse_text(text, &err);
  // On failure there is no tree to free, and the error text may hold several lines separated by
  // line feeds.
  if (v == nullptr) return std::string("ERR:") + err.c_str();
  EXPECT_TRUE(err.isNull());
  std::string out = compact(v);
  json_free(v);
  return out;
}

// --- the parser over a corpus following RFC 8259's grammar ---

struct Doc {
  const char* text;
  const char* want;  // compact rewrite, or "ERR:" + the error lines
};

// Valid documents of the RFC's grammar that we accept.
const Doc kValid[] = {
    {"null", "null"},
    {"true", "true"},
    {"false", "false"},
    {"0", "0"},
    {"-0", "0"},
    {" \t\r\n 42 \t\r\n", "42"},
    {"-9223372036854775808", "-9223372036854775808"},
    {"9223372036854775807", "9223372036854775807"},
    {"\"\"", "\"\""},
    {"\"abc\"", "\"abc\""},
    {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
    {"\"\\u0041\"", "\"A\""},
    {"\"\\u00e9\"", "\"\\u00e9\""},
    {"[]", "[  ]"},
    {"{}", "{  }"},
    {"[1,2,3]", "[ 1, 2, 3 ]"},
    {" [ 1 , [ ] , { } ] ", "[ 1, [  ], {  } ]"},
    {"{\"a\":1,\"b\":[true,false,null]}", "{ \"a\" : 1, \"b\" : [ true, false, null ] }"},
    {"{\"\":{\"x\":{\"y\":\"z\"}}}", "{ \"\" : { \"x\" : { \"y\" : \"z\" } } }"},
    {"[\"a,b\", \"]\", \"}\"]", "[ \"a,b\", \"]\", \"}\" ]"},
};

// Invalid by the RFC and refused here, with our messages.
const Doc kInvalid[] = {
    {"", "ERR:Error: unexpected end of input, expected a value"},
    {"   ", "ERR:Error: unexpected end of input, expected a value"},
    {"[1,]", "ERR:Error: unexpected ']' after comma in array contents, got ']'"},
    {"[,1]", "ERR:Error: unexpected ',' at beginning of array contents, got ',1]'"},
    {"[1,,2]", "ERR:Error: unexpected ',' after comma in array contents, got ',2]'"},
    {"[1 2]", "ERR:Error: unexpected '2' after value in array contents, got '2]'"},
    {"[1}", "ERR:Error: unexpected '}' after value in array contents, got '}'"},
    {"[1", "ERR:Error: unexpected end of input while parsing array"},
    {"[", "ERR:Error: unexpected end of input while parsing array"},
    {"{", "ERR:Error: unexpected end of input while parsing object"},
    {"{\"a\" 1}", "ERR:Error: expected ':' after name in object contents, got '1}'"},
    {"{\"a\":}", "ERR:Error: unexpected '}' after colon in object contents, got '}'"},
    {"{\"a\":,}", "ERR:Error: unexpected ',' after colon in object contents, got ',}'"},
    {"{,}", "ERR:Error: unexpected ',' at beginning of object contents, got ',}'"},
    {"{1:2}", "ERR:Error: unexpected '1' at beginning of object contents, got '1:2}'"},
    {"{\"a\":1,}", "ERR:Error: unexpected '}' after comma in object contents, got '}'"},
    {"{\"a\":1 \"b\":2}",
     "ERR:Error: unexpected '\"' after value in object contents, got '\"b\":2}'"},
    {"{\"a\":1]", "ERR:Error: unexpected ']' after value in object contents, got ']'"},
    {"\"abc", "ERR:Error: unterminated string constant"},
    {"\"abc\\", "ERR:Error: unterminated string constant"},
    {"tru", "ERR:Error: unable to parse Boolean, got 'tru'"},
    {"fals", "ERR:Error: unable to parse Boolean, got 'fals'"},
    {"nul", "ERR:Error: unable to parse null, got 'nul'"},
    {"-", "ERR:Error: expected a digit after '-', got ''"},
    {"-a", "ERR:Error: expected a digit after '-', got 'a'"},
    {"+1", "ERR:Error: unexpected character '+', expected a value, got: '+1'"},
    {".5", "ERR:Error: unexpected character '.', expected a value, got: '.5'"},
    {"'a'", "ERR:Error: unexpected character ''', expected a value, got: ''a''"},
    {"\xE9", "ERR:Error: unexpected character '\xE9', expected a value, got: '\xE9'"},
    {"[1.5]", "ERR:Error: unexpected '.' after value in array contents, got '.5]'"},
    {"[1e3]", "ERR:Error: unexpected 'e' after value in array contents, got 'e3]'"},
};

// Where this parser departs from the RFC on purpose.
const Doc kDepartures[] = {
    // Fractions and exponents are not read: the integer part stands and the
    // rest is trailing text, which is ignored at the top level.
    {"1.5", "1"},
    {"1e5", "1"},
    // Leading zeros: the longest run of digits.
    {"007", "7"},
    // Trailing text after the value is ignored.
    {"true false", "true"},
    {"truex", "true"},
    {"nullnull", "null"},
    {"{} x", "{  }"},
    // Raw control bytes and line feeds inside strings are kept.
    {"\"a\tb\nc\"", "\"a\\tb\\nc\""},
    // Unknown escapes stand for the byte itself; a short \u is the letter u.
    {"\"\\x\\'\"", "\"x'\""},
    {"\"\\u41\"", "\"u41\""},
    // An escape giving the byte 0 adds nothing.
    {"\"a\\u0000b\"", "\"ab\""},
    // Integers from 2^63 to 2^64-1 keep their 64-bit pattern.
    {"18446744073709551615", "-1"},
    {"9223372036854775808", "-9223372036854775808"},
    {"18446744073709551616", "ERR:Error: integer value out of range"},
    {"-9223372036854775809", "ERR:Error: negative integer value out of range"},
    // A repeated member name keeps one member, at the first place, with the
    // last value.
    {"{\"a\":1,\"b\":2,\"a\":3}", "{ \"a\" : 3, \"b\" : 2 }"},
};

TEST(JsonParse, ValidCorpus) {
  for (const Doc& d : kValid) EXPECT_EQ(roundtrip(d.text), d.want) << d.text;
}

// Many messages name the offending character and then quote the rest of the input from there. For
// "[1,,2]" that is ',' and then ',2]'. Running out of input inside an array or object has a
// message of its own with nothing quoted.
TEST(JsonParse, InvalidCorpus) {
  for (const Doc& d : kInvalid) EXPECT_EQ(roundtrip(d.text), d.want) << d.text;
}

// The writer prints integers as signed, so the pattern of 2^64-1 reads as -1 and that of 2^63 as
// the smallest negative number. One more than 2^64-1 does not fit and is refused.
TEST(JsonParse, Departures) {
  for (const Doc& d : kDepartures) EXPECT_EQ(roundtrip(d.text), d.want) << d.text;
}

// The failing value reports first, then the member that wanted it. The object loop then meets the
// same x where it expects a comma or a brace, and adds the third line.
TEST(JsonParse, BadMemberValueGivesThreeLines) {
  EXPECT_EQ(roundtrip("{\"name\": x}"),
            "ERR:Error: unexpected character 'x', expected a value, got: 'x}'\n"
            "Error: failed to set 'name' property in object\n"
            "Error: unexpected 'x' after value in object contents, got 'x}'");
}

TEST(JsonParse, UnicodeEscapesAboveOneByteBecomeUtf8) {
  struct Case {
    const char* text;
    const char* bytes;
  } cases[] = {
      {"\"\\u20ac\"", "\xE2\x82\xAC"},
      {"\"\\u07FF\"", "\xDF\xBF"},
      {"\"\\u0100\"", "\xC4\x80"},
      {"\"\\ud83d\\ude00\"", "\xF0\x9F\x98\x80"},
      {"\"\\ud83dx\"", "\xEF\xBF\xBDx"},  // lone high surrogate
      {"\"\\ude00\"", "\xEF\xBF\xBD"},    // lone low surrogate
      {"\"\\ud83d\\u0041\"",
       "\xEF\xBF\xBD"
       "A"},
      {"\"\\u00ff\"", "\xFF"},
  };
  for (const Case& c : cases) {
    UTString err;
    JsonValue* v = json_parse_text(c.text, &err);
    ASSERT_NE(v, nullptr) << c.text << ": " << err.c_str();
    ASSERT_EQ(v->kind, JSON_STRING);
    // Looks at the stored bytes directly, since the writer would escape them one by one and hide
    // the UTF-8 form.
    EXPECT_STREQ(v->payload.text, c.bytes) << c.text;
    json_free(v);
  }
}

TEST(JsonParse, DeepNestingIsRefusedNotACrash) {
  // Far more open brackets than the parser accepts. It must give up with a message instead of
  // recursing until the stack runs out, while 100 levels still have to pass.
  std::string deep(100000, '[');
  UTString err;
  EXPECT_EQ(json_parse_text(deep.c_str(), &err), nullptr);
  EXPECT_NE(std::strstr(err.c_str(), "nesting deeper than"), nullptr);
  std::string ok = std::string(100, '[') + std::string(100, ']');
  JsonValue* v = json_parse_text(ok.c_str(), &err);
  EXPECT_NE(v, nullptr);
  json_free(v);
  // A null text counts as a failed parse.
  EXPECT_EQ(json_parse_text(nullptr, &err), nullptr);
}

// --- writers ---

TEST(JsonWrite, StringsAndKinds) {
  UTStringBuffer b;
  // The writer goes byte by byte and does not decode UTF-8: C3 A9 becomes two escapes. 7F and the
  // control bytes are escaped too, while the slash is left alone.
  json_write_string(&b, "\xC3\xA9/\x7F\x1F\x01");
  EXPECT_STREQ(b.text(), "\"\\u00c3\\u00a9/\\u007f\\u001f\\u0001\"");
  UTStringBuffer n;
  json_write_string(&n, nullptr);
  EXPECT_STREQ(n.text(), "\"(null)\"");
  // Lives on the stack and is not passed to json_free. A kind the writer does not know is written
  // as null, like a null pointer.
  JsonValue odd{};
  odd.kind = 9;
  EXPECT_EQ(compact(&odd), "null");
  EXPECT_EQ(compact(nullptr), "null");
  JsonValue* s = json_new_string(nullptr);
  EXPECT_EQ(compact(s), "\"(null)\"");
  json_free(s);
  // The smallest 64-bit integer is the edge case, as its magnitude 2^63 does not fit in a signed
  // 64-bit value.
  JsonValue* i = json_new_int(INT64_MIN);
  EXPECT_EQ(compact(i), "-9223372036854775808");
  json_free(i);
  JsonValue* empty = json_new_object();
  EXPECT_EQ(compact(empty), "{  }");
  json_free(empty);
}

TEST(JsonWrite, PrettyForms) {
  UTString err;
  JsonValue* v = json_parse_text("{\"a\":[1,2],\"b\":{}}", &err);
  ASSERT_NE(v, nullptr);
  // With indent 2, members start at column 2 and array items at column 4. The plain form leaves a
  // blank before a line feed, and the tight form drops it. An empty object still spans an empty
  // line.
  EXPECT_EQ(pretty(v, 2, 0, false),
            "{ \n  \"a\" : [ \n    1, \n    2\n  ], \n  \"b\" : { \n\n  }\n}");
  EXPECT_EQ(pretty(v, 2, 0, true), "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : {\n\n  }\n}");
  EXPECT_EQ(pretty(v, 0, 0, false), compact(v));
  // A depth of 3 adds nothing when the indent is 0. Tight removes the blank after commas and
  // opening brackets but keeps the one before closing brackets.
  EXPECT_EQ(pretty(v, 0, 3, true), "{\"a\" : [1,2 ],\"b\" : { } }");
  json_free(v);
}

// The writer's output read back by Python's json module.
TEST(JsonWrite, AcceptedByIndependentParser) {
  // Whatever is added belongs to root from then on, including the array and its nested values, so
  // one json_free at the end releases the whole tree.
  JsonValue* root = json_new_object();
  // The last two bytes are written as separate escapes, so the other parser sees the two
  // characters 00C3 and 00A9, as the expected text shows.
  json_object_add_string(root, "text", "quote\" back\\ slash/ tab\t nl\n \x01 \x7F \xC3\xA9");
  json_object_add_int64(root, "min", INT64_MIN);
  json_object_add_uint64(root, "big", 1234567890123ull);
  json_object_add_bool(root, "yes", true);
  json_object_add_null(root, "nothing");
  JsonValue* arr = json_new_array();
  const int32_t nums[] = {-1, 0, 7};
  json_array_append_int32s(arr, nums, 3);
  const char* texts[] = {"", "x"};
  json_array_append_strings(arr, texts, 2);
  json_array_append(arr, json_new_object());
  json_array_append(arr, json_new_array());
  json_object_add(root, "list", arr);

  // One expected text serves all three forms, because layout must not change what the document
  // means.
  const char* want =
      "{\"text\":\"quote\\\" back\\\\ slash/ tab\\t nl\\n \\u0001 \\u007f \\u00c3\\u00a9\","
      "\"min\":-9223372036854775808,\"big\":1234567890123,\"yes\":true,\"nothing\":null,"
      "\"list\":[-1,0,7,\"\",\"x\",{},[]]}";
  testsupport::TempDir dir;
  for (int form = 0; form < 3; ++form) {
    UTStringBuffer b;
    // Form 0 is compact, form 1 is indented by 4, and form 2 is tight without indentation.
    if (form == 0)
      json_write(&b, root);
    else
      json_write_pretty(&b, root, form == 1 ? 4 : 0, 0, form == 2);
    std::string path = dir.file("doc" + std::to_string(form) + ".json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child process opens it.
    std::ofstream(path, std::ios::binary) << b.text();
    auto r = testsupport::run_child(
        VANTREL_PYTHON, {VANTREL_PYTHON, VANTREL_SOURCE_DIR "/tools/json_check.py", path});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, want) << "form " << form;
  }
  // And our own parser reads back what we wrote.
  UTStringBuffer b;
  json_write(&b, root);
  UTString err;
  JsonValue* back = json_parse_text(b.text(), &err);
  ASSERT_NE(back, nullptr) << err.c_str();
  EXPECT_EQ(compact(back), b.text());
  json_free(back);
  json_free(root);
}

// --- value helpers ---

TEST(JsonValues, ArrayHelpers) {
  JsonValue* a = json_new_array();
  const uint8_t u8[] = {255, 0};
  const int8_t i8[] = {-128};
  const uint64_t u64[] = {UINT64_MAX};
  // Any non-zero flag becomes true, so 3 is written as true.
  const uint8_t flags[] = {0, 3};
  EXPECT_TRUE(json_array_append_uint8s(a, u8, 2));
  EXPECT_TRUE(json_array_append_int8s(a, i8, 1));
  EXPECT_TRUE(json_array_append_uint64s(a, u64, 1));
  EXPECT_TRUE(json_array_append_bools(a, flags, 2));
  // A null source or item is refused and adds nothing, which the count of 6 below confirms.
  EXPECT_FALSE(json_array_append_int8s(a, nullptr, 1));
  EXPECT_FALSE(json_array_append(a, nullptr));
  JsonValue* loose = json_new_null();
  EXPECT_FALSE(json_array_append(nullptr, loose));  // the caller keeps it
  json_free(loose);
  EXPECT_EQ(compact(a), "[ 255, 0, -128, -1, false, true ]");
  EXPECT_EQ(a->count, 6u);
  EXPECT_EQ(a->capacity, 8u);  // 4, doubled once

  int32_t out[3] = {9, 9, 9};
  // Asking for zero items is a failure, not an empty success.
  EXPECT_FALSE(json_array_get_int32s(a, 0, out, 0));
  EXPECT_TRUE(json_array_get_int32s(a, 1, out, 2));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], -128);
  // 5 + 2 = 7 goes past the 6 items, so the request is refused.
  EXPECT_FALSE(json_array_get_int32s(a, 5, out, 2));  // past the count
  out[0] = out[1] = 9;
  // A failed read can leave part of the output overwritten: item 3 is copied before item 4 turns
  // out to have the wrong kind. Callers must not rely on the output after false.
  EXPECT_FALSE(json_array_get_int32s(a, 3, out, 2));  // item 4 is a boolean
  EXPECT_EQ(out[0], -1);                              // copied before it
  int8_t narrow[1];
  EXPECT_TRUE(json_array_get_int8s(a, 0, narrow, 1));
  EXPECT_EQ(narrow[0], -1);  // 255 truncated
  uint8_t b[2];
  EXPECT_TRUE(json_array_get_bools(a, 4, b, 2));
  EXPECT_EQ(b[1], 1);
  const char* s[1];
  EXPECT_FALSE(json_array_get_strings(a, 0, s, 1));
  JsonValue* notarr = json_new_int(1);
  // Both reading and appending check that the value is an array, so an integer value is refused by
  // either.
  EXPECT_FALSE(json_array_get_int32s(notarr, 0, out, 1));
  EXPECT_FALSE(json_array_append_int32s(notarr, out, 1));
  json_free(notarr);
  json_free(a);
}

TEST(JsonValues, ObjectHelpers) {
  JsonValue* o = json_new_object();
  EXPECT_TRUE(json_object_add_uint32(o, "u", 4000000000u));
  EXPECT_TRUE(json_object_add_int32(o, "i", -5));
  EXPECT_TRUE(json_object_add_uint16(o, "w", 65535));
  EXPECT_TRUE(json_object_add_uint8(o, "b", 200));
  EXPECT_TRUE(json_object_add_string(o, "s", "text"));
  EXPECT_TRUE(json_object_add_bool(o, "f", false));
  JsonValue* loose = json_new_null();
  // A refused add or set does not take the value over. The same loose value can be offered twice
  // here and must still be freed by the test.
  EXPECT_FALSE(json_object_add(o, nullptr, loose));  // the caller keeps it
  EXPECT_FALSE(json_object_set(nullptr, "n", loose));
  json_free(loose);
  EXPECT_FALSE(json_object_add(o, "x", nullptr));
  // Indexes follow insertion order: u, i, w, b, s, f, so s is at 4.
  EXPECT_EQ(json_object_find_index(o, "s"), 4);
  EXPECT_EQ(json_object_find_index(o, "zz"), -1);

  uint32_t u = 0;
  EXPECT_TRUE(json_object_get_uint32(o, "u", &u));
  EXPECT_EQ(u, 4000000000u);
  int8_t i8 = 0;
  EXPECT_TRUE(json_object_get_int8(o, "b", &i8));
  // 200 - 256 = -56; the getter reports success even though the number changed.
  EXPECT_EQ(i8, -56);  // truncated to 8 bits
  int64_t i64 = 0;
  // A string is not converted to a number, and a null output pointer is refused as well.
  EXPECT_FALSE(json_object_get_int64(o, "s", &i64));
  EXPECT_FALSE(json_object_get_int64(o, "i", nullptr));
  const char* text = nullptr;
  EXPECT_TRUE(json_object_get_string(o, "s", &text));
  EXPECT_STREQ(text, "text");
  // Starts at 7 so that the 0 afterwards proves the getter wrote it.
  uint8_t flag = 7;
  EXPECT_TRUE(json_object_get_bool(o, "f", &flag));
  EXPECT_EQ(flag, 0);

  EXPECT_TRUE(json_object_set(o, "i", json_new_int(8)));  // replaces in place
  EXPECT_EQ(json_object_find_index(o, "i"), 1);
  // An unknown name is appended after the six existing members, at index 6.
  EXPECT_TRUE(json_object_set(o, "new", json_new_null()));
  EXPECT_EQ(json_object_find_index(o, "new"), 6);

  JsonValue* taken = nullptr;
  // With an output pointer the removed value passes to the caller, who frees it. With null it is
  // dropped, and a second removal finds nothing.
  EXPECT_TRUE(json_object_remove(o, "u", &taken));
  EXPECT_EQ(taken->payload.integer, 4000000000);
  json_free(taken);
  EXPECT_TRUE(json_object_remove(o, "w", nullptr));
  EXPECT_FALSE(json_object_remove(o, "w", nullptr));
  // Removing members keeps the rest in their order, and i holds its replaced value at its old
  // place.
  EXPECT_EQ(compact(o),
            "{ \"i\" : 8, \"b\" : 200, \"s\" : \"text\", \"f\" : false, \"new\" : null }");
  JsonValue* got = nullptr;
  EXPECT_FALSE(json_object_get(o, "s", nullptr));
  // The value found stays in the object, so it is read here but not freed.
  EXPECT_TRUE(json_object_get(o, "s", &got));
  EXPECT_EQ(got->kind, JSON_STRING);
  JsonValue* arr = json_new_array();
  EXPECT_FALSE(json_object_add_int64(arr, "x", 1));  // not an object
  json_free(arr);
  json_free(o);
}

// Every block of the tree comes from the allocation hooks.
int64_t g_live = 0;
// The previous hooks are globals because the replacements are lambdas without captures, and they
// pass their work on to these.
gen_alloc_fn g_prev_alloc;
gen_realloc_fn g_prev_realloc;
gen_free_fn g_prev_free;

TEST(JsonValues, AllMemoryThroughHooks) {
  g_prev_alloc = gen_alloc_hook;
  g_prev_realloc = gen_realloc_hook;
  g_prev_free = gen_free_hook;
  g_live = 0;
  gen_alloc_hook = [](uint64_t c, uint64_t s) {
    ++g_live;
    return g_prev_alloc(c, s);
  };
  gen_realloc_hook = [](void* p, int64_t s) {
    // Growing an existing block keeps the number of live blocks the same; only a call with null
    // creates a new one.
    if (p == nullptr) ++g_live;
    return g_prev_realloc(p, s);
  };
  gen_free_hook = [](void* p) {
    // Freeing null releases nothing and must not lower the count.
    if (p != nullptr) --g_live;
    g_prev_free(p);
  };
  {
    // The strings and buffers are declared in this inner scope so that their blocks are released
    // before the count is checked.
    UTString err;
    // Nine items outgrow the array's first 4 places and then 8, which brings in reallocation, and
    // the nesting covers blocks at several levels.
    JsonValue* v = json_parse_text(
        "{\"a\":[1,2,3,4,5,6,7,8,9],\"b\":{\"c\":\"d\",\"e\":[{},[]]},\"f\":\"g\\u20ac\"}", &err);
    UTStringBuffer b;
    json_write(&b, v);
    json_free(v);
    // This parse fails inside a nested object, after the array already holds items. The parser has
    // to release the partial tree itself, as the caller just gets null, which json_free accepts.
    json_free(json_parse_text("[1,2,{\"x\": y}]", &err));
  }
  gen_alloc_hook = g_prev_alloc;
  gen_realloc_hook = g_prev_realloc;
  gen_free_hook = g_prev_free;
  // Zero means that allocations and frees balanced over both the successful and the failed parse.
  EXPECT_EQ(g_live, 0);
}

}  // namespace
