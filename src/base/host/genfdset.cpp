// Wait sets over the platform's descriptor poll, with select()'s results:
// after a wait each set holds only its ready descriptors.
#include "base/host/genfdset.h"

#include <cstring>

#include "base/host/indgensys.h"
#include "base/memory/indgen.h"
#include "platform/plat_poll.h"

namespace {

constexpr int32_t kFirstCapacity = 64;

// Each allocation in this unit goes through here and ends in ERROR_EXIT on failure, so callers do
// not test for null. Some of them read entries they have not written, which requires zeroed memory
// from the hook.
void* must_alloc(uint64_t count, uint64_t size) {
  void* p = gen_alloc_hook(count, size);
  if (p == nullptr) ERROR_EXIT(1, "could not allocate memory!");
  return p;
}

uint64_t* new_set(int32_t capacity) {
  return static_cast<uint64_t*>(must_alloc(static_cast<uint64_t>(capacity) + 1, sizeof(uint64_t)));
}

void empty_set(uint64_t*& set, int32_t& capacity) {
  if (set == nullptr) {
    capacity = kFirstCapacity;
    set = new_set(capacity);
  }
  set[0] = 0;
}

void append(uint64_t*& set, int32_t& capacity, int32_t socket) {
  if (set == nullptr) empty_set(set, capacity);
  uint64_t n = set[0];
  // A full set moves to a block twice the size; n + 1 words are copied so that the count goes
  // along. At 64 entries that is 65 words into a block of 129.
  if (n == static_cast<uint64_t>(capacity)) {
    int32_t grown = capacity * 2;
    uint64_t* bigger = new_set(grown);
    std::memcpy(bigger, set, (n + 1) * sizeof(uint64_t));
    gen_free_hook(set);
    set = bigger;
    capacity = grown;
  }
  set[n + 1] = static_cast<uint64_t>(static_cast<int64_t>(socket));
  set[0] = n + 1;
}

uint64_t set_count(const uint64_t* set) { return set != nullptr ? set[0] : 0; }

int32_t set_entry(const uint64_t* set, uint64_t i) {
  return static_cast<int32_t>(static_cast<int64_t>(set[i + 1]));
}

gen_fdflags_node* find_node(const gen_fdflags_table* table, int32_t socket) {
  if (table == nullptr || table->bucket_count == 0) return nullptr;
  // The mask selects a bucket only because bucket_count is a power of two: with 16 buckets it is
  // 15 and keeps the low four hash bits.
  uint64_t b = gen_fdflags_hash(socket) & static_cast<uint64_t>(table->bucket_count - 1);
  for (gen_fdflags_node* n = table->buckets[b]; n != nullptr; n = n->next) {
    if (n->socket == socket) return n;
  }
  return nullptr;
}

// Takes the bucket from the current bucket_count, so grow must install the new array and count
// before it relinks nodes. The bucket array must not be empty.
void link_at_end(gen_fdflags_table* table, gen_fdflags_node* node) {
  uint64_t b = gen_fdflags_hash(node->socket) & static_cast<uint64_t>(table->bucket_count - 1);
  node->next = nullptr;
  gen_fdflags_node** slot = &table->buckets[b];
  while (*slot != nullptr) slot = &(*slot)->next;
  *slot = node;
}

void grow(gen_fdflags_table* table) {
  int32_t old_count = table->bucket_count;
  gen_fdflags_node** old = table->buckets;
  int32_t count = old_count == 0 ? 16 : old_count * 2;
  table->buckets = static_cast<gen_fdflags_node**>(
      must_alloc(static_cast<uint64_t>(count), sizeof(gen_fdflags_node*)));
  table->bucket_count = count;
  for (int32_t i = 0; i < old_count; ++i) {
    gen_fdflags_node* n = old[i];
    while (n != nullptr) {
      // link_at_end overwrites n->next, so the successor is read first.
      gen_fdflags_node* next = n->next;
      link_at_end(table, n);
      n = next;
    }
  }
  gen_free_hook(old);
}

// Readiness as select() reports it: read also on hang-up or error, write
// also on error, the error set on urgent data or a pending error.
uint16_t select_bits(uint16_t got) {
  uint16_t out = 0;
  if (got & (plat::POLL_READ | plat::POLL_HANGUP | plat::POLL_ERROR)) out |= plat::POLL_READ;
  if (got & (plat::POLL_WRITE | plat::POLL_ERROR)) out |= plat::POLL_WRITE;
  if (got & (plat::POLL_PRIORITY | plat::POLL_ERROR)) out |= plat::POLL_PRIORITY;
  return out;
}

// Keeps in the set only the descriptors the poll found ready for `bit`.
void keep_ready(uint64_t* set, const plat::PollEntry* items, int32_t item_count, uint16_t bit,
                gen_fdflags_table* results, int32_t& total) {
  if (set == nullptr) return;
  uint64_t kept = 0;
  for (uint64_t i = 0; i < set[0]; ++i) {
    int32_t fd = set_entry(set, i);
    for (int32_t k = 0; k < item_count; ++k) {
      if (items[k].fd == fd) {
        // kept never exceeds i, so ready entries move down within the same array without
        // overwriting one still to be read. Masking with want keeps out conditions that were not
        // asked for on this descriptor.
        if (select_bits(items[k].got) & items[k].want & bit) set[1 + kept++] = set[1 + i];
        break;
      }
    }
  }
  set[0] = kept;
  int32_t flag = bit == plat::POLL_READ ? 1 : bit == plat::POLL_WRITE ? 2 : 4;
  for (uint64_t i = 0; i < kept; ++i) gen_fdflags_set(results, set_entry(set, i), flag);
  total += static_cast<int32_t>(kept);
}

// A descriptor in several sets gets one poll entry with the combined wants, so count stays within
// the sum of the set sizes for which gen_fdset_wait allocates.
void add_item(plat::PollEntry* items, int32_t& count, int32_t fd, uint16_t bit) {
  for (int32_t k = 0; k < count; ++k) {
    if (items[k].fd == fd) {
      items[k].want |= bit;
      return;
    }
  }
  items[count++] = plat::PollEntry{fd, bit, 0};
}

}  // namespace

