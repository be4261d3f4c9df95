// The GFile container: header, position, error flags and the primitive
// encodings. Primitives work one byte at a time on the stream's buffer.
#include "symtab/container/gfile.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "base/files/genfile64.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"

namespace {

// Stands for an unknown file end and for the size of a map that does not exist. As the largest
// value, it lets the count checks built on gf_bytes_left pass when there is no bound.
constexpr uint64_t kAllOnes = ~0ull;
constexpr uint32_t kVersion = 1;

// All ones, not null, marks the absence of a map, so tests must compare with this value.
void* no_map() { return reinterpret_cast<void*>(~static_cast<uintptr_t>(0)); }

// Reverses the four bytes: 0x11223344 becomes 0x44332211.
inline uint32_t swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Byte by byte without the stream lock: a GFile belongs to one reader or
// writer on the library's one thread, and the lock per byte was most of the
// cost of a large read.
inline int get(GFile* gf) { return getc_unlocked(gf->file); }
// The result is not looked at; a failed write stays in the stream's error flag, which gf_has_error
// reads through ferror.
inline void put(GFile* gf, uint8_t b) { putc_unlocked(b, gf->file); }

// Closes what a failed open opened and leaves a caller's record zero-filled
// apart from its stream fields.
GFile* fail_open(GFile* gf) {
  // Only a file opened by gf_open is closed; a stream passed in by the caller stays open.
  if (gf->ownsFile && gf->file != nullptr) {
    std::fclose(gf->file);
    gf->file = nullptr;
  }
  gf->ownsFile = false;
  gen_free_hook(gf->path);
  gf->path = nullptr;
  if (gf->allocated) {
    gen_free_hook(gf);
    return nullptr;
  }
  // The stream pointer is carried across the memset, so a caller's record still names its own
  // stream. For an owned file it is already null.
  std::FILE* f = gf->file;
  std::memset(gf, 0, sizeof *gf);
  gf->file = f;
  return nullptr;
}

// Runs only once the header has been written or accepted. The path is duplicated, so the record
// owns its copy and gf_close frees it.
void init_common(GFile* gf, const char* path, bool write) {
  gf->path = gen_strdup(path);
  gf->writeMode = write;
  gf->mapBase = no_map();
  gf->mapSize = kAllOnes;
  gf->fileEnd = kAllOnes;
}

}  // namespace

// --- opening and closing ---

GFile* gf_open(GFile* record, std::FILE* stream, const char* path, bool write, uint32_t kind,
               uint32_t varint, int32_t mode, uint32_t descriptor, bool raw) {
  GFile* gf = record;
  if (gf != nullptr) {
    std::memset(gf, 0, sizeof *gf);
  } else {
    gf = static_cast<GFile*>(gen_alloc_hook(1, sizeof(GFile)));
    gf->allocated = true;
  }
  // A container may begin in the middle of a larger stream. Its start is noted here, and gf_tell
  // and gf_seek count from it.
  if (stream != nullptr) {
    gf->file = stream;
    int64_t at = gen_ftell64(stream);
    gf->containerStart = at < 0 ? 0 : static_cast<uint64_t>(at);
  } else {
    gf->file = path != nullptr ? gen_vp_fopen64(path, write ? "wb" : "rb") : nullptr;
    gf->ownsFile = gf->file != nullptr;
    gf->containerStart = 0;
  }
  // Only a record allocated here is freed; a caller's record was zeroed and remains the caller's.
  if (gf->file == nullptr) {
    bool allocated = gf->allocated;
    if (allocated) gen_free_hook(gf);
    return nullptr;
  }

  if (write) {
    if (descriptor != 0) gen_warning("GFile desciptors not supported");
    // The header takes 20 bytes: four of magic, three 32-bit words, then four single bytes. It is
    // fixed-width throughout, since varint itself is one of its fields and a reader cannot know it
    // yet.
    put(gf, 0x7F);
    put(gf, 'Q');
    put(gf, 'X');
    put(gf, 'R');
    gf_write_u32(gf, kVersion);
    gf_write_u32(gf, kind);
    gf_write_u32(gf, varint);
    put(gf, static_cast<uint8_t>(gadr_encoding_from_mode(mode)));
    put(gf, 0);
    // 2 marks raw arrays stored little-endian, the order gf_write_u32_array uses; 0 means there
    // are no raw arrays.
    put(gf, raw ? 2 : 0);
    put(gf, 0);
    if (std::ferror(gf->file)) return fail_open(gf);
    gf->version = kVersion;
    gf->kind = kind;
    gf->varint = varint;
    gf->adrMode = mode;
    gf->descriptor = 0;
    gf->rawArraysHostOrder = true;
    gf->rawArrays = raw;
    init_common(gf, path, true);
    return gf;
  }

  // Reading: note where the file ends, for the checks of counts read later.
  // A stream that cannot seek is read without that bound.
  uint64_t end = kAllOnes;
  // The end is found by seeking there and back. If the way back fails, the position is lost and
  // the open fails.
  if (gen_fseek64(gf->file, 0, SEEK_END) == 0) {
    int64_t at = gen_ftell64(gf->file);
    if (at >= 0) end = static_cast<uint64_t>(at);
    if (gen_fseek64(gf->file, static_cast<int64_t>(gf->containerStart), SEEK_SET) != 0)
      return fail_open(gf);
  }

  uint8_t magic[4];
  for (uint8_t& b : magic) b = gf_read_u8(gf);
  uint32_t version = gf_read_u32(gf);
  uint32_t kind_read = gf_read_u32(gf);
  uint32_t varint_read = gf_read_u32(gf);
  uint8_t encoding = gf_read_u8(gf);
  uint8_t descriptor_read = gf_read_u8(gf);
  uint8_t raw_byte = gf_read_u8(gf);
  uint8_t reserved = gf_read_u8(gf);
  // Bytes past the end read as 0xFF, and reserved is the last header byte, so a header cut short
  // anywhere fails the test that reserved is 0.
  if (std::ferror(gf->file) || magic[0] != 0x7F || magic[1] != 'Q' || magic[2] != 'X' ||
      magic[3] != 'R' || static_cast<int32_t>(version) > 1 || reserved != 0)
    return fail_open(gf);
  if (descriptor_read != 0) {
    gen_error("GFile desciptors not supported");
    return fail_open(gf);
  }
  gf->version = version;
  gf->kind = kind_read;
  gf->varint = varint_read;
  gf->adrMode = gadr_mode_from_encoding(encoding);
  gf->descriptor = 0;
  // True means little-endian on file, whatever the host's order is. gf_read_u32_array compares it
  // with the host to decide whether to swap.
  gf->rawArraysHostOrder = raw_byte == 2;
  gf->rawArrays = raw_byte != 0;
  init_common(gf, path, false);
  // Has to follow init_common, which resets fileEnd to unknown.
  gf->fileEnd = end;
  return gf;
}

