// The .dbg builder's header settings, the symbols that open no scope and the
// other records (#defines and macros, attributes, cross references, include
// references, stack frames, calls and life-time ranges).
#include <string>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_base.h"
#include "symtab/dbg/st_names.h"
#include "symtab/dbgbuild/st_dbgbuild.h"

namespace {

// Adds the symbol before its names, so `s` is the last symbol and stays usable while only strings
// are added. Callers with a single name pass the same pointer twice, and both fields then get one
// offset.
STSym* named(STDbg* dbg, uint8_t sc, uint8_t st, uint8_t stm, const char* use,
             const char* mangled) {
  STSym* s = STDbg_SymAdd(dbg, sc, st, stm);
  ISS pair[2];
  STDbg_StringPairAdd(dbg, pair, use, mangled);
  s->useName = pair[0];
  s->mangledName = pair[1];
  return s;
}

bool source_info(const STDbg* dbg) { return dbg != nullptr && dbg->fHasSourceInfo != 0; }

// Static calls are dropped only when source information is absent and the flag asks for that;
// either condition alone lets them through.
bool static_calls_allowed(const STDbg* dbg) {
  return source_info(dbg) || !ST_FlagOn(STFLAG_noStaticCallInfoWithoutSourceInfo);
}

bool actual_calls_allowed(const STDbg* dbg) {
  return source_info(dbg) || !ST_FlagOn(STFLAG_noActualCallInfoWithoutSourceInfo);
}

// Bits run from the lowest of byte 0 upwards: bit 10 is 4 in `flags[1]`. Bits already set are
// kept.
void set_call_bit(STActualCall* c, int32_t bit) {
  c->flags[bit / 8] = static_cast<uint8_t>(c->flags[bit / 8] | (1u << (bit % 8)));
}

// Valid only while `c` points into the current table, so take the index before another call record
// is added.
int32_t actual_index(const STDbg* dbg, const STActualCall* c) {
  return static_cast<int32_t>(c - dbg->actualCalls);
}

// Stored through the string table like a function name, in both the static and the actual call
// records.
constexpr const char* kAddressTaken = "<<address_taken>>";

}  // namespace

// --- header settings ---

int32_t STDbgBuild_SetCurrLanguage(STDbg* dbg, int32_t language) {
  // The build record always takes the language. The header follows only when there is no record or
  // its `iFile` is -1, so a change made while a file is set leaves the header alone.
  STDbgBuildInfo* info = STDbg_BuildInfo(dbg);
  if (info != nullptr) info->language = language;
  if (info == nullptr || info->iFile == -1) dbg->language = static_cast<uint8_t>(language);
  return 0;
}

// Must come before STDbgBuild_StackFrameByAdrAdd, which needs a form to store frames. The form is
// kept in the header and in the table's directory entry alike; `flag` can set bit 0 of `attr2` but
// not clear it.
int32_t STDbgBuild_SetFrameForm(STDbg* dbg, uint8_t form, bool flag) {
  dbg->frameForm = form;
  dbg->directory[STDBG_FRAMES].attr1 = form;
  if (flag) dbg->directory[STDBG_FRAMES].attr2 |= 1;
  return 0;
}

// Only the lowest bit of `value` counts, so 2 clears the bit just as 0 does. The other header bits
// are kept.
int32_t STDbgBuild_SetHeaderBit0(STDbg* dbg, int32_t value) {
  dbg->headerBits36 = static_cast<uint8_t>((dbg->headerBits36 & ~1u) | (value & 1));
  return 0;
}

int32_t STDbgBuild_SetHeaderBit1(STDbg* dbg, int32_t value) {
  // With header bits 5, value 1 gives 7 and value 0 leaves 5.
  dbg->headerBits36 = static_cast<uint8_t>((dbg->headerBits36 & ~2u) | ((value & 1) << 1));
  return 0;
}

int32_t STDbgBuild_SetProducerType(STDbg* dbg, uint8_t type) {
  dbg->producerType = type;
  return 0;
}

