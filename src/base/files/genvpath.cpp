// The viewpath layer and the plain file operations beneath it.
#include "base/files/genvpath.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/genfile_private.h"
#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"

namespace gp = genfile_private;

namespace {

// V_get_vpath stops reading the list once this many nodes are held; the elements after that are
// not looked at.
constexpr int32_t kMaxNodes = 128;
constexpr int32_t kMaxComponents = 128;
// The limit covers EINTR only: an open interrupted eleven times in a row is returned as failed,
// while another error ends the loop at once.
constexpr int32_t kOpenAttempts = 11;
constexpr int32_t kCopyBlock = 8192;
// A copy gives up after this many reads or writes in a row that fail with
// EINVAL.
constexpr int32_t kEinvalRetries = 16;
// Bits of the number in QXR_VP_XSW, so "3" sets both. The first keeps V_get_vpath from recording
// an alternate root, the second makes view_stat show entries from lower nodes as writable.
constexpr int32_t kOptionIgnoreAltRoot = 1;
constexpr int32_t kOptionWritableView = 2;

// The whole state of the view. V_shutdown resets it by assigning a fresh object, so a field that
// must outlive a shutdown has to be carried over there by hand, as debug and options are.
struct ViewState {
  bool active = false;
  // With slow set, a write-only open copies the lower file up first; without it the open goes
  // straight to the top node.
  bool slow = false;
  bool debug = false;
  int32_t options = 0;
  // Set as soon as the environment has been looked at, even when no node came of it; V_get_vpath
  // then answers from nodes until V_shutdown clears this.
  bool read_once = false;
  // The nodes came from NVSRPATH and are read as pairs by V_find_in_source_roots instead of as a
  // stack.
  bool source_roots = false;
  // Canonical paths in list order. The order is the search order, and index 0 is the only tree the
  // view writes to.
  std::vector<std::string> nodes;
  std::string top_copy;
  // The first list element as it was spelled, when that differs from its canonical form; empty
  // otherwise, which below() treats as containing nothing.
  std::string alt_root;
  // The directory that relative paths are resolved against. It is taken from the process when the
  // view goes active and then has to be kept in step by V_chdir through V_set_cwd.
  std::string cwd;
  int32_t last_stat_node = -1;
};

// Created on first use and never destroyed, so the layer works from exit
// handlers too.
ViewState& vs() {
  static ViewState* state = new ViewState;
  return *state;
}

void debug_info(const char* format, const char* arg) {
  if (vs().debug) gen_info(format, arg);
}

// ENOTDIR counts as missing too: a lower node may have a directory where this one has a plain
// file, so the search has to go on.
bool missing(int err) { return err == ENOENT || err == ENOTDIR; }

char* dup_string(const std::string& s) { return gen_strdup(s.c_str()); }

// "^" and "^/x" name node 0 and the place below it.
std::string map_caret(const char* path) {
  // V_is_active also guarantees a node 0 for the line below. With "/top" as node 0, "^/x" gives
  // "/top/x" and "^" gives "/top", while "^x" is an ordinary name and comes back unchanged.
  if (!V_is_active() || path[0] != '^' || (path[1] != '\0' && path[1] != '/')) return path;
  std::string out = vs().nodes[0];
  const char* rest = path + 1;
  while (*rest == '/') ++rest;
  if (*rest != '\0') out += "/" + std::string(rest);
  return out;
}

// Wraps gen_path_join, whose result is owned by the caller: it is copied and released here, and a
// null result turns into an empty string.
std::string join(const std::string& dir, const std::string& name) {
  char* j = gen_path_join(dir.c_str(), name.c_str());
  std::string out = j != nullptr ? j : "";
  gen_free_hook(j);
  return out;
}

// An absolute, canonical form of path against the virtual current directory.
std::string absolute_in_view(const char* path) {
  std::string abs = path[0] == '/' ? std::string(path) : join(vs().cwd, path);
  // V_compath rewrites its argument in place, so it gets a writable, terminated copy.
  std::vector<char> buf(abs.begin(), abs.end());
  buf.push_back('\0');
  V_compath(buf.data());
  return buf.data();
}

// The rest of abs below root ("." when nothing is left); false when abs does
// not lie inside root.
bool below(const std::string& abs, const std::string& root, std::string* rest) {
  // An unset alternate root arrives here as an empty string, which would otherwise match every
  // path.
  if (root.empty()) return false;
  std::string r = root;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (abs.compare(0, r.size(), r) != 0) return false;
  size_t i = r.size();
  // The match must end at a component boundary: "/a/bc" starts with "/a/b" but is not inside it.
  // The root "/" is exempt because its own slash is already part of the matched text.
  if (i < abs.size() && abs[i] != '/' && r != "/") return false;
  while (i < abs.size() && abs[i] == '/') ++i;
  *rest = i < abs.size() ? abs.substr(i) : ".";
  return true;
}

// The index of the node holding abs and the rest below it; -1 when none.
int32_t node_of(const std::string& abs, std::string* rest) {
  const auto& nodes = vs().nodes;
  // The first match wins, so when one node lies inside another, the one listed earlier claims the
  // path.
  for (size_t i = 0; i < nodes.size(); ++i)
    if (below(abs, nodes[i], rest)) return static_cast<int32_t>(i);
  return -1;
}

bool exists_plain(const std::string& path) {
  return plat::access_path(path.c_str(), plat::kAccessExists) == 0;
}

bool is_dir_plain(const std::string& path) {
  plat::FileStat st;
  return plat::stat_path(path.c_str(), &st) == 0 &&
         (st.mode & plat::kModeTypeMask) == plat::kModeDirectory;
}

// The first lower-node candidate for reading path: one that exists or fails
// for another reason than a missing entry. Empty when there is none.
std::string find_in_lower(const std::string& path, int32_t* node) {
  // V_locate accepts only paths under node 0 or the alternate root. For anything else the result
  // is empty, and callers treat the path as having no lower version.
  char* rel = V_locate(path.c_str());
  if (rel == nullptr) return "";
  std::string r = rel;
  gen_free_hook(rel);
  const auto& nodes = vs().nodes;
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::string cand = join(nodes[i], r);
    // The test below reads errno, so a value left by an earlier call must not be there. A
    // candidate that fails with, say, EACCES is returned, so that the caller meets that error
    // instead of silently getting an older file from a deeper node.
    errno = 0;
    if (exists_plain(cand) || !missing(errno)) {
      if (node != nullptr) *node = static_cast<int32_t>(i);
      return cand;
    }
  }
  return "";
}

