// The transcript replay.
#include "demux/vantrel_transcript.h"

#include "demux/vantrel.h"

void VantrelTranscript::replay(const char*, const char*) {
  demuxFatalError("VantrelTranscript::replay is not built yet");
}
