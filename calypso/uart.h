// calypso/uart.h: the two UARTs, in their multiplexer and console roles.
#pragma once
#include <cstdint>

#include "calypso/irq.h"

namespace velmora {

enum uart_id : uint8_t { UART_IRDA = 0, UART_MODEM = 1 };

enum uart_baudrate : uint8_t {
  UART_38400 = 0,
  UART_57600 = 1,
  UART_115200 = 2,
  UART_230400 = 3,
  UART_460800 = 4,
  UART_614400 = 5,
  UART_921600 = 6,
};

enum uart_irq : uint8_t { UART_IRQ_TX_EMPTY = 0, UART_IRQ_RX_CHAR = 1 };

void uart_init(uint8_t uart, uint8_t interrupts);
int uart_baudrate(uint8_t uart, uart_baudrate bdrt);
void uart_irq_enable(uint8_t uart, uint8_t irq, int on);
void uart_putchar_wait(uint8_t uart, int c);
int uart_putchar_nb(uint8_t uart, int c);
int uart_tx_busy(uint8_t uart);
// 1 once the transmit FIFO is empty and its last byte has left the line.
int uart_tx_idle(uint8_t uart);
int uart_getchar_nb(uint8_t uart, uint8_t* ch);

// Interrupt handlers installed by uart_init; each finds its UART through its role's binding.
void uart_irq_handler_cons(irq_nr irqnr);
void uart_irq_handler_sercomm(irq_nr irqnr);

}  // namespace velmora