// The producer type is expected first. Changes one property and leaves the rest.
int32_t STDbgBuild_SetProducerProperty(STDbg* dbg, int32_t bit, bool on) {
  if (dbg->producerType == 0)
    ST_Error("[STDbgBuild_SetProducerProperty]: producerType was not set yet");
  // The bit number wraps at 32, so 33 addresses the same property as 1, and the shift stays in
  // range.
  const uint32_t mask = 1u << (static_cast<uint32_t>(bit) % 32);
  dbg->producerProperties = on ? dbg->producerProperties | mask : dbg->producerProperties & ~mask;
  return 0;
}

int32_t STDbgBuild_SetMagic(STDbg* dbg, const char* text) {
  // The header owns its magic text: the previous copy is released and a new one made. Null leaves
  // it without one.
  gen_free_hook(dbg->magic);
  dbg->magic = text != nullptr ? gen_strdup(text) : nullptr;
  return 0;
}

// Call this before adding records. Cross references, include references and life-time ranges are
// dropped while the value is 0, and setting it later doesn't bring them back.
int32_t STDbgBuild_SetHasSourceInfo(STDbg* dbg, uint8_t value) {
  dbg->fHasSourceInfo = value;
  return 0;
}

int32_t STDbgBuild_SetSpecialCh(STDbg* dbg, uint8_t ch) {
  // 0, '%' and '.' are the expected values. Another one is warned about but stored all the same.
  if (ch != 0 && ch != 0x25 && ch != 0x2E)
    ST_Warning("[STDbgBuild_SetSpecialCh]: illegal specialCh (0x%02x)", ch);
  dbg->specialCh = ch;
  return 0;
}

int32_t STDbgBuild_SetHeaderByte20(STDbg* dbg, uint8_t value) {
  dbg->headerByte20 = value;
  return 0;
}

int32_t STDbgBuild_SetCompilationHostType(STDbg* dbg, bool flag) {
  // Both answers are nonzero, which keeps them apart from a field holding 0.
  dbg->compilationHostType = flag ? 2 : 1;
  return 0;
}

int32_t STDbgBuild_SetAbi(STDbg* dbg, uint8_t style, uint8_t version) {
  dbg->lcAbiStyle = style;
  dbg->lcAbiVersion = version;
  return 0;
}

int32_t STDbgBuild_SetMangle(STDbg* dbg, uint8_t style, uint8_t version) {
  dbg->lcMangleStyle = style;
  dbg->lcMangleVersion = version;
  return 0;
}

int32_t STDbgBuild_SetISymGlobal(STDbg* dbg, int32_t iSym) {
  dbg->iSymGlobal = iSym;
  return 0;
}

int32_t STDbgBuild_SetCodeCoverageAnalysis(STDbg* dbg, uint8_t value) {
  dbg->fCodeCoverageAnalysis = value;
  return 0;
}

// --- symbols ---

STSym* STDbgBuild_ProcDeclarationAdd(STDbg* dbg, const char* use, const char* mangled,
                                     const char* link) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_PROCEDURE_DECLARATION, 0, use, mangled);
  // Without a link name the declaration is still added and returned; only `linkName` is left
  // untouched.
  if (link == nullptr) {
    ST_Warning("[STDbgBuild_ProcDeclarationAdd]: linkName is NULL");
  } else {
    s->linkName = STDbg_StringAdd(dbg, link);
  }
  return s;
}

STSym* STDbgBuild_MemberAdd(STDbg* dbg, uint64_t value, const char* use, const char* mangled) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_MEMBER, 0, use, mangled);
  s->value = value;
  return s;
}

STSym* STDbgBuild_BitFieldMemberAdd(STDbg* dbg, uint64_t value, const char* use,
                                    const char* mangled) {
  // The storage class alone tells a bit field from the ordinary member of STDbgBuild_MemberAdd.
  STSym* s = named(dbg, ST_SC_BIT_FIELD, ST_ST_MEMBER, 0, use, mangled);
  s->value = value;
  return s;
}

