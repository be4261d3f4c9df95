// The KAVRO record decoder: walks a task packet of KAVRO records backwards,
// from its last record to its first, and hands every decoded event to the
// JSON-lines dump (sink bit 0) and the history converter (sink bit 1).
#pragma once
#include <cstdint>

// Resolves the 64-bit UID held in an entity-information record's text area;
// 0 when found, nonzero otherwise.
using KavroEntityUIDCallback = int32_t (*)(uint8_t* record);

void Kavro_SetEntityUIDCallback(KavroEntityUIDCallback callback);
KavroEntityUIDCallback Kavro_GetEntityUIDCallback();

// The entity record handed to the UID callback: the 48-byte header of record
// 804 (fields in host order), then the text area. On entry the text area
// starts with the 64-bit UID; the callback writes name, NUL, path, NUL.
enum : uint32_t {
  KAVRO_ENTITY_HEADER_SIZE = 48,
  KAVRO_ENTITY_TEXT_SIZE = 1096,
  KAVRO_ENTITY_RECORD_SIZE = KAVRO_ENTITY_HEADER_SIZE + KAVRO_ENTITY_TEXT_SIZE,
};

// Sink bits of the process-wide sink flags word.
enum : uint32_t { KAVRO_SINK_JSON = 1, KAVRO_SINK_HISTORY = 2 };

// Record codes the decoder knows by number.
enum : int32_t {
  KAVRO_ENTER = 532,
  KAVRO_LEAVE = 536,
  KAVRO_TYPE_UINT64 = 4096,
  KAVRO_TYPE_STRING = 4097,
  KAVRO_TYPE_BOOLEAN = 4098,
  KAVRO_TYPE_STRUCT = 4100,
  KAVRO_TYPE_PRINT = 4101,
  KAVRO_TYPE_BLOB = 4102,
  KAVRO_TYPE_PATCH_FEE = 4103,
  KAVRO_TYPE_INTEGER = 4104,
  KAVRO_TYPE_POINTER = 4105,
  KAVRO_TYPE_FLOAT64 = 4106,
  KAVRO_TYPE_CALL = 8192,
  KAVRO_TYPE_RETURN = 8193,
};

// Modifier and value flags.
enum : uint32_t {
  KAVRO_FLAG_HIDDEN = 0x40,
  KAVRO_FLAG_USER = 0x80,
  KAVRO_FLAG_NULL = 0x200,
  KAVRO_FLAG_ERRNO = 0x400,
};

// One log point or patch site of a program. Built-in records use one empty
// log point (tag "", function "NULL_FUNCTION", FORMAT "NULL_FORMAT").
struct KavroLogPoint {
  uint64_t address;
  uint64_t cache_key;         // descriptor it is cached under; 0 not cached
  uint64_t function_address;  // 0 until resolved
  uint64_t string_index;      // the history converter's scratch
  KavroLogPoint* cache_next;
  const char* tag;
  const char* name;
  const char* function_name;
  const char* format;
  uint16_t type;
  uint16_t patch_flags;
  uint8_t patch_type;
  uint32_t length;
  uint32_t flags;  // modifier flags
};

struct KavroDecoder;
struct KavroArg;
struct KavroNameTable;

// A FUNC symbol of one of the program's ELF files.
struct KavroSymbol {
  KavroSymbol* next;  // name chain
  uint64_t address;
  uint32_t size;
  bool declared;     // declared to sink 2
  const char* name;  // into its file's ".strtab"
};

// One ELF file of a program: the main file, then its shared libraries. The
// section contents come from the allocation hooks and end with an extra NUL.
struct KavroElfFile {
  KavroElfFile* next;
  char* name;
  uint8_t* shared_libs;
  uint32_t shared_libs_size;
  uint8_t* aerie;
  uint32_t aerie_size;
  uint8_t* patch;  // released once its log points are parsed
  uint64_t patch_address;
  uint32_t patch_size;
  char* strtab;
  uint32_t strtab_size;
};

// The log-point table of one program, shared by all its decoders.
struct KavroProgram {
  KavroElfFile* elf_files;  // in load order
  KavroSymbol* symbols;     // sorted by address once loaded
  uint32_t symbol_count;
  uint32_t symbol_capacity;
  KavroSymbol* symbol_hash[1021];
  KavroNameTable* function_names;
  uint64_t key;
  KavroDecoder* decoders;     // list through KavroDecoder::next_in_program
  KavroLogPoint* log_points;  // sorted by address
  uint32_t log_point_count;
  uint32_t log_point_capacity;
  KavroLogPoint* cache[1531];
  uint32_t cache_count;
  uint32_t log_paused;
  struct KavroStyle* styles[1021];  // style letters from "STYLE " definitions
  uint32_t style_count;
  // The address space it was loaded for has ended: the key finds it no
  // more, and it goes with its last decoder. An entity number is reused by
  // later address spaces, which may run another program.
  bool ended;
  // The target properties its load found, for a decoder that joins the
  // program with no other decoder to take them from.
  bool target_known;
  uint8_t address_size;
  uint8_t kavro_version;
  uint8_t patch_version;
  bool big_endian;
  bool swap;
  uint8_t timestamps64;
};

struct KavroStyle {
  KavroStyle* next;
  uint32_t hash;
  char* name;
  uint32_t style;
};

