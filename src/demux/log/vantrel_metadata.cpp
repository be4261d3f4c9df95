// The unified log's metadata: layouts from the kernel's ".osa" information,
// the control structure and per-core records read from the target, and the
// chunk descriptors decoded group by group on demand.
#include "demux/log/vantrel_metadata.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "demux/io/vantrel_io.h"
#include "demux/log/vantrel_osa.h"
#include "demux/program/vantrel.h"
#include "demux/program/vantrel_params.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

// Builds the picture of the log that chunk readers walk: where the chunk descriptors lie, how
// their fields are laid out, and each core's newest chunks and aperture. ULMetaData::init takes
// struct layouts from the kernel ELF file, applies them to bytes read from the target, and must
// succeed before descriptors are asked for. Descriptors are then fetched in groups, by a queued
// request and a later reply, and cached in one array whose entries point at each other.
// FlatLogMetaData fills the same fields from two ELF sections and presents the log as two
// ready-made descriptors.
constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kMagic = 0x9DFD2915;
constexpr int32_t kLatestLogVersion = 4;
// Must stay a power of two, because group starts are found by masking the index with kGroupSize -
// 1.
constexpr uint32_t kGroupSize = 16;
constexpr int32_t kFailureReasonBytes = 256;
// The whole array is read as one request, whose size is a 32-bit count.
constexpr uint64_t kLargestRead = 0x7FFFFFFF;

// Indexes of ULMetaData::layout.
enum : int32_t {
  kKernelFirst,
  kCoreOlder,
  kCoreNewer,
  kBytesUsed,
  kHasKernelEvents,
  kBeginTime,
  kDiscontinuity,
  kInvalidationMarker,
  kFlag13,
};

// Only queues the read; the returned id is what takeMemoryReply needs to collect the bytes. The
// split lets prefetchDescriptorGroup ask early and getChunkDescriptor collect later.
int32_t request(VantrelMemRange range) {
  return vantrel_current_io->queueMemoryRequest(demux_kernel_aid, demux_kernel_uniquifier, range);
}

// Queues and collects in one step. Null means the read failed; otherwise the caller owns the block
// and releases it with gen_free_hook.
uint8_t* read_target(uint64_t address, int32_t size) {
  return vantrel_current_io->takeMemoryReply(request({address, size}));
}

// The channel's debugger has gone: no read yields data any more. What
// reads for it then ends quietly instead of taking the missing data for a
// broken log.
bool debugger_gone() {
  return vantrel_current_io != nullptr && vantrel_current_io->isDisconnected();
}

// The set-up of a debugger that has gone is refused, with nothing fatal.
void refuse_for_departed_debugger(bool* outInitError, char** outErrorText) {
  *outInitError = true;
  // An earlier text is released first, so outErrorText must already hold null or an owned string,
  // as both init methods arrange at their start.
  gen_free_hook(*outErrorText);
  *outErrorText = gen_strdup("Init abandoned: the debugger has gone.");
}

// The size of a struct of the ".osa" information; a struct that is missing
// or has no usable size cannot be read.
int32_t struct_size_or_die(const Vantrel_OSA& osa, const char* name) {
  int32_t size = osa.typeSize(name);
  if (size < 1) ERROR_EXIT(-1, "Failed to find the size of struct %s.", name);
  return size;
}

// A member's layout; false when the ".osa" information has no such member.
// A member that would be read from outside its struct is a damaged image.
bool member_layout(const Vantrel_OSA& osa, const char* type, int32_t typeSize, const char* member,
                   ULFieldLayout* out) {
  VantrelOsaMember m;
  if (!osa.memberOffsetSize(type, member, &m)) return false;
  // Only sizes the reader takes are read at all; others answer all ones.
  bool readable = m.size == 1 || m.size == 2 || m.size == 4 || m.size == 8;
  // An 8-byte member at offset 60 of a 64-byte struct would end at 68 and is refused. When the
  // member is missing altogether, the function returns earlier and leaves out unchanged.
  if (m.offset < 0 || (readable && m.offset + m.size > typeSize))
    ERROR_EXIT(-1, "Member %s of struct %s lies outside the struct.", member, type);
  out->offset = static_cast<uint32_t>(m.offset);
  out->size = static_cast<uint32_t>(m.size);
  return true;
}

