// Interim bodies: the metadata is built by its own piece of work.
#include "demux/vantrel_metadata.h"

#include "demux/vantrel.h"

// Answers each query with a fixed value and reads no log: descriptor lookups give null, field
// reads and buffer addresses give all ones, and init reports neither support nor an error.
uint64_t readTargetField(const uint8_t*, ULFieldLayout) { return ~uint64_t{0}; }

ULMetaData::ULMetaData(const char*) {}
ULMetaData::~ULMetaData() = default;
// Stores through all five out-pointers, so none may be null; the null error text leaves the caller
// nothing to free.
void ULMetaData::init(int32_t, bool* outSupportPresent, bool* outInitError, char** outErrorText,
                      uint64_t* outWapUsedAddress, uint64_t* outWapBufferAddress) {
  *outSupportPresent = false;
  *outInitError = false;
  *outErrorText = nullptr;
  *outWapUsedAddress = ~uint64_t{0};
  *outWapBufferAddress = ~uint64_t{0};
}
bool ULMetaData::readAllDescriptors() { return false; }
ChunkDescriptor* ULMetaData::getChunkDescriptor(uint64_t) { return nullptr; }
ChunkDescriptor* ULMetaData::getChunkDescriptorByIndex(uint32_t) { return nullptr; }
void ULMetaData::prefetchDescriptorGroup(uint64_t) {}
ChunkDescriptor* ULMetaData::descriptorFromAddress(uint64_t) { return nullptr; }

FlatLogMetaData::FlatLogMetaData(const char* path) : ULMetaData(path) {}
FlatLogMetaData::~FlatLogMetaData() = default;
void FlatLogMetaData::init(int32_t n, bool* a, bool* b, char** c, uint64_t* d, uint64_t* e) {
  ULMetaData::init(n, a, b, c, d, e);
}
// Succeeds where the base version returns false, though neither reads anything.
bool FlatLogMetaData::readAllDescriptors() { return true; }
