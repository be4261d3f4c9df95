// Table directories, table blocks with their trailers, PACK blocks, the
// arrays that receive a table's records, and the chunked memory stack.
#include <cstdlib>
#include <cstring>

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/container/gfile.h"
#include "symtab/container/st_lzss.h"

namespace {

// Written high byte first by gf_write_u32, so the two words stand in the file as the eight
// characters [ENDTBL]. gf_table_end is the one place that writes and checks them.
constexpr uint32_t kTrailer1 = 0x5B454E44;   // "[END"
constexpr uint32_t kTrailer2 = 0x54424C5D;   // "TBL]"
constexpr uint32_t kPackMagic = 0x5041434B;  // "PACK"
// The value gf_bytes_left returns, and fileEnd holds, when the end of the stream is not known.
// Checks against it have to let the count through.
constexpr uint64_t kUnknown = ~0ull;

// An LZSS stream of n bytes decodes to at most 144 bytes per 17 (a flag byte
// and eight two-byte matches of 18 bytes each).
uint64_t most_decoded_from(uint64_t n) { return n / 17 * 144 + 144; }

// True for a table that is left out or already in memory. gf_table_begin then does not seek and
// gf_table_end does not look for a trailer, so the stream stays where it was.
bool reading_skipped(const STTable* entry) {
  return (entry->state & (ST_TABLE_EXCLUDED | ST_TABLE_LOADED)) != 0;
}

// An inline table sits at the current stream position: reading it makes no seek and no trailer is
// written or expected. The bit must be set before gf_table_begin and gf_table_end, since both test
// it.
void set_inline(STTable* entry, bool separate) {
  if (separate)
    entry->state &= static_cast<uint8_t>(~ST_TABLE_INLINE);
  else
    entry->state |= ST_TABLE_INLINE;
}

// Applies to reads only; a write goes ahead even for a loaded table. When true, the callers return
// success before they touch the stream.
bool keep_loaded(const STTable* entry, bool write) {
  return !write && ST_FlagOn(STFLAG_keepLoadedTable) && (entry->state & ST_TABLE_LOADED) != 0;
}

}  // namespace

// --- directory ---

uint32_t gf_offset_to_u32(uint64_t offset) {
  // Compares the offset with its own low 32 bits sign-extended. 0x7FFFFFFF passes, while
  // 0x80000000 extends to 0xFFFFFFFF80000000, differs and is reported.
  if (static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(offset))) != offset)
    ST_Error("offset is too large: 0x%I64x\n", offset);
  return static_cast<uint32_t>(offset);
}

namespace {
// Offsets are fixed-width even in a varint file, so gf_fix_table_directory can overwrite them in
// place without moving what follows.
void write_offsets(GFile* gf, const STTable* entries, int32_t n, bool wide) {
  for (int32_t i = 0; i < n; ++i) {
    if (wide)
      gf_write_u64(gf, entries[i].offset);
    else
      gf_write_u32(gf, gf_offset_to_u32(entries[i].offset));
  }
}
}  // namespace

// All n offsets come first, then the counts and attributes of each entry. The start is handed back
// in position because gf_table_begin sets an offset only when its block is written; a directory
// written ahead of the blocks needs gf_fix_table_directory afterwards.
void gf_write_table_directory(GFile* gf, const STTable* entries, int32_t n, int64_t* position,
                              bool wide) {
  gf_tell(gf, position);
  write_offsets(gf, entries, n, wide);
  for (int32_t i = 0; i < n; ++i) {
    gf_write_uleb32(gf, static_cast<uint32_t>(entries[i].max));
    gf_write_uleb32(gf, entries[i].secondSize);
    gf_write_u8(gf, entries[i].attr1);
    gf_write_u8(gf, entries[i].attr2);
  }
}

// Needs the same n and wide as the first write, or it would overwrite the counts behind the
// offsets. Only offsets are rewritten, so max, secondSize and the attributes must be final when
// the directory is first written. The stream returns to where it was.
void gf_fix_table_directory(GFile* gf, const STTable* entries, int32_t n, int64_t position,
                            bool wide) {
  int64_t here = gf_tell(gf, nullptr);
  gf_seek(gf, static_cast<uint64_t>(position));
  write_offsets(gf, entries, n, wide);
  gf_seek(gf, static_cast<uint64_t>(here));
}

