// Path functions.
#include "base/files/genpath.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/files/genprog.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"

namespace {

char g_separator = '/';

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_alpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool has_drive(const char* p) { return is_alpha(p[0]) && p[1] == ':'; }

char* dup(const std::string& s) { return gen_strdup(s.c_str()); }

const char* skip_dot(const char* ext) { return ext != nullptr && *ext == '.' ? ext + 1 : ext; }

// The last component of p (after its last separator).
const char* last_component(const char* p) {
  const char* b = p;
  for (const char* q = p; *q != '\0'; ++q)
    if (is_sep(*q)) b = q + 1;
  return b;
}

// The '.' that starts the extension of the last component, or null.
const char* extension_dot(const char* p) { return std::strrchr(last_component(p), '.'); }

// The component of s starting at i: its end (the next '/' or the end).
size_t comp_end(const std::string& s, size_t i) {
  size_t e = s.find('/', i);
  return e == std::string::npos ? s.size() : e;
}

bool comp_is(const std::string& s, size_t i, const char* what) {
  size_t e = comp_end(s, i);
  return s.compare(i, e - i, what) == 0 && e - i == std::strlen(what);
}

// Folds "." and ".." components of part, components separated by '/'.
void fold(std::string& part) {
  // c marks the start of the component in hand. Where a removal may bring a name further left next
  // to a "..", it returns to 0. For a/b/../../c: b/.. goes, giving a//../c; the empty component
  // goes, giving a/../c; then a/.. and the leading slash go, leaving c.
  size_t c = 0;
  while (c < part.size() && part.find('/', c) != std::string::npos) {
    if (part[c] == '/') {  // an empty component
      part.erase(c, 1);
      c = 0;
      continue;
    }
    size_t slash = comp_end(part, c);
    size_t next = slash + 1;
    bool next_exists = slash < part.size();
    if (next_exists && next <= part.size() && comp_is(part, next, ".")) {
      part.erase(slash, 2);
      continue;
    }
    // A ".." that nothing precedes has to stay. Without this step ahead of the last rule, ../..
    // would fold to nothing.
    if (comp_is(part, c, "..")) {
      c = next;
      continue;
    }
    // A "." names no directory that ".." could cancel, so only the dot goes: ./../a becomes ../a.
    if (comp_is(part, c, ".") && next_exists && comp_is(part, next, "..")) {
      part.erase(c, 2);
      c = 0;
      continue;
    }
    if (next_exists && comp_is(part, next, "..")) {
      size_t end = comp_end(part, next);
      part.erase(c, end - c);
      c = 0;
      continue;
    }
    c = next;
  }
}

// Whether folding can change the part: two of '.' and '/' side by side,
// a leading "./" passed over.
bool needs_fold(const std::string& part) {
  size_t i = part.compare(0, 2, "./") == 0 ? 2 : 0;
  for (; i + 1 < part.size(); ++i) {
    bool a = part[i] == '.' || part[i] == '/';
    bool b = part[i + 1] == '.' || part[i + 1] == '/';
    if (a && b) return true;
  }
  return false;
}

}  // namespace

char gen_set_path_separator(char c) {
  if (c == '/' || c == '\\') g_separator = c;
  return c;
}

char gen_get_path_separator() { return g_separator; }

// ---------------------------------------------------------------- normalisation

void gen_path_normalize_ex(char* path, int convert) {
  if (path == nullptr) return;
  std::string s = path;
  // Length of the prefix that folding must not touch. For //host/share/../x it is 6, the end of
  // //host, so the result is //host/x. A drive such as c: takes 2 and its letter becomes upper
  // case. Without convert it stays 0.
  size_t root = 0;
  if (convert) {
    for (char& c : s)
      if (c == '\\') c = '/';
    if (s.compare(0, 2, "//") == 0) {
      size_t e = s.find('/', 2);
      root = e == std::string::npos ? s.size() : e;
    } else if (s.size() >= 2 && has_drive(s.c_str())) {
      s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
      root = 2;
    }
  }
  bool absolute = root < s.size() && s[root] == '/';
  size_t start = absolute ? root + 1 : root;
  std::string part = s.substr(start);
  if (needs_fold(part)) {
    bool kept_trailing = part.size() > 1 && part.back() == '/';
    fold(part);
    // Above the root there is nothing, so leading ".." components go: /../../a becomes /a.
    if (absolute) {
      while (part == ".." || part.compare(0, 3, "../") == 0) part.erase(0, part == ".." ? 2 : 3);
    }
    // Folding a/b/.. leaves a/, whose slash was not at the end of the input and is taken off;
    // a/b/../ keeps one.
    if (!kept_trailing && part.size() > 1 && part.back() == '/') part.pop_back();
  }
  s = s.substr(0, start) + part;
  if (convert && g_separator != '/') {
    for (char& c : s)
      if (c == '/') c = g_separator;
  }
  // Folding never lengthens the path.
  std::memcpy(path, s.c_str(), s.size() + 1);
}

