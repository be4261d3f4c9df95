// LZSS over a 4096-byte ring with the tool chain's match finder, byte for
// byte the tool chain's coder, and a PackBits run-length encoder.
//
// The tool chain's coder keeps one binary search tree per first byte over the
// keys (the F bytes at each ring position) and reports the first of the
// longest matches on the path it walks to insert a key. That answer depends
// on the tree's shape, and the shape is fixed by the keys' order plus one
// number per node, its stamp: every parent's stamp is older than its
// children's, as in a treap. A new key is a leaf, so it gets a new stamp; a
// key equal to a node takes that node's place, so it takes its stamp; a
// deleted node with two children is replaced by its predecessor in key
// order, which thus takes its stamp. A node has two children exactly when both
// its neighbours in key order within its tree are newer than it.
//
// So the trees are not kept: the keys are kept in one list in key order, with
// their stamps. The path to a new key passes its two neighbours in key order,
// so the longest match is with one of them; the nodes that share that many
// bytes with the key are a run of the list, and the first of them on the path
// is their common ancestor, the one with the oldest stamp.
#include "symtab/container/st_lzss.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little,
              "keys are read eight bytes at a time and byte-swapped into string order");

constexpr int32_t N = ST_LZSS_N;
constexpr int32_t F = ST_LZSS_F;
constexpr int32_t THRESHOLD = ST_LZSS_THRESHOLD;
constexpr int32_t kStart = N - F;  // where the first byte goes: 4078
// The list is circular through this extra node, which is its both ends.
constexpr int32_t kHead = N;
// Keys are also grouped by their first two bytes, for finding a place with
// no better hint.
constexpr int32_t kGroups = 1 << 16;
// The last key with each hash of its first four bytes that r - 1's
// neighbours did not place at once (the others need no hint, and hashing
// them costs more than the hints they would give).
constexpr int32_t kHintBits = 14;

// The encoder's state. The ring's last F - 1 bytes mirror its first ones so
// that a key never wraps. A stamp of 0 marks a position that holds no key.
// Positions (kHead included) and groups are kept in 16 bits: the tables the
// placing reads at every byte take less of the cache, which saved more time
// than the narrower values cost.
struct Finder {
  uint8_t text[N + F - 1];
  uint16_t prev_key[N + 1];
  uint16_t next_key[N + 1];
  uint32_t stamp[N + 1];
  // Each key's two-byte group (first byte << 8 | second byte), kept while
  // the key is in the list; the extra node's is never read.
  uint16_t key_group[N + 1];
  // What each key shares with the next one in the list (the extra node's
  // and the last key's: 0).
  uint8_t common_next[N + 1];
  uint32_t clock;
  // The number of keys in each two-byte group, the last key inserted into
  // it, a bit per group that has held keys and a summary bit per word of
  // group bits. Keys leave in the order they came, so while a group has keys
  // its last one is mostly still there (not so for a while after the first
  // keys, put in backwards). Bits are cleared only when a search finds them
  // stale: a group empties with nearly every byte, and is looked for less
  // often.
  uint16_t group_count[kGroups];
  uint16_t group_last[kGroups];
  uint64_t group_bits[kGroups / 64];
  uint64_t group_summary[kGroups / 64 / 64];
  uint16_t hint[1 << kHintBits];
  int32_t match_position;
  int32_t match_length;
};

Finder g;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The eight bytes at p as a number whose order is theirs as a string.
inline uint64_t load64_be(const uint8_t* p) { return __builtin_bswap64(load64(p)); }

// Orders the F-byte keys at ring positions a and b as unsigned bytes
// (negative: a first) and gives their common prefix (F when equal).
inline int32_t key_compare(int32_t a, int32_t b, int32_t* common) {
  const uint8_t* x = g.text + a;
  const uint8_t* y = g.text + b;
  for (int32_t base = 0; base < 16; base += 8) {
    uint64_t u = load64_be(x + base), v = load64_be(y + base);
    if (u != v) {
      *common = base + std::countl_zero(u ^ v) / 8;
      return u < v ? -1 : 1;
    }
  }
  uint32_t u = static_cast<uint32_t>(x[16]) << 8 | x[17],
           v = static_cast<uint32_t>(y[16]) << 8 | y[17];
  if (u != v) {
    *common = 16 + (x[16] == y[16]);
    return u < v ? -1 : 1;
  }
  *common = F;
  return 0;
}

