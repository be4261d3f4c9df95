// The target description "info.list" in both forms into a target state, then
// the state through its JSON form and back.
//
// Input: one byte (bit 0: the attribute form only, else the form the file's
// lines choose), then the file.
#include "base/startup/gen_searchdirs.h"
#include "demux/program/demux_info_list.h"
#include "harness.h"
#include "util/json/json.h"

namespace {

// The remapped source roots join the process's search directories: cleared
// before the harness frees what a fatal input left (cleanup runs first).
void forget() { gen_clear_search_dirs(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::init();
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  fuzz::MemFile file(data + 1, size - 1);
  gen_clear_search_dirs();
  fuzz::guarded(
      [&] {
        DemuxTargetState state;
        if ((mode & 1) != 0)
          DemuxTargetState_loadInfoListAttributes(&state, file.path());
        else
          DemuxTargetState_loadInfoList(&state, file.path());
        JsonValue* json = DemuxTargetState_toJson(&state);
        DemuxTargetState back;
        DemuxTargetState_fromJson(&back, json);
        json_free(json);
      },
      forget);
  gen_clear_search_dirs();
  return 0;
}