// The zeros for kind, varint, mode and raw are not used on a read; the header supplies those
// values.
GFile* gf_open_read(GFile* record, std::FILE* stream, const char* path) {
  return gf_open(record, stream, path, false, 0, 0, 0, 0, false);
}

GFile* gf_open_write(GFile* record, std::FILE* stream, const char* path, uint32_t kind,
                     uint32_t varint, int32_t mode, uint32_t descriptor, bool raw) {
  return gf_open(record, stream, path, true, kind, varint, mode, descriptor, raw);
}

// Returns 1 in every case, null included, so a failed close shows only through the error report. A
// stream the caller passed in is not closed.
int32_t gf_close(GFile* gf) {
  if (gf == nullptr) return 1;
  // Cleared first, so that the errno text in a report comes from this close and not from an
  // earlier call.
  errno = 0;
  if (gf->ownsFile && gf->file != nullptr) {
    if (std::fclose(gf->file) != 0) gf_report_error(gf, true);
    gf->ownsFile = false;
  }
  gf->file = nullptr;
  gen_free_hook(gf->path);
  gf->path = nullptr;
  if (gf->mapped) gf_close_memory_map(gf, gf->mapBase, gf->mapSize);
  // Must come last, since the record is gone afterwards.
  if (gf->allocated) gen_free_hook(gf);
  return 1;
}

// --- position and errors ---

int64_t gf_tell(GFile* gf, int64_t* out) {
  // Positions are relative to the container: a stream at 160 with containerStart 100 gives 60. On
  // failure the result and out are both -1.
  int64_t at = gen_ftell64(gf->file);
  int64_t r = -1;
  if (at < 0)
    gf_report_error(gf, true);
  else
    r = at - static_cast<int64_t>(gf->containerStart);
  if (out != nullptr) *out = r;
  return r;
}

int32_t gf_seek(GFile* gf, uint64_t offset) {
  int32_t r = gen_fseek64(gf->file, static_cast<int64_t>(gf->containerStart + offset), SEEK_SET);
  if (r != 0) gf_report_error(gf, true);
  return r;
}

int32_t gf_tell32(GFile* gf, int32_t* out) {
  int64_t r = gf_tell(gf, nullptr);
  // Keeps the low 32 bits only, so this fits containers whose positions stay below 2^31.
  int32_t v = static_cast<int32_t>(r);
  if (out != nullptr) *out = v;
  return v;
}

