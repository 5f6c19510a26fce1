// calypso/uart.cpp
//
// Register codes carry the offset in bits 0-4 and the access condition above it: 0x80 marks
// the divisor latch (LCR bit 7 set), 0x40 the enhanced registers (LCR = 0xBF). While LCR
// opens either window, offsets 0-2 no longer reach RHR, IER and IIR, so those sequences run
// with IRQs masked: the multiplexer's receive interrupt is already live when they run.
#include "calypso/uart.h"

#include "comm/sercomm.h"
#include "hw/cpsr.h"
#include "hw/mmio.h"
#include "hw/ramcode.h"
#include "lib/console.h"
#include "lib/errors.h"
#include "lib/printf.h"

namespace velmora {
namespace {

constexpr uint32_t kBase = 0xFFFF5000;
constexpr uint32_t kStride = 0x800;
constexpr uint8_t kUartCount = 2;

enum uart_reg : uint8_t {
  RHR = 0,
  IER = 1,
  IIR = 2,
  LCR = 3,
  MCR = 4,
  LSR = 5,
  MSR = 6,
  SPR = 7,
  MDR1 = 8,
  DMR2 = 9,
  SFLSR = 10,
  RESUME = 11,
  SFREGL = 12,
  SFREGH = 13,
  BLR = 14,
  ACREG = 15,
  SCR = 16,
  SSR = 17,
  EBLR = 18,
  DLL = 0x80,
  DLH = 0x81,
  DIV1_6 = 0x8F,
  EFR = 0x42,
  XON1 = 0x44,
  XON2 = 0x45,
  XOFF1 = 0x46,
  XOFF2 = 0x47,
  TCR = 0x26,
  TLR = 0x27,
};
constexpr uint8_t THR = RHR;
constexpr uint8_t FCR = IIR;

enum fcr_bits : uint8_t {
  FIFO_EN = 0x01,
  RX_FIFO_CLEAR = 0x02,
  TX_FIFO_CLEAR = 0x04,
  DMA_MODE = 0x08,
};
constexpr uint8_t kFcrTriggers = 0xF0;  // the chip's trigger-level fields, all set

enum iir_bits : uint8_t {
  IIR_INT_PENDING = 0x01,
  IIR_INT_TYPE = 0x3E,
  IIR_INT_TYPE_MSR = 0x00,
  IIR_INT_TYPE_THR = 0x02,
  IIR_INT_TYPE_RHR = 0x04,
  IIR_INT_TYPE_RX_STATUS_ERROR = 0x06,
  IIR_INT_TYPE_RX_TIMEOUT = 0x0C,
  IIR_INT_TYPE_XOFF = 0x10,
  IIR_INT_TYPE_FLOW = 0x20,
  IIR_FCR0_MIRROR = 0xC0,
};

constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_ERRORS = 0x9E;  // overrun, parity, framing, break, error in the FIFO
constexpr uint8_t LSR_TX_EMPTY = 0x60;
constexpr uint8_t LCR_DIVISOR_LATCH = 0x80;
constexpr uint8_t LCR_ENHANCED = 0xBF;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t SSR_TX_FIFO_FULL = 0x01;

constexpr uint8_t uart2irq[kUartCount] = {IRQ_UART_IRDA, IRQ_UART_MODEM};

constexpr uint16_t divider[] = {21, 14, 7, 4, 2, 0, 1};  // indexed by uart_baudrate

struct LineError {
  uint8_t bit;
  const char* text;
};
constexpr LineError kLineErrors[] = {
    {0x02, "LSR RX_OE"}, {0x04, "LSR RX_PE"},       {0x08, "LSR RX_FE"},
    {0x10, "LSR RX_BI"}, {0x80, "LSR RX_FIFO_STS"},
};

uint8_t old_lcr;

constexpr uint32_t addr(uint8_t uart, uint8_t reg) { return kBase + uart * kStride + (reg & 0x1F); }
uint8_t read_reg(uint8_t uart, uint8_t reg) { return hw::read8(addr(uart, reg)); }
void write_reg(uint8_t uart, uint8_t reg, uint8_t v) { hw::write8(addr(uart, reg), v); }

// For the registers reached with LCR = 0xBF.
void uart_reg_write(uint8_t uart, uint8_t reg, uint8_t val) {
  hw::InterruptMask irq_off(hw::CPSR_I);
  old_lcr = read_reg(uart, LCR);
  write_reg(uart, LCR, LCR_ENHANCED);
  write_reg(uart, reg, val);
  write_reg(uart, LCR, old_lcr);
}

void install_handler(uint8_t irq, irq_handler handler) {
  const irq_nr nr = static_cast<irq_nr>(irq);
  irq_register_handler(nr, handler);
  irq_config(nr, 0, 0, -1);  // IRQ, level, default priority
  irq_enable(nr);
}

constexpr uint8_t IER_TX_EMPTY = 0x02;
constexpr uint8_t IER_RX_CHAR = 0x01;

// The line-error report of uart_getchar_nb, kept out of the byte loops: it prints.
__attribute__((noinline)) void report_line_errors(uint8_t lsr) {
  for (const LineError& e : kLineErrors)
    if (lsr & e.bit) puts(e.text);
}

// The multiplexer's byte loops run in the UART interrupt for every byte of the link. They do
// what uart_tx_busy, uart_putchar_nb, uart_getchar_nb and uart_irq_enable do, register for
// register, with the UART's address worked out once.
// A byte taken from the multiplexer exists only in a register until THR has it, and the
// brown-out's fast interrupt sends what is still queued and switches the phone off without
// returning here: FIQ stays masked from the first pull to the last write, so no byte of a frame
// is lost on the way out.
inline __attribute__((always_inline)) void send_pending(uint8_t uart) {
  const uint32_t base = hw::block_base(addr(uart, 0));
  hw::InterruptMask fiq_off(hw::CPSR_F);
  while (!(hw::read8(base + SSR) & SSR_TX_FIFO_FULL)) {
    uint8_t ch;
    if (!sercomm_drv_pull(&ch)) {
      hw::write8(base + IER, static_cast<uint8_t>(hw::read8(base + IER) & ~IER_TX_EMPTY));
      return;
    }
    hw::write8(base + THR, ch);
  }
}

inline __attribute__((always_inline)) void take_received(uint8_t uart) {
  const uint32_t base = hw::block_base(addr(uart, 0));
  for (;;) {
    const uint8_t lsr = hw::read8(base + LSR);
    if (lsr & LSR_ERRORS) report_line_errors(lsr);
    if (!(lsr & LSR_DATA_READY)) return;
    if (sercomm_drv_rx_char(hw::read8(base + RHR)) < 0)
      hw::write8(base + IER, static_cast<uint8_t>(hw::read8(base + IER) & ~IER_RX_CHAR));
  }
}

}  // namespace

void uart_init(uint8_t uart, uint8_t interrupts) {
  if (uart >= kUartCount) return;  // no such UART: nothing to set up

  write_reg(uart, IER, 0);
  const uint8_t irq = uart2irq[uart];

  if (uart == cons_get_uart()) {
    cons_init();
    if (interrupts) install_handler(irq, uart_irq_handler_cons);
  } else if (uart == sercomm_get_uart()) {
    sercomm_init();
    if (interrupts) install_handler(irq, uart_irq_handler_sercomm);
    uart_irq_enable(uart, UART_IRQ_RX_CHAR, 1);
  } else {
    return;
  }

  write_reg(uart, MDR1, 7);
  uart_reg_write(uart, XON1, 0);
  uart_reg_write(uart, XON2, 0);
  uart_reg_write(uart, XOFF1, 0);
  uart_reg_write(uart, XOFF2, 0);
  uart_reg_write(uart, EFR, 0);
  write_reg(uart, MDR1, 0);
  uart_reg_write(uart, EFR, 0x10);
  write_reg(uart, FCR, FIFO_EN | RX_FIFO_CLEAR | TX_FIFO_CLEAR | kFcrTriggers);
  write_reg(uart, SCR, 0x01);
  write_reg(uart, LCR, LCR_8N1);
  write_reg(uart, LCR, read_reg(uart, LCR) & 0x7F);
}

int uart_baudrate(uint8_t uart, enum uart_baudrate bdrt) {
  if (bdrt > UART_921600) return ERR_FAILED;
  const uint16_t div = divider[bdrt];
  hw::InterruptMask irq_off(hw::CPSR_I);
  write_reg(uart, LCR, read_reg(uart, LCR) | LCR_DIVISOR_LATCH);
  write_reg(uart, DLL, static_cast<uint8_t>(div & 0xFF));
  write_reg(uart, DLH, static_cast<uint8_t>(div >> 8));
  write_reg(uart, LCR, read_reg(uart, LCR) & 0x7F);
  return 0;
}

void uart_irq_enable(uint8_t uart, uint8_t irq, int on) {
  uint8_t bit;
  switch (irq) {
    case UART_IRQ_TX_EMPTY:
      bit = 0x02;
      break;
    case UART_IRQ_RX_CHAR:
      bit = 0x01;
      break;
    default:
      bit = 0;
      break;
  }
  uint8_t ier = read_reg(uart, IER);
  ier = on ? static_cast<uint8_t>(ier | bit) : static_cast<uint8_t>(ier & ~bit);
  write_reg(uart, IER, ier);
}

void uart_putchar_wait(uint8_t uart, int c) {
  while (read_reg(uart, SSR) & SSR_TX_FIFO_FULL) {
  }
  write_reg(uart, THR, static_cast<uint8_t>(c));
}

int uart_putchar_nb(uint8_t uart, int c) {
  if (read_reg(uart, SSR) & SSR_TX_FIFO_FULL) return 0;
  write_reg(uart, THR, static_cast<uint8_t>(c));
  return 1;
}

int uart_tx_busy(uint8_t uart) { return read_reg(uart, SSR) & SSR_TX_FIFO_FULL; }

// The transmit FIFO is empty and its last byte has left the line.
int uart_tx_idle(uint8_t uart) { return (read_reg(uart, LSR) & LSR_TX_EMPTY) == LSR_TX_EMPTY; }

int uart_getchar_nb(uint8_t uart, uint8_t* ch) {
  const uint8_t lsr = read_reg(uart, LSR);
  if (lsr & LSR_ERRORS) report_line_errors(lsr);
  if (!(lsr & LSR_DATA_READY)) return 0;
  *ch = read_reg(uart, RHR);
  return 1;
}

void uart_irq_handler_cons(irq_nr) {
  const uint8_t uart = static_cast<uint8_t>(cons_get_uart());
  const uint8_t iir = read_reg(uart, IIR);
  if (iir & IIR_INT_PENDING) return;
  if ((iir & IIR_INT_TYPE) != IIR_INT_TYPE_THR) return;
  if (cons_rb_flush() == 1) uart_irq_enable(uart, UART_IRQ_TX_EMPTY, 0);
}

VELMORA_RAMCODE void uart_irq_handler_sercomm(irq_nr) {
  const uint8_t uart = static_cast<uint8_t>(sercomm_get_uart());
  const uint8_t iir = read_reg(uart, IIR);
  if (iir & IIR_INT_PENDING) return;

  switch (iir & IIR_INT_TYPE) {
    case IIR_INT_TYPE_MSR:
      puts("UART IRQ MSR");
      break;
    case IIR_INT_TYPE_THR:
      send_pending(uart);
      break;
    case IIR_INT_TYPE_RHR:
    case IIR_INT_TYPE_RX_TIMEOUT:
      take_received(uart);
      break;
    case IIR_INT_TYPE_RX_STATUS_ERROR:
      puts("UART IRQ RX_SE");
      break;
    case IIR_INT_TYPE_XOFF:
      puts("UART IRQXOFF");
      break;
    default:
      break;
  }
}

}  // namespace velmora
