// FORMAT strings of STRUCT, CALL and RETURN log points: evaluation against
// the current record into argument lists, their completion by data records
// and their emission as named values or as one call text.
#pragma once
#include <cstdint>

struct KavroDecoder;
struct KavroLogPoint;

enum : uint32_t {
  KAVRO_ARG_NAME_PENDING = 0x10000,  // the name holds "$" places awaiting text
  KAVRO_ARG_DATA_PENDING = 0x40000,  // awaits its data record
  KAVRO_ARG_HEADER = 0x80000,
  KAVRO_ARG_ENUMERATED = 4099,
};

struct KavroArg {
  int32_t code;
  char* name;
  char* text;
  uint64_t value;
  KavroArg* next;
  const KavroLogPoint* log_point;
  uint32_t flags;
};

void Kavro_ParseFormat(KavroDecoder* d, const char* format, const char* default_name);
void Kavro_FillPendingArg(KavroDecoder* d, uint32_t extra_mode);
void Kavro_CloseArgList(KavroDecoder* d);
void Kavro_EmitArgList(KavroDecoder* d, KavroArg* header);
KavroArg* Kavro_NextArg(KavroDecoder* d, const char* name, uint32_t flags);
// Releases every node and the stack (the decoder's end).
void Kavro_FreeArgs(KavroDecoder* d);
// The quoted label form of a text: at most 32 characters, "..." when cut.
void Kavro_QuoteText(char* out, int32_t size, const char* text);
// The name hash of the log-point tables.
uint32_t Kavro_NameHash(const char* text);
