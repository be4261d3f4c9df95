/*
 * Ties the retry loop of RetryHandler to an STP transport: retryOp decides whether another attempt
 * makes sense, and waitForProgress spends the time between attempts servicing the transport.
 * STPDepthGuard separately raises the message depth for the length of a scope.
 */
#include "stp/stp_retryhandler.h"

#include "base/hostlog/qxrlog.h"
#include "platform/plat_proc.h"

STPDepthGuard::STPDepthGuard(bool active, STPTransport* transport)
    : active_(active), transport_(transport) {
  if (active_ && STPTransport::transportCount() > 0) {
    STPTransport::incMessageDepth();
    // The destructor goes by this flag and not by the transport count, which may have changed by
    // then, so each raise is matched by one lowering.
    raised_ = true;
  }
}

STPDepthGuard::~STPDepthGuard() {
  if (raised_) STPTransport::decMessageDepth();
}

STPRetryHandler::STPRetryHandler() = default;

STPRetryHandler::STPRetryHandler(int32_t limitCode) : RetryHandler(limitCode) {}

STPRetryHandler::STPRetryHandler(STPTransport* transport) : transport_(transport) {}

STPRetryHandler::STPRetryHandler(STPTransport* transport, int32_t limitCode)
    : RetryHandler(limitCode), transport_(transport) {}

bool STPRetryHandler::retryOp() {
  // The base limit is asked first, so a handler that has run out stops without logging a transport
  // problem.
  if (!RetryHandler::retryOp()) return false;
  if (transport_ == nullptr || transport_->isPhysicallyDown()) {
    QXRLog_String("retryOp", "bool STPRetryHandler::retryOp(): Transport dead");
    return false;
  }
  if (transport_->getStatus()->code != STP_STATUS_OK) {
    QXRLog_Printf("retryOp", "bool STPRetryHandler::retryOp(): Transport error: %s",
                  transport_->getStatus()->message);
    return false;
  }
  return true;
}

void STPRetryHandler::waitForProgress() {
  if (transport_ == nullptr) {
    plat::sleep_ms(50);
    return;
  }
  // A step never outlasts the handler's own limit, so a short limit ends
  // on time instead of after a whole 10 s step.
  int32_t step = 10000;
  int32_t left = timeLeftMs();
  // With 300 ms left the step is 300, with 25000 it stays 10000; a negative value does not shorten
  // it.
  if (left >= 0 && left < step) step = left;
  transport_->serviceOnce(step, nullptr);
}

TimeoutSTPRetryHandler::TimeoutSTPRetryHandler(STPTransport* transport, int32_t milliseconds)
    : STPRetryHandler(transport, (milliseconds < 1 ? 1 : milliseconds) + 1000000) {}
