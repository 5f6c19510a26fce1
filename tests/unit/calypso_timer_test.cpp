// Hardware timers and the RTC tick set-up.
#include "calypso/timer.h"

#include <gtest/gtest.h>

#include "calypso/rtc.h"
#include "calypso_bus_helpers.h"
#include "comm/timer.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

using test::Reg;

// Control bits as the expectations use them: 0 starts, 1 reloads automatically, 2-4 hold the
// prescaler, 5 switches the clock on.
constexpr uint32_t CNTL1 = 0xFFFE3800, CNTL2 = 0xFFFE6800;
constexpr uint32_t LOAD1 = 0xFFFE3802, LOAD2 = 0xFFFE6802;

TEST(Hwtimer, InitTurnsBothClocksOnWithTheTimersStopped) {
  hw::TestBus bus;
  bus.set(CNTL1, 0xFF);
  bus.set(CNTL2, 0xFF);
  hwtimer_init();
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{CNTL1, 8, 0x20}, {CNTL2, 8, 0x20}}));
}

TEST(Hwtimer, ConfigWritesTheWholeControlRegister) {
  struct Case {
    int num;
    uint8_t pre_scale;
    int auto_reload;
    Reg expect;
  };
  // Each row starts from 0xFF and ends with bits 0 and 5 clear, so hwtimer_config stops a running
  // timer and its clock; hwtimer_enable has to follow it. Third row: 7 << 2 | 2 = 0x1E.
  const Case cases[] = {
      {1, 9, 0, {CNTL1, 8, 0x04}},   // prescaler cut to three bits
      {2, 0, 1, {CNTL2, 8, 0x02}},
      {2, 7, 5, {CNTL2, 8, 0x1E}},
      {0, 1, 0, {CNTL2, 8, 0x04}},   // every number but 1 is timer 2
      {-3, 0, 0, {CNTL2, 8, 0x00}},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(c.expect.addr, 0xFF);
    hwtimer_config(c.num, c.pre_scale, c.auto_reload);
    EXPECT_EQ(test::writes_of(bus), std::vector<Reg>{c.expect}) << c.num;
    EXPECT_EQ(bus.log().size(), 1u);
  }
}

TEST(Hwtimer, LoadWritesTheReloadValue) {
  hw::TestBus bus;
  hwtimer_load(1, 0xBEEF);
  hwtimer_load(7, 4062);
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{LOAD1, 16, 0xBEEF}, {LOAD2, 16, 4062}}));
}

TEST(Hwtimer, EnableStartsWithClockAndStopKeepsTheRest) {
  struct Case {
    int num, on;
    uint8_t before, after;
    uint32_t reg;
  };
  // Starting sets bits 0 and 5 together, 0x02 becoming 0x23; stopping clears bit 0 alone.
  constexpr Case cases[] = {
      {1, 1, 0x00, 0x21, CNTL1},
      {2, 1, 0x02, 0x23, CNTL2},
      {2, 0, 0x23, 0x22, CNTL2},  // stopped; auto-reload and clock kept
      {1, 0, 0x01, 0x00, CNTL1},  // clock left as it was
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(c.reg, c.before);
    hwtimer_enable(c.num, c.on);
    EXPECT_EQ(bus.writes_to(c.reg), std::vector<uint32_t>{c.after}) << c.num << c.on;
  }
}

TEST(Hwtimer, EnableOfAnUnknownTimerWritesNoRegister) {
  for (int num : {3, 0, -1}) {
    hw::TestBus bus;
    hwtimer_enable(num, 1);
    // The range covers both timers but leaves out the UARTs from 0xFFFF5000 up, where the report
    // of the unknown number may be written.
    EXPECT_TRUE(test::writes_in(bus, 0xFFFE0000, 0xFFFF0000).empty()) << num;
  }
}

TEST(Hwtimer, TheTickSequenceLeavesTimer2RunningWithAutoReload) {
  hw::TestBus bus;
  hwtimer_init();
  timer_init();
  // 0x23 is clock, auto-reload and start with prescaler 0. Timer 1 keeps the 0x20 from
  // hwtimer_init, so timer_init does not start it.
  EXPECT_EQ(bus.value(CNTL2), 0x23u);
  EXPECT_EQ(bus.value(LOAD2), 4062u);
  EXPECT_EQ(bus.value(CNTL1), 0x20u);
  // The tick source: IRQ, edge, default priority 31, unmasked.
  EXPECT_EQ(bus.last_write16(0xFFFFFA20 + 2 * IRQ_TIMER2), 0x007Eu);
}

TEST(Rtc, InitInstallsTheTickThenStartsTheClock) {
  // The handler table is global and outlives the bus, so a handler left by another test could
  // satisfy the check below.
  test::clear_irq_handlers();
  hw::TestBus bus;
  // All sources in this register begin masked, so 0xFDFF shows that bit 9 alone was opened. The
  // source is configured and unmasked before the three RTC registers are written.
  bus.set(0xFFFFFA08, 0xFFFF);
  rtc_init();
  EXPECT_EQ(irq_handlers[IRQ_RTC_TIMER], rtc_irq_tick);
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{
                                      {0xFFFFFA20 + 2 * IRQ_RTC_TIMER, 16, 0x0002},
                                      {0xFFFFFA08, 16, 0xFDFF},
                                      {0xFFFE1811, 8, 0x80},
                                      {0xFFFE1810, 8, 0x01},
                                      {0xFFFE1812, 8, 0x04},
                                  }));
  test::clear_irq_handlers();
}

}  // namespace
}  // namespace velmora
