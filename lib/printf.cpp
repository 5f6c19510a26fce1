// lib/printf.cpp
#include "lib/printf.h"

#include <cstdarg>

#include "comm/sercomm_cons.h"
#include "hw/cpsr.h"

namespace velmora {
namespace {

char printf_buffer[1024];

}  // namespace

// printf runs in the main loop and in interrupt handlers (key reports from the tick), and all
// of them share printf_buffer. IRQ and FIQ stay masked from the start of the formatting until
// the text has been handed to the console, so a handler's printf can only run before or after
// a main-loop printf, never inside it, and each call's text reaches the console whole. The
// price is interrupt latency for the length of one format (at most 1023 characters), which
// the UART FIFOs absorb; one shared buffer keeps the RAM cost at 1 KiB.
int printf(const char* fmt, ...) {
  hw::InterruptMask mask(hw::CPSR_I | hw::CPSR_F);
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(printf_buffer, sizeof printf_buffer, fmt, args);
  va_end(args);
  puts(printf_buffer);
  return n;
}

int puts(const char* s) { return sercomm_puts(s); }

}  // namespace velmora
