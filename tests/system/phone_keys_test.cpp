// The keys of the phone on the virtual board: when a press and a release are reported, two keys
// in one scan, the power key held until the phone switches off and a short press that does
// not, and key patterns no person would make.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/system/phone_support.h"

namespace velmora::emu {
namespace {

using namespace test;

constexpr PhoneKey kMatrixKeys[] = {
    PhoneKey::KEY_0,    PhoneKey::KEY_1,       PhoneKey::KEY_2,        PhoneKey::KEY_3,
    PhoneKey::KEY_4,    PhoneKey::KEY_5,       PhoneKey::KEY_6,        PhoneKey::KEY_7,
    PhoneKey::KEY_8,    PhoneKey::KEY_9,       PhoneKey::KEY_STAR,     PhoneKey::KEY_HASH,
    PhoneKey::KEY_MENU, PhoneKey::KEY_LEFT_SB, PhoneKey::KEY_RIGHT_SB, PhoneKey::KEY_UP,
    PhoneKey::KEY_DOWN, PhoneKey::KEY_LEFT,    PhoneKey::KEY_RIGHT,    PhoneKey::KEY_OK,
};

std::vector<std::string> each_key(const char* state) {
  std::vector<std::string> out;
  for (int k = 0; k < 20; k++) out.push_back("key=" + std::to_string(k) + " " + state);
  return out;
}

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(boot_from_snapshot(board)) << board.stop_report().text();
    ASSERT_TRUE(board.run_for(300_ms));  // the start-up text has left
    ASSERT_TRUE(next_tick(board));
  }
  size_t mark() const { return board.console_text().size(); }
  bool wait_for(size_t from, const std::string& text, Cycles timeout = 200_ms) {
    return run_until_console_from(board, from, text, timeout);
  }

  Board board{firmware_image()};
};

TEST_F(Keys, Key5IsReportedSevenTicksAfterItsInterruptAndReleasedAtTheNextScan) {
  EXPECT_FALSE(keypad_irq_masked(board));
  const size_t from = mark();
  const uint32_t pressed_at = jiffies(board);
  board.press_key(PhoneKey::KEY_5);
  ASSERT_TRUE(board.run_for(1_ms));
  EXPECT_TRUE(keypad_irq_masked(board)) << "the interrupt started a scan and closed itself";
  ASSERT_TRUE(wait_for(from, "key=5 pressed\n"));
  // The tick after the interrupt drives column 0; six ticks later the scan is complete.
  EXPECT_EQ(jiffies(board) - pressed_at, 7u);

  // Held: the scans go on without a word.
  ASSERT_TRUE(board.run_for(500_ms));
  EXPECT_EQ(lines_from(board, from, "key="), std::vector<std::string>{"key=5 pressed"});
  EXPECT_TRUE(keypad_irq_masked(board));

  // Released: the first scan that reads its column afterwards reports it and drives every
  // column again (the scan under way may have read it already: 4 to 9 ticks); the interrupt
  // opens one tick later.
  ASSERT_TRUE(next_tick(board));
  const uint32_t released_at = jiffies(board);
  board.release_key(PhoneKey::KEY_5);
  ASSERT_TRUE(board.run_until([&] { return board.keypad().columns() == 0; }, 100_ms));
  const uint32_t ticks = jiffies(board) - released_at;
  EXPECT_GE(ticks, 4u);
  EXPECT_LE(ticks, 9u);
  ASSERT_TRUE(wait_for(from, "key=5 released\n"));
  EXPECT_TRUE(keypad_irq_masked(board));
  ASSERT_TRUE(next_tick(board));
  EXPECT_FALSE(keypad_irq_masked(board)) << "waiting for the next press";
  EXPECT_EQ(lines_from(board, from, "key="),
            (std::vector<std::string>{"key=5 pressed", "key=5 released"}));
}

TEST_F(Keys, TwoKeysInOneScanAreReportedInKeyCodeOrder) {
  const size_t from = mark();
  board.press_key(PhoneKey::KEY_OK);  // matrix bit 0
  board.press_key(PhoneKey::KEY_2);   // matrix bit 10
  ASSERT_TRUE(wait_for(from, "key=19 pressed\n"));
  board.release_key(PhoneKey::KEY_2);
  board.release_key(PhoneKey::KEY_OK);
  ASSERT_TRUE(wait_for(from, "key=19 released\n"));
  EXPECT_EQ(lines_from(board, from, "key="),
            (std::vector<std::string>{"key=2 pressed", "key=19 pressed", "key=2 released",
                                      "key=19 released"}));
}

