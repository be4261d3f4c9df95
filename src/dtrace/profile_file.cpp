// The ".pro" writer. Values are serialised field by field into the file's
// byte order, so the record in memory keeps host order throughout.
#include "dtrace/profile_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/tables/gadr.h"
#include "dtrace/vantrel_dtrace.h"
#include "platform/plat_file.h"

// Holds the profile record and writes it as a binary file in two passes. The first settles the
// version, computes the header size and gives each section and counter the offset of its buckets;
// the second emits header, lists and buckets in that same order through a buffered writer. Sizes
// in the first pass must match the bytes of the second, so a change to one needs the other.
// Address width and byte order are file-level state, read while writing, so set them beforehand.
ProfRecord prof_record{};

namespace {

int32_t record_address_bits = 32;
bool swap_bytes = false;

// A narrowing to 32 bits keeps what fits; a value that does not fit (as an
// unsigned or a sign-extended value) is reported and cut.
uint32_t narrow32(uint64_t value) {
  const uint64_t high = value >> 32;
  // Sign-extended values pass: 0xFFFFFFFF80001000 becomes 0x80001000 silently, while 0x100000000
  // is reported and cut to 0.
  const bool fits = high == 0 || (high == 0xFFFFFFFFu && (value & 0x80000000u) != 0);
  if (!fits) gen_error("Illegal truncation of integer value");
  return static_cast<uint32_t>(value);
}

// Collects bytes in memory and hands them to the stream in blocks of about 64 KB. It does not own
// the stream, which must stay open until the writer is destroyed, because the destructor flushes.
class ProWriter {
 public:
  explicit ProWriter(FILE* file) : file_(file) {}
  ~ProWriter() { flush(); }

  // Counts bytes accepted so far, flushed or still buffered, so it can be compared with the
  // offsets stored in the header.
  uint64_t position() const { return flushed_ + buffer_.size(); }

