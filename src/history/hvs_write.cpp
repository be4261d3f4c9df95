// The history-writer library: loading, options, capabilities, escaping and
// the lazy entry-point wrappers.
#include "history/hvs_write.h"

#include <cstdlib>
#include <cstring>

#include "base/files/genpath.h"
#include "base/format/mt_vsprintf.h"
#include "base/memory/indgen.h"
#include "base/messages/genout.h"
#include "base/startup/genshlib.h"
#include "base/strings/genstr.h"
#include "history/hvs_entry_bytes.h"
#include "history/hvs_tables.h"

// Loads the history-writer library, checks its version and forwards calls to entry points that are
// looked up on first use. Options live partly in the library's own array and partly in a local
// table, split at the count the library reports. Capabilities are asked for once and cached, and
// strings are escaped here unless the library says it does so itself. loadHvsWrite must succeed
// before the rest is used: a required entry point without a library ends the process, and a
// capability asked for too early keeps its default. The fixed writers at the end fill one entry
// each and hand it to HVSWrite_ProcessData.
const char* const kHvsWriteLibraryName = "64_hvs_write.so";

namespace {

// Set only after the library has passed its version check and initialization, so non-null means
// ready for use.
void* g_library = nullptr;
uint32_t g_version = 0;
// Points at the array the library returned, not at a copy; setHvsOption writes straight into it.
uint8_t* g_library_options = nullptr;
uint32_t g_library_option_count = 0;

struct OptionSlot {
  const char* name;
  uint8_t value;
};
// Holds the values of the slots from g_library_option_count up. Lower slots are filled too, but
// getHvsOption reads those from the library.
OptionSlot g_options[kHvsOptionSlots];

struct CapabilityRow {
  const char* name;
  int64_t default_value;
  int64_t value;
  bool cached;
};
// Rows are found by position with the HVS_CAP_ constants, so a new row must go in at the place its
// constant names. The first number is the fallback when the library gives no usable answer.
CapabilityRow g_capabilities[HVS_CAP_COUNT] = {
    {"max_entry_type", 29, 0, false},        {"max_property_type", 13, 0, false},
    {"max_hvg_format", 10, 0, false},        {"max_hvg_type", 12, 0, false},
    {"file_version", 53, 0, false},          {"max_string_len", 65536, 0, false},
    {"max_variable_type", 8, 0, false},      {"max_linked_event_type", 6, 0, false},
    {"max_core_type", 4, 0, false},          {"max_call_type", 10, 0, false},
    {"max_file_metadata_flag", 0, 0, false}, {"supports_bulk_fee", 0, 0, false},
};

// Escaping: decided on the first string; the buffer stays allocated.
bool g_escape_decided = false;
bool g_escaping = true;
// One buffer serves all calls of hvsStringIndex, so an escaped text lasts only until the next
// string is escaped.
char* g_escape_buffer = nullptr;
int64_t g_escape_size = 0;

// The escape letter of a byte, 0 when it passes unchanged.
char escape_letter(uint8_t c) {
  switch (c) {
    case 7:
      return 'a';
    case 8:
      return 'b';
    case 9:
      return 't';
    case 10:
      return 'n';
    case 11:
      return 'v';
    case 12:
      return 'f';
    case 13:
      return 'r';
    default:
      break;
  }
  // 'x' asks for a two-digit hex escape. Bytes 128 to 254 pass unchanged, which keeps UTF-8
  // sequences whole, and so does a backslash.
  return c < 32 || c == 127 || c == 255 ? 'x' : 0;
}

void load_error(const char* text) { gen_error("Error loading hvs_write.so: %s\n", text); }

// The entry point, looked up once; a missing required one ends the process.
void* lookup(void** slot, const char* name, bool required) {
  // Only a found address is remembered. A missing optional entry would be searched for again on
  // each call, which is why HVSWrite_GetCapability keeps its own flag.
  if (*slot != nullptr) return *slot;
  void* p = g_library != nullptr ? qxr_get_shared_library_func_ptr(g_library, name) : nullptr;
  if (p == nullptr && required) {
    const char* why = g_library != nullptr ? qxr_shared_library_error()
                                           : "the history-writer library is not loaded";
    ERROR_EXIT(1, "hvs_write.so: %s", why);
  }
  *slot = p;
  return p;
}

// The cast is unchecked: Fn has to match the real signature of the named symbol.
template <typename Fn>
Fn entry(void** slot, const char* name, bool required = true) {
  return reinterpret_cast<Fn>(lookup(slot, name, required));
}

#define HVS_SLOT(name) void* g_fn_##name = nullptr
HVS_SLOT(SetOption);
HVS_SLOT(GetCapability);
HVS_SLOT(OpenFile);
HVS_SLOT(GetStringTableIndex);
HVS_SLOT(ProcessData);
HVS_SLOT(FlushData);
HVS_SLOT(CloseFile);
HVS_SLOT(Transform);
HVS_SLOT(ReopenFile);
HVS_SLOT(GetFunctionIndex);
HVS_SLOT(ProcessBulkFEE);
HVS_SLOT(GetTargetMetadata);
#undef HVS_SLOT
bool g_capability_missing = false;

}  // namespace