void member_or_die(const Vantrel_OSA& osa, const char* type, int32_t typeSize, const char* member,
                   ULFieldLayout* out, const char* missing) {
  if (!member_layout(osa, type, typeSize, member, out)) ERROR_EXIT(-1, "%s", missing);
}

// Fills one cache entry from its raw bytes. The bytes must span a full descriptor stride, since
// the layouts were checked against that size.
void decode_descriptor(ULMetaData* md, ChunkDescriptor* d, const uint8_t* bytes) {
  const ULFieldLayout* l = md->layout;
  d->kernelFirst = readTargetField(bytes, l[kKernelFirst]);
  d->beginTime = readTargetField(bytes, l[kBeginTime]);
  d->coreOlder = readTargetField(bytes, l[kCoreOlder]);
  d->coreNewer = readTargetField(bytes, l[kCoreNewer]);
  d->bytesUsed = static_cast<uint32_t>(readTargetField(bytes, l[kBytesUsed]));
  d->discontinuity = readTargetField(bytes, l[kDiscontinuity]) != 0;
  d->invalidationMarker = readTargetField(bytes, l[kInvalidationMarker]) != 0;
  // An absent field has size 0, which readTargetField would answer with all ones and so turn the
  // flag on; the test prevents that.
  if (l[kFlag13].size != 0) d->flag13 = readTargetField(bytes, l[kFlag13]) != 0;
  d->hasKernelEvents = readTargetField(bytes, l[kHasKernelEvents]) != 0;
  // The links are resolved to array entries without reading them. A neighbour may therefore still
  // be undecoded, and getChunkDescriptor has to be called on its address before its fields are
  // used.
  d->older = md->descriptorFromAddress(d->coreOlder);
  d->newer = md->descriptorFromAddress(d->coreNewer);
  d->decoded = true;
}

// The index of the descriptor at address; false when the address lies
// outside the array or inside a descriptor (a damaged pointer: read as the
// descriptor it lands in, it would end a chain at whatever that holds).
bool descriptor_index(const ULMetaData* md, uint64_t address, uint64_t* index) {
  // Guards the division below while no stride has been set.
  if (md->descriptorStride <= 0) return false;
  const uint64_t offset = address - md->descriptorArrayAddress;
  const uint64_t stride = static_cast<uint64_t>(md->descriptorStride);
  // With the array at 0x1000 and a stride of 88, 0x1058 gives offset 88 and index 1, while 0x1060
  // gives offset 96, remainder 8, and is refused. An address just below the array wraps to a huge
  // offset, whose index fails the count test.
  if (offset % stride != 0) return false;
  *index = offset / stride;
  return *index < md->numDescriptors;
}

// A count of zero or less still allocates one element, so element 0 exists even when there are no
// cores; the flat log's init writes to it unconditionally.
template <typename T>
T* alloc_array(int64_t count) {
  return static_cast<T*>(gen_alloc_hook(static_cast<uint64_t>(count > 0 ? count : 1), sizeof(T)));
}

}  // namespace

// Assembles the value byte by byte, so neither the host's byte order nor the alignment matters.
// The caller must make sure that the field lies within bytes.
uint64_t readTargetField(const uint8_t* bytes, ULFieldLayout field) {
  int32_t size = static_cast<int32_t>(field.size);
  if (size != 1 && size != 2 && size != 4 && size != 8) return kAllOnes;
  const uint8_t* p = bytes + field.offset;
  uint64_t value = 0;
  for (int32_t i = 0; i < size; ++i) {
    // For the two bytes 12 34 (hex), a big-endian target shifts the first by 8 and yields 0x1234;
    // a little-endian one shifts the second and yields 0x3412.
    int32_t shift = demux_target_big_endian != 0 ? 8 * (size - 1 - i) : 8 * i;
    value |= static_cast<uint64_t>(p[i]) << shift;
  }
  return value;
}

// Keeps its own copy of the path. A null path is accepted here and becomes a fatal error only in
// init.
ULMetaData::ULMetaData(const char* path)
    : kernelElfPath(path != nullptr ? gen_strdup(path) : nullptr) {}

ULMetaData::~ULMetaData() {
  gen_free_hook(newestKernel);
  gen_free_hook(newestTask);
  gen_free_hook(apertures);
  gen_free_hook(descriptors);
  gen_free_hook(kernelElfPath);
}

