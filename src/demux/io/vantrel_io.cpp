// The base channel: the queue of target-memory reads and the messages.
#include "demux/io/vantrel_io.h"

#include <cstdio>
#include <cstring>

#include "base/memory/indgen.h"
#include "demux/program/vantrel.h"

VantrelIO* vantrel_current_io = nullptr;
VantrelIO* vantrel_newest_io = nullptr;
int32_t demux_target_big_endian = 0;

namespace {

// One counter for the whole process, so an id never names a request of
// another channel.
int32_t next_request_id = 0;

void free_request(VantrelMemRequest* r) {
  gen_free_hook(r->data);
  gen_free_hook(r);
}

}  // namespace

namespace {

// The process's current channel, current whenever no request is pinned.
VantrelIO* process_io = nullptr;
VantrelIO::Pin* innermost_pin = nullptr;

}  // namespace

VantrelIO::VantrelIO() {
  older_ = vantrel_newest_io;
  if (older_ != nullptr) older_->newer_ = this;
  vantrel_newest_io = this;
  // One primary for the process: every channel's requests act on it.
  if (vantrel_primary_instance == nullptr) owned_ = new Vantrel();
  // The first channel is current at once (a lone debugger, a replay); a
  // further one only with its set-up, so that a peer that only connects
  // takes no one's reads.
  if (vantrel_current_io == nullptr || process_io == nullptr) setProcessChannel(this);
}

VantrelIO::~VantrelIO() {
  if (older_ != nullptr) older_->newer_ = newer_;
  if (newer_ != nullptr)
    newer_->older_ = older_;
  else
    vantrel_newest_io = older_;
  // A debugger that leaves takes its own channel away, not another's.
  if (process_io == this) setProcessChannel(successorOf(this));
  if (vantrel_current_io == this) vantrel_current_io = process_io;
  if (owned_ != nullptr) {
    // The primary stays with a channel that remains; it goes with the last.
    VantrelIO* heir = successorOf(this);
    if (heir != nullptr)
      heir->owned_ = owned_;
    else
      delete owned_;
    owned_ = nullptr;
  }
  while (head_ != nullptr) {
    VantrelMemRequest* next = head_->next;
    free_request(head_);
    head_ = next;
  }
  tail_ = nullptr;
  freeSpareReplyBlocks();
}

Vantrel* VantrelIO::vantrel() const { return vantrel_primary_instance; }

VantrelIO* VantrelIO::successorOf(const VantrelIO* leaving) {
  VantrelIO* connected = nullptr;
  VantrelIO* fallback = nullptr;
  for (VantrelIO* c = vantrel_newest_io; c != nullptr; c = c->older_) {
    if (c == leaving) continue;
    if (!c->isDisconnected()) {
      if (c->hasSetUp_) return c;
      if (connected == nullptr) connected = c;
    }
    if (fallback == nullptr) fallback = c;
  }
  return connected != nullptr ? connected : fallback;
}

void VantrelIO::setProcessChannel(VantrelIO* c) {
  process_io = c;
  if (innermost_pin == nullptr) vantrel_current_io = c;
}

void VantrelIO::withdrawAsCurrent() {
  if (process_io != this) return;
  VantrelIO* next = successorOf(this);
  if (next != nullptr && !next->isDisconnected()) setProcessChannel(next);
}

void VantrelIO::makeCurrent() {
  hasSetUp_ = true;
  setProcessChannel(this);
}

VantrelIO::Pin::Pin(VantrelIO* channel, bool recorded)
    : channel_(channel), recorded_(recorded), outer_(innermost_pin) {
  innermost_pin = this;
  vantrel_current_io = channel;
}

VantrelIO::Pin::~Pin() {
  innermost_pin = outer_;
  vantrel_current_io = outer_ != nullptr ? outer_->channel_ : process_io;
}

bool VantrelIO::nextReplyRecorded() const {
  for (VantrelMemRequest* r = head_; r != nullptr; r = r->next)
    if (!r->filled) return r->recorded;
  return true;
}

