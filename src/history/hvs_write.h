// The history-writer library "64_hvs_write.so": loading, its options and
// capabilities, and one lazily resolved wrapper per entry point. The
// library writes "output.hvs" from the 80-byte entries handed to it.
#pragma once
#include <cstdarg>
#include <cstdint>

constexpr int32_t kHvsEntrySize = 80;

// One history entry: 80 little-endian bytes whose fields are written and
// read at fixed offsets (hvs_entries.h), never through a struct overlay.
struct HVS_WriteEntry {
  uint8_t bytes[kHvsEntrySize];
};

// The library's message callback: the program's message hook.
using HvsMessageCallback = void (*)(uint32_t code, const char* format, va_list args);

// The library's entry points, with the arguments this program passes.
extern "C" {
using HVSWrite_GetVersion_fn = uint32_t (*)(uint32_t newest_known);
using HVSWrite_Initialize_fn = int32_t (*)(int32_t reserved, HvsMessageCallback callback);
using HVSWrite_GetXSwitches_fn = uint8_t* (*)(uint32_t* count);
using HVSWrite_SetOption_fn = int32_t (*)(const char* option, const char* value);
using HVSWrite_GetCapability_fn = const char* (*)(const char* name);
using HVSWrite_OpenFile_fn = int32_t (*)(const char* path);
using HVSWrite_GetStringTableIndex_fn = void (*)(const char* text, uint8_t flag, uint64_t* index);
using HVSWrite_ProcessData_fn = int32_t (*)(const HVS_WriteEntry* entries, uint32_t count);
using HVSWrite_FlushData_fn = void (*)();
using HVSWrite_CloseFile_fn = void (*)();
using HVSWrite_Transform_fn = uint64_t (*)(const void* reserved, int32_t kind, uint64_t a,
                                           uint64_t b, int32_t c, int32_t d);
using HVSWrite_ReopenFile_fn = int32_t (*)(const char* path);
using HVSWrite_GetFunctionIndex_fn = int32_t (*)(uint64_t address, uint64_t* index);
using HVSWrite_ProcessBulkFEE_fn = int32_t (*)(const void* data, uint32_t count);
using HVSWrite_GetTargetMetadata_fn = const char* (*)(const char* key);
}

// The file name of the library in the installation directory.
extern const char* const kHvsWriteLibraryName;
// The newest library version this program knows; 9 is the oldest taken.
constexpr uint32_t kHvsWriteNewestVersion = 11;
constexpr uint32_t kHvsWriteOldestVersion = 9;

// Loads the library from install_dir (an absolute directory), checks its
// version, initialises it with callback and reads its option array. True
// when loaded, also when loaded before; false after an error message.
bool loadHvsWrite(const char* install_dir, HvsMessageCallback callback);
bool hvsWriteLoaded();
uint32_t getHvsWriteVersion();

// "-X<name>"/"-Z<name>" for a slot the library does not hold sets it to 1/0
// and gives 1; everything else goes to HVSWrite_SetOption.
int32_t setHvsWriteOption(const char* option, const char* value);
// An option by slot (0-88): from the library's array below its count, from
// the program's table above. Slots out of range read 0.
uint8_t getHvsOption(int32_t slot);
bool hvsOptionInLibrary(int32_t slot);
void setHvsOption(int32_t slot, uint8_t value);

enum HvsCapability : int32_t {
  HVS_CAP_MAX_ENTRY_TYPE,
  HVS_CAP_MAX_PROPERTY_TYPE,
  HVS_CAP_MAX_HVG_FORMAT,
  HVS_CAP_MAX_HVG_TYPE,
  HVS_CAP_FILE_VERSION,
  HVS_CAP_MAX_STRING_LEN,
  HVS_CAP_MAX_VARIABLE_TYPE,
  HVS_CAP_MAX_LINKED_EVENT_TYPE,
  HVS_CAP_MAX_CORE_TYPE,
  HVS_CAP_MAX_CALL_TYPE,
  HVS_CAP_MAX_FILE_METADATA_FLAG,
  HVS_CAP_SUPPORTS_BULK_FEE,
  HVS_CAP_COUNT
};
// The capability's value: the library's decimal text, or the default when
// the library does not know it; cached on first use.
int64_t getHvsCapability(int32_t row);
const char* hvsCapabilityName(int32_t row);
// Whether the library takes entry types 30 and up.
bool hvsSupportsEntryType30();

// The string-table handle of text (escaped first unless the library
// escapes), as HVSWrite_GetStringTableIndex writes it.
uint64_t hvsStringIndex(const char* text, uint8_t flag);
// The escaping step alone: the text to pass for text, into buffer of size
// bytes (size >= 1); text itself when nothing is escaped or the unescaped
// start does not fit.
const char* hvsEscapeString(const char* text, char* buffer, int64_t size);

// Lazy wrappers: a missing required entry point ends the process with
// "hvs_write.so: <loader text>" and code 1.
int32_t HVSWrite_SetOption(const char* option, const char* value);
const char* HVSWrite_GetCapability(const char* name);  // null when absent
int32_t HVSWrite_OpenFile(const char* path);
void HVSWrite_GetStringTableIndex(const char* text, uint8_t flag, uint64_t* index);
int32_t HVSWrite_ProcessData(const HVS_WriteEntry* entries, uint32_t count);
void HVSWrite_FlushData();
void HVSWrite_CloseFile();
uint64_t HVSWrite_Transform(const void* reserved, int32_t kind, uint64_t a, uint64_t b, int32_t c,
                            int32_t d);
int32_t HVSWrite_ReopenFile(const char* path);
int32_t HVSWrite_GetFunctionIndex(uint64_t address, uint64_t* index);
int32_t HVSWrite_ProcessBulkFEE(const void* data, uint32_t count);
const char* HVSWrite_GetTargetMetadata(const char* key);

// Signal declarations (type 15), each handed to the library alone. Form 0
// puts a at +60 and b at +62; form 1 b at +56, 1 at +57 and a at +58.
void writeSignalDeclaration(uint64_t id, uint64_t name_handle, uint32_t first, uint32_t second,
                            uint16_t a, uint8_t b);
void writeSignalDeclarationAlt(uint64_t id, uint64_t name_handle, uint32_t first, uint32_t second,
                               uint16_t a, uint8_t b);
// Fixed writers kept for the library's full entry set; nothing calls them.
void writeFixedAddressSpace(uint64_t entity, uint64_t aid, uint64_t name_handle,
                            uint64_t exe_handle, uint64_t encapsulation, uint8_t rewindor);
void writeFixedFunction(uint64_t name_handle, uint64_t owner, uint64_t exe_handle, uint64_t start,
                        uint64_t end);
void writeFixedProgress(float percent);
void writeFixedEntry16(uint64_t time);  // header only
