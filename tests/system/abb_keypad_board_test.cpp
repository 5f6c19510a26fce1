// The analog baseband, the battery and the key matrix on the whole board, driven by small
// images the way their drivers drive them: what comes back over SPI, the interrupt lines, the
// brown-out, the switch-off, the firmware error of an overlapping transfer, and idle time
// still fast-forwarded with these chips in place.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "tests/system/support.h"
#include "emulator/memory_map.h"

namespace velmora::emu {
namespace {

using test::test_image;

// Runs small firmware images on an emulated board and checks them from outside. A test loads an
// image, sets keys, charger or battery through the board, and lets emulated time pass with
// run_for, which returns false once the machine has stopped. It then reads the words the image
// left in RAM, by symbol, and compares them with the board's own counters, line states and stop
// report. One test uses no image and puts single instructions into the RAM of a bare machine
// instead.
uint32_t word(const Machine& m, const std::string& sym, unsigned index = 0) {
  return m.read32(m.symbol(sym) + 4 * index);
}

TEST(AbbImage, ReadsStatusAdcResultsAndPagesOverSpiThenSwitchesThePhoneOff) {
  struct Case {
    const char* what;
    int battery_mv;
    std::optional<int> charger_mv;
    bool power_key_held;
    uint32_t vrpcsts, vbat, vchg, itstat;
  };
  // A charger adds 0x40 to the status, and a held power key clears 0x10. The key also leaves an
  // event in ITSTATREG, while a charger present from the start does not. The battery reading
  // follows the voltage: 100 mV less takes it from 556 to 541.
  const Case cases[] = {
      {"the board as it starts", 3800, std::nullopt, false, 0x10, 556, 0, 0x00},
      {"--battery 3700mV --charger 5000mV", 3700, 5000, false, 0x50, 541, 585, 0x00},
      {"the power key held from the start", 3800, std::nullopt, true, 0x00, 556, 0, 0x04},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BoardOptions opts;
    opts.battery_mv = c.battery_mv;
    opts.charger_mv = c.charger_mv;
    Board board(test_image("spi_abb"), opts);
    // Pressed before the first cycle runs and not released, so the image finds the key down from
    // its start.
    if (c.power_key_held) board.press_key(PhoneKey::KEY_POWER);
    // Has to come before the run, as the poll timing below is worked out from the recorded words.
    board.abb().record();
    Machine& m = board.machine();
    EXPECT_FALSE(board.run_for(100_ms)) << "the run ends";
    ASSERT_EQ(word(m, "reached"), 1u) << board.stop_report().text();
    EXPECT_EQ(board.stop_report().kind, StopKind::Halted);
    EXPECT_EQ(board.stop_report().message, "switched off");
    EXPECT_TRUE(board.switched_off());

    EXPECT_EQ(word(m, "results", 0), c.vrpcsts) << "VRPCSTS";
    EXPECT_EQ(word(m, "results", 2), c.vbat) << "VBATREG";
    EXPECT_EQ(word(m, "results", 3), c.vchg) << "VCHGREG";
    // Slots 2 and 3 were checked above; ch runs from 2 to 7 and so covers slots 4 to 9.
    for (unsigned ch = 2; ch < 8; ch++) EXPECT_EQ(word(m, "results", 2 + ch), 0u) << ch;
    EXPECT_EQ(word(m, "results", 10), 0x155u) << "AFCCTLADD on page 1";
    EXPECT_EQ(word(m, "results", 11), 2u) << "PAGEREG on page 1";
    EXPECT_EQ(word(m, "results", 12), 0u) << "ADIN3REG: the same address on page 0";
    EXPECT_EQ(word(m, "results", 13), c.itstat) << "ITSTATREG";

    // The MADCSTAT polls: each one is a read command and the transfer carrying its answer.
    // Those taken before the end of the 200 us read busy, the first one after it did not.
    const auto& words = board.abb().words();
    size_t start = 0;
    while (start < words.size() && words[start].word != 0x001E) start++;
    ASSERT_LT(start, words.size()) << "VBATREG written";
    Cycles t0 = words[start].time;
    std::vector<Cycles> polls;
    // Steps by two to pass over the word that carries the answer, and ends at the first word that
    // is not a poll.
    for (size_t i = start + 1; i + 1 < words.size() && words[i].word == 0x0031; i += 2)
      polls.push_back(words[i].time);
    uint32_t busy = word(m, "results", 1);
    // The image counts only the polls that read busy, and one more ended the wait. With busy = 3
    // there are four polls: polls[2] falls before the 200 us are over, polls[3] at or after.
    ASSERT_EQ(polls.size(), busy + 1);
    // Keeps busy - 1 below from wrapping round to a huge index.
    ASSERT_GE(busy, 1u);
    EXPECT_LT(polls[busy - 1], t0 + 200_us) << "the last poll that read busy";
    EXPECT_GE(polls[busy], t0 + 200_us) << "the first that did not";
    EXPECT_EQ(words.back().word, 0x007C) << "VRPCDEV = 1 last";
  }
}

TEST(AbbImage, AnOverlappingTransferStopsTheRunNamingTheDeviceAndThePc) {
  Board board(test_image("spi_overlap"));
  EXPECT_FALSE(board.run_for(10_ms));
  const StopReport& r = board.stop_report();
  ASSERT_EQ(r.kind, StopKind::FirmwareError) << r.text();
  // The report has to give the very instruction that started the second transfer, not one after
  // it.
  EXPECT_EQ(r.pc, board.symbol("second_start"));
  EXPECT_TRUE(r.pc_exact);
  EXPECT_EQ(r.address, kSpiBlock.base + SpiMaster::REG_CTRL);
  char pc[32];
  std::snprintf(pc, sizeof pc, "pc 0x%08x", board.symbol("second_start"));
  EXPECT_NE(r.message.find("spi: transfer started"), std::string::npos) << r.message;
  EXPECT_NE(r.message.find(pc), std::string::npos) << r.message;
  // Exactly one, because the run stops at the first overlap.
  EXPECT_EQ(board.spi().overlapping_starts(), 1u);
}

TEST(AbbImage, EventsRaiseTheLevelIrqUntilItstatregIsReadAndABrownOutSwitchesOff) {
  Board board(test_image("abb_events"));
  Machine& m = board.machine();
  // Gives the image time to set itself up and go idle before the first event.
  ASSERT_TRUE(board.run_for(10_ms));
  struct Step {
    const char* what;
    std::function<void()> act;
    // The ITSTATREG value the image should log, or 0 where the step must raise no interrupt, as
    // for the release of the power key.
    uint32_t logged;
  };
  const Step steps[] = {
      {"charger plugged", [&] { board.plug_charger(5000); }, 0x08},
      {"power key pressed", [&] { board.press_key(PhoneKey::KEY_POWER); }, 0x04},
      {"power key released", [&] { board.release_key(PhoneKey::KEY_POWER); }, 0},
      {"charger unplugged", [&] { board.unplug_charger(); }, 0x08},
  };
  // Both the number of interrupts so far and the index of the next log entry, hence raised only
  // after the entry is compared. It ends at 3 for the four steps.
  uint32_t expected_count = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    ASSERT_TRUE(board.run_for(20_ms)) << board.stop_report().text();
    if (s.logged) {
      EXPECT_EQ(word(m, "itstat_log", expected_count), s.logged);
      expected_count++;
    }
    EXPECT_EQ(word(m, "irq_count"), expected_count) << "one interrupt per event: the read ends it";
    // The image's own count and the machine's must agree. A line still asserted after the read
    // would enter the handler again and push both up.
    EXPECT_EQ(m.counters().irqs, expected_count);
    EXPECT_FALSE(board.inth().irq_asserted());
  }
  EXPECT_EQ(board.charger_plugged(), false);
  // The run so far is 10 ms and four times 20 ms, so at least two thirds of its 90 ms must have
  // been skipped.
  EXPECT_GT(m.counters().idle_skipped, 60_ms) << "idle between the events";

