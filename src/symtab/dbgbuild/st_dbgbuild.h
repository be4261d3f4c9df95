// The .dbg builder: a producer in this process fills an STDbg record by record
// (files, procedures, scopes, symbols, line stabs and the other tables) in
// source order, as a compiler would, and then writes it with STDbg_Write.
// Strings are stored once each through hash-ordered trees; a .dbg of a dlo
// file can put its strings into the .dnm's table instead ("sharing").
//
// Calling order: STDbg_BuildInit (or STDbg_BuildInitMinimal on an existing
// .dbg), the header settings, then for each source file FilePush .. FilePop
// with procedures, scopes, symbols and line stabs inside (every push matched
// by the pop of the same kind), finally STDbg_BuildFinish.
#pragma once
#include <cstdint>

#include "base/tables/gadr.h"
#include "symtab/container/gfile.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"

// --- string building (shared start of the .dbg and .dnm build records) ---

struct STStringNode {
  int32_t offset;
  STStringNode* left;
  STStringNode* right;
  uint32_t hash;
};
static_assert(sizeof(STStringNode) == 32);

enum : int32_t {
  ST_DBG_STRING_BUCKETS = 1023,
  ST_DNM_STRING_BUCKETS = 16381,
  ST_DBG_STACK_START = 50,
  ST_HASH_DEFINE_BUCKETS = 61,
};

struct STStringBuild {
  ST_MemStack nodes;
  int32_t oldStringCount;  // the table of the .dbg being rebuilt
  char* oldStrings;
  bool oldStringsOwned;
  int32_t oldDnmStringBase;  // its sharing, while rebuilt
  int32_t oldNumDnmStrings;
  const char* oldDnmStrings;
  bool append;  // the minimal build appends without looking for copies
  bool appendEnabled;
};

struct STDnmBuildInfo {
  STStringBuild strings;
  STStringNode* buckets[ST_DNM_STRING_BUCKETS];
};

struct STDbgBuildStackEntry {
  int32_t iSym;
  int32_t extra;  // set by STDbgBuild_StackTopSetITableInDnm; -1 otherwise
  uint8_t st;
};

struct STDbgBuildInfo {
  STStringBuild strings;
  STStringNode* buckets[ST_DBG_STRING_BUCKETS];
  int32_t iFile;  // current file; -1 none
  int32_t iProc;  // current procedure; -1 none
  int32_t top;    // top stack entry; -1 empty
  int32_t capacity;
  STDbgBuildStackEntry* stack;
  int32_t language;
  uint8_t procInline;
};

// The build record of a .dbg / .dnm under construction, or null.
STDbgBuildInfo* STDbg_BuildInfo(const STDbg* dbg);
STDnmBuildInfo* STDnm_BuildInfo(const STDnm* dnm);

// --- chunked memory stack ---
void* ST_MemStackAlloc(ST_MemStack* stack, int32_t bytes);
void* ST_MemStackChunkAlloc(ST_MemStack* stack, int32_t bytes);

// --- strings ---
int32_t STDbg_StringBuildInit(STDbg* dbg, STDnm* old_dnm, STDnm* new_dnm, int32_t initial);
int32_t STDbg_StringBuildFinish(STDbg* dbg);
ISS STDbg_StringAdd(STDbg* dbg, const char* text);
ISS STDbg_StringAddFromOldISS(STDbg* dbg, ISS old_iss);
const char* STDbg_StringFromOldISS(const STDbg* dbg, ISS iss);
ISS STDbg_ISSFromDnmStringOffset(const STDbg* dbg, int32_t offset);
int32_t STDbg_StringPairAdd(STDbg* dbg, ISS* pair, const char* use, const char* mangled);
int32_t STDnm_StringBuildInit(STDnm* dnm, int32_t initial);
int32_t STDnm_StringAdd(STDnm* dnm, const char* text);
int32_t STDnm_StringAddFromDnm(STDnm* dnm, const STDnm* other, ISS iss);
int32_t STDnm_StringHashReport(STDnm* dnm);
// Releases the .dnm's build record, if any (STDnm_Free calls it).
void STDnm_BuildInfoFree(STDnm* dnm);

// --- set-up and finish ---
STDbg* STDbg_BuildInit(STDbg* dbg, int32_t version, bool update, bool is_dlo_file,
                       bool has_addresses, int32_t address_mode, STDnm* dnm, int32_t iDlo);
