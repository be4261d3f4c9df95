// The symbol-table object, its client table and the wrappers that call it.
#include "symtab/table/st_symtab.h"

#include "base/memory/indgen.h"
#include "symtab/common/st_base.h"
#include "symtab/reloc/st_update.h"
#include "symtab/var/st_var.h"

namespace {

// --- the defaults of the client table ---

int32_t default_report_corruption(uint64_t, STSymbolTable*, int32_t, void*, const char*) {
  return 0;
}
int32_t default_system(uint64_t, const char*, const char*) {
  // Returning -1 makes STClient_system report the failed command as well, so a table without a
  // client prints two messages.
  ST_Error("[STClient_System] no client set\n");
  return -1;
}
int32_t default_symbol_table_free(uint64_t, STSymbolTable*) { return 0; }
int32_t default_dnm_attach_notify(uint64_t, STSymbolTable*, STDnm*, int32_t, int32_t) { return 0; }
int32_t default_relocate_adr(uint64_t, STSymbolTable*, gadr* out, const gadr* in, int32_t,
                             int32_t) {
  // Without a client an address relocates to itself.
  if (out != nullptr && in != nullptr) gadr_copy(out, in);
  return 0;
}
int32_t default_run_time_relocate_begin(uint64_t, STDnm*) { return 3; }
int32_t default_run_time_relocate_label(uint64_t, gadr* address, STDnm*, const char*) {
  // The address is overwritten with an invalid one so that a caller ignoring the result does not
  // go on with an old value.
  if (address != nullptr) gadr_set_invalid(address);
  return 3;
}
int32_t default_run_time_relocate_end(uint64_t, STDnm*) { return 3; }
int32_t default_var_from_sym(uint64_t, void*, STVar*, void*) { return 3; }
int32_t default_value_from_var(uint64_t, STVar*) {
  ST_Error("[STClient_ValueFromVar] no client set\n");
  return 3;
}
int32_t default_pointer_value(uint64_t, gadr* out, const gadr*) {
  if (out != nullptr) gadr_set_invalid(out);
  ST_Error("[STClient_PointerValueFromTargetAddress] no client set\n");
  return 3;
}
int32_t default_var_fixup(uint64_t, STVar*) { return 0; }
int32_t default_offset_register_number(uint64_t, int32_t* outReg, STVar*, int32_t reg, int64_t*) {
  ST_Error("[STClient_OffsetRegisterNumber] no client set\n");
  // The register number passes through unchanged, and the offset output is left as the caller had
  // it.
  if (outReg != nullptr) *outReg = reg;
  return 3;
}
int32_t default_source_file_hook(uint64_t, STSourceFile*, uint64_t) { return 1; }
int32_t default_map_file_name(uint64_t, const char*, char** out) {
  if (out != nullptr) *out = nullptr;
  return 1;
}

// One default table shared by every symbol table without its own client. Its address also serves
// as the mark for "no client set".
STClient g_default_client;
bool g_default_client_filled = false;

STSymbolTable* table_of_dnm(const STDnm* dnm) {
  return dnm != nullptr ? dnm->symbolTable : nullptr;
}
STSymbolTable* table_of_var(const STVar* var) { return var != nullptr ? var->symTab : nullptr; }

void free_orders(STSymbolTable* table) {
  // The rows are separate allocations and go before the array that points to them. Pointer and
  // count are then reset, so a second call does nothing harmful and a rebuild can start from
  // empty.
  for (int32_t i = 0; i < table->orderCount; ++i) gen_free_hook(table->orders[i]);
  gen_free_hook(table->orders);
  table->orders = nullptr;
  table->orderCount = 0;
}

}  // namespace

// --- client table ---

int32_t STClient_InitDefault(STClient* client) {
  if (client == nullptr) return -1;
  // The shared table can be filled just once; a second attempt returns -1. A caller's own table
  // can be filled any number of times.
  if (client == &g_default_client) {
    if (g_default_client_filled) return -1;
    g_default_client_filled = true;
  }
  // Each callback gets a function, which the wrappers count on: they call through the table
  // without testing for null. A client can fill its table here and then replace the entries it
  // wants to handle.
  client->reportCorruption = default_report_corruption;
  client->system = default_system;
  client->symbolTableFree = default_symbol_table_free;
  client->dnmAttachNotify = default_dnm_attach_notify;
  client->relocateAdr = default_relocate_adr;
  client->runTimeRelocateBegin = default_run_time_relocate_begin;
  client->runTimeRelocateLabel = default_run_time_relocate_label;
  client->runTimeRelocateEnd = default_run_time_relocate_end;
  client->varFromSym = default_var_from_sym;
  client->valueFromVar = default_value_from_var;
  client->pointerValueFromTargetAddress = default_pointer_value;
  client->varFixup = default_var_fixup;
  client->offsetRegisterNumber = default_offset_register_number;
  client->sourceFileHook = default_source_file_hook;
  client->mapFileName = default_map_file_name;
  return 0;
}