void gen_path_normalize(char* path) { gen_path_normalize_ex(path, 1); }
void gen_path_normalize2(char* path) { gen_path_normalize_ex(path, 1); }
void gen_path_normalize_plain(char* path) { gen_path_normalize_ex(path, 0); }

char* gen_strcpy_left(char* dst, const char* src) {
  std::memmove(dst, src, std::strlen(src) + 1);
  return dst;
}

// ---------------------------------------------------------------- joining

char* gen_path_join(const char* dir, const char* name) {
  // An absolute name wins and dir is dropped, but one with a leading ~ is appended: d and ~/x give
  // d/~/x. gen_path_resolve returns such a name alone. The early results here are copies that are
  // not normalised.
  if ((name != nullptr && name[0] != '~' && gen_path_is_absolute(name)) || dir == nullptr ||
      *dir == '\0')
    return gen_strdup(name);
  std::string s = dir;
  if (name != nullptr && *name != '\0') {
    if (!is_sep(s.back())) s += g_separator;
    s += name;
  }
  char* out = dup(s);
  gen_path_normalize(out);
  // Names can cancel out, as a and .. do; the current directory is then returned as a dot, not as
  // an empty path.
  if (*out == '\0') {
    gen_free_hook(out);
    out = gen_strdup(".");
  }
  return out;
}

char* gen_path_join2(const char* dir, const char* name) { return gen_path_join(dir, name); }

// Takes over dir and frees it, after the join has read it; the caller goes on with the result.
char* gen_path_append(char* dir, const char* name) {
  char* out = gen_path_join(dir, name);
  gen_free_hook(dir);
  return out;
}

char* gen_path_resolve(const char* base, const char* name) {
  if (name == nullptr || *name == '\0') return gen_strdup(base);
  if (base == nullptr || *base == '\0' || gen_path_is_absolute(name)) return gen_strdup(name);
  return gen_path_join(base, name);
}

char* gen_path_resolve_replace(char* base, const char* name) {
  char* out = gen_path_resolve(base, name);
  gen_free_hook(base);
  return out;
}

char* gen_path_resolve3(const char* a, const char* b, const char* c) {
  char* ab = gen_path_resolve(a, b);
  char* out = gen_path_resolve(ab, c);
  gen_free_hook(ab);
  return out;
}

char* gen_path_resolve_join(const char* a, const char* b, const char* c) {
  char* ab = gen_path_resolve(a, b);
  char* out = gen_path_join(ab, c);
  gen_free_hook(ab);
  return out;
}

char* gen_path_resolve3_join(const char* a, const char* b, const char* c, const char* d) {
  char* abc = gen_path_resolve3(a, b, c);
  char* out = gen_path_join(abc, d);
  gen_free_hook(abc);
  return out;
}

namespace {
// Skips the directories both paths share, then goes up once for each component left of dir. From
// /a/b/c to /a/d the rests are b/c and d, the depth is 2 and the result ../../d. Null means no
// shared directory or more than max_up steps.
char* relative_once(const char* dir, const char* target, int32_t max_up) {
  const char* a = dir;
  const char* b = target;
  if (!gen_path_skip_common_dirs(&a, &b)) return nullptr;
  if (*a == '\0') return gen_strdup(*b != '\0' ? b : ".");
  if (max_up == 0) return nullptr;
  int32_t n = gen_path_depth(a);
  if (n > max_up || gen_path_is_absolute(a)) return nullptr;
  std::string ups;
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) ups += g_separator;
    ups += "..";
  }
  return gen_path_join(ups.c_str(), b);
}
}  // namespace

