// Directory iteration, listing and search; file age and existence;
// temporary directory, names and files; file identity.
#include "base/files/gendir.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/files/genfile_private.h"
#include "base/files/genpath.h"
#include "base/files/genvpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "platform/plat_dir.h"
#include "platform/plat_file.h"

namespace gp = genfile_private;

// ---------------------------------------------------------------- iteration

bool gen_dir_iter_open(gen_dir_iter* it, const char* dir) {
  // The iterator is cleared before dir is checked, so it can be closed even after a failed open.
  // The directory itself is opened by the first step, not here.
  if (it == nullptr) return false;
  *it = gen_dir_iter{};
  if (dir == nullptr || gen_is_directory(dir) == 0) return false;
  it->dir = gen_strdup(dir);
  it->skip_dots = 1;
  return true;
}

// Replaces the extension filter that gen_dir_iter_next applies to files. The old copy is freed
// before ext is copied, so ext must not be the pointer an earlier call returned.
const char* gen_dir_iter_set_filter(gen_dir_iter* it, bool dirs_only, const char* ext) {
  it->dirs_only = dirs_only;
  gen_free_hook(it->ext_filter);
  it->ext_filter = gen_strdup(ext);
  return it->ext_filter;
}

void gen_dir_iter_set_options(gen_dir_iter* it, bool skip_dirs, bool skip_dots, bool skip_vcs) {
  it->skip_dirs = skip_dirs;
  it->skip_dots = skip_dots;
  it->skip_vcs = skip_vcs;
}

// Steps to the next entry without any filter. The name and path belong to the iterator and last
// only until the next step or the close, so callers that keep them must copy them.
const char* gen_dir_iter_next_raw(gen_dir_iter* it) {
  if (it == nullptr || it->dir == nullptr) return nullptr;
  it->name = nullptr;
  it->is_dir = 0;
  gen_free_hook(it->path);
  it->path = nullptr;
  // find_data doubles as the mark that the search has begun. It is set even when open_dir fails,
  // so later steps return null without trying to open the directory again.
  if (it->find_data == nullptr) {
    // First step: the find data exists from now on, the search only when it
    // could start.
    it->find_data = gen_strdup("");
    it->handle = plat::open_dir(it->dir);
  }
  if (it->handle == nullptr) return nullptr;
  bool is_dir = false;
  const char* name = plat::read_dir(it->handle, &is_dir);
  if (name == nullptr) return nullptr;
  gen_free_hook(it->find_data);
  it->find_data = gen_strdup(name);
  // name points into find_data and is not an allocation of its own, which is why the close does
  // not free it.
  it->name = it->find_data;
  it->path = gen_path_resolve(it->dir, it->name);
  it->is_dir = is_dir;
  return it->name;
}

// Repeats raw steps until an entry passes the filters. Files are tested against dirs_only and the
// extension; directories ignore the extension and have skip tests of their own.
const char* gen_dir_iter_next(gen_dir_iter* it) {
  while (const char* name = gen_dir_iter_next_raw(it)) {
    if (!it->is_dir) {
      if (it->dirs_only) continue;
      if (it->ext_filter != nullptr && !gen_has_extension(name, it->ext_filter)) continue;
      return name;
    }
    if (it->skip_dirs) continue;
    if (it->skip_dots && (gen_strequal_exact(name, ".") || gen_strequal_exact(name, "..")))
      continue;
    // This is reached for directories only, so a plain file named CVS is still returned.
    if (it->skip_vcs && (gen_strequal_exact(name, "CVS") || gen_strequal_exact(name, ".svn")))
      continue;
    return name;
  }
  return nullptr;
}

void gen_dir_iter_close(gen_dir_iter* it) {
  if (it == nullptr) return;
  gen_free_hook(it->dir);
  gen_free_hook(it->find_data);
  gen_free_hook(it->path);
  gen_free_hook(it->ext_filter);
  // The handle is still null if no step was taken or the directory could not be opened.
  plat::close_dir(it->handle);
  *it = gen_dir_iter{};
}

