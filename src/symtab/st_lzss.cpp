// LZSS over a 4096-byte ring with a binary-tree match finder, byte for byte
// the tool chain's coder, and a PackBits run-length encoder.
#include "symtab/st_lzss.h"

#include <cstring>

namespace {

constexpr int32_t N = ST_LZSS_N;
constexpr int32_t F = ST_LZSS_F;
constexpr int32_t THRESHOLD = ST_LZSS_THRESHOLD;
constexpr int32_t NIL = ST_LZSS_NIL;
constexpr int32_t kStart = N - F;  // where the first byte goes: 4078

// The encoder's state: the ring (its last F - 1 bytes mirror the first ones
// so that comparisons may run past the end) and the tree links. Roots of the
// 256 trees, one per first byte, are right children N + 1 .. N + 256.
uint8_t text[N + F - 1];
int32_t lson[N + 1];
int32_t rson[N + 257];
int32_t dad[N + 1];
int32_t match_position;
int32_t match_length;

}  // namespace

void ST_LzssInitTree() {
  for (int32_t i = N + 1; i <= N + 256; ++i) rson[i] = NIL;
  for (int32_t i = 0; i < N; ++i) dad[i] = NIL;
}

void ST_LzssInsertNode(int32_t r) {
  int32_t cmp = 1;
  const uint8_t* key = &text[r];
  int32_t p = N + 1 + key[0];
  rson[r] = lson[r] = NIL;
  match_length = 0;
  for (;;) {
    if (cmp >= 0) {
      if (rson[p] == NIL) {
        rson[p] = r;
        dad[r] = p;
        return;
      }
      p = rson[p];
    } else {
      if (lson[p] == NIL) {
        lson[p] = r;
        dad[r] = p;
        return;
      }
      p = lson[p];
    }
    int32_t i = 1;
    for (; i < F; ++i) {
      cmp = static_cast<int32_t>(key[i]) - static_cast<int32_t>(text[p + i]);
      if (cmp != 0) break;
    }
    if (i > match_length) {
      match_position = p;
      match_length = i;
      if (i >= F) break;
    }
  }
  // A full-length match: the newer position takes the older one's place.
  dad[r] = dad[p];
  lson[r] = lson[p];
  rson[r] = rson[p];
  dad[lson[p]] = r;
  dad[rson[p]] = r;
  if (rson[dad[p]] == p)
    rson[dad[p]] = r;
  else
    lson[dad[p]] = r;
  dad[p] = NIL;
}

void ST_LzssDeleteNode(int32_t p) {
  if (dad[p] == NIL) return;
  int32_t q;
  if (rson[p] == NIL) {
    q = lson[p];
  } else if (lson[p] == NIL) {
    q = rson[p];
  } else {
    q = lson[p];
    if (rson[q] != NIL) {
      do q = rson[q];
      while (rson[q] != NIL);
      rson[dad[q]] = lson[q];
      dad[lson[q]] = dad[q];
      lson[q] = lson[p];
      dad[lson[p]] = q;
    }
    rson[q] = rson[p];
    dad[rson[p]] = q;
  }
  dad[q] = dad[p];
  if (rson[dad[p]] == p)
    rson[dad[p]] = q;
  else
    lson[dad[p]] = q;
  dad[p] = NIL;
}

void ST_LzssEncode(const void* data, int32_t length, STByteSink sink, void* context) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  int32_t next = 0;  // next input byte
  auto more = [&] { return in != nullptr && next < length; };

  ST_LzssInitTree();
  // The whole ring, mirror included, starts at zero on every call: bytes left
  // by an earlier call would otherwise be matched against and change the
  // output.
  std::memset(text, 0, sizeof text);
  int32_t s = 0, r = kStart;
  int32_t len = 0;
  for (; len < F && more(); ++len) text[r + len] = in[next++];
  if (len == 0) return;
  for (int32_t i = 1; i <= F; ++i) ST_LzssInsertNode(r - i);
  ST_LzssInsertNode(r);

  uint8_t code[17];
  code[0] = 0;
  int32_t code_len = 1;
  uint8_t mask = 1;
  do {
    if (match_length > len) match_length = len;
    if (match_length <= THRESHOLD) {
      match_length = 1;
      code[0] |= mask;
      code[code_len++] = text[r];
    } else {
      code[code_len++] = static_cast<uint8_t>(match_position & 0xFF);
      code[code_len++] =
          static_cast<uint8_t>(((match_position >> 4) & 0xF0) | (match_length - (THRESHOLD + 1)));
    }
    mask = static_cast<uint8_t>(mask << 1);
    if (mask == 0) {
      for (int32_t i = 0; i < code_len; ++i) sink(context, code[i]);
      code[0] = 0;
      code_len = 1;
      mask = 1;
    }
    int32_t last = match_length;
    int32_t i = 0;
    for (; i < last && more(); ++i) {
      ST_LzssDeleteNode(s);
      uint8_t c = in[next++];
      text[s] = c;
      if (s < F - 1) text[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      ST_LzssInsertNode(r);
    }
    for (; i < last; ++i) {
      ST_LzssDeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len != 0) ST_LzssInsertNode(r);
    }
  } while (len > 0);
  if (code_len > 1)
    for (int32_t i = 0; i < code_len; ++i) sink(context, code[i]);
}

