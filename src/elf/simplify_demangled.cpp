// The demangled-name simplifier: parameter names bound by a " [with ...]"
// clause are replaced by their values and the clause is dropped, one clause
// per pass.
#include "elf/simplify_demangled.h"

#include <cstdlib>
#include <cstring>

#include "base/messages/genout.h"
#include "platform/plat_io.h"

namespace {

constexpr char kWith[] = "[with ";
constexpr int64_t kWithLength = sizeof kWith - 1;
constexpr int kSlots = 103;  // the table's size and the hash's modulus
constexpr char kPackOpen[] = "__parameter_pack__<";

bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_blank(char c) { return c == ' ' || c == '\t'; }
// White space as the C library's number readers skip it.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

struct Binding {
  const char* name;  // null: a free slot
  int32_t name_length;
  const char* value;
  int32_t value_length;
  uint8_t pack;
};

struct Table {
  Binding slot[kSlots];
};

int sdn_hash(const char* name, int32_t length) {
  int sum = 0;
  for (int32_t i = 0; i < length; ++i) {
    sum += static_cast<unsigned char>(name[i]);
    if (sum >= kSlots) sum %= kSlots;
  }
  return sum;
}

const Binding* sdn_lookup(const Table& table, const char* name, int32_t length) {
  int h = sdn_hash(name, length);
  for (int i = 0; i < kSlots; ++i) {
    const Binding& b = table.slot[(h + i) % kSlots];
    if (b.name == nullptr) return nullptr;
    if (b.name_length == length && std::memcmp(b.name, name, static_cast<size_t>(length)) == 0)
      return &b;
  }
  return nullptr;
}

// The slot a new binding takes; there is always one, as a clause binds at
// most kSlots names.
Binding* sdn_insert(Table& table, const char* name, int32_t length) {
  int h = sdn_hash(name, length);
  for (int i = 0; i < kSlots; ++i) {
    Binding& b = table.slot[(h + i) % kSlots];
    if (b.name == nullptr) {
      b.name = name;
      b.name_length = length;
      return &b;
    }
  }
  return nullptr;
}

// The end of a decimal number read the way strtol(..., 10) reads it (white
// space, a sign, then at least one digit), or null.
const char* sdn_read_number(const char* p) {
  while (is_space(*p)) ++p;
  if (*p == '+' || *p == '-') ++p;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') ++p;
  return p == digits ? nullptr : p;
}

// A parameter name as the demangler writes it: T, U, V, N, O or P followed
// by a number or by '_' number '_' number. Gives the name's end, or null.
const char* sdn_param_name(const char* p) {
  if (*p == '\0' || std::strchr("TUVNOP", *p) == nullptr) return nullptr;
  const char* end;
  if (p[1] == '_') {
    end = sdn_read_number(p + 2);
    if (end == nullptr || *end != '_') return nullptr;
    end = sdn_read_number(end + 1);
  } else {
    end = sdn_read_number(p + 1);
  }
  if (end == nullptr || is_ident(*end)) return nullptr;
  return end;
}

bool starts_with(const char* p, const char* prefix) {
  return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// Fills the table from the clause at w; gives the clause's closing ']', or
// null when the clause is malformed or runs to the end of the text.
const char* sdn_parse_with_clause(const char* w, Table& table) {
  const char* p = w + kWithLength;
  int32_t count = 0;
  for (;;) {
    if (*p == '\0') return nullptr;
    const char* name_end = sdn_param_name(p);
    if (name_end == nullptr) return nullptr;
    const char* q = name_end;
    bool pack = starts_with(q, "...");
    if (pack) q += 3;
    if (*q != '=') return nullptr;
    Binding* b = sdn_insert(table, p, static_cast<int32_t>(name_end - p));
    b->pack = pack ? 1 : 0;

    const char* v = q + 1;
    const char* s = v;
    int angle = 0, paren = 0, bracket = 1;
    for (;;) {
      char c = *s;
      if (c == '\0') return nullptr;  // the binding keeps no value
      if (c == 'o' && starts_with(s, "operator") && (s == v || !is_ident(s[-1]))) {
        // The brackets of an operator's name are no brackets of the value.
        s += 8;
        if (is_space(*s)) ++s;
        if (starts_with(s, ">>") || starts_with(s, "<<") || starts_with(s, "()") ||
            starts_with(s, "[]"))
          s += 2;
        else if (*s != '\0')
          ++s;
        continue;
      }
      if (c == '<') {
        ++angle;
      } else if (c == '>') {
        --angle;
      } else if (c == '(') {
        ++paren;
      } else if (c == ')') {
        --paren;
      } else if (c == '[') {
        ++bracket;
      } else if (c == ']') {
        if (--bracket == 0) break;
      } else if (c == ',' && bracket == 1 && angle == 0 && paren == 0) {
        // A pack's values are separated by ", ": a comma ends the pack only
        // where the next binding's name follows.
        if (!(pack && is_blank(s[1]) && sdn_param_name(s + 2) == nullptr)) break;
      }
      ++s;
    }
    b->value = v;
    b->value_length = static_cast<int32_t>(s - v);
    if (++count == kSlots) return nullptr;
    if (*s == ']') return s;
    ++s;
    while (is_space(*s)) ++s;
    p = s;
  }
}

bool follows_operator_blank(const char* limit, const char* q) {
  return q - limit >= 9 && std::memcmp(q - 9, "operator ", 9) == 0;
}

// The first unmatched '>' or ')' after start, or the first unmatched '<' or
// '(' before it; null when the scan reaches the limit or the text's end.
const char* sdn_match_bracket(const char* limit, const char* start, char c) {
  char open, close;
  bool forward;
  switch (c) {
    case '>':
      open = '<', close = '>', forward = true;
      break;
    case ')':
      open = '(', close = ')', forward = true;
      break;
    case '<':
      open = '<', close = '>', forward = false;
      break;
    case '(':
      open = '(', close = ')', forward = false;
      break;
    default:
      return nullptr;
  }
  const bool angle = open == '<';
  int depth = 0;
  if (forward) {
    if (*start == '\0') return nullptr;
    for (const char* q = start + 1; *q != '\0'; ++q) {
      if (*q != open && *q != close) continue;
      if (angle && follows_operator_blank(limit, q)) continue;
      if (*q == open) {
        ++depth;
      } else if (depth == 0) {
        return q;
      } else {
        --depth;
      }
    }
    return nullptr;
  }
  for (const char* q = start; q > limit;) {
    --q;
    if (*q != open && *q != close) continue;
    if (angle && follows_operator_blank(limit, q)) continue;
    if (*q == close) {
      ++depth;
    } else if (depth == 0) {
      return q;
    } else {
      --depth;
    }
  }
  return nullptr;
}

// The last "::[lambda" that begins in [from, w), or null.
const char* sdn_last_lambda(const char* from, const char* w) {
  const char* last = nullptr;
  for (const char* q = from; q < w; ++q)
    if (starts_with(q, "::[lambda")) last = q;
  return last;
}

// Where names may be replaced: a clause that closes a nested entity (a
// template argument or a parameter list) binds only inside that entity, and
// a lambda's clause only inside the lambda.
const char* sdn_substitution_start(const char* text, const char* w, const char* close) {
  const char* start = text;
  if (w == nullptr || close == nullptr) return start;
  const char* paren = sdn_match_bracket(text, close, ')');
  const char* angle = sdn_match_bracket(text, close, '>');
  char opener = '\0';
  if (paren != nullptr && angle != nullptr)
    opener = paren < angle ? '(' : '<';
  else if (paren != nullptr)
    opener = '(';
  else if (angle != nullptr)
    opener = '<';
  if (opener != '\0') {
    const char* o = sdn_match_bracket(text, w, opener);
    if (o != nullptr) start = o;
  }
  const char* lambda = sdn_last_lambda(start, w);
  return lambda != nullptr ? lambda : start;
}

// The output of one pass: pieces are counted whether or not they fit, so
// the total is the needed size however small the buffer.
struct Out {
  char* buffer;
  uint64_t size;
  uint64_t total = 0;
  bool overflow = false;

  bool put(const char* s, uint64_t n) {
    total += n;
    if (total > size) {
      overflow = true;
      return false;
    }
    if (n > 0) std::memcpy(buffer + (total - n), s, n);
    return true;
  }
};

void sdn_copy_value(const char** p, const char* name_end, Out& out, const Binding& b) {
  out.put(b.value, static_cast<uint64_t>(b.value_length));
  const char* q = name_end;
  if (b.value_length > 0) {
    char last = b.value[b.value_length - 1];
    if (!is_ident(last) && last != '>' && is_blank(q[0]) && !is_ident(q[1])) ++q;
    // References collapse: "&" or "&&" meeting "&" gives "&".
    if (last == '&' && *q == '&') {
      ++q;
      if (*q == '&') {
        ++q;
      } else if (b.value_length >= 2 && b.value[b.value_length - 2] == '&') {
        // Taken back from the count also when the value did not fit, so the
        // needed size is the same for every capacity.
        --out.total;
      }
    }
  }
  *p = q;
}

// One pass: removes the last clause of text, writing the rest to out.
void sdn_substitute_clause(const char* text, Out& out) {
  Table table{};
  const char* w = nullptr;
  for (const char* q = std::strstr(text, kWith); q != nullptr; q = std::strstr(q + 1, kWith)) w = q;
  const char* close = w != nullptr ? sdn_parse_with_clause(w, table) : nullptr;
  const char* start = sdn_substitution_start(text, w, close);

  const char* p = text;
  while (*p != '\0') {
    if (p >= start && p != text && !is_ident(p[-1]) &&
        !(p - text >= 2 && p[-2] == ':' && p[-1] == ':')) {
      const char* name_end = sdn_param_name(p);
      const Binding* b =
          name_end != nullptr ? sdn_lookup(table, p, static_cast<int32_t>(name_end - p)) : nullptr;
      if (b != nullptr) {
        if (b->pack) {
          out.put(kPackOpen, sizeof kPackOpen - 1);
          out.put(b->value, static_cast<uint64_t>(b->value_length));
          out.put(">", 1);
          p = name_end;
        } else {
          sdn_copy_value(&p, name_end, out, *b);
        }
        continue;
      }
    }
    if (w != nullptr && (p == w || (is_blank(*p) && p + 1 == w))) {
      if (close == nullptr || close <= p) break;
      p = close + 1;
      continue;
    }
    out.put(p, 1);
    ++p;
  }
  if (out.total + 1 <= out.size)
    out.buffer[out.total] = '\0';
  else
    out.overflow = true;
}

// The text unchanged.
void copy_unchanged(const char* text, uint64_t length, char* out, uint32_t capacity, int* overflow,
                    uint32_t* needed) {
  if (length + 1 > UINT32_MAX) {
    *needed = UINT32_MAX;
    *overflow = 1;
    return;
  }
  *needed = static_cast<uint32_t>(length + 1);
  if (capacity >= length + 1)
    std::memcpy(out, text, length + 1);
  else
    *overflow = 1;
}

[[noreturn]] void out_of_memory() {
  static const char kText[] = "Out of memory\n";
  plat::write_fd(2, kText, sizeof kText - 1);
  gen_call_exit_hook(3);
}

char* work_alloc(char* block, uint64_t size) {
  void* p = std::realloc(block, size);
  if (p == nullptr) out_of_memory();
  return static_cast<char*>(p);
}

}  // namespace

void simplify_demangled_name(const char* text, char* out, uint32_t capacity, int* overflow,
                             uint32_t* needed) {
  int overflow_local = 0;
  uint32_t needed_local = 0;
  if (overflow == nullptr) overflow = &overflow_local;
  if (needed == nullptr) needed = &needed_local;
  if (text == nullptr) text = "";
  if (out == nullptr) capacity = 0;
  *overflow = 0;
  const uint64_t length = std::strlen(text);

  const char* first = std::strstr(text, kWith);
  if (first == nullptr) return copy_unchanged(text, length, out, capacity, overflow, needed);

  int32_t clauses = 0;
  for (const char* q = first; q != nullptr; q = std::strstr(q + 1, kWith)) ++clauses;
  if (clauses == 1) {
    Out pass{out, capacity};
    sdn_substitute_clause(text, pass);
    if (pass.total + 1 > kSimplifyMaxResult)
      return copy_unchanged(text, length, out, capacity, overflow, needed);
    *needed = static_cast<uint32_t>(pass.total + 1);
    *overflow = pass.overflow ? 1 : 0;
    return;
  }

  // Several clauses: one pass per clause between two work buffers.
  uint64_t size = 1024;
  if (static_cast<int32_t>(capacity) > 0 && capacity > size) size = capacity;
  if (length + 1 > size) size = length + 1;
  char* a = work_alloc(nullptr, size);
  char* b = work_alloc(nullptr, size);
  std::memcpy(a, text, length + 1);
  uint64_t result = 0;
  bool unchanged = false;
  for (int32_t passes = 1;; ++passes) {
    Out pass{b, size};
    sdn_substitute_clause(a, pass);
    if (pass.overflow && pass.total + 1 <= kSimplifyMaxResult) {
      size = pass.total + 1;
      a = work_alloc(a, size);
      b = work_alloc(b, size);
      pass = Out{b, size};
      sdn_substitute_clause(a, pass);
    }
    result = pass.total + 1;
    // A pass removes one clause; more passes than the text had clauses, or a
    // result past the limit, come only from text built to blow up.
    if (result > kSimplifyMaxResult || (passes >= clauses && std::strstr(b, kWith) != nullptr)) {
      unchanged = true;
      break;
    }
    if (std::strstr(b, kWith) == nullptr) break;
    std::memcpy(a, b, result);
  }
  if (unchanged) {
    copy_unchanged(text, length, out, capacity, overflow, needed);
  } else {
    *needed = static_cast<uint32_t>(result);
    if (capacity >= result)
      std::memcpy(out, b, result);
    else
      *overflow = 1;
  }
  std::free(a);
  std::free(b);
}