// Returns false with an error printed when the library can't be opened, lacks its first two
// symbols, has a version out of range or refuses to initialize; once opened, it is closed again in
// these cases. The globals are set only after all of that, so a failed load can be tried again.
bool loadHvsWrite(const char* install_dir, HvsMessageCallback callback) {
  // A repeated call succeeds without looking at its arguments: the first directory and callback
  // stay in force.
  if (g_library != nullptr) return true;
  // Loading code is the job, but only from the named installation: a
  // relative or empty directory would let the loader's search path choose.
  if (install_dir == nullptr || install_dir[0] == '\0' || !gen_path_is_absolute(install_dir)) {
    char* text = gen_asprintf_varargs("the installation directory \"%s\" is not an absolute path",
                                      install_dir != nullptr ? install_dir : "");
    load_error(text);
    gen_free_hook(text);
    return false;
  }
  char* path = gen_path_join(install_dir, kHvsWriteLibraryName);
  void* handle = qxr_open_shared_library(path, 0);
  gen_free_hook(path);
  if (handle == nullptr) {
    load_error(qxr_shared_library_error());
    return false;
  }
  // Each lookup's failure is reported with the loader's own text, which
  // names the symbol and the library's full path.
  auto get_version = reinterpret_cast<HVSWrite_GetVersion_fn>(
      qxr_get_shared_library_func_ptr(handle, "HVSWrite_GetVersion"));
  HVSWrite_Initialize_fn initialize = nullptr;
  // The second lookup is skipped after a failed first one, so the error text reported below still
  // belongs to the symbol that was missing.
  if (get_version != nullptr)
    initialize = reinterpret_cast<HVSWrite_Initialize_fn>(
        qxr_get_shared_library_func_ptr(handle, "HVSWrite_Initialize"));
  if (get_version == nullptr || initialize == nullptr) {
    load_error(qxr_shared_library_error());
    qxr_close_shared_library(handle);
    return false;
  }
  uint32_t version = get_version(kHvsWriteNewestVersion);
  // Both ends of the range are accepted.
  if (version < kHvsWriteOldestVersion || version > kHvsWriteNewestVersion) {
    gen_error("Found incompatible hvs_write.so with version: %u", version);
    qxr_close_shared_library(handle);
    return false;
  }
  if (initialize(0, callback) == 0) {
    gen_error("hvs_write.so initialization failed");
    qxr_close_shared_library(handle);
    return false;
  }
  // Must come before the entry call below, since lookup reads g_library and would end the process
  // while it is null.
  g_library = handle;
  g_version = version;

  // A local slot is enough, as this entry point is called only here. It is a required one, so a
  // library without it ends the process instead of making the load return false.
  void* get_switches = nullptr;
  uint32_t count = 0;
  uint8_t* options =
      entry<HVSWrite_GetXSwitches_fn>(&get_switches, "HVSWrite_GetXSwitches")(&count);
  // A peer's count is only trusted up to our table's size, and only with an
  // array behind it.
  if (options == nullptr && count != 0) {
    gen_warning("hvs_write.so gave %u options without an option array; using the program's", count);
    count = 0;
  } else if (count > static_cast<uint32_t>(kHvsOptionSlots)) {
    gen_warning("hvs_write.so reports %u options; only the first %d are known", count,
                kHvsOptionSlots);
    count = kHvsOptionSlots;
  }
  // The count was cut to the table size above, so each index below it is valid in both arrays.
  g_library_options = options;
  g_library_option_count = count;
  // The defaults overwrite the whole local table, so a local option set before loading is lost.
  for (int32_t i = 0; i < kHvsOptionSlots; ++i) {
    g_options[i].name = hvs_option_defaults[i].name;
    g_options[i].value = hvs_option_defaults[i].value;
  }
  return true;
}