STSym* STDbgBuild_StaticMemberAdd(STDbg* dbg, const char* use, const char* mangled, uint8_t sc,
                                  const char* link) {
  // An unexpected storage class is only warned about; the symbol still gets it.
  if (sc != ST_SC_DATA && sc != ST_SC_BSS && sc != ST_SC_OPTIMIZED_AWAY)
    ST_Warning("[STDbgBuild_StaticMemberAdd]: unexpected sc=%d", sc);
  STSym* s = named(dbg, sc, ST_ST_STATIC_FIELD, 0, use, mangled);
  // A member that was optimized away has no link name, so one passed in is ignored without a
  // warning.
  if (sc != ST_SC_OPTIMIZED_AWAY) {
    if (link != nullptr) {
      s->linkName = STDbg_StringAdd(dbg, link);
    } else {
      ST_Warning("[STDbgBuild_StaticMemberAdd]: linkName is NULL");
    }
  }
  return s;
}

// Describes a base class by one symbol and two aux words: packed type information, then the
// class's symbol index. A reader starts from the symbol's `iAux`, so that order has to stay.
STSym* STDbgBuild_ParentClassAdd(STDbg* dbg, uint64_t offset, int32_t class_iSym, bool pointer,
                                 bool is_virtual, bool direct, bool hidden, int32_t access,
                                 bool deref) {
  const uint8_t sc = deref ? uint8_t{ST_SC_DEREF_PLUS_OFFSET_DEREF} : uint8_t{ST_SC_INFO};
  STSym* s = STDbg_SymAdd(dbg, sc, ST_ST_PARENT_CLASS, 0);
  s->value = offset;
  // Taken before the words are added, so it is the index of the first.
  s->iAux = dbg->auxCount;
  // Bits 0-1 hold access plus one, so -1 gives 0 and 0 gives 1. Bit 2 marks virtual, bit 3 a base
  // that is not direct, bit 4 hidden. A direct virtual base with access 0 is 1 + 4 = 5.
  s->parentClass = static_cast<uint8_t>(((access + 1) & 3) | (is_virtual ? 4 : 0) |
                                        (direct ? 0 : 8) | (hidden ? 16 : 0));
  STTypeInfo t{};
  t.basicType = ST_BT_STRUCT;
  t.x = static_cast<uint32_t>(STDbgBuild_CurrLanguage(dbg));
  if (pointer) t.q[0] = ST_TQ_POINTER;
  *STDbg_AuxAdd(dbg, ST_AUX_TYPE_INFO) = ST_TypeInfoPack(t);
  *STDbg_AuxAdd(dbg, ST_AUX_ISYM) = static_cast<uint32_t>(class_iSym);
  // Adding aux words adds no symbol, so the last one is still the parent class.
  return &dbg->syms[dbg->symCount - 1];
}

// The caller supplies the index of the aux entry; it is stored unchecked.
STSym* STDbgBuild_FriendAdd(STDbg* dbg, int32_t iAux) {
  STSym* s = STDbg_SymAdd(dbg, ST_SC_INFO, ST_ST_FRIEND, 0);
  s->iAux = iAux;
  return s;
}

STSym* STDbgBuild_VirtualFunctionTableAdd(STDbg* dbg, uint64_t value, const char* name) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_VIRTUAL_FUNCTION_TABLE, 0, name, name);
  s->value = value;
  return s;
}

STSym* STDbgBuild_TemplateValueParamAdd(STDbg* dbg, const char* name, uint64_t value) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_TEMPLATE_VALUE_PARAM, 0, name, name);
  s->iAux = 0;
  s->value = value;
  return s;
}

STSym* STDbgBuild_TemplateTypeParamAdd(STDbg* dbg, const char* name) {
  return named(dbg, ST_SC_INFO, ST_ST_TEMPLATE_TYPE_PARAM, 0, name, name);
}

STSym* STDbgBuild_TemplateTemplateParamAdd(STDbg* dbg, const char* name) {
  return named(dbg, ST_SC_INFO, ST_ST_TEMPLATE_TEMPLATE_PARAM, 0, name, name);
}

