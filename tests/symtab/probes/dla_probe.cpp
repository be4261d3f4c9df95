// Loads every module of a program from damaged copies of its .dla where the
// tests want a process of their own: every truncation and three flips of
// every byte, each copy through a fresh symbol table, under a time limit
// (SIGALRM). A load either gives a module or fails with a message; no file
// stays open.
//   dla_probe damage PROGRAM.dnm SECONDS
//       prints one summary line; exits 1 when a load was silent or left a
//       descriptor open
#include <dirent.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/table/st_symtab.h"

namespace {

int32_t g_messages;
void quiet(uint32_t, const char*, va_list) { ++g_messages; }

std::string read_all(const std::string& path) {
  std::string out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

bool write_all(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int32_t open_descriptors() {
  int32_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (d != nullptr && readdir(d) != nullptr) ++n;
  if (d != nullptr) closedir(d);
  return n;
}

int damage(const char* dnm_path, const char* seconds) {
  alarm(static_cast<unsigned>(std::atoi(seconds)));
  const std::string dnm = dnm_path;
  const std::string dla = dnm.substr(0, dnm.size() - 4) + ".dla";
  const std::string original = read_all(dla);
  if (original.empty()) return 3;
  gen_message_hook = quiet;
  int32_t copies = 0, loaded = 0, failed = 0, silent = 0, leaks = 0;
  auto try_copy = [&](const std::string& bytes) {
    if (!write_all(dla, bytes)) return;
    ++copies;
    const int32_t before = open_descriptors();
    STSymbolTable* table = ST_Create(nullptr, 0, nullptr, dnm.c_str());
    STDnm* program = ST_DnmFromIDnm(table, 1);
    const int32_t modules = program != nullptr ? program->dloFileCount : 0;
    // Half of the copies are read under a held cache, as a walk reads them.
    const bool held = (copies & 1) != 0;
    if (held) ST_DlaCacheHold(table);
    for (int32_t k = 0; k < modules; ++k) {
      const int32_t messages = g_messages;
      STDbg* dbg = ST_LoadDloFile(table, program, k, 0, 1 + (k & 1));
      if (dbg != nullptr) {
        ++loaded;
        for (int32_t i = 0; i < dbg->procCount; ++i)
          STDbg_StringFromISS(dbg, dbg->procs[i].useName);
      } else {
        ++failed;
        if (g_messages == messages) ++silent;
      }
    }
    if (held) ST_DlaCacheRelease(table);
    ST_Destroy(table);
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
    if (open_descriptors() != before) ++leaks;
  };
  for (size_t n = 0; n < original.size(); ++n) try_copy(original.substr(0, n));
  for (size_t i = 0; i < original.size(); ++i)
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::string bytes = original;
      bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ flip);
      try_copy(bytes);
    }
  write_all(dla, original);
  char line[256];
  gen_snprintf(line, sizeof line, "copies %d loaded %d failed %d silent %d leaks %d\n", copies,
               loaded, failed, silent, leaks);
  std::fputs(line, stdout);
  return silent == 0 && leaks == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  gen_init(argv[0], 0, 0);
  ST_InitDebugFlagNames();
  if (std::strcmp(argv[1], "damage") == 0 && argc == 4) return damage(argv[2], argv[3]);
  return 100;
}
