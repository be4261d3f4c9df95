// Interim bodies of the routines the image information calls in the
// profiler and demux-run code, until those are built.
#include "demux/demux_elf_info.h"

void profilerAddELF(DemuxELFInfo*, STSymbolTable*) {}
