// Socket listeners for the event loop: an accepting listener on a loopback
// port and a buffered, non-blocking data listener for each accepted
// connection. The program uses them for the checker link: every Init opens
// a listening port and reports it; a checker process may connect there to
// see that the demux is alive. What the checker sends is held, never
// interpreted, and nothing is sent back.
#pragma once
#include <cstdint>

#include "util/loop/ut_idle.h"

// Accepts connections on a listening socket and hands each to a data
// listener made by createDataListener.
class FeederConnectionSocketListener : public SocketListener {
 public:
  // Takes the listening socket over. The caller registers the listener with
  // the event loop.
  FeederConnectionSocketListener(int32_t socket, uint16_t port);
  // Closes the listening socket and leaves the event loop.
  ~FeederConnectionSocketListener() override;

  bool hasSocket() override { return true; }
  int32_t getSocket() override { return socket_; }
  // False while an accept waits for a descriptor to be released: the
  // pending connection keeps the socket ready, and watching it would spin.
  bool wantsRead() override;
  bool wantsWrite() override { return false; }
  bool wantsOutOfBand() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isClosed() override { return false; }
  bool wantsBlockingMode() override { return false; }
  void handleRead() override { acceptConnection(); }
  void handleWrite() override {}
  void handleOutOfBand() override {}
  void handlePendingWork() override {}
  void handleClosed() override {}

  // Takes the accepted socket over; the base closes it, having no use for it.
  virtual void createDataListener(int32_t socket);
  // Accepts one waiting connection: non-blocking, close-on-exec, no delay.
  // A failure is reported and the listener carries on. With no descriptor
  // left, the listener rests until one is released, and the shortage is
  // reported once until an accept succeeds again. True when one was taken.
  bool acceptConnection();
  // Takes every connection that waits to be accepted, without waiting for
  // one: before the listener closes, so that a peer that has connected is
  // kept as accepted ones are rather than reset with the listening socket.
  void acceptWaiting();

  uint16_t port() const { return port_; }
  bool waitingForDescriptor() const { return waitingForDescriptor_; }

 private:
  int32_t socket_;
  uint16_t port_;
  bool waitingForDescriptor_ = false;
  bool shortageReported_ = false;
};

class CheckerConnectionSocketListener : public FeederConnectionSocketListener {
 public:
  using FeederConnectionSocketListener::FeederConnectionSocketListener;
  // Makes a CheckerSocketListener on the accepted socket.
  void createDataListener(int32_t socket) override;
};

// One accepted connection: input gathered into a growing buffer and handed
// to consumeData; output sent from a buffer as the socket takes it. The
// listener deletes itself when the peer closes the connection or an error
// occurs, so it must live on the heap.
class FeederSocketListener : public SocketListener {
 public:
  // Takes the connected socket over and joins the event loop. The input
  // buffer is made by the derived class (initialInput bytes; none for 0,
  // until the first read); the read reserve factor decides how early it
  // grows. outputCapacity 0: a listener that never sends has no output
  // buffer.
  FeederSocketListener(int32_t socket, int64_t readReserveFactor, int32_t inputGrowthStep,
                       int32_t initialInput, int32_t outputCapacity = kOutputCapacity);
  // Closes the socket, frees both buffers and leaves the event loop.
  ~FeederSocketListener() override;

  bool hasSocket() override { return true; }
  int32_t getSocket() override { return socket_; }
  bool wantsRead() override { return true; }
  bool wantsWrite() override { return outPending_ > 0; }
  bool wantsOutOfBand() override { return false; }
  bool hasPendingWork() override { return false; }
  bool isClosed() override { return false; }
  bool wantsBlockingMode() override { return false; }
  void handleRead() override;
  void handleWrite() override { sendPending(); }
  void handleOutOfBand() override {}
  void handlePendingWork() override {}
  void handleClosed() override {}

  // Takes what it can of the pending input (inStart_, inPending_); the
  // base takes nothing.
  virtual void consumeData() {}
  // Asked before the input buffer grows to capacity bytes; false closes
  // the connection instead (the listener is deleted). The base allows it.
  virtual bool mayGrowInput(int32_t capacity) {
    (void)capacity;
    return true;
  }
  // Sends at most 1 MiB of the pending output. True when output is still
  // pending after a send of at least one byte. May delete the listener
  // (a failed send): the caller must not touch it after a false.
  virtual bool sendPending();

  int32_t inputPending() const { return inPending_; }
  int32_t inputCapacity() const { return inCapacity_; }
  const uint8_t* inputBytes() const { return inBuffer_ + inStart_; }

  static constexpr int32_t kOutputCapacity = 65536;
  static constexpr int32_t kSendCap = 0x100000;

 protected:
  int32_t socket_;
  int32_t outStart_ = 0;
  int32_t outPending_ = 0;
  int32_t outCapacity_ = kOutputCapacity;
  uint8_t* outBuffer_;
  int32_t inStart_ = 0;
  int32_t inPending_ = 0;
  int32_t inGrowthStep_;
  int32_t inCapacity_;
  uint8_t* inBuffer_;
  int64_t readReserveFactor_;
};

// Every checker connection together holds at most kTotalLimit bytes of
// buffers. A connection is charged what it holds: an idle one holds no
// buffer (it never sends, and its input buffer comes with its first
// bytes), so any number of idle checkers stay. A buffer that must grow
// beyond the bound closes the connections holding the most first (the
// growing one when it holds the most).
class CheckerSocketListener : public FeederSocketListener {
 public:
  explicit CheckerSocketListener(int32_t socket);
  // Forgets itself as the latest checker listener and gives its buffers
  // back to the total.
  ~CheckerSocketListener() override;
  // Holds what arrived, up to kHeldLimit bytes; the rest is dropped.
  void consumeData() override;
  bool mayGrowInput(int32_t capacity) override;

  // What the checker connections hold now, in bytes.
  static int64_t totalHeld();

  static constexpr int64_t kReadReserveFactor = 128;
  // Also the input buffer's first size, made with the first bytes.
  static constexpr int32_t kInputGrowthStep = 0x4000;
  static constexpr int32_t kHeldLimit = 0x100000;
  static constexpr int64_t kTotalLimit = 8 * 0x100000;

 private:
  // The live connections, oldest first.
  CheckerSocketListener* older_ = nullptr;
  CheckerSocketListener* newer_ = nullptr;
};

// The latest checker data listener; null once it is gone.
extern CheckerSocketListener* demux_checker_listener;

// A TCP socket listening on port 0 (bound to 127.0.0.1 when loopback, else
// to every address) with a backlog of 1, and the port it was given. False
// with a static error text (ending in a blank) on failure.
bool openListenSocket(int32_t* socket, uint16_t* port, const char** errorText, bool loopback);

// Opens a further loopback listening port for a checker and returns it;
// earlier ones stay open. A port that cannot be set up is fatal. *made,
// when given, receives the listener, for a caller that closes it (by
// deleting it) once no one can be told its port any more.
uint16_t startCheckerListener(FeederConnectionSocketListener** made = nullptr);
