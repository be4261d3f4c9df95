// The channel for target-memory requests and user messages. One object is
// the process's current channel: the live service, or the replay transcript.
//
// A read is a request {address-space id, uniquifier, address, size}; the
// replies come back in request order and are matched to the oldest request
// that has none yet.
#pragma once
#include <cstdint>

class Vantrel;

// The range of one read.
struct VantrelMemRange {
  uint64_t address;
  int32_t size;
};

// One queued read. data is a block of size bytes once a reply carried
// them; none when the read failed or no reply came. recorded: its reply
// goes into the transcript (a debugger's question about the log does not,
// so that the transcript holds only what a replay asks for).
struct VantrelMemRequest {
  int32_t id;
  bool filled;
  int32_t size;
  uint8_t* data;
  VantrelMemRequest* next;
  bool recorded = true;
  // No one will take it (its wait ended without a reply, or what it was
  // made for has ended): its reply, when one comes, is dropped with it.
  bool abandoned = false;
};

class VantrelIO {
 public:
  // The first channel (none other open) creates the primary demux object
  // and owns it, and becomes the current channel; a later one does neither
  // (it becomes current with its first accepted set-up, makeCurrent).
  VantrelIO();
  // Frees every queued request. The owner of the primary demux object hands
  // it to another open channel, or deletes it when none is left; when this
  // was the current channel, the successor (successorOf) takes its place.
  virtual ~VantrelIO();
  VantrelIO(const VantrelIO&) = delete;
  VantrelIO& operator=(const VantrelIO&) = delete;

  // Writes the text and a newline to standard output.
  virtual void printMessage(bool isError, const char* text);
  virtual bool isDisconnected();
  // Sends the read on its way; the reply comes later through
  // deliverMemoryReply.
  virtual void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) = 0;
  // Returns once the request is filled or no reply can come any more.
  virtual void waitForMemory(VantrelMemRequest* request) = 0;

  // Queues a read and sends it; returns its id (from 1, one counter per
  // process). Once the channel's peer has gone nothing is sent: the read
  // yields no data.
  int32_t queueMemoryRequest(uint64_t aid, uint32_t uniquifier, VantrelMemRange range);
  // Waits for the reply when it has not come, forgets the request and
  // returns its data (the caller frees it with gen_free_hook); null for an
  // unknown id, a failed read or a wait that ended without a reply. A
  // request whose wait ended without one stays queued, abandoned, so that
  // its reply, should it still come, is matched to it and dropped.
  uint8_t* takeMemoryReply(int32_t id);
  // Every queued request is no one's any more (what they were made for has
  // ended): those answered go now, the others once their replies come;
  // none of those replies is recorded.
  void abandonRequests();
  // Gives a reply of size bytes to the oldest request without one; a size
  // of 0 means the memory could not be read. Fatal when no request waits or
  // a non-empty reply is not of the requested size.
  void deliverMemoryReply(int32_t size, const uint8_t* bytes);
  // The same for a reply the channel read into a block of its own (from
  // gen_alloc_hook, or null for a size of 0): the request takes the block
  // instead of a copy.
  void deliverOwnedMemoryReply(int32_t size, uint8_t* block);
  // Reads a value of 1, 2, 4 or 8 bytes in target byte order, zero-extended;
  // all ones (and *ok false) when no data came or the size is another.
  uint64_t readTargetValue(uint64_t aid, uint32_t uniquifier, uint64_t address, int32_t size,
                           bool* ok);
  // The size of the oldest request without a reply; 0 when none.
  int32_t pendingReplySize() const;
  // Whether any request is still without a reply.
  bool hasPendingReply() const;

  // A chunk's reply block (from gen_alloc_hook, size bytes) that is no
  // longer used. A channel that reads replies into blocks of its own keeps a
  // few for the next replies of the same size, which then need no fresh
  // zero-filled allocation; any other frees it.
  void recycleReplyBlock(uint8_t* block, uint32_t size);
  // Frees the kept blocks (the end of a demux run).
  void freeSpareReplyBlocks();

  // The primary demux object: the one every channel's requests act on.
  Vantrel* vantrel() const;
  // A channel whose peer has gone stops being the current one when another
  // channel is still connected: the newest of those takes over.
  void withdrawAsCurrent();
  // The channel becomes the process's current one (its set-up was accepted).
  void makeCurrent();
  // The next older open channel (the list starts at vantrel_newest_io).
  VantrelIO* olderChannel() const { return older_; }

  // While one lives, reads and messages go through its channel, whatever a
  // nested handler makes current meanwhile: a request keeps the channel it
  // started on. Pins nest; the innermost one's channel is current, and once
  // the last ends the process's current channel is back. recorded: whether
  // the replies of the reads made under it go into the transcript.
  class Pin {
   public:
    explicit Pin(VantrelIO* channel, bool recorded = true);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

   private:
    VantrelIO* channel_;
    bool recorded_;
    Pin* outer_;
    friend class VantrelIO;
  };
  // Whether the reply to come next is one the transcript records.
  bool nextReplyRecorded() const;

  // --- the live service ---
  // Whether this channel is the debugger's live service (the front end's
  // channel says so); the log-range answer is given only there.
  virtual bool isLiveService() const { return false; }

 protected:
  // Whether recycled reply blocks are kept (set by a channel that takes
  // them back with takeSpareReplyBlock).
  bool keepsSpareBlocks_ = false;
  // A kept block of exactly size bytes, its contents left as they were;
  // null when none.
  uint8_t* takeSpareReplyBlock(uint32_t size);

 private:
  // A few blocks are enough: a chunk is given back soon after the next one
  // of its core is read.
  static constexpr int32_t kSpareBlocks = 4;
  struct SpareBlock {
    uint8_t* block;
    uint32_t size;
  };
  SpareBlock spares_[kSpareBlocks] = {};
  int32_t spareCount_ = 0;

  VantrelMemRequest* head_ = nullptr;
  VantrelMemRequest* tail_ = nullptr;
  // The primary demux object when this channel owns it.
  Vantrel* owned_ = nullptr;
  bool hasSetUp_ = false;
  // The open channels, oldest first.
  VantrelIO* older_ = nullptr;
  VantrelIO* newer_ = nullptr;
  // The channel to make current in place of leaving: the newest other one
  // still connected that has a set-up, else the newest other one still
  // connected, else the newest other one; null when none.
  static VantrelIO* successorOf(const VantrelIO* leaving);
  // Makes c the process's current channel (current now unless a request is
  // pinned to another).
  static void setProcessChannel(VantrelIO* c);

  // Marks the oldest request without a reply filled and checks the reply's
  // size against it; returns it when the reply carries data for a request
  // someone will take (an abandoned one goes at once).
  VantrelMemRequest* fillNextRequest(int32_t size);
  // Unlinks r from the queue and frees it with its data.
  void dropRequest(VantrelMemRequest* r);
};

// The channel reads and messages go through now: the innermost pinned
// request's, else the process's current channel.
extern VantrelIO* vantrel_current_io;
// The newest open channel, the head of the list the channels keep oldest
// to newest (each links itself in and out).
extern VantrelIO* vantrel_newest_io;

// Run parameter: values read from the target are in big-endian order
// (nonzero). Set by the demux set-up from the target description.
extern int32_t demux_target_big_endian;
