// The accepting and data listeners of the checker link.
#include "demux/service/vantrel_listeners.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/program/vantrel.h"
#include "platform/plat_poll.h"
#include "platform/plat_socket.h"

CheckerSocketListener* demux_checker_listener = nullptr;

namespace {

// The checker connections, oldest first, and the bytes their buffers hold.
CheckerSocketListener* oldest_checker = nullptr;
CheckerSocketListener* newest_checker = nullptr;
int64_t checker_bytes_held = 0;

// An error with the system's text appended (the base library's own helper
// for that reports at the fatal level).
void error_with_system_text(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  gen_message_hook(GEN_LEVEL_WITH_ERRNO + GEN_LEVEL_ERROR, format, ap);
  va_end(ap);
}

void close_socket(int32_t socket) {
  int32_t error = 0;
  plat::sock_close(socket, &error);
}

}  // namespace

// ---------------------------------------------------------------- accepting

FeederConnectionSocketListener::FeederConnectionSocketListener(int32_t socket, uint16_t port)
    : socket_(socket), port_(port) {}

FeederConnectionSocketListener::~FeederConnectionSocketListener() {
  close_socket(socket_);
  if (IdleNotifier* notifier = getIdleNotifier()) notifier->removeSocketListener(this);
}

void FeederConnectionSocketListener::createDataListener(int32_t socket) { close_socket(socket); }

bool FeederConnectionSocketListener::wantsRead() {
  if (waitingForDescriptor_ && plat::socket_descriptor_available()) waitingForDescriptor_ = false;
  return !waitingForDescriptor_;
}

bool FeederConnectionSocketListener::acceptConnection() {
  int32_t error = 0;
  int32_t fd = plat::tcp_accept(socket_, &error);
  if (fd < 0) {
    // Nobody waits after all (the peer gave up): nothing to report.
    if (plat::sock_error_kind(error) == plat::SockErr::WouldBlock) return false;
    if (plat::out_of_descriptors(error)) {
      // The connection stays pending and the socket ready: rest until a
      // descriptor is free, and say so once rather than on every turn.
      waitingForDescriptor_ = true;
      if (shortageReported_) return false;
      shortageReported_ = true;
    }
    errno = error;
    error_with_system_text("Failed to accept feeder connection");
    return false;
  }
  shortageReported_ = false;
  createDataListener(fd);
  return true;
}

void FeederConnectionSocketListener::acceptWaiting() {
  // The listening socket blocks in accept (the loop calls it only when a
  // connection waits); here an empty backlog must end the loop instead.
  int32_t error = 0;
  if (!plat::set_blocking(socket_, false, &error)) return;
  while (acceptConnection()) {
  }
}

void CheckerConnectionSocketListener::createDataListener(int32_t socket) {
  // It holds nothing yet: the bound is kept as buffers grow.
  new CheckerSocketListener(socket);
}

// ---------------------------------------------------------------- data

FeederSocketListener::FeederSocketListener(int32_t socket, int64_t readReserveFactor,
                                           int32_t inputGrowthStep, int32_t initialInput,
                                           int32_t outputCapacity)
    : socket_(socket),
      outCapacity_(outputCapacity),
      outBuffer_(outputCapacity > 0 ? static_cast<uint8_t*>(gen_alloc_hook(
                                          1, static_cast<uint64_t>(outputCapacity)))
                                    : nullptr),
      inGrowthStep_(inputGrowthStep),
      inCapacity_(initialInput),
      inBuffer_(initialInput > 0 ? static_cast<uint8_t*>(gen_alloc_hook(
                                       1, static_cast<uint64_t>(initialInput)))
                                 : nullptr),
      readReserveFactor_(readReserveFactor) {
  getIdleNotifier()->addSocketListener(this);
}

FeederSocketListener::~FeederSocketListener() {
  close_socket(socket_);
  gen_free_hook(outBuffer_);
  gen_free_hook(inBuffer_);
  if (IdleNotifier* notifier = getIdleNotifier()) notifier->removeSocketListener(this);
}

