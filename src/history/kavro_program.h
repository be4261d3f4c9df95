// Loading a program's log-event metadata from its ELF files, and the names
// of the functions that contain its log points.
#pragma once
#include <cstdint>
#include <cstdio>

struct KavroDecoder;
struct KavroProgram;
struct KavroSymbol;
struct KavroArg;
struct ObjFileInfo;

// Results of Kavro_LoadProgram.
enum : int32_t {
  KAVRO_LOAD_OK = 0,
  KAVRO_LOAD_MAIN_UNREADABLE = 6,
  KAVRO_LOAD_LIBRARY_UNREADABLE = 7,
};

// Reads the log points of the program's ELF file and of the shared
// libraries it names, once per program, and declares them to the sinks.
// An empty path, or a program loaded before, gives KAVRO_LOAD_OK.
int32_t Kavro_LoadProgram(KavroDecoder* decoder, const char* path);
// Releases a program and all it loaded; its decoders must be gone.
void Kavro_FreeProgram(KavroProgram* program);
// Forgets what loading has said once ("Library files are not supported").
void Kavro_ResetLoading();

// The object-file walker's handler for ELF files: notes the file's sections,
// function symbols and version symbols for the decoder being loaded.
int Kavro_ReadElfMetadata(std::FILE* stream, std::FILE* second, ObjFileInfo* info);

// The name of the function that contains address ("Unknown" when none),
// demangled and simplified; valid until the next call. *symbol, when given,
// receives the function's symbol or null.
const char* Kavro_FunctionName(KavroDecoder* decoder, uint64_t address, KavroSymbol** symbol);

// The function name of a log point. For the decoder's current log point the
// name is resolved once, kept with the log point, and the function is
// declared to the history converter.
const char* Kavro_LogPointFunction(KavroDecoder* decoder, uint64_t address);

// The level letter ("NVDWExyz") of an argument's log point.
char Kavro_ArgLevelLetter(const KavroArg* arg);
