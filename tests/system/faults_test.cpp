// Faults on purpose: the seeded plan (its draws, kind by kind, and how a fault is written), and
// each kind of fault as the board shows it: the serial line's damaged, lost and doubled
// characters and its break, the analog baseband's corrupted answers, stuck and noisy readings,
// the sagging charger and the brown-out, the LCD's unacknowledged address, bouncing and stuck
// keys, and bits flipped in the flash file system area; the same seed gives the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/devices/spi_master.h"
#include "emulator/testbench/fault_syntax.h"
#include "tests/system/boot_support.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora::emu {
namespace {

using namespace test;

// ---- the plan --------------------------------------------------------------------------------

std::vector<uint64_t> draws(FaultPlan& plan, FaultKind k, int n) {
  std::vector<uint64_t> out;
  for (int i = 0; i < n; i++) out.push_back(plan.below(k, 1000000));
  return out;
}

TEST(FaultPlan, EachKindDrawsFromItsOwnSeededGenerator) {
  FaultPlan a(7), b(7), c(8);
  const auto spi = draws(a, FaultKind::spi_corrupt, 50);
  // Drawing from another kind first leaves this kind's draws as they were.
  draws(b, FaultKind::serial_bit_errors, 1000);
  EXPECT_EQ(draws(b, FaultKind::spi_corrupt, 50), spi);
  EXPECT_NE(draws(c, FaultKind::spi_corrupt, 50), spi) << "another seed, other draws";
  EXPECT_NE(draws(a, FaultKind::lcd_nack, 50), draws(c, FaultKind::lcd_nack, 50));

  // chance(p) holds about p of the time.
  FaultPlan d(1);
  int hits = 0;
  for (int i = 0; i < 100000; i++) hits += d.chance(FaultKind::serial_drop, 0.25);
  EXPECT_NEAR(hits, 25000, 500);
  EXPECT_FALSE(d.chance(FaultKind::serial_drop, 0.0));
  EXPECT_TRUE(d.chance(FaultKind::serial_drop, 1.0));
}

TEST(FaultPlan, AFaultReplacesItsKindForTheSameTargetAndNoneEndsThemAll) {
  FaultPlan plan;
  std::vector<std::string> heard;
  plan.add_listener([&](const Fault& f, bool on) { heard.push_back((on ? "+" : "-") + f.text()); });
  plan.set(parse_fault("adc-stuck vbat 700"));
  plan.set(parse_fault("adc-stuck vchg 0"));
  plan.set(parse_fault("adc-stuck vbat 100"));
  plan.set(parse_fault("serial-drop 0.5"));
  ASSERT_NE(plan.find(FaultKind::adc_stuck, 0), nullptr);
  EXPECT_EQ(plan.find(FaultKind::adc_stuck, 0)->value, 100);
  EXPECT_EQ(plan.find(FaultKind::adc_stuck, 1)->value, 0);
  plan.clear();
  EXPECT_TRUE(plan.in_force().empty());
  EXPECT_EQ(heard, (std::vector<std::string>{"+adc-stuck vbat 700", "+adc-stuck vchg 0",
                                             "-adc-stuck vbat 700", "+adc-stuck vbat 100",
                                             "+serial-drop 0.5", "-adc-stuck vchg 0",
                                             "-adc-stuck vbat 100", "-serial-drop 0.5"}));
}

TEST(FaultSyntax, EveryKindIsReadWithItsArguments) {
  struct Case {
    const char* text;
    const char* reads_as;
  };
  const Case cases[] = {
      {"serial-bit-errors 0.001", "serial-bit-errors 0.001"},
      {"serial-framing-errors 1", "serial-framing-errors 1"},
      {"serial-break", "serial-break"},
      {"serial-drop 0.05", "serial-drop 0.05"},
      {"serial-duplicate 0", "serial-duplicate 0"},
      {"spi-corrupt 0.1", "spi-corrupt 0.1"},
      {"adc-stuck vbat 700", "adc-stuck vbat 700"},
      {"adc-stuck 2 0x10", "adc-stuck ichg 16"},
      {"adc-noise adin4 5", "adc-noise adin4 5"},
      {"charger-sag 1.2V", "charger-sag 1200mV"},
      {"brown-out", "brown-out"},
      {"brown-out random", "brown-out random 10s"},
      {"brown-out random 500ms", "brown-out random 0.5s"},
      {"lcd-nack 0.2", "lcd-nack 0.2"},
      {"key-bounce KEY_5 0.5", "key-bounce KEY_5 0.5"},
      {"key-stuck   KEY_POWER", "key-stuck KEY_POWER"},
      {"flash-bitflips 8", "flash-bitflips 8"},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(parse_fault(c.text).text(), c.reads_as);
    } catch (const FaultError& e) {
      ADD_FAILURE() << c.text << ": " << e.what();
    }
  }
}

