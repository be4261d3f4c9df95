// genelf's ground: the process-wide byte order, the error protocol with its
// optional slot, allocation and the primitive reads and writes.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/genfile64.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "elf/elf_stdio.h"
#include "elf/genelf.h"
#include "platform/plat_file.h"

// Holds the byte order and the error slot that the ELF code shares, with the allocation, ordered
// reads and writes and file size queries built on them. The order is 1 for big-endian, 2 for
// little-endian and 0 while unset, and it must be set before multi-byte fields are read or
// written. An error either ends the process or, with a slot installed, is noted there and control
// returns, so the code after a report still has to leave a usable state. Both variables are plain
// globals without locking.
int genelf_endian = 0;

namespace {

int* g_error_slot = nullptr;

// Assembles n bytes in the current order; with no order set the bytes are
// consumed all the same and the value is 0.
uint64_t read_ordered(std::FILE* stream, int n) {
  uint8_t bytes[8];
  for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(std::getc(stream));
  if (genelf_endian == 0) {
    genelf_error("internal, endian not set", nullptr);
    return 0;
  }
  uint64_t v = 0;
  if (genelf_endian == 1) {
    // The bytes 12 34 (hex) give 0x1234 here; the other loop starts from the last byte and gives
    // 0x3412.
    for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  } else {
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes[i];
  }
  return v;
}

void write_ordered(std::FILE* stream, uint64_t v, int n, bool big) {
  for (int i = 0; i < n; ++i) {
    // For the 4-byte value 0x11223344 the shifts run 24, 16, 8, 0 in big-endian order and write 11
    // 22 33 44; in little-endian order they run 0, 8, 16, 24 and write 44 33 22 11.
    int shift = big ? 8 * (n - 1 - i) : 8 * i;
    std::putc(static_cast<int>((v >> shift) & 0xff), stream);
  }
}

}  // namespace

// --- errors ---

int* genelf_set_error_slot(int* slot) {
  g_error_slot = slot;
  // Clearing on installation lets the caller test the slot after a series of calls. The int
  // belongs to the caller and must outlive its use here; a null slot makes errors end the process
  // again.
  if (slot != nullptr) *slot = 0;
  return slot;
}

int* genelf_get_error_slot() { return g_error_slot; }

void genelf_error(const char* format, const char* arg) {
  // The message is dropped and only -1 remains. Later successful calls do not clear it.
  if (g_error_slot != nullptr) {
    *g_error_slot = -1;
    return;
  }
  if (errno != 0) PERROR_EXIT(1, format, arg);
  ERROR_EXIT(1, format, arg);
}

void genelf_unexpected_elfbits() { genelf_error("Unexpected elfbits", nullptr); }

void genelf_overflow() { genelf_error("ELF file overflow", nullptr); }

// --- allocation ---

void* genelf_malloc(size_t count) {
  // Zero bytes is no error, so callers that need a block must ask for at least one byte.
  if (count == 0) return nullptr;
  // Through the base library's hook, like every block of the program, so
  // that a hook that fails a request reaches the message below. A request
  // no heap can satisfy is refused before it reaches the hook.
  void* p = count <= static_cast<size_t>(PTRDIFF_MAX) ? gen_alloc_hook(1, count) : nullptr;
  if (p == nullptr) {
    char text[81];
    gen_snprintf(text, sizeof text, "%zd", count);
    genelf_error("out of memory allocating %s bytes", text);
  }
  return p;
}

void* genelf_calloc(size_t count) {
  void* p = genelf_malloc(count);
  if (p != nullptr) std::memset(p, 0, count);
  return p;
}

// --- raw reads and writes ---

