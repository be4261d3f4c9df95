// The second unit holding a record of the header's switch.
#include "gen_switch_shared_record.h"

GSwitch* other_unit_record() { return &gsw_SharedTestSwitch; }
