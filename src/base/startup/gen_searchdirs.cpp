#include "base/startup/gen_searchdirs.h"

#include <cstring>

#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/files/genvpath.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

constexpr int32_t kMaxEntries = 128;
constexpr int32_t kFreshCapacity = 129;
constexpr int32_t kGrowBy = 138;

char** g_dirs = nullptr;
char** g_written = nullptr;
int32_t g_count = 0;
int32_t g_capacity = 0;
bool g_typed = false;
bool g_viewpath_split = false;

inline bool is_sep(char c) { return gen_is_path_separator(static_cast<unsigned char>(c)) != 0; }
inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Grows both arrays (zeroed beyond the old size) to n entries.
void grow(char*** dirs, char*** written, int32_t old_n, int32_t n) {
  auto** d = static_cast<char**>(gen_alloc_hook(n, sizeof(char*)));
  auto** w = static_cast<char**>(gen_alloc_hook(n, sizeof(char*)));
  std::memset(d, 0, sizeof(char*) * n);
  std::memset(w, 0, sizeof(char*) * n);
  if (*dirs != nullptr && old_n > 0) std::memcpy(d, *dirs, sizeof(char*) * old_n);
  if (*written != nullptr && old_n > 0) std::memcpy(w, *written, sizeof(char*) * old_n);
  gen_free_hook(*dirs);
  gen_free_hook(*written);
  *dirs = d;
  *written = w;
}

}  // namespace

bool gen_is_drive_path(const char* path) {
  if (path == nullptr || !is_letter(path[0]) || path[1] != ':') return false;
  if (path[2] == '\0') return true;
  const char* backslash = std::strchr(path, '\\');
  const char* colon_bs = std::strstr(path, ":\\");
  return backslash != nullptr && colon_bs != nullptr && backslash == colon_bs + 1;
}

char* gen_path_under(const char* directory, const char* path) {
  if (directory == nullptr || path == nullptr) return nullptr;
  bool fold = gen_is_drive_path(directory);
  size_t i = 0;
  while (directory[i] != '\0' && path[i] != '\0' &&
         (fold ? lower(directory[i]) == lower(path[i]) : directory[i] == path[i]))
    ++i;
  for (const char* d = directory + i; *d != '\0'; ++d)
    if (!is_sep(*d)) return nullptr;
  const char* rest = path + i;
  if (*rest != '\0' && !is_sep(*rest) && !(i > 0 && is_sep(path[i - 1]))) return nullptr;
  while (is_sep(*rest)) ++rest;
  return gen_strdup(*rest == '\0' ? "." : rest);
}

int32_t gen_parse_dir_list(const char* text, bool normalise, char*** directories,
                           char*** written_texts, bool* typed_flag, bool resolve, int32_t start,
                           int32_t* capacity, int32_t** index_map, int32_t* map_count) {
  if (text == nullptr || text[0] == '\0') return start;
  if (capacity == nullptr) {
    *directories = nullptr;
    *written_texts = nullptr;
    grow(directories, written_texts, 0, kFreshCapacity);
  } else if (*capacity - start < kFreshCapacity) {
    grow(directories, written_texts, *capacity, start + kGrowBy);
    *capacity = start + kGrowBy;
  }
  char** dirs = *directories;
  char** written = *written_texts;

  int32_t* map = nullptr;
  if (index_map != nullptr) {
    int32_t n = 1;
    for (const char* p = text; *p != '\0'; ++p)
      if (*p == ';' || *p == ',') ++n;
    if (n > kMaxEntries) n = kMaxEntries;
    map = static_cast<int32_t*>(gen_alloc_hook(n, sizeof(int32_t)));
    for (int32_t i = 0; i < n; ++i) map[i] = -1;
    *index_map = map;
    if (map_count != nullptr) *map_count = n;
  }

  char* copy = gen_strdup(text);
  int32_t count = start;
  int32_t entry = 0;
  char* p = copy;
  while (p != nullptr && count - start < kMaxEntries && entry < kMaxEntries) {
    char* end = p + std::strcspn(p, ";,");
    char* next = *end != '\0' ? end + 1 : nullptr;
    *end = '\0';
    // Trailing separators go, but a root stays a root.
    size_t n = std::strlen(p);
    while (n > 1 && is_sep(p[n - 1])) p[--n] = '\0';
    if (n == 0) {
      if (map != nullptr) map[entry] = -2;
    } else {
      char full[V_PATH_MAX];
      int32_t slot = count;
      if (resolve && V_resolve_node(p, full)) {
        dirs[slot] = gen_strdup(full);
      } else {
        if (map != nullptr) {
          for (int32_t j = 0; j < count; ++j)
            if (dirs[j] != nullptr && gen_strequal(dirs[j], p)) {
              map[entry] = j;
              slot = j;
              break;
            }
        }
        gen_free_hook(slot < count ? dirs[slot] : nullptr);
        dirs[slot] = gen_strdup(p);
        if (typed_flag != nullptr) *typed_flag = true;
      }
      if (slot < count) {
        gen_free_hook(written[slot]);
        written[slot] = nullptr;
      }
      if (gen_path_is_absolute(p) && std::strcmp(p, dirs[slot]) != 0) written[slot] = gen_strdup(p);
      if (normalise) gen_path_normalize(dirs[slot]);
      if (slot == count) ++count;
    }
    ++entry;
    p = next;
  }
  gen_free_hook(copy);
  dirs[count] = nullptr;
  written[count] = nullptr;
  return count;
}

