// The 64-bit file layer: opening with and without the viewpath layer,
// 64-bit positions, the library's stat record, file mapping, a plain copy and
// fread/fwrite with error reports.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/plat_file.h"

// Open flags of the library's open functions.
constexpr int32_t GEN_O_RDONLY = plat::kOpenRead;
constexpr int32_t GEN_O_WRONLY = plat::kOpenWrite;
constexpr int32_t GEN_O_RDWR = plat::kOpenReadWrite;
constexpr int32_t GEN_O_ACCMODE = plat::kOpenAccessMask;
constexpr int32_t GEN_O_CREAT = plat::kOpenCreate;
constexpr int32_t GEN_O_EXCL = plat::kOpenExclusive;
constexpr int32_t GEN_O_TRUNC = plat::kOpenTruncate;
constexpr int32_t GEN_O_APPEND = plat::kOpenAppend;
constexpr int32_t GEN_O_NOFOLLOW = plat::kOpenNoFollow;
constexpr int32_t GEN_O_REGULAR = plat::kOpenRegularOnly;  // see plat_file.h
constexpr int32_t GEN_O_BINARY = 0;  // no text translation exists here
constexpr int32_t GEN_O_TEXT = 0;

// Type bits of a mode word.
constexpr uint32_t GEN_S_IFMT = plat::kModeTypeMask;
constexpr uint32_t GEN_S_IFDIR = plat::kModeDirectory;
constexpr uint32_t GEN_S_IFREG = plat::kModeRegular;

// The library's stat record.
struct gen_stat_record {
  uint64_t dev;
  uint32_t mode;
  int32_t nlink;
  int32_t uid;
  int32_t gid;
  uint64_t rdev;
  uint32_t size32;  // low 32 bits of the size
  uint32_t unused1;
  uint32_t unused2;
  int64_t atime;  // seconds since 1970
  int64_t mtime;
  int64_t ctime;
  uint64_t ino;
  int64_t size;  // the full size
  uint64_t unused3;
};

// A mapped view, owned by the caller until gen_unmap_file.
struct gen_map_record {
  uint64_t length;  // bytes of the view
  void* base;
};

// --- opening (-1 or null for a null path or mode) ---
int gen_open64(const char* path, int32_t flags, uint32_t mode);
int gen_creat64(const char* path, uint32_t mode);
FILE* gen_fopen64(const char* path, const char* mode);
FILE* gen_freopen64(const char* path, const char* mode, FILE* stream);
int gen_vp_open64(const char* path, int32_t flags, uint32_t mode);
int gen_vp_creat64(const char* path, uint32_t mode);
FILE* gen_vp_fopen64(const char* path, const char* mode);
FILE* gen_vp_freopen64(const char* path, const char* mode, FILE* stream);

// --- positioning ---
int64_t gen_ftell64(FILE* stream);
int gen_fseek64(FILE* stream, int64_t offset, int whence);
int64_t gen_lseek64(int fd, int64_t offset, int whence);

// --- status ---
int gen_stat64(const char* path, gen_stat_record* record);
int gen_fstat64(int fd, gen_stat_record* record);
void gen_stat_convert(gen_stat_record* record, const plat::FileStat* st);
int64_t gen_file_size64(const char* path);

// --- mapping (handle: a descriptor, -1 invalid) ---
void* gen_map_file(int handle, uint64_t size, uint64_t offset, bool read_only, bool copy_on_write,
                   gen_map_record** mapping);
void* gen_map_file_path(const char* path, uint64_t size, uint64_t offset, bool read_only,
                        bool copy_on_write, gen_map_record** mapping);
int gen_unmap_file(gen_map_record* mapping);

// --- copy and reporting I/O ---
int gen_copy_file_plain(const char* from, const char* to);
int64_t gen_safe_fread64(const char* name, void* buffer, uint64_t size, uint64_t count,
                         FILE* stream);
int64_t gen_safe_fwrite64(const char* name, const void* data, uint64_t size, uint64_t count,
                          FILE* stream);

// Entry point without arguments; no caller.
int gen_file64_stub();
