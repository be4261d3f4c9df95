// Updates (.dlo patches): a .dnm whose modules replace modules of an
// attached original. Attaching one links it into the original's chain of
// updates, links each replacing dlo file to the one it replaces and marks
// the replaced dlo files and superseded labels deprecated; detaching undoes
// all of it.
#pragma once
#include <cstdint>

#include "base/tables/gadr.h"
#include "symtab/container/gfile.h"
#include "symtab/table/st_symtab.h"

// The labels flag also deprecates the superseded labels; 0 touches dlo
// files only. Attach: 0, or 1 when the original of an update is not
// attached. Detach: 0.
int32_t ST_AttachUpdate(STSymbolTable* table, STDnm* dnm, int32_t labels);
int32_t ST_DetachUpdate(STSymbolTable* table, STDnm* dnm, int32_t labels);
// 0; -1 for an update without original when not undoing.
int32_t ST_ComputeDeprecation(STSymbolTable* table, STDnm* dnm, int32_t labels, int32_t undo);
// Warns about records of the last update in `dnm` that `update` does not
// account for, and clears their deprecation marks; 0.
int32_t STDnm_CheckLastUpdate(STDnm* dnm, STDnm* update);
// The address plus the applied offset of the section's class.
gadr ST_OffsetAdrForSection(const STSection* section, const gadr* address);

// The deprecation cache of a symbol table (96 bytes).
struct STDeprecationCache {
  ST_MemStack first;   // 8-byte elements, 510 per chunk
  ST_MemStack second;  // 8-byte elements, 126 per chunk
  void* bufferA;
  void* bufferB;
  int32_t sizeA;
  int32_t sizeB;
  uint8_t flagA;
  uint8_t flagB;
};
static_assert(sizeof(STDeprecationCache) == 96);

// 0, -1 for a null table. Create makes a cache only when there is none;
// reset frees and recreates one that exists.
int32_t ST_CreateDeprecationCache(STSymbolTable* table);
int32_t ST_FreeDeprecationCache(STSymbolTable* table);
int32_t ST_ResetDeprecationCache(STSymbolTable* table);
