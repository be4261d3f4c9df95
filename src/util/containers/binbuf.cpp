// Byte buffer: storage, positions, aligned writers and readers, lines and
// CR LF conversion.
#include "util/containers/binbuf.h"

#include <bit>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"

// Keeps scalars, strings and arrays in one growable heap block, with writers appending at writePos
// and readers taking data from readPos up to writePos. Writing and reading apply the same
// alignment, counted from start, so a reader must repeat the writer's sequence of calls under the
// same wordOrderLowFirst setting. Growing may move the block, so positions are carried across it
// as offsets from start. The patch functions rewrite data at an offset and leave writePos where it
// was, the At functions read at an offset and put readPos back, and the text functions split lines
// and convert line ends in place.
static_assert(std::endian::native == std::endian::little,
              "scalars are stored in host order, which the wire fixes as little-endian");

namespace {

// Zero bytes kept behind capacityEnd so NUL-bounded scans stay inside.
constexpr int64_t kGuard = 4;
// Stays below INT32_MAX so that offsets, and the size with its guard bytes, still fit the int32_t
// used for positions.
constexpr int64_t kMaxStorage = INT32_MAX - 64;

inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift: a plain uint8_t promotes to int, where a shift by 24
// could reach the sign bit. Going byte by byte also works at an address of any alignment.
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void store_le64(uint8_t* p, uint64_t v) {
  store_le32(p, static_cast<uint32_t>(v));
  store_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

inline int32_t clamp_count(int32_t n) { return n < 0 ? 0 : n; }

}  // namespace

// Overwrites the pointers without freeing what they held, so the storage must be released first,
// as fromBytes does.
void BinBuf_Init(BinBuf* buf) {
  buf->start = buf->readPos = buf->writePos = buf->capacityEnd = nullptr;
  buf->wordOrderLowFirst = false;
  buf->pendingCR = false;
}

BinBuf::BinBuf(int32_t capacity) {
  if (capacity <= 0) return;
  start = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(capacity) + kGuard));
  readPos = writePos = start;
  capacityEnd = start + capacity;
}

BinBuf::~BinBuf() { gen_free_hook(start); }

// The old storage is freed before the copy, so data must not point into this buffer. BinBuf_Init
// also clears both flags, so a caller that needs the low-word-first encoding has to set
// wordOrderLowFirst after this call. The buffer ends up exactly full, and the next append grows
// it.
void BinBuf::fromBytes(const void* data, int32_t n) {
  gen_free_hook(start);
  BinBuf_Init(this);
  n = clamp_count(n);
  if (n == 0) return;
  start = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(n) + kGuard));
  if (data != nullptr) std::memcpy(start, data, static_cast<size_t>(n));
  readPos = start;
  writePos = capacityEnd = start + n;
}

// Doubles the capacity and adds the request: 16 bytes with n = 4 become 36, and an empty buffer
// with n = 1 gets 15. Positions are saved as offsets because the block may move, which also makes
// pointers handed out by getBytesRef stale.
uint8_t* BinBuf::grow(int32_t n) {
  int64_t old_size = capacityEnd - start;
  int64_t add = n < 0 ? 0 : n;
  int64_t new_size = old_size == 0 ? add + 14 : 2 * old_size + add;
  if (new_size > kMaxStorage) OUT_OF_MEM(static_cast<uint64_t>(new_size));
  int64_t r = readPos - start, w = writePos - start;
  auto* p = static_cast<uint8_t*>(gen_realloc_hook(start, new_size + kGuard));
  // The hook leaves grown bytes as they are; data past the end reads as zero.
  std::memset(p + old_size, 0, static_cast<size_t>(new_size + kGuard - old_size));
  start = p;
  readPos = p + r;
  writePos = p + w;
  capacityEnd = p + new_size;
  return writePos;
}

// The limit is checked first so that the narrowing to int32_t for grow cannot lose bits.
void BinBuf::reserve(int64_t room) {
  if (room <= 0) return;
  if (room > kMaxStorage) OUT_OF_MEM(static_cast<uint64_t>(room));
  if (capacityEnd - writePos < room) grow(static_cast<int32_t>(room));
}