bool hvsWriteLoaded() { return g_library != nullptr; }
uint32_t getHvsWriteVersion() { return g_version; }

// "-X" plus a name switches a local slot on and "-Z" switches it off; the value argument is
// ignored for these, and names match without regard to case. Anything else goes to the library.
int32_t setHvsWriteOption(const char* option, const char* value) {
  if (option != nullptr && option[0] == '-' && (option[1] == 'X' || option[1] == 'Z')) {
    // The search starts where the library's own options end. If the library reports 50, the name
    // of slot 60 is handled here, while that of slot 20 falls through to HVSWrite_SetOption.
    for (int32_t i = static_cast<int32_t>(g_library_option_count); i < kHvsOptionSlots; ++i) {
      const char* name = hvs_option_defaults[i].name;
      if (name != nullptr && gen_strcasecmp(option + 2, name) == 0) {
        g_options[i].value = option[1] == 'X' ? 1 : 0;
        return 1;
      }
    }
  }
  return HVSWrite_SetOption(option, value);
}

bool hvsOptionInLibrary(int32_t slot) {
  return slot >= 0 && static_cast<uint32_t>(slot) < g_library_option_count;
}

uint8_t getHvsOption(int32_t slot) {
  if (slot < 0 || slot >= kHvsOptionSlots) return 0;
  // The same split as in setHvsOption, so a value written there is read back from the same array.
  // Before loading the count is 0 and every valid slot is local.
  return hvsOptionInLibrary(slot) ? g_library_options[slot] : g_options[slot].value;
}

void setHvsOption(int32_t slot, uint8_t value) {
  if (slot < 0 || slot >= kHvsOptionSlots) return;
  if (hvsOptionInLibrary(slot))
    g_library_options[slot] = value;
  else
    g_options[slot].value = value;
}

const char* hvsCapabilityName(int32_t row) {
  return row >= 0 && row < HVS_CAP_COUNT ? g_capabilities[row].name : "";
}

int64_t getHvsCapability(int32_t row) {
  if (row < 0 || row >= HVS_CAP_COUNT) return 0;
  CapabilityRow& c = g_capabilities[row];
  // The first answer is final, even when it is the default. Asking before the library is loaded
  // would fix the default for the whole run.
  if (!c.cached) {
    c.value = c.default_value;
    const char* text = HVSWrite_GetCapability(c.name);
    if (text != nullptr) {
      char* end = nullptr;
      int64_t v = std::strtoll(text, &end, 10);
      // The whole text has to be a number: "30" gives 30, while an empty text or "30x" keeps the
      // default and warns.
      if (end != text && *end == '\0')
        c.value = v;
      else
        gen_warning("hvs_write.so capability %s is \"%s\", not a number; using %I64d", c.name, text,
                    c.default_value);
    }
    c.cached = true;
  }
  return c.value;
}

bool hvsSupportsEntryType30() { return getHvsCapability(HVS_CAP_MAX_ENTRY_TYPE) >= 30; }

// Returns the text itself when nothing needs escaping, and the buffer otherwise, so callers must
// use the returned pointer. Text that passes unchanged is not cut to size; only the escaped copy
// is.
const char* hvsEscapeString(const char* text, char* buffer, int64_t size) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  int64_t first = 0;
  while (s[first] != 0 && escape_letter(s[first]) == 0) ++first;
  if (s[first] == 0) return text;
  // The unescaped start and its terminator must fit.
  if (first >= size) return text;
  std::memcpy(buffer, text, static_cast<size_t>(first));
  int64_t out = first;
  static const char kHex[] = "0123456789abcdef";
  for (int64_t i = first; s[i] != 0; ++i) {
    char letter = escape_letter(s[i]);
    // A plain byte takes 1 place, a short escape 2 and a hex escape 4. Pieces are written whole or
    // not at all. With size 8, the bytes a, b, 1, c, d give ab, then \x01, then c, which fills 7
    // places; d no longer fits and the terminator goes into the last.
    int64_t piece = letter == 0 ? 1 : letter == 'x' ? 4 : 2;
    // Stop where the piece would reach the last byte, kept for the end.
    if (out + piece > size - 1) break;
    if (letter == 0) {
      buffer[out++] = static_cast<char>(s[i]);
    } else {
      buffer[out++] = '\\';
      buffer[out++] = letter;
      if (letter == 'x') {
        // High digit first: byte 0x1f becomes \x1f.
        buffer[out++] = kHex[s[i] >> 4];
        buffer[out++] = kHex[s[i] & 15];
      }
    }
  }
  buffer[out] = '\0';
  return buffer;
}