int32_t STDbg_BuildInitMinimal(STDbg* dbg, bool enabled);
int32_t STDbg_BuildFinish(STDbg* dbg);
// Every directory max = its count; releases the build record.
void STDbg_BuildFree(STDbg* dbg);
// Releases the build record of a build never finished (STDbg_Free calls it).
void STDbg_BuildInfoRelease(STDbg* dbg);
void STDbgBuild_InitHook(STDbg* dbg);
void STDbgBuild_FinishHook(STDbg* dbg);
int32_t STDbg_SortStackFramesByAdr(STDbg* dbg);
int32_t STDbg_CompareStackFrameByAdr(void* context, const void* a, const void* b);
void STDbg_SwapStackFrameByAdr(void* a, void* b, uint64_t size);

// --- record adders: each appends one zero-filled record and fills it ---
STFile* STDbg_FileAdd(STDbg* dbg, const STFile* preset);
STProc* STDbg_ProcAdd(STDbg* dbg);
STSym* STDbg_SymAdd(STDbg* dbg, uint8_t sc, uint8_t st, uint8_t stm);
STLineStab* STDbg_LineStabAdd(STDbg* dbg);
int32_t STDbg_FrameAdd(STDbg* dbg);
STTypedef* STDbg_TypedefAdd(STDbg* dbg, int32_t iSym, ISS name);
STDbgHashDefine* STDbg_HashDefineAdd(STDbg* dbg, const char* name, const char* value, int32_t iFile,
                                     int32_t iLine, int32_t iCol);
STStaticCall* STDbg_StaticCallAdd(STDbg* dbg, ISS name, int32_t iSym, uint8_t flag_bits);
STActualCall* STDbg_ActualCallAdd(STDbg* dbg);
STCrossReference* STDbg_CrossReferenceAdd(STDbg* dbg, int32_t iSym, uint8_t ref_type, int32_t iFile,
                                          int32_t iLine, int32_t iCol);
STAttribute* STDbg_AttributeAdd(STDbg* dbg, ISS name, ISS value);
STStackFrameByAdr* STDbg_StackFrameByAdrAdd(STDbg* dbg);
int32_t* STDbg_IncludeReferenceAdd(STDbg* dbg, int32_t iFile);
STCodeTree* STDbg_CodeTreeAdd(STDbg* dbg, int32_t iSym, uint32_t tree_byte, uint32_t tree_value,
                              uint8_t statement_kind, uint8_t expr_kind, uint8_t op_kind);
int32_t STDbg_SymCopyForwardUpdateLinkAdd(STDbg* dbg, const STSym* sym, const STSym* target);

// --- counters: -1 for a null .dbg ---
int32_t STDbgBuild_FileCount(const STDbg* dbg);
int32_t STDbgBuild_ProcCount(const STDbg* dbg);
int32_t STDbgBuild_SymCount(const STDbg* dbg);
int32_t STDbgBuild_LineStabCount(const STDbg* dbg);
int32_t STDbgBuild_AuxCount(const STDbg* dbg);
int32_t STDbgBuild_LastIFile(const STDbg* dbg);
int32_t STDbgBuild_LastIProc(const STDbg* dbg);
int32_t STDbgBuild_LastISym(const STDbg* dbg);
int32_t STDbgBuild_LastILineStab(const STDbg* dbg);
int32_t STDbgBuild_LastIAux(const STDbg* dbg);
STSym* STDbg_LastSym(STDbg* dbg);
int32_t STDbg_SymRemoveLast(STDbg* dbg);
STActualCall* STDbg_ActualCallFromICall(STDbg* dbg, int32_t iCall);

// The value field of a symbol of class `sc` for `address`; without one the
// invalid address as the reader gives it back for that class: all 64 ones for
// an address class or Optimized-Away, 32 ones for a class whose value the
// file keeps in 32 bits.
uint64_t STDbgBuild_AddressValue(const gadr* address, uint8_t sc);

