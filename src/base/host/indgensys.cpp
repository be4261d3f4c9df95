// Host services: processes, environment, files and volumes, system
// information, response files.
#include "base/host/indgensys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/gendir.h"
#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genprog.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "platform/plat_clock.h"
#include "platform/plat_file.h"
#include "platform/plat_hostinfo.h"
#include "platform/plat_proc.h"
#include "platform/plat_sys.h"
#include "platform/plat_thread.h"

namespace {

// The last slot is left as allocated, so the closing null depends on the hook returning zeroed
// memory; free_array stops at that null.
char** to_array(const std::vector<std::string>& items) {
  auto** out = static_cast<char**>(gen_alloc_hook(items.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < items.size(); ++i) out[i] = gen_strdup(items[i].c_str());
  return out;
}

void free_array(char** array) {
  if (array == nullptr) return;
  for (char** p = array; *p != nullptr; ++p) gen_free_hook(*p);
  gen_free_hook(array);
}

}  // namespace

// ---------------------------------------------------------------- processes

char** gen_split_command_line(const char* command_line, int32_t* count) {
  std::vector<std::string> args;
  const char* p = command_line != nullptr ? command_line : "";
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p == '\0') break;
    std::string arg;
    bool quoted = false;
    while (*p != '\0') {
      if (!quoted && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) break;
      if (*p == '\\') {
        size_t n = 0;
        while (p[n] == '\\') ++n;
        // Backslashes are special only before a quote. Three and a quote give one backslash and a
        // literal quote; two and a quote give one backslash, and p stays on the quote, which the
        // next round treats as grouping.
        if (p[n] == '"') {
          arg.append(n / 2, '\\');
          p += n;
          if (n % 2 == 1) {
            arg += '"';
            ++p;
          }
        } else {
          arg.append(n, '\\');
          p += n;
        }
        continue;
      }
      if (*p == '"') {
        if (quoted && p[1] == '"') {  // "" inside quotes is one quote
          arg += '"';
          p += 2;
          continue;
        }
        // Quotes may open in the middle of an argument: a"b c"d gives ab cd. An unclosed quote
        // runs to the end of the text.
        quoted = !quoted;
        ++p;
        continue;
      }
      arg += *p++;
    }
    args.push_back(arg);
  }
  if (count != nullptr) *count = static_cast<int32_t>(args.size());
  return to_array(args);
}

int32_t gen_system_ex(const char* command_line, const char* mode) {
  int32_t argc = 0;
  char** argv = gen_split_command_line(command_line, &argc);
  if (argc == 0) {
    free_array(argv);
    errno = EINVAL;
    return -1;
  }
  // Written out first so that this process's pending output does not land after the child's.
  std::fflush(stdout);
  std::fflush(stderr);
  bool quiet = mode != nullptr && std::strchr(mode, 'q') != nullptr;
  int32_t pid = plat::spawn(argv, quiet);
  free_array(argv);
  return pid < 0 ? -1 : plat::wait_child(pid);
}

int32_t gen_system(const char* command_line) { return gen_system_ex(command_line, ""); }

// Inverse of gen_split_command_line for non-empty text: each run of backslashes is written
// according to what follows it.
char* gen_quote_argument(const char* text) {
  if (text == nullptr || *text == '\0') return gen_strdup("");
  std::string out = "\"";
  const char* p = text;
  while (*p != '\0') {
    size_t n = 0;
    while (p[n] == '\\') ++n;
    if (p[n] == '"') {
      // One backslash and a quote become three backslashes and a quote, which the splitter reads
      // back as one backslash and a literal quote.
      out.append(2 * n + 1, '\\');
      out += '"';
      p += n + 1;
    } else if (p[n] == '\0') {
      // Doubled because the closing quote follows; a single trailing backslash would otherwise
      // escape it and leave the argument open.
      out.append(2 * n, '\\');
      p += n;
    } else {
      out.append(n, '\\');
      out += p[n];
      p += n + 1;
    }
  }
  out += '"';
  return gen_strdup(out.c_str());
}

