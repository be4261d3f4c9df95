// The LZSS coder of PACK blocks (a 4096-byte ring, matches of 3..18 bytes at
// absolute ring positions, first byte at ring position 4078 of a zero ring),
// and a PackBits run-length encoder.
#pragma once
#include <cstdint>

enum : int32_t {
  ST_LZSS_N = 4096,
  ST_LZSS_F = 18,
  ST_LZSS_THRESHOLD = 2,
  ST_LZSS_NIL = ST_LZSS_N,
};

// Receives the encoder's output one byte per call.
using STByteSink = void (*)(void* context, uint8_t byte);
// Called every 500000 decoded items; -1 stops the decoding.
using STLzssProgressFn = int32_t (*)();

void ST_LzssCompress(const void* data, int32_t length, STByteSink sink, void* context);
void ST_LzssEncode(const void* data, int32_t length, STByteSink sink, void* context);
int32_t ST_LzssEncodeToBuffer(const void* data, int32_t length, uint8_t* output);

// Bytes produced, 0 on failure (output past capacity, or stopped).
int32_t ST_LzssDecode(const void* input, int32_t input_length, void* output, int32_t capacity,
                      STLzssProgressFn progress);

// The decoder over callbacks: emit appends one byte and returns the number
// of bytes output so far; fetch returns an output byte by index.
using STLzssEmitFn = int32_t (*)(uint8_t byte);
using STLzssFetchFn = uint8_t (*)(int32_t index);
int32_t ST_LzssDecodeCallbacks(const void* input, int32_t input_length, STLzssEmitFn emit,
                               STLzssFetchFn fetch);

// The match finder over ring positions: InitTree empties it, InsertNode adds
// the key at r and works out its match, DeleteNode takes the key at p out.
void ST_LzssInitTree();
void ST_LzssInsertNode(int32_t r);
void ST_LzssDeleteNode(int32_t p);

void ST_RleEncode(const void* data, int32_t length, STByteSink sink, void* context);
