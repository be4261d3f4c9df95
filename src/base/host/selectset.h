// A growable set of sockets for one readiness wait, over the descriptor
// wait sets: add interests, wait once, then ask per socket what became
// ready.
#pragma once
#include <cstdint>

#include "base/host/genfdset.h"

class SelectSet {
 public:
  // Interest bits.
  enum : int32_t { Read = GEN_FD_READ, Write = GEN_FD_WRITE, Error = GEN_FD_ERROR };

  SelectSet();
  ~SelectSet();
  SelectSet(const SelectSet&) = delete;
  SelectSet& operator=(const SelectSet&) = delete;

  // Empties the set (its storage is kept for the next wait).
  void clear();
  void add(int32_t socket, int32_t bits);
  // Waits at most timeout_ms (negative: no limit); sleeps for the time-out
  // when the set is empty. The number of ready sockets, 0 on time-out,
  // negative on failure.
  int32_t wait(int32_t timeout_ms);
  bool isReady(int32_t socket, int32_t bit) const;

 private:
  gen_fdset set_;
};
