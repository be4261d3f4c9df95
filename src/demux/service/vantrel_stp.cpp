// The debugger's requests: the service factory and the VantrelSTP handlers.
#include "demux/service/vantrel_stp.h"

#include <cstdlib>
#include <vector>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_memreader.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/log/vantrel_adjustment.h"
#include "demux/log/vantrel_metadata.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "demux/service/vantrel_listeners.h"
#include "demux/service/vantrel_log_ranges.h"
#include "platform/plat_proc.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"
#include "util/loop/ut_idle.h"

namespace {

constexpr int32_t kConnectionLimitMs = 300000;
constexpr int32_t kConnectionStepMs = 1000;
// An error text waits at most this long to leave.
constexpr int32_t kFlushAttempts = 200;
constexpr uint32_t kFlushStepMs = 10;

bool given(const char* text) { return text != nullptr && *text != '\0'; }

// The process's set-up: the newest accepted Init's. Never destroyed at
// exit: a set-up still there when the process ends is the process's to
// drop, not a static destructor's.
std::shared_ptr<DemuxSetUp>& current_setup = *new std::shared_ptr<DemuxSetUp>();
// Requests between the turns of their reads: an Init, a GetLogRanges, a run.
int32_t requests_going = 0;
// An Init is building its set-up: the description and the log metadata the
// engine reads are half made, no one's to read yet.
bool init_going = false;
// Counts the Inits that began building a set-up.
uint32_t inits_begun = 0;

const char* const kInitDuringRun =
    "Init request refused: a demux is running. Send it again once the demux is done.";
const char* const kInitDuringWait =
    "Init request refused: another request is waiting for target memory. Send it again once "
    "that request is answered.";
const char* const kDemuxWithoutInit =
    "Demux request ignored: no Init has succeeded on this connection.";
const char* const kDemuxReplaced =
    "Demux request ignored: the set-up of this connection's Init was replaced by a later Init. "
    "Send Init again before the next Demux.";
const char* const kDemuxAgain =
    "Demux request ignored: this Init's set-up has been demuxed already. Send Init again "
    "before the next Demux.";

// What a request reads through, held for as long as it reads: the channel
// stays alive after its debugger leaves (its reads then yield nothing) and
// stays the one its reads go through, whatever a nested handler makes
// current. The caller holds the set-up beside it.
class RequestHold {
 public:
  RequestHold(VantrelSTP* channel, bool recorded) : ref_(channel), pin_(channel, recorded) {
    ++requests_going;
  }
  ~RequestHold() { --requests_going; }
  RequestHold(const RequestHold&) = delete;
  RequestHold& operator=(const RequestHold&) = delete;

 private:
  STPSpecClassRef ref_;
  VantrelIO::Pin pin_;
};

// A Demux with nothing to run: said on the debugger's own channel and
// answered at once.
void refuseDemux(VantrelSTP* channel, const char* text) {
  {
    VantrelIO::Pin pin(channel);
    gen_warning("%s", text);
  }
  STPStatus status;
  channel->send_DemuxDone(false, channel->getRetryHandler(), &status);
}

// The connected channels, each held while the caller answers them (an
// answer turns the loop, where any of them may go).
class HeldChannels {
 public:
  HeldChannels() {
    for (VantrelIO* c = vantrel_newest_io; c != nullptr; c = c->olderChannel()) {
      auto* stp = dynamic_cast<VantrelSTP*>(c);
      if (stp == nullptr || stp->isDown()) continue;
      stp->addRef();
      list_.push_back(stp);
    }
  }
  ~HeldChannels() {
    for (VantrelSTP* c : list_) c->release();
  }
  HeldChannels(const HeldChannels&) = delete;
  HeldChannels& operator=(const HeldChannels&) = delete;
  const std::vector<VantrelSTP*>& list() const { return list_; }

 private:
  std::vector<VantrelSTP*> list_;
};

}  // namespace

// ---------------------------------------------------------------- set-up

DemuxSetUp::DemuxSetUp(VantrelSTP* maker, bool ready, bool supportPresent, bool ownsLog,
                       bool ownsTranscript)
    : maker(maker),
      ready(ready),
      supportPresent(supportPresent),
      metadata_(demux_log_metadata),
      state_(demux_target_state),
      build_(inits_begun),
      logSerial_(ownsLog ? kernelRecordLogSerial() : 0),
      transcriptSerial_(ownsTranscript ? transcriptRecordingSerial() : 0) {}