// Retries a descriptor transfer that fails with EINTR, and with EINVAL up
// to a bound.
template <typename F>
int64_t retry_io(F op) {
  // Counted per transfer, so each block of a copy starts with the full allowance. The sixteenth
  // EINVAL is returned to the caller with errno still set; EINTR is retried without limit.
  int32_t einval = 0;
  for (;;) {
    errno = 0;
    int64_t n = op();
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EINVAL && ++einval < kEinvalRetries) continue;
    return n;
  }
}

// Chooses the kind for V_resolve_path. Read-write and append opens may need the old contents, so
// they ask for a copy-up (1). A write-only open is sent to the top node as it is (2), unless slow
// mode wants the copy there too.
int32_t open_kind_for_flags(int32_t flags) {
  int32_t access = flags & GEN_O_ACCMODE;
  if (access == GEN_O_RDWR || (flags & GEN_O_APPEND)) return 1;
  if (access == GEN_O_WRONLY) return vs().slow ? 1 : 2;
  return 0;
}

// The same choice for a stdio mode string. A character outside "w" and the listed letters, such as
// '+' or 'a', means the old contents matter: "rb" gives 0, "wb" gives 2 in fast mode, and "r+",
// "w+" and "a" give 1.
int32_t open_kind_for_mode(const char* mode) {
  bool write = false, other = false;
  for (const char* m = mode; *m != '\0'; ++m) {
    if (*m == 'w')
      write = true;
    else if (std::strchr("bcnrt", *m) == nullptr)
      other = true;
  }
  if (other) return 1;
  if (write) return vs().slow ? 1 : 2;
  return 0;
}