int32_t gf_seek32(GFile* gf, int32_t offset) {
  return gf_seek(gf, static_cast<uint64_t>(static_cast<int64_t>(offset)));
}

// Compares absolute positions, so containerStart plays no part. An unknown end gives all ones and
// passes every limit, while a position that cannot be told gives 0 and refuses any non-zero count.
uint64_t gf_bytes_left(GFile* gf) {
  if (gf == nullptr || gf->file == nullptr || gf->fileEnd == kAllOnes) return kAllOnes;
  int64_t at = gen_ftell64(gf->file);
  if (at < 0) return 0;
  uint64_t pos = static_cast<uint64_t>(at);
  return pos >= gf->fileEnd ? 0 : gf->fileEnd - pos;
}

// The four flags are never cleared by the reads and writes, so one check after a series of calls
// is enough. Reaching the end of the file does not count as an error here.
bool gf_has_error(const GFile* gf) {
  return gf->generalError || gf->checkError || gf->paddingError || gf->mapError ||
         (gf->file != nullptr && std::ferror(gf->file));
}

void gf_report_error(GFile* gf, bool with_errno) {
  // One message per open file. Later errors still set their flags, but print nothing.
  if (gf->errorReported) return;
  gf->errorReported = true;
  const char* name = gf->path != nullptr ? gf->path : "UNKNOWN";
  if (with_errno)
    gen_error_errno("Error while processing \"%s\"", name);
  else
    gen_error("Error while processing \"%s\"", name);
}

// The flag is set before the report, so it holds even when the message is suppressed as a repeat.
void gf_set_error(GFile* gf) {
  gf->generalError = true;
  gf_report_error(gf, false);
}

void gf_set_check_error(GFile* gf) {
  gf->checkError = true;
  gf_report_error(gf, false);
}

void gf_set_padding_error(GFile* gf) {
  gf->paddingError = true;
  gf_report_error(gf, false);
}

void gf_set_map_error(GFile* gf) {
  gf->mapError = true;
  gf_report_error(gf, false);
}

void gf_expect_equal(GFile* gf, uint64_t value, uint64_t expected) {
  if (value != expected) gf_set_check_error(gf);
}

void gf_expect_field(GFile* gf, uint64_t value, uint64_t expected) {
  gf_expect_equal(gf, value, expected);
}

// Answers only for a file that gf_open opened itself; otherwise it warns and returns false. feof
// turns true only after a read has run into the end, not on standing at it.
bool gf_check_eof(GFile* gf) {
  if (gf->file == nullptr) {
    gen_warning("[gf_check_eof]: fp==NULL");
    return false;
  }
  if (!gf->ownsFile) {
    gen_warning("[gf_check_eof]: fp==unowned");
    return false;
  }
  return std::feof(gf->file) != 0;
}

// --- memory-map bookkeeping ---

void* gf_setup_memory_map(GFile* gf, bool want, void** base_out, uint64_t* size_out) {
  // mapBase is set to the no-map address first, so mapped comes out false whatever want says, and
  // both outputs report that there is no map.
  gf->mapBase = no_map();
  gf->mapSize = kAllOnes;
  gf->mapped = want && gf->mapBase != no_map();
  if (base_out != nullptr) *base_out = no_map();
  if (size_out != nullptr) *size_out = kAllOnes;
  return no_map();
}

// STTable_Alloc stores this as the array of a mapped table: it is not null, but must not be
// dereferenced or freed.
void* gf_no_map_address() { return no_map(); }

void gf_close_memory_map(GFile* gf, void* base, uint64_t size) {
  if (base == no_map()) return;
  gen_error("[gf_close_memory_map]: close memory map handle size %lu", static_cast<uint32_t>(size));
  // The record's fields are reset only when base is its own map.
  if (gf != nullptr && base == gf->mapBase) {
    gf->mapBase = no_map();
    gf->mapSize = kAllOnes;
    gf->mapped = false;
  }
}

bool gf_can_map_hd_storage(const GFile* gf, int32_t element_size) {
  if (gf == nullptr || !gf->mapped) return false;
  if (element_size != 1 && element_size != 4) {
    gen_warning("GFile: [gf_can_map_hd_storage]: invalid array element size");
    return false;
  }
  // Padding aligns positions relative to the container. With a container starting at 6, the
  // aligned position 8 lies at file offset 14, which is no multiple of 4.
  if (gf->containerStart % static_cast<uint64_t>(element_size) != 0) return false;
  if (element_size == 1) return true;
  // Single bytes have no order, but 32-bit values can be used in place only when stored raw and
  // little-endian.
  return gf->rawArrays && gf->rawArraysHostOrder;
}

