// The calls between the demux and the symbol-search library
// "64_dnmsearch.so": its entry point, the search it hands back, and the
// callbacks it is given. Only fixed-width types cross.
#pragma once
#include <cstdint>

struct STDnm;

extern "C" {
// Runs a command line (split into arguments, never through a shell); -1
// when it cannot start, else its exit status. With showOutput non-zero the
// collected output and error text are printed.
typedef int32_t (*DnmSearchRunCommandFn)(const char* commandLine, int32_t showOutput);
// Loads the .dnm of an executable; null on failure.
typedef STDnm* (*DnmSearchLoadDnmFn)(const char* executablePath, const char* dnmPath);
// kind 1: information, 2: error, any other: plain text.
typedef void (*DnmSearchPrintFn)(int32_t kind, const char* text);
// The loaded .dnm of an executable, or null.
typedef STDnm* (*DnmSearchFn)(const char* executablePath, int32_t a, int32_t b, int32_t c);
// The entry point "dnmsearch_Init": the search, or null when set-up fails.
// out receives a 64-bit value of the library's own.
typedef DnmSearchFn (*DnmSearchInitFn)(const char* libraryPath, const char* settingsJson,
                                       uint64_t* out, int32_t a, int32_t b, int32_t c, int32_t d,
                                       DnmSearchRunCommandFn runCommand,
                                       DnmSearchLoadDnmFn loadDnmFile,
                                       DnmSearchPrintFn printLibraryMessage);
}

constexpr const char kDnmSearchLibraryName[] = "64_dnmsearch.so";