// Canonicalises path in place, components separated by '/'. With strict,
// only absolute paths are taken, ".." above the root vanishes, and once a
// removal was followed by a written component the rest is copied as is.
char* compath(char* path, bool strict, const char* who) {
  bool absolute = path[0] == '/';
  std::vector<std::string> out;
  // Runs parallel to out, so both must be pushed and popped together. Without it the second ".."
  // of "../../a" would cancel the first and leave "a".
  std::vector<bool> kept_up;  // out[i] is a ".." that had nothing to cancel
  std::string text = path;
  size_t pos = 0;
  int32_t count = 0;
  bool removed = false, frozen = false;
  std::string tail;
  while (pos <= text.size()) {
    size_t end = text.find('/', pos);
    if (end == std::string::npos) end = text.size();
    std::string comp = text.substr(pos, end - pos);
    // "." and ".." count towards the limit, empty pieces do not. From the first component over the
    // limit on, the text is kept in tail and appended unprocessed, so the path stays complete but
    // is only partly canonical.
    if (!comp.empty() && ++count > kMaxComponents) {
      gen_error("[%s]: too many directory components for \"%s\"", who, path);
      tail = text.substr(pos);
      break;
    }
    // Empty pieces come from doubled, leading or trailing slashes; dropping them removes those
    // slashes.
    if (comp.empty()) {
    } else if (frozen) {
      out.push_back(comp);
      kept_up.push_back(false);
    } else if (comp == ".") {
      removed = true;
    } else if (comp == "..") {
      // A ".." cancels the component before it unless that is itself a kept "..". Without strict,
      // "/a/./b/../c" becomes "/a/c", "a/.." becomes "." and "/../a" keeps its "..".
      if (!out.empty() && !kept_up.back()) {
        out.pop_back();
        kept_up.pop_back();
        removed = true;
      } else if (strict) {
        removed = true;  // nothing above the root
      } else {
        out.push_back(comp);
        kept_up.push_back(true);
      }
    } else {
      out.push_back(comp);
      kept_up.push_back(false);
      // For example, strict "/a/../b/../c": the ".." removes "a", then "b" is written and freezes
      // the rest, so the result is "/b/../c" and not "/c".
      if (strict && removed) frozen = true;
    }
    pos = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result += '/';
    result += out[i];
  }
  if (!tail.empty()) {
    if (!result.empty() && result.back() != '/') result += '/';
    result += tail;
  }
  if (result.empty()) result = ".";
  // Rewritten in place: the result is never longer than the input, except
  // "." for the empty path, which has no room for it and stays empty.
  if (result.size() <= text.size()) std::memcpy(path, result.c_str(), result.size() + 1);
  return path;
}

}  // namespace

// ---------------------------------------------------------------- switching

void gen_viewpathing(int32_t mode) {
  ViewState& v = vs();
  const char* xsw = gen_getenv("QXR_VP_XSW", nullptr);
  v.options = xsw != nullptr ? std::atoi(xsw) : 0;
  v.debug = gen_getenv("QXR_VP_DEBUG", nullptr) != nullptr;
  if (mode < 0 || mode > 2) {
    gen_error("Illegal viewpath option passed to gen_viewpathing");
    mode = 0;
  }
  if (mode != 0 && gen_getenv("QXR_VP_OFF", nullptr) != nullptr) {
    debug_info("Disabling viewpathing mode \n\tbecause environment variable (%s) is set.",
               "QXR_VP_OFF");
    mode = 0;
  }
  if (mode == 2 && gen_getenv("QXR_VP_SLOW", nullptr) != nullptr) {
    debug_info("Disabling FAST viewpathing mode \n\tbecause environment variable (%s) is set.",
               "QXR_VP_SLOW");
    mode = 1;
  }
  if (mode == 0) {
    if (v.debug) gen_info("Viewpathing support is OFF.");
    // This also clears read_once, so switching the view on again later reads the node list from
    // the environment afresh.
    V_shutdown();
    return;
  }
  if (v.debug)
    gen_info(mode == 1 ? "Viewpathing support is ON (SLOW)." : "Viewpathing support is ON (FAST).");
  v.slow = mode == 1;
  // While the view is active a further call changes only the slow flag and the option bits; nodes
  // and current directory stay.
  if (v.active) return;
  int saved = errno;
  // The nodes must be resolved before active is set, because V_resolve_node makes a path absolute
  // and canonical only while the view is off. Without a node or a current directory the layer
  // stays off and the V_ functions act as plain operations.
  if (V_get_vpath() > 0) {
    char cwd[V_PATH_MAX];
    if (plat::current_dir(cwd, sizeof cwd)) {
      v.cwd = cwd;
      v.active = true;
    }
  }
  errno = saved;
}

// Callers rely on the second half of this test: they use nodes[0] without checking again.
bool V_is_active() { return vs().active && !vs().nodes.empty(); }

