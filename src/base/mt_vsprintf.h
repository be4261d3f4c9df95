// The program's own printf engine and its front ends.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

int32_t gen_vsnprintf(char* buf, size_t size, const char* format, va_list args);
int32_t gen_snprintf(char* buf, size_t size, const char* format, ...);
int32_t gen_vfprintf(FILE* stream, const char* format, va_list args);
int32_t gen_fprintf(FILE* stream, const char* format, ...);