STSym* STDbgBuild_EnumValAdd(STDbg* dbg, uint64_t value, const char* name) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_MEMBER, ST_STM_ENUM_VAL, name, name);
  s->iAux = 0;
  s->value = value;
  return s;
}

STSym* STDbgBuild_VariantNumberAdd(STDbg* dbg, uint64_t low, uint64_t high) {
  // A range takes two symbols in a row, the low end first: 3 to 7 gives a range symbol with 3 and
  // a number symbol with 7, while 5 to 5 gives only the number 5. The returned symbol is the one
  // with the high end.
  if (low != high) STDbg_SymAdd(dbg, ST_SC_INFO, ST_ST_VARIANT_RANGE, 0)->value = low;
  STSym* s = STDbg_SymAdd(dbg, ST_SC_INFO, ST_ST_VARIANT_NUMBER, 0);
  s->value = high;
  return s;
}

STSym* STDbgBuild_LabelAdd(STDbg* dbg, const gadr* address, const char* name) {
  STSym* s = named(dbg, ST_SC_TEXT, ST_ST_LABEL, 0, name, name);
  // A label without an address depends on flag 19: on, it keeps its text class and gets the value
  // of a null address with a warning; off, it is marked as optimized away, which also changes its
  // storage class.
  if (address != nullptr) {
    s->value = STDbgBuild_AddressValue(address, s->sc);
  } else if (ST_FlagOn(19)) {
    ST_Warning("[STDbgBuild_LabelAdd]: adr not set!");
    s->value = STDbgBuild_AddressValue(nullptr, s->sc);
  } else {
    STDbgBuild_SymLocationSetToOptimizedAway(dbg, s);
  }
  return s;
}

STSym* STDbgBuild_TypedefAdd(STDbg* dbg, const char* use, const char* mangled) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_TYPEDEF, ST_STM_TYPEDEF, use, mangled);
  // The typedef record refers to the symbol by index, and the symbol is looked up again by that
  // index for the return value.
  const int32_t iSym = dbg->symCount - 1;
  STDbg_TypedefAdd(dbg, iSym, s->mangledName);
  return &dbg->syms[iSym];
}

STSym* STDbgBuild_NamespaceAliasAdd(STDbg* dbg, int32_t iAux, const char* use, const char* mangled,
                                    const char* target) {
  STSym* s =
      named(dbg, ST_SC_NAME, ST_ST_UNKNOWN_SPACE_USING_ALIAS, ST_STM_NAMESPACE, use, mangled);
  s->iAux = iAux;
  // For an alias, `value` holds the string offset of the target's name instead of an address.
  s->value = STDbg_StringAdd(dbg, target);
  return s;
}

STSym* STDbgBuild_NamespaceUsingAdd(STDbg* dbg, int32_t iAux, const char* use,
                                    const char* mangled) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_NAMESPACE_USING, 0, use, mangled);
  s->iAux = iAux;
  return s;
}

STSym* STDbgBuild_NamespaceUsingIdAdd(STDbg* dbg, int32_t iAux, const char* use,
                                      const char* mangled) {
  STSym* s = named(dbg, ST_SC_INFO, ST_ST_NAMESPACE_USING_ID, 0, use, mangled);
  s->iAux = iAux;
  return s;
}

STSym* STDbgBuild_UplevelDisplayAdd(STDbg* dbg) {
  return STDbg_SymAdd(dbg, ST_SC_NIL, ST_ST_UPLEVEL_DISPLAY, 0);
}

// Changes the storage class and value together, so that they agree. Symbol kinds outside the list
// draw a warning but are changed too; a null argument changes nothing and gives -1.
int32_t STDbgBuild_SymLocationSetToOptimizedAway(STDbg* dbg, STSym* sym) {
  if (dbg == nullptr || sym == nullptr) return -1;
  switch (sym->st) {
    case ST_ST_EXTERN:
    case ST_ST_STATIC:
    case ST_ST_PARAM:
    case ST_ST_LOCAL:
    case ST_ST_LABEL:
    case ST_ST_STATIC_FIELD:
    case ST_ST_THREAD_LOCAL:
      break;
    default:
      ST_Warning("[STDbgBuild_SymLocationSetToOptimizedAway]: unexpected symbol type(%s)",
                 ST_SbFSt(sym->st, sym->stm));
  }
  sym->sc = ST_SC_OPTIMIZED_AWAY;
  sym->value = STDbgBuild_AddressValue(nullptr, ST_SC_OPTIMIZED_AWAY);
  return 0;
}

