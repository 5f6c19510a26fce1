// calypso/uart.cpp
#include "calypso/uart.h"

namespace velmora {

void uart_init(uint8_t, uint8_t) {}
int uart_baudrate(uint8_t, enum uart_baudrate) { return 0; }
void uart_irq_enable(uint8_t, uint8_t, int) {}
void uart_putchar_wait(uint8_t, int) {}
int uart_putchar_nb(uint8_t, int) { return 1; }
int uart_tx_busy(uint8_t) { return 0; }
int uart_getchar_nb(uint8_t, uint8_t*) { return 0; }

}  // namespace velmora
