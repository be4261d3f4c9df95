// The service front end: the debugger reaches the demux through the
// service "VantrelService" of the IDE's service router. The factory makes
// one VantrelSTP per debugger connection; it is the "Vantrel" interface's
// demuxer end and, at the same time, the process's target-memory channel.
// The handlers only prepare, record and answer; the demux itself runs in
// main's loop.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "demux/io/vantrel_io.h"
#include "services/servicerouter_proxy.h"
#include "stp/stp_interfaces.h"

class FeederConnectionSocketListener;
class ULMetaData;
class VantrelMemReader;
class VantrelSTP;
struct DemuxTargetState;

// One accepted Init's set-up: the target description and the log metadata
// (which the engine reads through demux_target_state and
// demux_log_metadata), the kernel-record log and the transcript its Init
// opened, and the channel whose feeder serves its target. The newest one
// is the process's, for every debugger's requests; each request and run
// holds the one it uses, so that what a nested handler replaces or a
// leaving debugger gives up goes only when the last holder lets go.
class DemuxSetUp {
 public:
  // Takes over the description and the log metadata the engine reads now,
  // and, as its Init says, the kernel-record log and the transcript open
  // now.
  DemuxSetUp(VantrelSTP* maker, bool ready, bool supportPresent, bool ownsLog, bool ownsTranscript);
  // Frees them and closes the log and the transcript, unless a later Init
  // has begun since: what that one made is its own.
  ~DemuxSetUp();
  DemuxSetUp(const DemuxSetUp&) = delete;
  DemuxSetUp& operator=(const DemuxSetUp&) = delete;

  // Valid while the set-up is the process's: its maker withdraws it when
  // its connection goes down.
  VantrelSTP* const maker;
  // Whether a Demux can run on it.
  const bool ready;
  // What its Init answered in UL_support_present.
  const bool supportPresent;
  // A run was made on it: the next Demux needs a fresh Init.
  bool demuxed = false;

 private:
  ULMetaData* metadata_;
  DemuxTargetState* state_;
  // Which Init made it, and the log and the recording it opened (0: none).
  uint32_t build_;
  uint32_t logSerial_;
  uint32_t transcriptSerial_;
};

class Vantrel_ServiceFactory : public ServiceFactory {
 public:
  // "VantrelService", no limit on the number of instances.
  Vantrel_ServiceFactory();
  // A new VantrelSTP on the offered transport (reference count 1).
  STPSpecClass* create(STPTransport* transport, int32_t localRN, int32_t remoteRN) override;
};

class VantrelSTP : public Vantrel_demuxer_Impl, public VantrelIO {
 public:
  // Attaches to the transport with the routing numbers and installs the
  // connection's retry handler (300 s limit, 1 s steps).
  VantrelSTP(STPTransport* transport, int32_t localRN, int32_t remoteRN);
  // Ends the transcript recording, then the feeder connection and the
  // checker ports its Inits opened, then the channel (which deletes its
  // demux object). It goes once its connection has been dropped and no
  // request or run holds it any more.
  ~VantrelSTP() override;

  void Init(int32_t ul_feeder_port, DemuxTargetState& target_state, const char* trace_dest_dir,
            const char* other_dest_dir, StringArray hvs_args, const char* transcript_dir,
            uint64_t log_bytes_to_read, bool full_logging_to_other_dest_dir, bool start_demuxing,
            bool feeder_supports_version_information, const char* act_like_version,
            const char* ul_feeder_host, bool* UL_support_present, bool* UL_init_error,
            char** UL_init_error_str, uint64_t* WriteAfterPauseBytesUsed_addr,
            uint64_t* WriteAfterPauseBuf_addr, char** version, int32_t* checker_port) override;
  void Demux() override;
  void GetLogRanges(bool read_first, bool read_last, bool just_unread_ranges, bool just_kernel,
                    uint64_t log_bytes_to_read, char** ranges) override;
  void GetELFPaths(uint64_t log_bytes_to_read, const char* kernel_chunk_filename,
                   const char* results_filename) override;
  // Waits for the debugger to drop the connection, finishes the outputs and
  // ends the process with status 0; never answers.
  void DemuxAbort() override;
  void DemuxSetPaused(bool paused) override;

  // Sends the read to the memory feeder; a read before any feeder is
  // connected fails at once.
  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override;
  // Turns the event loop until the request is filled and no pause holds it,
  // or the debugger connection or the router is gone.
  void waitForMemory(VantrelMemRequest* request) override;
  // To the debugger's command pane; standard output once disconnected.
  void printMessage(bool isError, const char* text) override;
  bool isDisconnected() override;
  // The debugger has gone: another debugger's channel takes over.
  STPSpecClass* onConnectionDown() override;
  // The debugger's live channel: the log ranges are answered here.
  bool isLiveService() const override { return true; }

  bool paused() const { return paused_; }
  void setPaused(bool paused) { paused_ = paused; }
  bool initSucceeded() const { return initSucceeded_; }
  VantrelMemReader* memoryReader() const { return memReader_; }

  // The set-up every debugger's requests use now (the newest accepted
  // Init's, while its debugger stays); null when none.
  static std::shared_ptr<DemuxSetUp> currentSetUp();

 private:
  // Gives up this debugger's set-up when it is the process's.
  void withdrawSetUp();
  // A further checker port for this debugger's Init reply; it stays open
  // while the debugger does.
  int32_t openCheckerPort();

  VantrelMemReader* memReader_ = nullptr;
  // The checker ports this debugger was told of.
  std::vector<FeederConnectionSocketListener*> checkerPorts_;
  bool paused_ = false;
  // Counts the debugger's DemuxSetPaused requests.
  uint32_t pauseRequests_ = 0;
  // The debugger asked for a run that has not been answered yet.
  bool demuxAsked_ = false;
  friend void demuxServeRequest();
  // Whether some Init has readied the demux; a Demux before that has
  // nothing to run on.
  bool initSucceeded_ = false;
};

// One turn of the process's event loop, as main's loop makes it.
void demuxTurnEventLoop();

// Service mode, entered when the command line names the service router:
// the proxy, the state-manager link, the factory, then the loop until the
// last debugger has gone. Returns the process's exit code.
int demuxServiceMain(int argc, char** argv);

// The body of one pass of the service loop that serves a pending demux
// request: the run of the current set-up when its maker asked, the timing
// report, and a synchronous DemuxDone (or a refusal) to each debugger that
// asked and is still connected.
void demuxServeRequest();
