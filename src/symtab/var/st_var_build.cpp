// Descriptors no symbol backs (expression results, debugger-side variables,
// pointer targets): their constructors, allocation and copying, their names
// and type keys, and the C++ name styles of the records they come from.
#include <cstring>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "base/tables/gadr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/query/st_query.h"
#include "symtab/var/st_var.h"

namespace {

// Storage class 7 gets special handling when a descriptor is duplicated or given another type.
// Class 9 counts as tool-local only in ST_IsToolLocalFromVar, and class 31 makes a variable keep
// its own bit size and offset when its type is replaced.
enum : int32_t { kScToolLocal = 7, kScToolLocal2 = 9, kScRegisterBits = 31 };

void set_value_set(STVar* var, bool on) {
  if (on)
    var->typeInfo |= ST_TI_VALUE_SET;
  else
    var->typeInfo &= ~ST_TI_VALUE_SET;
}

// --- the macro block of a bt 59 descriptor ---

struct Macro {
  // After read_macro this is never negative, and it is 0 when args is null, so loops over args
  // need no other check.
  int32_t count;
  // The descriptor owns the array, each string in it and both texts; free_macro releases them all.
  char** args;
  char* text1;
  char* text2;
};

// The fields sit at byte offsets in the raw value buffer, so they are copied out with memcpy
// rather than read through a cast. The result still points at the descriptor's own strings;
// nothing is duplicated here.
Macro read_macro(const uint8_t* value) {
  Macro m;
  std::memcpy(&m.count, value + ST_VAR_MACRO_ARG_COUNT, sizeof m.count);
  std::memcpy(&m.args, value + ST_VAR_MACRO_ARGS, sizeof m.args);
  std::memcpy(&m.text1, value + ST_VAR_MACRO_TEXT1, sizeof m.text1);
  std::memcpy(&m.text2, value + ST_VAR_MACRO_TEXT2, sizeof m.text2);
  if (m.args == nullptr || m.count < 0) m.count = 0;
  return m;
}

void write_macro(uint8_t* value, const Macro& m) {
  std::memcpy(value + ST_VAR_MACRO_ARG_COUNT, &m.count, sizeof m.count);
  std::memcpy(value + ST_VAR_MACRO_ARGS, &m.args, sizeof m.args);
  std::memcpy(value + ST_VAR_MACRO_TEXT1, &m.text1, sizeof m.text1);
  std::memcpy(value + ST_VAR_MACRO_TEXT2, &m.text2, sizeof m.text2);
}

bool is_macro(const STVar* var) { return ST_BtFromVar(var) == ST_BT_MACRO; }

void free_macro(STVar* var) {
  Macro m = read_macro(var->value);
  for (int32_t i = 0; i < m.count; ++i) gen_free_hook(m.args[i]);
  gen_free_hook(m.args);
  gen_free_hook(m.text1);
  gen_free_hook(m.text2);
  // Clears the block through the end of the second text pointer, so no freed pointer stays in the
  // descriptor. The length relies on that pointer being the last field of the block.
  std::memset(var->value, 0, ST_VAR_MACRO_TEXT2 + sizeof(char*));
}

// Gives a copied macro descriptor strings of its own.
void dup_macro(STVar* var) {
  // After a byte copy the block still holds the original's pointers. They are read here, replaced
  // by fresh duplicates and written back; the original's strings are neither changed nor freed.
  Macro m = read_macro(var->value);
  if (m.count > 0) {
    char** args =
        static_cast<char**>(gen_alloc_hook(static_cast<uint64_t>(m.count), sizeof(char*)));
    for (int32_t i = 0; i < m.count; ++i) args[i] = gen_strdup(m.args[i]);
    m.args = args;
  } else {
    // The count is written back as 0 along with the null array, so a stored count of -1, for
    // example, becomes 0 in the copy.
    m.args = nullptr;
  }
  m.text1 = gen_strdup(m.text1);
  m.text2 = gen_strdup(m.text2);
  write_macro(var->value, m);
}

// A descriptor depends on its table when a .dbg or a type key ties it to
// records of that table.
bool depends_on_table(const STVar* var) {
  // A table with a null type key does not count as a tie, which lets ST_SetVarTypeFromVarType move
  // such a descriptor to another table.
  return var->asym.dbg != nullptr || (var->symTab != nullptr && !ST_IndexKeyIsNull(&var->typeKey));
}

STDnm* dnm_of_dbg(const STDbg* dbg) { return dbg != nullptr ? dbg->dnm : nullptr; }

}  // namespace

