// Version numbers from the build's stamp, and the installation's sequence
// number.
#include "base/startup/indconfig_version.h"

#include <cstring>

#include "base/files/gentextfile.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"

// Turns the build's version stamp into numbers and display text, and reads the installation's
// sequence number from its site-defaults directory. The stamp is parsed on first need into
// process-wide variables that later version queries reuse; the sequence number is cached
// separately in the same way. Text that gen_version_string builds goes into one static buffer, so
// a caller that wants to keep it must copy it.
const char* gen_version_stamp = GEN_VERSION_STAMP;

namespace {
int32_t g_major = 0;
int32_t g_minor = 0;
int32_t g_patch = 0;
char g_display[160];
int32_t g_sequence = -1;

constexpr int32_t kDefaultMajor = 7;
}  // namespace

bool gen_parse_version() {
  // g_major doubles as the "already parsed" mark: each path below leaves it above 0, so the stamp
  // is read once.
  if (g_major > 0) return true;
  const char* digit = gen_version_stamp;
  while (digit != nullptr && *digit != '\0' && (*digit < '0' || *digit > '9')) ++digit;
  if (digit == nullptr || *digit == '\0') {
    g_major = kDefaultMajor;
    return false;
  }
  char* end = nullptr;
  // For "Version 2023.5.4" this reads 2023 and leaves end on the dot; a number too large for 32
  // bits comes back as -1 and takes the default branch.
  int32_t major = gen_strtoul_int(digit, &end, 0);
  if (major <= 0) {
    g_major = kDefaultMajor;
    return false;
  }
  g_major = major;
  if (*end != '.') return true;
  g_minor = gen_strtoul_int(end + 1, &end, 0);
  if (*end != '.') return true;
  int32_t patch = gen_strtoul_int(end + 1, &end, 0);
  if (patch < 0) {
    g_patch = 0;
    return false;
  }
  g_patch = patch;
  return true;
}

int32_t gen_get_version(int32_t* minor, int32_t* patch) {
  gen_parse_version();
  if (minor != nullptr) *minor = g_minor;
  if (patch != nullptr) *patch = g_patch;
  return g_major;
}

int32_t gen_major_version() { return gen_get_version(nullptr, nullptr); }

const char* gen_version_string(bool full) {
  const char* stamp = gen_version_stamp;
  if (stamp != nullptr && !gen_str_is_blank(stamp)) {
    if (!full) return stamp;
    if (gen_strcasestarts(stamp, "Version ")) {
      // The precision caps the copied text at 120 characters, so it fits the 160-byte buffer;
      // "Version 2023.5.4" plus blanks ends up as "V2023.5.4".
      gen_snprintf(g_display, sizeof g_display, "V%-0.120s", stamp + 8);
      size_t n = std::strlen(g_display);
      while (n > 0 && (g_display[n - 1] == ' ' || g_display[n - 1] == '\t')) g_display[--n] = '\0';
      return g_display;
    }
  }
  gen_parse_version();
  const char* prefix = full ? "V" : "Version ";
  if (g_patch == 0)
    gen_snprintf(g_display, sizeof g_display, "%s%d.%d", prefix, g_major, g_minor);
  else
    gen_snprintf(g_display, sizeof g_display, "%s%d.%d.%d", prefix, g_major, g_minor, g_patch);
  return g_display;
}

int32_t gen_sequence_for_release(const char* name) {
  if (gen_strequal_exact(name, "v50")) return 149;
  if (gen_strequal_exact(name, "v54")) return 219;
  return 1000000;
}

int32_t gen_sequence_number() {
  if (g_sequence != -1) return g_sequence;
  const char* dir = gen_getsitedefaultconfigdir(2);
  char* line = nullptr;
  if (dir != nullptr) {
    line = gen_read_first_line_in(dir, ".comp_sequence", nullptr, nullptr);
    if (line == nullptr) line = gen_read_first_line_in(dir, ".sequence", nullptr, nullptr);
  }
  int32_t n = line != nullptr ? gen_strtoul_int(line, nullptr, 10) : 0;
  gen_free_hook(line);
  // No file, or a number that is not positive, gives 149, so the stored value is never -1 and the
  // lookup is not repeated.
  g_sequence = n > 0 ? n : gen_sequence_for_release("v50");
  return g_sequence;
}
