// Board bring-up: the register sequence of the memory interface, clocks, RHEA, pins and boot
// ROM; the exception words before interrupts are unmasked; and what differs without IRQs.
#include <gtest/gtest.h>

#include <algorithm>

#include "battery/compal_e88.h"
#include "board/compal_e88/board.h"
#include "calypso/irq.h"
#include "calypso/keypad.h"
#include "calypso/uart.h"
#include "calypso_bus_helpers.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

using test::Reg;

constexpr uint32_t kInthLo = 0xFFFFFA00, kInthHi = 0xFFFFFA50;
constexpr uint32_t EXTRA_CONF = 0xFFFFFB10;

struct BoardRun {
  hw::TestBus bus;
  uint32_t redirect[7] = {0xE59FF014, 0xE59FF014, 0xE59FF014, 0xE59FF014,
                          0xE59FF014, 0xE59FF014, 0xE59FF014};
  std::vector<uint8_t> cpsr_at_write;  // control byte when each logged access happened
  std::vector<uint8_t> tiffs_area = std::vector<uint8_t>(6 * 0x2000, 0xFF);  // erased

  explicit BoardRun(int with_irq) {
    test::clear_irq_handlers();
    bus.map(0x20A0, redirect, sizeof redirect);
    bus.map(0x1F0000, tiffs_area.data(), static_cast<uint32_t>(tiffs_area.size()));
    // Pins and I/O block as left by the boot loader.
    bus.set(0xFFFEF008, 0x0408);
    bus.set(0xFFFE4804, 0xFFFF);
    bus.set(0xFFFE4802, 0x000C);
    bus.set(0xFFFFFA08, 0xFFFF);  // every source masked
    bus.set(0xFFFE3006, 0x0003);  // SPI transfers end at once
    bus.on_access([this](const hw::Access&) { cpsr_at_write.push_back(bus.cpsr & 0xFF); });
    board_init(with_irq);
  }
  ~BoardRun() {
    test::clear_irq_handlers();
    battery_compal_e88_reset();  // its timer stays armed otherwise
    keypad_reset();
  }

  size_t first_write_to(uint32_t addr) const {
    const auto& log = bus.log();
    for (size_t i = 0; i < log.size(); i++)
      if (log[i].kind == hw::Access::WRITE && log[i].addr == addr) return i;
    return log.size();
  }
};

std::vector<Reg> bring_up_writes(uint16_t extra_conf) {
  return {
      {0xFFFFFB00, 16, 0x00A3},     {0xFFFFFB02, 16, 0x00A3},
      {0xFFFFFB04, 16, 0x00A5},     {0xFFFFFB06, 16, 0x00A5},
      {0xFFFFFB0A, 16, 0x0080},     {0xFFFFFB0C, 16, 0x00C0},
      {0xFFFFFB08, 16, 0x0040},  // memory interface
      {0xFFFFFD02, 16, 0x0080},     {0xFFFFFD00, 16, 0x0020},
      {0xFFFF9800, 16, 0x0410},  // clocks and PLL
      {0xFFFFF900, 16, 0xFF00},     {0xFFFFF902, 16, 0x0020},
      {0xFFFFF904, 16, 0x0000},  // RHEA
      {0xFFFEF008, 16, 0x7088},     {0xFFFE4804, 16, 0xFFF7},
      {0xFFFE4802, 16, 0x0004},  // pins
      {EXTRA_CONF, 16, extra_conf},
  };
}

TEST(BoardInit, BringsMemoryClocksRheaPinsAndBootRomUpInOrder) {
  for (int with_irq : {1, 0}) {
    BoardRun run(with_irq);
    auto writes = test::writes_of(run.bus);
    const auto expect = bring_up_writes(with_irq ? 0x0100 : 0x0300);
    ASSERT_GE(writes.size(), expect.size());
    writes.resize(expect.size());
    EXPECT_EQ(writes, expect) << "with_irq " << with_irq;
  }
}

TEST(BoardInit, ExceptionSlotsAndEntryWordsAreInPlaceBeforeInterruptsOpen) {
  BoardRun run(1);
  for (uint32_t i = 0; i < 7; i++) {
    EXPECT_EQ(run.bus.value(0x0080001C + 4 * i), 0xE59FF014u) << "slot " << i;
    EXPECT_NE(run.bus.value(0x00800038 + 4 * i), 0u) << "entry word " << i;
  }
  // The first access made with IRQs open comes after every slot and entry word was written.
  const auto it = std::find_if(run.cpsr_at_write.begin(), run.cpsr_at_write.end(),
                               [](uint8_t c) { return !(c & hw::CPSR_I); });
  ASSERT_NE(it, run.cpsr_at_write.end()) << "interrupts never opened";
  const size_t opened = static_cast<size_t>(it - run.cpsr_at_write.begin());
  EXPECT_LT(run.first_write_to(0x0080004C), opened);
  EXPECT_LT(run.first_write_to(0x00800050), opened);
  EXPECT_LT(run.first_write_to(0x00800048), opened);
  // irq_init ran: every source masked, then the processor opened.
  EXPECT_LT(run.first_write_to(0xFFFFFA08), opened);
  EXPECT_EQ(run.bus.cpsr & 0xC0, 0u);
}