int gen_exec_quoted(const char* program, const char* const* argv) {
  if (program == nullptr || argv == nullptr) return -1;
  std::fflush(stdout);
  std::fflush(stderr);
  // Arguments reach the new program as they are: quoting would become part
  // of them here.
  return plat::exec_program(program, argv);
}

void gen_set_cpu_time_limit(uint32_t seconds) {
  if (!plat::set_cpu_time_limit(seconds))
    ERROR_EXIT(1, "could not set information of job object: %d", errno);
}

int32_t gen_getpid() { return static_cast<int32_t>(plat::process_id()); }

bool gen_process_is_alive(int32_t pid) {
  return plat::process_liveness(pid) == plat::Liveness::alive;
}

bool gen_set_idle_priority(int32_t n) { return plat::set_idle_priority(n > 0); }

int gen_sleep_seconds(uint32_t n) {
  plat::sleep_ms(n * 1000u);
  return 0;
}

int gen_sleep_ms(uint32_t ms) {
  plat::sleep_ms(ms);
  return 0;
}

int gen_yield() {
  plat::yield();
  return 0;
}

// Returns the milliseconds spent, at most ms unless that is 0. Entries of -1 are skipped, and
// without usable sockets it just sleeps the whole time.
uint32_t gen_wait_sockets(uint32_t ms, int32_t count, const int* sockets) {
  std::vector<int> fds;
  for (int32_t i = 0; sockets != nullptr && i < count; ++i)
    if (sockets[i] != -1) fds.push_back(sockets[i]);
  if (fds.empty()) {
    plat::sleep_ms(ms);
    return ms;
  }
  uint32_t start = plat::tick_ms();
  int rc = plat::wait_readable(fds.data(), static_cast<int32_t>(fds.size()), ms);
  if (rc == 0) return ms;
  // Unsigned subtraction survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 is 32 ms. A
  // wait ending within the same tick reports 1, not 0.
  int32_t waited = static_cast<int32_t>(plat::tick_ms() - start);
  if (waited <= 0) return 1;
  return static_cast<uint32_t>(waited) > ms ? ms : static_cast<uint32_t>(waited);
}

// ---------------------------------------------------------------- environment

const char* gen_getenv(const char* name, const char* fallback) {
  if (name == nullptr) return fallback;
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

const char* gen_getenv_or_null(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return gen_getenv(name, nullptr);
}

bool gen_setenv(const char* name, const char* value) {
  if (name == nullptr || *name == '\0') return false;
  return plat::set_env(name, value != nullptr ? value : "");
}

// ---------------------------------------------------------------- files and volumes

int gen_truncate_file(const char* path, int64_t size) {
  int fd = gen_open_plain(path, GEN_O_RDWR, 0);
  if (fd < 0) return -1;
  int rc = plat::truncate_fd(fd, size);
  // close_fd may change errno, so the value left by the truncation is put back for the caller.
  int saved = errno;
  plat::close_fd(fd);
  errno = saved;
  return rc;
}

int gen_truncate_fd(int fd, int64_t size) { return plat::truncate_fd(fd, size); }

int64_t gen_file_size(const char* path) {
  gen_stat_record st{};
  int saved = errno;
  int rc = V_stat(path, &st);
  // The stat of the view refuses sizes from 4 GiB on but still fills the
  // record; callers here expect the real size.
  if (rc != 0 && errno == ERANGE) {
    errno = saved;
    return st.size;
  }
  return rc == 0 ? st.size : -1;
}

uint64_t gen_disk_free_bytes(const char* path) {
  uint64_t bytes = 0;
  return path != nullptr && plat::disk_free_bytes(path, &bytes) ? bytes : 0;
}

bool gen_is_mvfs_volume(const char*) { return false; }

void gen_set_file_inheritable(FILE* stream, bool inheritable) {
  int fd = plat::stream_fd(stream);
  if (fd >= 0) plat::set_fd_inheritable(fd, inheritable);
}

namespace {
gen_file_identity_record g_identity;
}

const gen_file_identity_record* gen_file_identity(const char* path) {
  char* full = gen_get_full_path_name(path);
  if (full == nullptr) return nullptr;
  uint32_t h1 = 0, h2 = 0, h3 = 0;
  int32_t i = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(full); *p != 0; ++p, ++i) {
    // The index limits only the first hash. For the path /a (bytes 47 and 97) the three are 47 *
    // 47 + 97 = 2306, 47 * 53 + 97 = 2588 and 47 * 97 + 97 = 4656.
    if (i < 15) h1 = h1 * 47u + *p;
    h2 = h2 * 53u + *p;
    h3 = h3 * 97u + *p;
  }
  gen_free_hook(full);
  g_identity = {static_cast<int32_t>(h1), static_cast<int32_t>(h2), static_cast<int32_t>(h3)};
  return &g_identity;
}