TEST(FaultSyntax, WhatItCannotReadIsSaid) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"", "fault needs a kind (serial-bit-errors, serial-framing-errors"},
      {"cosmic-rays 1", "unknown fault 'cosmic-rays' (serial-bit-errors"},
      {"serial-drop", "serial-drop takes a rate (0..1)"},
      {"serial-drop 1.5", "the rate 1.5 is outside 0..1"},
      {"spi-corrupt -0.1", "the rate -0.1 is outside 0..1"},
      {"lcd-nack often", "'often' is not a rate (a number of 0 to 1: 0.01)"},
      {"serial-break now", "serial-break takes no arguments"},
      {"adc-stuck vbat", "adc-stuck takes a channel and a raw reading (adc-stuck vbat 700)"},
      {"adc-stuck vcc 1", "'vcc' is not an ADC channel"},
      {"adc-stuck vbat 1024", "'1024' is not a raw reading (0..1023)"},
      {"charger-sag 20V", "'20V' is not a voltage of 0 to 10000mV"},
      {"brown-out later", "'later' after brown-out: 'random' or nothing"},
      {"brown-out random soon", "'soon' is not a span of time"},
      {"key-bounce KEY_X 0.5", "unknown key 'KEY_X'"},
      {"key-stuck", "key-stuck takes a key (key-stuck KEY_5)"},
      {"flash-bitflips many", "'many' is not a count of bits (0..65536)"},
  };
  for (const auto& c : cases) {
    try {
      parse_fault(c.text);
      ADD_FAILURE() << "read: " << c.text;
    } catch (const FaultError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << c.text << ": " << e.what();
    }
  }
}

// ---- on the board ------------------------------------------------------------------------------

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

class FaultsOnPurpose : public ::testing::Test {
 protected:
  explicit FaultsOnPurpose(BoardOptions opts = seeded(42)) : board_(firmware_image(), opts) {}
  static BoardOptions seeded(uint64_t seed) {
    BoardOptions opts;
    opts.fault_seed = seed;
    return opts;
  }
  void SetUp() override {
    ASSERT_TRUE(boot(board_)) << board_.stop_report().text();
    ASSERT_TRUE(board_.run_for(300_ms));
    from_ = board_.console_text().size();
  }
  void fault(const char* text) { board_.start_fault(parse_fault(text)); }
  std::string console() const { return board_.console_text().substr(from_); }
  // Echo frames of `n` bytes each, one after the other; the payloads that came back.
  std::vector<std::vector<uint8_t>> echoes(const std::vector<uint8_t>& payload, int frames) {
    const size_t before = board_.modem().frames_on(kEchoDlci).size();
    for (int i = 0; i < frames; i++) board_.modem().send_frame(kEchoDlci, payload);
    EXPECT_TRUE(board_.run_until([&] { return board_.modem().uart().host_pending() == 0; }, 5_s));
    EXPECT_TRUE(board_.run_for(200_ms)) << board_.stop_report().text();
    std::vector<std::vector<uint8_t>> out;
    const auto all = board_.modem().frames_on(kEchoDlci);
    for (size_t i = before; i < all.size(); i++) out.push_back(all[i].payload);
    return out;
  }
  // A console line of its own, so that text printed without a newline is sent too.
  void flush_console() {
    board_.modem().send_frame(kConsoleDlci, "flush");
    EXPECT_TRUE(run_until_console_from(board_, from_, "'flush'\n", 1_s));
  }

