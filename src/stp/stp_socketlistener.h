// Lets the process's event loop drive an STPTransport: the loop asks which
// socket to watch and for which events, and calls back when it is ready or
// buffered work waits.
#pragma once

#include "stp/stp_transport.h"
#include "util/loop/ut_idle.h"

class STPSocketListener : public SocketListener {
 public:
  // Takes a reference on the transport and joins the global event loop
  // when it exists.
  explicit STPSocketListener(STPTransport* transport);
  ~STPSocketListener() override;

  bool hasSocket() override;
  int32_t getSocket() override;
  bool wantsRead() override;
  bool wantsWrite() override;
  bool hasPendingWork() override;
  bool isClosed() override;
  void handleRead() override;
  void handleWrite() override;
  void handlePendingWork() override;
  // Leaves the event loop; the listener itself stays.
  void handleClosed() override;

  STPTransport* getTransport() const { return transport_; }

 private:
  STPTransport* transport_;
};
