// The recorded transcript of a live set-up, and its replay.
#pragma once

#include "demux/vantrel_io.h"

class VantrelTranscript : public VantrelIO {
 public:
  VantrelTranscript() = default;
  ~VantrelTranscript() override = default;

  // Runs the recorded set-up and demux from replayDir, writing the outputs
  // into destDir.
  void replay(const char* replayDir, const char* destDir);

  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override;
  void waitForMemory(VantrelMemRequest* request) override;
};