const STClient* STClient_Default() {
  // Filled on first use, so no start-up call is needed.
  if (!g_default_client_filled) STClient_InitDefault(&g_default_client);
  return &g_default_client;
}

int32_t ST_SetClient(STSymbolTable* table, const STClient* client, uint64_t clientData) {
  if (table == nullptr) return -1;
  // The pointer is kept, not a copy, so the client's table must live as long as the symbol table
  // uses it. Null selects the defaults, so the field is never null after this call.
  table->client = client != nullptr ? client : STClient_Default();
  table->clientData = clientData;
  return 0;
}

int32_t ST_SetClientData(STSymbolTable* table, uint64_t value) {
  if (table == nullptr) return -1;
  table->clientData = value;
  return 0;
}

const STClient* ST_ClientFromSymbolTable(const STSymbolTable* table) {
  // The shared default is reported as null, which lets a caller tell whether a client was set. The
  // test is by address: a separate table filled with the same defaults is returned like any
  // client.
  if (table == nullptr || table->client == &g_default_client) return nullptr;
  return table->client;
}

uint64_t ST_ClientDataFromSymbolTable(const STSymbolTable* table) {
  return table != nullptr ? table->clientData : 0;
}

// --- wrappers ---

int32_t STClient_reportCorruption(STSymbolTable* table, int32_t code, void*, const char* message) {
  if (table == nullptr) return -1;
  // The caller's pointer argument is not forwarded; the client receives null in its place.
  return table->client->reportCorruption(table->clientData, table, code, nullptr, message);
}

int32_t STClient_system(STSymbolTable* table, const char* command, const char* output) {
  if (table == nullptr || command == nullptr) return -1;
  int32_t result = table->client->system(table->clientData, command, output);
  // The failure is reported here, and the client's result is still returned unchanged.
  if (result != 0) {
    if (output != nullptr)
      ST_Error("[STClient_system]: \"%s > %s\" failed", command, output);
    else
      ST_Error("[STClient_system]: \"%s\" failed", command);
  }
  return result;
}

int32_t STClient_symbolTableFree(STSymbolTable* table) {
  if (table == nullptr) return -1;
  return table->client->symbolTableFree(table->clientData, table);
}

int32_t STClient_dnmAttachNotify(STSymbolTable* table, STDnm* dnm, int32_t detaching,
                                 int32_t phase) {
  if (table == nullptr || dnm == nullptr) return -1;
  return table->client->dnmAttachNotify(table->clientData, table, dnm, detaching, phase);
}

int32_t STClient_relocateAdr(STSymbolTable* table, gadr* out, const gadr* in, int32_t storageClass,
                             int32_t flag) {
  if (table == nullptr) return -1;
  // The client writes into a scratch address, so out may be the same object as in, and out may be
  // null without the client having to cope with it. The scratch starts zeroed, so a callback that
  // writes nothing gives a zeroed result rather than a random one.
  gadr scratch{};
  int32_t result =
      table->client->relocateAdr(table->clientData, table, &scratch, in, storageClass, flag);
  // The copy happens even when the callback reports an error, so callers must look at the result
  // before using out.
  if (out != nullptr) gadr_copy(out, &scratch);
  return result;
}

int32_t STClient_runTimeRelocateBegin(STDnm* dnm) {
  STSymbolTable* table = table_of_dnm(dnm);
  if (table == nullptr) return -1;
  return table->client->runTimeRelocateBegin(table->clientData, dnm);
}

int32_t STClient_runTimeRelocateLabel(gadr* out, STDnm* dnm, const char* name) {
  STSymbolTable* table = table_of_dnm(dnm);
  if (table == nullptr) return -1;
  return table->client->runTimeRelocateLabel(table->clientData, out, dnm, name);
}