// --- fixed-width integers, big-endian; a byte past the end reads as 0xFF ---

void gf_write_u8(GFile* gf, uint8_t v) { put(gf, v); }

void gf_write_u16(GFile* gf, uint16_t v) {
  put(gf, static_cast<uint8_t>(v >> 8));
  put(gf, static_cast<uint8_t>(v));
}

void gf_write_u32(GFile* gf, uint32_t v) {
  // Highest byte first: 0x12345678 is written as 12 34 56 78.
  for (int shift = 24; shift >= 0; shift -= 8) put(gf, static_cast<uint8_t>(v >> shift));
}

void gf_write_u64(GFile* gf, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) put(gf, static_cast<uint8_t>(v >> shift));
}

uint8_t gf_read_u8(GFile* gf) { return static_cast<uint8_t>(get(gf)); }

uint16_t gf_read_u16(GFile* gf) {
  // The high byte is read in a statement of its own, because the order of two reads within one
  // expression is not fixed by the language.
  uint16_t hi = gf_read_u8(gf);
  return static_cast<uint16_t>((hi << 8) | gf_read_u8(gf));
}

uint32_t gf_read_u32(GFile* gf) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | gf_read_u8(gf);
  return v;
}

uint64_t gf_read_u64(GFile* gf) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | gf_read_u8(gf);
  return v;
}

// --- varints ---

