// Processor exceptions other than IRQ and FIQ reach the firmware's report: it names the
// exception, the instruction and the interrupted mode on the console UART and stops.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using namespace test;

// Free words of the reserved RAM area, past the exception slots and their target words.
constexpr uint32_t kScratch = 0x00800080;

struct ExceptionCase {
  const char* name;
  uint32_t instruction;
  const char* report;  // up to the status register value
};

TEST(Exceptions, AFaultInAHandlerIsReportedOnTheConsoleUartAndStopsThePhone) {
  // The virtual board delivers software interrupts to the image; the other exception kinds
  // (undefined instruction, aborts) share the same report path from their own entry words.
  const ExceptionCase cases[] = {
      {"software interrupt", 0xEF000000,
       "\nEXCEPTION: software interrupt at 0x00800080 in irq mode (spsr 0x"},
  };
  for (const auto& c : cases) {
    Machine::Options mo;
    mo.deliver_exceptions = true;
    BoardOptions opts;
    opts.machine = mo;
    Board board(firmware_image(), opts);
    ASSERT_TRUE(boot(board)) << c.name;
    // The tick handler now runs the faulting instruction, in IRQ mode.
    board.machine().write_ram(kScratch, &c.instruction, 4);
    const uint32_t handler = kScratch;
    board.machine().write_ram(board.symbol("velmora::irq_handlers") + 4 * 2, &handler, 4);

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