int32_t STClient_runTimeRelocateEnd(STDnm* dnm) {
  STSymbolTable* table = table_of_dnm(dnm);
  if (table == nullptr) return -1;
  return table->client->runTimeRelocateEnd(table->clientData, dnm);
}

int32_t STClient_varFromSym(void* context, STVar* var, void* sym) {
  // The variable must already carry its symbol table; without one the client is not asked and the
  // result is -1.
  STSymbolTable* table = table_of_var(var);
  if (table == nullptr) return -1;
  return table->client->varFromSym(table->clientData, context, var, sym);
}

int32_t STClient_valueFromVar(STVar* var) {
  STSymbolTable* table = table_of_var(var);
  if (table == nullptr) return -1;
  return table->client->valueFromVar(table->clientData, var);
}

int32_t STClient_varFixup(STVar* var) {
  STSymbolTable* table = table_of_var(var);
  if (table == nullptr) return -1;
  return table->client->varFixup(table->clientData, var);
}

int32_t STClient_offsetRegisterNumber(int32_t* outReg, STVar* var, int32_t reg,
                                      int64_t* outOffset) {
  STSymbolTable* table = table_of_var(var);
  if (table == nullptr) {
    // With no table the register is still handed back unchanged, but the offset is not written.
    if (outReg != nullptr) *outReg = reg;
    return -1;
  }
  return table->client->offsetRegisterNumber(table->clientData, outReg, var, reg, outOffset);
}

int32_t STClient_offsetRegisterNumberNoOut(STVar* var, int32_t reg, int64_t* outOffset) {
  // Cleared first so that the offset is defined on every path, including no table and the default
  // callback, which does not write it.
  if (outOffset != nullptr) *outOffset = 0;
  STSymbolTable* table = table_of_var(var);
  if (table == nullptr) return -1;
  // Gives the callback a real place for the register number, so clients need not handle this
  // variant specially.
  int32_t ignored = 0;
  return table->client->offsetRegisterNumber(table->clientData, &ignored, var, reg, outOffset);
}

int32_t STClient_sourceFileHook(STSourceFile* sourceFile, int32_t, uint64_t value) {
  if (sourceFile == nullptr) return -1;
  // The table is reached through the source file's .dnm; the middle argument plays no part.
  STSymbolTable* table = table_of_dnm(sourceFile->dnm);
  if (table == nullptr) return -1;
  return table->client->sourceFileHook(table->clientData, sourceFile, value);
}

int32_t STClient_mapFileName(STSymbolTable* table, const char* name, char** out) {
  if (table == nullptr) return -1;
  return table->client->mapFileName(table->clientData, name, out);
}

// --- life cycle ---

STSymbolTable* ST_Create(const STClient* client, uint64_t clientData, const char* execPath,
                         const char* dnmPath) {
  // Fields not set below, such as the counts and the search policy, are used later as zero, so
  // this code relies on zeroed memory.
  auto* table = static_cast<STSymbolTable*>(gen_alloc_hook(1, sizeof(STSymbolTable)));
  if (table == nullptr) return nullptr;
  table->refCount = 1;
  table->dlaIDnm = -1;
  table->language = 31;
  // These two stay -1 until the special .dnm is attached with filled tables.
  table->addressTakenILinkLabel = -1;
  table->specialIDloFile = -1;
  // The default client goes in first, so callbacks made while the special .dnm is being attached
  // do not reach the caller's client. It also means that any later failure finds a usable client
  // for ST_Destroy.
  bool ok = ST_SetClient(table, nullptr, 0) == 0 && ST_SetArchitectureInfo(table, nullptr) == 0;
  if (ok) {
    STDnm* special = ST_CreateSpecialDnm(table);
    // A .dnm that exists but is not attached to this table counts as failure too, since slot 0
    // would not hold it.
    ok = special != nullptr && special->symbolTable == table;
  }
  // Now the caller's client takes over, before any real file is loaded, and the architecture sizes
  // are set again under it.
  ok = ok && ST_SetClient(table, client, clientData) == 0 &&
       ST_SetArchitectureInfo(table, nullptr) == 0;
  if (ok && (execPath != nullptr || dnmPath != nullptr))
    ok = ST_LoadDnmFile(table, execPath, dnmPath, 0, 0) != nullptr;
  if (!ok) {
    // Handles a partly built table. If loading the file failed, the caller's client is already
    // installed and gets its symbolTableFree callback.
    ST_Destroy(table);
    return nullptr;
  }
  return table;
}