// --- construction ---

int32_t ST_InitVarSymOnly(STVar* var, STSymbolTable* symTab) {
  // Only the table and the symbol are set. Type bits, value buffer and keys keep whatever they
  // held, so on fresh memory they are still undefined afterwards.
  var->symTab = symTab;
  ST_InitSym(&var->asym);
  return 0;
}

// Takes over the table and the names but not the type, value or location. A null from gives an
// unnamed descriptor without a table. The two descriptors must be distinct, because var is
// initialised before the names are read.
int32_t ST_InitVarFromVarNames(STVar* var, const STVar* from) {
  ST_InitVar(var, from != nullptr ? from->symTab : nullptr);
  if (from != nullptr) ST_SetVarNamesFromVar(var, from);
  return 0;
}

int32_t ST_InitVarFromName(STVar* var, STSymbolTable* symTab, const char* name) {
  return ST_InitVarFromNames(var, symTab, name, name);
}

int32_t ST_InitVarFromNames(STVar* var, STSymbolTable* symTab, const char* useName,
                            const char* mangledName) {
  ST_InitVar(var, symTab);
  var->asym.st = ST_VAR_ST_FROM_NAMES;
  ST_SetVarNames2(var, useName, mangledName);
  return 0;
}

int32_t ST_InitVarFromSymNames(STVar* var, const STSym* sym) {
  return ST_InitVarFromNames(var, nullptr, ST_UseNameFromSym(sym), ST_MangledNameFromSym(sym));
}

int32_t ST_InitVarFromBt(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet) {
  ST_InitVar(var, symTab);
  ST_SetBtOfVar(var, bt);
  set_value_set(var, valueSet != 0);
  // Set after ST_InitVar, as a mark of which constructor made the descriptor; callers that need
  // another mark overwrite it afterwards.
  var->asym.st = ST_VAR_ST_FROM_BT;
  return 0;
}

int32_t ST_InitVarFromRegisterValue(STVar* var, STSymbolTable* symTab, uint64_t value) {
  ST_InitVarFromBt(var, symTab, ST_BT_INT, 1);
  // Replaces the mark that ST_InitVarFromBt has just stored, so it has to come after that call.
  var->asym.st = ST_VAR_ST_REGISTER_VALUE;
  // The whole register, whatever the width of int on the target.
  std::memcpy(var->value, &value, sizeof value);
  return 0;
}

int32_t ST_InitPointerToBt(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet) {
  ST_InitVarFromBt(var, symTab, bt, valueSet);
  ST_SetTypeQualifierOfVar(var, ST_TQ_POINTER, 0);
  // The flag ends up clear whatever valueSet was passed: that argument concerns the basic type,
  // and the pointer made from it starts without a value.
  set_value_set(var, false);
  return 0;
}

int32_t ST_InitVarFromInt32(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet,
                            int32_t value) {
  ST_InitVarFromBt(var, symTab, bt, valueSet);
  // The basic type must be in place before the value is stored. The setter's status is returned,
  // so unlike the plain constructors this one can report something other than 0.
  return ST_SetVarFromInt32Value(var, value);
}

int32_t ST_InitVarFromInt64(STVar* var, STSymbolTable* symTab, int32_t bt, int32_t valueSet,
                            int64_t value) {
  ST_InitVarFromBt(var, symTab, bt, valueSet);
  return ST_SetVarFromInt64Value(var, value);
}

namespace {

// The address goes through the value buffer into the location, as any saved
// location comes back.
void locate_at(STVar* var, const gadr& address) {
  const uint64_t a = gadr_to_u64(&address);
  // Lowest byte first, independent of the host's byte order: address 0x1234 gives value[0] = 0x34,
  // value[1] = 0x12 and zeros up to value[7].
  for (int32_t i = 0; i < 8; ++i) var->value[i] = static_cast<uint8_t>(a >> (8 * i));
  // Bytes 8 to 11 follow the address in the buffer and are zeroed so that nothing stale is there
  // when the location is taken from it. Whatever value those first twelve bytes held is lost.
  std::memset(var->value + 8, 0, 4);
  ST_SetVarLocationFromValue(var, 0);
}

gadr from_u32(uint32_t address) {
  gadr a;
  gadr_from_u32(&a, address);
  return a;
}

}  // namespace

