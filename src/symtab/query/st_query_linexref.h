// Line cross references: the cross-reference records of a range of source
// lines, and symbol-index lists that restrict link-label lists.
#pragma once
#include <cstdint>

#include "symtab/common/st_util.h"
#include "symtab/dbg/st_dbg.h"
#include "symtab/query/st_query.h"
// An entry of a line cross-reference list: the .dbg record, where it was
// found, and the referenced symbol's use name while the list is sorted.
struct STLineCrossReference {
  STCrossReference reference;
  int32_t iDnm;
  int32_t iDlo;
  int32_t iSourceFile;
  char* name;
};
// A list bound to one .dbg: copies (entry size sizeof(STLineCrossReference)),
// pointers to the .dbg's own records (entry size 0, the raw form) or symbol
// indexes of the .dbg (entry size sizeof(int32_t)). Usable as an STList.
struct STLineCrossReferenceList {
  STList list;
  STDbg* dbg;
};
STLineCrossReferenceList* STLineCrossReferenceList_Create(STDbg* dbg, int32_t capacityHint,
                                                          int32_t entrySize);
int32_t STLineCrossReferenceList_Add(STLineCrossReferenceList* list, const void* entry);
// Empties the list; Destroy also releases it and gives null.
int32_t STLineCrossReferenceList_Free(STLineCrossReferenceList* list);
STLineCrossReferenceList* STLineCrossReferenceList_Destroy(STLineCrossReferenceList* list);
// The references of lines [firstLine, endLine) of a file record, with those
// of the same header in the other modules of its .dnm; sorted and without
// repeats. Raw lists hold the file's own .dbg records, unsorted. Null for
// bad arguments; empty while debug flag 40 is off.
STLineCrossReferenceList* ST_LineCrossReferenceListFromFile(STFile* file, int32_t firstLine,
                                                            int32_t endLine, int32_t raw);
STLineCrossReferenceList* ST_LineCrossReferenceListFromFileAndLine(STFile* file, int32_t line,
                                                                   int32_t raw);
// The raw list of a procedure's lines.
STLineCrossReferenceList* ST_LineCrossReferenceListFromProc(STProc* proc);
STSym* ST_SymFromSymIndexList(const STLineCrossReferenceList* list, int32_t position);
// Keeps the labels of `labels` that belong to one of the symbols; with
// `keepIfEmpty` a list sharing none stays as it is.
int32_t ST_RestrictLinkLabelListToSyms(STList* labels, const STLineCrossReferenceList* syms,
                                       int32_t keepIfEmpty);
