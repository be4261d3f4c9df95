// A sound .dbg built in memory, one or two records per table, for the tests
// that write a .dbg, change one thing and read it back.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/memory/indgen.h"
#include "base/strings/genstr.h"
#include "dnm_support.h"
#include "symtab/dbg/st_dbg.h"

namespace sttest {

// Gives table `t` of `dbg` n zeroed records, all in use.
inline void model_table(STDbg* dbg, int32_t t, int32_t n) {
  // Dropping the old records first lets a test call this again on a table that is already filled,
  // to give it another size. With n of zero or less the table is left empty.
  STDbg_TableFree(dbg, t);
  dbg->directory[t].max = 0;
  if (n <= 0) return;
  STDbg_TableDouble(dbg, t, n);
  *STDbg_TableCountSlot(dbg, t) = n;
}

// Version `v` decides which records the model can hold: no aux entries
// before 30 (the old format is written only by hand), no code trees
// before 32.
inline STDbg* model_dbg(uint32_t v) {
  ST_InitDebugFlagNames();
  STDbg* d = static_cast<STDbg*>(gen_alloc_hook(1, sizeof(STDbg)));
  d->allocated = true;
  d->mapBase = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(gf_no_map_address()));
  d->mapSize = ~0ull;
  d->version = v;
  d->magic = gen_strdup("M");
  d->path = gen_strdup("model");
  d->addressMode = 2;
  d->fHasAddresses = v >= 15 ? 1 : 0;  // before 15 it is fIsDlOFile
  d->fHasSourceInfo = 1;
  d->language = 1;
  d->iSymGlobal = -1;
  d->numTables = ST_DBG_NUM_TABLES;
  d->frameForm = 1;
  d->directory[STDBG_FRAMES].attr1 = 1;

  // A record of this table is one byte, so the count is the byte length. The copy has to follow,
  // since this call provides the storage behind d->strings.
  model_table(d, STDBG_STRINGS, static_cast<int32_t>(kHandStrings.size()));
  std::memcpy(d->strings, kHandStrings.data(), kHandStrings.size());

  model_table(d, STDBG_FILES, 1);
  STFile& f = d->files[0];
  f.baseName = kAlpha;
  f.relName = kBeta;
  f.fullName = kGamma;
  f.iProc = 0;
  // The Max fields are one past the last index: iProc 0 with iProcMax 1 covers the single
  // procedure. Changing a table's size means changing the matching bounds too.
  f.iProcMax = 1;
  f.language = 1;
  f.iSourceFile = -1;
  f.iLineMax = 10;
  f.signedValue = -1;

  model_table(d, STDBG_PROCS, 1);
  STProc& p = d->procs[0];
  p.useName = kAlpha;
  p.mangledName = kBeta;
  // The same addresses return as the values of the begin and end symbols below, and 0x100 again in
  // the stack frame, so they have to change together.
  p.begin = {0x100, 0};
  p.end = {0x200, 0};
  p.iSym = 0;
  p.iSymMax = 2;
  p.iLineStab = 0;
  p.iLineStabFirstByILine = v >= 22 ? 0 : -1;
  p.iLineStabMax = 2;
  p.iLine = 1;
  p.iLineFirstLbrac = 1;
  p.iLineMax = 5;
  p.iFile = 0;
  p.iFrameInfo = 0;
  p.runWord1 = 0xFFFFFFFFu;

  model_table(d, STDBG_SYMS, 2);
  STSym& b = d->syms[0];
  b.useName = kAlpha;
  b.mangledName = kBeta;
  b.linkName = kGamma;
  b.sc = ST_SC_TEXT;
  b.st = ST_ST_PROC_BEGIN;
  b.stm = 3;
  b.value = 0x100;
  // The aux tables are filled only from version 30, so an earlier model uses -1 rather than an
  // index into an empty table.
  b.iAux = v >= 30 ? 0 : -1;
  b.iAuxLifetime = -1;
  STSym& e = d->syms[1];
  e.useName = kAlpha;
  e.sc = ST_SC_TEXT;
  e.st = ST_ST_END;
  e.stm = 3;
  e.value = 0x200;
  e.iAux = 0;
  e.iAuxLifetime = -1;
  // Each symbol stores its own index, so reordering or inserting symbols means renumbering them.
  for (int32_t i = 0; i < 2; ++i) d->syms[i].iSym = i;
  if (v >= 16) {
    model_table(d, STDBG_SYM_COPY_FORWARD, 2);
    d->symCopyForwards[0] = d->symCopyForwards[1] = -1;
  }

