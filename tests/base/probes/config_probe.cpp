// Installation and configuration directories and version numbers, seen by a
// real process that the tests place in fixture trees. Each command prints
// one line; null prints "(null)".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "base/startup/indconfig.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"

namespace {

void line(const char* s) { std::printf("%s\n", s != nullptr ? s : "(null)"); }

// Takes ownership of s: it is printed and then handed to gen_free_hook, null included, so the
// caller must not touch it afterwards. Results that go through line() directly are not freed here.
void line_owned(char* s) {
  line(s);
  gen_free_hook(s);
}

// "2,4" gives {2, 4, 0}; "-" gives an empty list meaning null.
std::vector<int32_t> types_of(const std::string& text) {
  std::vector<int32_t> out;
  if (text == "-") return out;
  size_t pos = 0;
  // The test is <= so that an empty last piece still counts. "2,4" has size 3: pos goes 0, 2, 4
  // and pushes 2 and 4, while "2," also pushes the 0 that atoi makes of the empty piece. An empty
  // text therefore gives {0, 0}, not an empty list.
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(std::atoi(text.substr(pos, end - pos).c_str()));
    pos = end + 1;
  }
  // The callees receive only data() without a length, so this zero is what marks the end.
  out.push_back(0);
  return out;
}

// "a,b" gives {"a", "b", null}; "-" gives an empty list meaning null.
std::vector<std::string> dirs_of(const std::string& text) {
  std::vector<std::string> out;
  if (text == "-") return out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  // Holds just the names; the closing null is added by pointers().
  return out;
}

// The result borrows the characters of dirs, which must stay alive and unchanged while the
// pointers are in use. Empty dirs still give one null entry, so callers test dirs itself to pass a
// null list.
std::vector<const char*> pointers(const std::vector<std::string>& dirs) {
  std::vector<const char*> p;
  for (const std::string& d : dirs) p.push_back(d.c_str());
  p.push_back(nullptr);
  return p;
}

// Frees error after printing it but leaves dir alone; a null error shows as "-".
void print_dir_and_error(const char* dir, char* error) {
  std::printf("%s|%s\n", dir != nullptr ? dir : "(null)", error != nullptr ? error : "-");
  gen_free_hook(error);
}

}  // namespace

