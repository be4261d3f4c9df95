// Records a transcript from a memory image, as a live set-up would from the
// memory feeder: the image answers the reads, and the set-up and the demux
// run through the transcript writer.
//
//   scenario_recorder IMAGE OTHER_DIR OUT_DIR [-flat] [-act_like TEXT] [-ide DIR]
//                     [HVS_ARG...]
//
// -ide names the IDE installation directory the request carries (where the
// history writer is loaded from).
// IMAGE is a "memory.img" of tools/gen_demux_scenario.py. The description
// is "info.list" of OTHER_DIR (with -flat, the request itself carries it,
// marked as a flat log). OUT_DIR receives "demux_inputs.json",
// "demux_inputs.mem", the copy of "info.list" and the run's outputs. Prints
// the set-up's reply fields, then each read as "read AID UNIQUIFIER ADDRESS
// SIZE", then the messages of the run.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "image_io.h"
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "demux/io/vantrel_transcript.h"
#include "demux/program/demux_info_list.h"
#include "demux/program/vantrel.h"

namespace {

const char* text_or(const char* s, const char* none) { return s != nullptr ? s : none; }

}  // namespace

int main(int argc, char** argv) {
  vantrelStartup(argv[0]);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: scenario_recorder IMAGE OTHER_DIR OUT_DIR [-flat] [-act_like TEXT] "
                 "[HVS_ARG...]\n");
    return 2;
  }
  const char* other_dir = argv[2];
  const char* out_dir = argv[3];
  bool flat = false;
  const char* act_like = nullptr;
  const char* ide_dir = nullptr;
  std::vector<const char*> hvs_args;
  for (int i = 4; i < argc; ++i) {
    if (std::string_view(argv[i]) == "-flat") {
      flat = true;
    } else if (std::string_view(argv[i]) == "-act_like" && i + 1 < argc) {
      act_like = argv[++i];
    } else if (std::string_view(argv[i]) == "-ide" && i + 1 < argc) {
      ide_dir = argv[++i];
    } else {
      hvs_args.push_back(argv[i]);
    }
  }

  auto* io = new demuxtest::VantrelImageIO(argv[1]);
  if (!io->error().empty()) {
    std::fprintf(stderr, "scenario_recorder: %s\n", io->error().c_str());
    return 2;
  }

  // The debugger's description of the target, as an Init request carries it.
  DemuxTargetState request;
  std::string info_list = std::string(other_dir) + "/info.list";
  DemuxTargetState_loadInfoList(&request, info_list.c_str());
  request.flat_log = flat;
  if (ide_dir != nullptr) {
    gen_free_hook(request.IDE_install_dir);
    request.IDE_install_dir = gen_strdup(ide_dir);
  }

  recordTranscriptInputs(out_dir, other_dir, &request, static_cast<int32_t>(hvs_args.size()),
                         hvs_args.data(), act_like);
  bool ul_support = false;
  bool ul_error = false;
  char* ul_error_text = nullptr;
  uint64_t bytes_used_addr = 0;
  uint64_t buf_addr = 0;
  char* version = nullptr;
  bool ready =
      io->vantrel()->init(&request, out_dir, other_dir, -1, static_cast<int32_t>(hvs_args.size()),
                          hvs_args.data(), &ul_support, &ul_error, &ul_error_text, &bytes_used_addr,
                          &buf_addr, out_dir, act_like, &version);
  std::printf("init %s support %d error %d text \"%s\" wap 0x%llx 0x%llx version %s\n",
              ready ? "ready" : "refused", ul_support ? 1 : 0, ul_error ? 1 : 0,
              text_or(ul_error_text, ""), static_cast<unsigned long long>(bytes_used_addr),
              static_cast<unsigned long long>(buf_addr), text_or(version, "(none)"));
  gen_free_hook(ul_error_text);
  gen_free_hook(version);
  if (ready) io->vantrel()->demux();
  for (const demuxtest::ImageRequest& r : io->requests)
    std::printf("read %llu %u 0x%llx %d\n", static_cast<unsigned long long>(r.aid), r.uniquifier,
                static_cast<unsigned long long>(r.address), r.size);
  for (const demuxtest::Printed& p : io->printed) std::printf("%s\n", p.text.c_str());
  Vantrel::finish();
  closeTranscriptRecording();
  delete io;
  return ready ? 0 : 1;
}