// Starts a life-time list for a symbol. Without source information nothing is stored, yet 0 is
// returned as on success; a symbol index out of range gives 1.
int32_t STDbgBuild_LifetimeRangeTableBegin(STDbg* dbg, int32_t iSym, int64_t value, bool s1,
                                           bool s2, bool s3) {
  if (!source_info(dbg)) return 0;
  if (iSym < 0 || iSym >= dbg->symCount) {
    ST_Error("[STDbgBuild_LifetimeRangeTableBegin]: bad iSym");
    return 1;
  }
  // Points at the flag word added below, so it must be set before the aux table grows.
  dbg->syms[iSym].iAuxLifetime = dbg->auxCount;
  // `s1` gives 4; `s2` gives 8 with `s3` and 16 without it; neither gives 1. So `s1` and `s2`
  // alone make 20, and `s3` without `s2` has no effect.
  uint32_t word = s1 ? 4u : 0u;
  if (s2) word |= s3 ? 8u : 16u;
  if (!s1 && !s2) word |= 1u;
  *STDbg_AuxAdd(dbg, ST_AUX_LIFE_TIME) = word;
  // The value follows the flag word directly, where a reader going on from `iAuxLifetime` meets
  // it.
  STDbg_AuxAddDn(dbg, value);
  return 0;
}

// --- #defines and macros ---

STDbgHashDefine* STDbgBuild_HashDefineAdd(STDbg* dbg, const char* name, const char* value) {
  // -1 stands for an unknown file, line and column.
  return STDbgBuild_HashDefineAddAt(dbg, name, value, -1, -1, -1);
}

STDbgHashDefine* STDbgBuild_HashDefineAddAt(STDbg* dbg, const char* name, const char* value,
                                            int32_t iFile, int32_t iLine, int32_t iCol) {
  // Without source information the define itself is kept and only its position is dropped.
  if (!source_info(dbg)) iFile = iLine = iCol = -1;
  return STDbg_HashDefineAdd(dbg, name, value, iFile, iLine, iCol);
}

STDbgHashDefine* STDbgBuild_MacroAdd(STDbg* dbg, const char* name, const char* const* params,
                                     int32_t count, const char* body) {
  return STDbgBuild_MacroAddAt(dbg, name, params, count, body, -1, -1, -1);
}

STDbgHashDefine* STDbgBuild_MacroAddAt(STDbg* dbg, const char* name, const char* const* params,
                                       int32_t count, const char* body, int32_t iFile,
                                       int32_t iLine, int32_t iCol) {
  // Macros are stored as defines whose value carries the parameter list: parameters a and b with
  // body a+b give "<MACRO>(a,b)</MACRO> a+b". A null parameter leaves its place empty between the
  // commas, and a null list gives "()".
  std::string text = "<MACRO>(";
  for (int32_t i = 0; i < count && params != nullptr; ++i) {
    if (i > 0) text += ',';
    if (params[i] != nullptr) text += params[i];
  }
  text += ")</MACRO> ";
  if (body != nullptr) text += body;
  return STDbgBuild_HashDefineAddAt(dbg, name, text.c_str(), iFile, iLine, iCol);
}

// --- other records ---

STAttribute* STDbgBuild_AttributeAdd(STDbg* dbg, const char* name, const char* value) {
  // Separate statements fix the order in which the strings enter the table; as arguments of one
  // call their order would be unspecified in C++.
  const ISS n = STDbg_StringAdd(dbg, name);
  const ISS v = STDbg_StringAdd(dbg, value);
  return STDbg_AttributeAdd(dbg, n, v);
}