uint64_t gen_fdflags_hash(int32_t socket) {
  uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(socket));
  k += ~(k << 15);
  k ^= k >> 10;
  k += k << 3;
  k ^= k >> 6;
  k += ~(k << 11);
  k ^= k >> 16;
  return k;
}

void gen_fdflags_prepare(gen_fdflags_table** table) {
  if (*table == nullptr) {
    *table = static_cast<gen_fdflags_table*>(must_alloc(1, sizeof(gen_fdflags_table)));
  }
}

// Moves each node to the free list and keeps the bucket array, so filling the table again up to
// its former size needs no allocation.
void gen_fdflags_reset(gen_fdflags_table* table) {
  if (table == nullptr) return;
  for (int32_t i = 0; i < table->bucket_count; ++i) {
    gen_fdflags_node* n = table->buckets[i];
    while (n != nullptr) {
      gen_fdflags_node* next = n->next;
      n->next = table->free_list;
      table->free_list = n;
      n = next;
    }
    table->buckets[i] = nullptr;
  }
  table->entry_count = 0;
}

void gen_fdflags_set(gen_fdflags_table* table, int32_t socket, int32_t bits) {
  // Must come before the lookup and linking: a new table has 0 entries and 0 buckets, so this test
  // also creates the first 16 buckets. Later it doubles them when 16, 32 and so on entries are
  // reached.
  if (table->entry_count == table->bucket_count) grow(table);
  gen_fdflags_node* node = find_node(table, socket);
  if (node == nullptr) {
    node = table->free_list;
    if (node != nullptr) {
      table->free_list = node->next;
    } else {
      node = static_cast<gen_fdflags_node*>(must_alloc(1, sizeof(gen_fdflags_node)));
    }
    node->socket = socket;
    node->bits = 0;
    link_at_end(table, node);
    ++table->entry_count;
  }
  node->bits |= bits;
}

int32_t gen_fdflags_get(const gen_fdflags_table* table, int32_t socket, int32_t bits) {
  const gen_fdflags_node* node = find_node(table, socket);
  return node != nullptr ? node->bits & bits : 0;
}