void V_shutdown() {
  ViewState& v = vs();
  // The debug flag and option bits come from gen_viewpathing, which sets them before it calls
  // this, so they survive the reset.
  bool debug = v.debug;
  int32_t options = v.options;
  v = ViewState{};
  v.debug = debug;
  v.options = options;
}

// NVSRPATH is consulted only when NVPATH is not set. Elements are separated by ':' or ';', empty
// ones are skipped, and one that cannot be resolved is dropped with a warning, so node numbers
// count accepted elements only.
int32_t V_get_vpath() {
  ViewState& v = vs();
  if (v.read_once) return static_cast<int32_t>(v.nodes.size());
  v.read_once = true;
  const char* list = gen_getenv("NVPATH", nullptr);
  if (list == nullptr) {
    list = gen_getenv("NVSRPATH", nullptr);
    v.source_roots = list != nullptr;
  }
  if (list == nullptr) return 0;
  const char* p = list;
  while (*p != '\0' && static_cast<int32_t>(v.nodes.size()) < kMaxNodes) {
    // A drive prefix ("c:/") is part of the element, not a separator.
    const char* start = p;
    // For "/a:c:/d;/b" the elements are "/a", "c:/d" and "/b". Reading p[2] is fine because p[1]
    // is known to be ':' and so is not the terminator.
    if (((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) && p[1] == ':' &&
        gp::is_sep(p[2]))
      p += 2;
    while (*p != '\0' && *p != ':' && *p != ';') ++p;
    std::string elem(start, static_cast<size_t>(p - start));
    if (*p != '\0') ++p;
    if (elem.empty()) continue;
    char node[V_PATH_MAX];
    if (!V_resolve_node(elem.c_str(), node)) {
      gen_warning("V_get_vpath:  Cannot resolve vpath node '%s', error near '%s'", elem.c_str(),
                  elem.c_str());
      continue;
    }
    v.nodes.push_back(node);
    if (v.debug)
      gen_info("Adding viewpath node %d: %s", static_cast<int32_t>(v.nodes.size()), node);
    if (v.nodes.size() == 1) {
      v.top_copy = node;
      // Only an absolute first element that canonicalisation changed is worth keeping; V_locate
      // then accepts paths below either spelling.
      if (elem[0] == '/' && elem != node) {
        if (v.options & kOptionIgnoreAltRoot) {
          debug_info("Ignoring alternate root: %s", elem.c_str());
        } else {
          v.alt_root = elem;
          debug_info("Using alternate root: %s", elem.c_str());
        }
      }
    }
  }
  return static_cast<int32_t>(v.nodes.size());
}

int32_t gen_getviewpathnodes(int32_t* count, char*** nodes) {
  gen_error("[gen_getviewpathnodes]: not implemented");
  if (count != nullptr) *count = 0;
  if (nodes != nullptr) *nodes = nullptr;
  return 0;
}

// ---------------------------------------------------------------- plain layer

int gen_open_plain(const char* path, int32_t flags, uint32_t mode) {
  if (path == nullptr) return -1;
  int fd = -1;
  for (int32_t i = 0; i < kOpenAttempts; ++i) {
    errno = 0;
    fd = plat::open_file(path, flags, mode);
    if (fd >= 0 || errno != EINTR) break;
  }
  return fd;
}

FILE* gen_fopen_plain(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  FILE* f = nullptr;
  for (int32_t i = 0; i < kOpenAttempts; ++i) {
    errno = 0;
    f = plat::open_stream(path, mode);
    if (f != nullptr || errno != EINTR) break;
  }
  gen_set_file_inheritable(f, false);
  return f;
}

FILE* gen_freopen_plain(const char* path, const char* mode, FILE* stream) {
  if (path == nullptr || mode == nullptr) return nullptr;
  FILE* f = nullptr;
  for (int32_t i = 0; i < kOpenAttempts; ++i) {
    errno = 0;
    f = plat::reopen_stream(path, mode, stream);
    if (f != nullptr || errno != EINTR) break;
  }
  return f;
}

int gen_creat_plain(const char* path, uint32_t mode) {
  if (path == nullptr) return -1;
  return plat::open_file(path, GEN_O_RDWR | GEN_O_CREAT | GEN_O_TRUNC, mode);
}

int gen_access_plain(const char* path, int32_t mode) {
  return path == nullptr ? -1 : plat::access_path(path, mode);
}

int gen_chdir_plain(const char* path) { return path == nullptr ? -1 : plat::chdir_path(path); }

int gen_unlink_plain(const char* path) { return path == nullptr ? -1 : plat::unlink_path(path); }

namespace {
int limit_size(int rc, const gen_stat_record* record) {
  // The first size refused is 4294967296; one byte less passes. view_stat depends on ERANGE
  // meaning that the file was found but is too large.
  if (rc == 0 && record->size >= (int64_t{1} << 32)) {
    errno = ERANGE;
    return -1;
  }
  return rc;
}
}  // namespace

int gen_stat_limited(const char* path, gen_stat_record* record) {
  return limit_size(gen_stat64(path, record), record);
}

int gen_fstat_limited(int fd, gen_stat_record* record) {
  return limit_size(gen_fstat64(fd, record), record);
}

int gen_vp_plain_stub() { return -1; }

// ---------------------------------------------------------------- file operations

int V_open(const char* path, int32_t flags, uint32_t mode) {
  if (path == nullptr) return -1;
  if (!V_is_active()) return gen_open_plain(path, flags, mode);
  // The path is resolved from the access flags alone. A file to be created exists in no node, so
  // it resolves to its own place and the open below creates it there.
  char* use = V_resolve_path(path, open_kind_for_flags(flags));
  int fd = gen_open_plain(use, flags, mode);
  gen_free_hook(use);
  return fd;
}

int V_creat(const char* path, uint32_t mode) {
  if (path == nullptr) return -1;
  // Created files get at most owner read and write, whether the view is on or off.
  mode &= 0600;
  int32_t flags = GEN_O_WRONLY | GEN_O_CREAT | GEN_O_TRUNC;
  if (!V_is_active()) return plat::open_file(path, flags, mode);
  std::string p = map_caret(path);
  int fd = plat::open_file(p.c_str(), flags, mode);
  // ENOENT here can mean that the directory exists only in a lower node. It is then created on top
  // and the open is tried once more.
  if (fd < 0 && errno == ENOENT) {
    // Like a copy-up: only a directory the view has below is made on top.
    char* dir = gen_dirname(p.c_str());
    if (dir != nullptr && !is_dir_plain(dir) && !find_in_lower(dir, nullptr).empty() &&
        V_mkdir_like(dir) == 0)
      fd = plat::open_file(p.c_str(), flags, mode);
    gen_free_hook(dir);
  }
  return fd;
}

FILE* V_fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) return nullptr;
  if (!V_is_active()) return gen_fopen_plain(path, mode);
  char* use = V_resolve_path(path, open_kind_for_mode(mode));
  FILE* f = gen_fopen_plain(use, mode);
  gen_free_hook(use);
  return f;
}