TEST_F(Keys, HoldingThePowerKeySwitchesThePhoneOffOnceItIsLetGo) {
  const size_t from = mark();
  board.press_key(PhoneKey::KEY_POWER);
  ASSERT_TRUE(wait_for(from, "key=20 pressed\n"));
  const uint32_t reported_at = jiffies(board);
  // The tenth scan after the report switches off: from then on interrupts stay masked (the
  // tick stops) and the phone waits for the key to come up.
  ASSERT_TRUE(board.run_for(1_s));
  EXPECT_FALSE(board.switched_off());
  EXPECT_EQ(jiffies(board), reported_at + 60);
  EXPECT_EQ(lines_from(board, from, "key="), std::vector<std::string>{"key=20 pressed"});

  const Cycles let_go = board.now();
  board.release_key(PhoneKey::KEY_POWER);
  EXPECT_FALSE(board.run_for(50_ms));
  EXPECT_TRUE(board.switched_off());
  EXPECT_EQ(board.stop_report().message, "switched off");
  EXPECT_LT(board.stop_report().time - let_go, 10_ms);
  EXPECT_EQ(lines_from(board, from, "key="), std::vector<std::string>{"key=20 pressed"});
}

TEST_F(Keys, AShortPowerKeyPressLeavesThePhoneOn) {
  const size_t from = mark();
  board.press_key(PhoneKey::KEY_POWER);
  ASSERT_TRUE(wait_for(from, "key=20 pressed\n"));
  ASSERT_TRUE(board.run_for(450_ms));  // short of the ten scans
  board.release_key(PhoneKey::KEY_POWER);
  ASSERT_TRUE(wait_for(from, "key=20 released\n"));
  const uint32_t j = jiffies(board);
  ASSERT_TRUE(board.run_for(2_s));
  EXPECT_FALSE(board.switched_off());
  EXPECT_EQ(jiffies(board), j + 200);
  EXPECT_EQ(lines_from(board, from, "key="),
            (std::vector<std::string>{"key=20 pressed", "key=20 released"}));
}

TEST_F(Keys, EveryKeyAtOnceIsReportedKeyByKey) {
  const size_t from = mark();
  for (PhoneKey k : kMatrixKeys) board.press_key(k);
  ASSERT_TRUE(wait_for(from, "key=19 pressed\n"));
  ASSERT_TRUE(board.run_for(1_s));
  for (PhoneKey k : kMatrixKeys) board.release_key(k);
  ASSERT_TRUE(wait_for(from, "key=19 released\n"));
  auto expect = each_key("pressed");
  for (const auto& l : each_key("released")) expect.push_back(l);
  EXPECT_EQ(lines_from(board, from, "key="), expect);
  ASSERT_TRUE(board.run_for(100_ms));
  EXPECT_FALSE(keypad_irq_masked(board));

  // With the power key among them only the power key shows, and the phone stays on.
  const size_t again = mark();
  for (PhoneKey k : kMatrixKeys) board.press_key(k);
  board.press_key(PhoneKey::KEY_POWER);
  ASSERT_TRUE(board.run_for(300_ms));
  for (PhoneKey k : kMatrixKeys) board.release_key(k);
  board.release_key(PhoneKey::KEY_POWER);
  ASSERT_TRUE(board.run_for(1_s));
  EXPECT_EQ(lines_from(board, again, "key="),
            (std::vector<std::string>{"key=20 pressed", "key=20 released"}));
  EXPECT_FALSE(board.switched_off());
  EXPECT_FALSE(keypad_irq_masked(board));
}

// Each column is read once a scan, so a contact changing faster than that is seen or missed
// as the sampling falls; whatever is seen is reported in pairs, and the scanner comes to rest.
TEST_F(Keys, KeysChatteringAtTheScanRateLeaveThePhoneScanningAndReporting) {
  struct Case {
    PhoneKey key;
    Cycles period;  // between contact changes
    bool seen;      // slow enough that some change must be reported
  };
  const Case cases[] = {
      {PhoneKey::KEY_8, 10_ms, false},       {PhoneKey::KEY_STAR, 3_ms, false},
      {PhoneKey::KEY_RIGHT_SB, 7_ms, false}, {PhoneKey::KEY_UP, 13_ms, false},
      {PhoneKey::KEY_OK, 80_ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(key_name(c.key));
    const size_t from = mark();
    const Cycles t0 = board.now() + 1_ms;
    for (int i = 0; i < 100; i += 2) {
      board.press_key_at(t0 + i * c.period, c.key);
      board.release_key_at(t0 + (i + 1) * c.period, c.key);
    }
    ASSERT_TRUE(board.run_for(100 * c.period + 200_ms));
    const auto lines = lines_from(board, from, "key=");
    if (c.seen) {
      EXPECT_GE(lines.size(), 2u);
    }
    const std::string code = std::to_string(static_cast<int>(c.key));
    for (size_t i = 0; i < lines.size(); i++)
      EXPECT_EQ(lines[i], "key=" + code + (i % 2 ? " released" : " pressed")) << i;
    EXPECT_EQ(lines.size() % 2, 0u) << "ends released";
    EXPECT_FALSE(keypad_irq_masked(board)) << "at rest, waiting for a press";
    EXPECT_FALSE(board.switched_off());
  }
}

}  // namespace
}  // namespace velmora::emu