// Reads all stored entries but keeps only the first known ones. With known 10 and stored 12, the
// last two are read and dropped so that the stream ends just past the directory. With fewer stored
// than known, the remaining entries keep their old values. Returns 1 on failure.
int32_t gf_read_table_directory(GFile* gf, STTable* entries, int32_t known, int32_t stored,
                                bool wide) {
  if (known < 0) known = 0;
  // The stored count comes from the file: the directory must fit in what is
  // left of it before it is walked.
  uint64_t smallest_entry = (wide ? 8 : 4) + (gf->varint ? 4 : 10);
  // A varint entry takes at least 4 bytes after its offset, a fixed-width one exactly 10. With
  // narrow offsets and varints that makes 8, so 80 bytes left admit at most 10 entries.
  if (stored < 0 || static_cast<uint64_t>(stored) > gf_bytes_left(gf) / smallest_entry) {
    gf_set_error(gf);
    return 1;
  }
  for (int32_t i = 0; i < stored; ++i) {
    uint64_t offset = wide ? gf_read_u64(gf) : gf_read_u32(gf);
    if (i < known) entries[i].offset = offset;
  }
  // Both values are absolute file positions; the difference is the room from the container's start
  // to the end of the file.
  uint64_t container = gf->fileEnd == kUnknown ? kUnknown : gf->fileEnd - gf->containerStart;
  for (int32_t i = 0; i < stored; ++i) {
    int32_t max = static_cast<int32_t>(gf_read_uleb32(gf));
    uint32_t second = gf_read_uleb32(gf);
    uint8_t a1 = gf_read_u8(gf);
    uint8_t a2 = gf_read_u8(gf);
    // The test comes after the four reads, because a surplus entry's bytes must still be consumed.
    if (i >= known) continue;
    // A record count drives an allocation: no table holds more records than
    // its container could decode to.
    if (container != kUnknown && max > 0 &&
        static_cast<uint64_t>(max) > most_decoded_from(container)) {
      gf_set_error(gf);
      return 1;
    }
    entries[i].max = max;
    entries[i].secondSize = second;
    entries[i].attr1 = a1;
    entries[i].attr2 = a2;
  }
  return gf_has_error(gf) ? 1 : 0;
}

// --- blocks ---

int32_t gf_table_begin(GFile* gf, STTable* entry, bool write) {
  // When writing, the entry takes the current position as its offset; an empty table, or a
  // position that cannot be told, gets 0. When reading, only a separate, non-empty table that is
  // not skipped causes a seek.
  if (write) {
    int64_t at = 0;
    if (entry->max != 0) gf_tell(gf, &at);
    entry->offset = entry->max != 0 && at > 0 ? static_cast<uint64_t>(at) : 0;
  } else if (!reading_skipped(entry) && entry->max != 0 && (entry->state & ST_TABLE_INLINE) == 0) {
    gf_seek(gf, entry->offset);
  }
  return gf_has_error(gf) ? 1 : 0;
}

// Closes what gf_table_begin opened, so max and the inline bit must not change between the two.
// ST_TABLE_LOADED is set after writes as well as reads, and only once the trailer and the stream's
// error state have passed.
int32_t gf_table_end(GFile* gf, STTable* entry, bool write) {
  bool framed = entry->max != 0 && (entry->state & ST_TABLE_INLINE) == 0;
  if (!write) {
    if (reading_skipped(entry)) return 0;
    if (framed) {
      uint32_t a = gf_read_u32(gf);
      uint32_t b = gf_read_u32(gf);
      if (a != kTrailer1 || b != kTrailer2) return 1;
    }
  } else if (framed) {
    gf_write_u32(gf, kTrailer1);
    gf_write_u32(gf, kTrailer2);
  }
  if (gf_has_error(gf)) return 1;
  entry->state |= ST_TABLE_LOADED;
  return 0;
}

// Here count is a number of bytes. The order is fixed: inline bit, begin, data, end. Writing a
// count of zero or less stores no data, though a framed table still gets its trailer.
int32_t gf_table_raw_io(GFile* gf, STTable* entry, int32_t count, void* array, bool separate,
                        bool write) {
  set_inline(entry, separate);
  if (keep_loaded(entry, write)) return 0;
  if (gf_table_begin(gf, entry, write) != 0) return 1;
  if (write) {
    if (count > 0) gf_write_bytes(gf, array, static_cast<uint64_t>(count));
  } else if (!reading_skipped(entry) && count != 0) {
    // Nothing is copied for a mapped table; gf_map_bytes moves the stream past the data so that
    // the trailer is read from the right place. Without a live map it sets the map error, and
    // gf_table_end then fails.
    if (entry->state & ST_TABLE_MAPPED) {
      void* mapped = nullptr;
      gf_map_bytes(gf, &mapped, static_cast<uint64_t>(count));
    } else {
      if (count < 0 || array == nullptr || static_cast<uint64_t>(count) > gf_bytes_left(gf))
        return 1;
      gf_read_bytes(gf, array, static_cast<uint64_t>(count));
    }
  }
  return gf_table_end(gf, entry, write);
}