// Expects pointers that are null or left from earlier use; null ones are allocated here, the
// others keep their block and capacity.
void gen_fdset_clear(gen_fdset* set) {
  empty_set(set->read_set, set->read_capacity);
  empty_set(set->write_set, set->write_capacity);
  empty_set(set->error_set, set->error_capacity);
  set->bound = 0;
  gen_fdflags_prepare(&set->results);
  gen_fdflags_reset(set->results);
}

void gen_fdset_add(int32_t socket, gen_fdset* set, int32_t conditions) {
  if (socket + 1 > set->bound) set->bound = socket + 1;
  if (conditions & GEN_FD_READ) append(set->read_set, set->read_capacity, socket);
  if (conditions & GEN_FD_WRITE) append(set->write_set, set->write_capacity, socket);
  if (conditions & GEN_FD_ERROR) append(set->error_set, set->error_capacity, socket);
}

int32_t gen_fdset_wait(gen_fdset* set, const gen_timeval* timeout) {
  int32_t ms = -1;
  if (timeout != nullptr) {
    // Computed in 64 bits so that long limits clamp instead of overflowing: 3,000,000 seconds make
    // 3,000,000,000 ms, which becomes INT32_MAX. Fractions of a millisecond are dropped.
    int64_t t = static_cast<int64_t>(timeout->seconds) * 1000 + timeout->microseconds / 1000;
    ms = t < 0 ? 0 : t > INT32_MAX ? INT32_MAX : static_cast<int32_t>(t);
  }
  gen_fdflags_prepare(&set->results);
  // No descriptor was added, so there is nothing to poll: a null time-out sleeps forever, any
  // other sleeps once and drops the old results.
  if (set->bound == 0) {
    if (ms < 0) {
      for (;;) gen_sleep_ms(UINT32_MAX / 2);
    }
    gen_sleep_ms(static_cast<uint32_t>(ms));
    gen_fdflags_reset(set->results);
    return 0;
  }
  // The sum can be 0 although bound is not, when a descriptor was added without any condition; one
  // entry is allocated then.
  uint64_t most = set_count(set->read_set) + set_count(set->write_set) + set_count(set->error_set);
  plat::PollEntry* items =
      static_cast<plat::PollEntry*>(must_alloc(most == 0 ? 1 : most, sizeof(plat::PollEntry)));
  int32_t count = 0;
  const struct {
    uint64_t* set;
    uint16_t bit;
  } sets[] = {{set->read_set, plat::POLL_READ},
              {set->write_set, plat::POLL_WRITE},
              {set->error_set, plat::POLL_PRIORITY}};
  for (const auto& s : sets) {
    for (uint64_t i = 0; i < set_count(s.set); ++i)
      add_item(items, count, set_entry(s.set, i), s.bit);
  }
  int32_t error = 0;
  int32_t rc = plat::poll_wait(items, count, ms, &error);
  // A descriptor that is not open fails the wait, as select() does.
  for (int32_t k = 0; rc > 0 && k < count; ++k) {
    // Setting rc to -1 also ends the loop and skips the narrowing below, so a failed wait leaves
    // the three sets as they were.
    if (items[k].got & plat::POLL_INVALID) rc = -1;
  }
  // Old results go whatever the outcome, and before keep_ready records new ones; after a time-out
  // or failure gen_fdset_test gives 0.
  gen_fdflags_reset(set->results);
  if (rc > 0) {
    int32_t total = 0;
    for (const auto& s : sets) keep_ready(s.set, items, count, s.bit, set->results, total);
    rc = total;
  }
  gen_free_hook(items);
  return rc;
}

int32_t gen_fdset_test(int32_t socket, const gen_fdset* set, int32_t conditions) {
  return gen_fdflags_get(set->results, socket, conditions);
}

void gen_fdset_release(gen_fdset* set) {
  gen_free_hook(set->read_set);
  gen_free_hook(set->write_set);
  gen_free_hook(set->error_set);
  if (gen_fdflags_table* t = set->results) {
    gen_fdflags_reset(t);
    while (gen_fdflags_node* n = t->free_list) {
      t->free_list = n->next;
      gen_free_hook(n);
    }
    gen_free_hook(t->buckets);
    gen_free_hook(t);
  }
  // Null pointers and zero capacities let gen_fdset_clear allocate afresh and keep a second
  // release from freeing the old blocks.
  std::memset(set, 0, sizeof *set);
}