// --- scope stack and current state ---
int32_t STDbgBuild_StackPushISym(STDbg* dbg, int32_t iSym, uint8_t st, int32_t extra);
int32_t STDbgBuild_StackPushSym(STDbg* dbg, const STSym* sym);
int32_t STDbgBuild_StackPopISym(STDbg* dbg, int32_t* extra_out);
STSym* STDbgBuild_StackPopSym(STDbg* dbg);
int32_t STDbgBuild_StackTopGetISym(STDbg* dbg, int32_t* extra_out);
STSym* STDbgBuild_StackTopGetSym(STDbg* dbg);
int32_t STDbgBuild_StackTopSetITableInDnm(STDbg* dbg, int32_t value);
STSym* STDbgBuild_SymAdd(STDbg* dbg, uint8_t sc, uint8_t st, uint8_t stm);
// A null address stands for none: the symbol gets the invalid address.
STSym* STDbgBuild_SymAddAndPush(STDbg* dbg, const gadr* address, uint8_t sc, uint8_t st,
                                uint8_t stm);
STSym* STDbgBuild_SymAddAndPopFromStack(STDbg* dbg, const gadr* address, STSym** begin_out);
STFile* STDbgBuild_CurrFile(STDbg* dbg);
STProc* STDbgBuild_CurrProc(STDbg* dbg);
STLineStab* STDbgBuild_CurrProcLastLineStab(STDbg* dbg);
int32_t STDbgBuild_CurrLanguage(const STDbg* dbg);
STFile* STDbgBuild_SetCurrFile(STDbg* dbg, int32_t iFile);

// --- files, procedures and scopes ---
STFile* STDbgBuild_FilePush(STDbg* dbg, const char* base, const char* rel, const char* full);
STFile* STDbgBuild_FilePop(STDbg* dbg, int32_t iLineMax);
STFile* STDbgBuild_FileAdd(STDbg* dbg, const char* base, const char* rel, const char* full,
                           int32_t iLineMax);
STProc* STDbgBuild_ProcPush(STDbg* dbg, const gadr* begin, bool flag, uint8_t proc_byte,
                            int32_t iLine, int32_t iLineFirstLbrac, const char* use,
                            const char* mangled, const char* link);
STProc* STDbgBuild_ProcPop(STDbg* dbg, const gadr* end, int32_t iLineMax);
STProc* STDbgBuild_InlineProcPush(STDbg* dbg, bool flag, int32_t iLine, int32_t iLineFirstLbrac,
                                  const char* use, const char* mangled);
STProc* STDbgBuild_InlineProcPop(STDbg* dbg, int32_t iLineMax);
STProc* STDbgBuild_InlineProcAdd(STDbg* dbg, bool flag, int32_t iLine, int32_t iLineMax,
                                 int32_t iLineFirstLbrac, const char* use, const char* mangled);
STProc* STDbgBuild_InlineCallPush(STDbg* dbg, const gadr* begin, int32_t iAux);
STProc* STDbgBuild_InlineCallPop(STDbg* dbg, const gadr* end);
STSym* STDbgBuild_ScopePush(STDbg* dbg, const gadr* address, uint8_t stm, bool optimized_away);
STSym* STDbgBuild_ScopePop(STDbg* dbg, const gadr* address, bool optimized_away);
STSym* STDbgBuild_AggregatePush(STDbg* dbg, uint8_t stm, uint64_t value, const char* use,
                                const char* mangled);
STSym* STDbgBuild_EnumPush(STDbg* dbg, uint64_t value, const char* use, const char* mangled);
STSym* STDbgBuild_CommonPush(STDbg* dbg, const char* use, const char* mangled);
STSym* STDbgBuild_VariantPush(STDbg* dbg, uint64_t value);
STSym* STDbgBuild_NamespacePush(STDbg* dbg, const char* use, const char* mangled);
STSym* STDbgBuild_PackagePush(STDbg* dbg, const char* use, const char* mangled);
STSym* STDbgBuild_AggregatePop(STDbg* dbg);
STSym* STDbgBuild_EnumPop(STDbg* dbg);
STSym* STDbgBuild_CommonPop(STDbg* dbg);
STSym* STDbgBuild_VariantPop(STDbg* dbg);
STSym* STDbgBuild_NamespacePop(STDbg* dbg);
STSym* STDbgBuild_PackagePop(STDbg* dbg);

// --- line stabs and frame information ---
STLineStab* STDbgBuild_LineStabAdd(STDbg* dbg, int32_t iLine, const gadr* address,
                                   int32_t reference);