// readPos can stand beyond writePos, for instance after seekRead into the unused capacity; that
// counts as nothing left, not as a negative amount.
int64_t BinBuf::bytesLeft() const { return writePos > readPos ? writePos - readPos : 0; }

void BinBuf::alignWrite(int32_t alignment) {
  int64_t off = writePos - start;
  // The outer remainder turns a full step into none: offset 5 with alignment 4 gives 3, while
  // offset 8 gives 4 % 4 = 0.
  int64_t pad = (alignment - off % alignment) % alignment;
  if (pad > capacityEnd - writePos) grow(static_cast<int32_t>(pad));
  writePos += pad;
}

// Rounds the read offset up, so 5 with alignment 4 becomes 8. If that passes the end of the data,
// the reader is parked at writePos and the caller learns that no whole item follows.
bool BinBuf::alignRead(int32_t alignment) {
  if (readPos > writePos) readPos = writePos;
  int64_t off = readPos - start;
  int64_t aligned = (off + alignment - 1) / alignment * alignment;
  if (aligned > writePos - start) {
    readPos = writePos;
    return false;
  }
  readPos = start + aligned;
  return true;
}

// --- positions ---

int32_t BinBuf::seekRead(int32_t offset) {
  int32_t old = readOffset();
  if (offset < 0) offset = 0;
  // Offsets between writePos and capacityEnd are accepted as they are, and the readers then see no
  // data there; only an offset past the capacity falls back to writePos.
  readPos = offset > capacityEnd - start ? writePos : start + offset;
  return old;
}

int32_t BinBuf::seekWrite(int32_t offset) {
  int32_t old = writeOffset();
  if (offset < 0) offset = 0;
  // Doubling the capacity and adding the distance from the old position always covers the target,
  // since the old position is never past the old capacity.
  if (offset > capacityEnd - start) grow(offset - old);
  writePos = start + offset;
  return old;
}

int32_t BinBuf::skipRead(int32_t n) {
  int32_t old = readOffset();
  // The sum is taken in 64 bits so that a large n cannot overflow before it is clamped to the
  // range from 0 to the end of the data.
  int64_t target = static_cast<int64_t>(old) + n;
  if (target < 0) target = 0;
  if (target > writePos - start) target = writePos - start;
  readPos = start + target;
  return old;
}

// Sets the end of the data to n bytes after readPos, cut off at the capacity. This moves writePos
// itself, so a later append starts at the end of the window.
void BinBuf::limitRead(int32_t n) {
  if (n < 0) n = 0;
  writePos = capacityEnd - readPos < n ? capacityEnd : readPos + n;
}

// Counts back from the end of the data, not from the current read position: with 10 bytes of data,
// n = 4 puts the reader at offset 6.
void BinBuf::rewindRead(int32_t n) { readPos = writePos - start < n ? start : writePos - n; }

// Drops the bytes already read by sliding the rest to the front, so offsets a caller saved earlier
// no longer match.
void BinBuf::discardRead() {
  if (start == nullptr) return;
  int64_t d = readPos - start;
  if (d <= 0) return;
  // Measured to capacityEnd instead of writePos, so bytes beyond a window set by limitRead move
  // along and are not lost.
  int64_t keep = capacityEnd - readPos;
  std::memmove(start, readPos, static_cast<size_t>(keep));
  // Keep the bytes past the data zero.
  std::memset(start + keep, 0, static_cast<size_t>(d));
  readPos = start;
  writePos = writePos - start > d ? writePos - d : start;
}

// --- writers ---

void BinBuf::putUInt8(uint8_t v) {
  reserve(1);
  *writePos++ = v;
}

void BinBuf::putUInt16(uint16_t v) {
  // Two bytes of data plus at most one of padding, so neither the alignment nor the store below
  // needs to grow again.
  reserve(3);
  alignWrite(2);
  store_le16(writePos, v);
  writePos += 2;
}

void BinBuf::putUInt32(uint32_t v) {
  reserve(7);
  alignWrite(4);
  store_le32(writePos, v);
  writePos += 4;
}

// Goes out as two 32-bit words, high word first unless wordOrderLowFirst is set, so
// 0x0000000100000002 is written as 1 and then 2. The alignment is therefore 4, not 8.
void BinBuf::putUInt64(uint64_t v) {
  uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  putUInt32(wordOrderLowFirst ? lo : hi);
  putUInt32(wordOrderLowFirst ? hi : lo);
}

