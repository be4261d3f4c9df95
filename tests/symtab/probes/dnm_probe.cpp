// Runs the .dnm reader and writer where the tests want a process of their
// own: the writer under a file-size limit, and the reader over every
// truncation and many byte flips of a file under a time limit (SIGALRM) and
// an allocation limit.
//   dnm_probe write-limited SOURCE.dnm TARGET.dnm BYTES
//       reads SOURCE, writes it as TARGET with files limited to BYTES;
//       prints "result R"
//   dnm_probe damage FILE.dnm SECONDS
//       reads every truncation and three flips of every byte of FILE; prints
//       one summary line and exits 1 when a read crossed a limit
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/indgeninit.h"
#include "base/strings/genstr.h"
#include "peak_heap.h"
#include "symtab/dnm/st_dnm.h"

namespace {

// --- messages: counted, not printed ---

int32_t g_messages;
int32_t g_failed_reads;
void quiet(uint32_t, const char* format, va_list) {
  ++g_messages;
  if (format != nullptr && std::strstr(format, "failed while reading") != nullptr) ++g_failed_reads;
}

std::vector<unsigned char> read_all(const char* path) {
  std::vector<unsigned char> out;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return out;
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(static_cast<unsigned char>(c));
  std::fclose(f);
  return out;
}

int write_limited(const char* source, const char* target, const char* bytes) {
  STDnm* d = STDnm_Read(nullptr, nullptr, source, 0);
  if (d == nullptr) return 3;
  gen_free_hook(d->dnmPath);
  d->dnmPath = gen_strdup(target);
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(std::strtoull(bytes, nullptr, 10));
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 4;
  int32_t r = STDnm_Write(d);
  std::printf("result %d\n", r);
  STDnm_DetachFrom(d);
  return 0;
}

int damage(const char* path, const char* seconds) {
  alarm(static_cast<unsigned>(std::atoi(seconds)));
  std::vector<unsigned char> original = read_all(path);
  if (original.empty()) return 3;
  const uint64_t limit = 32 * original.size() + (1u << 20);
  std::string scratch = std::string(path) + ".damaged.dnm";
  peak_heap::install();
  gen_message_hook = quiet;

  int32_t reads = 0, accepted = 0, refused = 0, silent = 0, truncations_accepted = 0;
  uint64_t worst = 0;
  auto try_read = [&](const std::vector<unsigned char>& bytes, bool truncated) {
    // The bytes as a stream in memory (the reader takes any stream); an
    // empty file as a real one, which a memory stream cannot be.
    std::vector<unsigned char> copy = bytes;
    std::FILE* f = copy.empty() ? std::fopen(scratch.c_str(), "w+b")
                                : fmemopen(copy.data(), copy.size(), "rb");
    if (f == nullptr) return;
    peak_heap::start();
    int32_t failed_before = g_failed_reads;
    STDnm* d = STDnm_Read(nullptr, f, scratch.c_str(), 0);
    std::fclose(f);
    ++reads;
    if (d != nullptr) {
      ++accepted;
      if (truncated) ++truncations_accepted;
      STDnm_DetachFrom(d);
    } else {
      ++refused;
      if (g_failed_reads == failed_before) ++silent;
    }
    gen_free_hook(ST_LastCorruptionMessage(nullptr, true));
    if (peak_heap::peak() > worst) worst = peak_heap::peak();
  };

  for (size_t n = 0; n < original.size(); ++n)
    try_read(std::vector<unsigned char>(original.begin(), original.begin() + n), true);
  for (size_t i = 0; i < original.size(); ++i) {
    for (unsigned char flip : {0x01, 0x80, 0xFF}) {
      std::vector<unsigned char> bytes = original;
      bytes[i] ^= flip;
      try_read(bytes, false);
    }
  }
  std::remove(scratch.c_str());
  peak_heap::uninstall();
  bool ok = silent == 0 && truncations_accepted == 0 && worst <= limit;
  char line[256];
  gen_snprintf(line, sizeof line,
               "reads %d accepted %d refused %d silent %d truncations accepted %d peak %I64u "
               "limit %I64u\n",
               reads, accepted, refused, silent, truncations_accepted, worst, limit);
  std::fputs(line, stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  gen_init(argv[0], 0, 0);
  ST_InitDebugFlagNames();
  if (std::strcmp(argv[1], "write-limited") == 0 && argc == 5)
    return write_limited(argv[2], argv[3], argv[4]);
  if (std::strcmp(argv[1], "damage") == 0 && argc == 4) return damage(argv[2], argv[3]);
  return 100;
}
