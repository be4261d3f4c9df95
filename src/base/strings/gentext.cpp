// Tokens, splitting, wrapping, positions and literal parsing.
#include "base/strings/gentext.h"

#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"

namespace {

// Cuts text into tokens, pieces and command arguments, and maps positions and simple values out of
// text. gen_token_end sets the token rule; the copying, wrapping and command functions all advance
// by it. Lists are gathered in Pieces, which keeps a null after the last string, and the array
// then passes to the caller. Positions and widths are counted in bytes, with tabs widened only by
// the column functions and the tab expander.
const char kDefaultSeparators[] = " \t";

void pick_set(const char*& separators, int32_t& count) {
  // A null set means blanks, and a non-null set with a negative count is measured up to its
  // terminator. The wrapping functions call this before gen_token_end, because token_set would
  // replace such a set with the default one. A count of 0 stays an empty set.
  if (separators == nullptr || count < 0) {
    if (separators != nullptr && count < 0) {
      count = static_cast<int32_t>(std::strlen(separators));
    } else {
      separators = kDefaultSeparators;
      count = 2;
    }
  }
}

// Negative counts select the default set (the tokenizer's own rule).
void token_set(const char*& separators, int32_t& count) {
  if (separators == nullptr || count < 0) {
    separators = kDefaultSeparators;
    count = 2;
  }
}

bool in_set(char c, const char* separators, int32_t count) {
  // The set is counted, so it needs no terminator; an empty one matches nothing.
  return count > 0 && std::memchr(separators, c, static_cast<size_t>(count)) != nullptr;
}

const char* skip_blanks(const char* p) {
  while (gen_isblank(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// A growing null-terminated array of new strings.
struct Pieces {
  char** items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  void push(char* s) {
    // Keeps one slot free for the closing null: the first push allocates 8 slots, and the push
    // that finds 7 strings grows the array to 16.
    if (count + 1 >= capacity) {
      capacity = capacity == 0 ? 8 : capacity * 2;
      items = static_cast<char**>(
          gen_realloc_array(items, static_cast<uint64_t>(capacity), sizeof(char*)));
    }
    // push takes ownership of s, so callers pass a fresh string and do not free it.
    items[count++] = s;
    items[count] = nullptr;
  }
  void push_span(const char* from, const char* to) { push(gen_strndup(from, to - from)); }
  char** finish() {
    // Gives an empty list a real array, whose one slot must come zeroed from the hook to serve as
    // the terminator.
    if (items == nullptr) push_terminator_only();
    return items;
  }
  void push_terminator_only() {
    capacity = 1;
    items = static_cast<char**>(gen_alloc_hook(1, sizeof(char*)));
  }
};

}  // namespace

// --- tokens ---

const char* gen_token_end(const char* text, const char* separators, int32_t count) {
  if (text == nullptr) return nullptr;
  token_set(separators, count);
  const char* p = text;
  if (*p == '\0') return p;
  if (*p == '"') {
    ++p;
    while (*p != '\0' && *p != '"') {
      // A backslash takes the next character with it, so \" does not close the token. The test of
      // p[1] keeps a final backslash from carrying p past the terminator.
      if (*p == '\\' && p[1] != '\0') ++p;
      ++p;
    }
    // The closing quote belongs to the token; an unclosed one runs to the end of the text, across
    // line breaks.
    return *p == '"' ? p + 1 : p;
  }
  // A separator or line break is a token of its own: "a b" splits into "a", " " and "b". Progress
  // is therefore at least one byte unless the text is at its end, and loops over tokens rely on
  // that.
  if (*p == '\r' || *p == '\n' || in_set(*p, separators, count)) return p + 1;
  while (*p != '\0' && *p != '\r' && *p != '\n' && !in_set(*p, separators, count)) ++p;
  return p;
}

char* gen_token_dup(const char* text, const char* separators, int32_t count, const char** end,
                    int unquote) {
  const char* e = gen_token_end(text, separators, count);
  if (end != nullptr) *end = e;
  // *end has been set by now, so a caller that gets null can still see where scanning stopped.
  if (e == nullptr || e == text) return nullptr;
  char* token = gen_strndup(text, e - text);
  if (unquote && *token == '"') {
    char* decoded = gen_unquote(token);
    gen_free_hook(token);
    token = decoded;
  }
  return token;
}

char* gen_next_token(const char* text, const char* separators, int32_t count, const char** end,
                     int unquote) {
  if (text == nullptr) {
    if (end != nullptr) *end = nullptr;
    return nullptr;
  }
  const char* e = nullptr;
  char* token = gen_token_dup(skip_blanks(text), separators, count, &e, unquote);
  // Skipping the blanks after the token leaves *end at the next token or the terminator, ready for
  // the following call.
  if (end != nullptr) *end = skip_blanks(e);
  return token;
}

char* gen_next_word(const char* text, const char** end) {
  return gen_next_token(text, nullptr, -1, end, 1);
}

const char* gen_token_end_within(const char* text, int32_t width, const char* separators,
                                 int32_t count) {
  if (text == nullptr) return nullptr;
  const char* first = gen_token_end(text, separators, count);
  const char* fit = nullptr;
  const char* p = text;
  for (;;) {
    const char* e = gen_token_end(p, separators, count);
    // A token must end before width, not at it. For "ab cd ef" and width 6 the ends are 2, 3, 5
    // and 8, so the result is offset 5. If even the first token is too long, it is returned whole,
    // which keeps the wrapping loop moving.
    if (e == p || e - text >= width) break;
    fit = e;
    p = e;
  }
  return fit != nullptr ? fit : first;
}

// --- splitting and joining ---

char** gen_split_chars(const char* text, const char* characters, int32_t* count) {
  if (count != nullptr) *count = 0;
  if (text == nullptr) return nullptr;
  if (characters == nullptr) characters = "";
  Pieces out;
  const char* start = text;
  for (const char* p = text;; ++p) {
    // The terminator closes a piece as a separator does, so empty pieces are kept: "a,,b" gives
    // three and an empty text gives one.
    if (*p == '\0' || (*characters != '\0' && std::strchr(characters, *p) != nullptr)) {
      out.push_span(start, p);
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  if (count != nullptr) *count = out.count;
  return out.finish();
}

char** gen_split_char(const char* text, char c, int32_t* count) {
  // A c of '\0' makes an empty set, and the whole text becomes one piece.
  char set[2] = {c, '\0'};
  return gen_split_chars(text, set, count);
}

char* gen_join(const char* const* strings, int32_t count, const char* separator, int trailing) {
  if (strings == nullptr) return nullptr;
  if (count < 0) {
    count = 0;
    while (strings[count] != nullptr) ++count;
  }
  // No strings gives null, not an empty string.
  if (count == 0) return nullptr;
  size_t sep = separator != nullptr ? std::strlen(separator) : 0;
  size_t total = 1;
  for (int32_t i = 0; i < count; ++i) {
    // Room for a separator is counted after every string, so without trailing the block is one
    // separator larger than the text needs.
    total += (strings[i] != nullptr ? std::strlen(strings[i]) : 0) + sep;
  }
  char* out = static_cast<char*>(gen_alloc_hook(total, 1));
  char* w = out;
  for (int32_t i = 0; i < count; ++i) {
    // A null entry within an explicit count adds no text but keeps its separator: "a", null, "b"
    // joined with "," gives "a,,b".
    if (strings[i] != nullptr) {
      size_t n = std::strlen(strings[i]);
      std::memcpy(w, strings[i], n);
      w += n;
    }
    if ((i + 1 < count || trailing) && sep > 0) {
      std::memcpy(w, separator, sep);
      w += sep;
    }
  }
  *w = '\0';
  return out;
}

namespace {

void wrap_into(Pieces& out, const char* text, int32_t first_width, int32_t width,
               const char* separators, int32_t count, int skip) {
  const char* p = text;
  int32_t w = first_width;
  bool any = false;
  // The comparison is >= to match the strict limit in gen_token_end_within: a piece as long as w
  // must still be cut. With w = 6 and skip set, "ab cd ef" gives "ab cd" and then "ef".
  while (static_cast<int64_t>(std::strlen(p)) >= w) {
    const char* e = gen_token_end_within(p, w, separators, count);
    // An empty token means the text is used up, which can happen here when w is 0 or less; without
    // this the loop would not end.
    if (e == p) break;
    out.push_span(p, e);
    any = true;
    p = e;
    if (skip) p = skip_blanks(p);
    w = width;
  }
  // Adds the remainder, or an empty string when nothing was pushed, so every wrapped text gives at
  // least one piece.
  if (*p != '\0' || !any) out.push(gen_strdup(p));
}

}  // namespace

int32_t gen_wrap_line(const char* text, int32_t first_width, int32_t width, const char* separators,
                      int32_t count, int skip_blanks_after, char*** pieces) {
  *pieces = nullptr;
  if (text == nullptr) return 0;
  pick_set(separators, count);
  Pieces out;
  wrap_into(out, text, first_width, width, separators, count, skip_blanks_after);
  *pieces = out.finish();
  return out.count;
}

int32_t gen_wrap_text(const char* text, int32_t first_width, int32_t width, const char* separators,
                      int32_t count, int skip_blanks_after, char*** pieces) {
  *pieces = nullptr;
  if (text == nullptr) return 0;
  pick_set(separators, count);
  Pieces out;
  const char* start = text;
  for (const char* p = text;; ++p) {
    if (*p == '\0' || *p == '\r' || *p == '\n') {
      char* line = gen_strndup(start, p - start);
      // An empty line's copy goes straight into the list, which then owns it. Other lines are
      // freed after wrapping, because wrap_into stores copies.
      if (*line == '\0') {
        out.push(line);
      } else {
        // Each line starts again with first_width, not just the first line of the text.
        wrap_into(out, line, first_width, width, separators, count, skip_blanks_after);
        gen_free_hook(line);
      }
      if (*p == '\0') break;
      start = p + 1;
    }
  }
  *pieces = out.finish();
  return out.count;
}

namespace {

// The next token of a command text: blanks and lone separators between
// tokens are passed over.
char* command_token(const char*& p, const char* separators, int decode) {
  int32_t count = static_cast<int32_t>(std::strlen(separators));
  while (*p != '\0' && (gen_isblank(static_cast<unsigned char>(*p)) ||
                        (*p != '"' && in_set(*p, separators, count)) || *p == '\r' || *p == '\n')) {
    ++p;
  }
  if (*p == '\0') return nullptr;
  const char* e = gen_token_end(p, separators, count);
  char* token = gen_strndup(p, e - p);
  // p is the caller's cursor; moving it here is what lets repeated calls walk through the text.
  p = e;
  if (*token == '"') {
    // Both branches return a new string, so the raw token can be freed. Without decoding, the
    // outer quotes go and any backslashes stay.
    char* plain = decode ? gen_unquote(token) : gen_strip_quote_chars(token, '"');
    gen_free_hook(token);
    token = plain;
  }
  return token;
}

}  // namespace

char* gen_split_command(const char* text, int32_t* argc, char*** argv,
                        const char* command_separators, const char* argument_separators,
                        int decode_escapes) {
  if (argc != nullptr) *argc = 0;
  if (argv != nullptr) *argv = nullptr;
  if (text == nullptr) return nullptr;
  if (command_separators == nullptr) command_separators = kDefaultSeparators;
  if (argument_separators == nullptr) argument_separators = kDefaultSeparators;
  const char* p = text;
  char* command = command_token(p, command_separators, decode_escapes);
  // Without argv, parsing stops after the command word and *argc stays 0.
  if (argv == nullptr) return command;
  // The separators that ended the command word are not an argument.
  int32_t command_count = static_cast<int32_t>(std::strlen(command_separators));
  while (*p != '\0' && *p != '"' &&
         (gen_isblank(static_cast<unsigned char>(*p)) ||
          in_set(*p, command_separators, command_count))) {
    ++p;
  }
  Pieces args;
  while (char* t = command_token(p, argument_separators, decode_escapes)) args.push(t);
  // items is handed over directly instead of through finish, so a command without arguments leaves
  // *argv null.
  if (argc != nullptr) *argc = args.count;
  *argv = args.items;
  return command;
}

char* gen_strip_quote_chars(const char* text, char quote) {
  if (text == nullptr) return nullptr;
  size_t n = std::strlen(text);
  // A zero quote means that whatever character comes first is the quote, so even "aba" becomes
  // "b".
  if (quote == '\0') quote = text[0];
  // The length test keeps a lone quote character from being taken as both ends.
  if (n > 1 && text[0] == quote && text[n - 1] == quote) {
    return gen_strndup(text + 1, static_cast<int64_t>(n) - 2);
  }
  return gen_strdup(text);
}

// --- positions and tabs ---

int32_t gen_line_column(const char* text, int32_t length, int32_t* column) {
  int32_t line = 0;
  int32_t col = 0;
  if (text != nullptr) {
    for (int32_t i = 0; (length < 0 || i < length) && text[i] != '\0'; ++i) {
      if (text[i] == '\n') {
        ++line;
        col = 0;
      } else {
        ++col;
      }
    }
  }
  if (column != nullptr) *column = col;
  return line;
}

int32_t gen_display_column(const char* text, int32_t length, int32_t index, int32_t tab_width) {
  if (index <= 0 || text == nullptr || tab_width <= 1) return index;
  int32_t col = 0;
  int32_t i = 0;
  for (; i < index && (length < 0 || i < length) && text[i] != '\0'; ++i) {
    // A tab moves to the next multiple of tab_width: with width 8, column 3 goes to (3 / 8 + 1) *
    // 8 = 8.
    col = text[i] == '\t' ? (col / tab_width + 1) * tab_width : col + 1;
  }
  // Past the text every position counts as one column.
  return col + (index - i);
}

int32_t gen_index_for_column(const char* text, int32_t length, int32_t column, int32_t tab_width,
                             int before) {
  if (column <= 0 || text == nullptr || tab_width <= 1) return column;
  int32_t col = 0;
  int32_t i = 0;
  for (; (length < 0 || i < length) && text[i] != '\0'; ++i) {
    if (col == column) return i;
    int32_t next = text[i] == '\t' ? (col / tab_width + 1) * tab_width : col + 1;
    // The column falls inside a tab, and before picks its left or right side. In "a\tb" with width
    // 4, column 2 gives index 1 or 2.
    if (next > column) return before ? i : i + 1;
    col = next;
  }
  // Mirrors gen_display_column: each column past the text counts as one index.
  return i + (column - col);
}

char* gen_expand_tabs(const char* text, int32_t tab_width, int leading_only) {
  if (text == nullptr) return nullptr;
  const char* lead_end = text;
  while (*lead_end == ' ' || *lead_end == '\t') ++lead_end;
  const char* scan_end = leading_only ? lead_end : text + std::strlen(text);
  bool has_tab = std::memchr(text, '\t', static_cast<size_t>(scan_end - text)) != nullptr;
  if (!has_tab || tab_width < 1) return gen_strdup(text);
  size_t tabs = 0;
  for (const char* p = text; p < scan_end; ++p) tabs += *p == '\t';
  // An upper bound: a tab yields at most tab_width spaces, and its own byte is counted as well.
  size_t size = std::strlen(text) + tabs * static_cast<size_t>(tab_width) + 1;
  char* out = static_cast<char*>(gen_alloc_hook(size, 1));
  size_t n = 0;
  const char* p = text;
  for (; *p != '\0'; ++p) {
    if (leading_only && p == lead_end) break;
    if (*p == '\t') {
      // n is also the output column, so the fill reaches the next stop: in "a\tb" with width 4, n
      // is 1 and three spaces are written.
      size_t fill = static_cast<size_t>(tab_width) - n % static_cast<size_t>(tab_width);
      std::memset(out + n, ' ', fill);
      n += fill;
    } else {
      out[n++] = *p;
    }
  }
  // Copies what leading_only left untouched, later tabs included; after a full pass p is at the
  // terminator and just that is written.
  std::strcpy(out + n, p);
  return out;
}

// --- values ---

int gen_parse_bool(const char* text) {
  if (text == nullptr) return -1;
  const char* p = skip_blanks(text);
  static const char* const kYes[] = {"yes", "y", "true", "t", "on"};
  static const char* const kNo[] = {"no", "n", "false", "f", "off"};
  for (const char* w : kYes) {
    // The word must match all of the remaining text, so "yes " with a trailing blank is not
    // accepted.
    if (gen_strequal(p, w)) return 1;
  }
  for (const char* w : kNo) {
    if (gen_strequal(p, w)) return 0;
  }
  if (*p == '\0') return -1;
  char* end = nullptr;
  uint64_t v = gen_strtoull(p, &end, 0);
  // A number must use up the text as well: "1x" gives -1, not 1.
  if (end == nullptr || end == p || *end != '\0') return -1;
  return v != 0 ? 1 : 0;
}

int32_t gen_parse_integer_literal(const char* text, const char* /*separators*/, int32_t /*count*/,
                                  const char** end, int* failed) {
  int dummy_failed = 0;
  if (failed == nullptr) failed = &dummy_failed;
  *failed = 1;
  if (end != nullptr) *end = text;
  if (text == nullptr) return 0;
  const char* p = skip_blanks(text);
  if (end != nullptr) *end = p;
  if (*p == '\0') return 0;
  char* digits_end = nullptr;
  // The 32 bits are reinterpreted as signed, so 4294967295 comes back as -1.
  int32_t value = static_cast<int32_t>(gen_strtoul(p, &digits_end, 0));
  if (digits_end == nullptr || digits_end == p) return 0;
  const char* q = digits_end;
  if (*q != '\0' && !gen_isblank(static_cast<unsigned char>(*q))) {
    while (*q == 'u' || *q == 'U' || *q == 'l' || *q == 'L') ++q;
    if (*q != '\0' && *q != '\r' && *q != '\n' && !gen_isblank(static_cast<unsigned char>(*q))) {
      // *failed is still 1 here, yet the value is returned: "10x" gives 10 with *end at the 'x'. A
      // caller must therefore check *failed, not the value.
      if (end != nullptr) *end = digits_end;
      return value;
    }
  }
  q = skip_blanks(q);
  // Success needs the literal to be followed by the end, a line break or a blank. "12 abc" gives
  // 12 with *end at the 'a'.
  if (end != nullptr) *end = q;
  *failed = 0;
  return value;
}

int gen_is_path_char(int c) {
  // '_' is listed because gen_isident leaves it out; letters, digits, '$' and bytes from 0x80 up
  // come from that test.
  return c == '.' || c == '/' || c == ':' || c == '\\' || c == '_' || gen_isident(c);
}
