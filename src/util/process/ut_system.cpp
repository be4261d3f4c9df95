// Pipe ends, the start of a child with redirected streams and an extended
// environment, and argument vectors: splitting and editing.
#include "util/process/ut_system.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/memory/indgen.h"
#include "base/startup/gen_switch.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "platform/plat_child.h"
#include "platform/plat_rawfile.h"

// Starts child processes whose standard streams can be pipes held by the caller, and builds and
// edits the null-terminated argument vectors such starts need. A command line is first split into
// an owned vector, which ut_spawn passes on with the child's pipe ends and an optional environment
// block; the parent's ends come back wrapped in UTFileHandle objects that close them. The editing
// functions share insert_owned and ut_argv_remove, which keep the count and the closing null in
// step. Vectors and their texts come from the gen allocation functions and must be released
// through the matching hook, usually by ut_free_argv.
GSWITCH_DECLARE(gsw_MakeArgvEscapedOnlyInQuotes, "MakeArgvEscapedOnlyInQuotes", 1);

// --- UTFileHandle ---

UTFileHandle::UTFileHandle(int32_t fd, bool no_close) : fd_(fd), no_close_(no_close), handle_(fd) {}

// A negative descriptor or one marked no-close is left alone, so ownership can be given up with
// setNoClose(true) before destruction.
UTFileHandle::~UTFileHandle() {
  if (!no_close_ && fd_ >= 0) plat::close_fd(fd_);
}

bool UTFileHandle::hasData() const {
  int64_t n = plat::pipe_bytes_waiting(fd_);
  return n != 0;  // waiting bytes, or a question that failed
}

// One byte of size is kept back for the terminator, so a 256-byte buffer receives at most 255
// bytes. A return of 0 is ambiguous: isValid() tells an idle pipe, still true, from one that ended
// or failed.
int32_t UTFileHandle::read(void* buffer, int32_t size) {
  if (!valid_ || size <= 0) return 0;
  int64_t n = plat::read_some(fd_, buffer, size - 1);
  if (n < 0) {
    // A non-blocking pipe with nothing to deliver is not an error; other failures retire the
    // handle, and later reads and writes return 0 at once.
    if (errno != EAGAIN && errno != EWOULDBLOCK) valid_ = false;
    n = 0;
  } else if (n == 0) {
    valid_ = false;  // the writer is gone
  }
  static_cast<char*>(buffer)[n] = '\0';
  return static_cast<int32_t>(n);
}

// May accept fewer than n bytes, as when the pipe is nearly full; the caller has to send the rest
// again. A full pipe gives 0 and leaves the handle valid.
int32_t UTFileHandle::write(const void* data, int32_t n) {
  if (!valid_ || n <= 0) return 0;
  int64_t w = plat::write_some(fd_, data, n);
  if (w < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) valid_ = false;
    return 0;
  }
  return static_cast<int32_t>(w);
}

// --- pipes and start ---

void ut_create_pipe(int32_t* server, int32_t* client) {
  int fds[2];
  if (!plat::make_pipe(fds)) {
    *server = *client = -1;
    return;
  }
  *server = fds[1];
  *client = fds[0];
}

namespace {

// "name=value" entries of the added variables, then the inherited ones whose
// names were not added (a second entry of a name would not take effect: the
// C library's getenv takes the first), each zero-terminated, then an empty
// entry.
char* build_env_block(const UTStringList* names, const UTStringList* values) {
  std::string block;
  std::vector<std::string> added;
  int32_t envc = 0;
  const UTStringListNode* v = values->head;
  for (const UTStringListNode* n = names->head; n != nullptr; n = n->next) {
    // Values are paired with names by position, and a missing one becomes empty: names A, B with
    // the single value 1 give "A=1" and "B=".
    const char* value = v != nullptr ? v->text.c_str() : "";
    block += n->text.c_str();
    block += '=';
    block += value;
    block += '\0';
    added.emplace_back(n->text.c_str());
    ++envc;
    if (v != nullptr) v = v->next;
  }
  for (const char* const* e = plat::environment(); *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // An inherited entry without '=' counts as a name in full. Comparing whole names keeps PATHX
    // when only PATH was added.
    std::string name(*e, eq != nullptr ? static_cast<size_t>(eq - *e) : std::strlen(*e));
    bool replaced = false;
    for (const std::string& a : added) replaced = replaced || a == name;
    if (replaced) continue;
    block += *e;
    block += '\0';
  }
  // This second zero in a row is the empty entry that ends the block.
  block += '\0';
  ASSERT_EXPR(envc == names->count);
  // The copy outlives the local string and belongs to the caller, which releases it with
  // gen_free_hook.
  return static_cast<char*>(gen_memdup(block.data(), block.size()));
}

void close_if(int32_t* fd) {
  if (*fd >= 0) plat::close_fd(*fd);
  *fd = -1;
}

}  // namespace

