// The unified log's layout as the kernel's ".osa" information describes
// it, its control structure read from the target, and the chunk
// descriptors served to the chunk walk (read in groups of 16). The flat
// form serves a log that lies in two sections of the kernel executable.
#pragma once
#include <cstdint>

// One decoded chunk descriptor.
struct ChunkDescriptor {
  ChunkDescriptor* older;  // null when coreOlder is 0
  ChunkDescriptor* newer;
  uint64_t kernelFirst;
  uint64_t beginTime;
  uint64_t coreOlder;
  uint64_t coreNewer;
  uint32_t bytesUsed;
  bool hasKernelEvents;
  bool discontinuity;
  bool invalidationMarker;
  bool flag13;
  bool decoded;
  bool groupRequested;
  // Id of the request that fetches the group of 16 starting here.
  uint32_t groupRequest;
  // --- the chunk walk's own fields follow ---
  // Id of the read of the chunk's bytes: 0 not yet asked, -1 never read.
  int32_t requestId;
  // The chunk's bytes once taken (BytesUsed of them); shared by the two
  // passes and freed once neither holds them.
  uint8_t* bytes;
  int32_t holders;
  int32_t entries;
  // The passes that entered the chunk in this run (bit 0 the primary, bit
  // 1 the look-ahead) and the last peek that did: a chunk, once left, is
  // never entered again, so a second entry means damaged links.
  uint8_t enteredBy;
  uint32_t peekEntered;
};

// {byte offset, byte size} of one member of a target structure.
struct ULFieldLayout {
  uint32_t offset;
  uint32_t size;
};

// The value of 1, 2, 4 or 8 bytes at the field's offset, swapped on a
// big-endian target; all ones for any other size.
uint64_t readTargetField(const uint8_t* bytes, ULFieldLayout field);

class ULMetaData {
 public:
  explicit ULMetaData(const char* kernelElfPath);
  virtual ~ULMetaData();
  ULMetaData(const ULMetaData&) = delete;
  ULMetaData& operator=(const ULMetaData&) = delete;

  // Fills the metadata and the five outputs of the Init reply (the error
  // text is owned by the caller, freed with gen_free_hook; null for none).
  virtual void init(int32_t numCores, bool* outSupportPresent, bool* outInitError,
                    char** outErrorText, uint64_t* outWapUsedAddress,
                    uint64_t* outWapBufferAddress);
  virtual bool readAllDescriptors();

  ChunkDescriptor* getChunkDescriptor(uint64_t address);
  ChunkDescriptor* getChunkDescriptorByIndex(uint32_t index);
  void prefetchDescriptorGroup(uint64_t address);
  ChunkDescriptor* descriptorFromAddress(uint64_t address);
  // Zeroed per-core arrays for cores, replacing those of an earlier init.
  void allocPerCore(int32_t cores);

  uint64_t* newestKernel = nullptr;
  uint64_t* newestTask = nullptr;
  uint64_t wapUsedAddress = 0;
  uint64_t wapBufferStart = 0;
  uint64_t wapBufferEnd = 0;
  char* kernelElfPath = nullptr;
  uint64_t ulGlobalsAddress = ~uint64_t{0};
  uint64_t descriptorArrayAddress = 0;
  uint32_t numDescriptors = 0;
  uint32_t chunkSize = 0;
  uint32_t chunkDataOffset = 0;
  uint64_t lowerBoundTime = 0;
  uint32_t numDecodableChunks = 0;
  int32_t descriptorStride = 0;
  // KernelFirst, CoreOlder, CoreNewer, BytesUsed, HasKernelEvents,
  // BeginTime, Discontinuity, InvalidationMarker, "_13" (size 0: absent).
  ULFieldLayout layout[9] = {};
  struct Aperture {
    uint64_t start;
    uint64_t end;  // exclusive
  };
  Aperture* apertures = nullptr;
  bool singleAperture = false;
  uint64_t apertureLow = 0;
  uint64_t apertureHigh = 0;
  bool allDescriptorsRead = false;
  ChunkDescriptor* descriptors = nullptr;
  int32_t numCores = 0;
};

class FlatLogMetaData : public ULMetaData {
 public:
  explicit FlatLogMetaData(const char* kernelElfPath);
  ~FlatLogMetaData() override;
  void init(int32_t numCores, bool* outSupportPresent, bool* outInitError, char** outErrorText,
            uint64_t* outWapUsedAddress, uint64_t* outWapBufferAddress) override;
  bool readAllDescriptors() override;

  char* flatKernelElfPath = nullptr;
};
