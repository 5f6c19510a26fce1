// The battery and the charger on the virtual board: a measurement every 5 s with its report,
// charging from constant current into constant voltage, an over-voltage failure and its
// recovery, unplugging, and a charger plugged and unplugged at every point of a cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/console_text.h"
#include "tests/system/phone_support.h"

namespace velmora::emu {
namespace {

using namespace test;

using console_text::kBlue;
using console_text::kPlain;

// A report of readings on the three channels the board's battery model drives.
std::string report(int vbat_raw, int vchg_raw, int ichg_raw, int bat_mv, int chg_mv, int ma,
                   int percent, int bcictl2, int flags, int state) {
  return console_text::battery_report({.raw = {vbat_raw, vchg_raw, ichg_raw, 0, 0, 0, 0, 0},
                                       .charger_mv = chg_mv,
                                       .battery_mv = bat_mv,
                                       .charging_ma = ma,
                                       .percent = percent,
                                       .bcictl2 = bcictl2,
                                       .flags = flags,
                                       .state = state});
}

std::string change(const char* from, const char* to, int bcictl2, int chgreg) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%sCHARGER: %s --> %s.%s\nBCICTL2 is 0x%03x, CHGREG=%d\n",
                kBlue.c_str(), from, to, kPlain.c_str(), bcictl2, chgreg);
  return buf;
}

class Battery : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(boot_from_snapshot(board)) << board.stop_report().text(); }

  // Runs until the next report has been printed whole, with what follows it in its cycle;
  // returns the cycle's text.
  std::string next_cycle() {
    const size_t from = board.console_text().size();
    if (!run_until_console_from(board, from, "\tbat_compal_e88_chg_state=", 6_s)) return "";
    board.run_for(100_ms);  // the charger's lines follow the report at once
    reported_at = jiffies(board);
    return board.console_text().substr(from);
  }
  uint8_t flags() const { return board.machine().read8(board.symbol("velmora::battery_info")); }

  Board board{firmware_image()};
  uint32_t reported_at = 0;
};

TEST_F(Battery, AMeasurementEveryFiveSecondsWithItsReport) {
  const std::string boot_text = board.console_text();
  ASSERT_NE(boot_text.find("battery_compal_e88_init: starting up\n"), std::string::npos);
  // 3800 mV is 556 LSB; no charger: its voltage and the current read 0.
  const std::string expect = report(556, 0, 0, 3801, 0, 0, 75, 0, 0, 0);
  const std::string first = next_cycle();
  EXPECT_EQ(first, expect);
  const uint32_t t1 = reported_at;
  EXPECT_EQ(next_cycle(), expect);
  // From the end of one cycle: 5 s of waiting (501 ticks, as a timer fires once its tick has
  // passed), 100 ms for the conversion (11 ticks), and the few milliseconds each register
  // access of the cycle takes.
  EXPECT_GE(reported_at - t1, 512u);
  EXPECT_LE(reported_at - t1, 520u);

  board.set_battery_mv(3300);  // 483 LSB
  EXPECT_EQ(next_cycle(), report(483, 0, 0, 3302, 0, 0, 13, 0, 0, 0));
  board.set_battery_mv(4100);  // above full
  EXPECT_EQ(next_cycle(), report(600, 0, 0, 4102, 0, 0, 100, 0, 0, 0));
  // The converter's ends: nothing, and everything its ten bits hold.
  board.set_battery_mv(0);
  EXPECT_EQ(next_cycle(), report(0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  board.set_battery_mv(9000);
  EXPECT_EQ(next_cycle(), report(1023, 0, 0, 6993, 0, 0, 100, 0, 0, 0));
  EXPECT_EQ(flags(), 0);
  EXPECT_FALSE(board.stopped());
}

TEST_F(Battery, ChargingRisesThroughConstantCurrentIntoConstantVoltageUntilUnplugged) {
  next_cycle();
  board.set_battery_mv(3850);
  board.plug_charger(5000);
  // The charger is found in the next cycle; the report still shows the state before it.
  std::string text = next_cycle();
  EXPECT_EQ(text, report(563, 585, 0, 3849, 4999, 0, 81, 0, 0, 0) + kBlue +
                      "CHARGER: external voltage connected!" + kPlain + "\n" +
                      change("Off", "Constant Current", 0x023, 239));
  EXPECT_EQ(flags(), 0x07);

  // Constant current: 204 mA, the battery rising by 10 mV a second until it is above 584 LSB.
  std::vector<int> vbat;
  for (int i = 0; i < 10 && text.find("Constant Voltage.") == std::string::npos; i++) {
    text = next_cycle();
    int raw = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "BAT-ADC: %d", &raw), 1) << text;
    vbat.push_back(raw);
    EXPECT_NE(text.find("\tCharging at 204 mA.\n"), std::string::npos) << text;
  }
  ASSERT_GE(vbat.size(), 2u);
  for (size_t i = 1; i < vbat.size(); i++) EXPECT_GT(vbat[i], vbat[i - 1]);
  EXPECT_GT(vbat.back(), 584);
  EXPECT_NE(text.find(change("Constant Current", "Constant Voltage", 0x021, 578)),
            std::string::npos)
      << text;
  EXPECT_EQ(flags(), 0x03);

  // Constant voltage holds 578 LSB; nothing leads back to constant current.
  text = next_cycle();
  EXPECT_NE(text.find("BAT-ADC: 578 585 "), std::string::npos) << text;
  EXPECT_EQ(text.find("CHARGER"), std::string::npos) << text;
  next_cycle();

  board.unplug_charger();
  text = next_cycle();
  EXPECT_NE(text.find(kBlue + "CHARGER: external voltage disconnected!" + kPlain + "\n" +
                      change("Constant Voltage", "Off", 0, 0)),
            std::string::npos)
      << text;
  EXPECT_EQ(flags(), 0x00);
  EXPECT_EQ(next_cycle().find("CHARGER"), std::string::npos);
}

