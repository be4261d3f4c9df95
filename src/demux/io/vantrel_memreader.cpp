// The memory feeder's wire protocol: request frames out, length-prefixed
// replies in, matched to the channel's requests in order.
#include "demux/io/vantrel_memreader.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/vantrel.h"
#include "platform/plat_socket.h"
#include "util/json/json.h"
#include "util/containers/ut_string.h"

namespace {

constexpr int32_t kFrameBytes = 32;

// The feeder speaks little-endian whatever the target is.
void put_le(uint8_t* p, uint64_t v, int32_t bytes) {
  for (int32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

[[noreturn]] void fatal_with_system_text(int32_t error, const char* text) {
  errno = error;
  PERROR_EXIT(-1, "%s", text);
}

}  // namespace

VantrelMemReader::VantrelMemReader(int32_t socket, VantrelIO* owner)
    : socket_(socket),
      owner_(owner),
      out_{0, 0, kOutputCapacity, kOutputCapacity,
           static_cast<uint8_t*>(gen_alloc_hook(1, kOutputCapacity))},
      in_{0, 0, kInputCapacity, kInputCapacity,
          static_cast<uint8_t*>(gen_alloc_hook(1, kInputCapacity))} {
  getIdleNotifier()->addSocketListener(this);
}

VantrelMemReader::~VantrelMemReader() {
  int32_t error = 0;
  if (!lost_) plat::sock_close(socket_, &error);
  gen_free_hook(out_.bytes);
  gen_free_hook(in_.bytes);
  if (IdleNotifier* notifier = getIdleNotifier()) {
    if (!lost_) notifier->removeSocketListener(this);
    if (lossTimed_) notifier->removeTimer(&lossTimer_);
  }
}

void VantrelMemReader::lose(int32_t error, const char* text, bool withError) {
  if (lost_) return;
  lost_ = true;
  lossError_ = error;
  lossText_ = text;
  lossWithError_ = withError;
  // Nothing more can come or go: the socket leaves the loop, what was
  // still to be sent is dropped and no reply is waited for any more.
  IdleNotifier* notifier = getIdleNotifier();
  notifier->removeSocketListener(this);
  int32_t ignored = 0;
  plat::sock_close(socket_, &ignored);
  socket_ = -1;
  out_.start = out_.pending = 0;
  in_.start = in_.pending = 0;
  // The feeder of a debugger that has gone ends nothing else.
  if (owner_->isDisconnected()) return;
  // The debugger is still connected as far as we know: its leaving may be
  // on its way.
  lossTimed_ = true;
  notifier->addTimer(&lossTimer_, kLossGraceMs);
}

void VantrelMemReader::LossTimer::timerFired(int32_t) { reader_->lossFatalUnlessGone(); }

void VantrelMemReader::lossFatalUnlessGone() {
  getIdleNotifier()->removeTimer(&lossTimer_);
  lossTimed_ = false;
  if (owner_->isDisconnected()) return;
  if (lossWithError_) fatal_with_system_text(lossError_, lossText_);
  demuxFatalError("%s", lossText_);
}

VantrelMemReader* VantrelMemReader::connect(VantrelIO* owner, int32_t port, bool supportsVersion) {
  if (port == 0) demuxFatalError("Failed to find memory feeder port.");
  plat::SockStage stage = plat::SockStage::Done;
  int32_t error = 0;
  int32_t fd = plat::tcp_connect_localhost(port, &stage, &error);
  if (fd < 0) {
    if (stage == plat::SockStage::Resolve) demuxFatalError("Failed to resolve \"localhost\"");
    if (stage == plat::SockStage::Create)
      fatal_with_system_text(error, "Failed to create socket for memory feeder.");
    fatal_with_system_text(error, "Failed to connect to memory feeder.");
  }
  auto* reader = new VantrelMemReader(fd, owner);
  if (supportsVersion) reader->requestVersionInfo();
  return reader;
}

void VantrelMemReader::turnLoop() {
  IdleNotifier* notifier = getIdleNotifier();
  notifier->notifyIdle(false);
  notifier->notifyTimers(false);
  notifier->notifySocketActivity(1000, true, false);
}

uint8_t* VantrelMemReader::reserveOutput(int32_t n) {
  if (static_cast<int64_t>(out_.start) + out_.pending + n > out_.capacity) {
    int32_t capacity = out_.pending + (out_.pending > n ? out_.pending : n);
    auto* bytes = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(capacity)));
    if (out_.pending > 0) std::memcpy(bytes, out_.bytes + out_.start, out_.pending);
    gen_free_hook(out_.bytes);
    out_.bytes = bytes;
    out_.capacity = capacity;
    out_.start = 0;
  }
  return out_.bytes + out_.start + out_.pending;
}

void VantrelMemReader::sendMemoryRequest(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) {
  uint8_t* f = reserveOutput(kFrameBytes);
  put_le(f, aid, 8);
  put_le(f + 8, uniquifier, 4);
  put_le(f + 12, 0, 4);
  put_le(f + 16, range.address, 8);
  put_le(f + 24, static_cast<uint32_t>(range.size), 8);
  out_.pending += kFrameBytes;
  if (lost_) {
    out_.pending = 0;
    return;
  }
  while (out_.pending > 0) turnLoop();
}