int32_t ST_InitVarAtAdr(STVar* var, STSymbolTable* symTab, gadr address) {
  ST_InitVarFromBt(var, symTab, 1, 1);
  // Comes last, because the constructor before it initialises the whole descriptor and would wipe
  // the location.
  locate_at(var, address);
  return 0;
}

int32_t ST_InitVarAtAdr32(STVar* var, STSymbolTable* symTab, uint32_t address) {
  return ST_InitVarAtAdr(var, symTab, from_u32(address));
}

int32_t ST_InitPointerToBtAtAdr(STVar* var, STSymbolTable* symTab, gadr address, int32_t bt,
                                int32_t valueSet) {
  ST_InitPointerToBt(var, symTab, bt, valueSet);
  locate_at(var, address);
  return 0;
}

int32_t ST_InitPointerToBtAtAdr32(STVar* var, STSymbolTable* symTab, uint32_t address, int32_t bt,
                                  int32_t valueSet) {
  return ST_InitPointerToBtAtAdr(var, symTab, from_u32(address), bt, valueSet);
}

int32_t ST_RetypeVarAsBt(STVar* var, int32_t bt, int32_t valueSet) {
  // ST_InitVarFromBt starts the descriptor afresh, so the symbol with its location, the value
  // bytes and the kept type bits must be saved before it runs.
  const STSym asym = var->asym;
  uint8_t value[ST_VAR_VALUE_BYTES];
  std::memcpy(value, var->value, sizeof value);
  const uint32_t kept = var->typeInfo & (ST_TI_LANGUAGE_MASK | ST_TI_VALUE_SET);
  ST_InitVarFromBt(var, var->symTab, bt, valueSet);
  var->asym = asym;
  std::memcpy(var->value, value, sizeof value);
  // The language and the value-set bit come from the old descriptor, so the saved bit takes
  // precedence over the valueSet argument.
  var->typeInfo = (var->typeInfo & ~(ST_TI_LANGUAGE_MASK | ST_TI_VALUE_SET)) | kept;
  return 0;
}

// --- allocation and copying ---

STVar* ST_NewVar() {
  STVar* var = static_cast<STVar*>(gen_alloc_hook(1, sizeof(STVar)));
  ST_InitVar(var, nullptr);
  return var;
}

// Accepts null. For a macro descriptor the strings go first, while the block pointing at them
// still exists. Of several descriptors made with ST_CopyVar from one macro, only one may be freed
// this way, since they share the strings.
int32_t ST_FreeVar(STVar* var) {
  if (var == nullptr) return 0;
  if (is_macro(var)) free_macro(var);
  gen_free_hook(var);
  return 0;
}

// Releases just the block itself; p is not looked at as a descriptor, so macro strings are not
// freed.
int32_t ST_FreeVarMemory(void* p) {
  if (p != nullptr) gen_free_hook(p);
  return 0;
}

// A shallow copy: macro strings stay shared, and a location that points into the source's value
// buffer still points there. ST_DupVar is the one that separates the two. The test is needed
// because memcpy must not be given overlapping memory.
int32_t ST_CopyVar(STVar* dst, const STVar* src) {
  if (dst != src) std::memcpy(dst, src, sizeof *dst);
  return 0;
}

// Overwrites dst without releasing anything it held, so a macro descriptor must not be reused as
// the target without freeing its strings first.
int32_t ST_DupVar(STVar* dst, const STVar* src) {
  ST_CopyVar(dst, src);
  if (dst->asym.sc == kScToolLocal) {
    // A debugger-side variable lives in its own value buffer; the copy must
    // not keep reading the original's.
    dst->asym.value = reinterpret_cast<uintptr_t>(dst->value);
    dst->asym.secondValue = 0;
  }
  // Without this both descriptors would own the same strings, and freeing the two would free each
  // string twice.
  if (is_macro(dst)) dup_macro(dst);
  return 0;
}

