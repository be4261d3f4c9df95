// Pieces of the x86 decoder shared by its own units (and its tests).
#pragma once
#include "arch/x86_decoder.h"

// Reads the operands of desc->form from the bytes after the opcode; false
// when a byte cannot be fetched. A form without a rule ends the process.
bool x86_decodeOperands(instdesc* desc);
const X86TargetHooks* x86_hooks();
// Operand and address size of the last decode.
int32_t x86_decodeOpSize();
int32_t x86_decodeAdrSize();
