// Processor exceptions other than IRQ and FIQ reach the firmware's report: it names the
// exception, the instruction and the interrupted mode on the console UART and stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using namespace test;

// Free words of the reserved RAM area, past the exception slots and their target words.
constexpr uint32_t kScratch = 0x00800080;

struct ExceptionCase {
  const char* name;
  std::vector<uint32_t> code;  // placed at kScratch
  uint32_t handler;            // what the tick's handler slot is pointed at
  const char* report;          // up to the status register value
};

TEST(ExceptionReport, AFaultInAHandlerIsReportedOnTheConsoleUartAndStopsThePhone) {
  const ExceptionCase cases[] = {
      {"undefined instruction",
       {0xE7F000F0},
       0x00800080,
       "\nEXCEPTION: undefined instruction at 0x00800080 in irq mode (spsr 0x"},
      {"software interrupt",
       {0xEF000000},
       0x00800080,
       "\nEXCEPTION: software interrupt at 0x00800080 in irq mode (spsr 0x"},
      {"data abort",
       {0xE3A00201, 0xE5900000},
       0x00800080,  // load from 0x10000000
       "\nEXCEPTION: data abort at 0x00800084 in irq mode (spsr 0x"},
      {"prefetch abort",
       {},
       0x10000000,  // a handler outside the memory map
       "\nEXCEPTION: prefetch abort at 0x10000000 in irq mode (spsr 0x"},
  };
  for (const auto& c : cases) {
    Machine::Options mo;
    mo.deliver_exceptions = true;
    BoardOptions opts;
    opts.machine = mo;
    Board board(firmware_image(), opts);
    ASSERT_TRUE(boot(board)) << c.name;
    // The tick handler now runs the faulting instruction, in IRQ mode.
    if (!c.code.empty()) board.machine().write_ram(kScratch, c.code.data(), 4 * c.code.size());
    board.machine().write_ram(board.symbol("velmora::irq_handlers") + 4 * 2, &c.handler, 4);

    EXPECT_TRUE(board.run_until_irda(c.report, 100_ms))
        << c.name << ": " << board.irda().received_text() << board.stop_report().text();
    EXPECT_TRUE(board.run_until_irda("), system stopped\n", 10_ms)) << c.name;

    // Stopped for good: no more ticks, no more console text.
    const uint32_t jiffies = board.read_symbol32("velmora::jiffies");
    const size_t console = board.console_text().size();
    ASSERT_TRUE(board.run_for(200_ms)) << board.stop_report().text();
    EXPECT_EQ(board.read_symbol32("velmora::jiffies"), jiffies) << c.name;
    EXPECT_EQ(board.console_text().size(), console) << c.name;
  }
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

using namespace test;

// No FIQ source is live in this image until the analog baseband driver starts; here the test
// plays the chip: it routes source 17 to FIQ, gives it the RTC's handler (which only counts)
// and pulses the line while the application runs.
TEST(FiqPath, AnFiqRunsItsHandlerOnTheFiqStackAndTheMainLoopGoesOn) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board));
  Machine& m = board.machine();
  const uint32_t handler = m.symbol("velmora::rtc_irq_tick(velmora::irq_nr)");
  m.write_ram(m.symbol("velmora::irq_handlers") + 4 * 17, &handler, 4);
  ASSERT_TRUE(board.inth().write(0x20 + 2 * 17, 2, 0x0003));  // FIQ, edge, priority 0
  ASSERT_TRUE(board.inth().write(0x0A, 2, board.inth().mask_bits() >> 16 & ~0x0002u));

  const uint32_t counter = m.symbol("velmora::(anonymous namespace)::tick_ctr");
  const uint64_t fiqs = m.counters().fiqs;
  const uint32_t ticks = board.read32(counter);
  const uint32_t jiffies = board.read_symbol32("velmora::jiffies");
  for (int i = 0; i < 5; i++) {
    m.irq_line(17).pulse();
    ASSERT_TRUE(board.run_for(7_ms)) << board.stop_report().text();
  }
  ASSERT_TRUE(board.run_for(100_ms));

  EXPECT_EQ(m.counters().fiqs - fiqs, 5u);
  // Five FIQs, and the RTC's own second may have ticked once meanwhile.
  EXPECT_GE(board.read32(counter) - ticks, 5u);
  EXPECT_LE(board.read32(counter) - ticks, 6u);
  EXPECT_GE(board.read_symbol32("velmora::jiffies") - jiffies, 13u) << "the tick goes on";
  const uint32_t fiq_used = Machine::stack_top(StackId::Fiq) - m.stack_low_water(StackId::Fiq);
  EXPECT_GE(fiq_used, 64u) << "the FIQ ran on its own stack";
  EXPECT_LT(fiq_used, 1024u);
  // The console goes on too: an echo still comes back.
  const size_t frames = board.modem().frames().size();
  board.modem().send_frame(kEchoDlci, "after the fiqs");
  EXPECT_TRUE(board.run_until_frame(kEchoDlci, 1_s));
  EXPECT_EQ(board.modem().frames().size(), frames + 1);
}

}  // namespace
}  // namespace velmora::emu