// The per-core arrays, zeroed, replacing those of an earlier set-up.
void ULMetaData::allocPerCore(int32_t cores) {
  numCores = cores;
  gen_free_hook(newestKernel);
  gen_free_hook(newestTask);
  gen_free_hook(apertures);
  newestKernel = alloc_array<uint64_t>(cores);
  newestTask = alloc_array<uint64_t>(cores);
  apertures = alloc_array<Aperture>(cores);
}

// Works in stages: the globals struct, the per-core records, the write-after-pause buffer, then
// the descriptor layout and array. Missing support leaves outSupportPresent false, with a text
// only when the section is absent. Conditions the caller can report set outInitError, and damaged
// or unreadable data ends the process.
void ULMetaData::init(int32_t cores, bool* outSupportPresent, bool* outInitError,
                      char** outErrorText, uint64_t* outWapUsedAddress,
                      uint64_t* outWapBufferAddress) {
  *outSupportPresent = false;
  *outInitError = false;
  *outErrorText = nullptr;
  *outWapUsedAddress = kAllOnes;
  *outWapBufferAddress = kAllOnes;
  if (kernelElfPath == nullptr) ERROR_EXIT(-1, "No kernel ELF file found.");

  Vantrel_OSA osa(kernelElfPath);
  if (!osa.hasOsa() && osa.openError != 0) {
    // Not a file without the section: one that could not be read now.
    *outInitError = true;
    *outErrorText = gen_asprintf_varargs("Failed to open '%s': %s.", kernelElfPath,
                                         std::strerror(osa.openError));
    return;
  }
  if (!osa.hasOsa()) {
    *outErrorText = gen_asprintf_varargs("'%s' does not contain a .osa section.", kernelElfPath);
    return;
  }
  // A missing symbol comes back as all ones, which here means a kernel without log support rather
  // than an error.
  ulGlobalsAddress = osa.symbolAddress("_MUL1", nullptr);
  *outSupportPresent = ulGlobalsAddress != kAllOnes;
  if (!*outSupportPresent) return;

  const int32_t ul1Size = struct_size_or_die(osa, "_UL1");
  // One snapshot of the globals serves all the reads below. It is owned here, so each early return
  // past this point has to release it.
  uint8_t* globals = read_target(ulGlobalsAddress, ul1Size);
  // The departed debugger must be ruled out before the fatal exit, since both show up as a null
  // reply.
  if (globals == nullptr && debugger_gone())
    return refuse_for_departed_debugger(outInitError, outErrorText);
  if (globals == nullptr) ERROR_EXIT(-1, "Failed to read UL_Globals from kernel memory.\n");
  ULFieldLayout f{};
  // Both helpers leave the member's layout in the shared f, so a value must be read right after
  // its has() succeeds and before the next lookup replaces f. After a failed has(), f still
  // describes an earlier member.
  auto has = [&](const char* member) { return member_layout(osa, "_UL1", ul1Size, member, &f); };
  auto need = [&](const char* member, const char* missing) {
    member_or_die(osa, "_UL1", ul1Size, member, &f, missing);
    return readTargetField(globals, f);
  };

  if (has("_7") && readTargetField(globals, f) != kMagic) {
    gen_free_hook(globals);
    ERROR_EXIT(-1,
               "UL MagicNumber mismatch.\nPlease verify that the executable files you are "
               "debugging match the target.\nSee \"help verify\" for more information.");
  }
  // Three independent signs of failure: _9 is zero, _8 is nonzero or _12 is nonzero. A member the
  // kernel lacks counts as no sign, because has() short-circuits the read.
  bool failed = (has("_9") && readTargetField(globals, f) == 0) ||
                (has("_8") && readTargetField(globals, f) != 0) ||
                (has("_12") && readTargetField(globals, f) != 0);
  if (failed) {
    *outInitError = true;
    // The address is taken from the snapshot, so it has to be fetched before globals is released.
    uint64_t reasonAddress = need("_10", "Failed to find address of FailureReason.");
    gen_free_hook(globals);
    uint8_t* reason = read_target(reasonAddress, kFailureReasonBytes);
    // If the text cannot be read, outErrorText stays null although outInitError is set, so callers
    // must allow for an error without a text.
    if (reason != nullptr) {
      // The target's text need not end within the 256 bytes.
      char* text = static_cast<char*>(gen_alloc_hook(1, kFailureReasonBytes + 1));
      std::memcpy(text, reason, kFailureReasonBytes);
      text[kFailureReasonBytes] = '\0';
      gen_free_hook(reason);
      *outErrorText = text;
    }
    return;
  }
  if (has("_11")) {
    const uint64_t version = readTargetField(globals, f);
    // Versions 3 and 4 pass and switch on demux_log_version3 below; 5 and up are refused. A kernel
    // without the member skips both tests.
    if (version > kLatestLogVersion) {
      gen_free_hook(globals);
      *outInitError = true;
      *outErrorText = gen_asprintf_varargs(
          "History log version (%I64u) is unsupported. The latest version supported by the "
          "debugger is %d.",
          version, kLatestLogVersion);
      return;
    }
    if (version > 2) demux_log_version3 = true;
  }

  descriptorArrayAddress = need("_1", "Failed to find address of descriptor array.");
  numDescriptors = static_cast<uint32_t>(need("_2", "Failed to find num descriptors."));
  chunkSize = static_cast<uint32_t>(need("_3", "Failed to find chunk size."));
  // Optional member: without it the offset is taken as 0.
  chunkDataOffset = has("_16") ? static_cast<uint32_t>(readTargetField(globals, f)) : 0;
  const uint64_t perCpuAddress = need("_5", "Failed to find PerCPU array.");
  // Also the distance between neighbouring per-core records: core 2 of 64-byte records is read at
  // the array's address plus 128.
  const int32_t ul3Size = struct_size_or_die(osa, "_UL3");
  ULFieldLayout kernelField{}, taskField{}, startField{}, endField{};
  member_or_die(osa, "_UL3", ul3Size, "_1", &kernelField, "Failed to find NewestKernel in PerCPU.");
  member_or_die(osa, "_UL3", ul3Size, "_2", &taskField, "Failed to find NewestTask in PerCPU.");
  member_or_die(osa, "_UL3", ul3Size, "_3", &startField, "Failed to find ApertureStart in PerCPU.");
  member_or_die(osa, "_UL3", ul3Size, "_4", &endField, "Failed to find ApertureEnd in PerCPU.");

  allocPerCore(cores);
  // Opposite extremes, so that the first core's aperture replaces both; the loop then widens the
  // pair to the union of all cores.
  apertureLow = kAllOnes;
  apertureHigh = 0;
  for (int32_t i = 0; i < cores; ++i) {
    uint64_t at = perCpuAddress + static_cast<uint64_t>(i) * static_cast<uint64_t>(ul3Size);
    uint8_t* perCpu = read_target(at, ul3Size);
    if (perCpu == nullptr) {
      gen_free_hook(globals);
      if (debugger_gone()) return refuse_for_departed_debugger(outInitError, outErrorText);
      ERROR_EXIT(-1, "Failed to read PerCPU from kernel memory.\n");
    }
    newestKernel[i] = readTargetField(perCpu, kernelField);
    newestTask[i] = readTargetField(perCpu, taskField);
    // The target's end is inclusive and the stored one exclusive: an end of 0x1FFF is kept as
    // 0x2000.
    apertures[i] = {readTargetField(perCpu, startField), readTargetField(perCpu, endField) + 1};
    gen_free_hook(perCpu);
    if (apertures[i].start < apertureLow) apertureLow = apertures[i].start;
    if (apertures[i].end > apertureHigh) apertureHigh = apertures[i].end;
  }
  // True when core 0's aperture alone covers the range from the lowest start to the highest end,
  // so every other core's aperture lies within it.
  singleAperture =
      cores > 0 && apertures[0].start == apertureLow && apertures[0].end == apertureHigh;

  numDecodableChunks = static_cast<uint32_t>(need("_14", "Failed to find NumDecodableChunks."));
  // Read now, while globals is alive, but used only at the end, when the descriptor array exists.
  const uint64_t oldestDecodable = need("_15", "Failed to find OldestDecodableChunk.");

  if (has("_17")) {
    wapBufferStart = readTargetField(globals, f);
    *outWapBufferAddress = wapBufferStart;
    // Uses its own layout instead of f, because the offset is needed again below after has("_19")
    // may have overwritten f.
    ULFieldLayout used{};
    member_or_die(osa, "_UL1", ul1Size, "_18", &used, "Failed to find WriteAfterPaused.Used.");
    // This is the address of the field in target memory, not its value, so the current value can
    // be read from there later.
    wapUsedAddress = ulGlobalsAddress + used.offset;
    *outWapUsedAddress = wapUsedAddress;
    uint64_t bufferSize = 0;
    if (has("_19")) {
      bufferSize = readTargetField(globals, f);
    } else {
      // Older kernels keep the size in the word after Used.
      ULFieldLayout after{used.offset + 4, used.size};
      // The derived field was not checked by member_layout. With Used at offset 40 and 4 bytes
      // wide, the size sits at 44 and the struct must have at least 48 bytes.
      if (static_cast<uint64_t>(after.offset) + after.size > static_cast<uint64_t>(ul1Size))
        ERROR_EXIT(-1, "Member %s of struct %s lies outside the struct.", "_18", "_UL1");
      bufferSize = readTargetField(globals, after);
    }
    wapBufferEnd = wapBufferStart + bufferSize;
  } else {
    // Without the member, the buffer is located through symbols of its own. Only the object's
    // fields are set on this path; the two address outputs keep all ones.
    wapUsedAddress = osa.symbolAddress("_WAPBU", nullptr);
    uint64_t size = 0;
    wapBufferStart = osa.symbolAddress("_WAPB", &size);
    wapBufferEnd = wapBufferStart + size;
  }
  gen_free_hook(globals);

  // The struct's size doubles as the array stride, so every index and address calculation on
  // descriptors depends on it.
  descriptorStride = struct_size_or_die(osa, "_UL2");
  struct Wanted {
    const char* member;
    int32_t slot;
    // Null marks a member that may be absent; for the others it is the text of the fatal error.
    const char* missing;
  };
  static const Wanted kWanted[] = {
      {"_1", kKernelFirst, "Failed to find offset of KernelFirst field."},
      {"_5", kCoreOlder, "Failed to find offset of CoreOlder field."},
      {"_6", kCoreNewer, "Failed to find offset of CoreNewer field."},
      {"_7", kBytesUsed, "Failed to find offset of BytesUsed field."},
      {"_10", kBeginTime, "Failed to find offset of BeginTime field."},
      {"_11", kDiscontinuity, "Failed to find offset of Discontinuity field."},
      {"_12", kInvalidationMarker, "Failed to find offset of InvalidationMarker field."},
      {"_13", kFlag13, nullptr},
      {"_14", kHasKernelEvents, "Failed to find offset of HasKernelEvents field."},
  };
  for (const Wanted& w : kWanted) {
    ULFieldLayout* slot = &layout[w.slot];
    if (w.missing == nullptr) {
      // Clearing the slot matters on a repeated set-up, where it could still hold an earlier
      // kernel's layout. Size 0 is what decode_descriptor takes as absent.
      if (!member_layout(osa, "_UL2", descriptorStride, w.member, slot)) *slot = {0, 0};
    } else {
      member_or_die(osa, "_UL2", descriptorStride, w.member, slot, w.missing);
    }
  }
  // The count comes from the target: the array must be readable as one
  // request before anything is allocated for it.
  if (static_cast<uint64_t>(numDescriptors) * static_cast<uint64_t>(descriptorStride) >
      kLargestRead)
    ERROR_EXIT(-1, "Too many chunk descriptors (%u of %d bytes).", numDescriptors,
               descriptorStride);
  gen_free_hook(descriptors);
  descriptors = alloc_array<ChunkDescriptor>(numDescriptors);
  // Belongs with the fresh array: left true, it would make readAllDescriptors return without
  // filling the new entries.
  allDescriptorsRead = false;

  if (oldestDecodable == 0) {
    gen_message("No log data to decode.\nAll log memory was used to load applications.\n");
    std::exit(-1);
  }
  // The first descriptor read, so address, count, stride, layout and array must all be in place by
  // now.
  lowerBoundTime = getChunkDescriptor(oldestDecodable)->beginTime;
  if (debugger_gone()) refuse_for_departed_debugger(outInitError, outErrorText);
}