void BinBuf::putFloat(float x) { putUInt32(std::bit_cast<uint32_t>(x)); }

void BinBuf::putDouble(double x) { putUInt64(std::bit_cast<uint64_t>(x)); }

// Adds the bare characters with no length, padding or terminator, unlike putString.
void BinBuf::appendText(const char* s) {
  if (s == nullptr) return;
  size_t n = std::strlen(s);
  reserve(static_cast<int64_t>(n));
  std::memcpy(writePos, s, n);
  writePos += n;
}

// The length on the wire includes the terminating NUL. That keeps null and empty apart: null is
// written as length 0, an empty string as length 1 followed by its NUL.
void BinBuf::putString(const char* s) {
  if (s == nullptr) {
    putUInt32(0);
    return;
  }
  size_t n = std::strlen(s) + 1;
  if (n > static_cast<size_t>(kMaxStorage)) OUT_OF_MEM(n);
  putUInt32(static_cast<uint32_t>(n));
  reserve(static_cast<int64_t>(n));
  std::memcpy(writePos, s, n);
  writePos += n;
}

void BinBuf::putArray(const void* data, int32_t count, int32_t size) {
  count = clamp_count(count);
  size = clamp_count(size);
  if (wordOrderLowFirst) putUInt8(static_cast<uint8_t>(size));
  int64_t bytes = static_cast<int64_t>(count) * size;
  // Adds the largest padding the alignment can need, so writePos stays valid through the copy.
  reserve(bytes + size - 1);
  if (size == 2) alignWrite(2);
  if (size == 4 || size == 8) alignWrite(4);
  const auto* src = static_cast<const uint8_t*>(data);
  // A null source or an unsupported element size still takes up count * size bytes, as zeros, so
  // whatever follows keeps its place.
  if (src == nullptr || (size != 1 && size != 2 && size != 4 && size != 8)) {
    std::memset(writePos, 0, static_cast<size_t>(bytes));
  } else if (size == 8) {
    for (int32_t i = 0; i < count; ++i) {
      uint32_t lo = load_le32(src + 8 * i), hi = load_le32(src + 8 * i + 4);
      store_le32(writePos + 8 * i, wordOrderLowFirst ? lo : hi);
      store_le32(writePos + 8 * i + 4, wordOrderLowFirst ? hi : lo);
    }
  } else {
    // Elements of 1, 2 and 4 bytes are copied as they lie in memory, which is right only because
    // the host is little-endian.
    std::memcpy(writePos, src, static_cast<size_t>(bytes));
  }
  writePos += bytes;
}

void BinBuf::putCountedArray(const void* data, int32_t count, int32_t size) {
  // A negative count is sent as 0, matching the clamp in putArray, so the count always agrees with
  // the elements behind it.
  putUInt32(static_cast<uint32_t>(clamp_count(count)));
  putArray(data, count, size);
}

void BinBuf::patchUInt32(int32_t* offset, uint32_t v) {
  // Rounds up to a multiple of 4 as putUInt32 does: offset 5 writes at 8 and leaves *offset at 12,
  // ready for the next patch. writePos does not move, even when the patch lies beyond it.
  int64_t off = *offset < 0 ? 0 : (static_cast<int64_t>(*offset) + 3) & ~int64_t{3};
  if (off + 4 > capacityEnd - start) grow(static_cast<int32_t>(off + 4 - (writePos - start)));
  store_le32(start + off, v);
  *offset = static_cast<int32_t>(off + 4);
}

void BinBuf::patchUInt64(int32_t* offset, uint64_t v) {
  uint32_t lo = static_cast<uint32_t>(v), hi = static_cast<uint32_t>(v >> 32);
  patchUInt32(offset, wordOrderLowFirst ? lo : hi);
  patchUInt32(offset, wordOrderLowFirst ? hi : lo);
}

void BinBuf::patchArray(int32_t* offset, const void* data, int32_t count, int32_t size) {
  int32_t saved = seekWrite(*offset);
  putArray(data, count, size);
  *offset = writeOffset();
  // Restored from an offset because putArray may have moved the storage.
  writePos = start + saved;
}

// --- readers ---