// The first attempt needs absolute paths that share a directory. With retry_full, a failure of it
// leads to another with full path names, under the same max_up.
char* gen_path_relative(const char* dir, const char* target, int retry_full, int32_t max_up) {
  if (dir == nullptr || target == nullptr) return nullptr;
  char* r = relative_once(dir, target, max_up);
  if (r != nullptr || !retry_full) return r;
  char* fd = gen_get_full_path_name(dir);
  char* ft = gen_get_full_path_name(target);
  r = relative_once(fd, ft, max_up);
  gen_free_hook(fd);
  gen_free_hook(ft);
  return r;
}

char* gen_path_make_name(const char* dir, const char* name, const char* suffix, const char* ext) {
  if (name == nullptr) return gen_path_join(dir, ext);
  std::string s;
  if (dir != nullptr && *dir != '\0') {
    s = dir;
    s += g_separator;
  }
  // Drops the directory and last extension of name: out, src/a.b.c, _x and .o give out/a.b_x.o.
  const char* base = last_component(name);
  const char* dot = std::strrchr(base, '.');
  s.append(base, dot != nullptr ? static_cast<size_t>(dot - base) : std::strlen(base));
  if (suffix != nullptr) s += suffix;
  if (ext != nullptr) {
    s += '.';
    s += skip_dot(ext);
  }
  char* out = dup(s);
  if (dir != nullptr) gen_path_normalize(out);
  return out;
}

char* gen_symbol_file_name(const char* name) {
  return gen_replace_extension(name, gen_getenv("ZENTASYM", ".sym"));
}

// ---------------------------------------------------------------- tests

int gen_path_is_absolute(const char* p) {
  if (p == nullptr || *p == '\0') return 0;
  // A colon in second place is enough, with no check for a letter before it. Of names with ~, the
  // lone ~ and ~/x count but ~x does not; gen_path_is_absolute_loose takes that too.
  if (is_sep(p[0]) || p[1] == ':') return 1;
  return p[0] == '~' && (p[1] == '\0' || is_sep(p[1])) ? 1 : 0;
}

int gen_path_is_absolute2(const char* p) { return gen_path_is_absolute(p); }

int gen_path_is_absolute_loose(const char* p) {
  if (p == nullptr || *p == '\0') return 0;
  return is_sep(p[0]) || p[0] == '~' || p[1] == ':' ? 1 : 0;
}

int gen_path_is_bare_name(const char* p) {
  return p != nullptr && *p != '\0' && gen_basename(p) == p ? 1 : 0;
}

int gen_path_has_no_dir(const char* p) {
  return p != nullptr && *p != '\0' && std::strpbrk(p, "/\\:") == nullptr ? 1 : 0;
}

int gen_basename_equals(const char* p, const char* name) {
  if (p == nullptr || name == nullptr) return 0;
  return std::strcmp(last_component(p), name) == 0 ? 1 : 0;
}

int gen_path_same_dir(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  while (*a != '\0' && *a == *b) ++a, ++b;
  // The common start is passed over; a separator or colon in either rest means the directories
  // differ. src/a.c and src/b.c leave a.c and b.c and match, src/a.c and src/sub/a.c do not.
  return std::strpbrk(a, "/\\:") == nullptr && std::strpbrk(b, "/\\:") == nullptr ? 1 : 0;
}

namespace {
// p begins with dir; the rest after dir, or null.
const char* after_prefix(const char* dir, const char* p) {
  size_t n = std::strlen(dir);
  return std::strncmp(dir, p, n) == 0 ? p + n : nullptr;
}
}  // namespace

int gen_path_is_child(const char* dir, const char* p) {
  if (dir == nullptr || p == nullptr || *dir == '\0') return 0;
  const char* rest = after_prefix(dir, p);
  if (rest == nullptr) return 0;
  // The match has to end at a component boundary, or src would count as the parent of srcs/a.
  if (!is_sep(dir[std::strlen(dir) - 1])) {
    if (!is_sep(*rest)) return 0;
  }
  while (is_sep(*rest)) ++rest;
  // Exactly one component may follow: src/a is a child of src, src/a/b and src itself are not.
  return *rest != '\0' && std::strpbrk(rest, "/\\") == nullptr ? 1 : 0;
}

