// The phone as a frontend sees it, on the real image: console lines once and whole, taps that
// the keypad scanner sees, held keys, and the status.
#include "emulator/frontend/phone.h"

#include <gtest/gtest.h>

#include "tests/system/boot_support.h"

namespace velmora::emu::test {
namespace {

using Lines = std::vector<std::string>;

class PhoneTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::boot_from_snapshot(board_));
    ASSERT_TRUE(board_.run_until_console("entering interrupt loop\n", 5_s));
    phone_.view();  // the start-up lines
  }
  // The console lines of a span of time.
  Lines run(Cycles span) {
    phone_.run(span);
    return phone_.view().new_console_lines;
  }

  Board board_{firmware_image()};
  Phone phone_{board_};
};

TEST(PhoneConsole, GivesEachLineOnceAndWhole) {
  Board board(firmware_image());
  Phone phone(board);
  ASSERT_TRUE(board.run_until_console("entering interrupt loop\n", 5_s));
  Lines boot = phone.view().new_console_lines;
  ASSERT_FALSE(boot.empty());
  EXPECT_EQ(boot.back(), "entering interrupt loop");
  EXPECT_TRUE(phone.view().new_console_lines.empty());

  board.modem().send_frame(kConsoleDlci, "abc");
  phone.run(100_ms);
  EXPECT_EQ(phone.view().new_console_lines, Lines{"Message on console DLCI: 'abc'"});
}

// A board that keeps only a little of what its UARTs sent (a program that runs for days) lets
// go of the rest as it goes: the phone's view, which reads every 10 ms slice (at most 116
// bytes at 115200 baud), still gets every line once, and a wait still finds text that comes
// after the board let go of what came before.
TEST(PhoneConsole, ABoardThatKeepsLittleOfItsOutputStillShowsEveryLine) {
  constexpr size_t kKept = 256;
  BoardOptions little;
  little.output_kept = kKept;
  Board all(test::firmware_image()), some(test::firmware_image(), little);
  Phone all_phone(all), some_phone(some);
  std::vector<std::string> all_lines, some_lines;
  for (int slice = 0; slice < 1200; slice++) {  // 12 s: two battery reports
    ASSERT_TRUE(all_phone.run(10_ms));
    ASSERT_TRUE(some_phone.run(10_ms));
    for (auto& l : all_phone.view().new_console_lines) all_lines.push_back(l);
    for (auto& l : some_phone.view().new_console_lines) some_lines.push_back(l);
  }
  EXPECT_EQ(some_lines, all_lines);
  EXPECT_GT(all_lines.size(), 40u);
  EXPECT_LE(some.console_text().size(), 2 * kKept);
  EXPECT_LE(some.modem().received().size(), 2 * kKept);
  EXPECT_LE(some.modem().frames().size(), 2 * (kKept / 64 + 1));
  EXPECT_GT(some.modem().console_before(), 1000u);
  EXPECT_TRUE(some.run_until_console("BAT-ADC: ", 6_s)) << "the next battery report";
  EXPECT_TRUE(some.run_until_console("bat_compal_e88_chg_state=0", 1_s));
}

TEST_F(PhoneTest, ATapIsAPressAndAReleaseAMomentLater) {
  phone_.tap(PhoneKey::KEY_5);
  EXPECT_TRUE(board_.keypad().pressed(PhoneKey::KEY_5));
  EXPECT_FALSE(phone_.held(PhoneKey::KEY_5));
  phone_.run(Phone::kTapHold - 1_ms);
  EXPECT_TRUE(board_.keypad().pressed(PhoneKey::KEY_5));
  phone_.run(1_ms);
  EXPECT_FALSE(board_.keypad().pressed(PhoneKey::KEY_5));
  EXPECT_EQ(run(300_ms), (Lines{"key=5 pressed", "key=5 released"}));
}

// A keyboard held down repeats its key: each repeat moves the release on, so the phone sees
// one long press.
TEST_F(PhoneTest, TappingAgainWhileDownKeepsTheKeyDown) {
  phone_.tap(PhoneKey::KEY_5);
  phone_.run(150_ms);
  phone_.tap(PhoneKey::KEY_5);
  phone_.run(150_ms);
  EXPECT_TRUE(board_.keypad().pressed(PhoneKey::KEY_5));
  phone_.run(50_ms);
  EXPECT_FALSE(board_.keypad().pressed(PhoneKey::KEY_5));
  Lines lines = run(300_ms);
  EXPECT_EQ(lines, (Lines{"key=5 pressed", "key=5 released"}));
}

