// lib/printf.h: formatted console output.
//
// printf formats into one 1024-byte buffer (output beyond 1023 characters is cut; the result
// is still the full length) and hands the text to puts, which passes it to the multiplexed
// console unchanged: no newline is added.
#pragma once
#include <cstddef>
#include <cstdint>

#include "lib/vsprintf.h"

namespace velmora {

int printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int puts(const char* s);

}  // namespace velmora
