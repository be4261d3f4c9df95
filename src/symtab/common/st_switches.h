// The feature switch of the symbol-table library. Every unit that includes
// this header holds its own record of it; they share one declaring place, so
// the switch store takes them as one switch.
#pragma once
#include "base/startup/gen_switch.h"

// On: a file that cannot be opened is reported with errno and its text.
GSWITCH_DECLARE(gsw_ShowReasonForFileOpenErrorInSymTab, "ShowReasonForFileOpenErrorInSymTab", 1);
