// LZSS over a 4096-byte ring with a binary-tree match finder, byte for byte
// the tool chain's coder, and a PackBits run-length encoder.
//
// The trees are the tool chain's own, link for link, because the match they
// report (the first of the longest on the search path) depends on their
// shape. What is faster is how a key finds its place: each tree's keys are
// also kept in a sorted list, the place of the key at r is looked for next
// to where the key at r - 1 went, and the tree is searched from its root only
// when that fails. The match is then worked out from the place instead of
// from the search path; only the insertion before each item needs it.
#include "symtab/st_lzss.h"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace {

static_assert(std::endian::native == std::endian::little,
              "keys are compared eight bytes at a time, first byte lowest");

constexpr int32_t N = ST_LZSS_N;
constexpr int32_t F = ST_LZSS_F;
constexpr int32_t THRESHOLD = ST_LZSS_THRESHOLD;
constexpr int32_t NIL = ST_LZSS_NIL;
constexpr int32_t kStart = N - F;  // where the first byte goes: 4078
// How far along the sorted list a search may step from its starting guess
// before it asks the tree instead.
constexpr int32_t kMaxListSteps = 24;

// The encoder's state: the ring (its last F - 1 bytes mirror the first ones
// so that a key never wraps) and the tree links. Roots of the 256 trees, one per first byte,
// are right children N + 1 .. N + 256. Beside the trees, every tree's nodes
// are kept in key order in a doubly linked list (prev_key, next_key), which
// finds a new key's place and a deleted node's predecessor without a walk.
uint8_t text[N + F - 1];
int32_t lson[N + 1];
int32_t rson[N + 257];
int32_t dad[N + 1];
int32_t prev_key[N + 1];
int32_t next_key[N + 1];
int32_t match_position;
int32_t match_length;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Orders the F-byte keys at ring positions a and b as unsigned bytes
// (negative: a first) and gives their common prefix (F when equal).
inline int32_t key_compare(int32_t a, int32_t b, int32_t* common) {
  const uint8_t* x = text + a;
  const uint8_t* y = text + b;
  int32_t base = 0;
  uint64_t d = load64(x) ^ load64(y);
  if (d == 0) {
    base = 8;
    d = load64(x + 8) ^ load64(y + 8);
    if (d == 0) {
      base = 16;
      d = static_cast<uint16_t>(load16(x + 16) ^ load16(y + 16));
      if (d == 0) {
        *common = F;
        return 0;
      }
    }
  }
  int32_t k = base + std::countr_zero(d) / 8;
  *common = k;
  return static_cast<int32_t>(x[k]) - static_cast<int32_t>(y[k]);
}

// Where the key at r belongs among the nodes of its tree: an equal node, or
// its neighbours in key order (NIL at an end of the tree).
struct Place {
  int32_t equal = NIL;
  int32_t pred = NIL;
  int32_t succ = NIL;
};

// Steps along the sorted list from node c, which shares r's first byte and
// compared with r as given, to r's place; false when that takes too many
// steps.
bool place_from(int32_t c, int32_t cmp, int32_t r, Place* place) {
  if (cmp == 0) {
    place->equal = c;
    return true;
  }
  for (int32_t step = 0; step < kMaxListSteps; ++step) {
    int32_t n = cmp < 0 ? next_key[c] : prev_key[c];
    int32_t common;
    int32_t ncmp = n == NIL ? -cmp : key_compare(n, r, &common);
    if (ncmp == 0) {
      place->equal = n;
      return true;
    }
    if ((ncmp < 0) != (cmp < 0)) {
      place->pred = cmp < 0 ? c : n;
      place->succ = cmp < 0 ? n : c;
      return true;
    }
    c = n;
  }
  return false;
}

// The neighbours of the key at r - 1, moved on by one byte, are usually next
// to the key at r: sorted keys that share a prefix mostly share the byte
// before it too. The list is walked from the guess that shares more with r
// (fewer keys can lie between); a guess sharing only a byte or two would
// have too many, and the tree is asked instead.
bool place_by_neighbours(int32_t r, Place* place) {
  int32_t before = (r - 1) & (N - 1);
  if (dad[before] == NIL) return false;
  int32_t best = NIL, best_cmp = 0, best_common = THRESHOLD;
  for (int32_t g : {prev_key[before], next_key[before]}) {
    if (g == NIL) continue;
    int32_t c = (g + 1) & (N - 1);
    if (c == r || dad[c] == NIL || text[c] != text[r]) continue;
    int32_t common;
    int32_t cmp = key_compare(c, r, &common);
    if (common > best_common) {
      best = c;
      best_cmp = cmp;
      best_common = common;
    }
  }
  return best != NIL && place_from(best, best_cmp, r, place);
}

