// comm/sercomm_cons.cpp
#include "comm/sercomm_cons.h"

namespace velmora {

int sercomm_puts(const char*) { return 0; }
int sercomm_putchar(int c) { return c; }

}  // namespace velmora
