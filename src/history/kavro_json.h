// Sink 1 of the KAVRO decoder: every decoded record as one JSON object per
// line. The writers below add one member to the decoder's open record.
#pragma once
#include <cstdint>

struct KavroDecoder;

enum : uint32_t { KAVRO_JSON_BUFFER_SIZE = 32768, KAVRO_JSON_FLUSH_LIMIT = 28672 };

// Closes the current output (never the standard output) and opens path:
// "stdout" is descriptor 1, anything else a file created or truncated.
void Kavro_JsonOpen(const char* path);
void Kavro_JsonKey(KavroDecoder* d, const char* name);
void Kavro_JsonUserKey(KavroDecoder* d, const char* name);
// Writes text as a JSON string body: quotes and backslashes escaped, other
// control characters as \u forms.
void Kavro_JsonPutText(KavroDecoder* d, const char* text);

void KavroJson_Number(KavroDecoder* d, const char* name, uint64_t value);
void KavroJson_Text(KavroDecoder* d, const char* name, const char* text);
void KavroJson_Boolean(KavroDecoder* d, const char* name, bool flag);
void KavroJson_Null(KavroDecoder* d, const char* name);
void KavroJson_UserNumber(KavroDecoder* d, const char* name, uint64_t value);
void KavroJson_UserText(KavroDecoder* d, const char* name, const char* text);
void KavroJson_UserBoolean(KavroDecoder* d, const char* name, bool flag);
void KavroJson_UserNull(KavroDecoder* d, const char* name);
void KavroJson_Enter(KavroDecoder* d, uint64_t address, const char* label);
void KavroJson_Leave(KavroDecoder* d, uint64_t address);
void KavroJson_EndRecord(KavroDecoder* d);