TEST_F(PhoneTest, AHeldKeyStaysDownUntilItIsReleased) {
  phone_.key(PhoneKey::KEY_OK, Input::press);
  phone_.tap(PhoneKey::KEY_OK);  // does not turn the hold into a tap
  EXPECT_EQ(run(1_s), Lines{"key=19 pressed"});
  EXPECT_TRUE(board_.keypad().pressed(PhoneKey::KEY_OK));
  EXPECT_EQ(phone_.view().status.held, std::vector<PhoneKey>{PhoneKey::KEY_OK});
  phone_.key(PhoneKey::KEY_OK, Input::release);
  EXPECT_EQ(run(200_ms), Lines{"key=19 released"});
  EXPECT_TRUE(phone_.view().status.held.empty());
}

TEST_F(PhoneTest, AReleaseEndsATapAtOnce) {
  phone_.tap(PhoneKey::KEY_STAR);
  phone_.key(PhoneKey::KEY_STAR, Input::release);
  EXPECT_FALSE(board_.keypad().pressed(PhoneKey::KEY_STAR));
  phone_.key(PhoneKey::KEY_STAR, Input::press);  // not released by the tap's old deadline
  phone_.run(Phone::kTapHold + 100_ms);
  EXPECT_TRUE(board_.keypad().pressed(PhoneKey::KEY_STAR));
}

// A key let go soon after it went down (a click) stays down as long as a tap, so the scanner
// sees it; one let go later goes up at once.
TEST_F(PhoneTest, AKeyLetGoIsDownAtLeastAsLongAsATap) {
  phone_.key(PhoneKey::KEY_5, Input::press);
  phone_.run(20_ms);
  phone_.let_go(PhoneKey::KEY_5);
  phone_.run(Phone::kTapHold - 21_ms);
  EXPECT_TRUE(board_.keypad().pressed(PhoneKey::KEY_5));
  phone_.run(1_ms);
  EXPECT_FALSE(board_.keypad().pressed(PhoneKey::KEY_5));
  EXPECT_EQ(run(300_ms), (Lines{"key=5 pressed", "key=5 released"}));

  phone_.key(PhoneKey::KEY_6, Input::press);
  phone_.run(Phone::kTapHold + 300_ms);
  phone_.let_go(PhoneKey::KEY_6);
  EXPECT_FALSE(board_.keypad().pressed(PhoneKey::KEY_6));
  phone_.let_go(PhoneKey::KEY_7);  // never down: nothing happens
  EXPECT_FALSE(board_.keypad().pressed(PhoneKey::KEY_7));
}

// Lines typed faster than the serial line carries them are refused once it is well behind,
// and taken again once it has caught up.
TEST_F(PhoneTest, ConsoleLinesAreRefusedWhileTheSerialLineIsFarBehind) {
  const std::string line(200, 'x');
  size_t sent = 0;
  while (phone_.send_console_line(line)) sent++;
  const size_t frame = line.size() + 4;  // flag, channel, control, payload, flag
  EXPECT_GE(sent * frame, Phone::kConsoleBacklog);
  EXPECT_LE(sent * frame, Phone::kConsoleBacklog + frame);
  phone_.run(1_s);
  EXPECT_TRUE(phone_.send_console_line("abc"));
}

TEST_F(PhoneTest, TheStatusFollowsTheBoard) {
  PhoneStatus s = phone_.view().status;
  EXPECT_EQ(s.time, board_.now());
  EXPECT_EQ(s.battery_mv, board_.battery_mv());
  EXPECT_FALSE(s.charger_plugged);
  EXPECT_TRUE(s.on);
  phone_.plug_charger();
  EXPECT_TRUE(phone_.view().status.charger_plugged);
  phone_.unplug_charger();
  EXPECT_FALSE(phone_.view().status.charger_plugged);
}

// Holding the power key switches the phone off (once the key is let go); the status says so
// and the run has ended. A tap of it does not.
TEST_F(PhoneTest, HoldingThePowerKeySwitchesThePhoneOff) {
  phone_.tap(PhoneKey::KEY_POWER);
  EXPECT_TRUE(phone_.run(2_s));
  EXPECT_TRUE(phone_.view().status.on);
  phone_.key(PhoneKey::KEY_POWER, Input::press);
  EXPECT_TRUE(phone_.run(1_s));
  phone_.key(PhoneKey::KEY_POWER, Input::release);
  EXPECT_FALSE(phone_.run(1_s));
  EXPECT_TRUE(phone_.stopped());
  EXPECT_EQ(phone_.stop_report().kind, StopKind::Halted);
  EXPECT_FALSE(phone_.view().status.on);
}

}  // namespace
}  // namespace velmora::emu::test