int gen_path_is_under(const char* dir, const char* p) {
  if (dir == nullptr || p == nullptr || *dir == '\0') return 0;
  const char* rest = after_prefix(dir, p);
  if (rest == nullptr) return 0;
  return is_sep(*rest) || is_sep(dir[std::strlen(dir) - 1]) ? 1 : 0;
}

int gen_path_ends_with(const char* path, const char* tail, int exact_case) {
  if (path == nullptr || tail == nullptr) return 0;
  auto prepared = [](const char* s) {
    char* c = gen_strdup(s);
    gen_path_normalize(c);
    std::string out = c;
    gen_free_hook(c);
    // With a separator in front, a tail matches whole components: b/c.h fits a/b/c.h but not
    // ab/c.h.
    if (out.empty() || !is_sep(out[0])) out.insert(out.begin(), g_separator);
    return out;
  };
  std::string p = prepared(path);
  std::string t = prepared(tail);
  // Leading "." and ".." components of the tail say nothing about the path.
  for (;;) {
    if (t.size() >= 2 && t[1] == '.' && (t.size() == 2 || is_sep(t[2]))) {
      t.erase(0, 2);
    } else if (t.size() >= 3 && t[1] == '.' && t[2] == '.' && (t.size() == 3 || is_sep(t[3]))) {
      t.erase(0, 3);
    } else {
      break;
    }
    if (t.empty()) return 1;
  }
  if (t.size() > p.size()) return 0;
  const char* tail_in_path = p.c_str() + (p.size() - t.size());
  return exact_case ? std::strcmp(tail_in_path, t.c_str()) == 0
                    : gen_strequal(tail_in_path, t.c_str());
}

