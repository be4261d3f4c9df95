// Operations of the library's later parts (overlap report, update links,
// run-time relocation, the .dla cache and temporary loads) that attaching,
// detaching and destroying call. They have nothing to do until those parts
// exist; their definitions here are the ones those parts complete.
#include "symtab/st_dnm.h"
#include "symtab/st_symtab.h"

// These three move the labels' addresses once built: the label starts kept
// for the lookups by address are dropped whenever they run.
int32_t ST_ApplyOriginalOffsetsToUpdate(STSymbolTable*, STDnm* dnm) {
  STDnm_DropLabelStarts(dnm);
  return 0;
}
int32_t ST_RunTimeRelocateDnm(STSymbolTable*, STDnm* dnm) {
  STDnm_DropLabelStarts(dnm);
  return 0;
}
int32_t ST_ReoffsetDnm(STDnm* dnm, const STSectionOffsets*) {
  STDnm_DropLabelStarts(dnm);
  return 0;
}
int32_t ST_UnloadAllTempDloFiles(STSymbolTable*) { return 0; }
int32_t ST_OffsetDbgFile(STDbg*, const STSectionOffsets*) { return 0; }
int32_t ST_OffsetDbgCopyForward(STDbg*, const STSectionOffsets*) { return 0; }
int32_t ST_RunTimeRelocateDloFile(STDbg*) { return 0; }