  // One value of `size` bytes (1 to 8), in the file's byte order.
  void value(uint64_t v, int32_t size) {
    uint8_t bytes[8];
    // Shifting puts the low byte first on any host; the swap below then reverses it. 0x11223344 in
    // 4 bytes gives 44 33 22 11, or 11 22 33 44 when swapped. Sizes such as 3 are never reversed.
    for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
    if (swap_bytes && (size == 2 || size == 4 || size == 8))
      for (int32_t i = 0; i < size / 2; ++i) std::swap(bytes[i], bytes[size - 1 - i]);
    raw(bytes, size);
  }
  void word(uint32_t v) { value(v, 4); }
  // A 64-bit value as two 32-bit words, low word first.
  void wide(uint64_t v) {
    // The low word comes first even when swapping, since only the bytes inside each word are
    // reversed. An 8-byte call to value reverses across all eight, so the two are not
    // interchangeable.
    word(static_cast<uint32_t>(v));
    word(static_cast<uint32_t>(v >> 32));
  }
  // An address or a count in the record width: two words, or one narrowed.
  void sized(uint64_t v, bool wideForm) {
    if (wideForm)
      wide(v);
    else
      word(narrow32(v));
  }
  void raw(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    buffer_.insert(buffer_.end(), p, p + n);
    if (buffer_.size() >= 65536) flush();
  }
  // The first failure's reason is kept; nothing is written after it.
  void flush() {
    if (buffer_.empty()) return;
    // fwrite may fail without setting errno, and EIO then keeps the failure from looking like
    // success.
    if (error_ == 0 && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
      error_ = errno != 0 ? errno : EIO;
    // The count advances even after a failure, so position still follows the planned layout.
    flushed_ += buffer_.size();
    buffer_.clear();
  }
  int error() const { return error_; }

 private:
  FILE* file_;
  std::vector<uint8_t> buffer_;
  uint64_t flushed_ = 0;
  int error_ = 0;
};

// The profile has a fixed name: opened as the streams are.
FILE* open_profile(const char* path) {
  const int fd = openFixedOutput(path);
  FILE* file = fd >= 0 ? plat::stream_from_fd(fd, "wb") : nullptr;
  if (file == nullptr && fd >= 0) {
    // Closing the descriptor can change errno, so the reason the stream could not be opened is
    // saved across it.
    const int error = errno;
    plat::close_fd(fd);
    errno = error;
  }
  return file;
}

void write_section(ProWriter& w, const ProfSection& s, bool wideForm) {
  w.sized(s.low, wideForm);
  w.sized(s.high, wideForm);
  w.word(s.bucketSize);
  w.word(s.bytesPerBucket);
  w.word(s.fileOffset);
  // The tick takes two words whatever the record width, which makes a section 8 + 8 + 4 + 4 + 4 +
  // 8 = 36 bytes when wide and 28 when narrow.
  w.wide(s.tick);
}

void write_counts(ProWriter& w, const ProfCountNode* list, uint32_t n, bool wideAddress,
                  bool wideCounts) {
  if (n == 0 && list == nullptr) return;
  // The array is a copy owned by this function, so it is freed here and the list stays intact.
  ProfCountInfo* info = newcountinfo(list, n);
  for (uint32_t i = 0; i < n; ++i) {
    w.sized(info[i].address, wideAddress);
    w.sized(info[i].count, wideCounts);
  }
  gen_free_hook(info);
}

// The buckets a section holds in the file.
uint64_t stored_buckets(const ProfSection& s, const uint64_t* samples) {
  // The bucket count comes from the section's bounds, but unless bucketsFromBounds is set an
  // all-ones sample ends the data early. Offsets and writing both use this function, so they agree
  // on where each section stops.
  const uint64_t n = prof_section_buckets(s);
  if (prof_record.bucketsFromBounds || samples == nullptr) return n;
  for (uint64_t i = 0; i < n; ++i)
    if (samples[i] == ~uint64_t{0}) return i;
  return n;
}

void write_buckets(ProWriter& w, const ProfSection& s, const uint64_t* samples) {
  if (w.position() != s.fileOffset)
    gen_warning("Bad sample offset in header (0x%I64x != 0x%x)\n", w.position(), s.fileOffset);
  const uint64_t n = stored_buckets(s, samples);
  if (samples == nullptr || s.bucketSize == 0) return;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t v = samples[i];
    // Buckets wider than 8 bytes hold the sample followed by zero bytes up to the full width.
    if (s.bucketSize >= 8) {
      w.value(v, 8);
      for (uint32_t k = 8; k < s.bucketSize; ++k) w.value(0, 1);
      continue;
    }
    // Four-byte buckets also accept sign-extended values through narrow32; other narrow widths
    // need the high bits clear. With 2-byte buckets 0xFFFF passes and 0x10000 is reported.
    if (s.bucketSize == 4)
      narrow32(v);
    else if ((v >> (8 * s.bucketSize)) != 0)
      gen_error("Illegal truncation of integer value");
    w.value(v, static_cast<int32_t>(s.bucketSize));
  }
}

// The sections of every address counter, in group order.
std::vector<ProfSection*> counter_sections() {
  // The pointers lead into the record itself, so offsets stored through them are the ones
  // write_section later emits. The order must stay fixed, because a counter's place here also
  // selects its samples.
  std::vector<ProfSection*> out;
  for (uint32_t g = 0; g < prof_record.counterGroups && prof_record.groups != nullptr; ++g) {
    ProfCounterGroup& group = prof_record.groups[g];
    for (uint32_t c = 0; c < group.counterCount && group.counters != nullptr; ++c)
      out.push_back(&group.counters[c]);
  }
  return out;
}

}  // namespace

void prof_set_address_bits(int32_t bits) {
  record_address_bits = bits;
  prof_record.addressBits = 32;
  for (ProfCountNode** list : {&prof_record.mcountList, &prof_record.bcountList}) {
    while (*list != nullptr) {
      // The link is read before the node is freed. Both counts are cleared after the loops because
      // newcountinfo insists that count and list length agree.
      ProfCountNode* next = (*list)->next;
      gen_free_hook(*list);
      *list = next;
    }
  }
  prof_record.mcountCount = 0;
  prof_record.bcountCount = 0;
  gadr_set_mode(GADR_MODE_64BIT);
}

void prof_set_swap(bool flag) { swap_bytes = flag; }

void prof_swap_on() { prof_set_swap(true); }