// Gives var the type of from while var keeps its own symbol, value and language. All adjustments
// are made on a local copy, so from stays unchanged.
int32_t ST_SetVarTypeFromVarType(STSymbolTable* defSymTab, STVar* var, const STVar* from) {
  STVar source;
  std::memcpy(&source, from, sizeof source);
  // A source that belongs to a table other than the expected one is accepted if nothing ties it to
  // its table: it just loses the table. Otherwise the mismatch is reported.
  if (source.symTab != nullptr && defSymTab != nullptr && source.symTab != defSymTab) {
    if (depends_on_table(&source))
      ST_Error("[ST_SetVarTypeFromVarType]: defSymTab, from->symTab mismatch");
    else
      source.symTab = nullptr;
  }
  // Tested after the step above, which may already have dropped the source's table. An untied
  // source gives up its table; failing that, a variable of class 7 gives up its own, as its
  // storage does not come from the table.
  if (var->symTab != nullptr && source.symTab != nullptr && var->symTab != source.symTab) {
    if (!depends_on_table(&source))
      source.symTab = nullptr;
    else if (var->asym.sc == kScToolLocal)
      var->symTab = nullptr;
    else
      ST_Error("[ST_SetVarTypeFromVarType]: var->symTab mismatch");
  }

  // What stays the variable's own: its symbol and location, its value, its
  // language and two of its flags.
  STSymbolTable* const savedTable = var->symTab;
  const STSym savedSym = var->asym;
  uint8_t savedValue[ST_VAR_VALUE_BYTES];
  std::memcpy(savedValue, var->value, sizeof savedValue);
  const uint32_t kept = ST_TI_LANGUAGE_MASK | ST_TI_VALUE_SET;
  const uint32_t savedTypeBits = var->typeInfo & kept;
  const uint8_t flagBits = ST_VARF_INITIALIZED | ST_VARF_ADR4;
  const uint8_t savedFlags = var->varFlags & flagBits;
  const int32_t savedBitSize = var->bitSize;
  const int64_t savedBitOffset = var->bitOffset;

  // Typedefs are expanded only for a variable without a .dbg. If resolving fails, the source stays
  // a typedef.
  if (var->asym.dbg == nullptr && ST_BtFromVar(&source) == ST_BT_TYPEDEF) {
    STVar expanded;
    if (ST_ResolveTypedefFromVar(&source, &expanded, 0) == 0)
      std::memcpy(&source, &expanded, sizeof source);
  }

  std::memcpy(var, &source, sizeof *var);
  // The source's table wins, then the variable's earlier one, then defSymTab.
  if (var->symTab == nullptr) var->symTab = savedTable != nullptr ? savedTable : defSymTab;
  var->asym = savedSym;
  std::memcpy(var->value, savedValue, sizeof savedValue);
  var->typeInfo = (var->typeInfo & ~kept) | savedTypeBits;
  var->varFlags = static_cast<uint8_t>((var->varFlags & ~flagBits) | savedFlags);
  // For class 31 the bit position is part of where the variable lives, not of its type. A variable
  // with bitSize 5 given a type with bitSize 0 stays at 5 here, while in other classes it becomes
  // 0.
  if (var->asym.sc == kScRegisterBits) {
    var->bitSize = savedBitSize;
    var->bitOffset = savedBitOffset;
  }
  return 0;
}

// --- names and keys ---

const char* ST_UseNameFromVar(const STVar* var) {
  return var != nullptr ? ST_UseNameFromSym(&var->asym) : "";
}

const char* ST_MangledNameFromVar(const STVar* var) {
  return var != nullptr ? ST_MangledNameFromSym(&var->asym) : "";
}

const char* ST_NameFromVar(const STVar* var, int32_t mangled) {
  return mangled ? ST_MangledNameFromVar(var) : ST_UseNameFromVar(var);
}

int32_t ST_SetVarNamesFromVar(STVar* var, const STVar* from) {
  if (var == nullptr || from == nullptr) return 1;
  return ST_SetVarNames3(var, ST_UseNameFromSym(&from->asym), ST_MangledNameFromSym(&from->asym),
                         ST_LinkNameFromSym(&from->asym));
}

int32_t ST_SetVarName(STVar* var, const char* name) { return ST_SetVarNames2(var, name, name); }

