// Record and replay: every input that reaches the board from outside is recorded with its
// cycle, and a replay without the outside world gives the same bytes at the same cycles; a
// recording that no longer fits the run stops the replay at the cycle where they part.
#include "emulator/state/recording.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using test::firmware_image;

// What a person, a host and a debugger do: one of each kind of input the board takes.
void session(Board& b) {
  using K = BoardInput::Kind;
  // An act is picked by the numeric value of its kind, so the entries must stand in the enum's
  // order. An entry left out at the end would be an empty function, which throws when called.
  const std::function<void()> acts[BoardInput::kKinds] = {
      [&] { b.press_key(PhoneKey::KEY_5); },                         // key
      [&] { b.release_key_at(b.now() + 120_ms, PhoneKey::KEY_5); },  // key_at
      [&] { b.set_battery_mv(3650); },                               // battery
      [&] { b.plug_charger(5200); },                                 // plug_charger
      [&] { b.unplug_charger(); },                                   // unplug_charger
      [&] { b.force_overvoltage(false); },                           // overvoltage
      [&] { b.set_charge_rate(20); },                                // charge_rate
      [&] { b.brown_out(); },                                        // brown_out
      [&] { b.modem().send_frame(kConsoleDlci, "typed line"); },     // uart
      [&] {
        // Sent for 3 ms ahead, well inside the run of at least 37 ms that follows, so the bytes
        // arrive during that run.
        b.irda().send_at(b.now() + 3_ms, {'x', 'y'});
      },                                                    // uart_at
      [&] { b.machine().set_reg(0, b.machine().reg(0)); },  // reg
      [&] { b.machine().set_cpsr(b.machine().cpsr()); },    // cpsr
      [&] {                                                 // memory
        // The word is written back as it was read, like the register and the CPSR above: the write
        // gets recorded without changing what the firmware does.
        uint32_t a = b.symbol("velmora::jiffies");
        uint32_t v = b.read32(a);
        b.machine().write_ram(a, &v, 4);
      },
  };
  // The array takes its size from kKinds, so this really checks that memory is the last kind. A
  // kind added after it stops the build here until it has an act.
  static_assert(std::size(acts) == size_t(K::memory) + 1);
  // A failed ASSERT leaves session() but not its caller, which still goes on to take the
  // recording.
  ASSERT_TRUE(test::boot(b));
  for (size_t i = 0; i < std::size(acts); i++) {
    if (i == size_t(K::brown_out)) continue;  // last: it ends the phone's run
    acts[i]();
    // The gap grows by 1001 cycles with the index (act 3 is followed by 37 ms + 3003 cycles), so
    // the inputs do not fall at one regular spacing.
    b.run_for(37_ms + i * 1001);
  }
  // Nothing can follow the brown-out but the 2 s in which the phone goes off, so it comes after
  // the loop in spite of its place in the array.
  acts[size_t(K::brown_out)]();
  b.run_for(2_s);
}

// Holds copies, since the board of the recorded run is gone by the time its replay is compared.
struct Seen {
  std::vector<std::pair<Cycles, uint8_t>> modem, irda;
  Glass glass;
  uint64_t instructions;
  Cycles cycles;
  std::string console;
};

Seen seen(const Board& b) {
  Seen s;
  // The cast is there to call modem() and irda() on a const board; what they received is read and
  // not changed.
  for (const auto& t : const_cast<Board&>(b).modem().received())
    s.modem.emplace_back(t.time, t.byte);
  for (const auto& t : const_cast<Board&>(b).irda().received()) s.irda.emplace_back(t.time, t.byte);
  s.glass = b.glass();
  s.instructions = b.machine().counters().instructions;
  s.cycles = b.now();
  s.console = b.console_text();
  return s;
}

// Checks with EXPECT throughout, so one run shows all the parts that differ. The byte lists and
// the glass are compared to a bool first: a failure then prints a name and not the whole contents.
void expect_same(const Seen& a, const Seen& b) {
  EXPECT_TRUE(a.modem == b.modem) << "the modem UART";
  EXPECT_TRUE(a.irda == b.irda) << "the IrDA UART";
  EXPECT_TRUE(a.glass == b.glass) << "the glass";
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.console, b.console);
}

// The recorder is attached before the board has run at all, so the boot inside session() is part
// of the recording. The board's state goes to `out` because the board ends with this function.
Recording recorded_session(Seen& out) {
  Board board(firmware_image());
  Recorder rec(board);
  session(board);
  out = seen(board);
  return rec.recording();
}

TEST(Recording, MissesNoKindOfInputAndItsReplayGivesTheSameRun) {
  Seen live;
  Recording rec = recorded_session(live);
  std::set<BoardInput::Kind> kinds;
  // Entries are not all inputs (the recording's end is one too), hence the filter before counting
  // kinds.
  for (const auto& e : rec.entries)
    if (e.kind == RecordedInput::Kind::input) kinds.insert(e.input.kind);
  EXPECT_EQ(kinds.size(), BoardInput::kKinds) << "every kind of input is recorded";
  EXPECT_FALSE(rec.start) << "from power-on";

  // Replays what was parsed back from the file's bytes, so a field lost in writing or reading
  // shows as a different run. The temporaries live to the end of the whole expression, which keeps
  // the pointer valid while it is parsed.
  Recording back = Recording::from_file(StateFile::parse(
      rec.to_file().bytes().data(), rec.to_file().bytes().size(), StateFileKind::Recording));
  auto board = back.make_board(firmware_image(), {});
  Replayer(*board, back).run();
  expect_same(seen(*board), live);
  EXPECT_TRUE(board->switched_off()) << "the brown-out at its cycle";
}

