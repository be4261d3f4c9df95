// The router's zone file, as a client reads it from the router's directory:
// the input is the file (the router's port and process id as attributes).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/files/gendir.h"
#include "harness.h"
#include "services/servicerouter_zone.h"

namespace {

std::string g_dir;

const char* router_dir(const char*) { return g_dir.c_str(); }

// The directory is made once; each input replaces the one zone file.
bool set_up() {
  static bool ready = [] {
    const char* dir = fuzz::scratch_dir();
    if (dir == nullptr) return false;
    g_dir = dir;
    gen_temp_dir_hook = router_dir;
    return true;
  }();
  return ready;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (!set_up()) std::abort();
  const std::string path = g_dir + "/svc_fuzz";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  close(fd);
  fuzz::guarded([&] { readZoneFile("fuzz", nullptr, g_dir.c_str()); });
  return 0;
}
