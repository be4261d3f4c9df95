// Growable byte buffer with separate read and write positions: the storage
// under every STP message body and under collected process output.
//
// Writers append aligned scalars (alignment counted from `start`), strings
// and arrays at `writePos`; readers take them back at `readPos` and never
// read past `writePos`, giving zeros and parking at `writePos` on short
// data. Bytes past the data are zero until written, and the storage always
// carries four zero bytes behind `capacityEnd`, so a NUL-terminated scan of
// the data never leaves the allocation.
#pragma once
#include <cstdint>

struct BinBuf {
  uint8_t* start = nullptr;
  uint8_t* readPos = nullptr;
  uint8_t* writePos = nullptr;  // end of the data (of the read window while decoding)
  uint8_t* capacityEnd = nullptr;
  // Extended encoding: 64-bit values low word first, arrays with a leading
  // element-size byte.
  bool wordOrderLowFirst = false;
  bool pendingCR = false;  // appendTextCRLF holds back a chunk's trailing CR

  BinBuf() = default;
  explicit BinBuf(int32_t capacity);
  ~BinBuf();
  BinBuf(const BinBuf&) = delete;
  BinBuf& operator=(const BinBuf&) = delete;

  // Replaces the contents with a copy of n bytes (a negative n counts as 0).
  void fromBytes(const void* data, int32_t n);
  // Room for at least n more bytes behind writePos; returns the new writePos.
  uint8_t* grow(int32_t n);

  int32_t readOffset() const { return static_cast<int32_t>(readPos - start); }
  int32_t writeOffset() const { return static_cast<int32_t>(writePos - start); }

  // --- positions ---
  int32_t seekRead(int32_t offset);
  int32_t seekWrite(int32_t offset);
  int32_t skipRead(int32_t n);
  void limitRead(int32_t n);
  void rewindRead(int32_t n);
  void discardRead();

  // --- writers ---
  void putUInt8(uint8_t v);
  void putUInt16(uint16_t v);
  void putUInt32(uint32_t v);
  void putUInt64(uint64_t v);
  void putFloat(float x);
  void putDouble(double x);
  void appendText(const char* s);
  void putString(const char* s);
  void putArray(const void* data, int32_t count, int32_t size);
  void putCountedArray(const void* data, int32_t count, int32_t size);
  void patchUInt32(int32_t* offset, uint32_t v);
  void patchUInt64(int32_t* offset, uint64_t v);
  void patchArray(int32_t* offset, const void* data, int32_t count, int32_t size);

  // --- readers at readPos ---
  uint8_t getUInt8();
  uint16_t getUInt16();
  uint32_t getUInt32();
  uint64_t getUInt64();
  float getFloat();
  double getDouble();
  char* getString();             // new heap string, or null
  const uint8_t* getBytesRef();  // points into the storage, or null
  void getArray(void* dest, int32_t count, int32_t size);
  void* getCountedArray(int32_t* count, int32_t size);  // new array, or null

  // --- the same at an offset (in/out); readPos stays ---
  uint8_t getUInt8At(int32_t* offset);
  uint16_t getUInt16At(int32_t* offset);
  uint32_t getUInt32At(int32_t* offset);
  uint64_t getUInt64At(int32_t* offset);
  float getFloatAt(int32_t* offset);
  double getDoubleAt(int32_t* offset);
  char* getStringAt(int32_t* offset);
  const uint8_t* getBytesRefAt(int32_t* offset);
  void getArrayAt(int32_t* offset, void* dest, int32_t count, int32_t size);
  void* getCountedArrayAt(int32_t* offset, int32_t* count, int32_t size);

  // --- text ---
  char* readLine(bool final);
  int32_t appendTextCRLF(const void* data, int32_t n);
  int32_t convertCRLFToLF(int32_t offset);
  int32_t convertLFToCRLF(int32_t offset);

 private:
  void reserve(int64_t room);  // grow when fewer than room bytes are left
  void alignWrite(int32_t alignment);
  bool alignRead(int32_t alignment);  // false when the alignment runs off the data
  int64_t bytesLeft() const;
};

// Makes an empty record: no storage, both flags clear.
void BinBuf_Init(BinBuf* buf);

// Converts a packet word from little-endian to host order (hosts are
// little-endian, so this is the identity).
inline uint32_t gen_le32_to_host(uint32_t v) { return v; }

// Copies count elements of srcSize bytes into destSize-byte elements.
void convertArrayElements(void* dest, int32_t destSize, const void* src, int32_t srcSize,
                          int32_t count, bool wordOrderLowFirst);