  board.brown_out();
  // The brown-out arrives as a FIQ, and the machine halts within the 20 ms.
  EXPECT_FALSE(board.run_for(20_ms));
  EXPECT_EQ(word(m, "fiq_count"), 1u);
  EXPECT_EQ(m.counters().fiqs, 1u);
  EXPECT_EQ(board.stop_report().kind, StopKind::Halted);
  EXPECT_EQ(board.stop_report().message, "switched off");
  EXPECT_TRUE(board.switched_off());
}

struct KeypadRun {
  // One mask per scan that the image made; a key at a column and row sets bit 5 * column + row.
  std::vector<uint32_t> scans;
  uint64_t irqs, instructions;
  Cycles skipped;
  bool ok;
};

KeypadRun run_keypad_scenario(bool fast_forward) {
  BoardOptions opts;
  opts.machine.fast_forward = fast_forward;
  Board board(test_image("keypad_scan"), opts);
  board.press_key_at(100_ms, PhoneKey::KEY_5);
  board.release_key_at(150_ms, PhoneKey::KEY_5);
  board.press_key_at(300_ms, PhoneKey::KEY_5);
  board.press_key_at(300_ms, PhoneKey::KEY_0);
  board.release_key_at(350_ms, PhoneKey::KEY_5);
  board.release_key_at(350_ms, PhoneKey::KEY_0);
  bool ok = board.run_for(500_ms);
  // press_position takes effect at once and has no time argument, so the run is cut at 500 ms to
  // place this press. The three runs add up to one second.
  board.keypad().press_position(5, 2);
  // A run that stopped early makes ok false, and the later runs are then left out.
  ok = ok && board.run_for(50_ms);
  board.keypad().release_position(5, 2);
  board.press_key_at(700_ms, PhoneKey::KEY_POWER);
  board.release_key_at(750_ms, PhoneKey::KEY_POWER);
  ok = ok && board.run_for(450_ms);
  const Machine& m = board.machine();
  KeypadRun r{{}, m.counters().irqs, m.counters().instructions, m.counters().idle_skipped, ok};
  for (uint32_t i = 0; i < word(m, "scan_count"); i++) r.scans.push_back(word(m, "scans", i));
  return r;
}

TEST(KeypadImage, ScansSeeSingleKeysTwoInAColumnColumnFiveAndThePowerKey) {
  KeypadRun fast = run_keypad_scenario(true);
  ASSERT_TRUE(fast.ok);
  // A key at column 5 pulls row 2 low whatever is driven, so every pass of the scan sees it.
  uint32_t row2_everywhere = 0;
  // Sets bits 2, 7, 12, 17, 22 and 27, which is 0x08421084.
  for (unsigned column = 0; column < 6; column++) row2_everywhere |= 1u << (5 * column + 2);
  // Bit 11 is column 2, row 1 (KEY_5) and bit 13 is column 2, row 3 (KEY_0). The power key shows
  // as bit 24, column 4, row 4.
  EXPECT_EQ(fast.scans,
            (std::vector<uint32_t>{1u << 11, 1u << 11 | 1u << 13, row2_everywhere, 1u << 24}));
  // KEY_5 and KEY_0 go down together at 300 ms and count as one press; releases add none.
  EXPECT_EQ(fast.irqs, 4u) << "one level interrupt per press";
  EXPECT_GT(fast.skipped, 700_ms) << "the idle loop is fast-forwarded between the keys";

  KeypadRun slow = run_keypad_scenario(false);
  EXPECT_EQ(slow.scans, fast.scans);
  EXPECT_EQ(slow.irqs, fast.irqs);
  // Equal counts mean that the passes of the idle loop which are skipped still count as executed
  // instructions.
  EXPECT_EQ(slow.instructions, fast.instructions) << "fast-forward changes nothing but speed";
  EXPECT_EQ(slow.skipped, 0u);
}

TEST(AbbKeypadBlocks, EveryWidthAtTheRegistersGivesAValueOrAClearBusErrorReport) {
  // One load or store from SRAM per case, on a machine of its own.
  struct Op {
    const char* what;
    uint32_t insn;
    unsigned bits;
    bool write;
  };
  // All six take the address from r0 and the data from or to r1, so the same register setup serves
  // every case.
  const Op ops[] = {
      {"ldrb", 0xE5D01000, 8, false}, {"ldrh", 0xE1D010B0, 16, false},
      {"ldr", 0xE5901000, 32, false}, {"strb", 0xE5C01000, 8, true},
      {"strh", 0xE1C010B0, 16, true}, {"str", 0xE5801000, 32, true},
  };
  std::vector<uint32_t> addresses;
  // Runs past offset 0x0E, the last SPI halfword that answers, so that the bus errors just behind
  // it are checked too.
  for (uint32_t off = 0; off <= 0x12; off++) addresses.push_back(kSpiBlock.base + off);
  addresses.push_back(kSpiBlock.base + 0xFC);
  for (uint32_t off = 0; off < kKeypadBlock.size; off++) addresses.push_back(kKeypadBlock.base + off);
  for (uint32_t addr : addresses) {
    for (const auto& op : ops) {
      if (addr % (op.bits / 8)) continue;  // an unaligned access is another matter
      SCOPED_TRACE(std::string(op.what) + " at " + std::to_string(addr));
      // A bus error stops the machine for good, so cases cannot share one.
      Machine m;
      install_calypso_devices(m, BoardOptions{});
      // The branch to itself holds the processor in place after an answered access; without it,
      // execution would run on into whatever follows in RAM.
      const uint32_t code[] = {op.insn, 0xEAFFFFFE};  // the access, then b .
      m.write_ram(0x800100, code, sizeof code);
      m.set_reg(0, addr);
      m.set_reg(1, 0);
      m.set_reg(15, 0x800100);
      m.run_for(10_us);
      // Testing the upper end alone is enough only while the keypad block lies above the SPI
      // block.
      bool spi = addr < kSpiBlock.base + kSpiBlock.size;
      uint32_t off = addr - (spi ? kSpiBlock.base : kKeypadBlock.base);
      // Only aligned halfwords answer: offsets 0 to 0x0E in the SPI block, 0 and 2 in the keypad
      // block. A ldrh at SPI offset 0x0E gives a value, a ldrb or ldr at offset 0 a bus error.
      bool answered = op.bits == 16 && off % 2 == 0 && off < (spi ? 0x10u : 4u);
      ASSERT_EQ(m.stopped(), !answered) << m.stop_report().text();
      if (answered) continue;
      const StopReport& r = m.stop_report();
      EXPECT_EQ(r.kind, StopKind::BusError);
      EXPECT_EQ(r.pc, 0x800100u);
      char expect[96];
      std::snprintf(expect, sizeof expect, "bus error: address 0x%08x, %u-bit %s", addr, op.bits,
                    op.write ? "write" : "read");
      EXPECT_NE(r.message.find(expect), std::string::npos) << r.message;
    }
  }
}

TEST(Board, BatteryAndChargerAreSetFromTheOptionsAndTheApi) {
  BoardOptions opts;
  opts.battery_mv = 3650;
  opts.charger_mv = 5200;
  Board board(test_image("tick"), opts);
  EXPECT_EQ(board.battery_mv(), 3650);
  EXPECT_TRUE(board.charger_plugged());
  EXPECT_EQ(board.abb().itstat(), 0) << "plugged from the start: no event";
  board.unplug_charger();
  EXPECT_FALSE(board.charger_plugged());
  EXPECT_EQ(board.abb().itstat(), Twl3025::IT_CHARGER);
  board.set_battery_mv(4100);
  EXPECT_EQ(board.battery_mv(), 4100);
  // Forced before plugging in: plug_charger() is given no voltage here, and the input must then
  // read the overvoltage level.
  board.force_overvoltage(true);
  board.plug_charger();
  EXPECT_EQ(board.battery().charger_input_mv(), BatteryModel::kOvervoltageMv);
  EXPECT_FALSE(board.switched_off());
  // Time has to move on first, so that now() - 1 is a real moment in the past.
  ASSERT_TRUE(board.run_for(1_ms));
  EXPECT_THROW(board.press_key_at(board.now() - 1, PhoneKey::KEY_1), std::invalid_argument);
  // The present moment is the earliest one accepted.
  board.press_key_at(board.now(), PhoneKey::KEY_1);
}

}  // namespace
}  // namespace velmora::emu
