// calypso/clock.h: clock module, PLL, reset lines, memory interface and RHEA set-up.
#pragma once
#include <cstdint>

namespace velmora {

// Bit 7 marks the half-step dividers; the low seven bits are the divider field.
enum mclk_div : uint8_t {
  _ARM_MCLK_DIV_1 = 0,
  ARM_MCLK_DIV_1 = 1,
  ARM_MCLK_DIV_2 = 2,
  ARM_MCLK_DIV_3 = 3,
  ARM_MCLK_DIV_4 = 4,
  ARM_MCLK_DIV_5 = 5,
  ARM_MCLK_DIV_6 = 6,
  ARM_MCLK_DIV_7 = 7,
  ARM_MCLK_DIV_1_5 = 0x81,
  ARM_MCLK_DIV_2_5 = 0x82,
};

// Byte offset of the chip select's configuration register in the memory interface.
enum calypso_bank : uint8_t {
  CALYPSO_nCS0 = 0,
  CALYPSO_nCS1 = 2,
  CALYPSO_nCS2 = 4,
  CALYPSO_nCS3 = 6,
  CALYPSO_nCS7 = 8,
  CALYPSO_CS4 = 10,
  CALYPSO_nCS6 = 12,
};

enum calypso_mem_width : uint8_t {
  CALYPSO_MEM_8bit = 0,
  CALYPSO_MEM_16bit = 1,
  CALYPSO_MEM_32bit = 2,
};

// Reset lines: a set bit in CNTL_RST holds the line in reset.
enum calypso_rst : uint8_t {
  RESET_DSP = 0x02,
  RESET_EXT = 0x04,
  RESET_WDOG = 0x08,
};

void calypso_pll_set(uint16_t inp);
void calypso_clock_set(uint8_t vtcxo_div2, uint16_t inp, enum mclk_div mclk_div);
void calypso_reset_set(enum calypso_rst calypso_rst, int active);
void calypso_mem_cfg(enum calypso_bank bank, uint8_t ws, enum calypso_mem_width width, int we);
void calypso_bootrom(int enable);
void calypso_rhea_cfg(uint8_t fac0, uint8_t fac1, uint8_t timeout, uint8_t ws_h, uint8_t ws_l,
                      uint8_t w_en0, uint8_t w_en1);
void calypso_clk_dump();

}  // namespace velmora