// The same sequence as gf_table_raw_io, but count is a number of 32-bit values.
int32_t gf_index_table_io(GFile* gf, STTable* entry, int32_t count, uint32_t* array, bool separate,
                          bool write) {
  set_inline(entry, separate);
  if (keep_loaded(entry, write)) return 0;
  if (gf_table_begin(gf, entry, write) != 0) return 1;
  if (write) {
    // gf_write_u32_array may put alignment padding first. The entry's offset was taken before that
    // padding, and the reading side consumes it from the same spot.
    if (count > 0) gf_write_u32_array(gf, array, static_cast<uint64_t>(count));
  } else if (!reading_skipped(entry) && count != 0) {
    if (entry->state & ST_TABLE_MAPPED) {
      uint32_t* mapped = nullptr;
      gf_map_u32_array(gf, &mapped, static_cast<uint64_t>(count));
    } else {
      // Dividing the bytes left by 4, instead of multiplying count, keeps the check free of
      // overflow.
      if (count < 0 || array == nullptr || static_cast<uint64_t>(count) > gf_bytes_left(gf) / 4)
        return 1;
      gf_read_u32_array(gf, array, static_cast<uint64_t>(count));
    }
  }
  return gf_table_end(gf, entry, write);
}

// --- PACK blocks ---

namespace {
// State of the one PACK block in progress, shared by reading and writing, so blocks cannot be
// nested. g_pack_count_out points at a local of the caller, which is why ST_PackBufferEnd must run
// before that caller returns.
uint8_t* g_pack_scratch;
uint64_t g_pack_capacity;
int32_t g_pack_count;
int32_t* g_pack_count_out;

uint8_t* pack_buffer_begin(uint64_t capacity, int32_t* count_out) {
  g_pack_capacity = capacity;
  g_pack_scratch = static_cast<uint8_t*>(gen_alloc_hook(g_pack_capacity, 1));
  g_pack_count = 0;
  g_pack_count_out = count_out;
  if (count_out != nullptr) *count_out = 0;
  return g_pack_scratch;
}

}  // namespace

// The doubling is done in 64 bits, so a size above 2^30 does not overflow. A size of zero or less
// gives a capacity of 0.
uint8_t* ST_PackBufferBegin(void*, int32_t size, int32_t* count_out) {
  return pack_buffer_begin(size > 0 ? 2 * static_cast<uint64_t>(size) : 0, count_out);
}

// The output callback handed to ST_LzssCompress, called with one byte at a time. The caller's
// count is updated with each stored byte, so it holds the compressed length once compression ends.
void ST_PackBufferPut(void*, uint8_t byte) {
  // The scratch holds twice the input; LZSS never grows data beyond 9/8.
  if (static_cast<uint64_t>(g_pack_count) >= g_pack_capacity) return;
  g_pack_scratch[g_pack_count++] = byte;
  if (g_pack_count_out != nullptr) *g_pack_count_out = g_pack_count;
}

// Leaves capacity and count at 0, so a later ST_PackBufferPut returns at its first test. The
// caller's own count keeps its value, because only the pointer to it is dropped.
void ST_PackBufferEnd() {
  gen_free_hook(g_pack_scratch);
  g_pack_scratch = nullptr;
  g_pack_capacity = 0;
  g_pack_count = 0;
  g_pack_count_out = nullptr;
}

