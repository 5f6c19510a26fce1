// Clock module, PLL, reset lines, memory interface, boot ROM, RHEA, DMA and backlight.
#include "calypso/clock.h"

#include <gtest/gtest.h>

#include "calypso/backlight.h"
#include "calypso/dma.h"
#include "calypso_bus_helpers.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

using test::Reg;

// The expectations spell out their own addresses and so do not depend on the driver's definitions.
// CNTL_RST, the two PWL registers and IO_LIGHT are expected to take byte writes.
constexpr uint32_t REG_DPLL = 0xFFFF9800;
constexpr uint32_t CNTL_ARM_CLK = 0xFFFFFD00;
constexpr uint32_t CNTL_CLK = 0xFFFFFD02;
constexpr uint32_t CNTL_RST = 0xFFFFFD04;
constexpr uint32_t EXTRA_CONF = 0xFFFFFB10;
constexpr uint32_t PIN_CONF_REG = 0xFFFEF008;
constexpr uint32_t PWL_LEVEL = 0xFFFE8000;
constexpr uint32_t PWL_CTRL = 0xFFFE8001;
constexpr uint32_t IO_LIGHT = 0xFFFE4810;

TEST(MemCfg, WritesTheWholeChipSelectRegister) {
  struct Case {
    calypso_bank bank;
    uint8_t ws;
    calypso_mem_width width;
    int we;
    Reg expect;
  };
  // Wait states sit in bits 0-4, the width code in bits 5-6 and write enable in bit 7. First row:
  // 5 | 1 << 5 | 1 << 7 = 0x00A5. Last row: width 7 is cut to two bits, so 3 << 5 | 1 << 7 =
  // 0x00E0.
  const Case cases[] = {
      {CALYPSO_nCS2, 5, CALYPSO_MEM_16bit, 1, {0xFFFFFB04, 16, 0x00A5}},
      {CALYPSO_nCS7, 0, CALYPSO_MEM_32bit, 0, {0xFFFFFB08, 16, 0x0040}},
      {CALYPSO_nCS0, 33, CALYPSO_MEM_8bit, 0, {0xFFFFFB00, 16, 0x0001}},  // ws cut to 5 bits
      {CALYPSO_nCS6, 31, CALYPSO_MEM_32bit, 3, {0xFFFFFB0C, 16, 0x00DF}},  // we: bit 0 only
      {CALYPSO_CS4, 0, static_cast<calypso_mem_width>(7), 1, {0xFFFFFB0A, 16, 0x00E0}},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    // Preset to all ones, so a bit carried over from the old contents would show in the written
    // value.
    bus.set(c.expect.addr, 0xFFFF);
    calypso_mem_cfg(c.bank, c.ws, c.width, c.we);
    EXPECT_EQ(bus.log().size(), 1u) << "no read first";
    EXPECT_EQ(test::writes_of(bus), std::vector<Reg>{c.expect}) << int(c.bank);
  }
}

TEST(PllSet, ReplacesMultiplierAndDividerAndSetsBit4) {
  struct Case {
    uint16_t before, inp, after;
  };
  // The high byte of inp is the multiplier and goes to bits 7-11, the low byte is the divider and
  // goes to bits 5-6. First row: 0xFFFF loses 0x0FE0, leaving 0xF01F, then 8 << 7 = 0x0400 and bit
  // 4 give 0xF41F.
  constexpr Case cases[] = {
      {0xFFFF, 0x0800, 0xF41F},
      {0x0000, 0x0800, 0x0410},
      {0x0000, 0xFF03, 0x0FF0},  // multiplier cut to 5 bits, divider to 2
      {0x0FE0, 0x0000, 0x0010},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(REG_DPLL, c.before);
    calypso_pll_set(c.inp);
    EXPECT_EQ(bus.writes_to(REG_DPLL), std::vector<uint32_t>{c.after}) << std::hex << c.inp;
  }
}

TEST(ClockSet, ProgramsVtcxoThenProcessorDividerThenPll) {
  struct Case {
    uint8_t vtcxo_div2;
    mclk_div div;
    uint16_t clk_before, arm_before;
    uint16_t clk_after, arm_after;
  };
  // In CNTL_CLK a non-zero vtcxo_div2 sets bit 7 and zero clears it; bit 6 is cleared either way.
  // In CNTL_ARM_CLK bits 4-6 take the whole part of the divider, bit 3 adds a half, and bit 1 is
  // cleared. Last row: 2.5 is 0x28, and 0xFF85 | 0x28 = 0xFFAD.
  constexpr Case cases[] = {
      {2, ARM_MCLK_DIV_2, 0x0000, 0x0000, 0x0080, 0x0020},
      {2, ARM_MCLK_DIV_1_5, 0x0000, 0x0000, 0x0080, 0x0018},
      {0, ARM_MCLK_DIV_7, 0xFFFF, 0xFFFF, 0xFF3F, 0xFFF5},
      {1, ARM_MCLK_DIV_2_5, 0x0040, 0xFFFF, 0x0080, 0xFFAD},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(CNTL_CLK, c.clk_before);
    bus.set(CNTL_ARM_CLK, c.arm_before);
    calypso_clock_set(c.vtcxo_div2, 0x0800, c.div);
    const auto w = test::writes_of(bus);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], (Reg{CNTL_CLK, 16, c.clk_after})) << int(c.div);
    EXPECT_EQ(w[1], (Reg{CNTL_ARM_CLK, 16, c.arm_after})) << int(c.div);
    EXPECT_EQ(w[2], (Reg{REG_DPLL, 16, 0x0410})) << int(c.div);
  }
}