FILE* V_freopen(const char* path, const char* mode, FILE* stream) {
  if (path == nullptr || mode == nullptr) return nullptr;
  if (!V_is_active()) return gen_freopen_plain(path, mode, stream);
  char* use = V_resolve_path(path, open_kind_for_mode(mode));
  FILE* f = gen_freopen_plain(use, mode, stream);
  gen_free_hook(use);
  return f;
}

namespace {
// The stat of the view, through the given stat function.
int view_stat(const char* path, gen_stat_record* record,
              int (*stat_fn)(const char*, gen_stat_record*)) {
  ViewState& v = vs();
  std::string p = map_caret(path);
  int rc = stat_fn(p.c_str(), record);
  // ERANGE counts as found. Going on to the lower nodes would report an older file in place of the
  // large one on top.
  if (rc == 0 || errno == ERANGE) {
    v.last_stat_node = 0;
    return rc;
  }
  if (!missing(errno)) return rc;
  int32_t node = -1;
  std::string cand = find_in_lower(p, &node);
  if (cand.empty()) {
    errno = ENOENT;
    return -1;
  }
  rc = stat_fn(cand.c_str(), record);
  if (rc == 0 || errno == ERANGE) {
    v.last_stat_node = node;
    // A write would copy the file up and then succeed on top, so the mode is shown with the write
    // bits added: 0444 becomes 0666.
    if (v.options & kOptionWritableView) record->mode |= 0222;
  }
  return rc;
}

int stat_absolute(const char* path, gen_stat_record* record) {
  std::string abs = absolute_in_view(path);
  std::vector<char> buf(abs.begin(), abs.end());
  buf.push_back('\0');
  return gen_stat64(V2_compath(buf.data()), record);
}
}  // namespace