inline uint32_t group_of(int32_t p) {
  uint16_t v;
  std::memcpy(&v, g.text + p, sizeof v);
  return __builtin_bswap16(v);
}

inline uint32_t hint_of(int32_t p) {
  uint32_t v;
  std::memcpy(&v, g.text + p, sizeof v);
  return (v * 0x9E3779B1u) >> (32 - kHintBits);
}

// Where the key at r belongs: an equal key, or its neighbours in the list
// (kHead at an end) and the bytes r shares with each.
struct Place {
  int32_t equal = kHead;
  int32_t pred = kHead;
  int32_t succ = kHead;
  int32_t pred_common = 0;
  int32_t succ_common = 0;
};

inline void set_place(Place* place, int32_t pred, int32_t pred_common, int32_t succ,
                      int32_t succ_common) {
  place->pred = pred;
  place->pred_common = pred_common;
  place->succ = succ;
  place->succ_common = succ_common;
}

// From a, below r and sharing a_common bytes with it, up to r's place;
// false after limit steps.
bool walk_up(int32_t a, int32_t a_common, int32_t r, int32_t limit, Place* place) {
  for (int32_t step = 0; step < limit; ++step) {
    int32_t n = g.next_key[a], common = 0;
    int32_t cmp = n == kHead ? 1 : key_compare(n, r, &common);
    if (cmp == 0) {
      place->equal = n;
      return true;
    }
    if (cmp > 0) {
      set_place(place, a, a_common, n, common);
      return true;
    }
    a = n;
    a_common = common;
  }
  return false;
}

// From b, above r and sharing b_common bytes with it, down to r's place;
// false after limit steps.
bool walk_down(int32_t b, int32_t b_common, int32_t r, int32_t limit, Place* place) {
  for (int32_t step = 0; step < limit; ++step) {
    int32_t n = g.prev_key[b], common = 0;
    int32_t cmp = n == kHead ? -1 : key_compare(n, r, &common);
    if (cmp == 0) {
      place->equal = n;
      return true;
    }
    if (cmp < 0) {
      set_place(place, n, common, b, b_common);
      return true;
    }
    b = n;
    b_common = common;
  }
  return false;
}

// r's place lies between a (below) and b (above). The bound that shares
// more with r is mostly the nearer: the keys between it and r share at least
// as much. So the walk starts there; with both sharing as much it goes from
// both ends at once.
[[gnu::always_inline]] inline void walk_between(int32_t a, int32_t a_common, int32_t b,
                                                int32_t b_common, int32_t r, Place* place) {
  // One step from either bound: false when the walk has ended (the bounds
  // met, or r's place or an equal key was found).
  bool found = false;
  auto up = [&]() {
    const int32_t n = g.next_key[a];
    if (n == b) return false;
    int32_t common;
    const int32_t cmp = key_compare(n, r, &common);
    if (cmp == 0) {
      place->equal = n;
      found = true;
      return false;
    }
    if (cmp > 0) {
      b = n;
      b_common = common;
      return false;
    }
    a = n;
    a_common = common;
    return true;
  };
  auto down = [&]() {
    const int32_t n = g.prev_key[b];
    if (n == a) return false;
    int32_t common;
    const int32_t cmp = key_compare(n, r, &common);
    if (cmp == 0) {
      place->equal = n;
      found = true;
      return false;
    }
    if (cmp < 0) {
      a = n;
      a_common = common;
      return false;
    }
    b = n;
    b_common = common;
    return true;
  };
  if (a_common > b_common) {
    while (up()) {
    }
  } else if (a_common < b_common) {
    while (down()) {
    }
  } else {
    while (up() && down()) {
    }
  }
  if (!found) set_place(place, a, a_common, b, b_common);
}