DemuxSetUp::~DemuxSetUp() {
  // A later Init freed the description and the metadata when it replaced
  // them (new ones may have taken the same addresses), and what it opened
  // is its own.
  if (build_ == inits_begun && demux_log_metadata == metadata_ && demux_target_state == state_)
    demuxReleaseSetUp();
  if (logSerial_ != 0 && logSerial_ == kernelRecordLogSerial()) kernelRecordLogClose();
  if (transcriptSerial_ != 0 && transcriptSerial_ == transcriptRecordingSerial())
    closeTranscriptRecording();
}

std::shared_ptr<DemuxSetUp> VantrelSTP::currentSetUp() { return current_setup; }

void VantrelSTP::withdrawSetUp() {
  if (current_setup != nullptr && current_setup->maker == this) current_setup.reset();
}

void demuxTurnEventLoop() {
  IdleNotifier* notifier = getIdleNotifier();
  notifier->notifyIdle(false);
  notifier->notifyTimers(false);
  notifier->notifySocketActivity(1000, true, false);
}

// ---------------------------------------------------------------- factory

Vantrel_ServiceFactory::Vantrel_ServiceFactory() : ServiceFactory("VantrelService", -1, false) {}

STPSpecClass* Vantrel_ServiceFactory::create(STPTransport* transport, int32_t localRN,
                                             int32_t remoteRN) {
  return new VantrelSTP(transport, localRN, remoteRN);
}

// ---------------------------------------------------------------- service

VantrelSTP::VantrelSTP(STPTransport* transport, int32_t localRN, int32_t remoteRN) {
  setTransport(transport, localRN, remoteRN, 0);
  // Made after the transport is attached: the handler waits on it.
  setRetryHandler(new IdleConnRetryHandler(this, kConnectionLimitMs, kConnectionStepMs));
}

VantrelSTP::~VantrelSTP() {
  withdrawSetUp();
  delete memReader_;
  memReader_ = nullptr;
  // No one else knows these ports: a checker of this debugger's has gone
  // with it. Connections already made stay until their peers close, those
  // still waiting to be accepted too.
  for (FeederConnectionSocketListener* port : checkerPorts_) {
    port->acceptWaiting();
    delete port;
  }
  checkerPorts_.clear();
}

int32_t VantrelSTP::openCheckerPort() {
  FeederConnectionSocketListener* made = nullptr;
  const uint16_t port = startCheckerListener(&made);
  checkerPorts_.push_back(made);
  return static_cast<int32_t>(port);
}