void ST_LzssCompress(const void* data, int32_t length, STByteSink sink, void* context) {
  ST_LzssEncode(data, length, sink, context);
}

namespace {
struct BufferSink {
  uint8_t* out;
  int32_t count;
};
void buffer_put(void* context, uint8_t byte) {
  BufferSink* b = static_cast<BufferSink*>(context);
  b->out[b->count++] = byte;
}
}  // namespace

int32_t ST_LzssEncodeToBuffer(const void* data, int32_t length, uint8_t* output) {
  BufferSink b{output, 0};
  ST_LzssEncode(data, length, buffer_put, &b);
  return b.count;
}

namespace {
// How far back in the output the ring position p lies when the next byte
// goes to ring position r; p == r is a whole ring back.
inline int32_t distance(int32_t r, int32_t p) { return p < r ? r - p : r - p + N; }
}  // namespace

int32_t ST_LzssDecode(const void* input, int32_t input_length, void* output, int32_t capacity,
                      STLzssProgressFn progress) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint8_t* out = static_cast<uint8_t*>(output);
  if (in == nullptr || input_length <= 0) return 0;
  int32_t r = kStart, produced = 0, i = 0, items = 0;
  uint32_t flags = 0;
  while (i < input_length) {
    if (progress != nullptr && ++items >= 500000) {
      items = 0;
      if (progress() == -1) return 0;
    }
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      flags = in[i++] | 0xFF00u;
      if (i >= input_length) break;
    }
    if (flags & 1) {
      if (produced >= capacity) return 0;
      out[produced++] = in[i++];
      r = (r + 1) & (N - 1);
    } else {
      if (input_length - i < 2) break;  // a match cut off by the end
      int32_t p = in[i] | ((in[i + 1] & 0xF0) << 4);
      int32_t c = (in[i + 1] & 0x0F) + THRESHOLD + 1;
      i += 2;
      if (c > capacity - produced) return 0;
      int32_t d = distance(r, p);
      for (int32_t k = 0; k < c; ++k, ++produced) {
        int32_t src = produced - d;
        out[produced] = src < 0 ? 0 : out[src];
      }
      r = (r + c) & (N - 1);
    }
  }
  return produced;
}

int32_t ST_LzssDecodeCallbacks(const void* input, int32_t input_length, STLzssEmitFn emit,
                               STLzssFetchFn fetch) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  if (in == nullptr || input_length <= 0) return input_length < 0 ? 0 : input_length;
  int32_t r = kStart, produced = 0, i = 0;
  uint32_t flags = 0;
  while (i < input_length) {
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      flags = in[i++] | 0xFF00u;
      if (i >= input_length) break;
    }
    if (flags & 1) {
      produced = emit(in[i++]);
      r = (r + 1) & (N - 1);
    } else {
      if (input_length - i < 2) break;
      int32_t p = in[i] | ((in[i + 1] & 0xF0) << 4);
      int32_t c = (in[i + 1] & 0x0F) + THRESHOLD + 1;
      i += 2;
      int32_t d = distance(r, p);
      for (int32_t k = 0; k < c; ++k) {
        int32_t src = produced - d;
        produced = emit(src < 0 ? 0 : fetch(src));
      }
      r = (r + c) & (N - 1);
    }
  }
  return r;
}

void ST_RleEncode(const void* data, int32_t length, STByteSink sink, void* context) {
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint8_t buf[128];
  int32_t n = 0, i = 0;
  auto literal = [&](int32_t count) {
    sink(context, static_cast<uint8_t>(count - 1));
    for (int32_t k = 0; k < count; ++k) sink(context, buf[k]);
  };
  while (in != nullptr && i < length) {
    buf[n++] = in[i++];
    if (n == 128) {
      literal(128);
      n = 0;
    } else if (n >= 3 && buf[n - 1] == buf[n - 2] && buf[n - 2] == buf[n - 3]) {
      if (n > 3) literal(n - 3);
      uint8_t b = buf[n - 1];
      int32_t run = 3;
      while (i < length && in[i] == b && run < 128) ++run, ++i;
      sink(context, static_cast<uint8_t>(1 - run));
      sink(context, b);
      n = 0;
    }
  }
  if (n > 0) literal(n);
}
