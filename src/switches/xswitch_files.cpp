// Switch files and the per-user group file.
#include "switches/xswitch_files.h"

#include <cstdint>

#include "base/files/genpath.h"
#include "base/files/genprog.h"
#include "base/files/gentextfile.h"
#include "base/files/genvpath.h"
#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indconfig.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genconv.h"
#include "base/strings/genstr.h"
#include "switches/xswitch.h"
#include "util/attr/ut_attr.h"

namespace {

const char kGroupsFile[] = "xswitch_groups.udb";

// The directories searched, as the base library finds them (null when
// unknown): the user's configuration directory, and the configuration and
// site-defaults directories of the program's installation.
const char* user_config_dir() { return gen_get_user_config_dir(false, nullptr); }
const char* install_config_dir() { return gen_get_install_config_dir(); }
const char* site_defaults_dir() { return gen_getsitedefaultconfigdir(4); }

// Mode 0 asks only whether the path exists, not whether it can be read, so opening it may still
// fail.
bool file_exists(const char* path) { return path != nullptr && V_access(path, 0) == 0; }

bool list_has_user(const UTAttrStrElem* names, const char* user) {
  if (user == nullptr) return false;
  for (; names != nullptr; names = names->next) {
    if (gen_strequal(names->text, user)) return true;
  }
  return false;
}

}  // namespace

char* XSwitch_ReadLine(FILE* file) {
  char* buffer = nullptr;
  int32_t capacity = 0;
  // gen_read_line works with a buffer that is freed below, so the line is duplicated first. The
  // caller frees the result with gen_free_hook.
  char* line = gen_read_line(file, &buffer, &capacity);
  char* copy = line != nullptr ? gen_strdup(line) : nullptr;
  gen_free_hook(buffer);
  return copy;
}

// An entry applies when the user is listed in its "names" or in a group that its "groups" refers
// to. A group name with no definition is passed over, and a null user matches nothing.
void XSwitch_ApplyGroupsEntry(UTAttrNode* entry, UTAttrNode* groups, const char* user,
                              const char* path) {
  bool direct = list_has_user(entry->getStringListOpt("names"), user);
  bool matched = direct;
  if (!matched && user != nullptr) {
    for (const UTAttrStrElem* g = entry->getStringListOpt("groups"); g != nullptr && !matched;
         g = g->next) {
      UTAttrNode* group = groups->findChild(g->text);
      if (group == nullptr) continue;
      matched = list_has_user(group->getStringList("names"), user);
    }
  }
  if (!matched) return;
  // A matching entry without "value" turns the switch off, because the default is false.
  bool value = entry->getBool("value", false);
  int32_t index = XSwitch_IndexFromSpec(entry->getName());
  if (index < 0) {
    // Only an entry that names the user directly causes a warning; a match through a group drops
    // the unknown switch silently.
    if (direct) gen_warning("Ignoring unknown option \"%s\" in \"%s\"", entry->getName(), path);
    return;
  }
  xswitch_values[index] = value ? 1 : 0;
}

// The result tells XSwitch_LoadGroupsFiles whether to stop searching. A missing or unparsable file
// gives false, so the next directory is tried; a file that parses but lacks either section gives
// true and ends the search after a warning.
bool XSwitch_LoadGroupsFile(const char* path, const char* user) {
  if (!file_exists(path)) return false;
  UTAttrNode root("xswitch groups", nullptr, false);
  if (!root.parseFile(path)) return false;
  UTAttrNode* groups = root.findChild("groups");
  UTAttrNode* switches = root.findChild("switches");
  if (groups == nullptr || switches == nullptr) {
    gen_warning("%s exists but is badly formed.\n", path);
    return true;
  }
  for (UTAttrNode* entry = switches->firstChild(false); entry != nullptr;
       entry = entry->nextSibling(false)) {
    XSwitch_ApplyGroupsEntry(entry, groups, user, path);
  }
  return true;
}

void XSwitch_LoadGroupsFiles() {
  char* user = gen_get_user_name();
  const char* dirs[] = {user_config_dir(), install_config_dir(), site_defaults_dir()};
  for (const char* dir : dirs) {
    char* path = dir != nullptr ? gen_path_join(dir, kGroupsFile) : nullptr;
    bool done = XSwitch_LoadGroupsFile(path, user);
    gen_free_hook(path);
    // The first accepted file wins, so one in the user's directory hides those of the installation
    // and the site.
    if (done) break;
  }
  gen_free_hook(user);
}

void XSwitch_LoadXswFile(const char* path) {
  FILE* f = path != nullptr ? V_fopen(path, "r") : nullptr;
  if (f == nullptr) return;
  while (char* line = XSwitch_ReadLine(f)) {
    const char* p = line;
    while (gen_isspace(static_cast<unsigned char>(*p))) ++p;
    // Blank lines and lines starting with '#' are skipped; a name with no value after it is
    // dropped without a warning.
    if (*p != '\0' && *p != '#') {
      const char* name_end = p;
      while (*name_end != '\0' && !gen_isspace(static_cast<unsigned char>(*name_end))) ++name_end;
      const char* rest = name_end;
      while (gen_isspace(static_cast<unsigned char>(*rest))) ++rest;
      if (*rest != '\0') {
        // XSwitch_IndexFromSpec reads up to the terminator, so the name is cut out of the line
        // into its own string.
        char* name = gen_strndup(p, name_end - p);
        int32_t index = XSwitch_IndexFromSpec(name);
        if (index < 0) {
          gen_warning("Ignoring unknown option \"%s\" in \"%s\"", name, path);
        } else {
          // Any nonzero number is stored as 1: a value of 5 sets 1, and 0 sets 0.
          xswitch_values[index] = gen_strtoll(rest, nullptr, 10) != 0 ? 1 : 0;
        }
        gen_free_hook(name);
      }
    }
    gen_free_hook(line);
  }
  std::fclose(f);
}

void XSwitch_LoadSwitchFiles() {
  // Group entries are applied first, so the program's switch files can override them. They also
  // take effect when the program name is unknown.
  XSwitch_LoadGroupsFiles();
  const char* program = gen_get_program_name();
  if (program == nullptr) return;
  char* file = gen_replace_extension(program, "xsw");
  // Unlike the group file search, this loads every file found, the user's last: a 1 from the
  // program directory and a 0 from the user's directory leave 0.
  const char* dirs[] = {gen_getprogdir(), site_defaults_dir(), install_config_dir(),
                        user_config_dir()};
  // In this order: a later file overrides what an earlier one set.
  for (const char* dir : dirs) {
    if (dir == nullptr) continue;
    char* path = gen_path_join(dir, file);
    if (file_exists(path)) XSwitch_LoadXswFile(path);
    gen_free_hook(path);
  }
  gen_free_hook(file);
}
