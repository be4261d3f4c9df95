// The log-point table of a program, built from its ".qxpepatch" patch sites
// and ".aerie" descriptions, and its declaration to the sinks.
#pragma once
#include <cstdint>

struct KavroDecoder;
struct KavroProgram;

// Reads patch sites and descriptions; both sections are in the target's
// byte order and are never read past their ends.
void Kavro_ParseLogPoints(KavroDecoder* d, const uint8_t* aerie, uint32_t aerie_size,
                          const uint8_t* patch, uint32_t patch_size, uint64_t patch_address);
// A definition line ("ERROR=", "INTRP=", "KCALL=", "STYLE ") with its value.
void Kavro_ReadDefinition(KavroDecoder* d, const char* text, uint64_t value);
// Declares every log point: DEFINE_USER and DEFINE_META to the JSON dump,
// user variables to the history converter.
void Kavro_DeclareLogPoints(KavroDecoder* d);
// Releases the program's log points and their texts.
void Kavro_FreeLogPoints(KavroProgram* program);
// Decodes a hex-encoded log-point name; null when nothing changes.
char* Kavro_DecodeHexName(const char* name);