namespace {

// Seven bits per byte, lowest first, with bit 7 set on all but the last. 300 becomes AC 02.
void write_uleb(GFile* gf, uint64_t v) {
  while (v >= 0x80) {
    put(gf, static_cast<uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  put(gf, static_cast<uint8_t>(v));
}

void write_sleb(GFile* gf, int64_t v) {
  // Stops only when the rest fits seven bits with its sign, since the reader takes bit 6 of the
  // last byte as the sign. So 64 needs two bytes, C0 00, while 63 needs one.
  while (v < -64 || v > 63) {
    put(gf, static_cast<uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;  // arithmetic
  }
  put(gf, static_cast<uint8_t>(v & 0x7F));
}

// Accumulates 7 bits per byte into `width` bits (bits beyond it are
// dropped); 0 when the end of the file comes before the last byte. For a
// signed read the sign is extended from bit 6 of the last byte.
uint64_t read_leb(GFile* gf, int width, bool is_signed) {
  int c = get(gf);
  if (c == EOF) return 0;
  if (c < 0x80) {  // most values of a table fit one byte
    uint64_t v = static_cast<uint64_t>(c);
    // A lone 7F has bit 6 set and becomes -1.
    if (is_signed && (c & 0x40) != 0) v |= ~0ull << 7;
    return width == 64 ? v : (v & 0xFFFFFFFFull);
  }
  uint64_t v = static_cast<uint64_t>(c & 0x7F);
  int shift = 7;
  for (;;) {
    c = get(gf);
    if (c == EOF) return 0;
    // Overlong encodings are consumed to their last byte, but bits from width on are ignored; the
    // test also avoids a shift by 64 or more.
    if (shift < width) v |= static_cast<uint64_t>(c & 0x7F) << shift;
    shift += 7;
    if (c < 0x80) {
      // Once shift has reached width there are no higher bits left to fill.
      if (is_signed && shift < width && (c & 0x40) != 0) v |= ~0ull << shift;
      break;
    }
  }
  return width == 64 ? v : (v & 0xFFFFFFFFull);
}

}  // namespace

// varint is a property of the whole file, taken from the header, so writer and reader choose the
// same form. The other integer functions below switch on it in the same way.
void gf_write_uleb32(GFile* gf, uint32_t v) {
  if (gf->varint)
    write_uleb(gf, v);
  else
    gf_write_u32(gf, v);
}

void gf_write_uleb64(GFile* gf, uint64_t v) {
  if (gf->varint)
    write_uleb(gf, v);
  else
    gf_write_u64(gf, v);
}

void gf_write_sleb32(GFile* gf, int32_t v) {
  if (gf->varint)
    write_sleb(gf, v);
  else
    gf_write_u32(gf, static_cast<uint32_t>(v));
}

void gf_write_sleb64(GFile* gf, int64_t v) {
  if (gf->varint)
    write_sleb(gf, v);
  else
    gf_write_u64(gf, static_cast<uint64_t>(v));
}

uint32_t gf_read_uleb32(GFile* gf) {
  return gf->varint ? static_cast<uint32_t>(read_leb(gf, 32, false)) : gf_read_u32(gf);
}

uint64_t gf_read_uleb64(GFile* gf) {
  return gf->varint ? read_leb(gf, 64, false) : gf_read_u64(gf);
}

int32_t gf_read_sleb32(GFile* gf) {
  return static_cast<int32_t>(gf->varint ? static_cast<uint32_t>(read_leb(gf, 32, true))
                                         : gf_read_u32(gf));
}

int64_t gf_read_sleb64(GFile* gf) {
  return static_cast<int64_t>(gf->varint ? read_leb(gf, 64, true) : gf_read_u64(gf));
}

// --- indexes: n + 1 as a varint, so -1 is one zero byte ---

namespace {
// Unsigned arithmetic wraps without undefined behaviour, and wrap_sum undoes it exactly. From a =
// 0x7FFFFFFF to b = -1 the difference is -2147483648, and adding it back gives -1.
inline int32_t wrap_diff(int32_t b, int32_t a) {
  return static_cast<int32_t>(static_cast<uint32_t>(b) - static_cast<uint32_t>(a));
}
inline int32_t wrap_sum(int32_t a, int32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(d));
}
}  // namespace

// Without varints the value is stored as it is, so -1 is four bytes of FF.
void gf_write_index(GFile* gf, int32_t n) {
  if (gf->varint)
    write_uleb(gf, static_cast<uint32_t>(n) + 1u);
  else
    gf_write_u32(gf, static_cast<uint32_t>(n));
}

int32_t gf_read_index(GFile* gf) {
  // A varint cut off by the end of the file reads as 0 and so gives -1. The subtraction is
  // unsigned because 0 - 1 has to wrap.
  if (gf->varint) return static_cast<int32_t>(static_cast<uint32_t>(read_leb(gf, 32, false)) - 1u);
  return static_cast<int32_t>(gf_read_u32(gf));
}

void gf_write_ref(GFile* gf, int32_t n) { gf_write_index(gf, n); }
int32_t gf_read_ref(GFile* gf) { return gf_read_index(gf); }

// The second value is stored as its signed distance from the first. For 1000 and 1003 that is E9
// 07 for 1001, then 03: three bytes instead of eight.
void gf_write_index_pair(GFile* gf, int32_t a, int32_t b) {
  if (gf->varint) {
    gf_write_index(gf, a);
    write_sleb(gf, wrap_diff(b, a));
  } else {
    gf_write_u32(gf, static_cast<uint32_t>(a));
    gf_write_u32(gf, static_cast<uint32_t>(b));
  }
}

void gf_read_index_pair(GFile* gf, int32_t* a, int32_t* b) {
  if (gf->varint) {
    *a = gf_read_index(gf);
    *b = wrap_sum(*a, gf_read_sleb32(gf));
  } else {
    *a = static_cast<int32_t>(gf_read_u32(gf));
    *b = static_cast<int32_t>(gf_read_u32(gf));
  }
}

void gf_write_ref_pair(GFile* gf, int32_t a, int32_t b) { gf_write_index_pair(gf, a, b); }
void gf_read_ref_pair(GFile* gf, int32_t* a, int32_t* b) { gf_read_index_pair(gf, a, b); }

// Each delta is taken from the value just before it, so c is relative to b and not to a; the
// reader has to rebuild them in that order.
void gf_write_index_triple(GFile* gf, int32_t a, int32_t b, int32_t c) {
  if (gf->varint) {
    gf_write_index(gf, a);
    write_sleb(gf, wrap_diff(b, a));
    write_sleb(gf, wrap_diff(c, b));
  } else {
    gf_write_u32(gf, static_cast<uint32_t>(a));
    gf_write_u32(gf, static_cast<uint32_t>(b));
    gf_write_u32(gf, static_cast<uint32_t>(c));
  }
}

void gf_read_index_triple(GFile* gf, int32_t* a, int32_t* b, int32_t* c) {
  if (gf->varint) {
    *a = gf_read_index(gf);
    *b = wrap_sum(*a, gf_read_sleb32(gf));
    *c = wrap_sum(*b, gf_read_sleb32(gf));
  } else {
    *a = static_cast<int32_t>(gf_read_u32(gf));
    *b = static_cast<int32_t>(gf_read_u32(gf));
    *c = static_cast<int32_t>(gf_read_u32(gf));
  }
}

void gf_write_ref_triple(GFile* gf, int32_t a, int32_t b, int32_t c) {
  gf_write_index_triple(gf, a, b, c);
}
void gf_read_ref_triple(GFile* gf, int32_t* a, int32_t* b, int32_t* c) {
  gf_read_index_triple(gf, a, b, c);
}

// --- strings ---

void gf_write_string(GFile* gf, const char* s) {
  // Null is stored as length 0, while an empty string has length 1 for its terminator, so the two
  // stay distinct when read back.
  if (s == nullptr) {
    gf_write_uleb32(gf, 0);
    return;
  }
  uint32_t n = static_cast<uint32_t>(gen_strlen(s)) + 1;
  gf_write_uleb32(gf, n);
  std::fwrite(s, 1, n, gf->file);
}

// Returns null for a stored null and also for a bad length, which sets the general error as well.
// Any other result is a new allocation that belongs to the caller.
char* gf_read_string(GFile* gf) {
  uint32_t n = gf_read_uleb32(gf);
  if (n == 0) return nullptr;
  // The length comes from the file: a string cannot be longer than what is
  // left of it.
  if (n > gf_bytes_left(gf)) {
    gf_set_error(gf);
    return nullptr;
  }
  // One byte more than the stored length, so the result ends in a zero even if the stored bytes do
  // not.
  char* s = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, 1));
  size_t got = std::fread(s, 1, n, gf->file);
  // Missing bytes become 0xFF, the same as in the single-byte reads.
  if (got < n) std::memset(s + got, 0xFF, n - got);
  s[n] = '\0';
  return s;
}

