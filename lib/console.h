// lib/console.h: the transmit-only console ring buffer on a plain UART.
//
// Appends happen with IRQ masked (FIQ untouched); the UART's transmit-empty interrupt drains
// the ring through cons_rb_flush. The ring holds at most 4095 bytes; an append that does not
// fit drains the ring synchronously into the UART first.
#pragma once

namespace velmora {

constexpr int CONS_RB_SIZE = 4096;

void cons_bind_uart(int uart);
int cons_get_uart();
void cons_init();
// Appends the first min(len, 4096) bytes; returns the number appended after the last
// synchronous drain (all of them when they fitted at once).
int cons_rb_append(const char* data, int len);
// 1 when the ring ran empty, 0 when the UART became busy first.
int cons_rb_flush();
// Before cons_init: written straight to the UART, result -1.
int cons_puts(const char* s);

#if defined(VELMORA_HOST)
// Host tests only: the state at start-up (not initialised, UART 0, ring cleared).
void cons_reset();
#endif

}  // namespace velmora
