// In-place text scanners and buffer formatters.
//
// Scanners take a pointer into NUL-terminated text and return the first
// character after what they read and after the white space that follows
// (blank, tab, line feed, carriage return), or null when the text there is
// not what they read. Outputs go through optional pointers; nothing is
// allocated.
//
// Formatters write into the caller's buffer, terminate the text and return
// a pointer to the NUL, so calls chain. They never allocate.
#pragma once
#include <cstdint>

// --- scanners ---
const char* INDRT_SkipSpace(const char* text);
const char* INDRT_ParseDigits(const char* text, int32_t base, uint64_t* out);
const char* INDRT_ParseInt(const char* text, int64_t* out);
const char* INDRT_ParseIdent(const char* text, char* buf, int32_t limit);
const char* INDRT_ParseName(const char* text, char* buf, char separator, int32_t limit);
const char* INDRT_ParseHexN(const char* text, int32_t count, uint32_t* out);
const char* INDRT_ParseQuoted(const char* text, char* buf, int32_t size, int32_t* count);
int32_t INDRT_QuotedLength(const char* text);
// 4 lower-case letter, 3 upper-case, 2 digit, 1 "_", 0 anything else.
int32_t INDRT_CharClass(int32_t c);
const char* INDRT_MatchKeyword(const char* text, const char* keyword);
const char* INDRT_ParseBool(const char* text, int32_t* out);
const char* INDRT_ParseHexOrWord(const char* text, uint64_t* number, const char** word,
                                 int32_t* length);
// Error codes of the hardware-address reader.
enum : int32_t { INDRT_EBADADDR = 85, INDRT_EGROUPADDR = 86, INDRT_ENOADDR = 96 };
const char* INDRT_ParseMacAddress(const char* text, uint8_t bytes[6], int32_t* error);
const char* INDRT_ParseUtcOffset(const char* text, int32_t* minutes);
const char* INDRT_JsonSkip(const char* text, int32_t count);
const char* INDRT_JsonNext(const char* text);
const char* INDRT_JsonFind(const char* text, const char* path);

// --- formatters ---
char* INDRT_FmtUInt32(char* buf, uint32_t value, int32_t width, char pad);
char* INDRT_FmtUInt64(char* buf, uint64_t value, int32_t width, char pad);
char* INDRT_FmtInt32(char* buf, int32_t value, int32_t width);
char* INDRT_FmtInt64(char* buf, int64_t value, int32_t width);
char* INDRT_FmtHex(char* buf, uint64_t value, int32_t width);
char* INDRT_FmtOctal(char* buf, uint64_t value, int32_t width);
char* INDRT_StrCopy(char* dst, const char* src, int32_t limit);
char* INDRT_FmtIPv4(char* buf, uint32_t address);
char* INDRT_FmtEscapedChar(char* buf, uint16_t c, char quote);

using INDRT_EmitFunc = void (*)(const char* piece);
void INDRT_EmitQuoted(INDRT_EmitFunc emit, const char* text, char quote);
char* INDRT_QuoteString(char* buf, int32_t size, const char* text);

char* INDRT_ErrnoName(char* buf, int32_t size, int32_t number);

uint32_t INDRT_Crc32(const void* data, uint64_t length);
char* INDRT_Base64Encode(char* buf, const void* data, uint64_t length);
uint8_t* INDRT_Base64Decode(uint8_t* buf, const char* text);

// Flags reported by INDRT_StrFmtEnum.
enum : int32_t { INDRT_FMT_MARKED = 1, INDRT_FMT_QUOTED = 2 };
char* INDRT_StrFmtEnum(char* buf, int32_t size, const char** cursor, uint64_t value,
                       int32_t* flags);
