// calypso/clock.cpp
#include "calypso/clock.h"

#include "hw/mmio.h"
#include "lib/printf.h"

namespace velmora {
namespace {

// Programs the clock, reset, memory interface and RHEA registers, which hold the only copy of the
// settings. The clock, PLL, reset and boot ROM routines read a register, change their own fields
// and write it back; the chip-select and RHEA routines replace whole registers. calypso_clock_set
// finishes through calypso_pll_set, so one call sets the dividers and the PLL.
constexpr uint32_t REG_DPLL = 0xFFFF9800;
constexpr uint32_t kClkmBase = 0xFFFFFD00;
constexpr uint32_t kMemifBase = 0xFFFFFB00;
constexpr uint32_t kRheaBase = 0xFFFFF900;

enum clkm_reg : uint8_t { CNTL_ARM_CLK = 0, CNTL_CLK = 2, CNTL_RST = 4, CNTL_ARM_DIV = 8 };
enum memif_reg : uint8_t { API_RHEA_CTL = 14, EXTRA_CONF = 16 };

constexpr uint32_t clock_reg(clkm_reg r) { return kClkmBase + r; }

// REG_DPLL fields
constexpr uint16_t DPLL_MULT_SHIFT = 7;  // bits 7..11
constexpr uint16_t DPLL_DIV_SHIFT = 5;   // bits 5..6
constexpr uint16_t DPLL_FIELDS = 0x0FE0;
constexpr uint16_t DPLL_LOCK = 0x0010;  // set on every write

// CNTL_ARM_CLK fields
constexpr uint16_t ARM_CLK_BIT1 = 0x0002;
constexpr uint16_t ARM_CLK_HALF_STEP = 0x0008;
constexpr uint16_t ARM_CLK_DIV_SHIFT = 4;  // bits 4..6
constexpr uint16_t ARM_CLK_DIV_MASK = 0x0070;

// CNTL_CLK fields
constexpr uint16_t CLK_VTCXO_DIV2 = 0x0080;
constexpr uint16_t CLK_BIT6 = 0x0040;

// EXTRA_CONF boot ROM mapping, bits 8..9
constexpr uint16_t BOOTROM_ON = 0x0100;
constexpr uint16_t BOOTROM_OFF = 0x0200;

void dump_reg16(uint32_t addr, const char* name) { printf("%s=0x%04x\n", name, hw::read16(addr)); }

}  // namespace

void calypso_pll_set(uint16_t inp) {
  // The high byte is the multiplier and the low byte the divider: 0x0803 gives 8 and 3, so 0x0400
  // | 0x0060, or 0x0470 with DPLL_LOCK. Bits beyond the fields are dropped, so a multiplier of 32
  // becomes 0.
  const uint8_t mult = static_cast<uint8_t>(inp >> 8);
  const uint8_t div = static_cast<uint8_t>(inp & 0xFF);
  uint16_t v = hw::read16(REG_DPLL);
  v &= ~DPLL_FIELDS;
  v |= static_cast<uint16_t>((mult & 0x1F) << DPLL_MULT_SHIFT);
  v |= static_cast<uint16_t>((div & 0x3) << DPLL_DIV_SHIFT);
  v |= DPLL_LOCK;
  hw::write16(REG_DPLL, v);
}

void calypso_clock_set(uint8_t vtcxo_div2, uint16_t inp, enum mclk_div mclk_div) {
  uint16_t clk = hw::read16(clock_reg(CNTL_CLK));
  if (vtcxo_div2) {
    clk &= ~CLK_BIT6;
    clk |= CLK_VTCXO_DIV2;
  } else {
    clk &= ~(CLK_BIT6 | CLK_VTCXO_DIV2);
  }
  hw::write16(clock_reg(CNTL_CLK), clk);

  uint16_t arm = hw::read16(clock_reg(CNTL_ARM_CLK));
  uint8_t d;
  if (mclk_div & 0x80) {
    arm &= ~ARM_CLK_BIT1;
    arm |= ARM_CLK_HALF_STEP;
    // The marker bit must go before the shift, or it would land in bit 11: 0x81 leaves 1 in the
    // divider field.
    d = mclk_div & 0x7F;
  } else {
    arm &= ~(ARM_CLK_BIT1 | ARM_CLK_HALF_STEP);
    d = mclk_div;
  }
  arm &= ~ARM_CLK_DIV_MASK;
  // d is not masked here, so it must stay within 0 to 7.
  arm |= static_cast<uint16_t>(d << ARM_CLK_DIV_SHIFT);
  hw::write16(clock_reg(CNTL_ARM_CLK), arm);

  // The PLL comes last, when the new dividers are already in place.
  calypso_pll_set(inp);
}

void calypso_reset_set(enum calypso_rst calypso_rst, int active) {
  uint8_t v = hw::read8(clock_reg(CNTL_RST));
  v = active ? static_cast<uint8_t>(v | calypso_rst) : static_cast<uint8_t>(v & ~calypso_rst);
  hw::write8(clock_reg(CNTL_RST), v);
}

void calypso_mem_cfg(enum calypso_bank bank, uint8_t ws, enum calypso_mem_width width, int we) {
  // 3 wait states, 16 bits and we = 1 give 0x03 | 0x20 | 0x80 = 0xA3. Only bit 0 of we counts.
  const uint16_t v = static_cast<uint16_t>((ws & 0x1F) | ((width & 3) << 5) | ((we & 1) << 7));
  hw::write16(kMemifBase + bank, v);
}

void calypso_bootrom(int enable) {
  uint16_t v = hw::read16(kMemifBase + EXTRA_CONF);
  if (enable) {
    v &= ~BOOTROM_OFF;
    v |= BOOTROM_ON;
  } else {
    // Off means both bits set; on is bit 8 alone.
    v |= BOOTROM_ON | BOOTROM_OFF;
  }
  hw::write16(kMemifBase + EXTRA_CONF, v);
}

void calypso_rhea_cfg(uint8_t fac0, uint8_t fac1, uint8_t timeout, uint8_t ws_h, uint8_t ws_l,
                      uint8_t w_en0, uint8_t w_en1) {
  // Nothing is masked: fac0 above 15 would run into fac1, and fac1 above 15 into the timeout.
  hw::write16(kRheaBase + 0, static_cast<uint16_t>(fac0 | (fac1 << 4) | (timeout << 8)));
  hw::write16(kRheaBase + 2, static_cast<uint16_t>(ws_h | (ws_l << 5)));
  hw::write16(kRheaBase + 4, static_cast<uint16_t>(w_en0 | (w_en1 << 1)));
}

void calypso_clk_dump() {
  dump_reg16(REG_DPLL, "REG_DPLL");
  dump_reg16(clock_reg(CNTL_ARM_CLK), "CNTL_ARM_CLK");
  dump_reg16(clock_reg(CNTL_CLK), "CNTL_CLK");
  dump_reg16(clock_reg(CNTL_RST), "CNTL_RST");
  dump_reg16(clock_reg(CNTL_ARM_DIV), "CNTL_ARM_DIV");
}

}  // namespace velmora