// Address 0 marks the end of a chain and gives null; any other address that is not the start of a
// descriptor is fatal. Nothing is read from the target, so the entry may be undecoded.
ChunkDescriptor* ULMetaData::descriptorFromAddress(uint64_t address) {
  if (address == 0) return nullptr;
  uint64_t index = 0;
  if (!descriptor_index(this, address, &index))
    demuxFatalError("[descriptor_from_addr] addr out of bounds");
  return &descriptors[index];
}

// Queues the read for the group around address without collecting it. The request id is kept in
// the group's first entry, where getChunkDescriptor looks for it.
void ULMetaData::prefetchDescriptorGroup(uint64_t address) {
  uint64_t index = 0;
  if (!descriptor_index(this, address, &index))
    demuxFatalError("[getChunkDescriptor] index out of bounds");
  // Rounds down to a multiple of 16: index 37 belongs to the group starting at 32.
  uint32_t group = static_cast<uint32_t>(index) & ~(kGroupSize - 1);
  ChunkDescriptor* first = &descriptors[group];
  // A group is requested once; a second request would overwrite the id of the reply still to be
  // collected.
  if (first->groupRequested) return;
  // The last group may be short: of 40 descriptors, the group at 32 has 8.
  uint32_t count = numDescriptors - group < kGroupSize ? numDescriptors - group : kGroupSize;
  first->groupRequest = static_cast<uint32_t>(
      request({descriptorArrayAddress + static_cast<uint64_t>(group) * descriptorStride,
               static_cast<int32_t>(count) * descriptorStride}));
  first->groupRequested = true;
}