// Looks for r's place from keys likely to be near it, and false when none
// is near enough. The keys around r - 1 that share its first byte, moved on
// by one, are bounds of r's place: a key below r - 1's stays below it when
// both lose their first byte, and shares one byte less with it. Mostly
// nothing else lies between those bounds. Else the last key inserted with
// r's hint may be nearer: of keys below r the one sharing most with it is
// the nearest, likewise above.
[[gnu::always_inline]] inline bool place_by_hints(int32_t r, Place* place) {
  int32_t below = kHead, above = kHead, below_common = -1, above_common = -1;
  int32_t before = (r - 1) & (N - 1);
  if (g.stamp[before] != 0) {
    int32_t p = g.prev_key[before], n = g.next_key[before];
    // A neighbour shares r - 1's first byte when it shares anything.
    int32_t p_common = g.common_next[p], n_common = g.common_next[before];
    if (p_common != 0 && g.stamp[(p + 1) & (N - 1)] != 0) {
      below = (p + 1) & (N - 1);
      below_common = p_common - 1;
    }
    if (n_common != 0 && g.stamp[(n + 1) & (N - 1)] != 0) {
      above = (n + 1) & (N - 1);
      above_common = n_common - 1;
    }
    // Mostly nothing lies between them.
    if (below != kHead && above != kHead && g.next_key[below] == above) {
      set_place(place, below, below_common, above, above_common);
      return true;
    }
    // Else the hint may be nearer; keys of another tree are no bound.
    if (below_common <= 0) below = kHead, below_common = -1;
    if (above_common <= 0) above = kHead, above_common = -1;
  }
  uint32_t r_hint = hint_of(r);
  int32_t h = g.hint[r_hint];
  g.hint[r_hint] = static_cast<uint16_t>(r);
  if (g.stamp[h] != 0 && g.text[h] == g.text[r]) {
    int32_t common;
    int32_t cmp = key_compare(h, r, &common);
    if (cmp == 0) {
      place->equal = h;
      return true;
    }
    if (cmp < 0 && common > below_common) below = h, below_common = common;
    if (cmp > 0 && common > above_common) above = h, above_common = common;
  }
  if (below != kHead && above != kHead) {
    walk_between(below, below_common, above, above_common, r, place);
    return true;
  }
  // One-sided: only worth a short walk from a key in r's group.
  constexpr int32_t kMaxSteps = 16;
  if (below != kHead && below_common >= 2) return walk_up(below, below_common, r, kMaxSteps, place);
  if (above != kHead && above_common >= 2)
    return walk_down(above, above_common, r, kMaxSteps, place);
  return false;
}

// The lowest non-empty group above group b, or -1.
int32_t group_above(uint32_t b) {
  uint32_t w = b >> 6;
  // Shifting 2 by 63 gives 0, so no bit is above the word's last group.
  uint64_t bits = g.group_bits[w] & ~((uint64_t{2} << (b & 63)) - 1);
  uint32_t sw = w >> 6;
  uint64_t summary = g.group_summary[sw] & ~((uint64_t{2} << (w & 63)) - 1);
  for (;;) {
    while (bits != 0) {
      uint32_t c = w * 64 + static_cast<uint32_t>(std::countr_zero(bits));
      if (g.group_count[c] != 0) return static_cast<int32_t>(c);
      g.group_bits[w] &= ~(uint64_t{1} << (c & 63));
      bits &= bits - 1;
    }
    while (summary == 0) {
      if (++sw == kGroups / 64 / 64) return -1;
      summary = g.group_summary[sw];
    }
    int32_t low = std::countr_zero(summary);
    summary &= summary - 1;
    w = sw * 64 + static_cast<uint32_t>(low);
    bits = g.group_bits[w];
    if (bits == 0) g.group_summary[sw] &= ~(uint64_t{1} << low);
  }
}

// What r shares with a key of another group: its first byte at most.
inline int32_t common_outside_group(int32_t q, int32_t r) {
  return q != kHead && g.key_group[q] >> 8 == g.text[r] ? 1 : 0;
}

// A key of group b: its last one while that is still there, else kHead.
inline int32_t group_key(uint32_t b) {
  int32_t m = g.group_last[b];
  return g.stamp[m] != 0 && g.key_group[m] == b ? m : kHead;
}

// r's place from its two-byte group: walked from a key of the group, or
// just before the first key of the nearest group above, found from one of
// its keys. When the group's last key is not there any more (rare) the walk
// starts at the list's first key.
[[gnu::always_inline]] inline void place_by_group(int32_t r, Place* place) {
  uint32_t b = group_of(r);
  if (g.group_count[b] == 0) {
    int32_t above = group_above(b);
    int32_t succ = kHead;
    if (above >= 0) {
      succ = group_key(static_cast<uint32_t>(above));
      if (succ == kHead) {
        walk_up(kHead, 0, r, N + 1, place);
        return;
      }
      while (g.prev_key[succ] != kHead &&
             g.key_group[g.prev_key[succ]] == static_cast<uint32_t>(above))
        succ = g.prev_key[succ];
    }
    int32_t pred = g.prev_key[succ];
    set_place(place, pred, common_outside_group(pred, r), succ, common_outside_group(succ, r));
    return;
  }
  int32_t m = group_key(b), common;
  if (m == kHead) {
    walk_up(kHead, 0, r, N + 1, place);
    return;
  }
  int32_t cmp = key_compare(m, r, &common);
  if (cmp == 0) {
    place->equal = m;
  } else if (cmp < 0) {
    walk_up(m, common, r, N, place);
  } else {
    walk_down(m, common, r, N, place);
  }
}

