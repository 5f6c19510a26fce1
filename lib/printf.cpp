// lib/printf.cpp
#include "lib/printf.h"

namespace velmora {

int printf(const char*, ...) { return 0; }
int snprintf(char* buf, size_t size, const char*, ...) {
  if (size) buf[0] = 0;
  return 0;
}
int puts(const char*) { return 0; }

}  // namespace velmora
