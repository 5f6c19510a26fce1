// The real image on the virtual board: start-up leaves memory and stacks as the image layout
// promises.
#include <gtest/gtest.h>

#include "tests/system/support.h"

namespace velmora::emu {
namespace {

using test::firmware_image;

TEST(Boot, StartUpPreparesMemoryAndStacksBeforeMain) {
  Board board(firmware_image());
  Machine& m = board.machine();
  uint32_t main_addr = m.symbol("velmora_main");
  // Checked on reaching main, since from there on the program itself may change .bss and .data.
  ASSERT_EQ(m.run_to(main_addr, 100_ms), RunResult::Condition) << board.stop_report().text();

  uint32_t bss = m.symbol("__bss_start"), bss_end = m.symbol("__bss_end");
  for (uint32_t a = bss; a < bss_end; a++) ASSERT_EQ(m.read8(a), 0) << "bss byte at " << a;

  // The two start symbols differ by one underscore. The length comes from the __data pair alone,
  // so both reads span the same number of bytes.
  uint32_t data = m.symbol("_data_start"), copy = m.symbol("__data_start"),
           copy_end = m.symbol("__data_end");
  EXPECT_EQ(m.read_bytes(data, copy_end - copy), m.read_bytes(copy, copy_end - copy));

  // ARM mode numbers: 0x11 is FIQ, 0x12 IRQ, 0x13 supervisor. The stack tops lie 0x400 bytes
  // apart, as in 0x83FFF0 - 0x83FBF0.
  EXPECT_EQ(m.banked_sp(0x11), 0x83FFF0u);
  EXPECT_EQ(m.banked_sp(0x12), 0x83FBF0u);
  EXPECT_EQ(m.banked_sp(0x13), 0x83F7F0u);
  // 0x80 (IRQ) + 0x40 (FIQ) + 0x13 (mode) = 0xD3; the mask leaves out the condition flags.
  EXPECT_EQ(m.cpsr() & 0xFF, 0xD3u) << "supervisor mode, IRQ and FIQ masked";

  for (uint32_t a = kRamBase; a < kRamBase + 0x100; a++)
    ASSERT_EQ(m.read8(a), kRamFill) << "start-up wrote reserved RAM at " << a;
}

TEST(Boot, TheImageRunsIntoItsMainLoopWithoutAFault) {
  Board board(firmware_image());
  EXPECT_TRUE(board.run_for(50_ms)) << board.stop_report().text();
  EXPECT_GT(board.machine().counters().instructions, 1000u);
}

}  // namespace
}  // namespace velmora::emu