// Needed before a second gen_file_identity call: both calls return the same record, so comparing
// their results directly would compare it with itself.
gen_file_identity_record* gen_file_identity_copy(const gen_file_identity_record* record) {
  if (record == nullptr) return nullptr;
  return static_cast<gen_file_identity_record*>(gen_memdup(record, sizeof *record));
}

// Null never matches, not even null. The comparison covers hashes alone, so different paths can in
// principle match.
bool gen_file_identity_equal(const gen_file_identity_record* a, const gen_file_identity_record* b) {
  return a != nullptr && b != nullptr && a->head_hash == b->head_hash && a->hash_a == b->hash_a &&
         a->hash_b == b->hash_b;
}

// ---------------------------------------------------------------- system information

uint64_t gen_physical_memory() { return plat::physical_memory(); }

int32_t gen_host_processor_count() {
  // The switch that may turn this variable off is on by default.
  const char* v = gen_getenv("QXR_NUM_HOST_PROCESSORS", nullptr);
  if (v != nullptr) {
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts 16, 0x10 and 020 alike, and text after the number is ignored. Zero, negative,
    // out-of-range or non-numeric values fall through to the platform's count.
    long long n = std::strtoll(v, &end, 0);
    if (end != v && errno == 0 && n > 0 && n <= 0x7FFFFFFF) return static_cast<int32_t>(n);
  }
  return plat::processor_count();
}

int64_t gen_time(int64_t* t) {
  int64_t now = plat::time_seconds();
  if (t != nullptr) *t = now;
  return now;
}

// No version of that other system runs here; each test gives its answer
// for a failed version query.
bool gen_is_win98_or_me() { return false; }
bool gen_is_xp_or_later() { return false; }
bool gen_is_vista_or_later() { return false; }
bool gen_is_win8_or_later() { return false; }

// ---------------------------------------------------------------- response files

namespace {
constexpr const char* kRemoveMarker = "-remove_atatfile";

// The arguments of a response file: one per line end (CR, LF or any run of
// them), leading blanks skipped, empty lines and the text after the last
// line end left out.
std::vector<std::string> atat_lines(const char* data, int64_t size) {
  std::vector<std::string> out;
  int64_t start = 0;
  for (int64_t i = 0; i < size; ++i) {
    if (data[i] != '\r' && data[i] != '\n') continue;
    int64_t b = start;
    while (b < i && (data[b] == ' ' || data[b] == '\t' || data[b] == '\v' || data[b] == '\f')) ++b;
    // Drops lines of blanks only; blanks after the text stay part of the argument.
    if (b < i) out.emplace_back(data + b, static_cast<size_t>(i - b));
    while (i + 1 < size && (data[i + 1] == '\r' || data[i + 1] == '\n')) ++i;
    start = i + 1;
  }
  return out;
}
}  // namespace

