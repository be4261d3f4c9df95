// The history writer's fixed tables: option slots with the program's names
// and defaults, the task-status rows and the status groups.
#pragma once
#include <cstdint>

constexpr int32_t kHvsOptionSlots = 89;
constexpr int32_t kHvsStatusRows = 27;
constexpr int32_t kHvsGroupRows = 3;

struct HvsOptionDefault {
  const char* name;  // null for the unnamed slots
  uint8_t value;
};

struct HvsStatusRow {
  uint32_t code;
  const char* name;
  uint8_t red, green, blue;
  uint8_t a, b, c, d;  // display flags at +35, +36, +39, +40
};

struct HvsGroupRow {
  uint16_t id;
  const char* name;
  uint8_t byte32, byte33;
};

extern const HvsOptionDefault hvs_option_defaults[kHvsOptionSlots];
extern const HvsStatusRow hvs_status_rows[kHvsStatusRows];
extern const HvsGroupRow hvs_group_rows[kHvsGroupRows];