int32_t STDbgBuild_SetFrameInfo(STDbg* dbg, STProc* proc, int64_t value_a, int64_t value_b,
                                uint32_t word_a, uint32_t word_b);

// --- line-stab ordering: one pass over a finished .dbg ---
// Orders each procedure's line stabs by line, links them with 16-bit steps
// and marks which are shown and which are in line-and-address order.
int32_t STDbgBuild_OrderLineStabs(STDbg* dbg);
// The leading stabs of [first, end) that are hidden before the head.
int32_t STDbgBuild_LeadingLineStabCount(STLineStab* first, STLineStab* end, int32_t iLine);
// Compares two STLineStab* by (line, address offset).
int32_t STDbgBuild_CompareLineStabLineAdr(void* context, const void* a, const void* b);
// 1 when `count` stabs after `from` (before `end`, stopping at the address
// limit) each rise in line and address within the bounds (-1: none), the last
// into `result`; else 0.
int32_t STDbgBuild_OutOfOrderLineScan(STLineStab* from, STLineStab* end, int64_t line_limit,
                                      int64_t address_limit, int64_t line_floor,
                                      int64_t address_floor, int32_t count, STLineStab** result);

// --- header settings: 0 ---
int32_t STDbgBuild_SetCurrLanguage(STDbg* dbg, int32_t language);
int32_t STDbgBuild_SetFrameForm(STDbg* dbg, uint8_t form, bool flag);
int32_t STDbgBuild_SetHeaderBit0(STDbg* dbg, int32_t value);
int32_t STDbgBuild_SetHeaderBit1(STDbg* dbg, int32_t value);
int32_t STDbgBuild_SetProducerType(STDbg* dbg, uint8_t type);
int32_t STDbgBuild_SetProducerProperty(STDbg* dbg, int32_t bit, bool on);
int32_t STDbgBuild_SetMagic(STDbg* dbg, const char* text);
int32_t STDbgBuild_SetHasSourceInfo(STDbg* dbg, uint8_t value);
int32_t STDbgBuild_SetSpecialCh(STDbg* dbg, uint8_t ch);
int32_t STDbgBuild_SetHeaderByte20(STDbg* dbg, uint8_t value);
int32_t STDbgBuild_SetCompilationHostType(STDbg* dbg, bool flag);
int32_t STDbgBuild_SetAbi(STDbg* dbg, uint8_t style, uint8_t version);
int32_t STDbgBuild_SetMangle(STDbg* dbg, uint8_t style, uint8_t version);
int32_t STDbgBuild_SetISymGlobal(STDbg* dbg, int32_t iSym);
int32_t STDbgBuild_SetCodeCoverageAnalysis(STDbg* dbg, uint8_t value);

// --- symbols that open no scope: each appends one and returns it ---
STSym* STDbgBuild_ProcDeclarationAdd(STDbg* dbg, const char* use, const char* mangled,
                                     const char* link);
STSym* STDbgBuild_MemberAdd(STDbg* dbg, uint64_t value, const char* use, const char* mangled);
STSym* STDbgBuild_BitFieldMemberAdd(STDbg* dbg, uint64_t value, const char* use,
                                    const char* mangled);
STSym* STDbgBuild_StaticMemberAdd(STDbg* dbg, const char* use, const char* mangled, uint8_t sc,
                                  const char* link);
STSym* STDbgBuild_ParentClassAdd(STDbg* dbg, uint64_t offset, int32_t class_iSym, bool pointer,
                                 bool is_virtual, bool direct, bool hidden, int32_t access,
                                 bool deref);
STSym* STDbgBuild_FriendAdd(STDbg* dbg, int32_t iAux);
STSym* STDbgBuild_VirtualFunctionTableAdd(STDbg* dbg, uint64_t value, const char* name);
STSym* STDbgBuild_TemplateValueParamAdd(STDbg* dbg, const char* name, uint64_t value);
STSym* STDbgBuild_TemplateTypeParamAdd(STDbg* dbg, const char* name);
STSym* STDbgBuild_TemplateTemplateParamAdd(STDbg* dbg, const char* name);
STSym* STDbgBuild_EnumValAdd(STDbg* dbg, uint64_t value, const char* name);
STSym* STDbgBuild_VariantNumberAdd(STDbg* dbg, uint64_t low, uint64_t high);
STSym* STDbgBuild_LabelAdd(STDbg* dbg, const gadr* address, const char* name);
STSym* STDbgBuild_TypedefAdd(STDbg* dbg, const char* use, const char* mangled);
STSym* STDbgBuild_NamespaceAliasAdd(STDbg* dbg, int32_t iAux, const char* use, const char* mangled,
                                    const char* target);
