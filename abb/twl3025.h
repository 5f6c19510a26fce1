// abb/twl3025.h: the TWL3025 analog baseband on SPI device 0: register access over its two
// register pages, its functional units, the power-on key, switching the phone off, and its
// two interrupt lines (IRQ_EXTERNAL for events, IRQ_EXTERNAL_FIQ for a supply brown-out).
//
// Each register access (a page switch where needed and its transfers) runs with IRQ and FIQ
// masked, so an access from a handler never lands inside one from the main loop.
#pragma once
#include <cstdint>

namespace velmora {

// Register numbers: bit 7 is the page, the low five bits the address within it.
enum twl3025_reg : uint8_t {
  PAGEREG = 1,  // reachable from both pages
  APCDEL1 = 2,
  BULDATA1 = 3,
  TOGBR1 = 4,
  TOGBR2 = 5,
  VBDCTRL = 6,
  AUXAFC1 = 7,
  AUXAFC2 = 8,
  AUXAPC = 9,
  APCRAM = 10,
  APCOFF = 11,
  AUXDAC = 12,
  MADCTRL = 13,
  VBATREG = 15,
  VCHGREG = 16,
  ICHGREG = 17,
  VBKPREG = 18,
  ADIN1REG = 19,
  ADIN2REG = 20,
  ADIN3REG = 21,
  ADIN4REG = 22,
  MADCSTAT = 24,
  CHGREG = 25,
  ITSTATREG = 27,
  BCICTL1 = 28,
  BCICTL2 = 29,
  VRPCDEV = 30,
  VRPCSTS = 31,
  BULIOFF = 130,
  BULQOFF = 131,
  BULQDAC = 132,
  BULIDAC = 133,
  BBCTRL = 134,
  VBUCTRL = 135,
  VBCTRL1 = 136,
  PWDNRG = 137,
  VBPOP = 138,
  VBCTRL2 = 139,
  APCOUT = 140,
  BCICONF = 141,
  BULGCAL = 142,
  TAPCTRL = 147,
  TAPREG = 148,
  AFCCTLADD = 149,
  AFCOUT = 150,
  VRPCSIM = 151,
  AUXLED = 152,
  APCDEL2 = 154,
  VRPCMSKABB = 157,
  VRPCCFG = 158,
  VRPCMSK = 159,
};

enum vrpcsts_reg_bits : uint8_t {
  ONBSTS = 0x01,
  ONRSTS = 0x02,
  ITWSTS = 0x04,
  CHGSTS = 0x08,
  ONREFLT = 0x10,  // 1: the power-on key is not pressed
  ONMRFLT = 0x20,
  CHGPRES = 0x40,  // a charger is plugged in
};

enum togbr2_bits : uint8_t {
  TOGBR2_KEEPR = 0x01,
  TOGBR2_KEEPS = 0x02,
  TOGBR2_ACTR = 0x04,
  TOGBR2_ACTS = 0x08,
  TOGBR2_IBUFPTR1 = 0x10,
  TOGBR2_IBUFPTR2 = 0x20,
  TOGBR2_IAPCPTR = 0x40,
};

enum twl3025_unit : uint8_t {
  TWL3025_UNIT_AFC = 0,
  TWL3025_UNIT_MAD = 1,
  TWL3025_UNIT_ADA = 2,
  TWL3025_UNIT_VDL = 3,
  TWL3025_UNIT_VUL = 4,
};

enum pwon_state_t : uint8_t { PWON_IDLE = 0, PWON_DETECTED = 1, PWON_REPORTED = 2 };

struct twl3025 {
  uint8_t page;  // the page last selected through PAGEREG
  pwon_state_t pwon;
};

extern struct twl3025 twl3025_state;

void twl3025_init();
void twl3025_reg_write(uint8_t reg, uint16_t data);  // low 10 bits of data
uint16_t twl3025_reg_read(uint8_t reg);              // 10 bits
void twl3025_unit_enable(twl3025_unit unit, int on);
// 1 while the power-on key counts as pressed; moves the power-on key state along.
int twl3025_get_pwon();
// Masks interrupts for good, sends what the serial line still has queued, waits for the
// power-on key to be released, then switches the phone off.
void twl3025_power_off();

}  // namespace velmora