// The tree's own search from the root.
void place_by_tree(int32_t r, Place* place) {
  int32_t p = rson[N + 1 + text[r]];
  while (p != NIL) {
    int32_t common;
    int32_t cmp = key_compare(r, p, &common);
    if (cmp == 0) {
      place->equal = p;
      return;
    }
    if (cmp > 0) {
      place->pred = p;
      p = rson[p];
    } else {
      place->succ = p;
      p = lson[p];
    }
  }
}

// The match the tree search for r would report: the longest common prefix
// with any node is the one with r's neighbour in key order, and of the
// nodes that share that much with r the search meets the highest one first.
void find_match(int32_t r, const Place& place) {
  int32_t lp = 0, ls = 0;
  if (place.pred != NIL) key_compare(place.pred, r, &lp);
  if (place.succ != NIL) key_compare(place.succ, r, &ls);
  match_length = lp > ls ? lp : ls;
  // Two bytes or fewer are sent as a literal: the position is not used.
  if (match_length <= THRESHOLD) return;
  int32_t top = lp >= ls ? place.pred : place.succ;
  for (int32_t a = dad[top]; a < N; a = dad[a]) {
    int32_t common;
    key_compare(a, r, &common);
    if (common >= match_length) top = a;
  }
  match_position = top;
}

// Inserts r; with want_match also leaves the tree search's match in
// match_position and match_length.
void insert_node(int32_t r, bool want_match) {
  Place place;
  if (!place_by_neighbours(r, &place)) {
    place = Place{};
    place_by_tree(r, &place);
  }
  int32_t p = place.equal;
  if (p != NIL) {
    // A full-length match: the newer position takes the older one's place.
    if (want_match) {
      match_position = p;
      match_length = F;
    }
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
    prev_key[r] = prev_key[p];
    next_key[r] = next_key[p];
  } else {
    // The new leaf hangs right of its predecessor or left of its
    // successor, whichever has that side free.
    lson[r] = rson[r] = NIL;
    if (place.pred != NIL && rson[place.pred] == NIL) {
      rson[place.pred] = r;
      dad[r] = place.pred;
    } else if (place.succ != NIL) {
      lson[place.succ] = r;
      dad[r] = place.succ;
    } else {
      rson[N + 1 + text[r]] = r;
      dad[r] = N + 1 + text[r];
    }
    prev_key[r] = place.pred;
    next_key[r] = place.succ;
    if (want_match) find_match(r, place);
  }
  if (prev_key[r] != NIL) next_key[prev_key[r]] = r;
  if (next_key[r] != NIL) prev_key[next_key[r]] = r;
}

}  // namespace

void ST_LzssInitTree() {
  for (int32_t i = N + 1; i <= N + 256; ++i) rson[i] = NIL;
  for (int32_t i = 0; i < N; ++i) dad[i] = NIL;
}

void ST_LzssInsertNode(int32_t r) {
  if (r < 0 || r >= N) return;
  match_length = 0;
  insert_node(r, true);
}

void ST_LzssDeleteNode(int32_t p) {
  if (p < 0 || p >= N || dad[p] == NIL) return;
  int32_t q;
  if (rson[p] == NIL) {
    q = lson[p];
  } else if (lson[p] == NIL) {
    q = rson[p];
  } else {
    // The rightmost node of the left subtree is p's predecessor.
    q = prev_key[p];
    if (q != lson[p]) {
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
  if (prev_key[p] != NIL) next_key[prev_key[p]] = next_key[p];
  if (next_key[p] != NIL) prev_key[next_key[p]] = prev_key[p];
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
  // Only the last insertion before an item is asked for its match.
  for (int32_t i = 1; i <= F; ++i) insert_node(r - i, false);
  match_length = 0;
  insert_node(r, true);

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
    match_length = 0;
    int32_t i = 0;
    for (; i < last && more(); ++i) {
      ST_LzssDeleteNode(s);
      uint8_t c = in[next++];
      text[s] = c;
      if (s < F - 1) text[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      insert_node(r, i == last - 1);
    }
    for (; i < last; ++i) {
      ST_LzssDeleteNode(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len != 0) insert_node(r, i == last - 1);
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
