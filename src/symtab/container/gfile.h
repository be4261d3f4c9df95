// GFile: the binary container of .dnm and .dbg files. A 20-byte header is
// followed by the payload, written and read through the primitives below
// (big-endian fixed-width integers, LEB128 varints, indexes, target
// addresses in the container's address mode, strings, padding, arrays of
// 32-bit values), and by table blocks with their directory.
//
// Every position told, sought or aligned to counts from the container's
// first header byte, which need not be the start of the file.
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/tables/gadr.h"

struct GFile {
  std::FILE* file;
  char* path;  // owned copy, for messages
  uint32_t version;
  uint32_t kind;
  uint32_t varint;  // nonzero: varints on
  int32_t adrMode;
  uint8_t descriptor;
  bool rawArraysHostOrder;
  void* mapBase;     // all ones: no mapping
  uint64_t mapSize;  // all ones: no mapping
  uint64_t containerStart;
  bool generalError;
  bool checkError;
  bool paddingError;
  bool mapError;
  bool ownsFile;
  bool mapped;
  bool errorReported;
  bool writeMode;
  bool allocated;
  bool rawArrays;
  // Where the file ended when it was opened for reading (all ones when it
  // could not be told): counts read from the file are checked against it
  // before they drive an allocation or a loop.
  uint64_t fileEnd;
};

// --- opening and closing ---
GFile* gf_open(GFile* record, std::FILE* stream, const char* path, bool write, uint32_t kind,
               uint32_t varint, int32_t mode, uint32_t descriptor, bool raw);
GFile* gf_open_read(GFile* record, std::FILE* stream, const char* path);
GFile* gf_open_write(GFile* record, std::FILE* stream, const char* path, uint32_t kind,
                     uint32_t varint, int32_t mode, uint32_t descriptor, bool raw);
int32_t gf_close(GFile* gf);

// --- position and errors ---
int64_t gf_tell(GFile* gf, int64_t* out);
int32_t gf_seek(GFile* gf, uint64_t offset);
int32_t gf_tell32(GFile* gf, int32_t* out);
int32_t gf_seek32(GFile* gf, int32_t offset);
// Bytes between the current position and the end of the file as opened.
uint64_t gf_bytes_left(GFile* gf);
bool gf_has_error(const GFile* gf);
void gf_report_error(GFile* gf, bool with_errno);
void gf_set_error(GFile* gf);
void gf_set_check_error(GFile* gf);
void gf_set_padding_error(GFile* gf);
void gf_set_map_error(GFile* gf);
void gf_expect_equal(GFile* gf, uint64_t value, uint64_t expected);
void gf_expect_field(GFile* gf, uint64_t value, uint64_t expected);
bool gf_check_eof(GFile* gf);

// --- memory-map bookkeeping (a mapping is never established) ---
void* gf_setup_memory_map(GFile* gf, bool want, void** base_out, uint64_t* size_out);
void* gf_no_map_address();
void gf_close_memory_map(GFile* gf, void* base, uint64_t size);
bool gf_can_map_hd_storage(const GFile* gf, int32_t element_size);

// --- primitives ---
void gf_write_u8(GFile* gf, uint8_t v);
void gf_write_u16(GFile* gf, uint16_t v);
void gf_write_u32(GFile* gf, uint32_t v);
void gf_write_u64(GFile* gf, uint64_t v);
uint8_t gf_read_u8(GFile* gf);
uint16_t gf_read_u16(GFile* gf);
uint32_t gf_read_u32(GFile* gf);
uint64_t gf_read_u64(GFile* gf);

void gf_write_uleb32(GFile* gf, uint32_t v);
void gf_write_uleb64(GFile* gf, uint64_t v);
void gf_write_sleb32(GFile* gf, int32_t v);
void gf_write_sleb64(GFile* gf, int64_t v);
uint32_t gf_read_uleb32(GFile* gf);
uint64_t gf_read_uleb64(GFile* gf);
int32_t gf_read_sleb32(GFile* gf);
int64_t gf_read_sleb64(GFile* gf);

void gf_write_index(GFile* gf, int32_t n);
int32_t gf_read_index(GFile* gf);
void gf_write_ref(GFile* gf, int32_t n);
int32_t gf_read_ref(GFile* gf);
void gf_write_index_pair(GFile* gf, int32_t a, int32_t b);
void gf_read_index_pair(GFile* gf, int32_t* a, int32_t* b);
void gf_write_ref_pair(GFile* gf, int32_t a, int32_t b);
void gf_read_ref_pair(GFile* gf, int32_t* a, int32_t* b);
void gf_write_index_triple(GFile* gf, int32_t a, int32_t b, int32_t c);
void gf_read_index_triple(GFile* gf, int32_t* a, int32_t* b, int32_t* c);
void gf_write_ref_triple(GFile* gf, int32_t a, int32_t b, int32_t c);
void gf_read_ref_triple(GFile* gf, int32_t* a, int32_t* b, int32_t* c);

