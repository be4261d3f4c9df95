// Helpers of the generated message interfaces: value forms of log lines,
// file-name members, and the readers of counted arrays, which never take
// more elements than the bytes left could hold.
#pragma once
#include <cstdint>

#include "stp/stp_log.h"
#include "stp/stp_message.h"
#include "util/containers/ut_list.h"

// "\"text\"", a null text as "\"\"".
void stpgen_print_text(STPLog* log, const char* text);
// "[ ", each text quoted and followed by a blank, " ]".
void stpgen_print_list(STPLog* log, const UTStringList& list);
// A file-name member: the absolute form of the text is sent (null stays a
// length-0 string).
void stpgen_put_full_path(STPMessage* m, int32_t id, const char* path);
// An element count from the wire, held to what the rest of the current
// block can hold (every string or record element takes 8 bytes at least);
// negative counts give 0.
int32_t stpgen_bounded_count(const STPInMessage* m, int32_t count);
// The next string field of the id: false (and null) when there is none.
bool stpgen_find_string(STPInMessage* m, int32_t id, char** text);
// Enters the next record block of the id: false when there is none (and
// nothing to leave).
bool stpgen_enter_struct(STPInMessage* m, uint64_t* saved, int32_t id);

// --- ASCII bodies ---
void stpgen_ascii_put_list(STPMessage* m, const char* key, const UTStringList& list);
// Appends every text of the string-list member to the list.
void stpgen_ascii_get_list(STPInMessage* m, const char* key, UTStringList* list);
// Enters the next "{" of an array: false when the array holds no more.
bool stpgen_ascii_enter_element(STPInMessage* m, int32_t* saved);
