// Pieces of the x86-64 operations that stand on their own: the byte-template
// search and the matcher that walks an instrumentation sequence instruction
// by instruction.
#pragma once
#include <cstdint>

#include "arch/ta_dt_arch.h"

class DemuxAddressSpace;
struct X64Inst;

// Tries every address from address down to address - range whose byte is the
// pattern's first, comparing the rest (a zero pattern byte matches anything);
// gives up at the first unreadable byte. *found = the match.
bool x64FindPatternBackward(DemuxAddressSpace* as, uint64_t address, const uint8_t* pattern,
                            int32_t length, int32_t range, uint64_t* found);

// Whether the instruction at cursor carries exactly marker (0: none), has
// mnemonic and, unless -1, srcReg = 4 * srcGroup and dstReg = 4 * dstGroup,
// with disp when either group is given. A match moves the cursor on and
// answers whether there is a next instruction; a mismatch leaves it.
bool x64MatchSequenceStep(const X64Inst*& cursor, uint8_t marker, int32_t mnemonic,
                          int32_t srcGroup, int32_t dstGroup, uint64_t disp);

// The atomic-sequence detector behind the operations table's slot.
bool x64DetectAtomicInstrumentation(uint64_t pc, const DTAtomicOuts* outs);