void VantrelIO::printMessage(bool, const char* text) {
  std::fputs(text != nullptr ? text : "", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool VantrelIO::isDisconnected() { return false; }

int32_t VantrelIO::queueMemoryRequest(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) {
  auto* r = static_cast<VantrelMemRequest*>(gen_alloc_hook(1, sizeof(VantrelMemRequest)));
  r->id = ++next_request_id;
  r->filled = false;
  r->recorded = innermost_pin == nullptr || innermost_pin->recorded_;
  r->size = range.size;
  r->data = nullptr;
  r->next = nullptr;
  if (tail_ != nullptr)
    tail_->next = r;
  else
    head_ = r;
  tail_ = r;
  int32_t id = r->id;
  // No reply can come for a peer that has gone (a wait ends at once there):
  // the read is answered empty without being sent, and the replies still
  // on their way keep their requests.
  if (isDisconnected()) {
    r->filled = true;
    return id;
  }
  requestMemory(aid, uniquifier, range);
  return id;
}

uint8_t* VantrelIO::takeMemoryReply(int32_t id) {
  VantrelMemRequest* r = head_;
  while (r != nullptr && r->id != id) r = r->next;
  if (r == nullptr) return nullptr;
  if (!r->filled) waitForMemory(r);
  // The wait turns the event loop, so the queue may have changed: look
  // again.
  bool queued = false;
  for (VantrelMemRequest* p = head_; p != nullptr && !queued; p = p->next) queued = p == r;
  if (!queued) return nullptr;
  if (!r->filled) {
    // Its reply may still come: it must find this request, not the next.
    r->abandoned = true;
    r->recorded = false;
    return nullptr;
  }
  VantrelMemRequest* prev = nullptr;
  for (VantrelMemRequest* p = head_; p != nullptr; prev = p, p = p->next) {
    if (p != r) continue;
    if (prev != nullptr)
      prev->next = p->next;
    else
      head_ = p->next;
    if (tail_ == p) tail_ = prev;
    uint8_t* data = p->data;
    gen_free_hook(p);
    return data;
  }
  return nullptr;
}

void VantrelIO::dropRequest(VantrelMemRequest* r) {
  VantrelMemRequest* prev = nullptr;
  for (VantrelMemRequest* p = head_; p != nullptr; prev = p, p = p->next) {
    if (p != r) continue;
    if (prev != nullptr)
      prev->next = p->next;
    else
      head_ = p->next;
    if (tail_ == p) tail_ = prev;
    free_request(p);
    return;
  }
}

void VantrelIO::abandonRequests() {
  for (VantrelMemRequest* r = head_; r != nullptr;) {
    VantrelMemRequest* next = r->next;
    if (r->filled) {
      dropRequest(r);
    } else {
      r->abandoned = true;
      r->recorded = false;
    }
    r = next;
  }
}

VantrelMemRequest* VantrelIO::fillNextRequest(int32_t size) {
  VantrelMemRequest* r = head_;
  while (r != nullptr && r->filled) r = r->next;
  if (r == nullptr) demuxFatalError("Unexpected memory response.");
  r->filled = true;
  if (size != 0 && size != r->size)
    demuxFatalError("Unexpected memory response size (got 0x%x, expected 0x%x)", size, r->size);
  if (r->abandoned) {
    dropRequest(r);
    return nullptr;
  }
  if (size == 0) return nullptr;
  return r;
}

void VantrelIO::deliverMemoryReply(int32_t size, const uint8_t* bytes) {
  VantrelMemRequest* r = fillNextRequest(size);
  if (r != nullptr) r->data = static_cast<uint8_t*>(gen_memdup(bytes, static_cast<uint64_t>(size)));
}

void VantrelIO::deliverOwnedMemoryReply(int32_t size, uint8_t* block) {
  VantrelMemRequest* r = fillNextRequest(size);
  if (r != nullptr)
    r->data = block;
  else
    gen_free_hook(block);
}

uint64_t VantrelIO::readTargetValue(uint64_t aid, uint32_t uniquifier, uint64_t address,
                                    int32_t size, bool* ok) {
  uint8_t* data = takeMemoryReply(queueMemoryRequest(aid, uniquifier, {address, size}));
  if (ok != nullptr) *ok = data != nullptr;
  if (data == nullptr) return ~uint64_t{0};
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    gen_free_hook(data);
    return ~uint64_t{0};
  }
  uint64_t value = 0;
  for (int32_t i = 0; i < size; ++i) {
    int32_t shift = demux_target_big_endian != 0 ? 8 * (size - 1 - i) : 8 * i;
    value |= static_cast<uint64_t>(data[i]) << shift;
  }
  gen_free_hook(data);
  return value;
}

int32_t VantrelIO::pendingReplySize() const {
  for (VantrelMemRequest* r = head_; r != nullptr; r = r->next)
    if (!r->filled) return r->size;
  return 0;
}

bool VantrelIO::hasPendingReply() const {
  for (VantrelMemRequest* r = head_; r != nullptr; r = r->next)
    if (!r->filled) return true;
  return false;
}

void VantrelIO::recycleReplyBlock(uint8_t* block, uint32_t size) {
  if (block == nullptr) return;
  if (!keepsSpareBlocks_ || size == 0 || spareCount_ == kSpareBlocks) {
    gen_free_hook(block);
    return;
  }
  spares_[spareCount_++] = {block, size};
}

uint8_t* VantrelIO::takeSpareReplyBlock(uint32_t size) {
  for (int32_t i = spareCount_ - 1; i >= 0; --i) {
    if (spares_[i].size != size) continue;
    uint8_t* block = spares_[i].block;
    spares_[i] = spares_[--spareCount_];
    spares_[spareCount_] = {};
    return block;
  }
  return nullptr;
}

void VantrelIO::freeSpareReplyBlocks() {
  while (spareCount_ > 0) {
    gen_free_hook(spares_[--spareCount_].block);
    spares_[spareCount_] = {};
  }
}
