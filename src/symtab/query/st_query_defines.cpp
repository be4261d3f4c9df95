// #define records: lookups by name in one .dbg, in the module and .dnm of a
// scope, and across a whole symbol table; the name and text of a record.
// Buckets and chains go through the walk the .dnm lookup shares, so every
// kind of file hashes and ends a damaged chain the same way.
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/common/st_hash_define.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/dnm/st_dnm.h"
#include "symtab/query/st_query.h"
#include "symtab/table/st_symtab.h"

namespace {

const char* define_name(const void* context, int32_t i) {
  const STDbg* dbg = static_cast<const STDbg*>(context);
  return STDbg_StringFromISS(dbg, dbg->hashDefines[i].name);
}

int32_t define_next(const void* context, int32_t i) {
  return static_cast<const STDbg*>(context)->hashDefines[i].iPrev;
}

// The name to search for: a lower-case copy (to free) for a scope whose
// language ignores case, else the name itself.
char* folded_copy(const STSymHandle* handle, const char* name) {
  return handle != nullptr && handle->languageIgnoresCase != 0 ? gen_strdup_lower(name) : nullptr;
}

bool is_none(ISS iss) { return static_cast<int64_t>(iss) == -1; }

// A string of a .dbg record: in the .dnm's table when flag 0 says so,
// else through the .dbg.
const char* dbg_string(const STDbgHashDefine* record, ISS iss) {
  if (record == nullptr) return "";
  if (is_none(iss)) return nullptr;
  const STDbg* dbg = record->dbg;
  if (dbg == nullptr) return "";
  if ((record->flags & 1) != 0)
    return dbg->dnm != nullptr ? STDnm_StringFromISS(dbg->dnm, iss) : "";
  return STDbg_StringFromISS(dbg, iss);
}

// A .dnm record has no .dbg to resolve through: its strings are the .dnm's.
const char* dnm_string(const STHashDefine* record, ISS iss) {
  if (record == nullptr) return "";
  if (is_none(iss)) return nullptr;
  return record->dnm != nullptr ? STDnm_StringFromISS(record->dnm, iss) : "";
}

// The first module hit in the table's modules. The walk loads modules in a
// temporary slot that its end frees, so the hit's module is made permanent
// first; should that load hand back another .dbg, the record is looked up
// again in it.
STDbgHashDefine* module_hit(STSymbolTable* table, const STSymHandle* handle, const char* name) {
  STDbgHashDefine* hit = nullptr;
  STDbgIterator it;
  ST_StartDbgIteration(&it, table, handle, 0, 1);
  while (STDbg* dbg = ST_NextDbg(&it)) {
    hit = STDbg_HashDefineFromName(dbg, name);
    if (hit == nullptr) continue;
    STDloFile* dlo = dbg->dloFile;
    if (dlo != nullptr && dlo->dbgLoadType != 1) {
      STDbg* kept = ST_LoadDloFileFromDloFileInfo(dlo, 0, 1);
      if (kept != dbg) hit = kept != nullptr ? STDbg_HashDefineFromName(kept, name) : nullptr;
    }
    break;
  }
  ST_EndDbgIteration(&it);
  return hit;
}

}  // namespace

STDbgHashDefine* STDbg_HashDefineFromName(STDbg* dbg, const char* name) {
  if (dbg == nullptr || name == nullptr || dbg->hashDefineHashs == nullptr ||
      dbg->hashDefineHashCount <= 0)
    return nullptr;
  const STHashDefineChain chain{dbg->hashDefineHashs,
                                dbg->hashDefineHashCount,
                                dbg->hashDefines != nullptr ? dbg->hashDefineCount : 0,
                                dbg,
                                define_name,
                                define_next};
  const bool rotating = (dbg->directory[STDBG_HASH_DEFINE_HASHS].attr1 & 1) != 0;
  const int32_t i = ST_HashDefineChainFind(&chain, name, rotating);
  return i >= 0 ? &dbg->hashDefines[i] : nullptr;
}

STHashDefineHit ST_HashDefineFromName(STSymbolTable* table, const STSymHandle* handle,
                                      const char* name) {
  STHashDefineHit hit{nullptr, nullptr};
  if (table == nullptr || name == nullptr) return hit;
  char* folded = folded_copy(handle, name);
  const char* key = folded != nullptr ? folded : name;
  STDnmIterator it;
  ST_StartDnmIteration(&it, table, handle, 0);
  while (hit.dnmDefine == nullptr) {
    STDnm* dnm = ST_NextDnm(&it);
    if (dnm == nullptr) break;
    hit.dnmDefine = STDnm_HashDefineFromName(dnm, key);
  }
  ST_EndDnmIteration(&it);
  if (hit.dnmDefine == nullptr) hit.dbgDefine = module_hit(table, handle, key);
  gen_free_hook(folded);
  return hit;
}

STHashDefineHit ST_HashDefineFromNameInScope(const STSymHandle* handle, const char* name) {
  STHashDefineHit hit{nullptr, nullptr};
  if (handle == nullptr || name == nullptr) return hit;
  STDnm* dnm = ST_DnmFromIDnm(handle->symTab, handle->iDnm);
  if (dnm == nullptr) return hit;
  STDbg* dbg = STDnm_DbgFromIDbg(dnm, handle->iDlo);
  if (dbg == nullptr) return hit;
  char* folded = folded_copy(handle, name);
  const char* key = folded != nullptr ? folded : name;
  hit.dbgDefine = STDbg_HashDefineFromName(dbg, key);
  if (hit.dbgDefine == nullptr) hit.dnmDefine = STDnm_HashDefineFromName(dnm, key);
  gen_free_hook(folded);
  return hit;
}

const char* ST_ValueFromHashDefine(const STHashDefine* record) {
  return dnm_string(record, record != nullptr ? record->value : 0);
}

const char* ST_ValueFromHashDefine(const STDbgHashDefine* record) {
  return dbg_string(record, record != nullptr ? record->value : 0);
}

const char* ST_ValueFromHashDefine(STHashDefineHit hit) {
  return hit.dnmDefine != nullptr ? ST_ValueFromHashDefine(hit.dnmDefine)
                                  : ST_ValueFromHashDefine(hit.dbgDefine);
}

const char* ST_NameFromHashDefine(const STHashDefine* record) {
  return dnm_string(record, record != nullptr ? record->name : 0);
}

const char* ST_NameFromHashDefine(const STDbgHashDefine* record) {
  return dbg_string(record, record != nullptr ? record->name : 0);
}

const char* ST_NameFromHashDefine(STHashDefineHit hit) {
  return hit.dnmDefine != nullptr ? ST_NameFromHashDefine(hit.dnmDefine)
                                  : ST_NameFromHashDefine(hit.dbgDefine);
}