// argc is ignored, so argv must end with a null. On failure *handle is -1 or whatever the process
// creation left there, the pipe ends are closed, and *in and *out are not written. On success the
// caller owns the returned stream objects.
bool ut_spawn(const char* const* argv, int32_t argc, const char* dir, int32_t* handle,
              UTFileHandle** in, UTFileHandle** out, UTFileHandle** err, bool merge_stderr,
              bool leading_char, const UTStringList* env_names, const UTStringList* env_values,
              bool hidden_console) {
  (void)argc;
  *handle = -1;
  // An empty command line splits into a vector holding only the null, and is turned away here.
  if (argv == nullptr || argv[0] == nullptr) return false;
  // Parent ends and child ends of the three pipes.
  int32_t parent[3] = {-1, -1, -1};
  int32_t child[3] = {-1, -1, -1};
  // Closes the child's ends; a merged stderr shares the stdout end.
  auto close_child_ends = [&]() {
    // With merging, both slots hold one descriptor. Clearing one first prevents a second close,
    // which could hit an unrelated file that has since received the same number.
    if (child[2] == child[1]) child[2] = -1;
    for (int i = 0; i < 3; ++i) close_if(&child[i]);
  };
  auto fail = [&]() {
    close_child_ends();
    for (int i = 0; i < 3; ++i) close_if(&parent[i]);
    return false;
  };
  if (in != nullptr) {
    ut_create_pipe(&parent[0], &child[0]);
    if (parent[0] < 0) return fail();
  }
  if (out != nullptr) {
    // The roles are swapped compared with stdin: the child writes its output, so it gets the
    // server end and the parent the reading one.
    ut_create_pipe(&child[1], &parent[1]);
    if (child[1] < 0) return fail();
  }
  if (merge_stderr) {
    // Without a stdout pipe this copies -1, so stderr is not redirected either.
    child[2] = child[1];
    if (err != nullptr) *err = nullptr;
  } else if (err != nullptr) {
    ut_create_pipe(&child[2], &parent[2]);
    if (child[2] < 0) return fail();
  }
  // The parent's ends are served by polling: they never block.
  for (int i = 0; i < 3; ++i)
    if (parent[i] >= 0 && !plat::set_nonblocking(parent[i], true)) return fail();

  // With leading_char set, "-sh" starts the program "sh".
  const char* program = leading_char ? argv[0] + 1 : argv[0];
  char* block = nullptr;
  // With no added names the block stays null and the child inherits the environment as it is.
  if (env_names != nullptr && env_values != nullptr && env_names->count > 0)
    block = build_env_block(env_names, env_values);
  // The hidden-console setting is shared state outside this call, so it is saved and put back
  // after the start, whether that worked or not. A false argument does not switch off a setting
  // that is already on.
  bool saved_hidden = ut_hidden_console();
  if (hidden_console) ut_set_hidden_console(true);
  // argv[0] as the child sees it is the program, without the leading character.
  std::vector<const char*> args;
  args.push_back(program);
  for (int32_t i = 1; argv[i] != nullptr; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  bool ok = ut_create_process_argv(program, args.data(), dir, handle, child[0], child[1], child[2],
                                   UT_DETACHED_PROCESS, block);
  ut_set_hidden_console(saved_hidden);
  gen_free_hook(block);
  if (!ok) return fail();
  // The parent must drop its copies of the child's ends: while it still held the writing end of
  // the stdout pipe, its reads would never see the end of the stream.
  close_child_ends();
  if (in != nullptr) *in = new UTFileHandle(parent[0], false);
  if (out != nullptr) *out = new UTFileHandle(parent[1], false);
  if (err != nullptr && !merge_stderr) *err = new UTFileHandle(parent[2], false);
  return true;
}

bool ut_spawn_argv(const char* const* argv, int32_t argc, const char* dir, int32_t* handle,
                   UTFileHandle** in, UTFileHandle** out, UTFileHandle** err, bool merge_stderr,
                   bool leading_char, const UTStringList* env_names, const UTStringList* env_values,
                   bool hidden_console) {
  return ut_spawn(argv, argc, dir, handle, in, out, err, merge_stderr, leading_char, env_names,
                  env_values, hidden_console);
}

// Splits without decoding, so backslash pairs that are recognized as escapes reach the child with
// their backslash. The temporary vector is needed only until ut_spawn returns.
bool ut_spawn_command_line(const char* command_line, const char* dir, int32_t* handle,
                           UTFileHandle** in, UTFileHandle** out, UTFileHandle** err,
                           bool merge_stderr, bool leading_char, bool hidden_console) {
  int32_t argc = 0;
  char** argv = ut_split_command_line(command_line, &argc, false, false);
  bool ok = ut_spawn(argv, argc, dir, handle, in, out, err, merge_stderr, leading_char, nullptr,
                     nullptr, hidden_console);
  ut_free_argv(argv);
  return ok;
}

// The handle is itself the process id; 0 stands for none, as for the -1 of a failed start.
int32_t ut_get_process_id(int32_t handle) { return handle > 0 ? handle : 0; }

// --- splitting command lines ---

char** ut_split_command_line(const char* text, int32_t* count, bool leading_dash,
                             bool decode_escapes) {
  if (text == nullptr) text = "";
  // When the switch is on, a backslash outside quotes does not protect the character after it, so
  // a following blank still ends the argument.
  bool escapes_outside = !GSwitch_IsOn(&gsw_MakeArgvEscapedOnlyInQuotes);
  // Pass 1: where each argument starts and ends.
  struct Span {
    const char* begin;
    const char* end;
  };
  std::vector<Span> spans;
  spans.reserve(10);
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    const char* begin = p;
    char quote = 0;
    while (*p != '\0') {
      if (quote == 0 && (*p == ' ' || *p == '\t')) break;
      // An escaped pair is stepped over whole, so a protected quote cannot close the argument:
      // "a\" b" c gives two spans, the first ending after the third quote.
      if (*p == '\\' && p[1] != '\0' && (quote != 0 || escapes_outside)) {
        p += 2;
        continue;
      }
      if (quote == 0 && (*p == '"' || *p == '\'')) {
        quote = *p;
      } else if (quote != 0 && *p == quote) {
        quote = 0;
      }
      ++p;
    }
    // The end is exclusive and the quotes are still inside the span. A quote that is never closed
    // runs to the end of the text, and "" makes a span that yields an empty argument.
    spans.push_back({begin, p});
  }
  // Pass 2: each argument without its quotes, escapes kept or decoded.
  char** argv = static_cast<char**>(gen_alloc_hook(spans.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < spans.size(); ++i) {
    std::string arg;
    // Only the first argument gets the dash: "sh -c" becomes "-sh" and "-c".
    if (leading_dash && i == 0) arg += '-';
    char quote = 0;
    for (const char* q = spans[i].begin; q < spans[i].end;) {
      // Quotes and escapes must be recognized by the same conditions as in pass 1, or the quote
      // state here would drift from the one that set the span's limits.
      if (*q == '\\' && q + 1 < spans[i].end && (quote != 0 || escapes_outside)) {
        if (decode_escapes) {
          const char* cursor = q;
          arg += static_cast<char>(gen_parse_escape(&cursor));
          // If the parser did not advance, stepping over the pair by hand keeps the loop from
          // standing still.
          q = cursor > q ? cursor : q + 2;
        } else {
          arg.append(q, 2);
          q += 2;
        }
        continue;
      }
      // Only the quote kind that opened a section closes it; the other kind is ordinary text
      // there, so "it's" keeps its apostrophe.
      if (quote == 0 && (*q == '"' || *q == '\'')) {
        quote = *q++;
        continue;
      }
      if (quote != 0 && *q == quote) {
        quote = 0;
        ++q;
        continue;
      }
      if (decode_escapes) {
        const char* cursor = q;
        arg += static_cast<char>(gen_parse_escape(&cursor));
        q = cursor > q ? cursor : q + 1;
      } else {
        arg += *q++;
      }
    }
    argv[i] = gen_strndup(arg.data(), static_cast<int64_t>(arg.size()));
  }
  if (count != nullptr) *count = static_cast<int32_t>(spans.size());
  return argv;
}

// Text without arguments gives null rather than an empty list, so callers must check before using
// the result. Escapes are decoded here, unlike in ut_spawn_command_line.
UTStringList* ut_split_to_list(const char* text, bool leading_dash) {
  int32_t count = 0;
  char** argv = ut_split_command_line(text, &count, leading_dash, true);
  UTStringList* list = nullptr;
  if (count > 0) {
    list = new UTStringList;
    for (int32_t i = 0; i < count; ++i) list->appendText(argv[i]);
  }
  ut_free_argv(argv);
  return list;
}

// --- argument vectors ---

char** ut_copy_argv(const char* const* argv, int32_t n) {
  if (argv == nullptr) n = 0;
  // A negative n asks for everything up to the null; a null argv gives an empty vector, not null.
  if (n < 0) {
    n = 0;
    while (argv[n] != nullptr) ++n;
  }
  // The closing null is not stored explicitly, so the vector relies on gen_alloc_hook handing out
  // zeroed memory.
  char** copy = static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, sizeof(char*)));
  for (int32_t i = 0; i < n; ++i) copy[i] = gen_strdup(argv[i]);
  return copy;
}