uint8_t BinBuf::getUInt8() {
  if (bytesLeft() < 1) {
    if (readPos > writePos) readPos = writePos;
    return 0;
  }
  return *readPos++;
}

uint16_t BinBuf::getUInt16() {
  alignRead(2);
  int64_t left = bytesLeft();
  if (left >= 2) {
    uint16_t v = load_le16(readPos);
    readPos += 2;
    return v;
  }
  uint16_t v = left == 1 ? *readPos : 0;
  readPos = writePos;
  return v;
}

uint32_t BinBuf::getUInt32() {
  alignRead(4);
  int64_t left = bytesLeft();
  if (left >= 4) {
    uint32_t v = load_le32(readPos);
    readPos += 4;
    return v;
  }
  // With fewer than four bytes left, a remaining two-byte or one-byte value is still returned,
  // widened; the reader then parks at the end.
  uint32_t v = left == 2 ? load_le16(readPos) : left == 1 ? *readPos : 0;
  readPos = writePos;
  return v;
}

uint64_t BinBuf::getUInt64() {
  // The declarators are evaluated left to right, so first is the word that comes earlier in the
  // data.
  uint64_t first = getUInt32(), second = getUInt32();
  return wordOrderLowFirst ? second << 32 | first : first << 32 | second;
}

float BinBuf::getFloat() { return std::bit_cast<float>(getUInt32()); }

double BinBuf::getDouble() { return std::bit_cast<double>(getUInt64()); }

char* BinBuf::getString() {
  // Notes whether a full length word is present before reading it, because getUInt32 may return a
  // value from a short tail that must not be taken as a length. The read still happens, which
  // parks the reader at the end on short data.
  bool whole = alignRead(4) && bytesLeft() >= 4;
  int32_t len = static_cast<int32_t>(getUInt32());
  if (!whole || len == 0) return nullptr;
  if (len < 0 || len > bytesLeft()) {
    readPos = writePos;
    return nullptr;
  }
  auto* s = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(len) + 1));
  std::memcpy(s, readPos, static_cast<size_t>(len));
  readPos += len;
  return s;
}

// Takes the same layout as getString but returns a pointer into the storage. It is valid only
// until the buffer grows, is refilled, discards read bytes or is destroyed, and the caller must
// not free it.
const uint8_t* BinBuf::getBytesRef() {
  bool whole = alignRead(4) && bytesLeft() >= 4;
  int32_t len = static_cast<int32_t>(getUInt32());
  if (!whole || len == 0) return nullptr;
  if (len < 0 || len > bytesLeft()) {
    readPos = writePos;
    return nullptr;
  }
  const uint8_t* p = readPos;
  readPos += len;
  return p;
}

// Equal sizes are copied, wider destinations are zero-extended and narrower ones keep the first
// destSize bytes of each element. From getArray the sizes differ only in the low-word-first
// encoding, where those first bytes are the low ones: an 8-byte element read into 4 bytes keeps
// its low word. Other combinations give zeros.
void convertArrayElements(void* dest, int32_t destSize, const void* src, int32_t srcSize,
                          int32_t count, bool wordOrderLowFirst) {
  auto* d = static_cast<uint8_t*>(dest);
  const auto* s = static_cast<const uint8_t*>(src);
  if (d == nullptr || count <= 0 || destSize <= 0) return;
  size_t dest_bytes = static_cast<size_t>(count) * static_cast<size_t>(destSize);
  bool small = srcSize == 1 || srcSize == 2 || srcSize == 4;
  if (destSize == srcSize && small) {
    std::memcpy(d, s, dest_bytes);
  } else if (destSize == 8 && srcSize == 8) {
    for (int32_t i = 0; i < count; ++i) {
      uint64_t first = load_le32(s + 8 * i), second = load_le32(s + 8 * i + 4);
      store_le64(d + 8 * i, wordOrderLowFirst ? second << 32 | first : first << 32 | second);
    }
  } else if (destSize > srcSize && small) {
    std::memset(d, 0, dest_bytes);
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(d + static_cast<size_t>(i) * destSize, s + static_cast<size_t>(i) * srcSize,
                  static_cast<size_t>(srcSize));
  } else if (destSize < srcSize) {
    for (int32_t i = 0; i < count; ++i)
      std::memcpy(d + static_cast<size_t>(i) * destSize, s + static_cast<size_t>(i) * srcSize,
                  static_cast<size_t>(destSize));
  } else {
    std::memset(d, 0, dest_bytes);
  }
}

