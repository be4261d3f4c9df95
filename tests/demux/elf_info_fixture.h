// Image-information objects for the demux tests, built without the history
// output and with a patch table given by the test.
#pragma once
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "base/memory/indgen.h"
#include "demux/images/demux_elf_info.h"
#include "switch_scope.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace demuxtest {

template <typename T>
struct ValueScope {
  ValueScope(T* where, T value) : where(where), saved(*where) { *where = value; }
  ~ValueScope() { *where = saved; }
  T* where;
  T saved;
};

// Blocks a test gave set_patches: the test owns them, not the image.
inline std::set<const DTraceInstBlock*>& test_blocks() {
  static std::set<const DTraceInstBlock*> blocks;
  return blocks;
}

struct ImageDeleter {
  void operator()(DemuxELFInfo* info) const {
    for (uint32_t i = 0; i < info->patchCount; ++i)
      if (test_blocks().count(info->patches[i].block) != 0) info->patches[i].block = nullptr;
    delete info;
  }
};

using ImagePtr = std::unique_ptr<DemuxELFInfo, ImageDeleter>;

inline ImagePtr make_image(const char* path = "/fixture/prog", bool rewindor = false) {
  SwitchScope nohvs(XSW_VantrelCreatesHvsFile, 0);
  return ImagePtr(new DemuxELFInfo(path, rewindor));
}

// Gives the image these patches, in this order; descriptions are copied
// with a zeroed tail as the table reader keeps them.
struct PatchSpec {
  uint64_t start;
  uint64_t end;
  uint32_t kind;
  uint32_t flags = 0;
  DTraceInstBlock* block = nullptr;
  std::vector<uint8_t> data = {};
};

inline void set_patches(DemuxELFInfo* info, const std::vector<PatchSpec>& specs) {
  info->patches = static_cast<PatchEntry*>(gen_alloc_hook(
      static_cast<int64_t>(specs.size() + 1), sizeof(PatchEntry)));
  info->patchCount = info->patchCapacity = static_cast<uint32_t>(specs.size());
  for (size_t i = 0; i < specs.size(); ++i) {
    PatchEntry& e = info->patches[i];
    e = {specs[i].start, specs[i].end, specs[i].kind, specs[i].flags, nullptr, specs[i].block};
    if (specs[i].block != nullptr) test_blocks().insert(specs[i].block);
    if (!specs[i].data.empty()) {
      e.data = static_cast<uint8_t*>(
          gen_alloc_hook(static_cast<int64_t>(specs[i].data.size() + 16), 1));
      std::memcpy(e.data, specs[i].data.data(), specs[i].data.size());
    }
  }
}

}  // namespace demuxtest