void VantrelSTP::Init(int32_t ul_feeder_port, DemuxTargetState& target_state,
                      const char* trace_dest_dir, const char* other_dest_dir,
                      StringArray hvs_args, const char* transcript_dir,
                      uint64_t log_bytes_to_read, bool full_logging_to_other_dest_dir,
                      bool start_demuxing, bool feeder_supports_version_information,
                      const char* act_like_version, const char*, bool* UL_support_present,
                      bool* UL_init_error, char** UL_init_error_str,
                      uint64_t* WriteAfterPauseBytesUsed_addr, uint64_t* WriteAfterPauseBuf_addr,
                      char** version, int32_t* checker_port) {
  // Between the turns of another request's reads (a run's included) the
  // set-up, the log and the transcript are that request's: an Init there
  // would tear them down under it, and waiting for it inside its own wait
  // could never end. Refused in the reply, changing nothing; the debugger
  // may ask again once that request is done. Support is answered as known:
  // the refusal says nothing about the kernel.
  if (Vantrel::RunHold::held() || requests_going > 0) {
    *UL_support_present = current_setup == nullptr || current_setup->supportPresent;
    *UL_init_error = true;
    gen_free_hook(*UL_init_error_str);
    *UL_init_error_str = gen_strdup(Vantrel::RunHold::held() ? kInitDuringRun : kInitDuringWait);
    *checker_port = openCheckerPort();
    return;
  }
  RequestHold hold(this, true);
  // No request holds the set-up this one replaces (it would have refused
  // this Init): it goes now, with its log and its transcript.
  current_setup.reset();
  demuxResetProcessState();
  init_going = true;
  ++inits_begun;

  const char* trace_dir = trace_dest_dir;
  const char* record_dir = transcript_dir;

  // Full logging keeps everything beside the other outputs.
  if (full_logging_to_other_dest_dir) {
    xswitch_values[XSW_VantrelKernelRecordLog] = 1;
    kernelRecordLogClose();
    char* path = gen_path_join(other_dest_dir, "vantrel_kernel_records.log");
    kernelRecordLogStart(path);
    gen_free_hook(path);
    trace_dir = other_dest_dir;
    record_dir = other_dest_dir;
  }

  // The feeder is connected once per debugger connection.
  if (memReader_ == nullptr)
    memReader_ =
        VantrelMemReader::connect(this, ul_feeder_port, feeder_supports_version_information);

  // The transcript, so that this set-up can be replayed.
  if (given(record_dir))
    recordTranscriptInputs(record_dir, other_dest_dir, &target_state, hvs_args.count,
                           hvs_args.data, act_like_version, log_bytes_to_read);

  // The set-up itself; a refusal is answered in the reply.
  bool ready = vantrel()->init(&target_state, trace_dir, other_dest_dir,
                               static_cast<int64_t>(log_bytes_to_read), hvs_args.count,
                               hvs_args.data, UL_support_present, UL_init_error,
                               UL_init_error_str, WriteAfterPauseBytesUsed_addr,
                               WriteAfterPauseBuf_addr, record_dir, act_like_version, version);
  init_going = false;
  auto made = std::make_shared<DemuxSetUp>(this, ready, *UL_support_present,
                                           full_logging_to_other_dest_dir, given(record_dir));
  // A debugger that left meanwhile takes its set-up along at once.
  if (!isDown()) {
    current_setup = made;
    initSucceeded_ = ready;
    makeCurrent();
  }
  made.reset();

  // A requested run starts after this loop turn; a refusal leaves the flag
  // alone. The checker gets its port either way.
  if (ready && current_setup != nullptr && start_demuxing) {
    demux_requested = true;
    demuxAsked_ = true;
  }
  *checker_port = openCheckerPort();
}

void VantrelSTP::Demux() {
  // Whether there is a set-up to run is decided when the run is due: an
  // Init still on its way may make one.
  if (!initSucceeded_) {
    refuseDemux(this, kDemuxWithoutInit);
    return;
  }
  demux_requested = true;
  demuxAsked_ = true;
}

void VantrelSTP::GetLogRanges(bool read_first, bool read_last, bool just_unread_ranges,
                              bool just_kernel, uint64_t log_bytes_to_read, char** ranges) {
  // A set-up an Init is still making is no one's yet: nothing to answer.
  if (init_going) return;
  std::shared_ptr<DemuxSetUp> setUp = current_setup;
  if (setUp == nullptr) return;
  // Read through the channel whose feeder serves the set-up's target; the
  // replies are no part of the transcript.
  VantrelSTP* channel = setUp->maker;
  RequestHold hold(channel, false);
  // The debugger waits for this answer, so a pause must not hold its reads.
  // The pause is back afterwards, unless the debugger said otherwise
  // meanwhile.
  bool was_paused = channel->paused_;
  const uint32_t requests = channel->pauseRequests_;
  channel->paused_ = false;
  vantrel()->getLogRanges(read_first, read_last, just_unread_ranges, just_kernel,
                          log_bytes_to_read, ranges);
  if (channel->pauseRequests_ == requests) channel->paused_ = was_paused;
}

void VantrelSTP::GetELFPaths(uint64_t, const char* kernel_chunk_filename,
                             const char* results_filename) {
  getELFPaths(kernel_chunk_filename, results_filename);
}

void VantrelSTP::DemuxAbort() {
  ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
  while (!isDown() && proxy != nullptr && proxy->isAlive()) demuxTurnEventLoop();
  Vantrel::finish();
  std::exit(0);
}

void VantrelSTP::DemuxSetPaused(bool paused) {
  paused_ = paused;
  ++pauseRequests_;
}

void VantrelSTP::requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) {
  if (memReader_ == nullptr) {
    deliverMemoryReply(0, nullptr);
    return;
  }
  memReader_->sendMemoryRequest(aid, uniquifier, range);
}

void VantrelSTP::waitForMemory(VantrelMemRequest* request) {
  // Once the debugger or the router is gone, no reply and no end of the
  // pause can come.
  for (;;) {
    if (request->filled && !paused_) return;
    ServiceRouter_Proxy* proxy = ServiceRouter_Proxy::globalIfAny();
    if (isDown() || proxy == nullptr || !proxy->isAlive()) return;
    demuxTurnEventLoop();
  }
}