  Board board_;
  size_t from_ = 0;
};

// Every bit of a character the phone receives flips at the rate: the characters the seed
// damages are those whose ten draws from the plan's bit-error generator hold one hit. A data
// bit shows in the echo, a stop bit as the line error the phone reports.
TEST_F(FaultsOnPurpose, SerialBitErrorsDamageTheCharactersTheSeedPredicts) {
  const double rate = 0.002;
  const std::vector<uint8_t> payload(250, 'A');
  const std::vector<uint8_t> wire = encode_frame(kEchoDlci, payload);
  const int frames = 4;
  // What the seed predicts, drawn from a plan of its own with the same seed.
  FaultPlan prediction(42);
  int data_damaged = 0, stop_damaged = 0, damaged = 0;
  for (int f = 0; f < frames; f++) {
    for (size_t i = 0; i < wire.size(); i++) {
      bool data = false, stop = false;
      for (int bit = 0; bit < 10; bit++) {
        bool hit = prediction.chance(FaultKind::serial_bit_errors, rate);
        if (hit && bit == 9) stop = true;
        if (hit && bit < 9) data = true;
      }
      if ((data || stop) && (i < 3 || i + 1 == wire.size()))
        GTEST_SKIP() << "this seed damages a frame's header; the prediction needs another seed";
      data_damaged += data;
      stop_damaged += stop;
      damaged += data || stop;
    }
  }
  ASSERT_GT(data_damaged, 0);
  ASSERT_GT(stop_damaged, 0);

  fault("serial-bit-errors 0.002");
  int seen_damaged = 0;
  for (const auto& echo : echoes(payload, frames)) {
    ASSERT_EQ(echo.size(), payload.size());
    for (uint8_t b : echo) seen_damaged += b != 'A';
  }
  board_.end_faults();
  flush_console();
  EXPECT_EQ(seen_damaged, data_damaged);
  EXPECT_EQ(int(count(console(), "LSR RX_FE")), stop_damaged);
  EXPECT_EQ(board_.faults().strike_count(FaultKind::serial_bit_errors), size_t(damaged))
      << "a character with both kinds of damage is one strike";
}

TEST_F(FaultsOnPurpose, FramingErrorsAreReportedAsTheFirmwareReportsThemAndTheBytesArrive) {
  fault("serial-framing-errors 0.02");
  const std::vector<uint8_t> payload(200, 'q');
  auto got = echoes(payload, 3);
  board_.end_faults();
  flush_console();
  const size_t strikes = board_.faults().strike_count(FaultKind::serial_framing_errors);
  ASSERT_GT(strikes, 0u);
  EXPECT_EQ(count(console(), "LSR RX_FE"), strikes);
  EXPECT_EQ(count(console(), "LSR RX_FIFO_STS"), strikes);
  for (const auto& echo : got) EXPECT_EQ(echo, payload);
}

TEST_F(FaultsOnPurpose, ABreakIsOneBreakCharacterAndLosesTheCharacterOnTheLine) {
  board_.modem().send(encode_frame(kConsoleDlci, std::string(40, 'b')));
  ASSERT_TRUE(board_.run_for(1_ms));
  fault("serial-break");
  ASSERT_TRUE(board_.run_for(100_ms));
  flush_console();
  EXPECT_EQ(board_.faults().strike_count(FaultKind::serial_break), 1u);
  EXPECT_EQ(count(console(), "LSR RX_BI"), 1u) << console();
  EXPECT_EQ(count(console(), "LSR RX_FE"), 1u);
  // The frame lost a character and gained the break's 0x00, which ends its text early.
  EXPECT_EQ(console().find("Message on console DLCI: '" + std::string(40, 'b') + "'"),
            std::string::npos);
}