// Frees the table at once, whatever its reference count; holders that share a table should go
// through ST_Release.
int32_t ST_Destroy(STSymbolTable* table) {
  if (table == nullptr) return -1;
  // Set before anything is taken apart, so code called from here on can see that the table is
  // going away.
  table->flags |= ST_TABLE_DESTROYING;
  // The client is told while the .dnm lists are still intact and can be read.
  STClient_symbolTableFree(table);
  ST_FreeDeprecationCache(table);
  ST_DlaCacheReleaseAll(table);
  for (int32_t i = 0; i < table->attachedCount; ++i)
    if (table->attached[i] != nullptr) ST_DetachDnmFromSymbolTable(table, table->attached[i], 0);
  gen_free_hook(table->attached);
  table->attached = nullptr;
  table->attachedCount = 0;
  // Walked after the attached list, so .dnm files that detaching has put here are covered as well.
  for (int32_t i = 0; i < table->detachedCount; ++i) {
    STDnm* dnm = table->detached[i];
    if (dnm == nullptr) continue;
    // The links to the table are cut before the reference is dropped; a .dnm that survives through
    // another holder must not point into freed memory.
    dnm->iDnm = -1;
    dnm->symbolTable = nullptr;
    dnm->keeper = nullptr;  // a reference held elsewhere may outlive this table
    ST_DetachUpdate(table, dnm, 0);
    STDnm_DetachFrom(dnm);
  }
  gen_free_hook(table->detached);
  free_orders(table);
  gen_free_hook(table);
  return 0;
}

STSymbolTable* ST_AddRef(STSymbolTable* table) {
  if (table != nullptr) ++table->refCount;
  return table;
}

int32_t ST_Release(STSymbolTable* table) {
  if (table == nullptr) return 0;
  // The test uses the count before the decrement: 2 becomes 1 and the table lives, 1 becomes 0 and
  // it is destroyed. The return value does not say which happened.
  if (table->refCount-- == 1) ST_Destroy(table);
  return 0;
}

int32_t ST_RefCount(const STSymbolTable* table) { return table != nullptr ? table->refCount : 0; }

STArchitectureInfo* ST_ArchitectureInfoFromSymbolTable(STSymbolTable* table) {
  // Points inside the table, so it is valid only while the table exists.
  return table != nullptr ? &table->architecture : nullptr;
}

int32_t ST_InvalidateQueryCaches(STSymbolTable* table) {
  if (table == nullptr) return -1;
  // Dropping the valid flag is enough; the languagePresent bytes keep their old content and must
  // not be read until the flag is set again.
  table->languageCacheValid = 0;
  table->queryCache = 0;
  return 0;
}

int32_t ST_SetMixedAdrModes(STSymbolTable* table, int32_t on) {
  if (table == nullptr) return -1;
  if (on != 0)
    table->flags |= ST_TABLE_MIXED_ADR_MODES;
  else
    table->flags &= static_cast<uint8_t>(~ST_TABLE_MIXED_ADR_MODES);
  return 0;
}

int32_t ST_RemoveAllExtractedFiles(STSymbolTable* table) {
  if (table == nullptr) return -1;
  // Both lists are walked because detached .dnm files keep their own list of extracted files.
  for (int32_t i = 0; i < table->attachedCount; ++i)
    if (table->attached[i] != nullptr)
      ST_RemoveExtractedFiles(table, &table->attached[i]->extractedFiles);
  for (int32_t i = 0; i < table->detachedCount; ++i)
    if (table->detached[i] != nullptr)
      ST_RemoveExtractedFiles(table, &table->detached[i]->extractedFiles);
  ST_DlaCacheReleaseAll(table);
  return 0;
}

// --- search order ---

