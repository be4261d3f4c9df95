// The generated table of compiled-in switch defaults.
#pragma once
#include <cstdint>

constexpr int32_t XSWITCH_COUNT = 5757;
constexpr int32_t XSWITCH_DEFAULT_NAME_COUNT = 4115;

struct XSwitchDefaultName {
  int32_t slot;
  const char* name;
};

extern const XSwitchDefaultName xswitch_default_names[XSWITCH_DEFAULT_NAME_COUNT];
extern const char xswitch_default_values[XSWITCH_COUNT + 1];
