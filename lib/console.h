// lib/console.h: the transmit-only console ring buffer on a plain UART.
#pragma once

namespace velmora {

void cons_bind_uart(int uart);
int cons_get_uart();
void cons_init();
int cons_rb_append(const char* data, int len);
int cons_rb_flush();
int cons_puts(const char* s);

}  // namespace velmora