int32_t ST_FillSearchOrder(int32_t position, int32_t n, STDnm* const* dnms, int32_t* order,
                           int32_t selfFirst, int32_t ascending, int32_t nearestFirst,
                           int32_t descending) {
  // Writes one row of n + 1 entries: update .dnm files first, highest slot first, then optionally
  // the .dnm at position, then the rest in the chosen direction. Null slots are left out and the
  // remaining entries become -1, so a reader can stop at the first -1.
  int32_t k = 0;
  auto is_update = [&](int32_t j) { return dnms[j] != nullptr && dnms[j]->updateFlag != 0; };
  for (int32_t j = n - 1; j >= 0; --j)
    if (is_update(j)) order[k++] = j;
  STDnm* self = position >= 0 && position < n ? dnms[position] : nullptr;
  // An update .dnm is not placed again as itself, since the loop above has already put it in the
  // row.
  bool placedSelf = selfFirst != 0 && self != nullptr && self->updateFlag == 0;
  if (placedSelf) order[k++] = position;
  auto take = [&](int32_t j) {
    // Skips what is already placed, so no slot appears twice in a row.
    if (dnms[j] == nullptr || is_update(j) || (placedSelf && j == position)) return;
    order[k++] = j;
  };
  if (nearestFirst != 0) {
    // Walks down from position to 0, then from the top down to just above position. With 4 slots,
    // no updates and position 1, the row is 1, 0, 3, 2, -1. This direction wins when descending is
    // set too.
    for (int32_t j = position; j >= 0; --j) take(j);
    for (int32_t j = n - 1; j > position; --j) take(j);
  } else if (descending != 0) {
    for (int32_t j = n - 1; j >= 0; --j) take(j);
  } else {
    (void)ascending;
    // Ascending is what remains when neither other direction is asked for. With 4 slots, no
    // updates, position 2 and selfFirst, the row is 2, 0, 1, 3, -1.
    for (int32_t j = 0; j < n; ++j) take(j);
  }
  while (k <= n) order[k++] = -1;
  return 0;
}

int32_t ST_ComputeDnmSearchOrder(STSymbolTable* table) {
  if (table == nullptr) return -1;
  // The old rows were sized for an earlier number of slots, so they are dropped and rebuilt rather
  // than reused.
  free_orders(table);
  int32_t n = table->attachedCount;
  int32_t dsop = table->dsop;
  if (dsop < 0 || dsop > 7) {
    // Reported once per recomputation; searched as policy 3.
    ST_Error("[ST_ComputeDnmSearchOrder]: bad dsop=0x%x", dsop);
    // The fallback is local: table->dsop keeps the bad value, so the message comes back at the
    // next recomputation.
    dsop = 3;
  }
  if (n > 0) {
    table->orders =
        static_cast<int32_t**>(gen_alloc_hook(static_cast<uint64_t>(n), sizeof(int32_t*)));
    table->orderCount = n;
  }
  for (int32_t i = 0; i < n; ++i) {
    // One entry more than there are slots, so a row that lists all of them still ends in -1.
    table->orders[i] =
        static_cast<int32_t*>(gen_alloc_hook(static_cast<uint64_t>(n) + 1, sizeof(int32_t)));
    STDnm* self = table->attached[i];
    int32_t selfFirst = 0, descending = 0, nearest = 0;
    switch (dsop) {
      case 0:
        selfFirst = 1;
        break;
      case 1:
        // Policies 1 and 2 are opposites: 1 puts a .dnm first in its own row when its selfFirst
        // field is set, 2 when it is clear. For an empty slot both leave it off.
        selfFirst = self != nullptr && self->selfFirst != 0;
        break;
      case 2:
        selfFirst = self != nullptr && self->selfFirst == 0;
        break;
      case 3:
        break;
      case 4:
        selfFirst = 1;
        descending = 1;
        break;
      case 5:
        descending = 1;
        break;
      case 6:
        selfFirst = 1;
        nearest = 1;
        break;
      default:
        // Reached by policy 7 alone, as out-of-range values became 3 above. Its rows come out the
        // same as those of policy 3; ST_IsSearchOrderPolicy7 is how other code tells the two
        // apart.
        break;
    }
    ST_FillSearchOrder(i, n, table->attached, table->orders[i], selfFirst,
                       descending == 0 && nearest == 0, nearest, descending);
  }
  return 0;
}

int32_t ST_SetSearchOrderPolicy(STSymbolTable* table, int32_t dsop) {
  if (table == nullptr) return -1;
  // Setting the current policy again does no work, so it cannot be used to refresh the rows after
  // the attached list changes; that takes a call to ST_ComputeDnmSearchOrder.
  if (table->dsop == dsop) return 0;
  table->dsop = dsop;
  return ST_ComputeDnmSearchOrder(table);
}

int32_t ST_IsSearchOrderPolicy7(const STSymbolTable* table) {
  return table != nullptr && table->dsop == 7 ? 1 : 0;
}
