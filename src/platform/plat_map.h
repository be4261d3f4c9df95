// Mapping byte ranges of open files into memory.
#pragma once
#include <cstdint>

namespace plat {

// The granularity a mapping's file offset must be a multiple of.
uint64_t map_granularity();

// Maps length bytes of fd from offset (a multiple of map_granularity()).
// copy_on_write keeps writes private to the process. Null on failure.
void* map_fd(int fd, uint64_t length, uint64_t offset, bool read_only, bool copy_on_write);
int unmap(void* base, uint64_t length);

// length bytes of zeroed memory of the process's own, apart from the heap:
// a large buffer that holds no pointers, which a leak checker then never
// reads through. Null on failure; given back with unmap.
void* map_zeroed(uint64_t length);

// Asks for large pages behind the whole 2 MiB stretches of [base, base +
// length), before they are first touched: a big array filled once then
// takes a fraction of the page faults. Advice only; nothing happens where
// the system does not offer it.
void advise_large_pages(void* base, uint64_t length);

}  // namespace plat
