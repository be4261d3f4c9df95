// Text scanning shared by the library's readers: tokens with double-quoted
// strings and caller-chosen separator sets, splitting, joining and wrapping,
// line and display-column positions, tab expansion, yes/no words and integer
// literals; argument records of "-name value" pairs and a table-driven
// command dispatcher on top of them.
//
// A separator set is an array with an explicit count; a negative count
// selects the default set " \t". CR, LF and NUL always end an unquoted
// token. New strings and arrays come from the allocation hooks.
#pragma once
#include <cstdint>

// --- tokens ---
const char* gen_token_end(const char* text, const char* separators, int32_t count);
char* gen_token_dup(const char* text, const char* separators, int32_t count, const char** end,
                    int unquote);
char* gen_next_token(const char* text, const char* separators, int32_t count, const char** end,
                     int unquote);
char* gen_next_word(const char* text, const char** end);
const char* gen_token_end_within(const char* text, int32_t width, const char* separators,
                                 int32_t count);

// --- splitting and joining: null-terminated arrays of new strings ---
char** gen_split_chars(const char* text, const char* characters, int32_t* count);
char** gen_split_char(const char* text, char c, int32_t* count);
// count -1: up to the null entry.
char* gen_join(const char* const* strings, int32_t count, const char* separator, int trailing);
// Both return the number of pieces; *pieces is null-terminated.
int32_t gen_wrap_line(const char* text, int32_t first_width, int32_t width, const char* separators,
                      int32_t count, int skip_blanks, char*** pieces);
int32_t gen_wrap_text(const char* text, int32_t first_width, int32_t width, const char* separators,
                      int32_t count, int skip_blanks, char*** pieces);
// The first token of text; *argv (when argv is given) the following tokens,
// null when there are none. Null separator texts mean " \t".
char* gen_split_command(const char* text, int32_t* argc, char*** argv,
                        const char* command_separators, const char* argument_separators,
                        int decode_escapes);
char* gen_strip_quote_chars(const char* text, char quote);

// --- positions and tabs ---
int32_t gen_line_column(const char* text, int32_t length, int32_t* column);
int32_t gen_display_column(const char* text, int32_t length, int32_t index, int32_t tab_width);
int32_t gen_index_for_column(const char* text, int32_t length, int32_t column, int32_t tab_width,
                             int before);
char* gen_expand_tabs(const char* text, int32_t tab_width, int leading_only);

// --- values ---
int gen_parse_bool(const char* text);  // 1, 0 or -1
int32_t gen_parse_integer_literal(const char* text, const char* separators, int32_t count,
                                  const char** end, int* failed);
int gen_is_path_char(int c);

// --- argument records ---
struct gen_arg_pair {
  char* name;   // keeps its leading '-'
  char* value;  // may be null
};

struct gen_arg_record {
  int valid;  // 1 while no parse error occurred
  char* result_text;
  char* error_text;
  char* separators;
  int32_t separator_count;
  gen_arg_pair* pairs;
  int32_t pair_count;
  int32_t pair_capacity;
  void* user;  // handed to command handlers
};

void gen_args_init(gen_arg_record* record, const char* separators, int32_t count, void* user);
void gen_args_clear(gen_arg_record* record, int keep_separators);
void gen_args_free(gen_arg_record* record);
void gen_args_add(gen_arg_record* record, const char* name, const char* value);
bool gen_args_parse(gen_arg_record* record, const char* text);
bool gen_args_reparse(gen_arg_record* record, const char* separators, int32_t count,
                      const char* text);
gen_arg_pair* gen_args_find(const gen_arg_record* record, const char* name);
bool gen_args_has(const gen_arg_record* record, const char* name, bool* has_value);
// A name present without a value gives the default, as an absent one does.
int32_t gen_args_int(const gen_arg_record* record, const char* name, int32_t dflt);
uint64_t gen_args_u64(const gen_arg_record* record, const char* name, uint64_t dflt);
const char* gen_args_str(const gen_arg_record* record, const char* name, const char* dflt);
char* gen_args_result_text(const gen_arg_record* record);

// --- commands ---
using gen_command_fn = int (*)(gen_arg_record* record, void* user);
using gen_command_error_fn = void (*)(const char* message, const char* rest);

struct gen_command_entry {
  const char* name;  // null ends the entries
  gen_command_fn handler;
};

struct gen_command_table {
  const gen_command_table* parent;
  const gen_command_entry* entries;
};

gen_command_fn gen_command_lookup(const gen_command_table* table, const char* name);
int gen_command_dispatch(gen_arg_record* record, const gen_command_table* table,
                         const char* separators, int32_t count, gen_command_error_fn error_handler,
                         void* user, const char* text, char** result_text);