// A block is the magic, the compressed length, the compressed bytes and, if framed, the trailer.
// The unpacked size is not stored in it: the caller must pass the same size that was written.
int32_t gf_table_pack_io(GFile* gf, STTable* entry, int32_t size, void* data, bool separate,
                         bool write) {
  set_inline(entry, separate);
  if (keep_loaded(entry, write)) return 0;
  gf_table_begin(gf, entry, write);
  // Compressed bytes cannot be used in place, so a mapped table is refused for both directions.
  if (entry->state & ST_TABLE_MAPPED) return 1;
  if (write) {
    int32_t count = 0;
    uint8_t* scratch = ST_PackBufferBegin(nullptr, size, &count);
    if (size > 0) ST_LzssCompress(data, size, ST_PackBufferPut, nullptr);
    gf_write_u32(gf, kPackMagic);
    gf_write_sleb32(gf, count);
    gf_write_bytes(gf, scratch, static_cast<uint64_t>(count));
    ST_PackBufferEnd();
    return gf_table_end(gf, entry, write);
  }
  if (reading_skipped(entry)) return gf_table_end(gf, entry, write);
  // The table's size comes from the file: it must be what the bytes left
  // could decode to before the scratch is sized from it.
  uint64_t left = gf_bytes_left(gf);
  // With 34 bytes left the limit is 34 / 17 * 144 + 144 = 432; the added 144 covers a last group
  // that is not full.
  if (size < 0 || (data == nullptr && size > 0) ||
      (left != kUnknown && static_cast<uint64_t>(size) > most_decoded_from(left)))
    return 1;
  // Twice the table's size, but no more than the bytes left: a longer
  // compressed length could not be read anyway.
  int32_t count = 0;
  uint64_t capacity = 2 * static_cast<uint64_t>(size);
  uint8_t* scratch = pack_buffer_begin(capacity < left ? capacity : left, &count);
  bool ok = gf_read_u32(gf) == kPackMagic;
  int32_t length = ok ? gf_read_sleb32(gf) : 0;
  // The stored length must fit the scratch before anything is read into it.
  ok = ok && length >= 0 && static_cast<uint64_t>(length) <= g_pack_capacity;
  if (ok && gf_read_bytes(gf, scratch, static_cast<uint64_t>(length)) != 0) ok = false;
  // Decoding has to yield exactly size bytes; a shorter or failed result rejects the table.
  if (ok) ok = ST_LzssDecode(scratch, length, data, size, nullptr) == size;
  // The scratch is released before the result is tested, so both outcomes free it.
  ST_PackBufferEnd();
  if (!ok) return 1;
  return gf_table_end(gf, entry, write);
}

int32_t gf_table_pack_io_bytes(GFile* gf, STTable* entry, int32_t count, void* array, bool separate,
                               bool write) {
  return gf_table_pack_io(gf, entry, ST_IntFromLong(count), array, separate, write);
}

// --- table arrays ---

int32_t STTable_Free(STTable* entry, int32_t* count, void** array) {
  // A mapped array is not owned and is only forgotten. Clearing ST_TABLE_LOADED allows the table
  // to be read again, while ST_TABLE_EXCLUDED stays as it was.
  if (array != nullptr) {
    if ((entry->state & ST_TABLE_MAPPED) == 0) gen_free_hook(*array);
    *array = nullptr;
  }
  if (count != nullptr) *count = 0;
  entry->state &= static_cast<uint8_t>(~ST_TABLE_LOADED);
  return 0;
}

// Returns 0 when the table is ready or has nothing to hold, 1 when memory ran out and -1 for a
// null array pointer or a negative max.
int32_t STTable_Alloc(STTable* entry, int32_t* count, void** array, int32_t record_size) {
  if (array == nullptr) return -1;
  if (entry->state & ST_TABLE_EXCLUDED) return STTable_Free(entry, count, array);
  // An array that is already there is kept, and count is not touched.
  if ((entry->state & ST_TABLE_LOADED) || *array != nullptr) return 0;
  if (entry->max < 0) return -1;
  if (entry->max == 0) return STTable_Free(entry, count, array);
  if (entry->state & ST_TABLE_MAPPED) {
    *array = gf_no_map_address();
    if (count != nullptr) *count = entry->max;
    return 0;
  }
  // One spare zeroed record past max.
  void* p = record_size > 0
                ? std::calloc(static_cast<size_t>(entry->max) + 1, static_cast<size_t>(record_size))
                : nullptr;
  // Also reached for a record_size of zero or less. Marking the table excluded makes later reads
  // skip it instead of filling a null array.
  if (p == nullptr) {
    entry->state |= ST_TABLE_EXCLUDED;
    STTable_Free(entry, count, array);
    return 1;
  }
  *array = p;
  if (count != nullptr) *count = entry->max;
  return 0;
}

