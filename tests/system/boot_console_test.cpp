// Start-up on the virtual board: the console text in order, the system tick and the
// application's battery display timer.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/console_text.h"
#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using namespace test;

using console_text::application_start_up;

TEST(StartUp, TheConsoleShowsBannerIdentificationAndClocksInOrder) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board)) << board.stop_report().text() << "\nconsole so far:\n"
                           << board.console_text();
  board.run_for(100_ms);
  const std::string text = board.console_text();

  const auto banner = text.find("\n\nVelmora Hello World");
  ASSERT_NE(banner, std::string::npos) << text;
  EXPECT_EQ(text.substr(banner), application_start_up());

  // What board initialisation printed before the banner (the drivers' own start-up lines)
  // consists of whole lines.
  const std::string before = text.substr(0, banner);
  EXPECT_TRUE(before.empty() || before.back() == '\n') << before;

  // All of it travelled in console frames, and nothing went out unframed.
  for (const auto& f : board.modem().frames()) {
    EXPECT_EQ(f.dlci, kConsoleDlci);
    EXPECT_EQ(f.control, kFrameControl);
  }
  EXPECT_EQ(board.modem().received().front().byte, kFrameFlag);
}

// Board initialisation prints two things: the charger controller's start-up line, then the
// flash file system probe's lines, last of all. A failed probe changes only its own lines.
TEST(StartUp, BoardInitialisationPrintsTheChargerLineThenTheProbeLinesThenTheBanner) {
  struct Case {
    const char* what;
    TiffsArea area;
    std::string probe_result;
  };
  const Case cases[] = {
      {"the board's area", TiffsArea::valid(), console_text::kTiffsFound},
      {"erased flash", TiffsArea::erased(), "TIFFS error: no active index block found\n"},
  };
  for (const auto& c : cases) {
    BoardOptions opts;
    opts.tiffs = c.area;
    Board board(firmware_image(), opts);
    ASSERT_TRUE(boot(board)) << c.what << ": " << board.stop_report().text();
    EXPECT_EQ(board.console_text(), console_text::kChargerStartUp + console_text::kTiffsProbe +
                                        c.probe_result + application_start_up())
        << c.what;
  }
}

TEST(StartUp, BothUartsRunAt115200WithTheirInterruptsAsTheirRolesWant) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board));
  ASSERT_TRUE(board.run_for(200_ms));  // the start-up text has drained
  for (Uart* u : {&board.modem().uart(), &board.irda().uart()}) {
    EXPECT_EQ(u->divisor(), 7u) << u->name();  // 13 MHz / 16 / 7: 116071 baud
  }
  // The multiplexer listens; its transmit interrupt is off once everything is sent. The
  // console ring has sent nothing, so its UART keeps every interrupt off.
  EXPECT_EQ(board.modem().uart().iir() & 0x01, 0x01) << "nothing pending on the modem UART";
  EXPECT_EQ(board.irda().uart().iir() & 0x01, 0x01);
  EXPECT_TRUE(board.irda().received().empty());
  const uint32_t mask = board.inth().mask_bits();
  EXPECT_EQ(mask & (1u << 7), 0u) << "modem UART source unmasked";
  EXPECT_EQ(mask & (1u << 18), 0u) << "IrDA UART source unmasked";
  EXPECT_EQ(mask & (1u << 2), 0u) << "tick unmasked";
  EXPECT_EQ(mask & (1u << 9), 0u) << "RTC unmasked";
}

TEST(StartUp, TheIdentificationShowsWhatTheChipAnswers) {
  BoardOptions opts;
  opts.device_id = 0x1234;
  opts.device_version = 0x00AB;
  opts.arm_id = 0xFFFF;
  opts.cdsp_id = 0x0001;
  opts.die_id[0] = 0x0000ABCD;
  opts.die_id[1] = 0x12345678;
  Board board(firmware_image(), opts);
  ASSERT_TRUE(boot(board)) << board.stop_report().text();
  EXPECT_NE(board.console_text().find("Device ID code: 0x1234\n"
                                      "Device Version code: 0x00ab\n"
                                      "ARM ID code: 0xffff\n"
                                      "cDSP ID code: 0x0001\n"
                                      "Die ID code: 0000abcd12345678\n"),
            std::string::npos)
      << board.console_text();
}

TEST(StartUp, TheTickCountsAHundredJiffiesPerSecond) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board));
  const uint32_t start = board.read_symbol32("velmora::jiffies");
  ASSERT_TRUE(board.run_for(10_s)) << board.stop_report().text();
  const uint32_t ticks = board.read_symbol32("velmora::jiffies") - start;
  // 4062 counts at 406.25 kHz make a tick of 9.9988 ms: 10 s hold 1000 or 1001 ticks.
  EXPECT_GE(ticks, 1000u);
  EXPECT_LE(ticks, 1001u);
}

TEST(StartUp, TheBatteryDisplayTimerFiresElevenTicksAfterEachRefresh) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board));
  Machine& m = board.machine();
  const uint32_t callback = m.symbol("velmora::(anonymous namespace)::write_battery_info(void*)");
  const uint32_t timer = m.symbol("velmora::(anonymous namespace)::write_battery_info_timer");
  const uint32_t schedule =
      m.symbol("velmora::velmora_timer_schedule(velmora::velmora_timer_list*, int)");
  // Each run re-arms the timer for 100 ms (10 ticks) at its end; the next run starts once the
  // tick has passed that expiry, 11 ticks after the re-arm. The run itself lasts as long as
  // its flush needs on the I2C wires: the three lines are 4 pages of 6 addressed runs, about
  // 11 ms at 400 kHz, so the re-arm comes one or two ticks after the start.
  ASSERT_EQ(m.run_to(callback, 1_s), RunResult::Condition);
  for (int run = 0; run < 8; run++) {
    const uint32_t started = board.read_symbol32("velmora::jiffies");
    // The re-arm: this timer handed to velmora_timer_schedule (the charger schedules its own).
    do {
      ASSERT_EQ(m.run_to(schedule, 500_ms), RunResult::Condition) << "run " << run;
    } while (m.reg(0) != timer);
    EXPECT_EQ(m.reg(1), 100u) << "run " << run << ": milliseconds";
    const uint32_t rearmed_at = board.read_symbol32("velmora::jiffies");
    EXPECT_GE(rearmed_at, started + 1) << "run " << run;
    EXPECT_LE(rearmed_at, started + 2) << "run " << run;
    ASSERT_EQ(m.run_to(callback, 1_s), RunResult::Condition) << "run " << run;
    EXPECT_EQ(board.read_symbol32("velmora::jiffies"), rearmed_at + 11) << "run " << run;
  }
}

TEST(StartUp, TheRtcTicksOncePerSecond) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board));
  const uint32_t ctr = board.symbol("velmora::(anonymous namespace)::tick_ctr");
  const uint32_t start = board.read32(ctr);
  ASSERT_TRUE(board.run_for(5_s));
  const uint32_t ticks = board.read32(ctr) - start;
  EXPECT_GE(ticks, 4u);
  EXPECT_LE(ticks, 6u);
}

}  // namespace
}  // namespace velmora::emu
