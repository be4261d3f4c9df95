// Reference-counted, copy-on-write text held as one pointer to its
// NUL-terminated characters. The 64-bit word in front of the characters is
// 32 * references + the distance back to the start of the heap block, so a
// UTString can be passed wherever a const char* is expected.
#pragma once
#include <cstdarg>
#include <cstdint>

class UTString {
 public:
  // Block layouts, told apart by the low five bits of the header.
  static constexpr uint64_t kPlainOffset = 8;      // {header, chars, NUL}
  static constexpr uint64_t kGrowableOffset = 24;  // {end, capacity, header, chars, NUL, room}
  static constexpr uint64_t kRefUnit = 32;

  UTString();
  UTString(const char* text);  // NOLINT: implicit on purpose, like the text it wraps
  UTString(const char* text, int32_t n);
  UTString(const UTString& other);
  ~UTString();

  UTString& operator=(const UTString& other);
  UTString& operator=(const char* text);
  void assign(const char* text, int32_t n);
  void assignQuoted(const char* text, int32_t n);
  void assignQuoted(const char* text);
  void assignConcat(const char* a, const char* b);
  void assignConcat3(const char* a, const char* b, const char* c);
  // A new zero-filled plain block with room for n characters; the caller
  // writes them at the returned place.
  char* assignRaw(int32_t n);
  void clear();

  // --- appending ---
  void append(const char* p, int32_t n);
  UTString& operator+=(const char* text);
  UTString& operator+=(const UTString& other);
  void appendChar(char c);
  void appendQuoted(const char* p, int32_t n);
  void appendQuoted(const char* text);
  void appendQuotedIfNeeded(const char* p, int32_t n);
  void appendQuotedIfNeeded(const char* text);
  // No printf format attribute: the compiler would misread "%I64x".
  void appendFormat(const char* format, ...);
  void vappendFormat(const char* format, va_list args);
  void format(const char* format, ...);
  void vformat(const char* format, va_list args);
  // Makes room for n more characters in a block held once; returns where
  // they go. Used by the string list's join.
  char* appendSpace(int32_t n);

  // --- quoting helpers ---
  static bool needsQuoting(const char* p, int32_t n);
  static int32_t quotedLength(const char* p, int32_t n);
  static char* writeQuoted(char* dst, const char* p, int32_t n);  // returns the end

  // --- queries ---
  const char* c_str() const { return chars_; }
  operator const char*() const { return chars_; }  // NOLINT
  int32_t length() const;
  bool isNull() const;
  uint64_t header() const { return headerRef(chars_); }
  static int compareChars(const char* a, const char* b);
  bool operator<(const UTString& other) const;
  bool operator<(const char* text) const;
  bool operator==(const UTString& other) const;
  bool equals(const char* text) const;
  bool operator==(const char* text) const { return equals(text); }
  bool operator!=(const UTString& other) const { return !(*this == other); }
  bool operator!=(const char* text) const { return !equals(text); }
  int32_t compare(const UTString& other) const;
  int32_t compare(const char* text) const;
  uint32_t hash(uint32_t tableSize) const;
  int32_t find(char c, int32_t start = 0) const;
  int32_t findString(const char* sub, int32_t start = 0) const;
  int32_t rfind(const char* sub, int32_t pos = -1) const;
  UTString substr(int32_t pos, int32_t count = -1) const;
  int32_t copyOut(int32_t pos, char* dst, int32_t n) const;

  // --- in-place editing (each first makes the block private and growable) ---
  void makeGrowable();
  void setChar(int32_t pos, char c);
  char replaceChar(int32_t pos, char c);
  void erase(int32_t pos, int32_t count);
  void replace(int32_t pos, int32_t count, const char* text);

  // --- word wrapping ---
  UTString wrapLines(int32_t width, const char* firstPrefix, const char* nextPrefix,
                     int32_t* breaks = nullptr) const;
  void wrapInPlace(int32_t width, const char* firstPrefix, const char* nextPrefix,
                   int32_t* breaks = nullptr);

  // Drops one reference of the block whose characters start at chars.
  static void releaseRep(char* chars);

 private:
  static uint64_t& headerRef(char* chars) {
    return *reinterpret_cast<uint64_t*>(chars - sizeof(uint64_t));
  }
  static char*& endRef(char* chars) { return *reinterpret_cast<char**>(chars - 24); }
  static char*& capRef(char* chars) { return *reinterpret_cast<char**>(chars - 16); }
  static char* acquire(char* chars) {
    headerRef(chars) += kRefUnit;
    return chars;
  }
  static char* nullRep();
  static char* emptyRep();
  static char* allocPlain(const char* p, int32_t n);
  static char* allocGrowable(int32_t n);
  static int32_t lengthOf(char* chars);
  char* reserveAppend(int32_t n);
  void replaceWith(char* chars);  // takes over one reference, releases the old one

  char* chars_;
};

UTString operator+(const char* a, const UTString& b);
UTString operator+(const UTString& a, const UTString& b);
UTString operator+(const UTString& a, const char* b);