void FeederSocketListener::handleRead() {
  // 1. Room for the next read, kept at least 16 reserve units deep.
  if (static_cast<int64_t>(inStart_) + inPending_ + 16 * readReserveFactor_ >= inCapacity_) {
    int64_t wanted = 2 * static_cast<int64_t>(inPending_) + inGrowthStep_;
    int32_t capacity = wanted > INT32_MAX ? 0 : static_cast<int32_t>(wanted);
    ASSERT(capacity >= inGrowthStep_ ? 1 : 0, "newCapacity >= inputGrowthStep", "feeder", 147, 0);
    if (!mayGrowInput(capacity)) {
      delete this;
      return;
    }
    auto* bytes = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(capacity)));
    if (inPending_ > 0) std::memcpy(bytes, inBuffer_ + inStart_, static_cast<size_t>(inPending_));
    gen_free_hook(inBuffer_);
    inBuffer_ = bytes;
    inCapacity_ = capacity;
    inStart_ = 0;
  }

  // 2. Receive into the free space after the pending bytes.
  int32_t room = inCapacity_ - inStart_ - inPending_;
  int32_t error = 0;
  int64_t got = plat::sock_recv(socket_, inBuffer_ + inStart_ + inPending_,
                                static_cast<size_t>(room), &error);

  // 3. The connection ends with the peer's close or an error; a socket
  // with nothing to read after all is not an error.
  if (got < 0 && plat::sock_error_kind(error) == plat::SockErr::WouldBlock) return;
  if (got <= 0) {
    delete this;
    return;
  }
  inPending_ += static_cast<int32_t>(got);
  consumeData();
  if (inPending_ == 0) inStart_ = 0;
}

bool FeederSocketListener::sendPending() {
  if (outPending_ <= 0) return false;
  int32_t n = outPending_ < kSendCap ? outPending_ : kSendCap;
  int32_t error = 0;
  int64_t sent = plat::sock_send(socket_, outBuffer_ + outStart_, static_cast<size_t>(n), &error);
  if (sent < 0 && plat::sock_error_kind(error) == plat::SockErr::WouldBlock) return false;
  if (sent <= 0) {
    delete this;
    return false;
  }
  if (sent < outPending_) {
    outStart_ += static_cast<int32_t>(sent);
    outPending_ -= static_cast<int32_t>(sent);
    return true;
  }
  outStart_ = 0;
  outPending_ = 0;
  return false;
}

CheckerSocketListener::CheckerSocketListener(int32_t socket)
    : FeederSocketListener(socket, kReadReserveFactor, kInputGrowthStep, 0, 0) {
  demux_checker_listener = this;
  older_ = newest_checker;
  if (older_ != nullptr)
    older_->newer_ = this;
  else
    oldest_checker = this;
  newest_checker = this;
}

CheckerSocketListener::~CheckerSocketListener() {
  if (demux_checker_listener == this) demux_checker_listener = nullptr;
  if (older_ != nullptr)
    older_->newer_ = newer_;
  else
    oldest_checker = newer_;
  if (newer_ != nullptr)
    newer_->older_ = older_;
  else
    newest_checker = older_;
  checker_bytes_held -= static_cast<int64_t>(inCapacity_) + outCapacity_;
}

int64_t CheckerSocketListener::totalHeld() { return checker_bytes_held; }

bool CheckerSocketListener::mayGrowInput(int32_t capacity) {
  int64_t more = static_cast<int64_t>(capacity) - inCapacity_;
  // The connection holding the most makes room first; this one when no
  // other holds more than it does.
  while (checker_bytes_held + more > kTotalLimit) {
    CheckerSocketListener* most = this;
    for (CheckerSocketListener* c = oldest_checker; c != nullptr; c = c->newer_)
      if (c->inCapacity_ > most->inCapacity_) most = c;
    if (most == this) return false;
    delete most;
  }
  checker_bytes_held += more;
  return true;
}

void CheckerSocketListener::consumeData() {
  // The bytes mean nothing to us; holding them without a bound would let
  // any local peer take all memory.
  if (inPending_ > kHeldLimit) inPending_ = kHeldLimit;
}

// ---------------------------------------------------------------- set-up

bool openListenSocket(int32_t* socket, uint16_t* port, const char** errorText, bool loopback) {
  plat::SockStage stage = plat::SockStage::Done;
  int32_t error = 0;
  int32_t fd = plat::tcp_listen(0, loopback, 1, &stage, &error);
  if (fd < 0) {
    switch (stage) {
      case plat::SockStage::Create:
      case plat::SockStage::Options:
        *errorText = "Failed to create socket to listen for connections ";
        break;
      case plat::SockStage::Listen:
        *errorText = "Failed to listen for connections ";
        break;
      default:
        *errorText = "Failed to bind socket to listen to connections ";
        break;
    }
    errno = error;
    return false;
  }
  int32_t chosen = 0;
  if (!plat::sock_local_port(fd, &chosen)) {
    int32_t saved = errno;
    close_socket(fd);
    *errorText = "Failed to determine port for connections ";
    errno = saved;
    return false;
  }
  *socket = fd;
  *port = static_cast<uint16_t>(chosen);
  return true;
}

uint16_t startCheckerListener(FeederConnectionSocketListener** made) {
  int32_t socket = -1;
  uint16_t port = 0;
  const char* error = nullptr;
  if (!openListenSocket(&socket, &port, &error, true)) demuxFatalError("%sfrom checker", error);
  auto* listener = new CheckerConnectionSocketListener(socket, port);
  getIdleNotifier()->addSocketListener(listener);
  if (made != nullptr) *made = listener;
  return port;
}