TEST(BoardInit, WithoutInterruptsOnlyTheControllerAndTheBootRomDiffer) {
  BoardRun with(1);
  BoardRun without(0);

  // No controller start state: the masks are never set wholesale, the status never cleared;
  // only the tick, the RTC and the analog baseband configure and unmask their own sources, as
  // with interrupts.
  EXPECT_TRUE(without.bus.writes_to(0xFFFFFA00).empty());
  EXPECT_TRUE(without.bus.writes_to(0xFFFFFA02).empty());
  EXPECT_EQ(test::writes_in(without.bus, kInthLo, kInthHi),
            (std::vector<Reg>{{0xFFFFFA20 + 2 * IRQ_RTC_TIMER, 16, 0x0002},
                              {0xFFFFFA08, 16, 0xFDFF},
                              {0xFFFFFA20 + 2 * IRQ_TIMER2, 16, 0x007E},
                              {0xFFFFFA08, 16, 0xFDFB},
                              {0xFFFFFA20 + 2 * IRQ_EXTERNAL, 16, 0x0000},
                              {0xFFFFFA08, 16, 0xEDFB},
                              {0xFFFFFA20 + 2 * IRQ_EXTERNAL_FIQ, 16, 0x0001},
                              {0xFFFFFA0A, 16, 0x0000}}));
  EXPECT_EQ(without.bus.cpsr & 0xC0, 0xC0u) << "processor stays masked";
  EXPECT_EQ(irq_handlers[IRQ_UART_MODEM], nullptr);
  EXPECT_EQ(irq_handlers[IRQ_UART_IRDA], nullptr);
  EXPECT_EQ(irq_handlers[IRQ_KEYPAD_GPIO], nullptr);

  // Everything else is the same sequence of writes.
  auto strip = [](std::vector<Reg> w) {
    std::erase_if(w, [](const Reg& r) {
      return (r.addr >= kInthLo && r.addr < kInthHi) || r.addr == EXTRA_CONF;
    });
    return w;
  };
  EXPECT_EQ(strip(test::writes_of(with.bus)), strip(test::writes_of(without.bus)));
}

TEST(BoardInit, StartsTheTickAndTheBacklight) {
  BoardRun run(1);
  EXPECT_EQ(run.bus.value(0xFFFE6800), 0x23u) << "timer 2 running with auto-reload";
  EXPECT_EQ(run.bus.value(0xFFFE3800), 0x20u) << "timer 1 clocked, stopped";
  EXPECT_EQ(run.bus.value(0xFFFFFC02), 0x000Cu) << "DMA allocation";
  EXPECT_EQ(run.bus.value(0xFFFE8001), 1u) << "PWL generator on";
  EXPECT_EQ(run.bus.value(0xFFFE8000), 50u) << "backlight level";
  EXPECT_EQ(run.bus.value(0xFFFEF008) & 0x0010, 0x0010u) << "backlight pin on the PWL";
  EXPECT_EQ(run.bus.value(0xFFFE1812), 0x04u) << "RTC tick";
  EXPECT_NE(irq_handlers[IRQ_TIMER2], nullptr);
  EXPECT_NE(irq_handlers[IRQ_RTC_TIMER], nullptr);
  EXPECT_EQ(irq_handlers[IRQ_UART_IRDA], uart_irq_handler_cons);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// The orderings of board initialisation that something depends on, each with its reason; the
// other steps may come in any order.
TEST(BoardInit, TheOrderingsThatMatter) {
  BoardRun run(1);
  const auto& log = run.bus.log();

  // The memory interface has its wait states before the clocks speed the processor up: flash
  // and RAM are never reached faster than their wait states allow.
  const size_t clocks = std::min({run.first_write_to(0xFFFFFD00), run.first_write_to(0xFFFFFD02),
                                  run.first_write_to(0xFFFF9800)});
  ASSERT_LT(clocks, log.size());
  size_t banks_set = 0;
  for (size_t i = 0; i < clocks; i++)
    if (log[i].kind == hw::Access::WRITE && log[i].addr >= 0xFFFFFB00 && log[i].addr < 0xFFFFFB0E)
      banks_set++;
  EXPECT_EQ(banks_set, 7u) << "the seven chip selects before the clocks";

  // The interrupt controller takes its start state before the drivers configure and unmask
  // their sources: done later, it would mask them all again. Every source a driver set up is
  // open at the end.
  EXPECT_EQ(run.bus.value(0xFFFFFA08) &
                ((1u << IRQ_TIMER2) | (1u << IRQ_UART_MODEM) | (1u << IRQ_KEYPAD_GPIO) |
                 (1u << IRQ_RTC_TIMER) | (1u << IRQ_EXTERNAL)),
            0u);
  EXPECT_EQ(
      run.bus.value(0xFFFFFA0A) & ((1u << (IRQ_EXTERNAL_FIQ - 16)) | (1u << (IRQ_UART_IRDA - 16))),
      0u);

  // The multiplexer's UART has its divisor before anything is sent on it: a byte written
  // while the divisor is 0 never leaves. Its first write at offset 0 is the divisor, made with
  // the latch open.
  const size_t divisor = run.first_write_to(0xFFFF5800);
  ASSERT_LT(divisor, log.size());
  EXPECT_EQ(log[divisor].value, 7u) << "115200 baud";
  size_t lcr = log.size();
  for (size_t i = 0; i < divisor; i++)
    if (log[i].kind == hw::Access::WRITE && log[i].addr == 0xFFFF5803) lcr = i;
  ASSERT_LT(lcr, divisor);
  EXPECT_EQ(log[lcr].value & 0x80, 0x80u) << "divisor latch open";
}

}  // namespace
}  // namespace velmora