int V_stat(const char* path, gen_stat_record* record) {
  if (path == nullptr || record == nullptr) return -1;
  if (!V_is_active()) return gen_stat_limited(path, record);
  return view_stat(path, record, gen_stat_limited);
}

int V_stat_search(const char* path, gen_stat_record* record) {
  if (path == nullptr || record == nullptr) return -1;
  if (!V_is_active()) return gen_stat64(path, record);
  return view_stat(path, record, stat_absolute);
}

// Asks the top node first and looks lower only when the entry is missing there; a refusal on top,
// such as EACCES, is final.
int V_access(const char* path, int32_t mode) {
  if (path == nullptr) return -1;
  // Execute permission is read permission here, as on the system this
  // layer was made for.
  if (mode & plat::kAccessExec) mode = (mode & ~plat::kAccessExec) | plat::kAccessRead;
  if (!V_is_active()) return plat::access_path(path, mode);
  std::string p = map_caret(path);
  int rc = plat::access_path(p.c_str(), mode);
  if (rc == 0 || !missing(errno)) return rc;
  // The lookup below makes system calls that change errno, while the caller should see why the top
  // node failed.
  int saved = errno;
  std::string cand = find_in_lower(p, nullptr);
  if (cand.empty()) {
    errno = saved;
    return rc;
  }
  // A file found lower will be copied up before it is written.
  if (mode & plat::kAccessWrite) return 0;
  return plat::access_path(cand.c_str(), mode);
}

int V_access_read(const char* path, int32_t mode) {
  return V_access(path, mode & ~plat::kAccessWrite);
}

int V_unlink(const char* path) {
  if (path == nullptr) return -1;
  if (!V_is_active()) return plat::unlink_path(path);
  std::string p = map_caret(path);
  int rc = plat::unlink_path(p.c_str());
  // Only the top node's entry can be removed. One that exists only lower is reported as not
  // permitted, not as missing, since the view still shows it. For the same reason, removing a
  // copied-up file lets the lower one show through again.
  if (rc != 0 && missing(errno) && !find_in_lower(p, nullptr).empty()) errno = EPERM;
  return rc;
}

// The process always moves into the top node's directory. If only a lower node has it, the
// directory is first created on top, and the virtual current directory is updated only after the
// real change has worked.
int V_chdir(const char* path) {
  if (path == nullptr) return -1;
  gen_forget_cwd();
  if (!V_is_active()) return plat::chdir_path(path);
  std::string p = map_caret(path);
  if (plat::chdir_path(p.c_str()) == 0) {
    V_set_cwd(p.c_str());
    return 0;
  }
  std::string cand = find_in_lower(p, nullptr);
  if (cand.empty()) {
    errno = ENOENT;
    return -1;
  }
  if (!is_dir_plain(cand)) {
    errno = ENOTDIR;
    return -1;
  }
  if (V_mkdir_like(p.c_str()) != 0) {
    errno = EPERM;
    return -1;
  }
  int rc = plat::chdir_path(p.c_str());
  if (rc == 0) V_set_cwd(p.c_str());
  return rc;
}

int gen_fclose(FILE* stream) {
  if (stream == nullptr || gen_is_exiting()) return 0;
  return std::fclose(stream);
}

// ---------------------------------------------------------------- path functions

bool V_resolve_node(const char* path, char* buffer) {
  if (path == nullptr || buffer == nullptr) return false;
  std::string full;
  if (V_is_active() || path[0] == '/') {
    full = path;
  } else {
    char cwd[V_PATH_MAX];
    // Uses the process's own directory, not the one of the view, because V_get_vpath calls this
    // before the view has one.
    if (!plat::current_dir(cwd, sizeof cwd)) return false;
    full = join(cwd, path);
  }
  if (!V_is_active()) {
    std::vector<char> buf(full.begin(), full.end());
    buf.push_back('\0');
    full = V_compath(buf.data());
  }
  // Leaves one byte of the V_PATH_MAX buffer for the terminator, so 1023 characters is the longest
  // path accepted.
  if (full.size() > static_cast<size_t>(V_PATH_MAX - 1)) return false;
  std::memcpy(buffer, full.c_str(), full.size() + 1);
  return true;
}

// A null or relative path here is a programming error and ends the process, so callers check for a
// leading '/' first.
char* V2_compath(char* path) {
  if (path == nullptr || path[0] != '/')
    PERROR_EXIT(1, "INTERNAL ERROR: libvp: chdir: compath2: (1) [%s] not absolute path",
                path != nullptr ? path : "(null)");
  return compath(path, true, "V2_compath");
}

