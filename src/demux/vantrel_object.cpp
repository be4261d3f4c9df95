// The demux object's life cycle, the instance pointers, the closing of the
// outputs.
#include "demux/vantrel.h"
#include "demux/vantrel_kernel_log.h"
#include "dtrace/vantrel_dtrace.h"
#include "dtrace/vantrel_profiler.h"
#include "history/hvs_output.h"
#include "history/kavro_decoder.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

Vantrel* vantrel_primary_instance = nullptr;
Vantrel* vantrel_lookahead_instance = nullptr;
Vantrel* vantrel_current_instance = nullptr;

Vantrel::Vantrel() {
  if (xswitch_values[XSW_VantrelKernelRecordLog] != 0 && !kernelRecordLogIsOpen())
    kernelRecordLogOpen("/tmp/vantrel_kernel_records.log");
  if (vantrel_primary_instance == nullptr) {
    vantrel_current_instance = this;
    vantrel_primary_instance = this;
    // Finds a primary, so it creates no further instance.
    vantrel_lookahead_instance = new Vantrel();
  }
}

Vantrel::~Vantrel() {
  vantrel_current_instance = this;
  kernelRecordLogClose();
  if (vantrel_primary_instance == this) {
    vantrel_primary_instance = nullptr;
    Vantrel* lookahead = vantrel_lookahead_instance;
    vantrel_lookahead_instance = nullptr;
    delete lookahead;
    vantrel_current_instance = nullptr;
  } else if (vantrel_current_instance == this) {
    vantrel_current_instance = vantrel_primary_instance;
  }
}

void Vantrel::finish() {
  // The decoders' JSON buffers go out with the history output, on the
  // normal and the fatal path alike.
  Kavro_FinishAllDecoders();
  closeHvsOutput();
  closeDTraceOutput();
  if (xswitch_values[XSW_VantrelBranchCoverage] != 0) profilerFinish();
}

uint64_t Vantrel::uniqueAid(uint64_t aid) { return aid; }

uint64_t Vantrel::uniqueTid(uint64_t tid) { return tid; }

int32_t lookupEntityUID(uint8_t*) { demuxFatalError("lookupEntityUID is not built yet"); }

// Interim bodies until the set-up and the demux run are built.
bool Vantrel::init(DemuxTargetState*, const char*, const char*, int64_t, int32_t,
                   const char* const*, bool*, bool*, char**, uint64_t*, uint64_t*, const char*,
                   const char*, char**) {
  demuxFatalError("Vantrel::init is not built yet");
}

void Vantrel::demux() {}

bool Vantrel::createKernelAddressSpace() { return true; }

char* buildVersionInfo() { demuxFatalError("buildVersionInfo is not built yet"); }

bool checkActLikeVersion(const char*, char**) {
  demuxFatalError("checkActLikeVersion is not built yet");
}