// Builds a new array from the arguments before the index, the file's lines and the arguments after
// it. With {p, @@f, x}, index 1 and lines a and b, the result is {p, a, b, x}, argc 4 and index 2.
// The old strings are carried over by pointer and the old array is not freed, so both arrays share
// them.
char** gen_expand_atat_file(const char* file, char** argv, int32_t* index, int32_t* argc) {
  if (file == nullptr || argv == nullptr || index == nullptr || argc == nullptr) return nullptr;
  char* data = nullptr;
  int64_t size = 0;
  if (gen_read_whole_file(file, &data, &size) != 0) return nullptr;
  std::vector<std::string> lines = atat_lines(data, size);
  gen_free_hook(data);
  bool remove = false;
  std::vector<char*> out;
  auto keep = [&](char* arg, bool line) {
    // The marker may stand in the file or among the arguments and is dropped either way. Only a
    // copy made from a line is freed, since the other strings came in with argv.
    if (gen_strequal_exact(arg, kRemoveMarker)) {
      remove = true;
      if (line) gen_free_hook(arg);
      return;
    }
    out.push_back(arg);
  };
  for (int32_t i = 0; i < *index && i < *argc; ++i) keep(argv[i], false);
  // Starts at the last argument kept before the file, so a file that adds nothing gives the
  // position just before the first following argument.
  int32_t last = static_cast<int32_t>(out.size()) - 1;
  for (const auto& l : lines) {
    size_t before = out.size();
    keep(gen_strdup(l.c_str()), true);
    if (out.size() > before) last = static_cast<int32_t>(out.size()) - 1;
  }
  for (int32_t i = *index + 1; i < *argc; ++i) keep(argv[i], false);
  auto** result = static_cast<char**>(gen_alloc_hook(out.size() + 1, sizeof(char*)));
  for (size_t i = 0; i < out.size(); ++i) result[i] = out[i];
  if (remove) gen_unlink(file);
  *argc = static_cast<int32_t>(out.size());
  *index = last;
  return result;
}

char** gen_expand_atat_args(char** argv, int32_t argc, int32_t* new_argc) {
  int32_t n = argc;
  char** current = argv;
  for (int32_t i = 1; i < n; ++i) {
    if (current[i] == nullptr || std::strncmp(current[i], "@@", 2) != 0) continue;
    int32_t index = i;
    char** next = gen_expand_atat_file(current[i] + 2, current, &index, &n);
    // A file that cannot be read leaves its @@ argument as it is.
    if (next == nullptr) continue;
    // Only arrays made by an earlier expansion are freed; the caller's argv stays intact and is
    // returned itself when nothing was expanded.
    if (current != argv) gen_free_hook(current);
    current = next;
    // After an empty file index is i - 1, and ++i then reaches the argument that moved into its
    // place.
    i = index;  // the expanded lines are not scanned again
  }
  if (new_argc != nullptr) *new_argc = n;
  return current;
}

void gen_write_atat_file(char** argv, int32_t limit) {
  if (argv == nullptr || argv[0] == nullptr) return;
  int64_t total = 0;
  for (char** p = argv; *p != nullptr; ++p) total += static_cast<int64_t>(std::strlen(*p)) + 1;
  // Each argument counts its length plus one for the line end; a total below limit leaves argv as
  // it was.
  if (total < limit) return;
  // The file is created exclusively and private: the temporary directory
  // is shared.
  char* name = nullptr;
  int fd = -1;
  for (int32_t tries = 0; tries < 1000 && fd < 0; ++tries) {
    gen_free_hook(name);
    name = gen_make_temp_name(nullptr, nullptr, "tmp");
    if (name == nullptr) ERROR_EXIT(1, "Can't even make a name for @@file\n");
    fd = plat::open_file(name, GEN_O_WRONLY | GEN_O_CREAT | GEN_O_EXCL | GEN_O_NOFOLLOW, 0600);
    // Only a name that is already taken is worth another try with a new one; any other error ends
    // the loop and is reported below.
    if (fd < 0 && errno != EEXIST) break;
  }
  FILE* f = fd >= 0 ? plat::stream_from_fd(fd, "w") : nullptr;
  if (f == nullptr) ERROR_EXIT(1, "Can't open %s for writing\n", name);
  // Written first so that gen_expand_atat_file deletes the file once it has read it.
  std::fputs(kRemoveMarker, f);
  std::fputc('\n', f);
  for (char** p = argv; *p != nullptr; ++p) {
    std::fputs(*p, f);
    std::fputc('\n', f);
  }
  std::fclose(f);
  argv[0] = gen_strcat2("@@", name);
  // argv[0] was not null, so a null-terminated array has this slot.
  argv[1] = nullptr;
  gen_free_hook(name);
}

const void* gen_sys_identity(const void* p) { return p; }
int gen_sys_zero() { return 0; }
