// lib/string.h: string lengths.
#pragma once
#include <cstddef>

namespace velmora {

size_t strlen(const char* s);
// At most count; no byte at or beyond s + count is read.
size_t strnlen(const char* s, size_t count);

}  // namespace velmora
