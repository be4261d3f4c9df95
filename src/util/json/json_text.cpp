// JSON parser and writers.
#include <cstdarg>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "util/json/json.h"

namespace {

// Containers nested deeper than this are refused: the parser recurses, and
// outside input must not be able to exhaust the stack.
constexpr int32_t kMaxDepth = 512;

// Turns JSON text into a JsonValue tree and writes trees back as text. Parsing is recursive
// descent over one shared JsonParser: parse_value looks at the next byte and picks the parser for
// that kind, and arrays and objects call back into parse_value for their contents. The cursor
// moves forward through a NUL-terminated text; a failure adds a line to error and returns null to
// the caller, and half-built containers are freed on the way out. Writing mirrors this, with
// write_value and write_container calling each other and strings passing through a table of
// escapes built on first use.
struct JsonParser {
  UTString error;  // accumulated "Error: ..." lines
  bool failed = false;
  const char* start;
  const char* cursor;
  const char* end;
  int32_t depth = 0;

  void fail(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    char* line = gen_asprintf(format, ap);
    va_end(ap);
    // The line break goes in front of each line but the first, so failed has to be tested before
    // it is set.
    if (failed) error += "\n";
    failed = true;
    error += "Error: ";
    error += line;
    gen_free_hook(line);
  }

  // The next byte after blanks, or -1 at the end of the text.
  int skip_blanks() {
    while (cursor < end &&
           (*cursor == ' ' || *cursor == '\t' || *cursor == '\r' || *cursor == '\n'))
      ++cursor;
    // The cast keeps bytes from 0x80 up positive; as a signed char, 0xFF would look like the -1
    // that means end of text.
    return cursor < end ? static_cast<unsigned char>(*cursor) : -1;
  }

