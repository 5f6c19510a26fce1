// lib/console.cpp
#include "lib/console.h"

namespace velmora {

void cons_bind_uart(int) {}
int cons_get_uart() { return 0; }
void cons_init() {}
int cons_rb_append(const char*, int len) { return len; }
int cons_rb_flush() { return 1; }
int cons_puts(const char*) { return 0; }

}  // namespace velmora
