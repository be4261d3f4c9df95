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

// Declares a unit's record `var` for the switch `name` with default `dflt`.
#define GSWITCH_DECLARE(var, name, dflt)                                                \
  __attribute__((section("gswitch"), used)) static GSwitch var = {                      \
      name, static_cast<uint8_t>(dflt), {}, nullptr, 0, 0, 0, 0, 0, __FILE__, __LINE__, \
      {}}

// The live value (0 or 1) of the switch the record names.
bool GSwitch_IsOn(GSwitch* gsw);

// Sets the switch's live value at run time (origin "Runtime").
void GSwitch_Set(GSwitch* gsw, int value);
// The registered record of that name (any letter case), or null.
GSwitch* GSwitch_Find(const char* name);

const char* GSwitch_OriginName(uint32_t origin);

// Internal steps, exposed for the start-up code that comes later.
void GSwitch_RegisterAll();
void GSwitch_Register(GSwitch* gsw);
void GSwitch_SetValue(GSwitch* gsw, int value, uint32_t origin);
GSwitch* GSwitch_Lookup(const char* name);
uint64_t GSwitch_HashName(const char* name);
bool GSwitch_SameSourceFile(const char* a, const char* b);
