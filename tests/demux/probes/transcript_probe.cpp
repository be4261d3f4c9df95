// Runs the transcript's paths that end the process, as the program would.
//   transcript_probe replies PATH SIZE...   reads one value of each size from
//                                           the recorded replies at PATH and
//                                           prints it ("none" for no data)
//   transcript_probe record DIR OTHER        records the inputs of a small
//                                           description into DIR (OTHER "-":
//                                           none)
//   transcript_probe replay DIR DEST         replays as "-replay DIR -dest_dir
//                                           DEST" does, printing each read as
//                                           "read AID UNIQUIFIER ADDRESS SIZE"
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/vantrel.h"

namespace {

class ListingTranscript : public VantrelTranscript {
 public:
  void requestMemory(uint64_t aid, uint32_t uniquifier, VantrelMemRange range) override {
    std::printf("read %llu %u 0x%llx %d\n", static_cast<unsigned long long>(aid), uniquifier,
                static_cast<unsigned long long>(range.address), range.size);
    VantrelTranscript::requestMemory(aid, uniquifier, range);
  }
};

int replay(char** argv) {
  demux_replay_mode = true;
  auto* transcript = new ListingTranscript();
  transcript->replay(argv[2], argv[3]);
  delete transcript;
  return 0;
}

int replies(int argc, char** argv) {
  auto* transcript = new VantrelTranscript();
  if (!transcript->openReplies(argv[2])) demuxFatalError("Failed to open %s", argv[2]);
  for (int i = 3; i < argc; ++i) {
    int32_t size = static_cast<int32_t>(std::atoi(argv[i]));
    uint8_t* data =
        transcript->takeMemoryReply(transcript->queueMemoryRequest(2, 0, {0x1000, size}));
    if (data == nullptr) {
      std::printf("none\n");
      continue;
    }
    for (int32_t k = 0; k < size; ++k) std::printf("%02x", data[k]);
    std::printf("\n");
    gen_free_hook(data);
  }
  delete transcript;
  return 0;
}

int record(char** argv) {
  DemuxTargetState state;
  state.allocate(0, 1, 0);
  state.address_spaces[0].kernel = true;
  state.address_spaces[0].executable = gen_strdup("/k.elf");
  const char* other = std::string_view(argv[3]) == "-" ? nullptr : argv[3];
  recordTranscriptInputs(argv[2], other, &state, 0, nullptr, nullptr);
  closeTranscriptRecording();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc >= 3 && std::string_view(argv[1]) == "replies") return replies(argc, argv);
  if (argc == 4 && std::string_view(argv[1]) == "record") return record(argv);
  if (argc == 4 && std::string_view(argv[1]) == "replay") return replay(argv);
  std::fprintf(
      stderr,
      "usage: transcript_probe replies PATH SIZE... | record DIR OTHER | replay DIR DEST\n");
  return 2;
}