// --- target addresses by address mode ---

void gf_write_adr(GFile* gf, const gadr* a) {
  // Mode 0 stores a 16-bit offset, mode 1 a segment and a 16-bit offset, mode 2 the low 32 bits
  // and mode 3 all 64 bits, high half first. Any other mode stores nothing, and the readers then
  // consume nothing.
  switch (gf->adrMode) {
    case 0:
      gf_write_u16(gf, static_cast<uint16_t>(a->low));
      break;
    case 1:
      gf_write_sleb32(gf, static_cast<int32_t>(a->low >> 16));
      gf_write_u16(gf, static_cast<uint16_t>(a->low));
      break;
    case 2:
      gf_write_u32(gf, a->low);
      break;
    case 3:
      gf_write_u32(gf, a->high);
      gf_write_u32(gf, a->low);
      break;
    default:
      break;
  }
}

void gf_read_adr(GFile* gf, gadr* a) {
  switch (gf->adrMode) {
    // Only the low 16 bits come from the file. The upper half of low is kept, so the caller must
    // have set it beforehand.
    case 0: {
      uint16_t off = gf_read_u16(gf);
      // An offset of all ones stands for an invalid address, so 0xFFFF cannot be stored as a real
      // offset in modes 0 and 1.
      if (off == 0xFFFF)
        gadr_set_invalid(a);
      else
        a->low = (a->low & 0xFFFF0000u) | off;
      break;
    }
    case 1: {
      uint32_t seg = static_cast<uint32_t>(gf_read_sleb32(gf));
      uint16_t off = gf_read_u16(gf);
      if (off == 0xFFFF)
        gadr_set_invalid(a);
      else
        a->low = (seg << 16) | off;
      break;
    }
    case 2: {
      uint32_t v = gf_read_u32(gf);
      if (v == 0xFFFFFFFFu)
        gadr_set_invalid(a);
      else
        a->low = v;
      break;
    }
    // Both halves are taken as stored, with no separate test for an invalid address.
    case 3:
      a->high = gf_read_u32(gf);
      a->low = gf_read_u32(gf);
      break;
    default:
      break;
  }
}

namespace {

// The first offset always takes two bytes. The second is a delta in varint files: 0x1000 and
// 0x1010 store 16 in a single byte.
void write_offset_pair(GFile* gf, uint16_t first, uint16_t second) {
  gf_write_u16(gf, first);
  if (gf->varint)
    write_sleb(gf, static_cast<int32_t>(second) - static_cast<int32_t>(first));
  else
    gf_write_u16(gf, second);
}

void read_offset_pair(GFile* gf, uint16_t* first, uint16_t* second) {
  *first = gf_read_u16(gf);
  // The delta is 32-bit and the stored format wraps: a crafted delta may
  // carry the sum past the signed range, so it is taken modulo 2^32 before
  // the truncation to 16 bits.
  if (gf->varint)
    *second = static_cast<uint16_t>(wrap_sum(*first, gf_read_sleb32(gf)));
  else
    *second = gf_read_u16(gf);
}

void set_offset(gadr* a, uint32_t segment_bits, uint16_t off) {
  if (off == 0xFFFF)
    gadr_set_invalid(a);
  else
    a->low = segment_bits | off;
}

}  // namespace

