/*
 * Ties a gen_fdset's storage to an object's lifetime and ignores negative sockets; each round runs
 * clear, add, wait, isReady.
 */
#include "base/host/selectset.h"

SelectSet::SelectSet() : set_{} { gen_fdset_clear(&set_); }

SelectSet::~SelectSet() { gen_fdset_release(&set_); }

void SelectSet::clear() { gen_fdset_clear(&set_); }

void SelectSet::add(int32_t socket, int32_t bits) {
  if (socket >= 0) gen_fdset_add(socket, &set_, bits);
}

int32_t SelectSet::wait(int32_t timeout_ms) {
  if (timeout_ms < 0) return gen_fdset_wait(&set_, nullptr);
  // Splits the limit: 1500 ms becomes 1 second and 500,000 microseconds.
  gen_timeval t{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  return gen_fdset_wait(&set_, &t);
}

bool SelectSet::isReady(int32_t socket, int32_t bit) const {
  return socket >= 0 && gen_fdset_test(socket, &set_, bit) != 0;
}
