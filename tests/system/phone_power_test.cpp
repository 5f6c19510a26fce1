// Switching off on the virtual board: a brown-out says so on the wire before the phone goes
// off, with the power key held it waits for the key to come up, and text still queued for the
// serial line gets out first; and the whole start-up text, every line of board initialisation
// in its place.
#include <gtest/gtest.h>

#include <string>

#include "tests/system/phone_support.h"
#include "velmora_revision.h"

namespace velmora::emu {
namespace {

using namespace test;

const std::string kBrownOut = "\nBROWNOUT!1!";

// The last byte the phone put on the line, and when it had left.
Cycles last_byte_time(Board& board) { return board.modem().received().back().time; }

TEST(PowerOff, ABrownOutArrivesOnTheWireThenThePhoneSwitchesOff) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board));
  ASSERT_TRUE(board.run_for(300_ms));
  const Cycles at = board.now();
  board.brown_out();
  EXPECT_FALSE(board.run_for(100_ms));
  ASSERT_TRUE(board.switched_off()) << board.stop_report().text();
  EXPECT_EQ(board.stop_report().message, "switched off");

  const auto& frames = board.modem().frames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().dlci, 10);
  EXPECT_EQ(frames.back().text(), kBrownOut);
  const std::string text = board.console_text();
  EXPECT_EQ(text.substr(text.size() - kBrownOut.size()), kBrownOut);
  // Its last byte had left the line before the phone went off: the frame (about 1.4 ms at
  // 115200 baud), one look at the power key and the switch-off word take a few milliseconds.
  EXPECT_LE(last_byte_time(board), board.stop_report().time);
  EXPECT_LT(board.stop_report().time - at, 10_ms);
}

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

TEST(PowerOff, WithThePowerKeyHeldABrownOutWaitsForItsRelease) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board));
  const size_t from = board.console_text().size();
  board.press_key(PhoneKey::KEY_POWER);
  ASSERT_TRUE(run_until_console_from(board, from, "key=20 pressed\n", 200_ms));
  board.brown_out();
  ASSERT_TRUE(run_until_console_from(board, from, kBrownOut, 10_ms)) << "said at once";
  ASSERT_TRUE(board.run_for(2_s));
  EXPECT_FALSE(board.switched_off()) << "waiting for the key";
  const Cycles let_go = board.now();
  board.release_key(PhoneKey::KEY_POWER);
  EXPECT_FALSE(board.run_for(50_ms));
  ASSERT_TRUE(board.switched_off());
  EXPECT_LT(board.stop_report().time - let_go, 10_ms);
  const std::string text = board.console_text();
  EXPECT_EQ(text.substr(text.size() - kBrownOut.size()), kBrownOut);
}

TEST(StartUpText, EveryLineOfBoardInitialisationInItsPlace) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board));
  ASSERT_TRUE(board.run_for(300_ms));
  const std::string hr = std::string(70, '=') + "\n";
  const std::string clocks =
      "REG_DPLL=0x0410\nCNTL_ARM_CLK=0x0020\nCNTL_CLK=0x0080\nCNTL_RST=0x0000\n"
      "CNTL_ARM_DIV=0x0000\n";
  const std::string expect =
      // Board initialisation: the battery controller (step 15), then the flash file system
      // probe (step 16) over the board's valid area.
      "battery_compal_e88_init: starting up\n"
      "Looking for TIFFS (TI Flash File System) header at 0x1f0000, 6 sectors of 0x2000 bytes\n"
      "Found TIFFS active index block at 0x1f2000\n"
      "Found TIFFS root inode at #1\n"
      // The application.
      "\n\nVelmora Hello World (revision " VELMORA_REVISION ")\n" +
      hr +
      "Device ID code: 0xb4fb\nDevice Version code: 0x0000\nARM ID code: 0x0ae8\n"
      "cDSP ID code: 0x0ae9\nDie ID code: 0000000000000000\n" +
      hr + clocks + hr + clocks + hr + "entering interrupt loop\n";
  EXPECT_EQ(board.console_text(), expect);
}

}  // namespace
}  // namespace velmora::emu