// Returns the entry decoded, reading its whole group on first use. A prefetched group only needs
// its reply collected; otherwise the request is made here.
ChunkDescriptor* ULMetaData::getChunkDescriptor(uint64_t address) {
  uint64_t index = 0;
  if (!descriptor_index(this, address, &index))
    demuxFatalError("[getChunkDescriptor] index out of bounds");
  ChunkDescriptor* d = &descriptors[index];
  // The cached entry is used as it stands, so later changes on the target are not seen.
  if (d->decoded) return d;
  uint32_t group = static_cast<uint32_t>(index) & ~(kGroupSize - 1);
  ChunkDescriptor* first = &descriptors[group];
  if (!first->groupRequested) prefetchDescriptorGroup(address);
  uint8_t* bytes = vantrel_current_io->takeMemoryReply(static_cast<int32_t>(first->groupRequest));
  uint32_t count = numDescriptors - group < kGroupSize ? numDescriptors - group : kGroupSize;
  if (bytes == nullptr) {
    if (!debugger_gone()) demuxFatalError("Failed to read chunk descriptors.");
    // Nothing more is read: the group's chunks are taken as empty ones
    // with nothing older, which end the chains that reach them.
    for (uint32_t i = 0; i < count; ++i) descriptors[group + i].decoded = true;
    return d;
  }
  // The whole group is decoded at once, since the reply is collected only this one time and its
  // other entries would otherwise have no data to come from.
  for (uint32_t i = 0; i < count; ++i)
    decode_descriptor(this, &descriptors[group + i],
                      bytes + static_cast<uint64_t>(i) * static_cast<uint64_t>(descriptorStride));
  gen_free_hook(bytes);
  return d;
}