// Grows the array to max records, keeping the old ones and zeroing the new. With 8-byte records,
// count 10 and max 25, bytes 80 to 199 are cleared. On success count is left alone, so the caller
// must still update it.
void STTable_AllocForBuild(STTable* entry, int32_t* count, void** array, int32_t record_size) {
  if (array == nullptr) ST_Fatal("STTable_AllocForBuild: NULL table given.");
  if (entry->max < 0) ST_Fatal("STTable_AllocForBuild: table max is negative.");
  if (entry->max == 0) return;
  int64_t new_bytes = static_cast<int64_t>(record_size) * entry->max;
  int64_t old_bytes = static_cast<int64_t>(record_size) * (count != nullptr ? *count : 0);
  if (new_bytes < old_bytes)
    ST_Error("table is shrinking from %I64d to %I64d\n", old_bytes, new_bytes);
  if (new_bytes == old_bytes) return;
  char* p;
  if (*array == nullptr) {
    p = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(new_bytes), 1));
  } else if (ST_FlagOn(STFLAG_trashOldTableAfterGrowing)) {
    // Under this flag growth always moves the array to a fresh block, and the old one is
    // overwritten with 0xAB before it is released.
    p = static_cast<char*>(gen_alloc_hook(static_cast<uint64_t>(new_bytes), 1));
    uint64_t keep = static_cast<uint64_t>(old_bytes < new_bytes ? old_bytes : new_bytes);
    std::memcpy(p, *array, keep);
    std::memset(*array, 0xAB, static_cast<size_t>(old_bytes));
    gen_free_hook(*array);
  } else {
    p = static_cast<char*>(gen_realloc_hook(*array, new_bytes));
  }
  // Array and count are cleared before the fatal report, so they agree on an empty table.
  if (p == nullptr) {
    *array = nullptr;
    if (count != nullptr) *count = 0;
    ST_Fatal("STTable_AllocForBuild: failed to allocate.");
    return;
  }
  if (new_bytes > old_bytes)
    std::memset(p + old_bytes, 0, static_cast<size_t>(new_bytes - old_bytes));
  *array = p;
}

int32_t STTable_GrowMax(const char* function, const char* table, int32_t record_size,
                        int32_t current, int32_t needed) {
  // 32-bit arithmetic that wraps, as the growth rule expects.
  auto wrap = [](int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); };
  // With current 100 and needed 1, the stress rule gives 100 + 10 + 1 = 111 and the normal rule 2
  // * 100 + 1 = 201.
  int32_t value = ST_FlagOn(STFLAG_stressTableDoubling)
                      ? wrap(static_cast<int64_t>(current) + current / 10 + needed)
                      : wrap(2 * static_cast<int64_t>(current) + needed);
  // Doubles until the value wraps to zero or below, then clears the flag, so one request forces
  // one overflow.
  if (ST_FlagOn(STFLAG_ForceTableOverflow)) {
    while (value > 0) value = wrap(2 * static_cast<int64_t>(value));
    st_debug_flag_values[STFLAG_ForceTableOverflow] = 0;
  }
  if (ST_FlagOn(STFLAG_TableOverflowFixes) && record_size > 0) {
    // Keeps the table's byte size below 2^31. For 16-byte records the limit is 134217727.
    int32_t limit = 0x7FFFFFF0 / record_size;
    if (value < 0 || value > limit) {
      int32_t sum = wrap(static_cast<int64_t>(current) + 0x20000000);
      // With 1-byte records and current 1200000000, doubling wraps negative and the sum 1736870912
      // is taken. From 4-byte records on, the limit is below 0x20000000, so a current of zero or
      // more always ends at the limit.
      value = (sum < 0 || sum > limit || needed > 0x20000000) ? limit : sum;
      if (static_cast<int64_t>(value) - current < needed)
        ST_Fatal("[%s]: \"%s\" table entry limit exceeded", function, table);
    }
  }
  return value;
}

// --- chunked memory stack ---

void ST_MemStackInit(ST_MemStack* stack, int32_t element_size, int32_t per_chunk) {
  // No chunk is allocated here. A per_chunk of 0 means 510 elements, so 16-byte elements give a
  // chunkSize of 8160.
  stack->elementSize = element_size;
  stack->chunkSize = element_size * (per_chunk != 0 ? per_chunk : 510);
  stack->chunks = nullptr;
  stack->next = nullptr;
  stack->end = nullptr;
}

// Each chunk begins with a pointer to the previous one, which has to be copied out before the
// chunk is freed. The final memset clears elementSize too, so the stack needs ST_MemStackInit
// before it is used again.
void ST_MemStackFree(ST_MemStack* stack) {
  void* chunk = stack->chunks;
  while (chunk != nullptr) {
    void* previous;
    std::memcpy(&previous, chunk, sizeof previous);
    gen_free_hook(chunk);
    chunk = previous;
  }
  std::memset(stack, 0, sizeof *stack);
}
