// The UART operations the transport calls, as do-nothing doubles: the fuzz targets drive the
// multiplexer through its byte interface directly, so no UART is involved.
#include "calypso/uart.h"

namespace velmora {

void uart_irq_enable(uint8_t, uint8_t, int) {}
void uart_putchar_wait(uint8_t, int) {}
int uart_putchar_nb(uint8_t, int) { return 1; }
int uart_tx_busy(uint8_t) { return 0; }

}  // namespace velmora