STCrossReference* STDbgBuild_CrossReferenceAdd(STDbg* dbg, int32_t iSym, uint8_t ref_type,
                                               int32_t iFile, int32_t iLine, int32_t iCol) {
  // Nothing is recorded without source information, so callers must be ready for null.
  if (!source_info(dbg)) return nullptr;
  return STDbg_CrossReferenceAdd(dbg, iSym, ref_type, iFile, iLine, iCol);
}

int32_t* STDbgBuild_IncludeReferenceAdd(STDbg* dbg, int32_t iFile) {
  return source_info(dbg) ? STDbg_IncludeReferenceAdd(dbg, iFile) : nullptr;
}

int32_t* STDbgBuild_IncludeReferenceAdd2(STDbg* dbg, int32_t iFile) {
  return STDbgBuild_IncludeReferenceAdd(dbg, iFile);
}

int32_t* STDbgBuild_IncludeReferenceEmptyAdd(STDbg* dbg) {
  // Adds an entry with file index -1, under the same source information rule.
  return STDbgBuild_IncludeReferenceAdd(dbg, -1);
}

// Stores the frame values in the frame table and links them to an address record through `iFrame`.
// The record is added and returned even if the frame could not be, and then carries the negative
// index.
STStackFrameByAdr* STDbgBuild_StackFrameByAdrAdd(STDbg* dbg, int32_t iSym, uint64_t address,
                                                 int64_t value_a, int64_t value_b, uint32_t word_a,
                                                 uint32_t word_b, uint32_t reg) {
  const int32_t iFrame = STDbg_FrameAdd(dbg);
  if (iFrame < 0) {
    // Without a frame form the frame table has no record to take the values.
    ST_Error("[STDbgBuild_StackFrameByAdrAdd]: frame type not set");
  } else {
    STFrame* f = &dbg->frames[iFrame];
    f->value1 = value_a;
    f->value2 = value_b;
    f->word1 = word_a;
    // `word_b` is kept only for frame form 2 and dropped for the others.
    if (dbg->frameForm == 2) f->word2 = word_b;
  }
  STStackFrameByAdr* r = STDbg_StackFrameByAdrAdd(dbg);
  gadr_from_u64(&r->address, address);
  r->iSym = iSym;
  r->reg = reg;
  r->iFrame = iFrame;
  return r;
}

// --- calls ---

STStaticCall* STDbgBuild_StaticCallAdd(STDbg* dbg, const char* name, int32_t) {
  // Tested before the name is added, so a dropped call leaves no unused string behind. The unnamed
  // integer parameter is ignored.
  if (!static_calls_allowed(dbg)) return nullptr;
  return STDbg_StaticCallAdd(dbg, STDbg_StringAdd(dbg, name), 0, 0);
}

STStaticCall* STDbgBuild_StaticCallFlaggedAdd(STDbg* dbg, const char* name, int32_t, bool b2,
                                              bool b3, bool b4) {
  if (!static_calls_allowed(dbg)) return nullptr;
  // The bit with value 1 is always set here, which sets these calls apart from the plain ones with
  // 0. `b2` and `b4` together give 1 + 4 + 16 = 21; the bit with value 2 is not used.
  const uint8_t bits = static_cast<uint8_t>(1u | (b2 ? 4u : 0u) | (b3 ? 8u : 0u) | (b4 ? 16u : 0u));
  return STDbg_StaticCallAdd(dbg, STDbg_StringAdd(dbg, name), 0, bits);
}

STStaticCall* STDbgBuild_StaticCallAddressTakenAdd(STDbg* dbg) {
  if (!static_calls_allowed(dbg)) return nullptr;
  // Only the marker name tells this record from an ordinary call, as the flag bits are 0.
  return STDbg_StaticCallAdd(dbg, STDbg_StringAdd(dbg, kAddressTaken), 0, 0);
}

STStaticCall* STDbgBuild_StaticCallUnnamedAdd(STDbg* dbg, int32_t) {
  if (!static_calls_allowed(dbg)) return nullptr;
  // Name offset 0 means the callee has no name.
  return STDbg_StaticCallAdd(dbg, 0, 0, 0);
}

