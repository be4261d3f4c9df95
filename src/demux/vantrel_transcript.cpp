// The transcript replay.
#include "demux/vantrel_transcript.h"

#include "demux/vantrel.h"

// Each method here ends the process through the fatal routine, which finishes the outputs first,
// so no caller regains control or sees memory delivered.
void VantrelTranscript::replay(const char*, const char*) {
  demuxFatalError("VantrelTranscript::replay is not built yet");
}

void VantrelTranscript::requestMemory(uint64_t, uint32_t, VantrelMemRange) {
  demuxFatalError("VantrelTranscript::requestMemory is not built yet");
}

void VantrelTranscript::waitForMemory(VantrelMemRequest*) {
  demuxFatalError("VantrelTranscript::waitForMemory is not built yet");
}