[[gnu::always_inline]] inline void group_add(int32_t r) {
  uint32_t b = g.key_group[r];
  g.group_last[b] = static_cast<uint16_t>(r);
  // A group with keys has its bit: bits go only once their group is empty.
  if (g.group_count[b]++ != 0) return;
  g.group_bits[b >> 6] |= uint64_t{1} << (b & 63);
  g.group_summary[b >> 12] |= uint64_t{1} << ((b >> 6) & 63);
}

// The match the tree search for r would report, r being newly placed. What
// r shares with keys further along the list is the least of what each pair
// of neighbours on the way shares; keys of another tree share nothing.
[[gnu::always_inline]] inline void find_match(const Place& place) {
  int32_t length = place.pred_common > place.succ_common ? place.pred_common : place.succ_common;
  g.match_length = length;
  // Two bytes or fewer are sent as a literal: the position is not used.
  if (length <= THRESHOLD) return;
  int32_t best = kHead;
  uint32_t oldest = UINT32_MAX;
  int32_t common = place.pred_common;
  for (int32_t a = place.pred; common >= length;) {
    if (g.stamp[a] < oldest) oldest = g.stamp[a], best = a;
    a = g.prev_key[a];
    if (g.common_next[a] < common) common = g.common_next[a];
  }
  common = place.succ_common;
  for (int32_t a = place.succ; common >= length;) {
    if (g.stamp[a] < oldest) oldest = g.stamp[a], best = a;
    if (g.common_next[a] < common) common = g.common_next[a];
    a = g.next_key[a];
  }
  g.match_position = best;
}

// Inserts the key at r; with want_match also leaves the tree search's match
// in match_position and match_length. A copy for each: the encoder knows
// which it needs from where it is in an item, and the copies test no flag.
// Inlined by force into the few places that call it for nearly every byte.
template <bool want_match>
[[gnu::always_inline]] inline void insert_key(int32_t r) {
  g.key_group[r] = static_cast<uint16_t>(group_of(r));
  Place place;
  if (!place_by_hints(r, &place)) {
    place = Place{};
    place_by_group(r, &place);
  }
  int32_t p = place.equal;
  if (p != kHead) {
    // A full-length match: the newer position takes the older one's place.
    if (want_match) {
      g.match_position = p;
      g.match_length = F;
    }
    g.stamp[r] = g.stamp[p];
    g.stamp[p] = 0;
    g.prev_key[r] = g.prev_key[p];
    g.next_key[r] = g.next_key[p];
    g.common_next[r] = g.common_next[p];
    uint32_t b = g.key_group[r];
    g.group_last[b] = static_cast<uint16_t>(r);
  } else {
    g.stamp[r] = ++g.clock;
    g.prev_key[r] = static_cast<uint16_t>(place.pred);
    g.next_key[r] = static_cast<uint16_t>(place.succ);
    g.common_next[place.pred] = static_cast<uint8_t>(place.pred_common);
    g.common_next[r] = static_cast<uint8_t>(place.succ_common);
    group_add(r);
    if (want_match) find_match(place);
  }
  g.next_key[g.prev_key[r]] = static_cast<uint16_t>(r);
  g.prev_key[g.next_key[r]] = static_cast<uint16_t>(r);
}

// The same, called: where keys are inserted outside an item's bytes.
template <bool want_match>
[[gnu::noinline]] void insert_node(int32_t r) {
  insert_key<want_match>(r);
}

// The deletion below chooses by a mask, not by a branch or a conditional the
// compiler may turn into one: which way it goes depends on the data and is
// not predictable.
template <typename T>
inline T select(bool c, T if_true, T if_false) {
  return static_cast<T>(if_false ^ ((if_true ^ if_false) & -static_cast<T>(c)));
}

