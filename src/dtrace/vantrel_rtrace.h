// RTrace records handed to the trace streams.
#pragma once
#include <cstdint>

// One RTrace record of the core; modified in place. Until the RTrace
// writer is built the record is dropped.
void handleRTrace(int32_t core, uint8_t* record, uint64_t stop_time);