TEST_F(FaultsOnPurpose, DroppedAndDuplicatedCharactersChangeTheEchoByTheirStrikes) {
  struct Case {
    const char* fault;
    FaultKind kind;
    int sign;
  };
  const Case cases[] = {{"serial-drop 0.01", FaultKind::serial_drop, -1},
                        {"serial-duplicate 0.01", FaultKind::serial_duplicate, +1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    fault(c.fault);
    const size_t before = board_.faults().strike_count(c.kind);
    const std::vector<uint8_t> payload(200, 'd');
    // One frame at a time, so that a damaged flag costs only its own frame.
    int changed = 0, lost_frames = 0;
    for (int i = 0; i < 8; i++) {
      auto got = echoes(payload, 1);
      if (got.empty()) {
        lost_frames++;
        continue;
      }
      changed += int(got.back().size()) - int(payload.size());
    }
    board_.end_faults();
    const int strikes = int(board_.faults().strike_count(c.kind) - before);
    ASSERT_GT(strikes, 0);
    if (lost_frames == 0) {
      EXPECT_EQ(changed, c.sign * strikes);
    }
    EXPECT_GE(c.sign * changed, 1);
  }
}

// The answer word on the SPI wires has one bit flipped: the controller receives the chip's
// answer but for that bit, the firmware reads what it received.
TEST(SpiCorrupt, OneBitOfAnAnswerFlipsAtTheRate) {
  struct Chip : SpiDevice {
    uint32_t transfer(uint32_t, unsigned) override { return 0x5A5A; }
  };
  Scheduler sched;
  FaultPlan plan(3);
  SpiMaster spi(sched, nullptr);
  Chip chip;
  spi.attach(0, chip);
  spi.set_fault_plan(&plan);
  plan.set(parse_fault("spi-corrupt 0.3"));
  int corrupted = 0;
  for (int i = 0; i < 1000; i++) {
    spi.write(SpiMaster::REG_CTRL, 2, (15 << 2) | SpiMaster::CTRL_RECEIVE);
    sched.set_now(sched.now() + 16 * 16);
    sched.run_due();
    uint32_t got = *spi.read(SpiMaster::REG_RX_LSB, 2);
    if (got == 0x5A5A) continue;
    corrupted++;
    EXPECT_EQ(__builtin_popcount(got ^ 0x5A5A), 1) << std::hex << got;
  }
  EXPECT_EQ(size_t(corrupted), plan.strike_count(FaultKind::spi_corrupt));
  EXPECT_NEAR(corrupted, 300, 60);
  // A send-only transfer keeps no answer, so none is corrupted.
  for (int i = 0; i < 100; i++) {
    spi.write(SpiMaster::REG_CTRL, 2, (15 << 2) | SpiMaster::CTRL_SEND);
    sched.set_now(sched.now() + 16 * 16);
    sched.run_due();
  }
  EXPECT_EQ(size_t(corrupted), plan.strike_count(FaultKind::spi_corrupt));
}

// The battery report's raw readings, one line per measurement cycle: "BAT-ADC: 556   0 ...".
std::vector<std::vector<int>> adc_reports(const std::string& text) {
  std::vector<std::vector<int>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto at = line.find("BAT-ADC: ");
    if (at == std::string::npos) continue;
    std::istringstream values(line.substr(at + 9));
    std::vector<int> v;
    for (int x; values >> x;) v.push_back(x);
    out.push_back(v);
  }
  return out;
}

TEST_F(FaultsOnPurpose, AStuckChannelReadsItsValueAndANoisyOneWandersWithinItsBound) {
  fault("adc-stuck vchg 300");
  fault("adc-noise vbat 6");
  ASSERT_TRUE(board_.run_for(21_s)) << board_.stop_report().text();
  const auto reports = adc_reports(console());
  ASSERT_GE(reports.size(), 4u);
  std::vector<int> vbat;
  for (const auto& r : reports) {
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[1], 300) << "stuck";
    EXPECT_LE(std::abs(r[0] - 556), 6) << "within the noise";
    vbat.push_back(r[0]);
  }
  EXPECT_GT(std::count_if(vbat.begin(), vbat.end(), [&](int v) { return v != vbat[0]; }), 0)
      << "noise changes the reading";
  EXPECT_EQ(board_.faults().strike_count(FaultKind::adc_stuck), reports.size());
  // The report shows the stuck charger voltage: 300 LSB x 8.545 mV.
  EXPECT_NE(console().find("\tCharger at 2564 mV.\n"), std::string::npos);
}