  // On a mismatch the cursor stays where it is. The message prints the rest of the text from the
  // cursor with %s, which relies on the NUL at end.
  bool consume(char c, const char* context) {
    if (cursor < end && *cursor == c) {
      ++cursor;
      return true;
    }
    fail("expected '%c' %s, got '%s'", c, context, cursor);
    return false;
  }
};

JsonValue* parse_value(JsonParser* p);

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at p (which has at least `avail` bytes), or -1.
int32_t read_hex4(const char* p, int64_t avail) {
  if (avail < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The one caller passes code points above 0xFF, so there is no one-byte form. The last six bits
// are written by the shared final line: U+20AC gives E2, 82 and then AC.
void append_utf8(UTStringBuffer* out, uint32_t cp) {
  if (cp < 0x800) {
    out->appendChar(static_cast<char>(0xC0 | (cp >> 6)));
  } else if (cp < 0x10000) {
    out->appendChar(static_cast<char>(0xE0 | (cp >> 12)));
    out->appendChar(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  } else {
    out->appendChar(static_cast<char>(0xF0 | (cp >> 18)));
    out->appendChar(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->appendChar(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
  }
  out->appendChar(static_cast<char>(0x80 | (cp & 0x3F)));
}

// The escape after a backslash; the cursor is on the escape's letter.
// \u0000-\u00FF give that one byte, as our writer produces them; anything
// above is text, written as UTF-8 (a surrogate pair as one character, a
// lone surrogate as U+FFFD).
void unescape(JsonParser* p, UTStringBuffer* out) {
  // parse_text has already checked that a byte follows the backslash.
  char c = *p->cursor++;
  switch (c) {
    case 'b':
      out->appendChar('\b');
      return;
    case 'f':
      out->appendChar('\f');
      return;
    case 'n':
      out->appendChar('\n');
      return;
    case 'r':
      out->appendChar('\r');
      return;
    case 't':
      out->appendChar('\t');
      return;
    case 'u':
      break;
    // Covers the quote, backslash and slash, and also unknown letters, which stand for themselves:
    // \q gives q.
    default:
      out->appendChar(c);
      return;
  }
  int32_t v = read_hex4(p->cursor, p->end - p->cursor);
  if (v < 0) {
    out->appendChar('u');  // the digits that follow stay plain text
    return;
  }
  p->cursor += 4;
  uint32_t cp = static_cast<uint32_t>(v);
  if (cp <= 0xFF) {
    out->appendChar(static_cast<char>(cp));  // the byte 0 adds nothing
    return;
  }
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    int32_t low = -1;
    if (p->end - p->cursor >= 6 && p->cursor[0] == '\\' && p->cursor[1] == 'u')
      low = read_hex4(p->cursor + 2, p->end - p->cursor - 2);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      p->cursor += 6;
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    } else {
      cp = 0xFFFD;
    }
  } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
    cp = 0xFFFD;
  }
  append_utf8(out, cp);
}

// The text of a string constant, from the hooks; null after a failure.
char* parse_text(JsonParser* p) {
  // The asserted condition does work too: it moves the cursor past the opening quote, and the scan
  // below starts from there.
  ASSERT(p->consume('"', "at beginning of string"),
         "json_consume(p, '\"', \"at beginning of string\")", __FILE__, __LINE__, 0);
  // The scan stops only at a quote, a backslash or the end, so raw control characters such as a
  // line break are accepted as they are.
  const char* run = p->cursor;
  while (p->cursor < p->end && *p->cursor != '"' && *p->cursor != '\\') ++p->cursor;
  if (p->cursor < p->end && *p->cursor == '"') {  // no escapes: one copy
    ++p->cursor;
    return gen_strndup(run, p->cursor - 1 - run);
  }
  UTStringBuffer buf(static_cast<int32_t>(p->cursor - run) + 16);
  for (;;) {
    buf.append(run, static_cast<int32_t>(p->cursor - run));
    // A backslash as the very last byte counts as unterminated too, since unescape reads the byte
    // after it without checking.
    if (p->cursor >= p->end || (*p->cursor == '\\' && p->cursor + 1 >= p->end)) {
      p->cursor = p->end;
      p->fail("unterminated string constant");
      return nullptr;
    }
    if (*p->cursor == '"') {
      ++p->cursor;
      return buf.detach();
    }
    ++p->cursor;  // the backslash
    unescape(p, &buf);
    // The new run starts behind the whole escape, so an escaped quote is never seen by the scan as
    // the closing one.
    run = p->cursor;
    while (p->cursor < p->end && *p->cursor != '"' && *p->cursor != '\\') ++p->cursor;
  }
}

JsonValue* parse_string(JsonParser* p) {
  char* text = parse_text(p);
  return text != nullptr ? json_new_string_owned(text) : nullptr;
}

// Reads an optional minus and decimal digits; a fraction or exponent is left at the cursor for the
// caller. In an array, 1.5 therefore gives 1 and then an error at the point. Leading zeros are
// accepted.
JsonValue* parse_number(JsonParser* p) {
  bool negative = false;
  if (*p->cursor == '-') {
    negative = true;
    ++p->cursor;
  }
  if (p->cursor >= p->end || *p->cursor < '0' || *p->cursor > '9') {
    p->fail("expected a digit after '-', got '%s'", p->cursor);
    return nullptr;
  }
  uint64_t v = 0;
  for (; p->cursor < p->end && *p->cursor >= '0' && *p->cursor <= '9'; ++p->cursor) {
    uint64_t d = static_cast<uint64_t>(*p->cursor - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161 a last digit of 5
    // still fits and gives UINT64_MAX, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) {
      p->fail("integer value out of range");
      return nullptr;
    }
    v = v * 10 + d;
  }
  if (negative) {
    if (v > 9223372036854775808ull) {
      p->fail("negative integer value out of range");
      return nullptr;
    }
    // Negating as unsigned lets the magnitude 9223372036854775808 become the smallest int64
    // without signed overflow.
    return json_new_int(static_cast<int64_t>(0 - v));
  }
  // Values above the int64 maximum keep their bits: 18446744073709551615 is stored as -1, and
  // json_object_get_uint64 casts it back to the original.
  return json_new_int(static_cast<int64_t>(v));
}

bool starts_with(const JsonParser* p, const char* word) {
  size_t n = std::strlen(word);
  // The length test comes first so that memcmp stays inside the text. The byte after the word is
  // not examined; the caller meets it next.
  return static_cast<size_t>(p->end - p->cursor) >= n && std::memcmp(p->cursor, word, n) == 0;
}

JsonValue* parse_bool(JsonParser* p) {
  if (starts_with(p, "true")) {
    p->cursor += 4;
    return json_new_bool(true);
  }
  if (starts_with(p, "false")) {
    p->cursor += 5;
    return json_new_bool(false);
  }
  p->fail("unable to parse Boolean, got '%s'", p->cursor);
  return nullptr;
}

JsonValue* parse_null(JsonParser* p) {
  if (starts_with(p, "null")) {
    p->cursor += 4;
    return json_new_null();
  }
  p->fail("unable to parse null, got '%s'", p->cursor);
  return nullptr;
}

JsonValue* parse_array(JsonParser* p) {
  ASSERT(p->consume('[', "at beginning of array"),
         "json_consume(p, '[', \"at beginning of array\")", __FILE__, __LINE__, 0);
  JsonValue* arr = json_new_array();
  ASSERT(arr != nullptr, "arr != NULL", __FILE__, __LINE__, 0);
  // The state says what was read last, which is how a trailing comma is told from a proper end:
  // [1] closes in kAfterValue, while the bracket in [1,] arrives in kAfterComma and is an error.
  enum { kStart, kAfterValue, kAfterComma } state = kStart;
  for (;;) {
    int c = p->skip_blanks();
    if (c < 0) {
      p->fail("unexpected end of input while parsing array");
      break;
    }
    if (state == kAfterValue && c == ',') {
      ++p->cursor;
      state = kAfterComma;
    } else if (state != kAfterComma && c == ']') {
      ++p->cursor;
      return arr;
    } else if (state == kAfterComma && (c == ',' || c == ']')) {
      p->fail("unexpected '%c' after comma in array contents, got '%s'", c, p->cursor);
      break;
    } else if (state == kStart && c == ',') {
      p->fail("unexpected '%c' at beginning of array contents, got '%s'", c, p->cursor);
      break;
    } else if (state == kAfterValue) {
      p->fail("unexpected '%c' after value in array contents, got '%s'", c, p->cursor);
      break;
    } else {
      JsonValue* v = parse_value(p);
      // parse_value has already recorded the reason, so no further line is added here.
      if (v == nullptr) break;
      json_array_append(arr, v);
      state = kAfterValue;
    }
  }
  // Reached only by the breaks above; releases the items appended so far along with the array.
  json_free(arr);
  return nullptr;
}

JsonValue* parse_object(JsonParser* p) {
  ASSERT(p->consume('{', "at beginning of object"),
         "json_consume(p, '{', \"at beginning of object\")", __FILE__, __LINE__, 0);
  JsonValue* obj = json_new_object();
  ASSERT(obj != nullptr, "obj != NULL", __FILE__, __LINE__, 0);
  enum { kStart, kAfterName, kAfterColon, kAfterValue, kAfterComma } state = kStart;
  char* name = nullptr;
  for (;;) {
    int c = p->skip_blanks();
    if (c < 0) {
      p->fail("unexpected end of input while parsing object");
      break;
    }
    if ((state == kStart || state == kAfterComma) && c == '"') {
      // Drops the previous member's name, or null the first time round. The object keeps its own
      // copy, so this one stays owned by the loop.
      gen_free_hook(name);
      name = parse_text(p);
      if (name == nullptr) break;
      state = kAfterName;
    } else if (state == kAfterName) {
      if (!p->consume(':', "after name in object contents")) break;
      state = kAfterColon;
    } else if (state == kStart && c != '}') {
      p->fail("unexpected '%c' at beginning of object contents, got '%s'", c, p->cursor);
      break;
    } else if (state == kAfterComma) {
      p->fail("unexpected '%c' after comma in object contents, got '%s'", c, p->cursor);
      break;
    } else if (state == kAfterColon && (c == ',' || c == '}')) {
      p->fail("unexpected '%c' after colon in object contents, got '%s'", c, p->cursor);
      break;
    } else if (state == kAfterColon) {
      JsonValue* v = parse_value(p);
      // Setting instead of adding makes the last duplicate win while the first one's place is
      // kept: a:1, b:2, a:3 gives a:3, b:2. A failed value does not end the loop, so {"a":x}
      // yields three lines: the bad character, the failed property and the unexpected x after the
      // value.
      if (v == nullptr || !json_object_set(obj, name, v)) {
        p->fail("failed to set '%s' property in object", name);
        json_free(v);
      }
      state = kAfterValue;
    } else if (state == kAfterValue && c == ',') {
      ++p->cursor;
      state = kAfterComma;
    } else if (state == kAfterValue && c != '}') {
      p->fail("unexpected '%c' after value in object contents, got '%s'", c, p->cursor);
      break;
    } else {  // '}' at the start or after a value
      ++p->cursor;
      gen_free_hook(name);
      return obj;
    }
  }
  gen_free_hook(name);
  json_free(obj);
  return nullptr;
}

// Leaves the cursor on the first byte of the value, since the chosen parser consumes its own
// opening character.
JsonValue* parse_value(JsonParser* p) {
  int c = p->skip_blanks();
  if (c < 0) {
    p->fail("unexpected end of input, expected a value");
    return nullptr;
  }
  if ((c >= '0' && c <= '9') || c == '-') return parse_number(p);
  switch (c) {
    case '"':
      return parse_string(p);
    case 't':
    case 'f':
      return parse_bool(p);
    case 'n':
      return parse_null(p);
    case '[':
    case '{': {
      // The depth counts containers already open, so 512 levels are accepted and the 513th is
      // refused.
      if (p->depth >= kMaxDepth) {
        p->fail("nesting deeper than %d levels", kMaxDepth);
        return nullptr;
      }
      ++p->depth;
      JsonValue* v = c == '[' ? parse_array(p) : parse_object(p);
      // Runs after failures as well, because parse_object may go on with further members after a
      // failed one.
      --p->depth;
      return v;
    }
    default:
      p->fail("unexpected character '%c', expected a value, got: '%s'", c, p->cursor);
      return nullptr;
  }
}

// --- writer ---

struct Escape {
  // Null means the byte is copied unchanged.
  const char* text;
  int32_t length;
};

struct EscapeTable {
  Escape entries[256];
  char storage[256][8];
  EscapeTable() {
    static const char kHex[] = "0123456789abcdef";
    for (int b = 0; b < 256; ++b) {
      entries[b] = {nullptr, 0};
      const char* fixed = nullptr;
      switch (b) {
        case 0x08:
          fixed = "\\b";
          break;
        case 0x09:
          fixed = "\\t";
          break;
        case 0x0A:
          fixed = "\\n";
          break;
        case 0x0C:
          fixed = "\\f";
          break;
        case 0x0D:
          fixed = "\\r";
          break;
        case 0x22:
          fixed = "\\\"";
          break;
        case 0x5C:
          fixed = "\\\\";
          break;
        default:
          break;
      }
      if (fixed != nullptr) {
        entries[b] = {fixed, 2};
      } else if (b < 0x20 || b >= 0x7F) {
        char* s = storage[b];
        std::memcpy(s, "\\u00", 4);
        s[4] = kHex[b >> 4];
        s[5] = kHex[b & 15];
        s[6] = '\0';
        entries[b] = {s, 6};
      }
    }
  }
};

// Returns a reference to a function-local static, which the language constructs once, on the first
// call.
const EscapeTable& escapes() {
  static const EscapeTable table;
  return table;
}

void write_int(UTStringBuffer* out, int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters and the NUL.
  char text[24];
  int32_t n = gen_snprintf(text, sizeof text, "%I64d", v);
  out->append(text, n);
}

void write_blanks(UTStringBuffer* out, int64_t n) {
  for (int64_t i = 0; i < n; ++i) out->appendChar(' ');
}

void write_value(UTStringBuffer* out, const JsonValue* v, bool pretty, int32_t indent,
                 int32_t depth, bool tight);

// The opening bracket goes wherever the output stands; only items and the closing bracket are
// indented. Indent 2 at depth 3 puts items at column 8 and the bracket at column 6. The plain form
// of an array of 1 and 2 is [ 1, 2 ].
void write_container(UTStringBuffer* out, const JsonValue* v, bool pretty, int32_t indent,
                     int32_t depth, bool tight) {
  bool object = v->kind == JSON_OBJECT;
  bool spaced = !(pretty && tight);
  out->appendChar(object ? '{' : '[');
  if (spaced) out->appendChar(' ');
  // An indent of zero keeps everything on one line even in pretty mode.
  bool lines = pretty && indent != 0;
  if (lines) out->appendChar('\n');
  for (uint32_t i = 0; i < v->count; ++i) {
    if (i > 0) {
      out->appendText(spaced ? ", " : ",");
      if (lines) out->appendChar('\n');
    }
    // Widened before multiplying so that a large depth times indent does not overflow 32 bits.
    if (lines) write_blanks(out, static_cast<int64_t>(depth + 1) * indent);
    const JsonValue* item;
    if (object) {
      json_write_string(out, v->payload.members[i].name);
      out->appendText(" : ");
      item = v->payload.members[i].value;
    } else {
      item = v->payload.items[i];
    }
    write_value(out, item, pretty, indent, depth + 1, tight);
  }
  if (lines) {
    out->appendChar('\n');
    write_blanks(out, static_cast<int64_t>(depth) * indent);
  } else {
    out->appendChar(' ');
  }
  out->appendChar(object ? '}' : ']');
}

void write_value(UTStringBuffer* out, const JsonValue* v, bool pretty, int32_t indent,
                 int32_t depth, bool tight) {
  // A null pointer is written as null, like JSON_NULL and unknown kinds.
  switch (v != nullptr ? v->kind : JSON_NULL) {
    case JSON_BOOL:
      out->appendText(v->payload.integer != 0 ? "true" : "false");
      break;
    case JSON_INT:
      write_int(out, v->payload.integer);
      break;
    case JSON_STRING:
      json_write_string(out, v->payload.text);
      break;
    case JSON_OBJECT:
    case JSON_ARRAY:
      write_container(out, v, pretty, indent, depth, tight);
      break;
    default:
      out->appendText("null");
      break;
  }
}

}  // namespace

JsonValue* json_parse_text(const char* text, UTString* error) {
  JsonParser p;
  if (text == nullptr) text = "";
  p.start = p.cursor = text;
  p.end = text + std::strlen(text);
  JsonValue* v = parse_value(&p);
  // failed decides, not v: {"a":-} records errors, yet parse_object reaches the closing brace and
  // returns an object, which has to be freed here.
  if (p.failed) {
    json_free(v);
    if (error != nullptr) *error = p.error;
    return nullptr;
  }
  if (error != nullptr) error->clear();
  return v;
}

void json_write(UTStringBuffer* buffer, const JsonValue* value) {
  if (buffer != nullptr) write_value(buffer, value, false, 0, 0, false);
}

void json_write_pretty(UTStringBuffer* buffer, const JsonValue* value, int32_t indent,
                       int32_t depth, bool tight) {
  if (buffer != nullptr) write_value(buffer, value, true, indent, depth, tight);
}

void json_write_string(UTStringBuffer* buffer, const char* text) {
  if (buffer == nullptr) return;
  // A string value with null text is thus written as the quoted text (null) and reads back as an
  // ordinary string.
  if (text == nullptr) text = "(null)";
  const Escape* table = escapes().entries;
  buffer->appendChar('"');
  const char* run = text;
  for (const char* p = text; *p != '\0'; ++p) {
    // Without the cast, bytes from 0x80 up could index before the table where char is signed.
    const Escape& e = table[static_cast<unsigned char>(*p)];
    if (e.text == nullptr) continue;
    // Unescaped bytes are copied in runs: a"b is written as the run a, the escape, and the
    // remaining run b after the loop.
    buffer->append(run, static_cast<int32_t>(p - run));
    buffer->append(e.text, e.length);
    run = p + 1;
  }
  buffer->append(run, static_cast<int32_t>(std::strlen(run)));
  buffer->appendChar('"');
}
