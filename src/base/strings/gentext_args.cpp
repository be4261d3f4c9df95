// Argument records ("-name value" pairs of a command text) and the
// table-driven command dispatcher.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "base/strings/gentext.h"

namespace {

// True when the whole token reads as a number, so "-5" is a value.
bool is_number(const char* token) {
  // Base 0 leaves the number format to the token's own prefix, and end reports how far the
  // conversion got.
  char* end = nullptr;
  gen_strtoull(token, &end, 0);
  // A bare "-" converts nothing and "-5x" leaves text behind, so neither is a number and
  // gen_args_parse takes both as names.
  return end != nullptr && end != token && *end == '\0';
}

void append_error(gen_arg_record* record, const char* token) {
  char* piece = gen_strcat3("Expect an argument name but got ", token, ".\n");
  record->error_text =
      record->error_text == nullptr ? piece : gen_strappend(record->error_text, piece);
  // The first piece becomes error_text itself and now belongs to the record; only a piece that was
  // appended to earlier text is freed here.
  if (record->error_text != piece) gen_free_hook(piece);
}

}  // namespace

// Overwrites all fields without freeing them, so a record that already holds data must go through
// gen_args_free first. A negative count here means the length of separators as a string, not the
// default set.
void gen_args_init(gen_arg_record* record, const char* separators, int32_t count, void* user) {
  std::memset(record, 0, sizeof *record);
  record->valid = 1;
  record->user = user;
  if (separators == nullptr) {
    count = 0;
  } else if (count < 0) {
    count = static_cast<int32_t>(std::strlen(separators));
  }
  // The extra bytes leave room for the three characters the loop below may append. No terminator
  // is written, so the set must always be used together with its count.
  char* set = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(count) + 4, 1));
  if (count > 0) std::memcpy(set, separators, static_cast<size_t>(count));
  // The quote, space and tab always end up in the set, without duplicates: "=" with count 1
  // becomes four characters.
  for (char c : {'"', ' ', '\t'}) {
    if (std::memchr(set, c, static_cast<size_t>(count)) == nullptr) set[count++] = c;
  }
  record->separators = set;
  record->separator_count = count;
}

// Drops pairs, texts and the error state but leaves user alone. With keep_separators set, the
// record can take another gen_args_parse at once; without it, gen_args_init has to come first.
void gen_args_clear(gen_arg_record* record, int keep_separators) {
  for (int32_t i = 0; i < record->pair_count; ++i) {
    gen_free_hook(record->pairs[i].name);
    gen_free_hook(record->pairs[i].value);
  }
  gen_free_hook(record->pairs);
  record->pairs = nullptr;
  record->pair_count = 0;
  record->pair_capacity = 0;
  gen_free_hook(record->result_text);
  record->result_text = nullptr;
  gen_free_hook(record->error_text);
  record->error_text = nullptr;
  record->valid = 1;
  if (!keep_separators) {
    gen_free_hook(record->separators);
    record->separators = nullptr;
    record->separator_count = 0;
  }
}

void gen_args_free(gen_arg_record* record) { gen_args_clear(record, 0); }

// Stores copies, so the caller keeps its own strings. Repeated names are all stored, in order. The
// array may move when it grows, which invalidates pointers obtained from gen_args_find.
void gen_args_add(gen_arg_record* record, const char* name, const char* value) {
  if (record->pair_count == record->pair_capacity) {
    record->pair_capacity += 10;
    record->pairs = static_cast<gen_arg_pair*>(gen_realloc_array(
        record->pairs, static_cast<uint64_t>(record->pair_capacity), sizeof(gen_arg_pair)));
  }
  gen_arg_pair& pair = record->pairs[record->pair_count++];
  pair.name = gen_strdup(name);
  pair.value = gen_strdup(value);
}

// Keeps a name in pending until the next token decides its value. For -a 1 -b -c "x y" the pairs
// are -a with 1, -b with null and -c with x y. A second value, as in -a 1 2, is an error: parsing
// stops there, valid becomes 0, and the pairs read so far stay.
bool gen_args_parse(gen_arg_record* record, const char* text) {
  if (text == nullptr) return true;
  const char* seps = record->separators;
  int32_t count = record->separator_count;
  char* pending = nullptr;
  const char* p = text;
  bool ok = true;
  for (;;) {
    const char* next = nullptr;
    // Quotes are kept at this stage so that the first character still tells a quoted token apart:
    // "-x" in quotes is a value, not a name.
    char* token = gen_next_token(p, seps, count, &next, 0);
    if (token == nullptr) {
      // A line end or NUL that cannot start a token ends the text.
      if (next == nullptr || *next == '\0' || next == p) break;
      p = next;
      continue;
    }
    p = next;
    // A lone separator only separates.
    if (token[1] == '\0' && token[0] != '"' &&
        (token[0] == '\r' || token[0] == '\n' ||
         std::memchr(seps, token[0], static_cast<size_t>(count)) != nullptr)) {
      gen_free_hook(token);
      continue;
    }
    if (token[0] == '-' && !is_number(token)) {
      // Two names in a row mean the earlier one had no value.
      if (pending != nullptr) {
        gen_args_add(record, pending, nullptr);
        gen_free_hook(pending);
      }
      // pending takes over the token, which is why it is not freed on this path.
      pending = token;
      continue;
    }
    if (pending == nullptr) {
      append_error(record, token);
      record->valid = 0;
      gen_free_hook(token);
      ok = false;
      break;
    }
    if (token[0] == '"') {
      char* decoded = gen_unquote(token);
      gen_free_hook(token);
      token = decoded;
    }
    gen_args_add(record, pending, token);
    gen_free_hook(pending);
    gen_free_hook(token);
    pending = nullptr;
  }
  if (pending != nullptr) {
    if (ok) gen_args_add(record, pending, nullptr);
    gen_free_hook(pending);
  }
  return ok;
}