// Here the recorder comes after the boot, so the recording must bring a start state. The
// comparison at the end covers totals and console text from before that moment, so the snapshot is
// held to carry those as well.
TEST(Recording, StartedOnABootedPhoneCarriesItsSnapshot) {
  Board board(firmware_image());
  ASSERT_TRUE(test::boot(board));
  Recorder rec(board);
  board.press_key(PhoneKey::KEY_2);
  board.run_for(80_ms);
  board.release_key(PhoneKey::KEY_2);
  board.modem().send_frame(kConsoleDlci, "hi");
  board.run_for(300_ms);
  Recording r = rec.recording();
  ASSERT_TRUE(r.start);
  auto replay = r.make_board(firmware_image(), {});
  ASSERT_TRUE(Replayer(*replay, r).run());
  expect_same(seen(*replay), seen(board));
}

TEST(Recording, AReplayThatNoLongerFitsStopsAtTheCycleWhereItParts) {
  Seen live;
  const Recording rec = recorded_session(live);
  struct Case {
    const char* what;
    std::function<void(RecordedInput&)> change;
    const char* says;
  };
  // One field of an entry is spoiled in each case, and `says` is the part of the message that
  // names this cause. Moving the cycle by 1 asks for the input where the replay does not stop
  // between blocks.
  const Case cases[] = {
      {"an input between two blocks", [](RecordedInput& e) { e.cycle += 1; },
       "without a stop there"},
      {"other instructions", [](RecordedInput& e) { e.instructions += 1; }, "instructions run"},
      {"other bytes sent", [](RecordedInput& e) { e.digest ^= 1; }, "has sent other bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recording r = rec;
    RecordedInput& third = r.entries.at(3);
    c.change(third);
    auto board = r.make_board(firmware_image(), {});
    try {
      Replayer(*board, r).run();
      FAIL() << "replayed";
    } catch (const ReplayDiverged& e) {
      // `third` was already changed when this compares, so in the first case the expected cycle is
      // the moved one, one past the recorded cycle.
      EXPECT_EQ(e.cycle, third.cycle);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(Recording, RefusesARecordingOfAnotherImageOrWithoutItsEnd) {
  Seen live;
  Recording rec = recorded_session(live);
  EXPECT_THROW(rec.make_board(test::test_image("tick"), {}), SnapshotError);
  StateFile f = rec.to_file();
  Recording cut = rec;
  // The last entry is the recording's end; without it the file is still well formed, and it is
  // from_file() that refuses it. The file cut in half below already fails in parse().
  cut.entries.pop_back();
  StateFile g = cut.to_file();
  try {
    Recording::from_file(g);
    FAIL() << "read";
  } catch (const SnapshotError& e) {
    EXPECT_NE(std::string(e.what()).find("has no end"), std::string::npos) << e.what();
  }
  std::vector<uint8_t> b = f.bytes();
  b.resize(b.size() / 2);
  EXPECT_THROW(StateFile::parse(b.data(), b.size(), StateFileKind::Recording), SnapshotError);
}

TEST(Recording, RefusesAnInputFromInsideARun) {
  Board board(firmware_image());
  Recorder rec(board);
  // The listener is called while run_for() is under way, so the key is pressed in the middle of a
  // run. The run itself goes on; the refusal comes when the recording is asked for.
  board.modem().uart().add_transmit_listener(
      [&](uint8_t, Cycles) { board.press_key(PhoneKey::KEY_1); });
  board.run_for(1_s);
  EXPECT_THROW(rec.recording(), std::logic_error);
}

// A debugger stops the run inside a block and writes a register there: the replay steps to
// that very instruction to write it again.
TEST(Recording, ADebuggersWriteAtABreakpointIsReplayedAtItsInstruction) {
  Board board(firmware_image());
  ASSERT_TRUE(test::boot(board));
  Recorder rec(board);
  Machine& m = board.machine();
  const uint32_t at = m.symbol("velmora::jiffies");
  uint32_t ticks = 1000;
  // Two single steps after the run leave the machine at an instruction that need not begin a
  // block, which is where both writes below are made.
  board.run_for(33_ms + 5);
  m.step();
  m.step();
  m.write_ram(at, &ticks, 4);
  m.set_reg(3, m.reg(3));
  board.run_for(200_ms);
  Recording r = rec.recording();
  size_t off = 0;
  for (const auto& e : r.entries) off += e.off_boundary;
  EXPECT_EQ(off, 2u) << "both writes were made where a step had stopped";
  auto replay = r.make_board(firmware_image(), {});
  ASSERT_TRUE(Replayer(*replay, r).run());
  expect_same(seen(*replay), seen(board));
  // Unlike the write in session(), this one put a new value, 1000, into memory and let the
  // firmware run on for 200 ms, so a write lost or made at another time can show here.
  EXPECT_EQ(replay->read32(at), board.read32(at));
}

}  // namespace
}  // namespace velmora::emu