void gen_clear_search_dirs() {
  for (int32_t i = 0; i < g_count; ++i) {
    gen_free_hook(g_dirs[i]);
    gen_free_hook(g_written[i]);
  }
  gen_free_hook(g_dirs);
  gen_free_hook(g_written);
  g_dirs = nullptr;
  g_written = nullptr;
  g_count = 0;
  g_capacity = 0;
  g_typed = false;
}

int32_t gen_set_search_dirs(const char* text, bool normalise) {
  gen_clear_search_dirs();
  g_count = gen_parse_dir_list(text, normalise, &g_dirs, &g_written, &g_typed, true, 0, &g_capacity,
                               nullptr, nullptr);
  return g_count;
}

int32_t gen_add_search_dirs(const char* text, bool normalise, bool keep, int32_t** index_map,
                            int32_t* map_count) {
  if (index_map != nullptr) *index_map = nullptr;
  if (map_count != nullptr) *map_count = 0;
  if (!keep) gen_clear_search_dirs();
  int32_t before = g_count;
  g_count = gen_parse_dir_list(text, normalise, &g_dirs, &g_written, &g_typed, false, g_count,
                               &g_capacity, index_map, map_count);
  return g_count - before;
}

int32_t gen_get_search_dirs(char*** directories, char*** written_texts) {
  if (directories != nullptr) *directories = g_dirs;
  if (written_texts != nullptr) *written_texts = g_written;
  return g_count;
}

char* gen_search_dirs_split(const char* path, int32_t* index, char** directories,
                            char** written_texts, int32_t count, int32_t typed_override) {
  if (index != nullptr) *index = -1;
  if (path == nullptr) return nullptr;
  if (g_viewpath_split && V_is_active()) {
    char* r = V_locate(path);
    if (r != nullptr && index != nullptr) *index = 0;
    return r;
  }
  if (count <= 0 || directories == nullptr) return nullptr;
  bool typed = typed_override >= 0 ? typed_override != 0 : g_typed;
  char* full = nullptr;
  if (!typed && !gen_path_is_absolute(path)) {
    full = gen_path_join(gen_getcwd(), path);
    gen_path_normalize(full);
  }
  const char* p = full != nullptr ? full : path;
  char* result = nullptr;
  for (int32_t i = 0; i < count && result == nullptr; ++i) {
    result = gen_path_under(directories[i], p);
    if (result == nullptr && written_texts != nullptr && written_texts[i] != nullptr)
      result = gen_path_under(written_texts[i], p);
    if (result != nullptr && index != nullptr) *index = i;
  }
  gen_free_hook(full);
  return result;
}

char* gen_search_dirs_lookup(const char* path, int32_t* index) {
  return gen_search_dirs_split(path, index, g_dirs, g_written, g_count, -1);
}

void gen_search_dirs_use_viewpath() { g_viewpath_split = true; }