TEST(ResetSet, AssertsOrReleasesOnlyTheNamedLines) {
  struct Case {
    calypso_rst rst;
    int active;
    uint8_t before, after;
  };
  // A set bit asserts a line, and active is a plain flag, as the 5 shows. The last row names two
  // lines at once, 0x0A together, and keeps bit 4: 0x10 | 0x0A = 0x1A.
  constexpr Case cases[] = {
      {RESET_EXT, 0, 0xFF, 0xFB},
      {RESET_EXT, 1, 0x00, 0x04},
      {static_cast<calypso_rst>(RESET_DSP | RESET_WDOG), 5, 0x10, 0x1A},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(CNTL_RST, c.before);
    calypso_reset_set(c.rst, c.active);
    EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{CNTL_RST, 8, c.after}}));
    EXPECT_EQ(bus.log()[0].width, 8u);
  }
}

TEST(Bootrom, MapsOrUnmapsWithBits8And9) {
  struct Case {
    int enable;
    uint16_t before, after;
  };
  // Enabling sets bit 8 and clears bit 9, disabling sets both; the other bits stay, as 0x1001
  // becoming 0x1301 shows.
  constexpr Case cases[] = {{1, 0x0000, 0x0100}, {1, 0xFFFF, 0xFDFF}, {0, 0x0000, 0x0300},
                            {0, 0x1001, 0x1301}};
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(EXTRA_CONF, c.before);
    calypso_bootrom(c.enable);
    EXPECT_EQ(bus.writes_to(EXTRA_CONF), std::vector<uint32_t>{c.after});
  }
}

TEST(RheaCfg, WritesThreeControlRegistersInOrderUnmasked) {
  hw::TestBus bus;
  calypso_rhea_cfg(0, 0, 0xFF, 0, 1, 0, 0);
  // 0x01 << 8 | 0x3 << 4 | 0x1F = 0x013F, where bit 4 comes from two arguments, and 0x07 << 5 |
  // 0x3F = 0x00FF, where bit 5 does.
  calypso_rhea_cfg(0x1F, 0x3, 0x01, 0x3F, 0x07, 1, 3);  // fields overlap: not masked
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{
                                      {0xFFFFF900, 16, 0xFF00},
                                      {0xFFFFF902, 16, 0x0020},
                                      {0xFFFFF904, 16, 0x0000},
                                      {0xFFFFF900, 16, 0x013F},
                                      {0xFFFFF902, 16, 0x00FF},
                                      {0xFFFFF904, 16, 0x0007},
                                  }));
}

TEST(DmaInit, WritesTheAllocationConfiguration) {
  hw::TestBus bus;
  dma_init();
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{0xFFFFFC02, 16, 0x000C}}));
}

TEST(Backlight, PwlModeSwitchesTheGeneratorAndThePinInTheSafeOrder) {
  hw::TestBus bus;
  bus.set(PIN_CONF_REG, 0x7080);
  // The generator runs before bit 4 hands it the pin, and on the way back the pin leaves first, so
  // the pin is not left on a stopped generator.
  bl_mode_pwl(1);
  EXPECT_EQ(test::writes_of(bus),
            (std::vector<Reg>{{PWL_CTRL, 8, 1}, {PIN_CONF_REG, 16, 0x7090}}));
  bus.clear_log();
  bl_mode_pwl(0);
  EXPECT_EQ(test::writes_of(bus),
            (std::vector<Reg>{{PIN_CONF_REG, 16, 0x7080}, {PWL_CTRL, 8, 0}}));
}

TEST(Backlight, LevelGoesToThePwlOrScaledToTheLightRegister) {
  hw::TestBus bus;
  bl_mode_pwl(1);
  bus.clear_log();
  bl_level(50);
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{PWL_LEVEL, 8, 50}}));

  bl_mode_pwl(0);
  bus.clear_log();
  // Without PWL the level is divided by four and rounded down: 50 becomes 12 and 255 becomes 63.
  bl_level(50);
  bl_level(255);
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{IO_LIGHT, 8, 12}, {IO_LIGHT, 8, 63}}));
}

}  // namespace
}  // namespace velmora
