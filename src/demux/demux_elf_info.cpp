// Executable image information: the path-keyed cache of DemuxELFInfo
// objects, their construction, and the set-up that reads the image's
// logging routines and register tables.
#include "demux/demux_elf_info.h"

#include <cstring>
#include <map>
#include <string>

#include "base/memory/indgen.h"
#include "history/hvs_write.h"
#include "switches/xswitch.h"
#include "switches/xswitch_index.h"

namespace {

// Keeps one information object per distinct path string, so that repeated requests for an image
// share the same pointer. getDemuxELFInfo creates the object on a miss, while findDemuxELFInfo
// searches the existing ones by file name without directories. Construction takes the next number
// from this counter as the image id and makes a private copy of the path. The destructor releases
// that copy together with the tables and linked lists hung on the object.
uint32_t g_next_image_id = 0;

// Objects are never freed; the map itself goes at exit.
std::map<std::string, DemuxELFInfo*> g_elf_infos;

char* copy_path(const char* s) {
  // A null path becomes an empty string, so the object's path can be walked by base_name without a
  // check.
  if (s == nullptr) s = "";
  size_t n = std::strlen(s) + 1;
  char* out = static_cast<char*>(gen_alloc_hook(static_cast<int64_t>(n), 1));
  std::memcpy(out, s, n);
  return out;
}

// Returns a pointer into the argument, not a copy, so it lives as long as the path does. Both
// separators count: "a/b\c" gives "c", and a path ending in a separator gives "".
const char* base_name(const char* path) {
  if (path == nullptr) return "";
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

}  // namespace

DemuxELFInfo::DemuxELFInfo(const char* file, bool rewindor)
    : imageId(g_next_image_id++),
      textRanges(nullptr),
      useCount(0),
      initDone(false),
      initResult(false),
      path(copy_path(file)),
      pathStringIndex(0),
      hasEntryPatches(false),
      rewindorSupport(rewindor),
      regSaveRanges(nullptr),
      regSaveNames(nullptr),
      regSaveCount(0),
      regClobbers(nullptr),
      regClobberCount(0),
      checksumRead(false),
      hasChecksum(false),
      checksum(0),
      checksumAddress(0),
      mallocInfo(nullptr),
      patches(nullptr),
      patchCount(0),
      patchCapacity(0),
      feeProcs(nullptr),
      feeProcCount(0),
      setjmpProc(nullptr),
      longjmpProc(nullptr),
      feeEntryRoutine(),
      feeExitRoutine(),
      allocRoutines(),
      feeEsStart(0),
      feeEsEnd(0),
      descriptorCache(),
      breakdotsBuilt(false),
      breakdots(nullptr),
      breakdotCount(0),
      breakdotCapacity(0),
      basicBlockCache(),
      debugBreakAddress(0) {
  // Runs in the body because it needs the finished path copy; with the switch off the index stays
  // 0.
  if (xswitch_values[XSW_VantrelCreatesHvsFile] != 0)
    HVSWrite_GetStringTableIndex(path, 1, &pathStringIndex);
}

DemuxELFInfo::~DemuxELFInfo() {
  // The strings go before the array that holds their pointers.
  for (int32_t i = 0; i < regSaveCount; ++i) gen_free_hook(regSaveNames[i]);
  gen_free_hook(regSaveNames);
  gen_free_hook(regSaveRanges);
  for (uint64_t i = 0; i < regClobberCount; ++i) gen_free_hook(regClobbers[i].registers);
  gen_free_hook(regClobbers);
  gen_free_hook(mallocInfo);
  for (uint32_t i = 0; i < patchCount; ++i) gen_free_hook(patches[i].data);
  gen_free_hook(patches);
  gen_free_hook(feeProcs);
  gen_free_hook(breakdots);
  for (BasicBlockInfo* head : basicBlockCache) {
    while (head != nullptr) {
      BasicBlockInfo* next = head->next;
      gen_free_hook(head);
      head = next;
    }
  }
  while (textRanges != nullptr) {
    DemuxTextRange* next = textRanges->next;
    gen_free_hook(textRanges->path);
    gen_free_hook(textRanges);
    textRanges = next;
  }
  gen_free_hook(path);
}

// The flag counts on the first request for a path; later calls get the existing object with its
// first setting.
DemuxELFInfo* getDemuxELFInfo(const char* path, bool rewindorSupport) {
  std::string key = path != nullptr ? path : "";
  auto it = g_elf_infos.find(key);
  if (it != g_elf_infos.end()) return it->second;
  auto* info = new DemuxELFInfo(key.c_str(), rewindorSupport);
  g_elf_infos.emplace(key, info);
  return info;
}

DemuxELFInfo* findDemuxELFInfo(const char* baseName) {
  if (baseName == nullptr) baseName = "";
  DemuxELFInfo* found = nullptr;
  for (const auto& [key, info] : g_elf_infos) {
    if (std::strcmp(base_name(info->path), baseName) != 0) continue;
    // Two images with the same file name, such as /a/x and /b/x, make "x" ambiguous, which is
    // answered like no match.
    if (found != nullptr) return nullptr;
    found = info;
  }
  return found;
}