void BinBuf::getArray(void* dest, int32_t count, int32_t size) {
  count = clamp_count(count);
  size = clamp_count(size);
  // In the extended encoding the element size comes from the data and may differ from the caller's
  // size; otherwise both are the same.
  int32_t wire = wordOrderLowFirst ? getUInt8() : size;
  if (wire == 2) alignRead(2);
  if (wire == 4 || wire == 8) alignRead(4);
  int64_t left = bytesLeft();
  // Only complete elements count: 10 bytes left with 4-byte elements give 2, and the rest of dest
  // is zeroed below. An element size of 0 uses no bytes, and avoids the division.
  int64_t whole = wire == 0 ? count : left / wire;
  int32_t n = whole < count ? static_cast<int32_t>(whole) : count;
  convertArrayElements(dest, size, readPos, wire, n, wordOrderLowFirst);
  if (n < count) {
    if (dest != nullptr)
      std::memset(static_cast<uint8_t*>(dest) + static_cast<size_t>(n) * size, 0,
                  static_cast<size_t>(count - n) * static_cast<size_t>(size));
    readPos = writePos;
  } else {
    readPos += static_cast<int64_t>(count) * wire;
  }
}

void* BinBuf::getCountedArray(int32_t* count, int32_t size) {
  *count = 0;
  bool whole = alignRead(4) && bytesLeft() >= 4;
  uint32_t n = getUInt32();
  if (!whole) return nullptr;
  // The count comes from the peer: it may not describe more elements than
  // the bytes that follow could hold.
  int64_t left = bytesLeft();
  int64_t wire = size;
  if (wordOrderLowFirst) {
    // The element-size byte and the padding behind it are not data: only
    // what follows them can hold elements.
    wire = left > 0 ? *readPos : 0;
    int64_t align = wire == 2 ? 2 : (wire == 4 || wire == 8) ? 4 : 1;
    // Offset of the first element, after the size byte and its padding: with readPos at 4 and
    // 4-byte elements, (4 + 1 + 3) / 4 * 4 = 8.
    int64_t data = (readPos - start + 1 + align - 1) / align * align;
    left = writePos - start > data ? writePos - start - data : 0;
  }
  // An element size of 0 is treated as 1 here, so the count, and with it the allocation, stays
  // bounded by the bytes left.
  int64_t most = left / (wire > 0 ? wire : 1);
  if (n > most) {
    gen_warning("getCountedArray: count %u is more than the %d bytes left can hold\n", n,
                static_cast<int32_t>(left));
    n = static_cast<uint32_t>(most);
  }
  void* array = nullptr;
  if (n > 0 && size > 0) array = gen_alloc_hook(n, static_cast<uint64_t>(size));
  // Called even when array is null, because the size byte and the elements still have to be
  // consumed for the next read to start in the right place.
  getArray(array, static_cast<int32_t>(n), size);
  *count = static_cast<int32_t>(n);
  return array;
}

// --- offset-addressed readers: run the reader from the offset, then put
// readPos back ---

namespace {
// Lets an ordinary reader run at *offset, then stores where it stopped. An offset outside the data
// starts at writePos, so the reader sees short data. Saving readPos as a raw pointer relies on f
// not growing the buffer.
template <class F>
auto read_at(BinBuf* b, int32_t* offset, F f) {
  uint8_t* saved = b->readPos;
  b->readPos = *offset < 0 || *offset > b->writePos - b->start ? b->writePos : b->start + *offset;
  auto v = f();
  *offset = b->readOffset();
  b->readPos = saved;
  return v;
}
}  // namespace