void prof_set_name(char* field, const char* text) {
  // The whole field goes to the file, so old bytes are cleared first. Copying at most
  // PROF_NAME_BYTES - 1 characters leaves a final zero, and null text leaves the field all zero.
  std::memset(field, 0, PROF_NAME_BYTES);
  if (text != nullptr) std::strncpy(field, text, PROF_NAME_BYTES - 1);
}

ProfCountInfo* newcountinfo(const ProfCountNode* list, uint32_t n) {
  uint64_t length = 0;
  for (const ProfCountNode* node = list; node != nullptr; node = node->next) ++length;
  // The array is sized from n but filled from the list, so a longer list would overrun it.
  if (length != n) ERROR_EXIT(-1, "Internal error: newcountinfo");
  auto* info = static_cast<ProfCountInfo*>(gen_alloc_hook(n > 0 ? n : 1, sizeof(ProfCountInfo)));
  uint32_t i = 0;
  for (const ProfCountNode* node = list; node != nullptr; node = node->next) {
    info[i++] = {node->address, node->count};
  }
  return info;
}

uint64_t prof_section_buckets(const ProfSection& s) {
  // Without a bucket width or an extent a section has no buckets, rather
  // than a division by zero or a wrapped count.
  if (s.bytesPerBucket == 0 || s.high <= s.low) return 0;
  // Rounds up so a partial last bucket counts: low 0x100, high 0x10A and 4 bytes per bucket give
  // 13 / 4 = 3.
  return (s.high + s.bytesPerBucket - s.low - 1) / s.bytesPerBucket;
}

