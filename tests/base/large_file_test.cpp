// The 64-bit file layer: status, positions, mapping, copy and reporting I/O.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/files/genfile64.h"
#include "base/files/genvpath.h"
#include "base/host/indgensys.h"
#include "platform/plat_map.h"
#include "support/child.h"
#include "support/files.h"

namespace {

using testsupport::TempDir;

using testsupport::write_file;

using testsupport::read_file;

// Bytes of a file read the plain way, as a hex dump tool would.
std::string pread_bytes(const std::string& path, uint64_t offset, uint64_t n) {
  // The string is cut to the bytes really read, and to nothing on an error, so a short read cannot
  // pass as data padded with zeros.
  std::string out(n, '\0');
  int fd = ::open(path.c_str(), O_RDONLY);
  ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
  ::close(fd);
  out.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return out;
}

std::string pattern(size_t n) {
  std::string s(n, '\0');
  // As 251 is prime, the values repeat only after 251 bytes. A view that is off by 4096 bytes
  // therefore shows different data, since 4096 = 16 * 251 + 80.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

// The expected values come from the system's own stat of the same file, because inode, device and
// time cannot be known in advance.
TEST(Stat64, FillsTheRecordFromTheFile) {
  TempDir d;
  write_file(d.file("f"), "hello");
  ::chmod(d.file("f").c_str(), 0640);
  gen_stat_record st{};
  ASSERT_EQ(gen_stat64(d.file("f").c_str(), &st), 0);
  struct stat sys;
  ASSERT_EQ(::stat(d.file("f").c_str(), &sys), 0);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.size32, 5u);
  EXPECT_EQ(st.mode, static_cast<uint32_t>(sys.st_mode));
  EXPECT_EQ(st.ino, static_cast<uint64_t>(sys.st_ino));
  EXPECT_EQ(st.dev, static_cast<uint64_t>(sys.st_dev));
  EXPECT_EQ(st.mtime, static_cast<int64_t>(sys.st_mtime));
  EXPECT_EQ(st.nlink, 1);
  EXPECT_EQ(st.unused1 | st.unused2, 0u);
  EXPECT_EQ(st.unused3, 0u);

  int fd = ::open(d.file("f").c_str(), O_RDONLY);
  gen_stat_record fst{};
  EXPECT_EQ(gen_fstat64(fd, &fst), 0);
  EXPECT_EQ(fst.size, 5);
  ::close(fd);

  // Cleared so that ENOENT can come only from the failing call below.
  errno = 0;
  EXPECT_EQ(gen_stat64(d.file("none").c_str(), &st), -1);
  EXPECT_EQ(errno, ENOENT);
  // The record held size 5 from the first call, so a failure must clear it and not leave old data
  // behind.
  EXPECT_EQ(st.size, 0);
  ASSERT_EQ(gen_stat64(d.path().c_str(), &st), 0);
  EXPECT_EQ(st.mode & GEN_S_IFMT, GEN_S_IFDIR);
}

// Opening a FIFO for reading waits for a writer; the status must not.
TEST(Stat64, DoesNotBlockOnAFifo) {
  TempDir d;
  ASSERT_EQ(::mkfifo(d.file("p").c_str(), 0600), 0);
  gen_stat_record st{};
  EXPECT_EQ(gen_stat64(d.file("p").c_str(), &st), 0);
  // Comparing with the host's S_IFIFO checks that the layer's type mask and mode bits agree with
  // the platform.
  EXPECT_EQ(st.mode & GEN_S_IFMT, static_cast<uint32_t>(S_IFIFO));
}

TEST(Sizes, LargeFilesKeepTheirSize) {
  TempDir d;
  // Both sizes break in 32 bits: 2^31 + 1 turns negative when signed, and 2^32 + 9 is cut to 9.
  const int64_t sizes[] = {(int64_t{1} << 31) + 1, (int64_t{1} << 32) + 9};
  for (int64_t size : sizes) {
    int fd = ::open(d.file("big").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_EQ(::ftruncate(fd, size), 0);  // sparse
    ::close(fd);
    EXPECT_EQ(gen_file_size64(d.file("big").c_str()), size);
    // The variant without 64 in its name must return the full size too.
    EXPECT_EQ(gen_file_size(d.file("big").c_str()), size);
  }
  EXPECT_EQ(gen_file_size(d.file("none").c_str()), -1);
  EXPECT_EQ(gen_file_size64(d.file("none").c_str()), -1);
}

TEST(Positions, SeekAndTellBeyondFourGibibytes) {
  TempDir d;
  // Cut to 32 bits this offset would be 3, so a truncated seek lands near the start of the file.
  const int64_t at = (int64_t{1} << 32) + 3;
  FILE* f = gen_fopen64(d.file("sparse").c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(gen_fseek64(f, at, SEEK_SET), 0);
  std::fputc('Z', f);
  EXPECT_EQ(gen_ftell64(f), at + 1);
  // Closing flushes the buffered byte, which the descriptor opened next has to see.
  std::fclose(f);
  int fd = gen_open64(d.file("sparse").c_str(), GEN_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(gen_lseek64(fd, 0, SEEK_END), at + 1);
  EXPECT_EQ(gen_lseek64(fd, at, SEEK_SET), at);
  char c = 0;
  // Reading Z proves the position: the bytes before it were not written and read as zero.
  EXPECT_EQ(::read(fd, &c, 1), 1);
  EXPECT_EQ(c, 'Z');
  ::close(fd);
  EXPECT_EQ(gen_ftell64(nullptr), -1);
  EXPECT_EQ(gen_fseek64(nullptr, 0, SEEK_SET), -1);
}

TEST(Opening, NullArgumentsFail) {
  EXPECT_EQ(gen_open64(nullptr, GEN_O_RDONLY, 0), -1);
  EXPECT_EQ(gen_creat64(nullptr, 0600), -1);
  EXPECT_EQ(gen_fopen64(nullptr, "r"), nullptr);
  // The path can be opened, so the failure comes from the null mode.
  EXPECT_EQ(gen_fopen64("/dev/null", nullptr), nullptr);
  EXPECT_EQ(gen_vp_fopen64(nullptr, "r"), nullptr);
  EXPECT_EQ(gen_vp_open64(nullptr, GEN_O_RDONLY, 0), -1);
}

// The view starts on the granularity below the offset; the caller gets the
// byte at the offset.
TEST(Mapping, ReadsTheSameBytesAsPlainReads) {
  TempDir d;
  // Offsets are built from the platform's granularity, so the cases stay aligned or unaligned on
  // hosts with other page sizes.
  const uint64_t g = plat::map_granularity();
  const std::string data = pattern(3 * g + 100);
  write_file(d.file("m"), data);
  int fd = ::open(d.file("m").c_str(), O_RDONLY | O_CLOEXEC);
  struct Case {
    // The length is offset % g + size: for g + 17 and 200 bytes it is 17 + 200 = 217, and for the
    // last byte 99 + 1 = 100.
    uint64_t offset, size, expect_length;
  };
  const Case cases[] = {
      {g + 17, 200, 217},  // n bytes at G + d map n + d from G
      {2 * g, 300, 300},   // an aligned offset maps exactly n
      {0, 3 * g + 100, 3 * g + 100},
      {3 * g + 99, 1, 100},  // the last byte
  };
  for (const auto& c : cases) {
    gen_map_record* rec = nullptr;
    auto* p = static_cast<const char*>(gen_map_file(fd, c.size, c.offset, true, false, &rec));
    ASSERT_NE(p, nullptr) << c.offset;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->length, c.expect_length);
    // The caller's pointer lies offset % g bytes into the view, so it is generally not the address
    // the mapping starts at.
    EXPECT_EQ(p - static_cast<const char*>(rec->base), static_cast<ptrdiff_t>(c.offset % g));
    EXPECT_EQ(std::string(p, c.size), pread_bytes(d.file("m"), c.offset, c.size)) << c.offset;
    // The view is released through its record, which holds the real base and length; the caller's
    // pointer alone would not give them.
    EXPECT_EQ(gen_unmap_file(rec), 0);
  }
  ::close(fd);
}

TEST(Mapping, FailuresLeaveNoRecord) {
  TempDir d;
  write_file(d.file("m"), "0123456789");
  int fd = ::open(d.file("m").c_str(), O_RDONLY | O_CLOEXEC);
  // A bogus non-null value, so that the check after the failed call sees whether the record
  // pointer was really set to null.
  gen_map_record* rec = reinterpret_cast<gen_map_record*>(1);
  EXPECT_EQ(gen_map_file(-1, 10, 0, true, false, &rec), nullptr);
  EXPECT_EQ(rec, nullptr);
  rec = reinterpret_cast<gen_map_record*>(1);
  // One byte more than the file holds. A read-only view cannot grow the file, unlike the writable
  // one in the next test.
  EXPECT_EQ(gen_map_file(fd, 11, 0, true, false, &rec), nullptr);  // past the end
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(gen_map_file(fd, 10, 0, false, false, &rec), nullptr);  // descriptor read-only
  EXPECT_EQ(rec, nullptr);
  // Without a place for the record the caller could not unmap the view, so the call is refused.
  EXPECT_EQ(gen_map_file(fd, 4, 0, true, false, nullptr), nullptr);
  EXPECT_EQ(gen_unmap_file(nullptr), -1);
  ::close(fd);
  EXPECT_EQ(gen_map_file_path(d.file("none").c_str(), 4, 0, true, false, &rec), nullptr);
  EXPECT_EQ(rec, nullptr);
}

TEST(Mapping, WritableViewReachesTheFileUnlessCopyOnWrite) {
  TempDir d;
  write_file(d.file("w"), "abcdefgh");
  gen_map_record* rec = nullptr;
  // Three bytes from offset 2 cover "cde", which the copy below replaces with XYZ. The offset is
  // unaligned, so the write also checks the pointer adjustment for writable views.
  char* p = static_cast<char*>(gen_map_file_path(d.file("w").c_str(), 3, 2, false, false, &rec));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "XYZ", 3);
  EXPECT_EQ(gen_unmap_file(rec), 0);
  EXPECT_EQ(read_file(d.file("w")), "abXYZfgh");

  // With the last flag set the view can be written although it is asked for as read-only; the
  // change is dropped on unmapping.
  p = static_cast<char*>(gen_map_file_path(d.file("w").c_str(), 2, 0, true, true, &rec));
  ASSERT_NE(p, nullptr);
  p[0] = 'q';  // private to this process
  EXPECT_EQ(p[0], 'q');
  EXPECT_EQ(gen_unmap_file(rec), 0);
  EXPECT_EQ(read_file(d.file("w")), "abXYZfgh");

  // A writable view past the end grows the file to hold it.
  p = static_cast<char*>(gen_map_file_path(d.file("w").c_str(), 4, 8, false, false, &rec));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "1234", 4);
  EXPECT_EQ(gen_unmap_file(rec), 0);
  // The file had 8 bytes, and 4 more at offset 8 make 12 with no gap or padding.
  EXPECT_EQ(read_file(d.file("w")), "abXYZfgh1234");
}

TEST(CopyPlain, CopiesBytesAndMode) {
  TempDir d;
  const std::string data = pattern(20000);  // several blocks and a rest
  write_file(d.file("a"), data);
  ::chmod(d.file("a").c_str(), 0750);
  write_file(d.file("b"), "old longer content that must go away entirely");
  ASSERT_EQ(gen_copy_file_plain(d.file("a").c_str(), d.file("b").c_str()), 0);
  EXPECT_EQ(read_file(d.file("b")), data);
  struct stat st;
  ASSERT_EQ(::stat(d.file("b").c_str(), &st), 0);
  // The target existed already, and a mode passed on opening applies just to new files, so the
  // copy has to set the permissions explicitly.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(CopyPlain, FailuresLeaveTheSourceAlone) {
  TempDir d;
  write_file(d.file("a"), "source");
  ::mkdir(d.file("ro").c_str(), 0500);
  // Permission bits do not stop root, so the probe finds out whether the directory is really
  // closed to writes before a failure is expected.
  bool root = ::access(d.file("ro").c_str(), W_OK) == 0;
  if (!root) {
    EXPECT_EQ(gen_copy_file_plain(d.file("a").c_str(), d.file("ro/b").c_str()), -1);
  }
  EXPECT_EQ(gen_copy_file_plain(d.file("none").c_str(), d.file("b").c_str()), -1);
  // A missing source must be noticed before the target is created.
  EXPECT_NE(::access(d.file("b").c_str(), F_OK), 0);
  // Onto itself, creating the target would truncate the source.
  EXPECT_EQ(gen_copy_file_plain(d.file("a").c_str(), d.file("a").c_str()), -1);
  EXPECT_EQ(read_file(d.file("a")), "source");
  // A source that fails its reads (a directory) leaves no target behind.
  EXPECT_EQ(gen_copy_file_plain(d.path().c_str(), d.file("c").c_str()), -1);
  EXPECT_NE(::access(d.file("c").c_str(), F_OK), 0);
  ::chmod(d.file("ro").c_str(), 0700);
}

TEST(ReportingIo, ReadOfNothingIsReported) {
  TempDir d;
  write_file(d.file("f"), "ab");
  FILE* f = std::fopen(d.file("f").c_str(), "rb");
  char buf[4];
  testing::internal::CaptureStderr();
  // This call is the one that produces the 'f.bin' message, since the short read after it stays
  // silent. Despite the word fatal in the message, the function returns and the program goes on.
  EXPECT_EQ(gen_safe_fread64("f.bin", buf, 1, 0, f), 0);  // a count of 0 reads nothing
  EXPECT_EQ(gen_safe_fread64("f.bin", buf, 1, 4, f), 2);  // a short read is not reported
  // The read before this one reached the end of the file, so nothing is left. With a null name the
  // message says "file" instead.
  EXPECT_EQ(gen_safe_fread64(nullptr, buf, 1, 4, f), 0);  // at the end
  // A null buffer returns -1, which keeps a caller's mistake apart from a read that got 0 items.
  EXPECT_EQ(gen_safe_fread64("f.bin", nullptr, 1, 4, f), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("fatal: Error reading from 'f.bin'"), std::string::npos);
  EXPECT_NE(err.find("fatal: Error reading from file"), std::string::npos);
  EXPECT_NE(err.find("error: internal: null buffer passed to gen_safe_fread64"), std::string::npos);
  std::fclose(f);
}

TEST(ReportingIo, ShortWriteIsReported) {
  // Writes to this Linux device fail with ENOSPC, which gives a full disk without filling one.
  FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  // Without buffering the write reaches the device at once. Otherwise the three bytes would fit in
  // the stream's buffer, the call would report 3, and the error would appear only at fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(gen_safe_fwrite64("full", "abc", 1, 3, full), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Error writing to 'full': No space left on device"), std::string::npos);
  std::fclose(full);
  TempDir d;
  FILE* f = std::fopen(d.file("w").c_str(), "wb");
  EXPECT_EQ(gen_safe_fwrite64("w", "abc", 1, 3, f), 3);
  std::fclose(f);
}

}  // namespace