uint8_t BinBuf::getUInt8At(int32_t* o) {
  return read_at(this, o, [&] { return getUInt8(); });
}
uint16_t BinBuf::getUInt16At(int32_t* o) {
  return read_at(this, o, [&] { return getUInt16(); });
}
uint32_t BinBuf::getUInt32At(int32_t* o) {
  return read_at(this, o, [&] { return getUInt32(); });
}
uint64_t BinBuf::getUInt64At(int32_t* o) {
  return read_at(this, o, [&] { return getUInt64(); });
}
float BinBuf::getFloatAt(int32_t* o) {
  return read_at(this, o, [&] { return getFloat(); });
}
double BinBuf::getDoubleAt(int32_t* o) {
  return read_at(this, o, [&] { return getDouble(); });
}
char* BinBuf::getStringAt(int32_t* o) {
  return read_at(this, o, [&] { return getString(); });
}
const uint8_t* BinBuf::getBytesRefAt(int32_t* o) {
  return read_at(this, o, [&] { return getBytesRef(); });
}
void BinBuf::getArrayAt(int32_t* o, void* dest, int32_t count, int32_t size) {
  read_at(this, o, [&] {
    getArray(dest, count, size);
    return 0;
  });
}
void* BinBuf::getCountedArrayAt(int32_t* o, int32_t* count, int32_t size) {
  return read_at(this, o, [&] { return getCountedArray(count, size); });
}

// --- text ---

char* BinBuf::readLine(bool final) {
  if (readPos > writePos) readPos = writePos;
  for (uint8_t* p = readPos; p < writePos; ++p) {
    if (*p == '\n' || *p == '\0') {
      auto* line = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(p - readPos) + 1));
      std::memcpy(line, readPos, static_cast<size_t>(p - readPos));
      readPos = p + 1;
      return line;
    }
  }
  if (!final || readPos == writePos) return nullptr;
  auto* rest = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(writePos - readPos) + 1));
  std::memcpy(rest, readPos, static_cast<size_t>(writePos - readPos));
  readPos = writePos;
  return rest;
}

int32_t BinBuf::appendTextCRLF(const void* data, int32_t n) {
  int32_t old = writeOffset();
  putArray(data, n, 1);
  // Only the new chunk is converted, starting from the old end, with pendingCR carrying a CR LF
  // pair split between chunks.
  return convertCRLFToLF(old);
}

int32_t BinBuf::convertCRLFToLF(int32_t offset) {
  if (offset < 0) offset = 0;
  if (offset > writeOffset()) offset = writeOffset();
  // A CR held back by the previous chunk sits just before the offset.
  bool held = pendingCR && offset > 0;
  // Steps back over the CR the previous chunk left in the data, so it can be rewritten once the
  // next byte is known: "a\r" followed by "\nb" ends as "a\nb".
  uint8_t* out = start + offset - (held ? 1 : 0);
  uint8_t* end = writePos;
  for (uint8_t* in = start + offset; in < end; ++in) {
    uint8_t c = *in;
    if (held) {
      if (c == '\n') {
        *out++ = '\n';
        held = false;
      } else if (c == '\r') {
        *out++ = '\r';
      } else {
        *out++ = '\r';
        *out++ = c;
        held = false;
      }
    } else if (c == '\r') {
      held = true;
    } else {
      *out++ = c;
    }
  }
  // A CR at the very end is kept in the data and also marked pending, so it is neither lost if no
  // more text comes nor doubled if some does.
  if (held) *out++ = '\r';
  pendingCR = held;
  // Clears the bytes freed by the shrinking, keeping the space past the data zero.
  std::memset(out, 0, static_cast<size_t>(end - out));
  writePos = out;
  if (readPos > writePos) readPos = writePos;
  return writeOffset();
}

int32_t BinBuf::convertLFToCRLF(int32_t offset) {
  if (offset < 0) offset = 0;
  if (offset > writeOffset()) offset = writeOffset();
  int64_t lfs = 0;
  for (uint8_t* p = start + offset; p < writePos; ++p) lfs += *p == '\n';
  if (lfs == 0) return writeOffset();
  // Must come before the pointers below are taken, since growing may move the storage.
  reserve(lfs);
  uint8_t* in = writePos;
  uint8_t* out = writePos + lfs;
  uint8_t* first = start + offset;
  writePos = out;
  // Works from the back because the result is longer than the input, and a forward pass would
  // overwrite bytes not yet read. For "a\nb", b moves from index 2 to 3, LF goes to 2, CR to 1,
  // and a stays at 0.
  while (in > first) {
    uint8_t c = *--in;
    *--out = c;
    if (c == '\n') *--out = '\r';
  }
  return writeOffset();
}
