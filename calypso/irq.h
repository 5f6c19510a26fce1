// calypso/irq.h: the interrupt controller's sources, handler table and configuration.
#pragma once
#include <cstdint>

namespace velmora {

enum irq_nr : uint8_t {
  IRQ_WATCHDOG = 0,
  IRQ_TIMER1 = 1,
  IRQ_TIMER2 = 2,
  IRQ_TSP_RX = 3,
  IRQ_TPU_FRAME = 4,
  IRQ_TPU_PAGE = 5,
  IRQ_SIMCARD = 6,
  IRQ_UART_MODEM = 7,
  IRQ_KEYPAD_GPIO = 8,
  IRQ_RTC_TIMER = 9,
  IRQ_RTC_ALARM_I2C = 10,
  IRQ_ULPD_GAUGING = 11,
  IRQ_EXTERNAL = 12,
  IRQ_SPI = 13,
  IRQ_DMA = 14,
  IRQ_API = 15,
  IRQ_SIM_DETECT = 16,
  IRQ_EXTERNAL_FIQ = 17,
  IRQ_UART_IRDA = 18,
  IRQ_ULPD_GSM_TIMER = 19,
  IRQ_GEA = 20,
  _NR_IRQ = 21,
};

using irq_handler = void (*)(irq_nr nr);

// Default priority of each source; 0xFF marks a source without one and counts as 31.
extern const uint8_t default_irq_prio[_NR_IRQ];

// Registers that only the IRQ and FIQ entry routines use: the number of the source being
// serviced (bits 0-4) and the end-of-service control.
constexpr uint32_t IRQ_NUM_REG = 0xFFFFFA10;
constexpr uint32_t FIQ_NUM_REG = 0xFFFFFA12;
constexpr uint32_t IRQ_CTRL_REG = 0xFFFFFA14;
constexpr uint16_t IRQ_CTRL_NEW_IRQ = 0x0001;  // IRQ service ended
constexpr uint16_t IRQ_CTRL_NEW_FIQ = 0x0002;  // FIQ service ended
constexpr uint16_t IRQ_NUM_MASK = 0x001F;

// One slot per source number; slots 21 to 31 belong to no source.
extern irq_handler irq_handlers[32];

void irq_register_handler(irq_nr nr, irq_handler handler);
void irq_config(irq_nr nr, int fiq, int edge, int8_t prio);
void irq_enable(irq_nr nr);
void irq_disable(irq_nr nr);
void irq_init();

}  // namespace velmora
