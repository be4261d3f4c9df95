// A child for the process tests: each argument is a step, done in order.
//   argv            prints every argument as "[text]" on its own line
//   env NAME        prints "NAME=value xN" (N entries of that name) or "NAME unset"
//   cwd             prints the working directory
//   fds             prints the open descriptors, "fds: 0 1 2"
//   out TEXT / err TEXT   writes TEXT to standard output / error
//   crlf            writes "a\r\nb\r\n"
//   splitcr         writes "x\r", waits 200 ms, writes "\ny\n"
//   binary N        writes N bytes (i * 7 + 3) mod 256 to standard output
//   echo N          copies N bytes of standard input to standard output
//   sleep MS / exit CODE / signal N
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

void put(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) std::exit(91);
    done += static_cast<size_t>(n);
  }
}

void sleep_ms(long ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (step == "argv") {
      for (int j = 0; j < argc; ++j) put(1, std::string("[") + argv[j] + "]\n");
    } else if (step == "env") {
      size_t n = std::strlen(next);
      int count = 0;
      std::string first;
      for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, next, n) == 0 && (*e)[n] == '=') {
          if (count++ == 0) first = *e + n + 1;
        }
      }
      put(1, count == 0 ? std::string(next) + " unset\n"
                        : std::string(next) + "=" + first + " x" + std::to_string(count) + "\n");
      ++i;
    } else if (step == "cwd") {
      char buf[4096];
      put(1, std::string(getcwd(buf, sizeof buf) != nullptr ? buf : "?") + "\n");
    } else if (step == "fds") {
      std::vector<int> fds;
      DIR* d = opendir("/proc/self/fd");
      int own = d != nullptr ? dirfd(d) : -1;
      for (dirent* e; d != nullptr && (e = readdir(d)) != nullptr;) {
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != own) fds.push_back(fd);
      }
      if (d != nullptr) closedir(d);
      std::string line = "fds:";
      for (int fd : fds) line += " " + std::to_string(fd);
      put(1, line + "\n");
    } else if (step == "out") {
      put(1, next);
      ++i;
    } else if (step == "err") {
      put(2, next);
      ++i;
    } else if (step == "crlf") {
      put(1, "a\r\nb\r\n");
    } else if (step == "splitcr") {
      put(1, "x\r");
      sleep_ms(200);
      put(1, "\ny\n");
    } else if (step == "binary") {
      long n = std::atol(next);
      std::string data(static_cast<size_t>(n), '\0');
      for (long k = 0; k < n; ++k)
        data[static_cast<size_t>(k)] = static_cast<char>((k * 7 + 3) & 0xff);
      put(1, data);
      ++i;
    } else if (step == "echo") {
      long left = std::atol(next);
      char buf[4096];
      while (left > 0) {
        ssize_t n = read(0, buf, left < 4096 ? static_cast<size_t>(left) : sizeof buf);
        if (n <= 0) std::exit(92);
        put(1, std::string(buf, static_cast<size_t>(n)));
        left -= n;
      }
      ++i;
    } else if (step == "sleep") {
      sleep_ms(std::atol(next));
      ++i;
    } else if (step == "exit") {
      return std::atoi(next);
    } else if (step == "signal") {
      signal(std::atoi(next), SIG_DFL);
      raise(std::atoi(next));
      ++i;
    }
  }
  return 0;
}
