// A stand-in for the IDE's symbol-search library "64_dnmsearch.so", so that
// loading executables through it runs on this machine. Its search takes the
// executable's .dnm beside it (the extension replaced by ".dnm"); when that
// file is missing and the environment variable VANTREL_DNM_GENERATOR names a
// command, it first runs that command with the executable and .dnm paths
// appended (quoted), through the program's runCommand. Everything it has to
// say goes through printLibraryMessage.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demux/images/dnmsearch_abi.h"

namespace {

DnmSearchRunCommandFn g_run = nullptr;
DnmSearchLoadDnmFn g_load = nullptr;
DnmSearchPrintFn g_print = nullptr;

void say(int32_t kind, const std::string& text) {
  if (g_print != nullptr) g_print(kind, text.c_str());
}

std::string dnmPathOf(const std::string& exe) {
  size_t slash = exe.rfind('/');
  size_t dot = exe.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return exe + ".dnm";
  return exe.substr(0, dot) + ".dnm";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path as one argument of a command line: in double quotes, with '\' and
// '"' escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

STDnm* search(const char* executablePath, int32_t, int32_t, int32_t) {
  if (executablePath == nullptr || *executablePath == '\0') {
    say(2, "dnmsearch: no executable path given.\n");
    return nullptr;
  }
  std::string exe = executablePath;
  std::string dnm = dnmPathOf(exe);
  if (!exists(dnm)) {
    const char* generator = std::getenv("VANTREL_DNM_GENERATOR");
    if (generator == nullptr || *generator == '\0') {
      say(2, "dnmsearch: \"" + dnm + "\" does not exist.\n");
      return nullptr;
    }
    say(1, "dnmsearch: generating \"" + dnm + "\".\n");
    int32_t status = g_run(
        (std::string(generator) + " " + quoted(exe) + " " + quoted(dnm)).c_str(), 1);
    if (status != 0 || !exists(dnm)) {
      say(2, "dnmsearch: the generator did not write \"" + dnm + "\" (status " +
                 std::to_string(status) + ").\n");
      return nullptr;
    }
  }
  STDnm* loaded = g_load(exe.c_str(), dnm.c_str());
  if (loaded == nullptr) say(2, "dnmsearch: \"" + dnm + "\" could not be loaded.\n");
  return loaded;
}

// Whether the settings object says "Version": 1.
bool versionOne(const char* json) {
  const char* at = json != nullptr ? std::strstr(json, "\"Version\"") : nullptr;
  if (at == nullptr) return false;
  at += 9;
  while (*at == ' ') ++at;
  if (*at++ != ':') return false;
  while (*at == ' ') ++at;
  return at[0] == '1' && (at[1] == ',' || at[1] == ' ' || at[1] == '}');
}

}  // namespace

extern "C" __attribute__((visibility("default"))) DnmSearchFn dnmsearch_Init(
    const char* libraryPath, const char* settingsJson, uint64_t* out, int32_t, int32_t, int32_t,
    int32_t, DnmSearchRunCommandFn runCommand, DnmSearchLoadDnmFn loadDnmFile,
    DnmSearchPrintFn printLibraryMessage) {
  (void)libraryPath;
  g_run = runCommand;
  g_load = loadDnmFile;
  g_print = printLibraryMessage;
  if (out != nullptr) *out = 0;
  if (runCommand == nullptr || loadDnmFile == nullptr || printLibraryMessage == nullptr)
    return nullptr;
  // The settings this stand-in understands are those of version 1.
  if (!versionOne(settingsJson)) {
    say(2, "dnmsearch: unsupported settings.\n");
    return nullptr;
  }
  return search;
}
