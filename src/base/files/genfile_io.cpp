// Stream and descriptor I/O that reports its failures.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/files/genfile.h"
#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "platform/plat_file.h"

namespace {

// Wraps stream and descriptor calls so that failures produce a message, naming the file when a
// name is given. Failed opens and seeks end the process, while failed stream reads, writes and
// closes are reported and then returned to the caller. The descriptor calls report only oversized
// counts and hand back the platform's result as it is.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// The first r, w or a decides, so "r+" counts as input and "w+" as output.
const char* direction_of(const char* mode) {
  for (const char* m = mode; *m != '\0'; ++m) {
    if (*m == 'r') return "input";
    if (*m == 'w' || *m == 'a') return "output";
  }
  return "input";
}

// Examines the open stream rather than the path, so the answer concerns the file actually opened.
// A failed stat counts as no directory.
bool is_directory_fd(FILE* f) {
  plat::FileStat st;
  return plat::stat_fd(plat::stream_fd(f), &st) == 0 &&
         (st.mode & plat::kModeTypeMask) == plat::kModeDirectory;
}

}  // namespace

FILE* gen_fopen_or_die(const char* path, const char* description, const char* mode) {
  if (mode == nullptr) mode = "r";
  FILE* f = gen_vp_fopen64(path, mode);
  // Opening a directory for reading succeeds here; it is still no file.
  if (f != nullptr && is_directory_fd(f)) {
    std::fclose(f);
    f = nullptr;
    // Set after fclose, which may change errno, so the message gives the right reason.
    errno = EISDIR;
  }
  if (f == nullptr) {
    const char* p = path != nullptr ? path : "(null)";
    const char* dir = direction_of(mode);
    if (description != nullptr)
      PERROR_EXIT(1, "Unable to open %s '%s' for %s", description, p, dir);
    PERROR_EXIT(1, "Unable to open %s for %s", p, dir);
  }
  // C leaves the initial position of an append stream to the implementation; seeking makes a
  // position query give the end at once.
  if (std::strchr(mode, 'a') != nullptr) gen_fseek64(f, 0, SEEK_END);
  return f;
}

// Counts whole items: 10 bytes available for 3 items of 4 return 2, with no report.
int32_t gen_safe_fread(const char* name, void* buffer, int32_t size, int32_t count, FILE* stream) {
  if (buffer == nullptr) {
    gen_error("internal: null buffer passed to gen_safe_fread");
    return -1;
  }
  size_t n = 0;
  if (stream != nullptr && size > 0 && count > 0)
    n = std::fread(buffer, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  else if (stream == nullptr)
    errno = EBADF;
  if (n > 0) return static_cast<int32_t>(n);
  if (name != nullptr)
    gen_error_errno("Error reading from '%s'", name);
  else
    gen_error_errno("Error reading from file");
  return 0;
}

// The buffer comes back even when the read fails, so the result does not show success. A size of 0
// or less still allocates one byte.
void* gen_safe_fread_alloc(const char* name, FILE* stream, void* buffer, int32_t size) {
  if (buffer == nullptr) buffer = gen_alloc_hook(size > 0 ? static_cast<uint64_t>(size) : 1, 1);
  gen_safe_fread(name, buffer, size, 1, stream);
  return buffer;
}

int32_t gen_safe_fwrite(const char* name, const void* buffer, int32_t size, int32_t count,
                        FILE* stream) {
  size_t n = 0;
  if (stream != nullptr && buffer != nullptr && size > 0 && count > 0)
    n = std::fwrite(buffer, static_cast<size_t>(size), static_cast<size_t>(count), stream);
  else if (stream == nullptr)
    errno = EBADF;
  // Compared as signed, so a negative count is not reported; as unsigned it would look huge.
  if (static_cast<int64_t>(n) < count) {
    if (name != nullptr)
      gen_error_errno("Error writing to '%s'", name);
    else
      gen_error_errno("Error writing to file");
  }
  return static_cast<int32_t>(n);
}

int gen_safe_fclose(const char* name, const char* description, FILE* stream) {
  const char* n = name != nullptr ? name : "";
  // Builds the text for messages: "log" and "a.txt" give log 'a.txt', while a missing description
  // gives the bare name. Each intermediate string is freed once the next exists.
  char* text = description != nullptr ? gen_strcat2(description, " '") : gen_strdup(n);
  if (description != nullptr) {
    char* t = gen_strcat2(text, n);
    gen_free_hook(text);
    text = gen_strcat2(t, "'");
    gen_free_hook(t);
  }
  int rc;
  if (stream == nullptr) {
    gen_error("Attempt to close NULL file %s", text);
    rc = -1;
  } else {
    rc = std::fclose(stream);
    if (rc != 0) gen_error_errno("Error closing %s", text);
  }
  gen_free_hook(text);
  return rc;
}

int gen_safe_fseek(const char* name, FILE* stream, int32_t offset, int whence) {
  // A null stream takes the path of a failed seek, with errno set by the comma expression.
  int rc = stream != nullptr ? std::fseek(stream, offset, whence) : (errno = EBADF, -1);
  if (rc < 0) {
    if (name != nullptr) PERROR_EXIT(1, "seek failed to %d in '%s'", offset, name);
    PERROR_EXIT(1, "seek failed to %d in file", offset);
  }
  return rc;
}

int gen_safe_fseek64(const char* name, FILE* stream, int64_t offset, int whence) {
  int rc = gen_fseek64(stream, offset, whence);
  if (rc < 0) {
    if (name != nullptr) PERROR_EXIT(1, "seek failed to 0x%I64x in '%s'", offset, name);
    PERROR_EXIT(1, "seek failed to 0x%I64x in file", offset);
  }
  return rc;
}

int64_t gen_read(int fd, void* buffer, uint64_t count) {
  if (count > kMax32) {
    gen_error("gen_read(): count exceeds unsigned 32-bit range");
    // Only the low 32 bits remain: 0x100000005 asks for 5 bytes.
    count &= kMax32;
  }
  return plat::read_fd(fd, buffer, count);
}

// Makes a single attempt, so a caller that needs everything written must loop over the rest.
int64_t gen_write(int fd, const void* buffer, uint64_t count) {
  if (count > kMax32) {
    gen_error("gen_write(): count exceeds unsigned 32-bit range");
    count &= kMax32;
  }
  return plat::write_fd_once(fd, buffer, count);
}