TEST_F(Battery, AnOverVoltageIsABatteryFailureUntilItGoes) {
  next_cycle();
  board.set_battery_mv(3900);
  board.plug_charger(5000);
  next_cycle();
  ASSERT_EQ(flags(), 0x07);

  board.force_overvoltage(true);
  std::string text = next_cycle();
  EXPECT_NE(text.find("BAT-ADC: 1023 1023 "), std::string::npos) << text;
  EXPECT_NE(text.find(change("Constant Current", "Battery Failure", 0, 0)), std::string::npos)
      << text;
  EXPECT_EQ(flags(), 0x09) << "connected, failed, not charging";

  // The charger off, the battery reads its own voltage again: back to constant current once
  // the over-voltage is gone.
  board.force_overvoltage(false);
  text = next_cycle();
  EXPECT_NE(text.find("\tbattery-info.flags=0x00000009\n\tbat_compal_e88_chg_state=3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(change("Battery Failure", "Constant Current", 0x023, 239)), std::string::npos)
      << text;
  EXPECT_EQ(flags(), 0x07);
  EXPECT_FALSE(board.stopped());
}

// A plug or an unplug raises the baseband's interrupt, whose handler reads the chip from
// interrupt context; at every point of a cycle, from just before its conversion starts to
// after its report, the phone goes on measuring and reporting and ends where the charger
// leaves it.
TEST_F(Battery, AChargerPluggedAndUnpluggedAtEveryPointOfACycleLeavesThePhoneReporting) {
  board.abb().record();
  // When each conversion starts: the write of VBATREG.
  auto last_start = [&] {
    const auto& w = board.abb().words();
    for (auto it = w.rbegin(); it != w.rend(); ++it)
      if (it->word == 0x001E) return it->time;
    return Cycles{0};
  };
  next_cycle();
  const Cycles first = last_start();
  next_cycle();
  const Cycles period = last_start() - first;
  ASSERT_GT(period, 5_s);

  const int points = 20;
  for (int k = 0; k < points; k++) {
    const Cycles at = last_start() + period - 30_ms + k * 10_ms;
    ASSERT_TRUE(board.run_until([&] { return board.now() >= at; }, 6_s)) << k;
    if (k % 2 == 0)
      board.plug_charger(5000);
    else
      board.unplug_charger();
    // A point may fall while the cycle's report is still on the wire: what counts is a whole
    // report begun after it.
    ASSERT_TRUE(run_until_console_from(board, board.console_text().size(), "BAT-ADC: ", 6_s))
        << "point " << k << ": " << board.stop_report().text();
    next_cycle();
  }
  board.unplug_charger();
  next_cycle();
  const std::string last = next_cycle();
  EXPECT_NE(last.find("\tbattery-info.flags=0x00000000\n\tbat_compal_e88_chg_state=0\n"),
            std::string::npos)
      << last;
  EXPECT_EQ(flags(), 0);
  EXPECT_FALSE(board.stopped()) << board.stop_report().text();
}

}  // namespace
}  // namespace velmora::emu
