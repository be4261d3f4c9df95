// The STP forms of wait control: the guard that marks a wait as nested
// message handling, and the retry handlers whose wait steps serve one
// transport.
#pragma once
#include <cstdint>

#include "stp/stp_transport.h"
#include "util/loop/ut_retryhandler.h"

// While active, raises the process-wide message depth, so packets arriving
// during the wait pass the nested delivery rule instead of being delivered
// as at depth 0. Nothing happens when no transport exists at construction.
class STPDepthGuard {
 public:
  explicit STPDepthGuard(bool active, STPTransport* transport = nullptr);
  ~STPDepthGuard();
  STPDepthGuard(const STPDepthGuard&) = delete;
  STPDepthGuard& operator=(const STPDepthGuard&) = delete;

 private:
  bool active_;
  [[maybe_unused]] STPTransport* transport_;  // always null here
  bool raised_ = false;
};

// Waits on one transport (which may be null); holds no reference on it.
class STPRetryHandler : public RetryHandler {
 public:
  STPRetryHandler();
  explicit STPRetryHandler(int32_t limitCode);
  explicit STPRetryHandler(STPTransport* transport);
  STPRetryHandler(STPTransport* transport, int32_t limitCode);
  ~STPRetryHandler() override = default;

  // No once the transport is down or holds an error, besides the base
  // reasons (conditions, deadline, time limit).
  bool retryOp() override;
  // One service step of the transport (at most 10000 ms, and never past
  // the time limit); 50 ms of sleep without a transport.
  void waitForProgress() override;
  bool checkFlag() override { return false; }

  STPTransport* getTransport() const { return transport_; }

 private:
  STPTransport* transport_ = nullptr;
};

// An STPRetryHandler with a limit of exactly `milliseconds` (at least 1).
class TimeoutSTPRetryHandler : public STPRetryHandler {
 public:
  TimeoutSTPRetryHandler(STPTransport* transport, int32_t milliseconds);
  ~TimeoutSTPRetryHandler() override = default;
};