void* genelf_fread(std::FILE* stream, void* dest, size_t count) {
  void* block = dest;
  if (block == nullptr) {
    // A count beyond the file's end would only allocate to fail.
    int64_t left = elfio_remaining(stream);
    // An unknown remainder of -1 skips this test and leaves the verdict to fread.
    if (left >= 0 && static_cast<uint64_t>(left) < count) {
      genelf_error("read failed, unexpected EOF", nullptr);
      return nullptr;
    }
    block = genelf_malloc(count);
    if (block == nullptr) return nullptr;
  }
  size_t got = std::fread(block, 1, count, stream);
  if (got < count) {
    genelf_error(std::feof(stream) ? "read failed, unexpected EOF" : "read failed", nullptr);
    // A caller's own buffer is not freed and may hold the part that was read.
    if (dest == nullptr) gen_free_hook(block);
    return nullptr;
  }
  return block;
}

int genelf_getc(std::FILE* stream) { return std::getc(stream); }

int genelf_fwrite(std::FILE* stream, const void* bytes, size_t count) {
  // This comes before the null test so that writing nothing succeeds even without a buffer.
  if (count == 0) return 1;
  if (bytes == nullptr) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // A short write is resumed where it stopped; only a call that writes nothing at all counts as
  // failure.
  while (count > 0) {
    size_t n = std::fwrite(p, 1, count, stream);
    if (n == 0) return 0;
    p += n;
    count -= n;
  }
  return 1;
}

// --- primitives ---

uint16_t elf_readhalf(std::FILE* stream) { return static_cast<uint16_t>(read_ordered(stream, 2)); }

uint32_t elf_readword(std::FILE* stream) { return static_cast<uint32_t>(read_ordered(stream, 4)); }

uint64_t elf_readxword(std::FILE* stream) { return read_ordered(stream, 8); }

uint32_t* elf_readwords(std::FILE* stream, uint32_t* dest, uint64_t count) {
  uint32_t* words = dest;
  if (words == nullptr) {
    // Without this test count * 4 could wrap, and the loop below would write past a small block.
    if (count > SIZE_MAX / 4) {
      genelf_error("out of memory allocating %s bytes", "(too many)");
      return nullptr;
    }
    words = static_cast<uint32_t*>(genelf_malloc(count * 4));
    if (words == nullptr) return nullptr;
  }
  for (uint64_t i = 0; i < count; ++i) words[i] = elf_readword(stream);
  return words;
}

void elf_writehalf(std::FILE* stream, uint16_t value) {
  if (genelf_endian == 0) {
    genelf_error("internal, endian not set", nullptr);
    return;
  }
  write_ordered(stream, value, 2, genelf_endian == 1);
}

void elf_writeword(std::FILE* stream, uint32_t value) {
  if (genelf_endian == 0) {
    genelf_error("internal, endian not set", nullptr);
    return;
  }
  write_ordered(stream, value, 4, genelf_endian == 1);
}

void elf_writexword(std::FILE* stream, uint64_t value) {
  write_ordered(stream, value, 8, genelf_endian == 1);
}

// --- stream services ---

std::FILE* elfio_open_read(const char* path) {
  std::FILE* f = gen_vp_fopen64(path, "rb");
  if (f == nullptr) return nullptr;
  gen_stat_record st{};
  // On Unix systems fopen can succeed on a directory and only the reads fail, so the type is
  // tested here and errno set for the caller's message.
  if (gen_fstat64(plat::stream_fd(f), &st) == 0 && (st.mode & GEN_S_IFMT) == GEN_S_IFDIR) {
    std::fclose(f);
    errno = EISDIR;
    return nullptr;
  }
  return f;
}

int64_t elfio_file_size(std::FILE* stream) {
  gen_stat_record st{};
  // Pipes, devices and a null stream give -1, which callers take as unknown and not as empty.
  if (stream == nullptr || gen_fstat64(plat::stream_fd(stream), &st) != 0 ||
      (st.mode & GEN_S_IFMT) != GEN_S_IFREG)
    return -1;
  return st.size;
}

int64_t elfio_remaining(std::FILE* stream) {
  int64_t size = elfio_file_size(stream);
  int64_t pos = gen_ftell64(stream);
  if (size < 0 || pos < 0) return -1;
  // A position past the end gives 0, so a result other than -1 can be cast to unsigned.
  return pos >= size ? 0 : size - pos;
}
