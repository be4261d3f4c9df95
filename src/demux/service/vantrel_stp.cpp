// The debugger's requests: the service factory and the VantrelSTP handlers.
#include "demux/service/vantrel_stp.h"

#include <cstdlib>

#include "base/files/genpath.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_kernel_log.h"
#include "demux/io/vantrel_memreader.h"
#include "demux/io/vantrel_transcript.h"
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

}  // namespace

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
  if (transcriptOn_) closeTranscriptRecording();
  delete memReader_;
  memReader_ = nullptr;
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
  // Between the turns of a run's reads the set-up, the log and the
  // transcript are the run's: an Init there would tear them down under it.
  // Refused in the reply, changing nothing; the debugger may ask again
  // once the run is done.
  if (Vantrel::RunHold::held()) {
    *UL_init_error = true;
    gen_free_hook(*UL_init_error_str);
    *UL_init_error_str = gen_strdup(
        "Init request refused: a demux is running. Send it again once the demux is done.");
    *checker_port = static_cast<int32_t>(startCheckerListener());
    return;
  }

  const char* trace_dir = trace_dest_dir;
  const char* record_dir = transcript_dir;

  // Full logging keeps everything beside the other outputs.
  if (full_logging_to_other_dest_dir) {
    xswitch_values[XSW_VantrelKernelRecordLog] = 1;
    kernelRecordLogClose();
    char* path = gen_path_join(other_dest_dir, "vantrel_kernel_records.log");
    kernelRecordLogStart(path);
    gen_free_hook(path);
    vantrel()->ownKernelRecordLog();
    trace_dir = other_dest_dir;
    record_dir = other_dest_dir;
  }

  // The feeder is connected once per debugger connection.
  if (memReader_ == nullptr)
    memReader_ =
        VantrelMemReader::connect(this, ul_feeder_port, feeder_supports_version_information);

  // The transcript, so that this set-up can be replayed.
  if (given(record_dir)) {
    recordTranscriptInputs(record_dir, other_dest_dir, &target_state, hvs_args.count,
                           hvs_args.data, act_like_version);
    transcriptOn_ = true;
  }

  // The set-up itself; a refusal is answered in the reply.
  bool ready = vantrel()->init(&target_state, trace_dir, other_dest_dir,
                               static_cast<int64_t>(log_bytes_to_read), hvs_args.count,
                               hvs_args.data, UL_support_present, UL_init_error,
                               UL_init_error_str, WriteAfterPauseBytesUsed_addr,
                               WriteAfterPauseBuf_addr, record_dir, act_like_version, version);
  initSucceeded_ = ready;

  // A requested run starts after this loop turn; a refusal leaves the flag
  // alone. The checker gets its port either way.
  if (ready) demux_requested = start_demuxing;
  *checker_port = static_cast<int32_t>(startCheckerListener());
}

void VantrelSTP::Demux() {
  // A set-up that left with the debugger that made it is gone too.
  if (!initSucceeded_ || demux_log_metadata == nullptr) {
    // Nothing is set up to demux: answer at once rather than run on no
    // log at all.
    gen_warning("Demux request ignored: no Init has succeeded on this connection.");
    STPStatus status;
    send_DemuxDone(false, getRetryHandler(), &status);
    return;
  }
  demux_requested = true;
}

void VantrelSTP::GetLogRanges(bool read_first, bool read_last, bool just_unread_ranges,
                              bool just_kernel, uint64_t log_bytes_to_read, char** ranges) {
  // The debugger waits for this answer, so a pause must not hold its reads.
  bool was_paused = paused_;
  paused_ = false;
  vantrel()->getLogRanges(read_first, read_last, just_unread_ranges, just_kernel,
                          log_bytes_to_read, ranges);
  paused_ = was_paused;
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

void VantrelSTP::DemuxSetPaused(bool paused) { paused_ = paused; }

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
  // An error may be the last word before the process ends: see it leave
  // instead of waiting for the next loop turn.
  STPTransport* transport = getTransport();
  for (int32_t i = 0; isError && transport != nullptr && transport->hasQueuedOutput(); ++i) {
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
  withdrawAsCurrent();
  return Vantrel_demuxer_Impl::onConnectionDown();
}