// A pair is not two addresses in a row: mode 1 writes both segments before the offsets, and varint
// files store deltas. It has to be read back with gf_read_adr_pair, not with two calls of
// gf_read_adr.
void gf_write_adr_pair(GFile* gf, const gadr* first, const gadr* second) {
  switch (gf->adrMode) {
    case 0:
      write_offset_pair(gf, static_cast<uint16_t>(first->low), static_cast<uint16_t>(second->low));
      break;
    case 1:
      gf_write_sleb32(gf, static_cast<int32_t>(first->low >> 16));
      gf_write_sleb32(gf, static_cast<int32_t>(second->low >> 16));
      write_offset_pair(gf, static_cast<uint16_t>(first->low), static_cast<uint16_t>(second->low));
      break;
    case 2:
      gf_write_u32(gf, first->low);
      if (gf->varint)
        write_sleb(gf,
                   wrap_diff(static_cast<int32_t>(second->low), static_cast<int32_t>(first->low)));
      else
        gf_write_u32(gf, second->low);
      break;
    case 3:
      gf_write_u32(gf, first->high);
      gf_write_u32(gf, first->low);
      // High and low halves have separate deltas, each wrapping at 2^32, with no borrow between
      // them.
      if (gf->varint) {
        write_sleb(
            gf, wrap_diff(static_cast<int32_t>(second->high), static_cast<int32_t>(first->high)));
        write_sleb(gf,
                   wrap_diff(static_cast<int32_t>(second->low), static_cast<int32_t>(first->low)));
      } else {
        gf_write_u32(gf, second->high);
        gf_write_u32(gf, second->low);
      }
      break;
    default:
      break;
  }
}

void gf_read_adr_pair(GFile* gf, gadr* first, gadr* second) {
  switch (gf->adrMode) {
    case 0: {
      uint16_t a, b;
      // Both offsets are read before either address is set. As in gf_read_adr, mode 0 keeps the
      // upper half of each low.
      read_offset_pair(gf, &a, &b);
      set_offset(first, first->low & 0xFFFF0000u, a);
      set_offset(second, second->low & 0xFFFF0000u, b);
      break;
    }
    case 1: {
      uint32_t sa = static_cast<uint32_t>(gf_read_sleb32(gf));
      uint32_t sb = static_cast<uint32_t>(gf_read_sleb32(gf));
      uint16_t a, b;
      read_offset_pair(gf, &a, &b);
      set_offset(first, sa << 16, a);
      set_offset(second, sb << 16, b);
      break;
    }
    case 2: {
      first->low = gf_read_u32(gf);
      if (gf->varint)
        second->low =
            static_cast<uint32_t>(wrap_sum(static_cast<int32_t>(first->low), gf_read_sleb32(gf)));
      else
        second->low = gf_read_u32(gf);
      // An all-ones low marks an invalid address, so high is set to match. The wrapping delta
      // preserves the mark: from 0x1000 a delta of -4097 gives 0xFFFFFFFF.
      if (first->low == 0xFFFFFFFFu) first->high = 0xFFFFFFFFu;
      if (second->low == 0xFFFFFFFFu) second->high = 0xFFFFFFFFu;
      break;
    }
    case 3:
      first->high = gf_read_u32(gf);
      first->low = gf_read_u32(gf);
      if (gf->varint) {
        second->high =
            static_cast<uint32_t>(wrap_sum(static_cast<int32_t>(first->high), gf_read_sleb32(gf)));
        second->low =
            static_cast<uint32_t>(wrap_sum(static_cast<int32_t>(first->low), gf_read_sleb32(gf)));
      } else {
        second->high = gf_read_u32(gf);
        second->low = gf_read_u32(gf);
      }
      break;
    default:
      break;
  }
}

// --- raw bytes ---

void gf_write_bytes(GFile* gf, const void* data, uint64_t n) {
  if (n != 0) std::fwrite(data, 1, n, gf->file);
}

// Returns 1 on a short read, after filling the rest with 0xFF so that the buffer never holds stale
// data.
int32_t gf_read_bytes(GFile* gf, void* data, uint64_t n) {
  if (n == 0) return 0;
  size_t got = std::fread(data, 1, n, gf->file);
  if (got == n) return 0;
  std::memset(static_cast<char*>(data) + got, 0xFF, n - got);
  return 1;
}

// Moves by seeking and does not compare n with the bytes left.
int32_t gf_skip_bytes(GFile* gf, uint64_t n) {
  int64_t at = gf_tell(gf, nullptr);
  if (at < 0) return -1;
  return gf_seek(gf, static_cast<uint64_t>(at) + n);
}

// --- alignment padding: k, k-1, ..., 1 each plus 0xAA ---

int32_t gf_align_padding(GFile* gf, int32_t alignment) {
  if (alignment == 0 || alignment == 1) return 0;
  int64_t p = gf_tell(gf, nullptr);
  if (p < 0) return 0;
  // The mask works only for powers of two. The position counts from the container's start: at 13
  // with alignment 4 the remainder is 1, so three bytes follow, AD AC AB.
  int32_t r = static_cast<int32_t>(p & (alignment - 1));
  return r != 0 ? alignment - r : 0;
}

