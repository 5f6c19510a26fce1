// lib/vsprintf.h: the formatter.
//
// Differs from the standard printf family on purpose: the alternate form prefixes zero too
// (%#x of 0 is 0x0), at least one digit is always written, a precision does not cancel zero
// fill, %p without a width is 8 zero-padded digits without 0x, %zd prints unsigned, %tx and %tu
// print a negative value as 64 bits, and there is no floating point (%f prints "%f" and takes
// no argument). A null pointer for %s prints "(null)".
#pragma once
#include <cstdarg>
#include <cstddef>

namespace velmora {

// Stores at most size bytes including the NUL and returns the length of the whole output,
// whether it fitted or not. A size above 0x7FFFFFFF stores nothing and returns 0.
int vsnprintf(char* buf, size_t size, const char* fmt, va_list args);
int snprintf(char* buf, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

}  // namespace velmora