int main(int argc, char** argv) {
  int i = 1;
  if (i < argc && std::strcmp(argv[i], "noinit") == 0) {
    ++i;
  } else {
    gen_init(argv[0], 0, 0);
  }
  // Captures i by reference, so arg(1) is always the word after the current command. A missing
  // argument reads as an empty string, which atoi turns into 0. The string is a temporary: its
  // c_str() lasts only to the end of the full expression.
  auto arg = [&](int k) -> std::string { return i + k < argc ? argv[i + k] : ""; };
  // Commands run in order within one process, so what setenv, setuser or stamp changes is seen by
  // the commands after them.
  while (i < argc) {
    std::string c = argv[i];
    // Counts the command word plus its arguments; a branch that reads arg(k) must raise it to k +
    // 1, or the arguments would be run as commands.
    int used = 1;
    if (c == "install") {
      line(gen_getinstalldir(std::atoi(arg(1).c_str())));
      used = 2;
    } else if (c == "instcfg") {
      line(gen_getinstallconfigdir(std::atoi(arg(1).c_str())));
      used = 2;
    } else if (c == "sitedef") {
      line(gen_getsitedefaultconfigdir(std::atoi(arg(1).c_str())));
      used = 2;
    } else if (c == "instcfg4") {
      line(gen_get_install_config_dir());
    } else if (c == "target") {
      line(gen_get_target_dir());
    } else if (c == "marker") {
      line(gen_rtos_marker_present() ? "yes" : "no");
    } else if (c == "ide") {
      line(gen_is_ide_install() ? "yes" : "no");
    } else if (c == "setinstall") {
      line(gen_set_install_dir(arg(1).c_str()) ? "true" : "false");
      used = 2;
    } else if (c == "user" || c == "uver") {
      // Neither null nor a readable string, so a call that leaves error unset cannot pass for one
      // that reported no error.
      char* error = reinterpret_cast<char*>(1);
      bool create = arg(1) == "1";
      const char* dir = c == "user" ? gen_get_user_config_dir(create, &error)
                                    : gen_get_user_version_config_dir(create, &error);
      print_dir_and_error(dir, error);
      used = 2;
    } else if (c == "setuser") {
      gen_set_user_config_dir(arg(1) == "-" ? nullptr : arg(1).c_str());
      line("ok");
      used = 2;
    } else if (c == "release") {
      gen_release_config_dirs();
      line("ok");
    } else if (c == "setenv") {
      gen_setenv(arg(1).c_str(), arg(2).c_str());
      line("ok");
      used = 3;
    } else if (c == "rmdir") {
      line(std::remove(arg(1).c_str()) == 0 ? "removed" : "kept");
      used = 2;
    } else if (c == "progpath") {
      line(gen_program_path());
    } else if (c == "progdir") {
      line(gen_program_dir());
    } else if (c == "tool") {
      line_owned(gen_find_host_tool(arg(1).c_str(), nullptr, arg(2) == "1"));
      used = 3;
    } else if (c == "redirtools") {
      line_owned(gen_redirect_tools_dir(arg(1).c_str(), arg(2) == "1"));
      used = 3;
    } else if (c == "findcfg") {
      // Kept in a named variable because the call gets a pointer into it.
      auto t = types_of(arg(1));
      line_owned(gen_find_config_file(t.empty() ? nullptr : t.data(), arg(2) == "1", arg(3).c_str(),
                                      std::atoi(arg(4).c_str())));
      used = 5;
    } else if (c == "findcfgin") {
      auto t = types_of(arg(1));
      line_owned(gen_find_config_file_in(t.empty() ? nullptr : t.data(),
                                         arg(2) == "-" ? nullptr : arg(2).c_str(), arg(3) == "1",
                                         arg(4).c_str(), std::atoi(arg(5).c_str())));
      used = 6;
    } else if (c == "findinst") {
      auto t = types_of(arg(1));
      line_owned(gen_find_in_install_dirs(t.empty() ? nullptr : t.data(), arg(2).c_str(),
                                          std::atoi(arg(3).c_str())));
      used = 4;
    } else if (c == "findlist") {
      auto first = dirs_of(arg(4));
      auto last = dirs_of(arg(5));
      auto fp = pointers(first);
      auto lp = pointers(last);
      char* error = reinterpret_cast<char*>(1);
      line_owned(gen_find_config_file_list(arg(1).c_str(), std::atoi(arg(2).c_str()), arg(3) == "1",
                                           first.empty() ? nullptr : fp.data(),
                                           last.empty() ? nullptr : lp.data(), &error));
      // Reached after the result is printed; the start value 1 also ends here if the call never
      // stored null.
      if (error != nullptr) return 5;
      used = 6;
    } else if (c == "cfgfile") {
      line_owned(gen_find_cfg_file(arg(1).c_str(), arg(2).c_str(), arg(3) == "1", arg(4) == "1"));
      used = 5;
    } else if (c == "seq") {
      std::printf("%d\n", gen_sequence_number());
    } else if (c == "stamp") {
      // Replaces the build's stamp before anything reads it.
      static std::string stamp;
      // The string is static because gen_version_stamp keeps pointing at its characters after this
      // branch ends.
      stamp = arg(1);
      gen_version_stamp = arg(1) == "(null)" ? nullptr : stamp.c_str();
      line("ok");
      used = 2;
    } else if (c == "version") {
      bool parsed = gen_parse_version();
      // Start at -1 so that a value the call did not store shows up in the output.
      int32_t minor = -1, patch = -1;
      int32_t major = gen_get_version(&minor, &patch);
      std::string full = gen_version_string(true);
      std::string plain = gen_version_string(false);
      std::printf("%d %d.%d.%d %d [%s] [%s]\n", parsed ? 1 : 0, major, minor, patch,
                  gen_major_version(), full.c_str(), plain.c_str());
    } else {
      std::fprintf(stderr, "unknown command %s\n", c.c_str());
      return 100;
    }
    i += used;
  }
  return 0;
}
