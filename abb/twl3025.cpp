// abb/twl3025.cpp
//
// Every access is one 16-bit SPI word: bit 0 set for a read, the register's address within its
// page in bits 1-5, and for a write the ten data bits in bits 6-15. The chip answers a read in
// the transfer after the one that carried the command, so a read sends its word twice.
#include "abb/twl3025.h"

#include "calypso/irq.h"
#include "calypso/spi.h"
#include "comm/sercomm_drain.h"
#include "hw/cpsr.h"
#include "lib/delay.h"
#include "lib/printf.h"

namespace velmora {

struct twl3025 twl3025_state;

namespace {

constexpr uint8_t kDevice = 0;
constexpr uint8_t kWordBits = 16;
constexpr uint16_t kReadBit = 0x0001;
constexpr unsigned kDataShift = 6;

enum itstatreg_bits : uint8_t {
  IT_PWON = 0x04,     // the power-on key was pressed
  IT_CHARGER = 0x08,  // a charger was plugged in or pulled out
};

// Switching off may wait this long for the serial line to send what is queued for it.
constexpr unsigned kPowerOffDrainMs = 1000;

struct UnitBits {
  uint16_t on, off;
};
constexpr UnitBits kUnitBits[] = {
    {0x080, 0x040},  // TWL3025_UNIT_AFC
    {0x200, 0x100},  // TWL3025_UNIT_MAD
    {0x020, 0x010},  // TWL3025_UNIT_ADA
    {0x008, 0x004},  // TWL3025_UNIT_VDL
    {0x002, 0x001},  // TWL3025_UNIT_VUL
};

constexpr uint8_t page_of(uint8_t reg) { return reg >> 7; }
constexpr uint16_t address_bits(uint8_t reg) { return static_cast<uint16_t>((reg << 1) & 0x7E); }

void transfer(uint16_t word, uint16_t* in) { spi_xfer(kDevice, kWordBits, &word, in); }

void twl3025_switch_page(uint8_t page) {
  twl3025_reg_write(PAGEREG, page == 0 ? 1 : 2);
  twl3025_state.page = page;
}

void select_page_of(uint8_t reg) {
  if (twl3025_state.page != page_of(reg)) twl3025_switch_page(page_of(reg));
}

void twl3025_clk13m(int) {
  twl3025_reg_write(TOGBR2, TOGBR2_ACTS);
  delay_ms(1);
  twl3025_reg_write(TOGBR2, TOGBR2_ACTS);
  delay_ms(1);
}

void twl3025_irq(irq_nr nr) {
  switch (nr) {
    case IRQ_EXTERNAL: {
      const uint16_t status = twl3025_reg_read(ITSTATREG);
      if ((status & IT_PWON) && twl3025_state.pwon == PWON_IDLE) twl3025_state.pwon = PWON_DETECTED;
      if (status & IT_CHARGER) twl3025_reg_read(VRPCSTS);
      break;
    }
    case IRQ_EXTERNAL_FIQ:  // the supply is browning out
      puts("\nBROWNOUT!1!");
      twl3025_power_off();
      break;
    default:
      break;
  }
}

void install_handler(irq_nr nr, int fiq) {
  irq_register_handler(nr, twl3025_irq);
  irq_config(nr, fiq, 0, 0);  // level, priority 0
  irq_enable(nr);
}

}  // namespace

void twl3025_reg_write(uint8_t reg, uint16_t data) {
  hw::InterruptMask mask;
  if (reg != PAGEREG) select_page_of(reg);
  transfer(static_cast<uint16_t>(address_bits(reg) | data << kDataShift), nullptr);
}

uint16_t twl3025_reg_read(uint8_t reg) {
  hw::InterruptMask mask;
  select_page_of(reg);
  const uint16_t word = address_bits(reg) | kReadBit;
  uint16_t in = 0;
  transfer(word, &in);
  delay_ms(1);
  transfer(word, &in);
  return in >> kDataShift;
}

void twl3025_init() {
  spi_init();
  twl3025_switch_page(0);
  twl3025_clk13m(1);
  twl3025_reg_write(AFCCTLADD, 1);
  twl3025_unit_enable(TWL3025_UNIT_AFC, 1);
  twl3025_state.pwon = PWON_IDLE;
  install_handler(IRQ_EXTERNAL, 0);
  install_handler(IRQ_EXTERNAL_FIQ, 1);
}

void twl3025_unit_enable(twl3025_unit unit, int on) {
  uint16_t bits = 0;
  if (unit < sizeof kUnitBits / sizeof kUnitBits[0])
    bits = on ? kUnitBits[unit].on : kUnitBits[unit].off;
  twl3025_reg_write(TOGBR1, bits);
}

int twl3025_get_pwon() {
  if (twl3025_state.pwon == PWON_DETECTED)
    twl3025_state.pwon = PWON_REPORTED;
  else if (twl3025_state.pwon == PWON_REPORTED && (twl3025_reg_read(VRPCSTS) & ONREFLT))
    twl3025_state.pwon = PWON_IDLE;
  return twl3025_state.pwon != PWON_IDLE;
}

void twl3025_power_off() {
  hw::cpsr_write_c(static_cast<uint8_t>(hw::cpsr_read() | hw::CPSR_I | hw::CPSR_F));
  // With interrupts masked for good the UART's transmit interrupt can no longer send what is
  // queued (the brown-out message among it), so it is sent here by polling, at once: nothing
  // can add to it while the key is held.
  sercomm_drain(kPowerOffDrainMs);
  while (!(twl3025_reg_read(VRPCSTS) & ONREFLT)) {
  }
  twl3025_reg_write(VRPCDEV, 1);
}

}  // namespace velmora