TEST(ChargerSag, TheChargerReadsLowerByItsSag) {
  BoardOptions opts;
  opts.charger_mv = 5000;
  opts.faults = {parse_fault("charger-sag 1000mV")};
  Board board(firmware_image(), opts);
  ASSERT_TRUE(boot(board));
  ASSERT_TRUE(run_until_console_from(board, 0, "\tCharger at ", 6_s));
  ASSERT_TRUE(board.run_for(100_ms));
  // 4000 mV: raw 468, which the firmware turns back into 3999 mV.
  EXPECT_NE(board.console_text().find("\tCharger at 3999 mV.\n"), std::string::npos);
  EXPECT_EQ(board.faults().strikes().front().what, "the charger sags by 1000 mV");
}

TEST_F(FaultsOnPurpose, ABrownOutStrikesAtItsTimeOrAtTheSeedsRandomMoment) {
  const Cycles at = board_.now();
  fault("brown-out random 2s");
  ASSERT_FALSE(board_.run_for(3_s));
  ASSERT_TRUE(board_.switched_off()) << board_.stop_report().text();
  ASSERT_EQ(board_.faults().strike_count(FaultKind::brown_out), 1u);
  const Cycles struck = board_.faults().strikes().back().at;
  EXPECT_GT(struck, at);
  EXPECT_LT(struck, at + 2_s);
  EXPECT_NE(console().find("\nBROWNOUT!1!"), std::string::npos);
  // The moment is the seed's: a plan with the same seed draws it again.
  FaultPlan again(42);
  EXPECT_EQ(struck - at, Cycles(again.below(FaultKind::brown_out, uint64_t(2_s))));
}

TEST_F(FaultsOnPurpose, ABrownOutNotYetStruckEndsWithTheFaults) {
  fault("brown-out random 2s");
  board_.end_faults();
  ASSERT_TRUE(board_.run_for(3_s));
  EXPECT_EQ(board_.faults().strike_count(FaultKind::brown_out), 0u);
}

TEST_F(FaultsOnPurpose, TheLcdLeavesItsAddressUnacknowledgedAndTheControllerSaysSo) {
  fault("lcd-nack 0.3");
  ASSERT_TRUE(board_.run_for(2_s)) << board_.stop_report().text();
  const size_t strikes = board_.faults().strike_count(FaultKind::lcd_nack);
  ASSERT_GT(strikes, 10u);
  EXPECT_EQ(board_.i2c().not_acknowledged(), strikes);
  board_.end_faults();
  ASSERT_TRUE(board_.run_for(300_ms));
  EXPECT_EQ(board_.i2c().not_acknowledged(), strikes);
}

TEST_F(FaultsOnPurpose, ABouncingKeyChattersAndIsStillReportedInPairs) {
  fault("key-bounce KEY_5 1");
  int contact_changes = 0;
  for (int i = 0; i < 10; i++) {
    board_.press_key(PhoneKey::KEY_5);
    uint32_t last = board_.keypad().contacts();
    for (int ms = 0; ms < 300; ms++) {
      ASSERT_TRUE(board_.run_for(1_ms));
      if (board_.keypad().contacts() != last) contact_changes++;
      last = board_.keypad().contacts();
      if (ms == 150) board_.release_key(PhoneKey::KEY_5);
    }
  }
  EXPECT_EQ(board_.faults().strike_count(FaultKind::key_bounce), 20u) << "every press and release";
  EXPECT_GE(contact_changes, 20);
  ASSERT_TRUE(board_.run_for(200_ms));
  std::istringstream in(console());
  int pressed = 0, released = 0;
  for (std::string line; std::getline(in, line);) {
    pressed += line == "key=5 pressed";
    released += line == "key=5 released";
  }
  EXPECT_EQ(pressed, released);
  EXPECT_GE(pressed, 10);
}