// The index is not checked here; one at or beyond numDescriptors ends in getChunkDescriptor's
// fatal error.
ChunkDescriptor* ULMetaData::getChunkDescriptorByIndex(uint32_t index) {
  return getChunkDescriptor(descriptorArrayAddress +
                            static_cast<uint64_t>(index) * static_cast<uint64_t>(descriptorStride));
}

// Fetches the array in a single request instead of group by group. False means the read failed,
// and allDescriptorsRead then stays clear.
bool ULMetaData::readAllDescriptors() {
  if (allDescriptorsRead) return true;
  if (numDescriptors == 0) {
    allDescriptorsRead = true;
    return true;
  }
  // Fits in 32 bits because init refuses arrays larger than kLargestRead.
  const int32_t total = static_cast<int32_t>(numDescriptors) * descriptorStride;
  descriptors[0].groupRequest = static_cast<uint32_t>(request({descriptorArrayAddress, total}));
  descriptors[0].groupRequested = true;
  uint8_t* bytes =
      vantrel_current_io->takeMemoryReply(static_cast<int32_t>(descriptors[0].groupRequest));
  if (bytes == nullptr) return false;
  for (uint32_t i = 0; i < numDescriptors; ++i) {
    // Entries decoded earlier keep their contents, so pointers already handed out see no change.
    if (descriptors[i].decoded) continue;
    decode_descriptor(this, &descriptors[i],
                      bytes + static_cast<uint64_t>(i) * static_cast<uint64_t>(descriptorStride));
  }
  gen_free_hook(bytes);
  allDescriptorsRead = true;
  return true;
}

