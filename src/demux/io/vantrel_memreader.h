// The connection to the memory feeder, the peer process on the local host
// that reads target memory. Requests are 32-byte frames; each reply is a
// 32-bit length and that many bytes, in request order.
#pragma once
#include <cstdint>

#include "demux/io/vantrel_io.h"
#include "util/loop/ut_idle.h"

class VantrelMemReader : public SocketListener {
 public:
  // Takes the connected, non-blocking socket over and joins the event loop.
  VantrelMemReader(int32_t socket, VantrelIO* owner);
  // Closes the socket, frees the buffers and leaves the event loop.
  ~VantrelMemReader() override;

  // Connects to the feeder at port on the local host and, when the feeder
  // supports it, exchanges the version information. Fatal on failure.
  static VantrelMemReader* connect(VantrelIO* owner, int32_t port, bool supportsVersion);

  // Sends one request frame; returns once it has left.
  void sendMemoryRequest(uint64_t aid, uint32_t uniquifier, VantrelMemRange range);
  // Sends the version request and waits for the feeder's version reply.
  void requestVersionInfo();

  bool hasSocket() override { return true; }
  int32_t getSocket() override { return socket_; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return out_.pending > 0; }
  bool wantsOutOfBand() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isClosed() override { return false; }
  bool wantsBlockingMode() override { return false; }
  void handleRead() override;
  void handleWrite() override;
  void handleOutOfBand() override {}
  void handlePendingWork() override {}
  void handleClosed() override {}

  static constexpr int32_t kOutputCapacity = 4096;
  static constexpr int32_t kInputCapacity = 0x40000;
  static constexpr int32_t kSendCap = 0x100000;
  static constexpr int32_t kVersionReplyLimit = 0x10000;

 private:
  struct Buffer {
    int32_t start;
    int32_t pending;
    int32_t initial;
    int32_t capacity;
    uint8_t* bytes;
  };

  // Room for n more bytes after the pending output.
  uint8_t* reserveOutput(int32_t n);
  // Room for a frame of m bytes counted from the unread input's start.
  void makeInputRoom(int32_t m);
  // Checks the header of the frame that starts the unread input and
  // returns its full size (length word included).
  int32_t checkedFrameSize(uint32_t n);
  // One turn of the event loop while waiting on the feeder.
  static void turnLoop();

  int32_t socket_;
  VantrelIO* owner_;
  bool version_pending_ = false;
  Buffer out_;
  Buffer in_;
};
