// Per-unit switch records. A source file that tests an on/off behaviour
// switch declares its own record with GSWITCH_DECLARE; the records of all
// units land in the image section "gswitch" and are registered by name, the
// first record of a name holding the live value for every record of that
// name. Code tests a switch by passing its own record to GSwitch_IsOn.
#pragma once
#include <cstdint>

struct GSwitch {
  const char* name;
  uint8_t value;  // compiled-in default; at run time live in the holding record
  uint8_t filler1[7];
  GSwitch* real_switch_ptr;  // record holding the live value; null until registered
  uint8_t used;
  uint8_t registered;
  uint8_t used_before_init;
  uint8_t filler2;
  uint32_t origin;  // GSWITCH_ORIGIN_*
  const char* file;
  uint32_t line;
  uint8_t reserved[20];
};
// The section is read back as an array of records, so the size is fixed.
static_assert(sizeof(GSwitch) == 64, "switch records are 64 bytes");

enum : uint32_t {
  GSWITCH_ORIGIN_COMPILED_IN = 0,
  GSWITCH_ORIGIN_ENVIRONMENT = 1,
  GSWITCH_ORIGIN_GSW_FILE = 2,
  GSWITCH_ORIGIN_COMMAND_LINE = 3,
  GSWITCH_ORIGIN_COMMAND_LINE_ARG = 4,
  GSWITCH_ORIGIN_RUNTIME = 5,
};

// Where a record goes. The records must stay exactly 64 bytes apart in the
// section: GCC adds no AddressSanitizer redzones to objects in a named
// section, Clang has to be told.
#if defined(__clang__)
#define GSWITCH_RECORD_ATTRS \
  __attribute__((section("gswitch"), used, retain, no_sanitize("address")))
#else
#define GSWITCH_RECORD_ATTRS __attribute__((section("gswitch"), used, retain))
#endif

// Declares a unit's record `var` for the switch `name` with default `dflt`.
#define GSWITCH_DECLARE(var, name, dflt)      \
  GSWITCH_RECORD_ATTRS static GSwitch var = { \
      name, static_cast<uint8_t>(dflt), {}, nullptr, 0, 0, 0, 0, 0, __FILE__, __LINE__, {}}

// A setting waiting to be handed to children and loaded libraries.
struct GSwitchPendingArg {
  char* arg;  // "-QXRArgX<name>" or "-QXRArgZ<name>"
  GSwitchPendingArg* next;
};

// The entry point a shared library exports to receive the switch arguments:
// (library file name, count, vector of this program's module file name and
// the pending arguments).
using GSwitchSORegistrationFn = void (*)(const char* library, int32_t argc, char** argv);
#define GSWITCH_SO_REGISTRATION_CALLBACK "GSwitch_SORegistrationCallback"

// The live value (0 or 1) of the switch the record names.
bool GSwitch_IsOn(GSwitch* gsw);

// Once-only initialisation: registers every record, applies the ".gsw" file
// beside the executable and consumes the switch options of the vector
// ("-QXRX<name>", "-QXRZ<name>", "-QXRArgX<name>", "-QXRArgZ<name>", up to
// "--"), removing them from it.
void GSwitch_ProcessArgs(int32_t* argc, char** argv);
// Copies the vector, runs GSwitch_ProcessArgs on the copy once and frees it.
void GSwitch_InitFromArgs(const char* program_path, int32_t argc, char** argv);
bool GSwitch_InitComplete();

// Hands the pending switch arguments to a library just loaded, through its
// GSwitch_SORegistrationCallback export when it has one.
void GSwitch_RegisterSharedLibrary(const char* library, void* handle);

// Sets the switch's live value at run time (origin "Runtime").
void GSwitch_Set(GSwitch* gsw, int value);
// Sets a switch by name after initialisation; accept_unknown keeps a name
// that matches no switch as a pending argument. True when accepted.
bool GSwitch_SetByName(const char* name, int value, bool accept_unknown);
// The registered record of that name (any letter case), or null.
GSwitch* GSwitch_Find(const char* name);
// A new array (caller frees through the hooks) of the live record of every
// registered switch; null when there is none.
void GSwitch_GetAll(int32_t* count, GSwitch*** records);
GSwitchPendingArg* GSwitch_PendingArgs();

const char* GSwitch_OriginName(uint32_t origin);

// Internal steps.
void GSwitch_RegisterAll();
void GSwitch_Register(GSwitch* gsw);
void GSwitch_SetValue(GSwitch* gsw, int value, uint32_t origin);
void GSwitch_ReadGswFile();
// Reads one ".gsw" file into the pending settings, which registration
// applies; GSwitch_DropPendingGswSettings warns about and drops the ones no
// registered switch took.
void GSwitch_ReadGswPath(const char* path);
void GSwitch_DropPendingGswSettings();
// Start (or end) of the named image section; only "gswitch" is known.
void* GSwitch_FindSection(const char* name, bool start);
const char* GSwitch_ModuleFileName();
GSwitch* GSwitch_Lookup(const char* name);
uint64_t GSwitch_HashName(const char* name);
bool GSwitch_SameSourceFile(const char* a, const char* b);
void GSwitch_AddPendingArg(const char* name, int value);
// A new vector: element 0, copies of the pending arguments, the remaining
// elements, null. *argc is adjusted. The caller frees the vector and the
// copies (elements 1 to the number of pending arguments).
char** GSwitch_InsertPendingArgs(int32_t* argc, char** argv);
int32_t GSwitch_PendingArgCount();

// The table of the program's declared records (generated): one row per name
// with its default, declaring unit and number of records.
struct GSwitchDeclaredRow {
  const char* name;
  uint8_t dflt;
  const char* unit;
  int32_t records;
  // The source of this program that declares the records ("util/loop/ut_idle.cpp"),
  // or null when they are in the generated table.
  const char* declared_in;
};
extern const GSwitchDeclaredRow GSwitch_DeclaredRows[];
extern const int32_t GSwitch_DeclaredRowCount;