// Inlined: called for every byte, and the call's register saves cost more
// than its body's work.
[[gnu::always_inline]] inline void delete_node(int32_t s) {
  if (g.stamp[s] == 0) return;
  int32_t p = g.prev_key[s], n = g.next_key[s];
  // Both neighbours in the tree and newer: s has two children, and its
  // predecessor moves up into its place. A neighbour is in s's tree when it
  // shares its first byte (the extra node shares nothing).
  uint32_t own = g.stamp[s];
  uint8_t common = g.common_next[s], common_p = g.common_next[p];
  // What p shares with n: nothing when either is in another tree.
  uint8_t joined = common < common_p ? common : common_p;
  // One comparison against the older neighbour.
  uint32_t stamp_p = g.stamp[p], stamp_n = g.stamp[n];
  uint32_t older = stamp_p < stamp_n ? stamp_p : stamp_n;
  bool two_children = (joined != 0) & (older > own);
  g.stamp[p] = select(two_children, own, stamp_p);
  --g.group_count[g.key_group[s]];
  g.common_next[p] = joined;
  g.next_key[p] = static_cast<uint16_t>(n);
  g.prev_key[n] = static_cast<uint16_t>(p);
  g.stamp[s] = 0;
}

}  // namespace

void ST_LzssInitTree() {
  std::memset(g.stamp, 0, sizeof g.stamp);
  std::memset(g.group_count, 0, sizeof g.group_count);
  std::memset(g.group_bits, 0, sizeof g.group_bits);
  std::memset(g.group_summary, 0, sizeof g.group_summary);
  g.prev_key[kHead] = g.next_key[kHead] = kHead;
  g.key_group[kHead] = 0;
  g.common_next[kHead] = 0;
  g.clock = 0;
}

void ST_LzssInsertNode(int32_t r) {
  if (r < 0 || r >= N) return;
  g.match_length = 0;
  if (g.stamp[r] != 0) delete_node(r);
  insert_node<true>(r);
}

void ST_LzssDeleteNode(int32_t p) {
  if (p < 0 || p >= N) return;
  delete_node(p);
}

namespace {

// Where the coded groups go: a byte sink, called per byte, or the caller's
// buffer, written in place. A group's flag byte is known only after its
// items, so each writer keeps room for it.
class SinkWriter {
 public:
  SinkWriter(STByteSink sink, void* context) : sink_(sink), context_(context) {}
  void start_group() { length_ = 1; }
  void put(uint8_t byte) { code_[length_++] = byte; }
  void end_group(uint8_t flags) {
    code_[0] = flags;
    for (int32_t i = 0; i < length_; ++i) sink_(context_, code_[i]);
  }

 private:
  STByteSink sink_;
  void* context_;
  uint8_t code_[1 + 2 * 8];
  int32_t length_ = 1;
};

class BufferWriter {
 public:
  explicit BufferWriter(uint8_t* out) : out_(out) {}
  void start_group() { flag_at_ = count_++; }
  void put(uint8_t byte) { out_[count_++] = byte; }
  void end_group(uint8_t flags) { out_[flag_at_] = flags; }
  int32_t count() const { return count_; }