STStaticCall* STDbgBuild_StaticCallEmptyAdd(STDbg* dbg) {
  return STDbgBuild_StaticCallUnnamedAdd(dbg, 0);
}

// Adds one call record, or two when there is a second value, and returns the index of the first,
// or -1 if calls are not being recorded.
int32_t STDbgBuild_ActualCallAdd(STDbg* dbg, const char* name, int32_t, bool b2, bool b6, bool b7,
                                 bool b8, bool b9, int64_t value, int64_t second_value) {
  if (!actual_calls_allowed(dbg)) return -1;
  const ISS target = STDbg_StringAdd(dbg, name);
  STActualCall* c = STDbg_ActualCallAdd(dbg);
  // Taken before a second record can be added, because that may move the table and leave `c`
  // stale.
  const int32_t index = actual_index(dbg, c);
  const bool bits[] = {b2, b6, b7, b8, b9};
  // The parameters are named after their bits. On clear flags, `b2` and `b8` give 4 in byte 0 and
  // 1 in byte 1; bit 10, set for each call added here, raises byte 1 to 5.
  const int32_t numbers[] = {2, 6, 7, 8, 9};
  for (int32_t i = 0; i < 5; ++i)
    if (bits[i]) set_call_bit(c, numbers[i]);
  set_call_bit(c, 10);
  c->value = value;
  c->target = target;
  // -1 means there is no second value. Otherwise it goes into a record directly after the first,
  // marked by bit 11 and without a target.
  if (second_value != -1) {
    STActualCall* second = STDbg_ActualCallAdd(dbg);
    set_call_bit(second, 11);
    second->value = second_value;
  }
  return index;
}

int32_t STDbgBuild_ActualCallMarkAdd(STDbg* dbg) {
  if (!actual_calls_allowed(dbg)) return -1;
  STActualCall* c = STDbg_ActualCallAdd(dbg);
  // Bit 10 alone, with no target or value assigned.
  set_call_bit(c, 10);
  return actual_index(dbg, c);
}

int32_t STDbgBuild_ActualCallFlaggedAdd(STDbg* dbg, const char* name, int32_t, bool b2, bool b3,
                                        bool b4, bool b5) {
  if (!actual_calls_allowed(dbg)) return -1;
  const ISS target = STDbg_StringAdd(dbg, name);
  STActualCall* c = STDbg_ActualCallAdd(dbg);
  // Bit 0 marks the flagged form, which leaves bit 10 and the value untouched. Bits 2 to 4 match
  // those of STDbgBuild_StaticCallFlaggedAdd; bit 5 exists only here.
  set_call_bit(c, 0);
  if (b2) set_call_bit(c, 2);
  if (b3) set_call_bit(c, 3);
  if (b4) set_call_bit(c, 4);
  if (b5) set_call_bit(c, 5);
  c->target = target;
  return actual_index(dbg, c);
}

int32_t STDbgBuild_ActualCallAddressTakenAdd(STDbg* dbg) {
  if (!actual_calls_allowed(dbg)) return -1;
  const ISS target = STDbg_StringAdd(dbg, kAddressTaken);
  STActualCall* c = STDbg_ActualCallAdd(dbg);
  // Bit 2 is set here as well, so unlike the static variant this record can be told by its flags
  // together with the marker name.
  set_call_bit(c, 2);
  set_call_bit(c, 10);
  c->value = 0;
  c->target = target;
  return actual_index(dbg, c);
}

// This and the functions below record nothing and return 0, the same result the header setters
// give.
int32_t STDbgBuild_StaticCallNop1(STDbg*) { return 0; }
int32_t STDbgBuild_StaticCallNop2(STDbg*) { return 0; }
int32_t STDbgBuild_Nop1(STDbg*) { return 0; }
int32_t STDbgBuild_Nop2(STDbg*) { return 0; }
int32_t STDbgBuild_Nop3(STDbg*) { return 0; }
int32_t STDbgBuild_Nop4(STDbg*) { return 0; }
