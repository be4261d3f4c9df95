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

  // Sends one request frame; returns once it has left. Once the connection
  // is lost nothing is sent: the read waits, as for a reply, until the
  // owner's debugger leaves (it yields nothing) or the loss proves fatal.
  void sendMemoryRequest(uint64_t aid, uint32_t uniquifier, VantrelMemRange range);
  // Sends the version request and waits for the feeder's version reply, or
  // until the owner's debugger has gone.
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
  static constexpr int32_t kLossGraceMs = 2000;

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
  // The feeder's end of stream or a failed receive or send: the connection
  // is closed at once. The loss ends the process (text, with the system's
  // text for error when withError) only when the owner's debugger is still
  // connected kLossGraceMs later: a debugger's service connection and its
  // feeder connection may close in one moment, and either may be noticed
  // first. Once the debugger has gone the loss ends nothing.
  void lose(int32_t error, const char* text, bool withError);
  // The grace time ended with the owner's debugger still connected.
  void lossFatalUnlessGone();

  // Fires once, kLossGraceMs after a loss seen while the debugger was
  // connected.
  class LossTimer : public TimerListener {
   public:
    explicit LossTimer(VantrelMemReader* reader) : reader_(reader) {}
    void timerFired(int32_t now) override;

   private:
    VantrelMemReader* reader_;
  };

  int32_t socket_;
  VantrelIO* owner_;
  bool version_pending_ = false;
  Buffer out_;
  Buffer in_;
  bool lost_ = false;
  bool lossTimed_ = false;
  int32_t lossError_ = 0;
  const char* lossText_ = nullptr;
  bool lossWithError_ = false;
  LossTimer lossTimer_{this};
};