struct KavroDecoder {
  uint64_t time;
  uint64_t pc;
  const char* tag;
  int16_t fee_depth;
  // JSON-lines writer state: 0 nothing written, 1 between records, 2 in a
  // record's object, 3 in its "USER" object.
  char* json_buffer;
  uint32_t json_position;
  uint32_t json_state;
  int32_t cpu;
  uint64_t object_type_word;
  const uint8_t* payload;
  uint32_t payload_length;
  uint64_t descriptor;
  uint64_t raw_descriptor;
  uint64_t file_position;
  int32_t code;
  const KavroLogPoint* log_point;
  uint32_t value_flags;
  bool out_of_data;
  const char* format_error;
  // The packet and positions in it, as offsets from its start: begin of the
  // current record (end of the next one) and the downward read position.
  const uint8_t* begin;
  uint32_t mark;
  uint32_t cursor;
  uint64_t entity;
  KavroProgram* program;
  KavroDecoder* next_in_program;
  uint32_t upper_time;
  uint8_t address_size;  // 4 or 8
  uint8_t kavro_version;
  uint8_t patch_version;
  bool big_endian;
  bool swap;
  uint8_t timestamps64;
  // FORMAT evaluation: the nodes of all open lists in creation order, the
  // nodes waiting for something (grows by 20), released nodes for reuse.
  KavroArg* args_head;
  KavroArg* args_tail;
  KavroArg** arg_stack;
  uint32_t arg_stack_count;
  uint32_t arg_stack_capacity;
  KavroArg* free_args;
  KavroNameTable* variable_names;  // user variables declared to sink 2
};

// --- sink flags: set and clear return the previous word ---
uint32_t Kavro_SetSinkFlags(uint32_t bits);
uint32_t Kavro_ClearSinkFlags(uint32_t bits);
void Kavro_AssignSinkFlags(uint32_t word);
uint32_t Kavro_SinkFlags();

// --- decoder life ---
// Clears the decoder, joins the program of the key (created when new) and
// takes its target properties from the program's previous decoder, or from
// what the program's load found when it has no other decoder.
void Kavro_InitDecoder(KavroDecoder* decoder, uint64_t program_key, uint64_t entity);
// The address space the key's program was loaded for has ended: a later
// decoder of the key gets a program of its own, loaded afresh, and the
// ended one is released with its last decoder (at once when it has none).
void Kavro_EndProgram(uint64_t program_key);
// Writes what the decoder's JSON buffer still holds and a final newline.
void Kavro_FinishDecoder(KavroDecoder* decoder);
// Finishes every decoder of every program; run when the outputs close.
void Kavro_FinishAllDecoders();
// Releases the decoder's own memory and leaves its program's list.
void Kavro_DestroyDecoder(KavroDecoder* decoder);
// Back to what a fresh process starts from: no programs (their log points
// and symbols), no names the log defined, no pending console text, the
// JSON dump closed. The decoders must be gone first.
void Kavro_ResetProcessTables();

// The program of the key that has not ended, created when there is none.
KavroProgram* Kavro_FindProgram(KavroDecoder* decoder, uint64_t key);
const KavroLogPoint* Kavro_EmptyLogPoint();
const KavroLogPoint* Kavro_FindLogPoint(KavroDecoder* decoder, uint64_t descriptor);
const KavroLogPoint* Kavro_LookupLogPoint(KavroDecoder* decoder, uint64_t address);

// --- walking ---
// Decodes a packet; returns the bytes left undecoded at its front.
uint32_t Kavro_DecodeBuffer(KavroDecoder* decoder, const uint8_t* packet, uint32_t length);
// The code of the next (earlier) record; 0 at the packet start or out of data.
int32_t Kavro_NextRecord(KavroDecoder* decoder);
// Tells the sinks that the current record is complete.
void Kavro_EndRecord(KavroDecoder* decoder);

// --- the JSON-lines dump (sink 1) ---
// With a path opens the output ("stdout" is the standard output) and sets
// sink bit 0; with none closes it and clears the bit.
void Kavro_SetJsonOutput(const char* path);
void Kavro_JsonBegin(KavroDecoder* decoder);
void Kavro_JsonFlush(KavroDecoder* decoder);
void Kavro_JsonFinish(KavroDecoder* decoder);

// --- event operations: sink 1 when bit 0 is set, then sink 2 when bit 1 ---
void Kavro_EmitValue(KavroDecoder* d, const char* name, uint64_t value);
void Kavro_EmitString(KavroDecoder* d, const char* name, const char* text);
void Kavro_EmitBoolean(KavroDecoder* d, const char* name, bool flag);
void Kavro_EmitNull(KavroDecoder* d, const char* name);
void Kavro_EmitEnumerated(KavroDecoder* d, const char* name, uint64_t value, const char* text);
void Kavro_EmitUserValue(KavroDecoder* d, const char* name, uint64_t value);
void Kavro_EmitUserBoolean(KavroDecoder* d, const char* name, bool flag);
void Kavro_EmitUserEnumerated(KavroDecoder* d, const char* name, uint64_t value, const char* text);
void Kavro_EmitUserString(KavroDecoder* d, const char* name, const char* text,
                          const KavroLogPoint* log_point);
void Kavro_EmitUserNull(KavroDecoder* d, const char* name);
void Kavro_EmitFloat(KavroDecoder* d, const char* name, double value);
void Kavro_EmitEnter(KavroDecoder* d, const char* label);
void Kavro_EmitLeave(KavroDecoder* d);
// The current log point's value or boolean in its user or meta form.
void Kavro_EmitLogPointValue(KavroDecoder* d, uint64_t value);
void Kavro_EmitLogPointBoolean(KavroDecoder* d, bool flag);

// --- texts ---
// The process-wide console text that record 876 extends and 872 takes.
const char* Kavro_PendingConsoleText();