// Returns the number of entries, unfiltered, and with names set also an allocated array of copied
// strings that the caller owns. With no entries or a failed open the array is null and the count
// 0.
int32_t gen_list_dir(const char* dir, char*** names) {
  if (names != nullptr) *names = nullptr;
  gen_dir_iter it;
  if (!gen_dir_iter_open(&it, dir)) return 0;
  int32_t count = 0, slots = 0;
  char** list = nullptr;
  while (const char* name = gen_dir_iter_next_raw(&it)) {
    if (names != nullptr) {
      // One slot is kept for the closing null. With 32 slots the array grows when count reaches
      // 31, before entry 31 and the null at 32 are written.
      if (count + 1 >= slots) {
        slots = slots == 0 ? 32 : slots * 2;
        list = static_cast<char**>(
            gen_realloc_array(list, static_cast<uint64_t>(slots), sizeof(char*)));
      }
      list[count] = gen_strdup(name);
      list[count + 1] = nullptr;
    }
    ++count;
  }
  gen_dir_iter_close(&it);
  if (names != nullptr) *names = list;
  return count;
}

// Looks in dir itself first, then depth first through its subdirectories, and returns the first
// match as a string the caller owns. name must be a bare file name: gen_basename has to return the
// very same pointer.
char* gen_find_file_in_tree(const char* dir, const char* name, int32_t access_mode, bool recurse) {
  if (dir == nullptr || name == nullptr || *name == '\0' || gen_basename(name) != name)
    return nullptr;
  char* cand = gen_path_join(dir, name);
  // A directory of the right name is not a match, and the search goes on below.
  if (V_access(cand, access_mode) == 0 && gen_is_directory(cand) != 1) return cand;
  gen_free_hook(cand);
  if (!recurse) return nullptr;
  char* found = nullptr;
  gen_dir_iter it;
  if (!gen_dir_iter_open(&it, dir)) return nullptr;
  while (found == nullptr && gen_dir_iter_next(&it) != nullptr)
    if (it.is_dir) found = gen_find_file_in_tree(it.path, name, access_mode, true);
  gen_dir_iter_close(&it);
  return found;
}

// Returns 1 only for a directory that was read and held nothing but the dot entries. A missing one
// gives 0.
int gen_dir_is_empty(const char* dir) {
  gen_dir_iter it;
  if (!gen_dir_iter_open(&it, dir)) return 0;
  bool empty = true;
  while (const char* name = gen_dir_iter_next_raw(&it)) {
    if (!gen_strequal_exact(name, ".") && !gen_strequal_exact(name, "..")) {
      empty = false;
      break;
    }
  }
  // A directory that could not be read is not known to be empty.
  if (it.handle == nullptr) empty = false;
  gen_dir_iter_close(&it);
  return empty ? 1 : 0;
}

int gen_dir_is_empty2(const char* dir) { return gen_dir_is_empty(dir); }

// ---------------------------------------------------------------- age and existence

int gen_file_is_newer(const char* a, const char* b) {
  gen_stat_record sa, sb;
  if (gen_stat64(a, &sa) != 0) return -1;
  if (gen_stat64(b, &sb) != 0) return 1;
  return sa.mtime > sb.mtime ? 1 : 0;
}

// An unreadable path gives -1, which is also nonzero, so callers should test for a result above 0.
int gen_file_newer_than(const char* path, int64_t time) {
  gen_stat_record st;
  if (gen_stat64(path, &st) != 0) return -1;
  return st.mtime > time ? 1 : 0;
}

int gen_copy_file_times(const char* from, const char* to) {
  // errno is put back on failure too, so only the return value reports an error.
  int saved = errno;
  gen_stat_record st;
  int rc = gen_stat64(from, &st) != 0 ? -1 : gen_set_file_times(to, st.atime, st.mtime, false);
  errno = saved;
  return rc;
}

int gen_file_exists(const char* path) {
  // The access check sets errno when the path is missing, which is an ordinary answer here, so the
  // caller's value is restored.
  int saved = errno;
  int r = path != nullptr && V_access(path, plat::kAccessExists) == 0 ? 1 : 0;
  errno = saved;
  return r;
}

// ---------------------------------------------------------------- temporary names

gen_temp_dir_fn gen_temp_dir_hook = gen_get_temp_dir;

