// Value formatting and the name tables of the KAVRO decoder.
#pragma once
#include <cstdint>

struct KavroDecoder;

// Mode bits of Kavro_FormatBytes.
enum : uint32_t {
  KAVRO_FMT_ELEM1 = 0x01,
  KAVRO_FMT_ELEM4 = 0x04,
  KAVRO_FMT_ELEM8 = 0x08,
  KAVRO_FMT_STRING = 0x10,
  KAVRO_FMT_PERCENT = 0x20,  // with string mode "%%" is one "%"
  KAVRO_FMT_LITTLE = 0x40,
  KAVRO_FMT_BRACKETS = 0x80,
  KAVRO_FMT_CUT = 0x100,  // always end with "..."
  KAVRO_FMT_COMMAS = 0x200,
};
enum : uint32_t { KAVRO_TEXT_BUFFER_SIZE = 24576, KAVRO_CALL_TEXT_SIZE = 200 };

// Formats bytes into the shared text buffer; returns the end of the text.
// The text is valid until the next formatting call.
char* Kavro_FormatBytes(const uint8_t* bytes, uint32_t count, uint32_t mode,
                        const char* element_format);
const char* Kavro_TextBuffer();
// The current record's payload through Kavro_FormatBytes; the cursor goes
// back to the record mark.
const char* Kavro_FormatPayload(KavroDecoder* d, uint32_t mode, const char* element_format);

// A name table: 1021 buckets of {key, own text}.
struct KavroNameEntry {
  KavroNameEntry* next;
  uint64_t key;
  char* text;
};
struct KavroNameTable {
  KavroNameEntry* buckets[1021];
  uint32_t count;
};
// Finds the entry of key (and text, when given); with a text and no match
// a new entry is appended.
KavroNameEntry* Kavro_NameTableFind(KavroNameTable* table, uint64_t key, const char* text);
// Releases the entries and the table.
void Kavro_NameTableFree(KavroNameTable* table);
// Empties the process-wide tables of names the log defined.
void Kavro_ResetNameTables();

enum KavroNameKind {
  KAVRO_NAMES_ERROR,
  KAVRO_NAMES_KCALL,
  KAVRO_NAMES_INTERRUPT,
  KAVRO_NAMES_OBJECT,
  KAVRO_NAMES_CALLBACK
};
KavroNameTable* Kavro_NameTable(KavroNameKind kind);
const char* Kavro_ObjectName(uint64_t type, uint64_t id);
void Kavro_SetObjectName(uint64_t type, uint64_t id, const char* text);
const char* Kavro_CallbackName(uint64_t address);
const char* Kavro_InterruptName(uint64_t number);

// The text of a kernel call into out (at least KAVRO_CALL_TEXT_SIZE bytes).
// Result kinds: 0 error name, 1 errno text, 2 decimal.
void Kavro_KernelCallText(char* out, uint64_t call, uint32_t object_type, uint64_t object_id,
                          bool with_result, uint64_t result, uint8_t result_kind);

// Formats value by the format at *format into out (space bytes); returns the
// rest of the format after what was used. Without force only a "{" or "%"
// format (after its type letter) is applied; with force the type letter
// itself formats. A name marked hidden sets the decoder's value flag 0x40,
// "ENO" the errno flag 0x400.
const char* Kavro_FormatValue(KavroDecoder* d, char* out, int32_t space, uint64_t value,
                              const char* format, bool force);
const char* Kavro_SkipTypeLetter(const char* format);
const char* Kavro_TypeName(int32_t type, const char* format);
struct KavroLogPoint;
// The constant a log point stands for, or null.
const char* Kavro_ConstantText(const KavroLogPoint* log_point);
// The text formatted by Kavro_FormatBytes in string mode, or text itself
// when that leaves it unchanged; a copy otherwise.
const char* Kavro_CopyFormattedText(const char* text, uint32_t mode, const char* element_format);
