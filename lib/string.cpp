// lib/string.cpp
#include "lib/string.h"

namespace velmora {

size_t strlen(const char* s) {
  const char* p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

// With count SIZE_MAX, which the formatter passes when no precision is given, only the NUL stops
// it.
size_t strnlen(const char* s, size_t count) {
  size_t n = 0;
  while (n < count && s[n]) ++n;
  return n;
}

}  // namespace velmora