STSym* STDbgBuild_NamespaceUsingAdd(STDbg* dbg, int32_t iAux, const char* use, const char* mangled);
STSym* STDbgBuild_NamespaceUsingIdAdd(STDbg* dbg, int32_t iAux, const char* use,
                                      const char* mangled);
STSym* STDbgBuild_UplevelDisplayAdd(STDbg* dbg);

// --- other records ---
STDbgHashDefine* STDbgBuild_HashDefineAdd(STDbg* dbg, const char* name, const char* value);
STDbgHashDefine* STDbgBuild_HashDefineAddAt(STDbg* dbg, const char* name, const char* value,
                                            int32_t iFile, int32_t iLine, int32_t iCol);
STDbgHashDefine* STDbgBuild_MacroAdd(STDbg* dbg, const char* name, const char* const* params,
                                     int32_t count, const char* body);
STDbgHashDefine* STDbgBuild_MacroAddAt(STDbg* dbg, const char* name, const char* const* params,
                                       int32_t count, const char* body, int32_t iFile,
                                       int32_t iLine, int32_t iCol);
STAttribute* STDbgBuild_AttributeAdd(STDbg* dbg, const char* name, const char* value);
STCrossReference* STDbgBuild_CrossReferenceAdd(STDbg* dbg, int32_t iSym, uint8_t ref_type,
                                               int32_t iFile, int32_t iLine, int32_t iCol);
int32_t* STDbgBuild_IncludeReferenceAdd(STDbg* dbg, int32_t iFile);
int32_t* STDbgBuild_IncludeReferenceAdd2(STDbg* dbg, int32_t iFile);
int32_t* STDbgBuild_IncludeReferenceEmptyAdd(STDbg* dbg);
STStackFrameByAdr* STDbgBuild_StackFrameByAdrAdd(STDbg* dbg, int32_t iSym, uint64_t address,
                                                 int64_t value_a, int64_t value_b, uint32_t word_a,
                                                 uint32_t word_b, uint32_t reg);
int32_t STDbgBuild_SymLocationSetToOptimizedAway(STDbg* dbg, STSym* sym);
int32_t STDbgBuild_LifetimeRangeTableBegin(STDbg* dbg, int32_t iSym, int64_t value, bool s1,
                                           bool s2, bool s3);

// Static and actual calls: added only with source information, or when the
// flag that leaves them out without it is off. The unnamed int arguments are
// taken and not stored.
STStaticCall* STDbgBuild_StaticCallAdd(STDbg* dbg, const char* name, int32_t);
STStaticCall* STDbgBuild_StaticCallFlaggedAdd(STDbg* dbg, const char* name, int32_t, bool b2,
                                              bool b3, bool b4);
STStaticCall* STDbgBuild_StaticCallAddressTakenAdd(STDbg* dbg);
STStaticCall* STDbgBuild_StaticCallUnnamedAdd(STDbg* dbg, int32_t);
STStaticCall* STDbgBuild_StaticCallEmptyAdd(STDbg* dbg);
int32_t STDbgBuild_ActualCallAdd(STDbg* dbg, const char* name, int32_t, bool b2, bool b6, bool b7,
                                 bool b8, bool b9, int64_t value, int64_t second_value);
int32_t STDbgBuild_ActualCallMarkAdd(STDbg* dbg);
int32_t STDbgBuild_ActualCallFlaggedAdd(STDbg* dbg, const char* name, int32_t, bool b2, bool b3,
                                        bool b4, bool b5);
int32_t STDbgBuild_ActualCallAddressTakenAdd(STDbg* dbg);
int32_t STDbgBuild_StaticCallNop1(STDbg* dbg);
int32_t STDbgBuild_StaticCallNop2(STDbg* dbg);
int32_t STDbgBuild_Nop1(STDbg* dbg);
int32_t STDbgBuild_Nop2(STDbg* dbg);
int32_t STDbgBuild_Nop3(STDbg* dbg);
int32_t STDbgBuild_Nop4(STDbg* dbg);
