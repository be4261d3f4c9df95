// A switch declared in a header: every unit that includes it gets its own
// record of the same name, file and line.
#pragma once
#include "base/startup/gen_switch.h"

GSWITCH_DECLARE(gsw_SharedTestSwitch, "SharedTestSwitch", 1);

GSwitch* other_unit_record();