// Leaves linkName alone, so an earlier link name survives; ST_SetVarNames3 replaces all three.
// Null var returns 1.
int32_t ST_SetVarNames2(STVar* var, const char* useName, const char* mangledName) {
  if (var == nullptr) return 1;
  var->asym.useName = ST_MemoryISSFromString(useName);
  var->asym.mangledName = ST_MemoryISSFromString(mangledName);
  return 0;
}

int32_t ST_SetVarNames3(STVar* var, const char* useName, const char* mangledName,
                        const char* linkName) {
  if (ST_SetVarNames2(var, useName, mangledName) != 0) return 1;
  var->asym.linkName = ST_MemoryISSFromString(linkName);
  return 0;
}

int32_t ST_ClearVarNames(STVar* var) {
  if (var == nullptr) return 1;
  // Zero stands for "no name", which is what ST_HasUseNameFromVar tests.
  var->asym.useName = var->asym.mangledName = var->asym.linkName = 0;
  return 0;
}

int32_t ST_HasUseNameFromVar(const STVar* var) {
  return var != nullptr && var->asym.useName != 0 ? 1 : 0;
}

STSym* ST_TypeSymFromVar(const STVar* var) {
  if (var == nullptr || ST_IsFunctionFromVar(var)) return nullptr;
  // With a table, or with neither table nor .dbg, the whole key is resolved. With only a .dbg,
  // just the key's index is used, and it is looked up in that .dbg.
  if (var->symTab != nullptr || var->asym.dbg == nullptr)
    return ST_SymFromIndexKey(var->symTab, &var->typeKey);
  return STDbg_SymFromISym(var->asym.dbg, var->typeKey.index);
}

// Unlike ST_TypeSymFromVar, this does not exclude functions and has no fallback to the .dbg.
STSym* ST_OrigTypeSymFromVar(const STVar* var) {
  return var != nullptr ? ST_SymFromIndexKey(var->symTab, &var->origTypeKey) : nullptr;
}

const char* ST_TypeNameFromVar(const STVar* var) {
  const STSym* sym = ST_TypeSymFromVar(var);
  return sym != nullptr ? ST_UseNameFromSym(sym) : "";
}

const char* ST_OrigTypeNameFromVar(const STVar* var) {
  const STSym* sym = ST_OrigTypeSymFromVar(var);
  return sym != nullptr ? ST_UseNameFromSym(sym) : "";
}

STDbg* ST_TypeDbgFromVar(const STVar* var) {
  return var != nullptr ? ST_DbgFromDloKey(var->symTab, &var->typeKey) : nullptr;
}

// The table travels with the key, since keys are resolved against var->symTab. The original-type
// key left in dst is then resolved against the new table as well, so copy or clear it too when the
// tables differ.
int32_t ST_CopyVarTypeKey(STVar* dst, const STVar* src) {
  dst->symTab = src->symTab;
  dst->typeKey = src->typeKey;
  return 0;
}

int32_t ST_CopyVarOrigTypeKey(STVar* dst, const STVar* src) {
  dst->symTab = src->symTab;
  dst->origTypeKey = src->origTypeKey;
  return 0;
}

int32_t ST_ClearVarTypeKey(STVar* var) {
  ST_IndexKeyClear(&var->typeKey);
  return 0;
}

int32_t ST_ClearVarOrigTypeKey(STVar* var) {
  ST_IndexKeyClear(&var->origTypeKey);
  return 0;
}

// A null dbg leaves the descriptor's table as it was; otherwise the table follows the .dbg the key
// refers to.
int32_t ST_SetVarTypeKey(STVar* var, STDbg* dbg, int32_t iSym) {
  ST_IndexKeyFromDbgAndIndex(&var->typeKey, dbg, iSym);
  if (dbg != nullptr) var->symTab = dbg->symbolTable;
  return 0;
}

int32_t ST_SetVarOrigTypeKey(STVar* var, STDbg* dbg, int32_t iSym) {
  ST_IndexKeyFromDbgAndIndex(&var->origTypeKey, dbg, iSym);
  if (dbg != nullptr) var->symTab = dbg->symbolTable;
  return 0;
}

STSymbolTable* ST_SymbolTableFromVar(const STVar* var) {
  return var != nullptr ? var->symTab : nullptr;
}

STDbg* ST_DbgFromVar(const STVar* var) { return var != nullptr ? var->asym.dbg : nullptr; }

