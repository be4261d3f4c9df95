// Where a descriptor's variable lives, judged by the storage class of its
// symbol copy, and the moves of its location between the symbol copy and
// the value buffer.
#include <cstring>

#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/var/st_var.h"

namespace {

// Judges where a variable lives by the storage class in the descriptor's symbol copy, and packs
// that location into the value buffer or unpacks it again. The two conversions mirror each other:
// both pick the register-pair layout by the same test and must agree on offsets and widths. The
// buffer is little-endian on every host.
constexpr uint8_t kScRegisterPair = 28;
constexpr uint8_t kScRegPlusOffset = 19;

bool register_sc(int32_t sc) { return sc == ST_SC_REGISTER || sc == ST_SC_REGISTER_BITS; }

bool host_string_sc(const STVar* var) {
  return ST_FlagOn(STFLAG_HostString) &&
         (var->asym.sc == ST_SC_NIL || var->asym.sc == ST_SC_LOCAL) && var->asym.iSym == -1;
}

// Flag and storage class must both agree; with only one of them the plain address layout is used.
bool register_pair(const STVar* var) {
  return (var->varFlags & ST_VARF_REGISTER_PAIR) != 0 && var->asym.sc == kScRegisterPair;
}

void store_le(uint8_t* p, uint64_t v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t load_le(const uint8_t* p, int32_t n) {
  uint64_t v = 0;
  // The byte is widened before the shift, because a promoted int could not be shifted by 32 or
  // more.
  for (int32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

int32_t ST_IsRegisterLikeStorageFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  const uint8_t sc = var->asym.sc;
  return register_sc(sc) || sc == ST_SC_LOCAL || sc == 9 ? 1 : 0;
}

int32_t ST_IsMemoryResidentFromVar(const STVar* var) {
  // Not a plain negation: a null descriptor gives 0 here as well as in the register-like test.
  return var != nullptr && ST_IsRegisterLikeStorageFromVar(var) == 0 ? 1 : 0;
}

int32_t ST_IsRegisterSc(int32_t sc) { return register_sc(sc) ? 1 : 0; }

int32_t ST_IsRegisterStorageFromVar(const STVar* var) {
  return var != nullptr && register_sc(var->asym.sc) ? 1 : 0;
}

int32_t ST_IsRegisterStorage(const STVar* var) { return ST_IsRegisterStorageFromVar(var); }

int32_t ST_IsRegisterCharArrayFromVar(const STVar* var) {
  // Also turns away null, which lets the next line read var->symTab.
  if (ST_IsRegisterStorageFromVar(var) == 0) return 0;
  return ST_TypeQualifierFromVar(var, 0) == ST_TQ_ARRAY &&
                 ST_IsCharBt(var->symTab, ST_BtFromVar(var), 0) != 0
             ? 1
             : 0;
}

int32_t ST_IsRegPlusOffsetFromVar(const STVar* var) {
  return var != nullptr && var->asym.sc == kScRegPlusOffset ? 1 : 0;
}

int32_t ST_IsRegisterOrRegPlusOffsetFromVar(const STVar* var) {
  return ST_IsRegisterStorageFromVar(var) != 0 || ST_IsRegPlusOffsetFromVar(var) != 0 ? 1 : 0;
}

int32_t ST_HasMemoryStorageFromVar(const STVar*, void*, void*, void*) {
  ST_Unimplemented("[ST_HasMemoryStorageFromVar]");
  return 0;
}

int32_t ST_IsHostStringValueFromVar(const STVar* var) {
  if (var == nullptr || !host_string_sc(var)) return 0;
  // These are the four bytes where ST_SetVarValueFromLocation puts the offset; FF FF FF FF reads
  // back as -1.
  return static_cast<int32_t>(load_le(var->value + 8, 4)) == -1 ? 1 : 0;
}

int32_t ST_IsHostStringLocationFromVar(const STVar* var) {
  return var != nullptr && host_string_sc(var) && var->asym.secondValue == -1 ? 1 : 0;
}

int32_t ST_IsHostStringFromVar(const STVar* var) {
  return ST_IsHostStringValueFromVar(var) != 0 || ST_IsHostStringLocationFromVar(var) != 0 ? 1 : 0;
}

// A register pair keeps the first register's low 32 bits at 0, the second
// register (the offset field) at 8 and its storage class at 16; any other
// location keeps the address at 0 and the offset at 8, the offset only for
// a host string.
int32_t ST_SetVarValueFromLocation(STVar* var, int32_t clear) {
  if (var == nullptr) return 0;
  if (register_pair(var)) {
    store_le(var->value, var->asym.value, 4);
    store_le(var->value + 8, static_cast<uint64_t>(var->asym.secondValue), 8);
    store_le(var->value + 16, kScRegisterPair, 4);
  } else {
    // The host string test requires secondValue to be -1, so the offset stored is either -1 or 0,
    // and the value test can still recognise a host string from the buffer.
    const int32_t offset =
        ST_IsHostStringLocationFromVar(var) != 0 ? static_cast<int32_t>(var->asym.secondValue) : 0;
    store_le(var->value, var->asym.value, 8);
    store_le(var->value + 8, static_cast<uint32_t>(offset), 4);
  }
  if (clear != 0) var->typeInfo &= ~ST_TI_VALUE_SET;
  return 0;
}

int32_t ST_SetVarLocationFromValue(STVar* var, int32_t clear) {
  if (var == nullptr) return 0;
  if (register_pair(var)) {
    // Only four bytes were stored for the first register, so the upper half of asym.value becomes
    // 0.
    var->asym.value = load_le(var->value, 4);
    var->asym.secondValue = static_cast<int64_t>(load_le(var->value + 8, 8));
    var->asym.sc = kScRegisterPair;
  } else {
    var->asym.value = load_le(var->value, 8);
    // The cast to int32_t sign-extends, so FFFFFFFF comes back as -1, which the location test
    // looks for, and not as 4294967295.
    var->asym.secondValue = static_cast<int32_t>(load_le(var->value + 8, 4));
  }
  if (clear != 0) var->typeInfo &= ~ST_TI_VALUE_SET;
  return 0;
}
