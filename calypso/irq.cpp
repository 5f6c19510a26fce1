// calypso/irq.cpp
//
// The controller's registers are all 16 bits wide. Drivers register a handler, configure the
// source and then enable it; the board's dispatcher reads the number of the source being
// serviced and calls irq_handlers[nr].
#include "calypso/irq.h"

#include "calypso/arm.h"
#include "hw/mmio.h"

namespace velmora {

const uint8_t default_irq_prio[_NR_IRQ] = {
    0xFF,  // IRQ_WATCHDOG
    0xFF,  // IRQ_TIMER1
    0xFF,  // IRQ_TIMER2
    0,     // IRQ_TSP_RX
    3,     // IRQ_TPU_FRAME
    0xFF,  // IRQ_TPU_PAGE
    0xFF,  // IRQ_SIMCARD
    8,     // IRQ_UART_MODEM
    4,     // IRQ_KEYPAD_GPIO
    9,     // IRQ_RTC_TIMER
    10,    // IRQ_RTC_ALARM_I2C
    2,     // IRQ_ULPD_GAUGING
    12,    // IRQ_EXTERNAL
    0xFF,  // IRQ_SPI
    0xFF,  // IRQ_DMA
    0xFF,  // IRQ_API
    0,     // IRQ_SIM_DETECT
    7,     // IRQ_EXTERNAL_FIQ
    2,     // IRQ_UART_IRDA
    1,     // IRQ_ULPD_GSM_TIMER
    0xFF,  // IRQ_GEA
};

irq_handler irq_handlers[32];

namespace {

constexpr uint32_t kBase = 0xFFFFFA00;

enum irq_reg : uint8_t {
  IT_REG1 = 0x00,
  IT_REG2 = 0x02,
  MASK_IT_REG1 = 0x08,
  MASK_IT_REG2 = 0x0A,
  ILR_IRQ = 0x20,  // source level registers, one halfword per source
};

constexpr uint8_t kMaxPrio = 31;
constexpr uint16_t kIlrFiq = 0x0001;
constexpr uint16_t kIlrEdge = 0x0002;
constexpr uint16_t kIlrPrioShift = 2;
constexpr uint16_t kIlrPrioMask = 0x1F << kIlrPrioShift;

constexpr uint32_t reg(irq_reg r) { return kBase + r; }
constexpr uint32_t level_reg(uint8_t nr) { return reg(ILR_IRQ) + 2u * nr; }

uint8_t default_prio(uint8_t nr) {
  uint8_t p = default_irq_prio[nr];
  return p > kMaxPrio ? kMaxPrio : p;
}

void set_masked(uint8_t nr, bool masked) {
  const uint32_t r = nr < 16 ? reg(MASK_IT_REG1) : reg(MASK_IT_REG2);
  const uint16_t bit = static_cast<uint16_t>(1u << (nr < 16 ? nr : nr - 16));
  uint16_t v = hw::read16(r);
  v = masked ? static_cast<uint16_t>(v | bit) : static_cast<uint16_t>(v & ~bit);
  hw::write16(r, v);
}

}  // namespace

void irq_register_handler(irq_nr nr, irq_handler handler) {
  if (nr < 32) irq_handlers[nr] = handler;
}

void irq_config(irq_nr nr, int fiq, int edge, int8_t prio) {
  if (nr >= _NR_IRQ) return;
  uint8_t p = prio == -1 ? default_prio(nr) : static_cast<uint8_t>(prio);
  if (p > kMaxPrio) p = kMaxPrio;
  uint16_t v = static_cast<uint16_t>(p << kIlrPrioShift);
  if (edge) v |= kIlrEdge;
  if (fiq) v |= kIlrFiq;
  hw::write16(level_reg(nr), v);
}

void irq_enable(irq_nr nr) {
  if (nr < _NR_IRQ) set_masked(nr, false);
}

void irq_disable(irq_nr nr) {
  if (nr < _NR_IRQ) set_masked(nr, true);
}

void irq_init() {
  for (uint8_t nr = 0; nr < _NR_IRQ; nr++) {
    uint16_t v = hw::read16(level_reg(nr));
    v = static_cast<uint16_t>((v & ~kIlrPrioMask) | (default_prio(nr) << kIlrPrioShift));
    hw::write16(level_reg(nr), v);
  }
  hw::write16(reg(MASK_IT_REG1), 0xFFFF);
  hw::write16(reg(MASK_IT_REG2), 0xFFFF);
  hw::write16(reg(IT_REG1), 0);
  hw::write16(reg(IT_REG2), 0);
  arm_enable_interrupts();
}

}  // namespace velmora