// The old contents are freed before the arguments are read, so neither separators nor text may
// point into this record. The user pointer is reset to null.
bool gen_args_reparse(gen_arg_record* record, const char* separators, int32_t count,
                      const char* text) {
  gen_args_free(record);
  gen_args_init(record, separators, count, nullptr);
  return gen_args_parse(record, text);
}

// The name must include its leading '-'. With duplicates the first pair added wins.
gen_arg_pair* gen_args_find(const gen_arg_record* record, const char* name) {
  if (record == nullptr || name == nullptr) return nullptr;
  for (int32_t i = 0; i < record->pair_count; ++i) {
    if (gen_strequal_exact(record->pairs[i].name, name)) return &record->pairs[i];
  }
  return nullptr;
}

bool gen_args_has(const gen_arg_record* record, const char* name, bool* has_value) {
  const gen_arg_pair* pair = gen_args_find(record, name);
  if (has_value != nullptr) *has_value = pair != nullptr && pair->value != nullptr;
  return pair != nullptr;
}

int32_t gen_args_int(const gen_arg_record* record, const char* name, int32_t dflt) {
  const gen_arg_pair* pair = gen_args_find(record, name);
  if (pair == nullptr || pair->value == nullptr) return dflt;
  return static_cast<int32_t>(gen_strtoul(pair->value, nullptr, 0));
}

uint64_t gen_args_u64(const gen_arg_record* record, const char* name, uint64_t dflt) {
  const gen_arg_pair* pair = gen_args_find(record, name);
  // gen_strtoull ends the process on a null text.
  if (pair == nullptr || pair->value == nullptr) return dflt;
  return gen_strtoull(pair->value, nullptr, 0);
}

// dflt stands in only for an absent name; a name stored without a value returns null. The returned
// value still belongs to the record and ends with it.
const char* gen_args_str(const gen_arg_record* record, const char* name, const char* dflt) {
  const gen_arg_pair* pair = gen_args_find(record, name);
  return pair != nullptr ? pair->value : dflt;
}

// Errors come first, in the same "-name value" form that gen_args_parse reads, then the result
// text. Returns null when there is neither; otherwise the caller owns the new string.
char* gen_args_result_text(const gen_arg_record* record) {
  if (record->error_text == nullptr && record->result_text == nullptr) return nullptr;
  char* out = gen_strdup("");
  if (record->error_text != nullptr) {
    char* quoted = gen_quote_double(record->error_text);
    out = gen_strappend2(out, "-error ", quoted);
    gen_free_hook(quoted);
  }
  if (record->result_text != nullptr) out = gen_strappend(out, record->result_text);
  return out;
}

// Searches the table itself before its parents, so an entry hides one of the same name further up.
// An entry with a null handler also ends the search, and the dispatcher then reports the command
// as unknown.
gen_command_fn gen_command_lookup(const gen_command_table* table, const char* name) {
  if (name == nullptr) return nullptr;
  for (; table != nullptr; table = table->parent) {
    if (table->entries == nullptr) continue;
    for (const gen_command_entry* e = table->entries; e->name != nullptr; ++e) {
      if (gen_strequal_exact(e->name, name)) return e->handler;
    }
  }
  return nullptr;
}

// A record passed in must be initialised or zeroed, because its old contents are freed first; it
// keeps the parsed pairs afterwards. Returns 0 for empty text or an unknown command.
int gen_command_dispatch(gen_arg_record* record, const gen_command_table* table,
                         const char* separators, int32_t count, gen_command_error_fn error_handler,
                         void* user, const char* text, char** result_text) {
  if (result_text != nullptr) *result_text = nullptr;
  if (table == nullptr || text == nullptr || *text == '\0') return 0;
  gen_arg_record temporary{};
  gen_arg_record* rec = record != nullptr ? record : &temporary;
  gen_args_free(rec);
  gen_args_init(rec, separators, count, user);
  const char* rest = nullptr;
  char* name = gen_next_token(text, rec->separators, rec->separator_count, &rest, 1);
  if (rest == nullptr) rest = "";
  int result = 0;
  gen_command_fn handler = gen_command_lookup(table, name);
  if (handler != nullptr) {
    // The handler runs even when parsing failed; it can look at valid and error_text itself.
    gen_args_parse(rec, rest);
    result = handler(rec, user);
    // Only a result of 1 is replaced by the parse state, so success after a parse error becomes 0.
    // Other results pass through unchanged.
    if (result == 1) result = rec->valid;
  } else {
    char* message = gen_asprintf_varargs("Unknown command \"%s\".\n", name != nullptr ? name : "");
    if (error_handler != nullptr) {
      // The message is freed right after this call, so a handler that wants to keep it must copy
      // it.
      error_handler(message, rest);
    } else {
      gen_fprintf(stderr, "%s", message);
    }
    gen_free_hook(message);
  }
  // Has to be built before the temporary record, which holds the texts, is freed.
  if (result_text != nullptr) *result_text = gen_args_result_text(rec);
  gen_free_hook(name);
  if (rec == &temporary) gen_args_free(rec);
  return result;
}