// Length with its NUL as a uleb32 (0: null string), then the bytes. The read
// gives a new string the caller frees, or null; a length beyond the end of
// the file sets the general error and gives null.
void gf_write_string(GFile* gf, const char* s);
char* gf_read_string(GFile* gf);

void gf_write_adr(GFile* gf, const gadr* a);
void gf_read_adr(GFile* gf, gadr* a);
void gf_write_adr_pair(GFile* gf, const gadr* first, const gadr* second);
void gf_read_adr_pair(GFile* gf, gadr* first, gadr* second);

void gf_write_bytes(GFile* gf, const void* data, uint64_t n);
// Missing bytes past the end of the file read as 0xFF; 1 when any was missing.
int32_t gf_read_bytes(GFile* gf, void* data, uint64_t n);
int32_t gf_skip_bytes(GFile* gf, uint64_t n);

int32_t gf_align_padding(GFile* gf, int32_t alignment);
void gf_write_align(GFile* gf, int32_t alignment);
void gf_check_align(GFile* gf, int32_t alignment);

void gf_swap_u32_array(uint32_t* values, uint64_t n);
void gf_write_u32_array(GFile* gf, const uint32_t* values, uint64_t n);
// 1 (general error set, nothing read) when n values cannot be in the file.
int32_t gf_read_u32_array(GFile* gf, uint32_t* values, uint64_t n);
int32_t gf_skip_u32_array(GFile* gf, uint64_t n);
int32_t gf_map_bytes(GFile* gf, void** out, uint64_t n);
int32_t gf_map_u32_array(GFile* gf, uint32_t** out, uint64_t n);

// --- table directory entries and blocks ---
enum : uint8_t {
  ST_TABLE_EXCLUDED = 1,
  ST_TABLE_LOADED = 2,
  ST_TABLE_MAPPED = 4,
  ST_TABLE_INLINE = 8,
};

struct STTable {
  uint64_t offset;  // of the block from the container start; 0 when empty
  int32_t max;      // number of records
  uint32_t secondSize;
  uint8_t attr1;
  uint8_t attr2;
  uint8_t state;  // in memory only: ST_TABLE_* bits
};

void gf_write_table_directory(GFile* gf, const STTable* entries, int32_t n, int64_t* position,
                              bool wide);
void gf_fix_table_directory(GFile* gf, const STTable* entries, int32_t n, int64_t position,
                            bool wide);
// Reads `stored` entries and keeps the first `known`. 1 (general error set)
// when the directory or a record count cannot fit in the file.
int32_t gf_read_table_directory(GFile* gf, STTable* entries, int32_t known, int32_t stored,
                                bool wide);
uint32_t gf_offset_to_u32(uint64_t offset);

// Block operations: 0 success, 1 failure.
int32_t gf_table_begin(GFile* gf, STTable* entry, bool write);
int32_t gf_table_end(GFile* gf, STTable* entry, bool write);
int32_t gf_table_raw_io(GFile* gf, STTable* entry, int32_t count, void* array, bool separate,
                        bool write);
int32_t gf_index_table_io(GFile* gf, STTable* entry, int32_t count, uint32_t* array, bool separate,
                          bool write);
int32_t gf_table_pack_io(GFile* gf, STTable* entry, int32_t size, void* data, bool separate,
                         bool write);
int32_t gf_table_pack_io_bytes(GFile* gf, STTable* entry, int32_t count, void* array, bool separate,
                               bool write);

// The PACK scratch buffer and its byte sink (one block at a time).
uint8_t* ST_PackBufferBegin(void* target, int32_t size, int32_t* count_out);
void ST_PackBufferPut(void* context, uint8_t byte);
void ST_PackBufferEnd();

// --- table arrays ---
int32_t STTable_Alloc(STTable* entry, int32_t* count, void** array, int32_t record_size);
int32_t STTable_Free(STTable* entry, int32_t* count, void** array);
void STTable_AllocForBuild(STTable* entry, int32_t* count, void** array, int32_t record_size);
int32_t STTable_GrowMax(const char* function, const char* table, int32_t record_size,
                        int32_t current, int32_t needed);

// --- chunked memory stack ---
struct ST_MemStack {
  char* next;
  char* end;
  int32_t elementSize;
  int32_t chunkSize;
  void* chunks;  // newest chunk; each begins with the pointer to the previous
};

void ST_MemStackInit(ST_MemStack* stack, int32_t element_size, int32_t per_chunk);
void ST_MemStackFree(ST_MemStack* stack);
