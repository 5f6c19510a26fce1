// lib/printf.h: formatted console output.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmora {

int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int puts(const char* s);

}  // namespace velmora