int gen_same_stem(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  const char* x = last_component(a);
  const char* y = last_component(b);
  // Directories do not count, and just the last extension is cut: x/a.c and y/a.h match, a.b.c has
  // the stem a.b.
  const char* dx = std::strrchr(x, '.');
  const char* dy = std::strrchr(y, '.');
  size_t nx = dx != nullptr ? static_cast<size_t>(dx - x) : std::strlen(x);
  size_t ny = dy != nullptr ? static_cast<size_t>(dy - y) : std::strlen(y);
  return nx == ny && std::strncmp(x, y, nx) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- parts

char* gen_dirname(const char* p) {
  if (p == nullptr) return nullptr;
  const char* last = nullptr;
  for (const char* q = p; *q != '\0'; ++q)
    if (is_sep(*q) || *q == ':') last = q;
  if (last == nullptr) return nullptr;
  // A separator that forms the root stays, as does a colon: /x gives /, c:x gives c:, c:/x gives
  // c:/, while a/b gives a. Without a directory part the result is null.
  if (*last == ':' || last == p) return gen_strndup(p, last - p + 1);
  if (last > p && last[-1] == ':') return gen_strndup(p, last - p + 1);
  return gen_strndup(p, last - p);
}

const char* gen_basename(const char* p) {
  if (p == nullptr) return nullptr;
  const char* b = last_component(p);
  // A drive prefix is cut here only if no separator follows it: c:x gives x. The result points
  // into p.
  if (b == p && has_drive(p)) return p + 2;
  return b;
}

const char* gen_basename_after_colon(const char* p) {
  if (p == nullptr) return nullptr;
  const char* b = p;
  for (const char* q = p; *q != '\0'; ++q)
    if (is_sep(*q) || *q == ':') b = q + 1;
  return b;
}

const char* gen_path_first_component_end(const char* p) {
  if (p == nullptr) return nullptr;
  const char* q = p;
  while (is_sep(*q)) ++q;
  for (const char* r = q; *r != '\0'; ++r) {
    if (is_sep(*r)) return r;
    if (*r == ':') return r + 1;
  }
  return q > p ? q - 1 : nullptr;
}

char* gen_path_first_component(const char* p) {
  if (p == nullptr) return nullptr;
  while (is_sep(*p)) ++p;
  const char* r = p;
  while (*r != '\0' && !is_sep(*r) && *r != ':') ++r;
  if (*r == ':') ++r;
  return gen_strndup(p, r - p);
}

int32_t gen_path_depth(const char* p) {
  if (p == nullptr || *p == '\0') return 0;
  int32_t n = 0;
  for (const char* q = p; *q != '\0'; ++q)
    if (is_sep(*q)) ++n;
  if (!is_sep(p[0])) ++n;
  // A trailing separator starts no component: a/b/ counts 2 + 1 - 1 = 2. The bound keeps / itself
  // at 1. Double separators count each, so a//b is 3.
  if (n >= 2 && is_sep(p[std::strlen(p) - 1])) --n;
  return n;
}

int gen_path_skip_common_dirs(const char** a, const char** b) {
  if (a == nullptr || b == nullptr || !gen_path_is_absolute(*a) || !gen_path_is_absolute(*b))
    return 0;
  const char* pa = *a;
  const char* pb = *b;
  // Starts of the first components that differ. They move only past a separator, so /a/bc and
  // /a/bd give bc and bd, not c and d.
  const char* ra = pa;
  const char* rb = pb;
  auto norm = [](char c) { return c == '\\' ? '/' : c; };
  size_t i = 0;
  for (;; ++i) {
    char ca = norm(pa[i]), cb = norm(pb[i]);
    if (ca == cb && ca != '\0') {
      // The leading separator alone is not a shared directory: /x and /y stay as they are and the
      // result is 0.
      if (ca == '/' && i > 0) {
        ra = pa + i + 1;
        rb = pb + i + 1;
      }
      continue;
    }
    // When one path ends where the other has a separator, it is used up: /a and /a/b leave an
    // empty rest and b.
    if (ca == '\0' && cb == '\0') {
      *a = pa + i;
      *b = pb + i;
    } else if (ca == '\0' && cb == '/') {
      *a = pa + i;
      *b = pb + i + 1;
    } else if (ca == '/' && cb == '\0') {
      *a = pa + i + 1;
      *b = pb + i;
    } else {
      *a = ra;
      *b = rb;
    }
    break;
  }
  return *a != pa || *b != pb ? 1 : 0;
}

// ---------------------------------------------------------------- extensions

const char* gen_get_extension(const char* p) {
  if (p == nullptr) return nullptr;
  const char* dot = extension_dot(p);
  if (dot == nullptr) return nullptr;
  const char* e = dot + 1;
  size_t len = std::strlen(p);
  // Looks for a library with version numbers. In libx.so.1.2 the last extension is 2; the scan
  // goes back over 2 and then 1 to the dot after so, and the result is so. Up to two numbers are
  // passed over; otherwise the plain extension is returned.
  if (!is_digit(*e) || e - p < 5 || !is_digit(p[len - 1])) return e;
  const char* floor = p + 3;  // never step back past the fourth byte
  const char* q = p + len - 1;
  while (q > floor && is_digit(*q)) --q;
  if (*q != '.') return e;
  if (q - 1 > floor && is_digit(q[-1])) {
    const char* r = q - 1;
    while (r > floor && is_digit(*r)) --r;
    if (*r != '.') return e;
    q = r;
  }
  if (q - p >= 3 && q[-3] == '.' && q[-2] == 's') {
    // These are literals, not pointers into p, so callers must not compute a position in p from
    // the result.
    if (q[-1] == 'o') return "so";
    if (q[-1] == 'a') return "sa";
  }
  return e;
}

int gen_has_extension(const char* p, const char* ext) {
  const char* e = gen_get_extension(p);
  // A null ext asks if there is an extension at all. Otherwise case and a leading dot are ignored,
  // and libx.so.1.2 has the extension so.
  if (ext == nullptr) return e != nullptr ? 1 : 0;
  return e != nullptr && gen_strcasecmp(e, skip_dot(ext)) == 0 ? 1 : 0;
}

char* gen_replace_extension(const char* p, const char* ext) {
  if (p == nullptr) return gen_strdup(ext);
  // Version numbers get no special treatment here: libx.so.1 with .a becomes libx.so.a. A null ext
  // just strips.
  const char* dot = extension_dot(p);
  std::string s(p, dot != nullptr ? static_cast<size_t>(dot - p) : std::strlen(p));
  if (ext != nullptr) {
    s += '.';
    s += skip_dot(ext);
  }
  return dup(s);
}

char* gen_add_extension(const char* p, const char* ext) {
  if (p == nullptr) return gen_strdup(ext);
  if (ext == nullptr) return gen_strdup(p);
  // An extension already there stays: a.c with .o gives a.c.o.
  return dup(std::string(p) + "." + skip_dot(ext));
}

char* gen_replace_extension_of_basename(const char* p, const char* ext) {
  return gen_replace_extension(gen_basename(p), ext);
}
