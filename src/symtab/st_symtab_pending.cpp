// Operations of the library's later parts (overlap report, update links,
// run-time relocation, the .dla cache and temporary loads) that attaching,
// detaching and destroying call. They have nothing to do until those parts
// exist; their definitions here are the ones those parts complete.
#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "symtab/gfile.h"
#include "symtab/st_symtab.h"

int32_t ST_CheckSectionOverlaps(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_LinkUpdateDnm(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_UnlinkUpdateDnm(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_ApplyOriginalOffsetsToUpdate(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_RunTimeRelocateDnm(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_DropDeprecationCache(STSymbolTable* table) {
  if (table == nullptr) return -1;
  table->deprecationCache = nullptr;
  return 0;
}
int32_t ST_DlaCacheReleaseAll(STSymbolTable*) { return 0; }
int32_t ST_UnloadTempDloFilesFromDnm(STSymbolTable*, STDnm*) { return 0; }
int32_t ST_UnloadAllTempDloFiles(STSymbolTable*) { return 0; }

STDnm* ST_CreateSpecialDnm(STSymbolTable*) {
  auto* dnm = static_cast<STDnm*>(gen_alloc_hook(1, sizeof(STDnm)));
  if (dnm == nullptr) return nullptr;
  dnm->allocated = 1;
  dnm->refCount = 1;
  dnm->iDnm = 0;
  dnm->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  dnm->mapSize = ~static_cast<uint64_t>(0);
  dnm->addressMode = static_cast<uint8_t>(gadr_get_mode());
  dnm->dnmPath = gen_strdup("_special.dnm");
  dnm->displayName = gen_strdup("_special.dnm");
  dnm->archiveInt1 = dnm->archiveInt2 = dnm->archiveInt3 = -1;
  return dnm;
}