void VantrelSTP::printMessage(bool isError, const char* text) {
  if (isDisconnected()) {
    VantrelIO::printMessage(isError, text);
    return;
  }
  STPStatus status;
  send_PrintToCommandPane(isError, text != nullptr ? text : "", false, getRetryHandler(), &status);
  if (status.code != STP_STATUS_OK) {
    VantrelIO::printMessage(isError, text);
    return;
  }
  // Any message may be the last word before the process ends: see it
  // leave instead of waiting for the next loop turn.
  STPTransport* transport = getTransport();
  for (int32_t i = 0; transport != nullptr && transport->hasQueuedOutput(); ++i) {
    if (i == kFlushAttempts) {
      VantrelIO::printMessage(isError, text);
      return;
    }
    STPStatus written;
    transport->handleWrite(&written);
    if (written.code != STP_STATUS_OK) {
      VantrelIO::printMessage(isError, text);
      return;
    }
    if (transport->hasQueuedOutput()) plat::sleep_ms(kFlushStepMs);
  }
}

bool VantrelSTP::isDisconnected() { return isDown(); }

STPSpecClass* VantrelSTP::onConnectionDown() {
  withdrawSetUp();
  withdrawAsCurrent();
  return Vantrel_demuxer_Impl::onConnectionDown();
}

void demuxServeRequest() {
  auto* service = dynamic_cast<VantrelSTP*>(vantrel_current_io);
  if (service == nullptr) demuxFatalError("No connection to debug server after initialization");
  // A run is a debugger's own: only the maker of the current set-up, when
  // it asked, has one. Held until it is answered (answering turns the
  // loop, where it may leave).
  VantrelSTP* maker = nullptr;
  std::unique_ptr<STPSpecClassRef> makerHold;
  const char* makerRefusal = nullptr;
  {
    std::shared_ptr<DemuxSetUp> setUp = VantrelSTP::currentSetUp();
    if (setUp != nullptr && setUp->maker->demuxAsked_ && !setUp->maker->isDown()) {
      maker = setUp->maker;
      makerHold = std::make_unique<STPSpecClassRef>(maker);
      // A set-up is demuxed once: its log's chunks, the outputs and the
      // transcript are the first run's; a further run takes a fresh Init.
      if (!setUp->ready)
        makerRefusal = kDemuxWithoutInit;
      else if (setUp->demuxed)
        makerRefusal = kDemuxAgain;
    }
    if (maker != nullptr && makerRefusal == nullptr) {
      setUp->demuxed = true;
      // The run reads through the channel of the set-up's maker.
      RequestHold run(maker, true);
      vantrel_primary_instance->demux();
      // Reads the run asked for and never took (a prefetch beyond a read
      // budget, a read its departed debugger left) belong to no one now:
      // their replies are neither recorded nor given to a later request.
      maker->abandonRequests();
      reportTimingAdjustment();
    }
    // The run lets go of its set-up as it ends: answering turns the loop,
    // where an Init may replace it with its own log and transcript.
  }
  auto answer = [maker, makerRefusal](VantrelSTP* c) {
    if (c == maker && makerRefusal == nullptr) {
      STPStatus status;
      c->send_DemuxDone(true, c->getRetryHandler(), &status);
      return;
    }
    if (c == maker) {
      refuseDemux(c, makerRefusal);
      return;
    }
    // Another debugger's set-up, or none, is current: one whose own Init
    // succeeded had a set-up, which a later Init (another's, a refused one
    // of its own, or one gone with its debugger) took the place of.
    refuseDemux(c, c->initSucceeded_ ? kDemuxReplaced : kDemuxWithoutInit);
  };
  // Every debugger that asked up to now and is still there (a request that
  // came while the run went on included) is answered; one that has gone is
  // not, nor is anyone in its place. A request from here on asks for the
  // next run.
  HeldChannels channels;
  std::vector<VantrelSTP*> asked;
  for (VantrelSTP* c : channels.list()) {
    if (!c->demuxAsked_) continue;
    c->demuxAsked_ = false;
    asked.push_back(c);
  }
  demux_requested = false;
  for (VantrelSTP* c : asked) answer(c);
}