namespace {

char* g_temp_dir = nullptr;  // the cache, always an owned copy
uint32_t g_counter = 0;
// Twenty bits are four base-32 digits, the room for the counter in the template; the largest
// counter is vvvv.
constexpr uint32_t kCounterMax = 0xFFFFF;
constexpr int32_t kNameMax = V_PATH_MAX - 1;
const char kDigits32[] = "0123456789abcdefghijklmnopqrstuv";
const char kTemplate[] = "qx_XXXXXXXxxxx.yyy";
constexpr size_t kCounterTail = 8;  // "xxxx.yyy" follows the process id

bool readable(const char* dir) { return dir != nullptr && V_access(dir, plat::kAccessRead) == 0; }

// The lowest five bits come first and later digits go in front, so 33 gives 11. The loop body runs
// at least once, so zero gives 0 and not an empty string.
std::string base32(uint32_t v) {
  std::string s;
  do {
    s.insert(s.begin(), kDigits32[v & 31]);
    v >>= 5;
  } while (v != 0);
  return s;
}

// The long scheme in the directory itself; names of the second and third
// directories (may be null) take the same counter and must be free too.
char* make_name(const char* directory, char* buffer, const char* suffix, const char* dir2,
                char* buf2, const char* dir3, char* buf3) {
  // A leading dot is dropped because the stem or the counter already ends in one, so .o and o give
  // the same name.
  if (suffix == nullptr) suffix = "";
  if (*suffix == '.') ++suffix;
  const char* fixed = gen_getenv("BUILDER_TEMPORARY_NAME", nullptr);
  auto stem_in = [&](const char* d, size_t* counter_at) {
    std::string stem;
    char* j = gen_path_join(d, fixed != nullptr ? fixed : kTemplate);
    stem = j != nullptr ? j : "";
    gen_free_hook(j);
    if (fixed != nullptr) {
      // The fixed name ends in a dot so that the suffix can follow it. The counter position is the
      // start of the base name, so counted names keep only the directory and replace the fixed
      // name.
      if (stem.empty() || stem.back() != '.') stem += '.';
      *counter_at = static_cast<size_t>(gen_basename(stem.c_str()) - stem.c_str());
    } else {
      // The position is counted from the end, since the length of the directory part varies. Seven
      // digits of five bits cover all 32 bits of the process id: 1234 becomes 000016i.
      size_t at = stem.size() - (sizeof kTemplate - 1) + 3;
      uint32_t pid = static_cast<uint32_t>(gen_getpid());
      for (int i = 0; i < 7; ++i) stem[at + i] = kDigits32[(pid >> (30 - 5 * i)) & 31];
      *counter_at = stem.size() - kCounterTail;
    }
    return stem;
  };
  size_t at1 = 0, at2 = 0, at3 = 0;
  std::string s1 = stem_in(directory, &at1);
  std::string s2 = dir2 != nullptr ? stem_in(dir2, &at2) : "";
  std::string s3 = dir3 != nullptr ? stem_in(dir3, &at3) : "";
  // The fixed name is tried first, in addition to the counted ones.
  uint32_t total = kCounterMax + (fixed != nullptr ? 1 : 0);
  for (uint32_t tries = 0; tries < total; ++tries) {
    std::string n1, n2, n3;
    if (fixed != nullptr && tries == 0) {
      n1 = s1 + suffix;
      n2 = s2 + suffix;
      n3 = s3 + suffix;
    } else {
      // The counter is shared by all calls in the process, so the next call gets another name even
      // if this one was not used yet. With process id 1234 and suffix o, counter 1 gives
      // qx_000016i1.o.
      if (++g_counter > kCounterMax) g_counter = 1;
      std::string digits = base32(g_counter) + ".";
      n1 = s1.substr(0, at1) + digits + suffix;
      if (dir2 != nullptr) n2 = s2.substr(0, at2) + digits + suffix;
      if (dir3 != nullptr) n3 = s3.substr(0, at3) + digits + suffix;
    }
    if (gen_file_exists(n1.c_str()) || (dir2 != nullptr && gen_file_exists(n2.c_str()))) continue;
    if (buffer != nullptr || buf2 != nullptr || buf3 != nullptr) {
      // Caller-supplied buffers hold V_PATH_MAX bytes.
      if (n1.size() > kNameMax || n2.size() > kNameMax || n3.size() > kNameMax) return nullptr;
    }
    if (buf2 != nullptr && dir2 != nullptr) std::memcpy(buf2, n2.c_str(), n2.size() + 1);
    if (buf3 != nullptr && dir3 != nullptr) std::memcpy(buf3, n3.c_str(), n3.size() + 1);
    // Without a buffer the caller owns the returned copy; otherwise the result is buffer itself.
    if (buffer == nullptr) return gen_strdup(n1.c_str());
    std::memcpy(buffer, n1.c_str(), n1.size() + 1);
    return buffer;
  }
  return nullptr;
}

// The short names of a directory in order: "qx%04Xaa", "qx%04Xab", ... as
// far as "qx%04X99". Calls try(name) on each until it returns true; the
// accepted name, or empty.
template <typename Try>
std::string short_names(const char* dir, Try try_name) {
  // A positive result from try_name accepts the name, 0 moves on to the next and a negative one
  // gives up. There are 36 * 36 = 1296 candidates, and the low 16 bits of the process id go into
  // each: 70000 gives qx1170aa first.
  const char* directory = gen_temp_dir_hook(dir);
  char base[16];
  gen_snprintf(base, sizeof base, "qx%04Xaa", static_cast<uint32_t>(gen_getpid()) & 0xFFFFu);
  char* j = gen_path_join(directory, base);
  std::string name = j != nullptr ? j : "";
  gen_free_hook(j);
  if (name.size() < 2) return "";
  static const char kSteps[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  constexpr int kStepCount = sizeof kSteps - 1;
  for (int hi = 0; hi < kStepCount; ++hi) {
    for (int lo = 0; lo < kStepCount; ++lo) {
      name[name.size() - 2] = kSteps[hi];
      name[name.size() - 1] = kSteps[lo];
      int r = try_name(name);
      if (r > 0) return name;
      if (r < 0) return "";
    }
  }
  return "";
}

uint64_t g_random_state = 0;

// Unpredictable enough for names that are created exclusively anyway.
char random_name_char() {
  static const char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  if (g_random_state == 0) {
    g_random_state =
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    g_random_state ^= static_cast<uint64_t>(gen_getpid()) * 0x9E3779B97F4A7C15u;
    // The shifts below would keep a zero state at zero forever, and zero also means not seeded
    // yet.
    g_random_state |= 1;
  }
  g_random_state ^= g_random_state << 13;
  g_random_state ^= g_random_state >> 7;
  g_random_state ^= g_random_state << 17;
  return kChars[g_random_state % (sizeof kChars - 1)];
}

}  // namespace

const char* gen_get_temp_dir(const char* preferred) {
  // The cache answers only calls without a preference. Any other call frees it and chooses again,
  // so earlier results become invalid and preferred must not be one of them.
  if (g_temp_dir != nullptr && preferred == nullptr) return g_temp_dir;
  gen_free_hook(g_temp_dir);
  g_temp_dir = nullptr;
  const char* choice = gen_getenv("TMP", nullptr);
  // Each test falls through to the next choice when the last one is unset or unreadable. TMP and
  // TEMP come before the caller's preference, and TMPDIR comes after it.
  if (!readable(choice)) choice = gen_getenv("TEMP", nullptr);
  if (!readable(choice)) choice = preferred;
  if (!readable(choice)) choice = gen_getenv("TMPDIR", nullptr);
  if (!readable(choice)) choice = readable("/tmp") ? "/tmp" : ".";
  g_temp_dir = gen_strdup(choice);
  return g_temp_dir;
}

char* gen_make_temp_name(const char* dir, char* buffer, const char* suffix) {
  return make_name(gen_temp_dir_hook(dir), buffer, suffix, nullptr, nullptr, nullptr, nullptr);
}

char* gen_make_temp_name2(const char* dir, char* buffer, const char* suffix, const char* second_dir,
                          char* second, const char* third_dir, char* third) {
  return make_name(gen_temp_dir_hook(dir), buffer, suffix, second_dir, second, third_dir, third);
}

// Places the name in the directory of file, without going through the temporary directory hook. A
// null file falls back to the temporary directory.
char* gen_make_temp_name_near(const char* file, const char* suffix) {
  if (file == nullptr) return gen_make_temp_name(nullptr, nullptr, suffix);
  char* dir = gen_dirname(file);
  char* name =
      make_name(dir != nullptr ? dir : "", nullptr, suffix, nullptr, nullptr, nullptr, nullptr);
  gen_free_hook(dir);
  return name;
}

char* gen_make_temp_name_short(const char* dir) {
  std::string name = short_names(dir, [](const std::string& n) {
    gen_stat_record st;
    // A name counts as free when it cannot be read by stat. Nothing is created, so that is left to
    // the caller.
    return gen_stat64(n.c_str(), &st) == 0 ? 0 : 1;
  });
  return name.empty() ? nullptr : gen_strdup(name.c_str());
}

char* gen_make_temp_dir(const char* dir, uint32_t /*mode*/) {
  // Created private in a shared directory; a name taken meanwhile by
  // another process moves on to the next.
  std::string name = short_names(dir, [](const std::string& n) {
    // Creating the directory is itself the test for a free name, so no other process can take it
    // in between. Errors other than EEXIST stop the search, and the mode argument is ignored in
    // favour of 0700.
    if (plat::mkdir_path(n.c_str(), 0700) == 0) return 1;
    return errno == EEXIST ? 0 : -1;
  });
  return name.empty() ? nullptr : gen_strdup(name.c_str());
}

// Replaces the final XXXXXX in place, so path_template must be writable, and on success it holds
// the name of the open file. On failure the template has its original text again and the result is
// -1.
int gen_open_temp_file(char* path_template) {
  if (path_template == nullptr) return -1;
  size_t n = std::strlen(path_template);
  if (n < 6 || std::strcmp(path_template + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return -1;
  }
  char* copy = gen_strdup(path_template);
  int fd = -1;
  int32_t failures = 0, taken = 0;
  // Names already taken have a limit of 1000 tries; any other error gives up after three.
  while (fd < 0 && failures < 3 && taken < 1000) {
    for (size_t i = n - 6; i < n; ++i) path_template[i] = random_name_char();
    fd = plat::open_file(path_template, GEN_O_RDWR | GEN_O_CREAT | GEN_O_EXCL | GEN_O_NOFOLLOW,
                         0600);
    if (fd >= 0) break;
    int saved = errno;
    std::memcpy(path_template, copy, n + 1);
    errno = saved;
    if (saved == EEXIST)
      ++taken;
    else
      ++failures;
  }
  gen_free_hook(copy);
  return fd;
}

FILE* gen_fopen_temp_file(char* path_template, const char* mode) {
  if (mode == nullptr) return nullptr;
  int fd = gen_open_temp_file(path_template);
  if (fd < 0) return nullptr;
  FILE* f = plat::stream_from_fd(fd, mode);
  if (f == nullptr) {
    // The file already exists under the name now in path_template, so it is closed and removed.
    // Both calls may change errno, which should still tell why the stream failed.
    int saved = errno;
    plat::close_fd(fd);
    plat::unlink_path(path_template);
    errno = saved;
  }
  return f;
}

// ---------------------------------------------------------------- identity

namespace {
// An absolute, canonical form without a trailing separator.
std::string canonical(const char* path) {
  std::string abs = path;
  if (!gen_path_is_absolute(path)) {
    // If the current directory cannot be read, the relative path is used as it is.
    char cwd[V_PATH_MAX * 4];
    if (plat::current_dir(cwd, sizeof cwd)) abs = std::string(cwd) + "/" + path;
  }
  for (char& c : abs)
    if (c == '\\') c = '/';
  // V_compath gets a writable, terminated copy, so abs is not changed by it.
  std::vector<char> buf(abs.begin(), abs.end());
  buf.push_back('\0');
  std::string out = V_compath(buf.data());
  // The size test keeps a lone / for the root directory.
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}
}  // namespace

// Equal strings match without touching the disk, even if nothing exists there. If both paths
// exist, device and inode decide, so links to one file match. If only one exists they differ, and
// if neither does, the canonical spellings are compared.
bool gen_same_file(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (gen_strequal_exact(a, b)) return true;
  plat::FileStat sa, sb;
  bool ha = plat::stat_path(a, &sa) == 0, hb = plat::stat_path(b, &sb) == 0;
  if (ha && hb) return sa.dev == sb.dev && sa.ino == sb.ino;
  if (ha != hb) return false;
  return canonical(a) == canonical(b);
}

// Different base names answer false without any file access. Two hard links with different names
// are therefore different here, though gen_same_file calls them the same. An empty base name, as
// after a trailing separator, goes to the full comparison.
bool gen_same_file_quick(const char* a, const char* b) {
  if (a != nullptr && b != nullptr) {
    const char* la = gen_basename(a);
    const char* lb = gen_basename(b);
    if (*la != '\0' && *lb != '\0' && !gen_strequal_exact(la, lb)) return false;
  }
  return gen_same_file(a, b);
}
