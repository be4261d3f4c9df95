// Helpers shared by the genelf sources; not part of genelf's interface.
#pragma once
#include <cstdint>
#include <cstdio>

#include "elf/genelf.h"

namespace genelf_detail {

// start + a relative offset read from a file. A sum beyond the 64-bit range
// gives INT64_MAX, a position past the end of any file, which the table
// checks then refuse.
int64_t abs_offset(int64_t start, uint64_t rel);

// Seeks to a table's offset (-1: stay). An offset that is negative or past
// the end of the file is reported as an unexpected end of file and false is
// returned; a failing seek ends the process as the safe seek does.
bool seek_to_table(std::FILE* stream, int64_t offset, const char* path);

// True when count entries of entsize bytes lie between the position and the
// end of the file; otherwise reports an unexpected end of file.
bool table_fits(std::FILE* stream, uint64_t count, uint64_t entsize);

// Allocates count elements of size bytes (genelf_malloc); an overflowing
// product is reported as exhaustion.
void* malloc_array(uint64_t count, uint64_t size);

// Reads and drops n bytes.
void skip_bytes(std::FILE* stream, uint64_t n);

// Header bodies without the section-count test; false for a bad magic.
bool read_header_body32(std::FILE* stream, Elf32_Ehdr* h);
bool read_header_body64(std::FILE* stream, Elf64_Ehdr* h);

// Reports an internal error of the ELF reader ("Internal error: " and the
// text at the disaster level) and ends the process with 1.
[[noreturn]] void elf_reader_internal_error(const char* format, ...);

}  // namespace genelf_detail