// Frees entries up to the first null, then the array. Each entry must therefore be an owned text,
// and a null placed early would cut the walk short.
void ut_free_argv(char** argv) {
  if (argv == nullptr) return;
  for (char** p = argv; *p != nullptr; ++p) gen_free_hook(*p);
  gen_free_hook(argv);
}

namespace {

// Room for one more entry and the terminating null.
char** grow_argv(char** argv, int32_t count, int32_t more) {
  // The array may move, so the caller has to store the result in place of its old pointer.
  char** v = static_cast<char**>(gen_realloc_array(
      argv, static_cast<uint64_t>(count) + static_cast<uint64_t>(more) + 1, sizeof(char*)));
  return v;
}

// Takes over text without copying it. The callers make sure that position lies within 0 to *count;
// position equal to *count appends.
void insert_owned(char*** argv, int32_t* count, int32_t position, char* text) {
  *argv = grow_argv(*argv, *count, 1);
  // With three entries and position 1, two pointers move up to slots 2 and 3, the new text takes
  // slot 1 and the null is written again at slot 4.
  std::memmove(*argv + position + 1, *argv + position,
               sizeof(char*) * static_cast<size_t>(*count - position));
  (*argv)[position] = text;
  ++*count;
  (*argv)[*count] = nullptr;
}

}  // namespace