  if (v >= 30) {
    // The two aux tables run in parallel: auxTypes[i] tells how to read auxs[i], so both need the
    // same count. Entry 0 holds 2, one past the last of the two symbols.
    model_table(d, STDBG_AUX_TYPES, 2);
    model_table(d, STDBG_AUXS, 2);
    d->auxTypes[0] = ST_AUX_ISYM;
    d->auxs[0] = 2;
    d->auxTypes[1] = ST_AUX_TYPE_INFO;
    d->auxs[1] = 0x105;
  }

  model_table(d, STDBG_FRAMES, 1);
  d->frames[0] = {-8, 16, 0x11, 0};

  model_table(d, STDBG_TYPEDEFS, 1);
  d->typedefs[0].name = kDelta;
  d->typedefs[0].iSym = 0;

  model_table(d, STDBG_HASH_DEFINE_HASHS, 1);
  // The only hash slot holds index 0, the one define, whose iPrev of -1 ends the chain.
  d->hashDefineHashs[0] = 0;
  model_table(d, STDBG_HASH_DEFINES, 1);
  STDbgHashDefine& h = d->hashDefines[0];
  h.name = kAlpha;
  h.value = kBeta;
  // Fields a version lacks are set to -1. At version 30, for instance, iFile is 0 and iLine is 1,
  // but iCol is still -1.
  h.iFile = v >= 28 ? 0 : -1;
  h.iLine = v >= 28 ? 1 : -1;
  h.iCol = v >= 32 ? 2 : -1;
  h.iPrev = -1;

  model_table(d, STDBG_LINES, 2);
  for (int32_t i = 0; i < 2; ++i) {
    STLineStab& ls = d->lineStabs[i];
    ls.iLine = 1 + i;
    ls.dadr = static_cast<uint32_t>(4 * i);
    ls.nextByILine = 0;
    // Three ranges: -1 from version 17 on, 0 for 9 to 16, and -1 again below 9. Version 12 thus
    // gets 0.
    ls.stepBack = v >= 17 ? -1 : (v >= 9 ? 0 : -1);
    ls.flags = v >= 17 ? 0x2u : 0x3u;  // older files: in order and stab-flag 0, nothing else
  }

  model_table(d, STDBG_STATIC_CALLS, 1);
  d->staticCalls[0].flags = v >= 33 ? 2 : 0;
  // The meaning of target depends on the version: below 33 it carries a string position, from 33
  // on a small number that goes with nonzero flags.
  d->staticCalls[0].target = v >= 33 ? 1 : static_cast<uint64_t>(kGamma);

  model_table(d, STDBG_CROSS_REFERENCES, 1);
  d->crossReferences[0] = {0, 0, 1, 2, 3, {}};

  model_table(d, STDBG_ATTRIBUTES, 1);
  d->attributes[0] = {kGamma, kDelta};

  model_table(d, STDBG_INCLUDE_REFERENCES, 1);
  d->includeReferences[0] = 0;

  if (v >= 32) {
    model_table(d, STDBG_CODE_TREES, 1);
    d->codeTrees[0] = {0, 5, 6, 1, 2, 3, 0};
  }

  model_table(d, STDBG_ACTUAL_CALLS, 1);
  d->actualCalls[0].flags[0] = 2;
  d->actualCalls[0].value = -9;
  d->actualCalls[0].target = 1;

  model_table(d, STDBG_STACK_FRAMES, 1);
  d->stackFrames[0] = {{0x100, 0}, 0, 0, 0xFFFFFFFFu};
  return d;
}

// Writes `dbg` to `path`; false when the writer refused.
inline bool write_dbg(STDbg* dbg, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A path that can't be opened also gives false, so the result alone doesn't tell the two
  // failures apart.
  if (f == nullptr) return false;
  int32_t r = STDbg_Write(dbg, f, path.c_str());
  // Closed before the result is returned, whether or not the write succeeded, so a test can reopen
  // the path at once.
  std::fclose(f);
  return r == 0;
}

}  // namespace sttest
