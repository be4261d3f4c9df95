/*
 * Forwards the event loop's questions and callbacks to one transport, holding a reference on it
 * from construction to destruction. Joining and leaving the loop are skipped when no global
 * notifier exists.
 */
#include "stp/stp_socketlistener.h"

STPSocketListener::STPSocketListener(STPTransport* transport) : transport_(transport) {
  transport_->addRef();
  if (IdleNotifier* n = getIdleNotifier()) n->addSocketListener(this);
}

STPSocketListener::~STPSocketListener() {
  // Leaves the loop before dropping the reference, so the loop cannot call through to a transport
  // that is already gone.
  if (IdleNotifier* n = getIdleNotifier()) n->removeSocketListener(this);
  transport_->release();
}

// While the transport uses host functions the answer is no, even if it is connected.
bool STPSocketListener::hasSocket() {
  return (transport_->isConnected() || transport_->isListening()) &&
         !transport_->usesHostFunctions();
}

int32_t STPSocketListener::getSocket() { return transport_->getSocket(); }

bool STPSocketListener::wantsRead() { return transport_->wantsRead(); }

bool STPSocketListener::wantsWrite() { return transport_->wantsWrite(); }

bool STPSocketListener::hasPendingWork() { return transport_->hasBufferedInput(); }

bool STPSocketListener::isClosed() { return transport_->isPhysicallyDown(); }

void STPSocketListener::handleRead() { transport_->handleRead(nullptr); }

void STPSocketListener::handleWrite() { transport_->handleWrite(nullptr); }

void STPSocketListener::handlePendingWork() { transport_->processInput(nullptr); }

void STPSocketListener::handleClosed() {
  if (IdleNotifier* n = getIdleNotifier()) n->removeSocketListener(this);
}
