// The battery and charger controller over a modelled analog baseband: the measurement cycle and
// its timing, the report, the units and capacity, and the charger state machine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abb/twl3025.h"
#include "abb_fake.h"
#include "battery/compal_e88.h"
#include "calypso_console_capture.h"
#include "comm/sercomm.h"
#include "comm/timer.h"
#include "hw/host/test_bus.h"
#include "tests/common/console_text.h"

namespace velmora {
namespace {

using Writes = std::vector<std::pair<uint8_t, uint16_t>>;

using console_text::kBlue;
using console_text::kPlain;

struct Charger {
  hw::TestBus bus;
  test::FakeAbb chip{bus};
  test::ConsoleCapture console{bus};
  size_t seen = 0;  // console text already returned by printed()

  Charger() {
    sercomm_reset();
    battery_compal_e88_reset();
    twl3025_state = {};
    jiffies = 1000;
    chip.regs[VRPCSTS] = ONREFLT;
    battery_compal_e88_init();
  }
  ~Charger() { battery_compal_e88_reset(); }

  void readings(uint16_t vbat, uint16_t vchg = 0, uint16_t ichg = 0) {
    chip.regs[VBATREG] = vbat;
    chip.regs[VCHGREG] = vchg;
    chip.regs[ICHGREG] = ichg;
  }
  void plug(bool in) { chip.regs[VRPCSTS] = in ? ONREFLT | CHGPRES : ONREFLT; }
  void ticks(int n) {
    for (int i = 0; i < n; i++) {
      jiffies = jiffies + 1;
      velmora_timers_update();
    }
  }
  // The text printed since the last call.
  std::string printed() {
    const std::string all = console.text();
    std::string out = all.substr(seen);
    seen = all.size();
    return out;
  }
  // One whole cycle: 501 ticks to the start of the conversion, 11 to the look at its result.
  std::string cycle() {
    ticks(512);
    return printed();
  }
  bat_compal_e88_chg_state state() const { return battery_compal_e88_state(); }
};

TEST(Battery, StartsUpAndMeasuresFiveSecondsLater) {
  Charger c;
  EXPECT_EQ(c.printed(), console_text::kChargerStartUp);
  c.ticks(500);
  EXPECT_TRUE(c.chip.transfers.empty());
  c.ticks(1);  // the conversion starts: unit and measurement path on, all channels, go
  EXPECT_EQ(c.chip.written(),
            (Writes{{TOGBR1, 0x200}, {BCICTL1, 0x0F9}, {MADCTRL, 0x0FF}, {VBATREG, 0}}));
  c.chip.clear();
  c.ticks(10);
  EXPECT_TRUE(c.chip.transfers.empty());
  c.ticks(1);  // 100 ms later: the results, the path and unit off again
  EXPECT_EQ(c.chip.written(), (Writes{{BCICTL1, 0}, {TOGBR1, 0x100}}));
  EXPECT_NE(c.printed().find("BAT-ADC: "), std::string::npos);
  // The next cycle starts 5 s after the report.
  c.chip.clear();
  c.ticks(500);
  EXPECT_TRUE(c.chip.written().empty());
  c.ticks(1);
  EXPECT_EQ(c.chip.writes_to(MADCTRL), std::vector<uint16_t>{0x0FF});
}

TEST(Battery, TheReportShowsTheRawReadingsAndTheirUnits) {
  Charger c;
  c.printed();
  c.readings(556);
  c.chip.regs[VBKPREG] = 7;
  c.chip.regs[ADIN4REG] = 1023;
  EXPECT_EQ(c.cycle(), console_text::battery_report({.raw = {556, 0, 0, 7, 0, 0, 0, 1023},
                                                     .charger_mv = 0,
                                                     .battery_mv = 3801,
                                                     .charging_ma = 0,
                                                     .percent = 75,
                                                     .bcictl2 = 0,
                                                     .flags = 0,
                                                     .state = 0}));
  EXPECT_EQ(bat_compal_e88_madc[MADC_VBKP], 7);
  EXPECT_EQ(bat_compal_e88_madc[MADC_ADIN4], 1023);
}

TEST(Battery, ReadingsTurnIntoMillivoltsMilliampsAndCapacity) {
  struct Case {
    uint16_t vbat, vchg, ichg;
    int bat_mv, chg_mv, chg_ma, percent;
  };
  constexpr Case cases[] = {
      {0, 0, 0, 0, 0, 0, 0},
      {468, 0, 239, 3199, 0, 204, 0},
      {469, 512, 0, 3206, 4375, 0, 1},
      {500, 0, 0, 3418, 0, 0, 27},
      {584, 0, 0, 3992, 0, 0, 99},
      {585, 0, 0, 3999, 0, 0, 100},
      {1023, 1023, 1023, 6993, 8742, 874, 100},
  };
  for (const auto& k : cases) {
    Charger c;
    c.readings(k.vbat, k.vchg, k.ichg);
    c.cycle();
    EXPECT_EQ(battery_info.bat_volt_mV, k.bat_mv) << k.vbat;
    EXPECT_EQ(battery_info.charger_volt_mV, k.chg_mv) << k.vchg;
    EXPECT_EQ(battery_info.bat_chg_curr_mA, k.chg_ma) << k.ichg;
    EXPECT_EQ(battery_info.battery_percent, k.percent) << k.vbat;
  }
}

TEST(Battery, ABusyConverterIsLookedAtEvery100msWithoutAReport) {
  Charger c;
  c.printed();
  c.chip.regs[MADCSTAT] = ADCBUSY;
  c.ticks(501 + 11 * 5);
  EXPECT_EQ(c.printed(), "");
  EXPECT_EQ(c.chip.writes_to(MADCTRL).size(), 1u) << "one conversion, not restarted";
  size_t looks = 0;
  for (const auto& t : c.chip.transfers) looks += t.word == test::read_word(MADCSTAT);
  EXPECT_EQ(looks, 2u * 5) << "five looks of two words each";
  c.chip.regs[MADCSTAT] = 0;
  c.ticks(11);
  EXPECT_NE(c.printed().find("BAT-ADC: "), std::string::npos);
}

TEST(Battery, PluggingInChargesAtConstantCurrent) {
  Charger c;
  c.readings(550, 600, 0);
  c.cycle();
  c.plug(true);
  const std::string text = c.cycle();
  // After the report (which still shows the state before this cycle): the charger found, the
  // state change, and what the chip reads back.
  const std::string end_of_report =
      "\tbattery-info.flags=0x00000000\n\tbat_compal_e88_chg_state=0\n";
  ASSERT_NE(text.find(end_of_report), std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find(end_of_report) + end_of_report.size()),
            kBlue + "CHARGER: external voltage connected!" + kPlain + "\n" + kBlue +
                "CHARGER: Off --> Constant Current." + kPlain + "\nBCICTL2 is 0x023, CHGREG=239\n");
  EXPECT_EQ(battery_info.flags, BATTERY_CHG_CONNECTED | BATTERY_CHG_ENABLED | BATTERY_CHARGING);
  EXPECT_EQ(c.state(), CHARG_CONST_CURR);
  // The next report shows the new flags and state; nothing else changes.
  const std::string next = c.cycle();
  EXPECT_NE(next.find("\tBCICTL2=0x023\n\tbattery-info.flags=0x00000007\n"
                      "\tbat_compal_e88_chg_state=1\n"),
            std::string::npos)
      << next;
  EXPECT_EQ(next.find("CHARGER"), std::string::npos);
}

// Cycle by cycle: the battery reading and the charger, the state reached and the flags, and
// what the chip was told.
TEST(Battery, TheChargerStateMachine) {
  struct Step {
    uint16_t vbat;
    bool plugged;
    bat_compal_e88_chg_state state;
    uint8_t flags;
    Writes charger;      // BCICTL2 and CHGREG writes of the cycle
    const char* change;  // the state-change line, if any
  };
  const Writes off = {{BCICTL2, 0}, {CHGREG, 0}};
  const Writes cc = {{BCICTL2, 0}, {CHGREG, 0}, {BCICTL2, 0x023}, {CHGREG, 239}};
  const Writes cv = {{BCICTL2, 0}, {CHGREG, 0}, {BCICTL2, 0x021}, {CHGREG, 578}};
  const Step steps[] = {
      {550, false, CHARG_OFF, 0x00, {}, nullptr},
      {550, true, CHARG_CONST_CURR, 0x07, cc, "Off --> Constant Current"},
      {584, true, CHARG_CONST_CURR, 0x07, {}, nullptr},  // the last reading of constant current
      {585, true, CHARG_CONST_VOLT, 0x03, cv, "Constant Current --> Constant Voltage"},
      {550, true, CHARG_CONST_VOLT, 0x03, {}, nullptr},  // no way back to constant current
      {622, true, CHARG_CONST_VOLT, 0x03, {}, nullptr},  // the highest reading that is no failure
      {623, true, CHARG_FAIL, 0x09, off, "Constant Voltage --> Battery Failure"},
      {585, true, CHARG_FAIL, 0x09, {}, nullptr},  // a failure lasts above constant current
      {584, true, CHARG_CONST_CURR, 0x07, cc, "Battery Failure --> Constant Current"},
      {1023, true, CHARG_FAIL, 0x09, off, "Constant Current --> Battery Failure"},
      {1023, false, CHARG_OFF, 0x00, off, "Battery Failure --> Off"},
      {600, true, CHARG_CONST_VOLT, 0x03, cv, "Off --> Constant Voltage"},
      {600, false, CHARG_OFF, 0x00, off, "Constant Voltage --> Off"},
      {0, false, CHARG_OFF, 0x00, {}, nullptr},
  };
  Charger c;
  int n = 0;
  for (const auto& s : steps) {
    c.readings(s.vbat);
    c.plug(s.plugged);
    c.chip.clear();
    const std::string text = c.cycle();
    Writes charger;
    for (const auto& w : c.chip.written())
      if (w.first == BCICTL2 || w.first == CHGREG) charger.push_back(w);
    EXPECT_EQ(c.state(), s.state) << "step " << n;
    EXPECT_EQ(battery_info.flags, s.flags) << "step " << n;
    EXPECT_EQ(charger, s.charger) << "step " << n;
    if (s.change)
      EXPECT_NE(text.find(kBlue + "CHARGER: " + s.change + "." + kPlain + "\n"), std::string::npos)
          << "step " << n << ": " << text;
    else
      EXPECT_EQ(text.find("-->"), std::string::npos) << "step " << n << ": " << text;
    n++;
  }
}

TEST(Battery, UnpluggingPowersTheConverterDownAndSwitchesTheChargerOff) {
  Charger c;
  c.readings(550);
  c.plug(true);
  c.cycle();
  c.plug(false);
  c.chip.clear();
  const std::string text = c.cycle();
  // With the charger in, the converter stayed powered between and around conversions.
  const Writes w = c.chip.written();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(Writes(w.begin(), w.begin() + 2), (Writes{{MADCTRL, 0x0FF}, {VBATREG, 0}}));
  EXPECT_EQ(Writes(w.begin() + 2, w.begin() + 6),
            (Writes{{TOGBR1, 0x100}, {BCICTL1, 0}, {BCICTL2, 0}, {CHGREG, 0}}));
  const std::string tail = text.substr(text.find("\tbat_compal_e88_chg_state=1\n") + 28);
  EXPECT_EQ(tail, kBlue + "CHARGER: external voltage disconnected!" + kPlain + "\n" + kBlue +
                      "CHARGER: Constant Current --> Off." + kPlain +
                      "\nBCICTL2 is 0x000, CHGREG=0\n");
  EXPECT_EQ(battery_info.flags, 0);
  // The next cycle switches the path on and off around its conversion again.
  c.chip.clear();
  c.cycle();
  EXPECT_EQ(c.chip.writes_to(TOGBR1), (std::vector<uint16_t>{0x200, 0x100}));
}

}  // namespace
}  // namespace velmora