// ---------------------------------------------------------------- flat log

FlatLogMetaData::FlatLogMetaData(const char* path)
    : ULMetaData(path), flatKernelElfPath(path != nullptr ? gen_strdup(path) : nullptr) {}

// Releases only this class's copy of the path; the base class holds and frees its own.
FlatLogMetaData::~FlatLogMetaData() { gen_free_hook(flatKernelElfPath); }

// Finds the trace buffer through the ELF sections and reads its division from the target. A
// missing section or an unreadable word is fatal, unless the debugger has gone.
void FlatLogMetaData::init(int32_t cores, bool* outSupportPresent, bool* outInitError,
                           char** outErrorText, uint64_t* outWapUsedAddress,
                           uint64_t* outWapBufferAddress) {
  *outSupportPresent = true;
  *outInitError = false;
  *outErrorText = nullptr;
  *outWapUsedAddress = kAllOnes;
  *outWapBufferAddress = kAllOnes;
  const char* path = flatKernelElfPath != nullptr ? flatKernelElfPath : "";
  STSymbolTable* table = ST_Create(nullptr, 0, flatKernelElfPath, nullptr);
  if (table == nullptr) ERROR_EXIT(-1, "ST_Create failed with `%s`", path);
  STSection* tracebuf = ST_SectionFromName(table, nullptr, ".tracebuf");
  if (tracebuf == nullptr) {
    ST_Destroy(table);
    ERROR_EXIT(-1, "No .tracebuf section.");
  }
  STSection* config = ST_SectionFromName(table, nullptr, ".traceconfigspace");
  if (config == nullptr) {
    ST_Destroy(table);
    ERROR_EXIT(-1, "No .traceconfigspace section.");
  }
  // Addresses and size are copied out first, because the sections belong to the table destroyed
  // below.
  const uint64_t start = gadr_to_u64(&tracebuf->start);
  const uint64_t configStart = gadr_to_u64(&config->start);
  chunkSize = static_cast<uint32_t>(ST_SizeFromSection(tracebuf));
  ST_Destroy(table);

  uint64_t values[3];
  for (int32_t i = 0; i < 3; ++i) {
    bool ok = false;
    // Three consecutive 8-byte words at offsets 0, 8 and 16: the kernel part's offset, the task
    // part's size and the kernel part's size.
    values[i] =
        vantrel_current_io->readTargetValue(demux_kernel_aid, demux_kernel_uniquifier,
                                            configStart + 8 * static_cast<uint64_t>(i), 8, &ok);
    // All ones in place of a size would make chunks out of nothing.
    if (!ok && debugger_gone()) return refuse_for_departed_debugger(outInitError, outErrorText);
    if (!ok) ERROR_EXIT(-1, "Failed to read .traceconfigspace from kernel memory.");
  }
  const uint64_t kernelOffset = values[0], taskBytes = values[1], kernelBytes = values[2];

  // These addresses are made up so that the base class's arithmetic works: 88 maps to index 0 and
  // 176 to index 1. Starting at 88 rather than 0 matters, as address 0 means no descriptor.
  descriptorArrayAddress = 88;
  descriptorStride = 88;
  numDescriptors = 2;
  gen_free_hook(descriptors);
  descriptors = alloc_array<ChunkDescriptor>(2);
  descriptors[0].kernelFirst = start;
  descriptors[0].bytesUsed = static_cast<uint32_t>(taskBytes);
  // Marked as decoded so that getChunkDescriptor returns the entry directly and never queues a
  // read at a made-up address.
  descriptors[0].decoded = true;
  descriptors[1].kernelFirst = start + kernelOffset;
  descriptors[1].bytesUsed = static_cast<uint32_t>(kernelBytes);
  descriptors[1].hasKernelEvents = true;
  descriptors[1].decoded = true;
  allocPerCore(cores);
  // Core 0 alone gets the two chunks, the task part at 88 and the kernel part at 176.
  newestTask[0] = 88;
  newestKernel[0] = 176;
}

// Both entries are complete after init, so there is nothing to read from the target.
bool FlatLogMetaData::readAllDescriptors() { return true; }