void gf_write_align(GFile* gf, int32_t alignment) {
  for (int32_t k = gf_align_padding(gf, alignment); k > 0; --k)
    put(gf, static_cast<uint8_t>(k + 0xAA));
}

// Goes on to the last padding byte after a mismatch, so the stream still ends up aligned.
void gf_check_align(GFile* gf, int32_t alignment) {
  for (int32_t k = gf_align_padding(gf, alignment); k > 0; --k)
    if (gf_read_u8(gf) != static_cast<uint8_t>(k + 0xAA)) gf_set_padding_error(gf);
}

// --- arrays of 32-bit values ---

void gf_swap_u32_array(uint32_t* values, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) values[i] = swap32(values[i]);
}

void gf_write_u32_array(GFile* gf, const uint32_t* values, uint64_t n) {
  // An empty array writes no padding either; the reading and skipping functions return early in
  // the same way, which keeps the stream in step.
  if (n == 0) return;
  // Without raw arrays the values are big-endian, four bytes each even in a varint file, and
  // unpadded.
  if (!gf->rawArrays) {
    for (uint64_t i = 0; i < n; ++i) gf_write_u32(gf, values[i]);
    return;
  }
  // Raw arrays are written little-endian.
  gf_write_align(gf, 4);
  if constexpr (std::endian::native == std::endian::little) {
    std::fwrite(values, 4, n, gf->file);
  } else {
    for (uint64_t i = 0; i < n; ++i) {
      uint32_t v = swap32(values[i]);
      std::fwrite(&v, 4, 1, gf->file);
    }
  }
}

int32_t gf_read_u32_array(GFile* gf, uint32_t* values, uint64_t n) {
  if (n == 0) return 0;
  // The padding is consumed first, so that the check below measures only the room left for values.
  if (gf->rawArrays) gf_check_align(gf, 4);
  // The count comes from the file: refuse one that cannot be there rather
  // than read past its end value by value.
  if (n > gf_bytes_left(gf) / 4) {
    gf_set_error(gf);
    return 1;
  }
  if (!gf->rawArrays) {
    for (uint64_t i = 0; i < n; ++i) values[i] = gf_read_u32(gf);
    return 0;
  }
  int32_t r = gf_read_bytes(gf, values, n * 4);
  // Byte 2 in the header: little-endian values; any other: big-endian.
  constexpr bool little = std::endian::native == std::endian::little;
  // Swaps when file and host order differ, for example for little-endian values on a big-endian
  // host.
  if (gf->rawArraysHostOrder != little) gf_swap_u32_array(values, n);
  return r;
}

int32_t gf_skip_u32_array(GFile* gf, uint64_t n) {
  if (n == 0) return 0;
  // Raw values are passed over with one seek once their padding has been checked. Otherwise each
  // value is read and dropped, after the count has been checked against the bytes left.
  if (gf->rawArrays) {
    gf_check_align(gf, 4);
    return gf_skip_bytes(gf, n * 4);
  }
  if (n > gf_bytes_left(gf) / 4) {
    gf_set_error(gf);
    return 1;
  }
  for (uint64_t i = 0; i < n; ++i) gf_read_u32(gf);
  return 0;
}

int32_t gf_map_bytes(GFile* gf, void** out, uint64_t n) {
  if (!gf->mapped || gf->mapBase == no_map()) {
    gf_set_map_error(gf);
    *out = nullptr;
    return 1;
  }
  // This position is relative to the container, while mapBase stands for the start of the file, so
  // containerStart is added to form the address.
  int64_t at = gf_tell(gf, nullptr);
  *out = static_cast<char*>(gf->mapBase) + gf->containerStart + static_cast<uint64_t>(at);
  // Moves the stream past the mapped bytes, as a real read would, so the next item is found in its
  // place.
  return gf_skip_bytes(gf, n);
}

int32_t gf_map_u32_array(GFile* gf, uint32_t** out, uint64_t n) {
  // Mapped values are used where they lie, which only the raw form allows. Byte order is not
  // checked here; gf_can_map_hd_storage tests it.
  if (!gf->mapped || gf->mapBase == no_map() || !gf->rawArrays) {
    gf_set_map_error(gf);
    *out = nullptr;
    return 1;
  }
  // The padding has to be consumed before the address is taken, or the result would point at it
  // instead of at the first value.
  gf_check_align(gf, 4);
  void* p = nullptr;
  int32_t r = gf_map_bytes(gf, &p, n * 4);
  *out = static_cast<uint32_t*>(p);
  return r;
}