void ut_argv_insert(UTArgv* pair, int32_t position, const char* text) {
  if (position < 0 || position > pair->count) return;
  insert_owned(&pair->argv, &pair->count, position, gen_strdup(text));
}

void ut_argv_insert_vector(char*** argv, int32_t* count, int32_t position,
                           const char* const* insert) {
  if (position < 0 || position > *count || insert == nullptr) return;
  // Raising the position with each entry keeps the order: x, y inserted at 1 into a, b gives a, x,
  // y, b.
  for (int32_t i = 0; insert[i] != nullptr; ++i)
    insert_owned(argv, count, position + i, gen_strdup(insert[i]));
}

// Closes the gap but does not free the removed text; a caller that owns it must save the pointer
// beforehand, as the two functions below do.
void ut_argv_remove(char** argv, int32_t* count, int32_t position) {
  if (argv == nullptr || position < 0 || position >= *count) return;
  std::memmove(argv + position, argv + position + 1,
               sizeof(char*) * static_cast<size_t>(*count - position));  // with the null
  --*count;
}

// Removes and frees the first exact match only; later duplicates stay.
bool ut_argv_remove_text(char** argv, int32_t* count, const char* text) {
  for (int32_t i = 0; argv != nullptr && i < *count; ++i) {
    if (gen_strequal_exact(argv[i], text)) {
      char* removed = argv[i];  // the caller cannot reach it any more
      ut_argv_remove(argv, count, i);
      gen_free_hook(removed);
      return true;
    }
  }
  return false;
}

// An option in last place has no value and is not matched. From p, -o, f the option -o returns f
// and leaves p; the caller then owns f and must free it.
char* ut_argv_take_option(char** argv, int32_t* count, const char* option) {
  for (int32_t i = 0; argv != nullptr && i + 1 < *count; ++i) {
    if (gen_strequal_exact(argv[i], option)) {
      char* option_text = argv[i];
      char* value = argv[i + 1];
      ut_argv_remove(argv, count, i);
      // The first removal shifted the value into slot i, so the same index is removed again.
      ut_argv_remove(argv, count, i);
      gen_free_hook(option_text);
      return value;  // the entry itself: already a copy nobody else holds
    }
  }
  return nullptr;
}

void ut_argv_append(UTArgv* pair, const char* text) {
  insert_owned(&pair->argv, &pair->count, pair->count, gen_strdup(text));
}

void ut_argv_insert_at(UTArgv* pair, const char* text, int32_t position) {
  if (position < 0 || position > pair->count) return;
  insert_owned(&pair->argv, &pair->count, position, gen_strdup(text));
}

// Swaps the text of an existing entry, leaving the count alone; unlike insertion, a position equal
// to the count is refused.
void ut_argv_replace(UTArgv* pair, const char* text, int32_t position) {
  if (pair->argv == nullptr || position < 0 || position >= pair->count) return;
  gen_free_hook(pair->argv[position]);
  pair->argv[position] = gen_strdup(text);
}

// The slot must hold an owned text, since it is freed. The new text is built first because the old
// one is its source.
void ut_argv_dash_prefix(char** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  char* prefixed = gen_strcat2("-", *slot);
  gen_free_hook(*slot);
  *slot = prefixed;
}