char* V_compath(char* path) {
  if (path == nullptr) return nullptr;
  return compath(path, false, "V_compath");
}

char* V_strcat_list(char* buffer, const char* text, ...) {
  if (buffer == nullptr) return nullptr;
  size_t len = std::strlen(buffer);
  va_list ap;
  va_start(ap, text);
  for (const char* t = text; t != nullptr; t = va_arg(ap, const char*)) {
    size_t n = std::strlen(t);
    // Text that does not fit is cut without notice: with 1020 bytes in the buffer, appending
    // "abcdef" stores "abc". The buffer must hold a terminated string of at most 1023 bytes on
    // entry, or this subtraction wraps.
    size_t room = static_cast<size_t>(V_PATH_MAX - 1) - len;
    if (n > room) n = room;
    std::memcpy(buffer + len, t, n);
    len += n;
  }
  va_end(ap);
  buffer[len] = '\0';
  return buffer;
}

// Gives the path relative to the top of the view, "." for the top itself. A path inside a lower
// node yields null, as only node 0 and the alternate root are compared.
char* V_locate(const char* path) {
  if (path == nullptr || vs().nodes.empty()) return nullptr;
  std::string abs = absolute_in_view(path);
  std::string rest;
  if (below(abs, vs().nodes[0], &rest) || below(abs, vs().alt_root, &rest)) return dup_string(rest);
  return nullptr;
}

char* V_resolve_path(const char* path, int32_t kind) {
  if (path == nullptr) return nullptr;
  if (!V_is_active()) return gen_strdup(path);
  // With source roots the kind is ignored, so nothing is copied up.
  if (vs().source_roots) return V_find_in_source_roots(path);
  std::string p = map_caret(path);
  if (kind == 2 || exists_plain(p)) return dup_string(p);
  if (kind == 1) {
    // The result is not checked on purpose of the flow here: a file that no node has cannot be
    // copied, and the caller's open then creates it or reports the error.
    V_copy_up(p.c_str());
    return dup_string(p);
  }
  char* rel = V_locate(p.c_str());
  if (rel == nullptr) return dup_string(p);
  std::string r = rel;
  gen_free_hook(rel);
  const auto& nodes = vs().nodes;
  std::string cand = p;
  // With nodes /top, /mid and /base, a read of /top/x.c tries /mid/x.c and then /base/x.c. If
  // neither exists, the last candidate is returned and the caller's open fails on that name.
  for (size_t i = 1; i < nodes.size(); ++i) {
    cand = join(nodes[i], r);
    errno = 0;
    if (exists_plain(cand) || !missing(errno)) {
      debug_info("Located file: %s", cand.c_str());
      break;
    }
  }
  return dup_string(cand);
}

char* V_find_in_source_roots(const char* path) {
  if (path == nullptr) return nullptr;
  std::string abs = absolute_in_view(path);
  const auto& nodes = vs().nodes;
  // Nodes are taken two at a time: a path below the first of a pair is tried at the same place
  // below the second. An unpaired last node is not used, and with no hit the absolute path itself
  // is returned.
  for (size_t i = 0; i + 1 < nodes.size(); i += 2) {
    char* rel = gen_path_relative(nodes[i].c_str(), abs.c_str(), 0, 3);
    if (rel == nullptr) continue;
    std::string cand = absolute_in_view(join(nodes[i + 1], rel).c_str());
    gen_free_hook(rel);
    errno = 0;
    if (exists_plain(cand) || !missing(errno)) {
      debug_info("Located file: %s", cand.c_str());
      return dup_string(cand);
    }
  }
  return dup_string(abs);
}

// Maps a path in whichever node holds it to the same place on top: with /top and /base,
// "/base/x.c" gives "/top/x.c". Whether that file exists is not checked; a path outside the nodes
// gives null.
char* V_to_top_node(const char* path) {
  if (path == nullptr || vs().nodes.empty()) return nullptr;
  std::string rest;
  if (node_of(absolute_in_view(path), &rest) < 0) return nullptr;
  return dup_string(rest == "." ? vs().nodes[0] : join(vs().nodes[0], rest));
}

