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
      {"undefined instruction", {0xE7F000F0}, 0x00800080,
       "\nEXCEPTION: undefined instruction at 0x00800080 in irq mode (spsr 0x"},
      {"software interrupt", {0xEF000000}, 0x00800080,
       "\nEXCEPTION: software interrupt at 0x00800080 in irq mode (spsr 0x"},
      {"data abort", {0xE3A00201, 0xE5900000}, 0x00800080,  // load from 0x10000000
       "\nEXCEPTION: data abort at 0x00800084 in irq mode (spsr 0x"},
      {"prefetch abort", {}, 0x10000000,  // a handler outside the memory map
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