void prof_write_pro_file() {
  ProfRecord& r = prof_record;
  // The version is raised before any size is computed, since it decides which fields exist. Counts
  // follow the version rather than the flag, so a checksum, by forcing version 7, also widens
  // them.
  if (r.wideCounts && r.version < 5) r.version = 5;
  if (r.wideBuckets && r.version < 6) r.version = 6;
  if (r.hasChecksum && r.version < 7) r.version = 7;
  const bool wideCounts = r.version >= 5;

  // Record sizes in the header's width, then the records' own width.
  const uint32_t headerBits = r.version >= 4 ? r.addressBits : 32;
  const bool headerWide = headerBits == 64;
  const uint64_t countSize = (headerWide ? 8 : 4) + (wideCounts ? 8 : 4);
  const uint64_t tupleSize = headerWide ? 20 : 12;
  const uint64_t sectionSize = headerWide ? 36 : 28;
  uint64_t counterPart = 0;
  if (r.version >= 3)
    counterPart = uint64_t{r.counterTotal} * sectionSize + uint64_t{r.counterGroups} * 72 + 8;
  uint64_t headerSize = 821 + uint64_t{r.sectionCount} * sectionSize +
                        uint64_t{r.graphTupleCount} * tupleSize +
                        uint64_t{r.bcountCount} * countSize + uint64_t{r.mcountCount} * countSize +
                        4 * (uint64_t{r.monMerges} + r.bmonMerges + r.gmonMerges) + counterPart;
  if (r.version >= 4) headerSize += 4;
  if (r.version >= 7) headerSize += 8;
  if (r.version >= 8) headerSize += 4;
  r.headerSize = narrow32(headerSize);

  // Bucket offsets: each section, then each address counter, after the
  // previous one's buckets.
  std::vector<ProfSection*> counters = counter_sections();
  // Buckets start right after the header. With a header of 900 bytes and a first section of ten
  // 2-byte buckets, the second section starts at 920.
  uint64_t offset = r.headerSize;
  for (uint32_t i = 0; i < r.sectionCount; ++i) {
    ProfSection& s = r.sections[i];
    s.fileOffset = narrow32(offset);
    offset += stored_buckets(s, r.samples != nullptr ? r.samples[i] : nullptr) * s.bucketSize;
  }
  for (size_t c = 0; c < counters.size(); ++c) {
    ProfSection& s = *counters[c];
    s.fileOffset = narrow32(offset);
    // Counter samples follow the section samples in the same array, so counter c uses index
    // sectionCount + c.
    const uint64_t* samples =
        r.samples != nullptr ? r.samples[r.sectionCount + c] : nullptr;
    offset += stored_buckets(s, samples) * s.bucketSize;
  }

  const char* path = r.path != nullptr ? r.path : "(null)";
  // A missing path never reaches the open call, so errno is set by hand to give the message a
  // reason.
  FILE* file = r.path != nullptr ? open_profile(r.path) : (errno = ENOENT, nullptr);
  if (file == nullptr) PERROR_EXIT(1, "Unable to open profile '%s' for output", path);
  int writeError = 0;
  {
    // The inner block ends the writer's life before fclose, as its destructor may still use the
    // stream.
    ProWriter w(file);
    const bool wide = record_address_bits == 64;
    for (uint32_t v : {r.monMerges, r.bmonMerges, r.gmonMerges, r.sectionCount, r.mcountCount,
                       r.bcountCount, r.graphTupleCount, r.version, r.headerSize, r.createTime,
                       r.modifyTime, r.swapped})
      w.word(v);
    w.wide(r.runTime);
    if (r.version >= 4) w.word(r.addressBits);
    if (r.version >= 7) {
      w.word(r.checksum);
      w.word(r.checksumValid);
    }
    for (uint32_t i = 0; i < r.monMerges; ++i) w.word(r.monTimes[i]);
    for (uint32_t i = 0; i < r.bmonMerges; ++i) w.word(r.bmonTimes[i]);
    for (uint32_t i = 0; i < r.gmonMerges; ++i) w.word(r.gmonTimes[i]);
    for (uint32_t i = 0; i < r.sectionCount; ++i) write_section(w, r.sections[i], wide);
    w.raw(r.executable, PROF_NAME_BYTES);
    w.raw(r.directory, PROF_NAME_BYTES);
    w.raw(r.host, PROF_NAME_BYTES);
    write_counts(w, r.mcountList, r.mcountCount, wide, wideCounts);
    write_counts(w, r.bcountList, r.bcountCount, wide, wideCounts);
    for (uint32_t i = 0; i < r.graphTupleCount; ++i) {
      w.sized(r.graph[i].from, wide);
      w.sized(r.graph[i].self, wide);
      w.word(r.graph[i].count);
    }
    if (r.version >= 3) {
      w.word(r.counterGroups);
      w.word(r.counterTotal);
      for (uint32_t g = 0; g < r.counterGroups && r.groups != nullptr; ++g) {
        const ProfCounterGroup& group = r.groups[g];
        w.word(group.counterCount);
        w.word(group.secondWord);
        w.raw(group.name, sizeof group.name);
        for (uint32_t c = 0; c < group.counterCount && group.counters != nullptr; ++c)
          write_section(w, group.counters[c], wide);
      }
    }
    if (r.version >= 8) w.word(r.blockDestinationCount);
    // Buckets must go out in the order their offsets were assigned, or write_buckets warns of a
    // mismatch.
    for (uint32_t i = 0; i < r.sectionCount; ++i)
      write_buckets(w, r.sections[i], r.samples != nullptr ? r.samples[i] : nullptr);
    for (size_t c = 0; c < counters.size(); ++c)
      write_buckets(w, *counters[c],
                    r.samples != nullptr ? r.samples[r.sectionCount + c] : nullptr);
    if (r.version >= 8) {
      for (uint32_t i = 0; i < r.blockDestinationCount; ++i) {
        const ProfBlockDestinations& b = r.blockDestinations[i];
        w.wide(b.address);
        w.word(b.type);
        w.word(b.destinationCount);
        for (uint32_t d = 0; d < b.destinationCount; ++d) {
          w.wide(b.destinations[d].address);
          w.word(b.destinations[d].count);
        }
      }
    }
    // An explicit flush is needed before error() is read, otherwise a failure in the last block
    // would go unnoticed.
    w.flush();
    writeError = w.error();
  }
  // The stream has its own buffer, so a full disk may show up only at close.
  const int closeError = std::fclose(file) != 0 ? (errno != 0 ? errno : EIO) : 0;
  if (writeError == 0 && closeError == 0) return;
  // A cut profile would be read as a whole one: it goes, and the run ends.
  plat::unlink_path(path);
  // Closing and unlinking may have changed errno, so the saved reason is put back, with a write
  // failure taking precedence.
  errno = writeError != 0 ? writeError : closeError;
  if (writeError != 0) PERROR_EXIT(-1, "Error writing to '%s'", path);
  PERROR_EXIT(-1, "Error closing profile '%s'", path);
}