uint64_t hvsStringIndex(const char* text, uint8_t flag) {
  if (!g_escape_decided) {
    g_escape_decided = true;
    // The mere presence of an answer counts, whatever its text; escaping here as well would then
    // escape twice.
    if (HVSWrite_GetCapability("hvs_write_does_escaping") != nullptr) {
      g_escaping = false;
    } else {
      g_escape_size = getHvsCapability(HVS_CAP_MAX_STRING_LEN);
      // At least one byte is needed for the terminator.
      if (g_escape_size < 1) g_escape_size = 1;
      g_escape_buffer = static_cast<char*>(gen_alloc_hook(1, static_cast<uint64_t>(g_escape_size)));
    }
  }
  if (g_escaping && text != nullptr) text = hvsEscapeString(text, g_escape_buffer, g_escape_size);
  // Starts at 0, so the result is defined even if the library leaves the index untouched.
  uint64_t index = 0;
  HVSWrite_GetStringTableIndex(text, flag, &index);
  return index;
}

// ------------------------------------------------------------ the wrappers

int32_t HVSWrite_SetOption(const char* option, const char* value) {
  return entry<HVSWrite_SetOption_fn>(&g_fn_SetOption, "HVSWrite_SetOption")(option, value);
}

const char* HVSWrite_GetCapability(const char* name) {
  // Optional: a library without it answers no capability.
  if (g_capability_missing) return nullptr;
  auto fn = entry<HVSWrite_GetCapability_fn>(&g_fn_GetCapability, "HVSWrite_GetCapability", false);
  if (fn == nullptr) {
    // Remembered so that later questions return at once instead of repeating a failed lookup.
    g_capability_missing = true;
    if (g_library != nullptr) qxr_shared_library_error();  // clear the lookup's error
    return nullptr;
  }
  return fn(name);
}

int32_t HVSWrite_OpenFile(const char* path) {
  return entry<HVSWrite_OpenFile_fn>(&g_fn_OpenFile, "HVSWrite_OpenFile")(path);
}

void HVSWrite_GetStringTableIndex(const char* text, uint8_t flag, uint64_t* index) {
  entry<HVSWrite_GetStringTableIndex_fn>(&g_fn_GetStringTableIndex, "HVSWrite_GetStringTableIndex")(
      text, flag, index);
}

// The entries go to the library as they stand, so their layout must be complete before this call.
int32_t HVSWrite_ProcessData(const HVS_WriteEntry* entries, uint32_t count) {
  return entry<HVSWrite_ProcessData_fn>(&g_fn_ProcessData, "HVSWrite_ProcessData")(entries, count);
}

void HVSWrite_FlushData() { entry<HVSWrite_FlushData_fn>(&g_fn_FlushData, "HVSWrite_FlushData")(); }

void HVSWrite_CloseFile() { entry<HVSWrite_CloseFile_fn>(&g_fn_CloseFile, "HVSWrite_CloseFile")(); }

uint64_t HVSWrite_Transform(const void* reserved, int32_t kind, uint64_t a, uint64_t b, int32_t c,
                            int32_t d) {
  return entry<HVSWrite_Transform_fn>(&g_fn_Transform, "HVSWrite_Transform")(reserved, kind, a, b,
                                                                             c, d);
}

int32_t HVSWrite_ReopenFile(const char* path) {
  return entry<HVSWrite_ReopenFile_fn>(&g_fn_ReopenFile, "HVSWrite_ReopenFile")(path);
}

int32_t HVSWrite_GetFunctionIndex(uint64_t address, uint64_t* index) {
  return entry<HVSWrite_GetFunctionIndex_fn>(&g_fn_GetFunctionIndex, "HVSWrite_GetFunctionIndex")(
      address, index);
}