void VantrelMemReader::requestVersionInfo() {
  // An all-zero frame, then the compact text of an empty object with its
  // NUL, behind a 16-bit length.
  static const char kEmptyObject[] = "{  }";
  const int32_t text_bytes = static_cast<int32_t>(sizeof kEmptyObject);
  uint8_t* f = reserveOutput(kFrameBytes + 2 + text_bytes);
  std::memset(f, 0, kFrameBytes);
  put_le(f + kFrameBytes, static_cast<uint64_t>(text_bytes), 2);
  std::memcpy(f + kFrameBytes + 2, kEmptyObject, text_bytes);
  out_.pending += kFrameBytes + 2 + text_bytes;
  version_pending_ = true;
  // The wait is its debugger's: it ends once the debugger has gone, whether
  // the feeder is still silent or its connection was lost (a connected
  // debugger's loss ends the process). A reply still to come is then the
  // version's all the same: replies keep the order of the requests.
  while (version_pending_ && !owner_->isDisconnected()) turnLoop();
}

void VantrelMemReader::handleWrite() {
  if (out_.pending <= 0) return;
  int32_t n = out_.pending < kSendCap ? out_.pending : kSendCap;
  int32_t error = 0;
  int64_t sent = plat::sock_send(socket_, out_.bytes + out_.start, static_cast<size_t>(n), &error);
  if (sent < 0) {
    if (plat::sock_error_kind(error) == plat::SockErr::WouldBlock) return;
    lose(error, "Error writing to feeder socket.", true);
    return;
  }
  if (sent == 0) {
    lose(error, "Connection to feeder lost.", true);
    return;
  }
  if (sent < out_.pending) {
    out_.start += static_cast<int32_t>(sent);
    out_.pending -= static_cast<int32_t>(sent);
  } else {
    out_.start = 0;
    out_.pending = 0;
  }
}

void VantrelMemReader::makeInputRoom(int32_t m) {
  if (static_cast<int64_t>(in_.start) + m <= in_.capacity) return;
  int32_t capacity = m > in_.pending ? m : in_.pending;
  auto* bytes = static_cast<uint8_t*>(gen_alloc_hook(1, static_cast<uint64_t>(capacity)));
  if (in_.pending > 0) std::memcpy(bytes, in_.bytes + in_.start, in_.pending);
  gen_free_hook(in_.bytes);
  in_.bytes = bytes;
  in_.capacity = capacity;
  in_.start = 0;
}

int32_t VantrelMemReader::checkedFrameSize(uint32_t n) {
  // Checked as soon as the length word is in, so a bad length never sizes
  // the input buffer.
  if (version_pending_) {
    if (n > static_cast<uint32_t>(kVersionReplyLimit))
      demuxFatalError("Unexpected memory response size (got 0x%x, expected 0x%x)", n,
                      static_cast<uint32_t>(kVersionReplyLimit));
    return static_cast<int32_t>(n) + 4;
  }
  if (!owner_->hasPendingReply()) demuxFatalError("Unexpected memory response.");
  int32_t expected = owner_->pendingReplySize();
  if (n != 0 && n != static_cast<uint32_t>(expected))
    demuxFatalError("Unexpected memory response size (got 0x%x, expected 0x%x)", n,
                    static_cast<uint32_t>(expected));
  return static_cast<int32_t>(n) + 4;
}

void VantrelMemReader::handleRead() {
  int64_t want = static_cast<int64_t>(owner_->pendingReplySize()) + 4;
  if (want < 4 || want > INT32_MAX) want = 4;
  int32_t m = static_cast<int32_t>(want);
  if (in_.pending >= 4) {
    int32_t frame = checkedFrameSize(get_le32(in_.bytes + in_.start));
    if (frame > m) m = frame;
  }
  makeInputRoom(m);

  int32_t room = in_.capacity - in_.start - in_.pending;
  int32_t error = 0;
  int64_t got = plat::sock_recv(socket_, in_.bytes + in_.start + in_.pending,
                                static_cast<size_t>(room), &error);
  if (got < 0) {
    if (plat::sock_error_kind(error) == plat::SockErr::WouldBlock) return;
    lose(error, "Error reading from feeder socket.", true);
    return;
  }
  if (got == 0) {
    lose(0, "Connection to feeder lost.", false);
    return;
  }
  in_.pending += static_cast<int32_t>(got);

  while (in_.pending >= 4) {
    uint32_t n = get_le32(in_.bytes + in_.start);
    int32_t frame = checkedFrameSize(n);
    if (in_.pending < frame) {
      makeInputRoom(frame);
      break;
    }
    const uint8_t* body = in_.bytes + in_.start + 4;
    if (version_pending_) {
      char* text = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(n) + 1));
      std::memcpy(text, body, n);
      UTString parse_error;
      JsonValue* info = json_parse_text(text, &parse_error);
      if (info == nullptr)
        gen_warning("Error parsing version information from plovrik2:\n%s\n%s\n",
                    parse_error.c_str(), text);
      // Nothing in the version information is used yet.
      json_free(info);
      gen_free_hook(text);
      version_pending_ = false;
    } else {
      if (owner_->nextReplyRecorded()) appendTranscriptReply(static_cast<int32_t>(n), body);
      owner_->deliverMemoryReply(static_cast<int32_t>(n), body);
    }
    in_.start += frame;
    in_.pending -= frame;
    if (in_.pending == 0) in_.start = 0;
  }
}