 private:
  uint8_t* out_;
  int32_t count_ = 0;
  int32_t flag_at_ = 0;
};

// Reads the count (at least one) next input bytes into the ring from
// position s on, each in place of the oldest key, and inserts the key at
// each new position after r; the last insertion leaves the match. One call
// per item, not per byte: a call's register saves and restores cost some
// seventeen instructions, a sixteenth of a byte's work.
[[gnu::noinline]] void read_item(const uint8_t* in, int32_t count, int32_t s, int32_t r) {
  for (int32_t i = 1;; ++i) {
    delete_node(s);
    const uint8_t c = in[i - 1];
    g.text[s] = c;
    if (s < F - 1) g.text[s + N] = c;
    s = (s + 1) & (N - 1);
    r = (r + 1) & (N - 1);
    if (i == count) break;
    insert_key<false>(r);
  }
  insert_key<true>(r);
}

template <typename Writer>
void encode(const uint8_t* in, int32_t length, Writer* out) {
  int32_t next = 0;  // next input byte
  auto more = [&] { return in != nullptr && next < length; };

  ST_LzssInitTree();
  // The whole ring, mirror included, starts at zero on every call: bytes left
  // by an earlier call would otherwise be matched against and change the
  // output.
  std::memset(g.text, 0, sizeof g.text);
  int32_t s = 0, r = kStart;
  int32_t len = 0;
  for (; len < F && more(); ++len) g.text[r + len] = in[next++];
  if (len == 0) return;
  // Only the last insertion before an item is asked for its match.
  for (int32_t i = 1; i <= F; ++i) insert_node<false>(r - i);
  g.match_length = 0;
  insert_node<true>(r);

  uint8_t flags = 0, mask = 1;
  do {
    if (mask == 1) out->start_group();
    if (g.match_length > len) g.match_length = len;
    if (g.match_length <= THRESHOLD) {
      g.match_length = 1;
      flags |= mask;
      out->put(g.text[r]);
    } else {
      out->put(static_cast<uint8_t>(g.match_position & 0xFF));
      out->put(static_cast<uint8_t>(((g.match_position >> 4) & 0xF0) |
                                    (g.match_length - (THRESHOLD + 1))));
    }
    mask = static_cast<uint8_t>(mask << 1);
    if (mask == 0) {
      out->end_group(flags);
      flags = 0;
      mask = 1;
    }
    int32_t last = g.match_length;
    g.match_length = 0;
    int32_t i = 0;
    // Bytes still to read in this step, and then the ones past the input.
    // Only the step's last insertion is asked for its match.
    int32_t fresh = in == nullptr ? 0 : (length - next < last ? length - next : last);
    auto read_next = [&] {
      delete_node(s);
      uint8_t c = in[next++];
      g.text[s] = c;
      if (s < F - 1) g.text[s + N] = c;
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
    };
    // A match with all its bytes still to read goes through one call. A
    // literal keeps the called insertion: data of nearly all literals (no
    // loop to save) ran slower through the loop's copy.
    if (fresh == last && last > 1) {
      read_item(in + next, last, s, r);
      next += last;
      s = (s + last) & (N - 1);
      r = (r + last) & (N - 1);
      i = last;
    }
    for (const int32_t quiet = fresh < last - 1 ? fresh : last - 1; i < quiet; ++i) {
      read_next();
      insert_node<false>(r);
    }
    if (i < fresh) {
      read_next();
      insert_node<true>(r);
      ++i;
    }
    for (; i < last; ++i) {
      delete_node(s);
      s = (s + 1) & (N - 1);
      r = (r + 1) & (N - 1);
      if (--len != 0) {
        if (i == last - 1)
          insert_node<true>(r);
        else
          insert_node<false>(r);
      }
    }
  } while (len > 0);
  if (mask != 1) out->end_group(flags);
}

}  // namespace

void ST_LzssEncode(const void* data, int32_t length, STByteSink sink, void* context) {
  SinkWriter out(sink, context);
  encode(static_cast<const uint8_t*>(data), length, &out);
}

void ST_LzssCompress(const void* data, int32_t length, STByteSink sink, void* context) {
  ST_LzssEncode(data, length, sink, context);
}

int32_t ST_LzssEncodeToBuffer(const void* data, int32_t length, uint8_t* output) {
  BufferWriter out(output);
  encode(static_cast<const uint8_t*>(data), length, &out);
  return out.count();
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
  // Every item fails against a negative capacity as against none.
  if (capacity < 0) capacity = 0;
  // Pointers rather than indexes, and the ring position from the bytes
  // produced (every byte advances it by one), so that a literal costs a few
  // instructions.
  const uint8_t* ip = in;
  const uint8_t* const in_end = in + input_length;
  uint8_t* op = out;
  uint8_t* const out_end = out + capacity;
  int32_t items = 0;
  uint32_t flags = 0;
  while (ip < in_end) {
    if (progress != nullptr && ++items >= 500000) {
      items = 0;
      if (progress() == -1) return 0;
    }
    flags >>= 1;
    if ((flags & 0x100) == 0) {
      flags = *ip++ | 0xFF00u;
      if (ip >= in_end) break;
    }
    if (flags & 1) {
      if (op >= out_end) return 0;
      *op++ = *ip++;
    } else {
      if (in_end - ip < 2) break;  // a match cut off by the end
      int32_t p = ip[0] | ((ip[1] & 0xF0) << 4);
      int32_t c = (ip[1] & 0x0F) + THRESHOLD + 1;
      ip += 2;
      if (c > out_end - op) return 0;
      int32_t produced = static_cast<int32_t>(op - out);
      int32_t d = distance((kStart + produced) & (N - 1), p);
      if (produced >= d) {
        // A byte at a time: the source may overlap what it produces.
        const uint8_t* from = op - d;
        for (int32_t k = 0; k < c; ++k) op[k] = from[k];
      } else {
        for (int32_t k = 0; k < c; ++k) {
          int32_t src = produced + k - d;
          op[k] = src < 0 ? 0 : out[src];
        }
      }
      op += c;
    }
  }
  return static_cast<int32_t>(op - out);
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