TEST_F(FaultsOnPurpose, AStuckKeyIsReportedDownUntilTheFaultEnds) {
  fault("key-stuck KEY_7");
  ASSERT_TRUE(run_until_console_from(board_, from_, "key=7 pressed\n", 200_ms));
  ASSERT_TRUE(board_.run_for(1_s));
  EXPECT_EQ(count(console(), "key=7"), 1u);
  board_.end_faults();
  ASSERT_TRUE(run_until_console_from(board_, from_, "key=7 released\n", 200_ms));
  EXPECT_EQ(board_.faults().strike_count(FaultKind::key_stuck), 2u) << "stuck, then freed";
}

TEST(FlashBitflips, FlipTheirCountOfBitsBeforeStartUpOnly) {
  BoardOptions opts;
  opts.faults = {parse_fault("flash-bitflips 12")};
  Board board(firmware_image(), opts);
  const auto area = board.machine().read_bytes(kTiffsArea.base, kTiffsArea.size);
  const auto valid = tiffs_image::valid_area();
  int flipped = 0;
  for (size_t i = 0; i < area.size(); i++) flipped += __builtin_popcount(area[i] ^ valid[i]);
  EXPECT_EQ(flipped, 12);
  EXPECT_EQ(board.faults().strike_count(FaultKind::flash_bitflips), 12u);
  for (const auto& s : board.faults().strikes()) EXPECT_EQ(s.at, 0u);
  ASSERT_TRUE(boot(board)) << board.stop_report().text();
  EXPECT_THROW(board.start_fault(parse_fault("flash-bitflips 1")), std::invalid_argument);
}

// Every kind but the brown-out on the real image with the serial line and a key in use: the
// bytes the phone sent, the glass and every strike with its cycle.
std::string chaos_trace(uint64_t seed, Cycles span, bool fast_forward) {
  BoardOptions opts;
  opts.fault_seed = seed;
  opts.charger_mv = 5000;
  opts.machine.fast_forward = fast_forward;
  for (const char* f :
       {"serial-bit-errors 0.001", "serial-framing-errors 0.005", "serial-drop 0.005",
        "serial-duplicate 0.005", "spi-corrupt 0.05", "adc-noise vbat 3", "lcd-nack 0.05",
        "key-bounce KEY_1 0.5", "flash-bitflips 4", "charger-sag 300mV"})
    opts.faults.push_back(parse_fault(f));
  Board board(firmware_image(), opts);
  for (Cycles t = 0; t < span; t += 200_ms) {
    board.modem().send_at(t, encode_frame(kEchoDlci, std::string(60, 'e')));
    board.press_key_at(t + 50_ms, PhoneKey::KEY_1);
    board.release_key_at(t + 150_ms, PhoneKey::KEY_1);
  }
  EXPECT_TRUE(board.run_for(span)) << board.stop_report().text();
  std::string trace = board.modem().received_text() + board.glass().pbm();
  for (const auto& s : board.faults().strikes())
    trace += std::to_string(s.at) + " " + fault_name(s.kind) + " " + s.what + "\n";
  return trace;
}

TEST(FaultSeed, TheSameSeedGivesTheSameRun) {
  const std::string first = chaos_trace(5, 10_s, true);
  EXPECT_EQ(chaos_trace(5, 10_s, true), first);
  EXPECT_NE(chaos_trace(6, 10_s, true), first);
}

// Idle fast-forward jumps only over loops that wait for the next event, and the faults strike
// at events: the run is the same without it.
TEST(FaultSeed, TheRunIsTheSameWithoutFastForward) {
  EXPECT_EQ(chaos_trace(7, 3_s, false), chaos_trace(7, 3_s, true));
}

}  // namespace
}  // namespace velmora::emu