char* V_find_lower(const char* path) {
  if (path == nullptr) return nullptr;
  std::string rest;
  int32_t node = node_of(absolute_in_view(path), &rest);
  if (node < 0) return nullptr;
  const auto& nodes = vs().nodes;
  // The search starts after the node that holds the path, so a file in node 1 is looked for from
  // node 2 on. Unlike find_in_lower, only an entry that exists is accepted.
  for (size_t i = static_cast<size_t>(node) + 1; i < nodes.size(); ++i) {
    std::string cand = rest == "." ? nodes[i] : join(nodes[i], rest);
    if (exists_plain(cand)) return dup_string(cand);
  }
  return nullptr;
}

// Creates the directory on top with its parents, recursing until a parent exists. It does not ask
// whether the view has the directory; V_creat, V_chdir and V_copy_up check that before they call.
int V_mkdir_like(const char* path) {
  if (path == nullptr) return -1;
  std::string p = map_caret(path);
  if (is_dir_plain(p)) return 0;
  char* parent = gen_dirname(p.c_str());
  if (parent != nullptr && !is_dir_plain(parent) && V_mkdir_like(parent) != 0) {
    gen_free_hook(parent);
    return -1;
  }
  gen_free_hook(parent);
  uint32_t mode = 0777;
  std::string lower = find_in_lower(p, nullptr);
  plat::FileStat st;
  // Copies the permission bits of the lower directory, so the one on top matches it; 0777 applies
  // when no lower node has one.
  if (!lower.empty() && plat::stat_path(lower.c_str(), &st) == 0) mode = st.mode & 07777;
  int rc = plat::mkdir_path(p.c_str(), mode);
  // A failed mkdir still counts as success if the directory is there now, for example because
  // another process created it in between.
  return rc == 0 || is_dir_plain(p) ? 0 : -1;
}

int V_copy_up(const char* path) {
  if (path == nullptr) return -1;
  std::string p = map_caret(path);
  char* dir = gen_dirname(p.c_str());
  if (dir != nullptr && !is_dir_plain(dir)) {
    // Directories are made only where the view already shows them, so a copy-up cannot invent a
    // new place on top.
    bool in_view = !find_in_lower(dir, nullptr).empty();
    if (!in_view || V_mkdir_like(dir) != 0) {
      gen_free_hook(dir);
      return -1;
    }
  }
  gen_free_hook(dir);
  std::string src = find_in_lower(p, nullptr);
  if (src.empty()) return -1;
  int in = gen_open_plain(src.c_str(), GEN_O_RDONLY, 0);
  if (in < 0) return -1;
  plat::FileStat st;
  uint32_t mode = plat::stat_fd(in, &st) == 0 ? (st.mode & 07777) : 0644;
  // The copy gets the source's permission bits plus write permission, 0444 becoming 0666, because
  // it is made in order to be written.
  int out = gen_open_plain(p.c_str(), GEN_O_WRONLY | GEN_O_CREAT | GEN_O_TRUNC, mode | 0222);
  if (out < 0) {
    plat::close_fd(in);
    return -1;
  }
  bool ok = true;
  char buf[kCopyBlock];
  for (;;) {
    int64_t n = retry_io([&] { return plat::read_fd(in, buf, sizeof buf); });
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    int64_t w = retry_io([&] { return plat::write_fd_once(out, buf, static_cast<uint64_t>(n)); });
    // A short write counts as failure as well; the remaining bytes are not tried again.
    if (w != n) {
      ok = false;
      break;
    }
  }
  // Closing the descriptors may change errno, and the debug message below reports the transfer's
  // error.
  int saved = errno;
  plat::close_fd(in);
  plat::close_fd(out);
  if (!ok) {
    errno = saved;
    if (vs().debug) gen_error_errno("Unable to copy file to %s", p.c_str());
    // A partial copy left on top would hide the complete file in the lower node from every later
    // lookup.
    plat::unlink_path(p.c_str());
    return -1;
  }
  debug_info("Copied file to %s", p.c_str());
  return 0;
}

void V_set_cwd(const char* path) {
  if (path == nullptr) return;
  std::string next = path[0] == '/' ? std::string(path) : join(vs().cwd, path);
  // V2_compath ends the process on a relative path, so a result that is not absolute is dropped
  // here and the old directory stays in force.
  if (next.empty() || next[0] != '/') return;
  std::vector<char> buf(next.begin(), next.end());
  buf.push_back('\0');
  vs().cwd = V2_compath(buf.data());
}

const char* V_get_nvpath() { return gen_getenv("NVPATH", nullptr); }
