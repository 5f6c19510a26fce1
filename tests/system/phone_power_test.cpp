// Switching off on the virtual board: text still queued for the serial line gets out before
// the brown-out's message; and the whole start-up text, every line of board initialisation in
// its place. (That a brown-out says so on the wire before the phone goes off, and that with the
// power key held it waits for the key to come up, are scenarios: tests/scenarios/brown_out*.)
#include <gtest/gtest.h>

#include <string>

#include "tests/common/console_text.h"
#include "tests/system/phone_support.h"

namespace velmora::emu {
namespace {

using namespace test;

const std::string kBrownOut = "\nBROWNOUT!1!";

TEST(PowerOff, TextStillQueuedLeavesBeforeTheBrownOutMessage) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board));
  // In the middle of a battery report: most of it is still queued for the line.
  ASSERT_TRUE(run_until_console_from(board, board.console_text().size(), "BAT-ADC: ", 6_s));
  ASSERT_TRUE(board.run_for(3_ms));
  const size_t on_the_wire = board.console_text().size();
  board.brown_out();
  EXPECT_FALSE(board.run_for(200_ms));
  ASSERT_TRUE(board.switched_off());
  const std::string text = board.console_text();
  ASSERT_EQ(text.substr(text.size() - kBrownOut.size()), kBrownOut);
  const std::string before = text.substr(0, text.size() - kBrownOut.size());
  EXPECT_GT(before.size(), on_the_wire + 100) << "queued text got out";
  EXPECT_EQ(before.back(), '\n') << "whole lines";
  EXPECT_NE(before.find("\tCharger at 0 mV.\n\tBattery at 3801 mV.\n"), std::string::npos);
  for (const auto& f : board.modem().frames()) EXPECT_EQ(f.dlci, 10);
}

TEST(StartUpText, EveryLineOfBoardInitialisationInItsPlace) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board));
  ASSERT_TRUE(board.run_for(300_ms));
  // Board initialisation: the battery controller, then the flash file system probe over the
  // board's valid area; then the application.
  const std::string expect = console_text::kChargerStartUp + console_text::kTiffsProbe +
                             console_text::kTiffsFound + console_text::application_start_up();
  EXPECT_EQ(board.console_text(), expect);
}

}  // namespace
}  // namespace velmora::emu