int32_t HVSWrite_ProcessBulkFEE(const void* data, uint32_t count) {
  return entry<HVSWrite_ProcessBulkFEE_fn>(&g_fn_ProcessBulkFEE, "HVSWrite_ProcessBulkFEE")(data,
                                                                                            count);
}

const char* HVSWrite_GetTargetMetadata(const char* key) {
  return entry<HVSWrite_GetTargetMetadata_fn>(&g_fn_GetTargetMetadata,
                                              "HVSWrite_GetTargetMetadata")(key);
}

// ------------------------------------------------------- the fixed writers

namespace {
// The part common to both signal declarations: a kind 15 entry with time 0. The callers add the
// bytes from offset 56 on, where the two forms differ.
void signal_header(HVS_WriteEntry* e, uint64_t id, uint64_t name_handle, uint32_t first,
                   uint32_t second) {
  hvsSetHeader(e, 0, 1, 15);
  hvsPut64(e, 16, id);
  // The lowest bit of the handle is cleared: 0x1235 is stored as 0x1234.
  hvsPut64(e, 24, name_handle & ~static_cast<uint64_t>(1));
  hvsPut32(e, 32, first);
  hvsPut32(e, 40, second);
}
}  // namespace

void writeSignalDeclaration(uint64_t id, uint64_t name_handle, uint32_t first, uint32_t second,
                            uint16_t a, uint8_t b) {
  HVS_WriteEntry e;
  signal_header(&e, id, name_handle, first, second);
  hvsPut16(&e, 60, a);
  hvsPut8(&e, 62, b);
  HVSWrite_ProcessData(&e, 1);
}

// Same kind as writeSignalDeclaration, but b goes to offset 56 and a to 58, with a 1 between them
// at 57, instead of a at 60 and b at 62.
void writeSignalDeclarationAlt(uint64_t id, uint64_t name_handle, uint32_t first, uint32_t second,
                               uint16_t a, uint8_t b) {
  HVS_WriteEntry e;
  signal_header(&e, id, name_handle, first, second);
  hvsPut8(&e, 56, b);
  hvsPut8(&e, 57, 1);
  hvsPut16(&e, 58, a);
  HVSWrite_ProcessData(&e, 1);
}

// Five 64-bit fields sit 8 bytes apart from offset 16, so the single byte follows at 56. Changing
// a width would shift the layout the library reads.
void writeFixedAddressSpace(uint64_t entity, uint64_t aid, uint64_t name_handle,
                            uint64_t exe_handle, uint64_t encapsulation, uint8_t rewindor) {
  HVS_WriteEntry e;
  hvsSetHeader(&e, 0, 1, 1);
  hvsPut64(&e, 16, entity);
  hvsPut64(&e, 24, aid);
  hvsPut64(&e, 32, name_handle);
  hvsPut64(&e, 40, exe_handle);
  hvsPut64(&e, 48, encapsulation);
  hvsPut8(&e, 56, rewindor);
  HVSWrite_ProcessData(&e, 1);
}

void writeFixedFunction(uint64_t name_handle, uint64_t owner, uint64_t exe_handle, uint64_t start,
                        uint64_t end) {
  HVS_WriteEntry e;
  hvsSetHeader(&e, 0, 1, 5);
  hvsPut64(&e, 16, name_handle);
  hvsPut64(&e, 24, owner);
  hvsPut64(&e, 32, exe_handle);
  hvsPut64(&e, 40, start);
  hvsPut64(&e, 48, end);
  HVSWrite_ProcessData(&e, 1);
}

void writeFixedProgress(float percent) {
  HVS_WriteEntry e;
  hvsSetHeader(&e, 0, 1, 14);
  uint32_t bits;
  // Copies the float's bits without converting the value: 25.0 is stored as 0x41C80000, not as 25.
  std::memcpy(&bits, &percent, 4);
  hvsPut32(&e, 16, bits);
  HVSWrite_ProcessData(&e, 1);
}

// The entry has no fields beyond its header, and unlike the other fixed writers it carries the
// caller's time instead of 0.
void writeFixedEntry16(uint64_t time) {
  HVS_WriteEntry e;
  hvsSetHeader(&e, time, 1, 16);
  HVSWrite_ProcessData(&e, 1);
}