STDnm* ST_DnmFromVar(const STVar* var) { return dnm_of_dbg(ST_DbgFromVar(var)); }

int32_t ST_DnmHeaderByteFromVar(const STVar* var) { return STDnm_HeaderKind(ST_DnmFromVar(var)); }

int32_t ST_IsSpecialDnmFromVar(const STVar* var) {
  const STDnm* dnm = ST_DnmFromVar(var);
  return dnm != nullptr && dnm->iDnm == 0 ? 1 : 0;
}

int32_t ST_IsToolLocalFromVar(const STVar* var) {
  return var != nullptr && (var->asym.sc == kScToolLocal || var->asym.sc == kScToolLocal2) ? 1 : 0;
}

// The tests run in order: a key with iDnm 0 counts as local at once, then an attached .dbg decides
// by its two query words, and the register storage class matters only when there is no .dbg.
int32_t ST_HasLocalTypeFromVar(const STVar* var) {
  if (var == nullptr) return 0;
  if (var->typeKey.iDnm == 0) return 1;
  const STDbg* dbg = var->asym.dbg;
  if (dbg != nullptr) return dbg->queryWord1 != 0 || dbg->queryWord2 != 0 ? 1 : 0;
  return var->asym.sc == ST_SC_REGISTER ? 1 : 0;
}

// --- styles of C++ names ---

int32_t ST_MangleStyleFromDbg(const STDbg* dbg) {
  if (dbg == nullptr) return 0;
  // The .dbg's own style overrides the one of its dnm, and 0 means not set: 0 with a dnm style of
  // 2 gives 2, while 1 with a dnm style of 2 gives 1.
  if (dbg->lcMangleStyle != 0) return dbg->lcMangleStyle;
  return dbg->dnm != nullptr ? dbg->dnm->cppMangleStyle : 0;
}

int32_t ST_CppAbiStyleFromDbg(const STDbg* dbg) {
  if (dbg == nullptr) return 0;
  if (dbg->lcAbiStyle != 0) return dbg->lcAbiStyle;
  return dbg->dnm != nullptr ? dbg->dnm->cppAbiStyle : 0;
}

int32_t ST_MangleStyleFromSym(const STSym* sym) {
  return sym != nullptr ? ST_MangleStyleFromDbg(sym->dbg) : 0;
}

int32_t ST_CppAbiStyleFromSym(const STSym* sym) {
  return sym != nullptr ? ST_CppAbiStyleFromDbg(sym->dbg) : 0;
}

int32_t ST_MangleStyleFromProc(const STProc* proc) {
  return proc != nullptr ? ST_MangleStyleFromDbg(proc->dbg) : 0;
}

int32_t ST_CppAbiStyleFromProc(const STProc* proc) {
  return proc != nullptr ? ST_CppAbiStyleFromDbg(proc->dbg) : 0;
}

// Link labels and user types are read through their dnm directly, so no .dbg override applies to
// them.
int32_t ST_MangleStyleFromLinkLabel(const STLinkLabel* label) {
  return label != nullptr && label->dnm != nullptr ? label->dnm->cppMangleStyle : 0;
}

int32_t ST_CppAbiStyleFromLinkLabel(const STLinkLabel* label) {
  return label != nullptr && label->dnm != nullptr ? label->dnm->cppAbiStyle : 0;
}

int32_t ST_MangleStyleFromUserType(const STUserType* type) {
  return type != nullptr && type->dnm != nullptr ? type->dnm->cppMangleStyle : 0;
}

int32_t ST_CppAbiStyleFromUserType(const STUserType* type) {
  return type != nullptr && type->dnm != nullptr ? type->dnm->cppAbiStyle : 0;
}

// For a tree without a usable symbol the result is a fixed marker text, not null, so callers must
// not take every result for a symbol name. The type test comes before iSym is looked at.
const char* ST_SbFTreeSym(const STCodeTree* tree, STDbg* dbg) {
  if (tree == nullptr || dbg == nullptr) return "NO_TREE";
  if (tree->treeByte != 0) return "TREE_IS_TYPE";
  if (tree->iSym == -1) return "TREE_HAS_NO_SYM";
  return ST_UseNameFromSym(STDbg_SymFromISym(dbg, tree->iSym));
}
