// Descriptor wait sets: collect descriptors for reading, writing and error
// conditions, wait with a time-out, then ask per descriptor which conditions
// were met.
#pragma once
#include <cstdint>

// Result table: descriptor -> bit set of met conditions (1 read, 2 write,
// 4 error). Nodes no longer used go to a free list and are reused.
struct gen_fdflags_node {
  int32_t socket;
  int32_t bits;
  gen_fdflags_node* next;
};

struct gen_fdflags_table {
  int32_t bucket_count;  // 0, then 16, doubling
  int32_t entry_count;
  gen_fdflags_node** buckets;
  gen_fdflags_node* free_list;
};

// A set is one block of 64-bit words: word 0 holds the count, the entries
// follow. Capacities start at 64 and double.
struct gen_fdset {
  int32_t bound;  // highest added descriptor + 1
  int32_t read_capacity;
  uint64_t* read_set;
  int32_t write_capacity;
  uint64_t* write_set;
  int32_t error_capacity;
  uint64_t* error_set;
  gen_fdflags_table* results;
};

struct gen_timeval {
  int32_t seconds;
  int32_t microseconds;
};

enum : int32_t { GEN_FD_READ = 1, GEN_FD_WRITE = 2, GEN_FD_ERROR = 4 };

void gen_fdset_clear(gen_fdset* set);
void gen_fdset_add(int32_t socket, gen_fdset* set, int32_t conditions);
// Ready descriptors counted once per set they are ready in; 0 on time-out;
// -1 on failure. A null time-out waits without limit.
int32_t gen_fdset_wait(gen_fdset* set, const gen_timeval* timeout);
int32_t gen_fdset_test(int32_t socket, const gen_fdset* set, int32_t conditions);
// Returns the sets' and the table's memory; the set may be cleared again.
void gen_fdset_release(gen_fdset* set);

void gen_fdflags_prepare(gen_fdflags_table** table);
void gen_fdflags_reset(gen_fdflags_table* table);
void gen_fdflags_set(gen_fdflags_table* table, int32_t socket, int32_t bits);
int32_t gen_fdflags_get(const gen_fdflags_table* table, int32_t socket, int32_t bits);
uint64_t gen_fdflags_hash(int32_t socket);
