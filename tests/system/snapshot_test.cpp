// Snapshots of the whole board: a run saved at a moment and restored goes on exactly as the
// run that was never interrupted (every byte on both UARTs with its cycle, the glass, the
// analog baseband's command words, the I2C messages, the counters, the processor and SRAM),
// whatever was under way at that moment; files that are not whole and right are refused.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>

#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using test::firmware_image;

// What a run does from a moment on.
struct Continuation {
  // Each byte is kept with its time, so two runs that send the same bytes a cycle apart count as
  // different.
  std::vector<std::pair<Cycles, uint8_t>> modem, irda;
  std::vector<std::pair<Cycles, uint16_t>> abb_words;
  // Start time, end time and bytes of each message.
  std::vector<std::tuple<Cycles, Cycles, std::vector<uint8_t>>> i2c;
  Glass glass;
  // The plain numbers here have no initial value; go_on() sets each of them before the result is
  // used.
  uint64_t instructions, irqs, fiqs;
  Cycles cycles;
  uint32_t pc, cpsr;
  std::vector<uint8_t> ram;
  std::string console;
  bool stopped;
  std::string report;

  bool operator==(const Continuation&) const = default;
};

// Turns a UART's log into pairs, which parting() can compare entry by entry.
std::vector<std::pair<Cycles, uint8_t>> timed(const std::vector<TimedByte>& v) {
  std::vector<std::pair<Cycles, uint8_t>> out;
  for (const auto& b : v) out.emplace_back(b.time, b.byte);
  return out;
}

// The I2C messages of a board from the moment it is watched on.
struct I2cLog {
  // The listener keeps a pointer to this object, so a log must not be copied or moved, and must
  // still exist whenever the board runs.
  explicit I2cLog(Board& board) {
    board.i2c().add_message_listener([this](const I2cMessage& m) {
      if (on) messages.emplace_back(m.start, m.end, m.bytes);
    });
  }
  // Messages are dropped while this is false, so what the board does between the log's creation
  // and go_on() leaves no trace in it.
  bool on = false;
  std::vector<std::tuple<Cycles, Cycles, std::vector<uint8_t>>> messages;
};

// Runs `span` from now, and what happened.
Continuation go_on(Board& board, I2cLog& log, Cycles span) {
  Continuation c;
  // Words recorded before the moment are thrown away so that the uninterrupted board and the
  // restored one both start from an empty list.
  board.abb().clear_words();
  board.abb().record();
  log.messages.clear();
  log.on = true;
  // The result is not checked here: whether the board stopped, and why, is stored below and
  // compared like the rest.
  board.run_for(span);
  log.on = false;
  c.i2c = log.messages;
  board.abb().record(false);
  for (const auto& w : board.abb().words()) c.abb_words.emplace_back(w.time, w.word);
  // The UART logs are not cleared first, unlike the command words, so what they hold from before
  // the moment has to match after a restore too.
  c.modem = timed(board.modem().received());
  c.irda = timed(board.irda().received());
  c.glass = board.glass();
  const Machine& m = board.machine();
  const Counters& k = m.counters();
  c.instructions = k.instructions;
  c.irqs = k.irqs;
  c.fiqs = k.fiqs;
  c.cycles = k.cycles;
  c.pc = m.pc();
  c.cpsr = m.cpsr();
  c.ram.assign(m.ram(), m.ram() + kRamSize);
  c.console = board.console_text();
  c.stopped = board.stopped();
  c.report = board.stop_report().message;
  return c;
}

// Where two logs part, for a message that fits on a line.
template <class T>
std::string parting(const std::vector<T>& a, const std::vector<T>& b) {
  // Finds the first entry that differs, or the end of the shorter list. For {1,2,3} and {1,2} the
  // text is "they part at entry 2 of 3 and 2"; an empty text means the lists are equal.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) i++;
  if (i == a.size() && i == b.size()) return "";
  return "they part at entry " + std::to_string(i) + " of " + std::to_string(a.size()) + " and " +
         std::to_string(b.size());
}

// Compares field by field without stopping at the first difference, so one failure shows all the
// parts that went astray. The long lists go through parting(), which keeps a mismatch in SRAM from
// printing its whole contents.
void expect_same(const Continuation& a, const Continuation& b) {
  EXPECT_EQ(parting(a.modem, b.modem), "") << "the modem UART";
  EXPECT_EQ(parting(a.irda, b.irda), "") << "the IrDA UART";
  EXPECT_EQ(parting(a.abb_words, b.abb_words), "") << "the analog baseband's words";
  EXPECT_EQ(parting(a.i2c, b.i2c), "") << "the I2C messages";
  EXPECT_TRUE(a.glass == b.glass) << "the glass differs";
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.irqs, b.irqs);
  EXPECT_EQ(a.fiqs, b.fiqs);
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.cpsr, b.cpsr);
  EXPECT_EQ(parting(a.ram, b.ram), "") << "SRAM";
  EXPECT_EQ(a.console, b.console);
  EXPECT_EQ(a.stopped, b.stopped);
  EXPECT_EQ(a.report, b.report);
}

// A moment of the real image's run: what leads to it, then what holds there.
struct Moment {
  // `lead` is called once; the board then runs until `holds` is true, and the snapshot is taken at
  // that point.
  const char* what;
  std::function<void(Board&)> lead;
  std::function<bool(Board&)> holds;
};

// An empty `lead` means the moment is looked for from power-on. The ones that assert return void
// because ASSERT_TRUE leaves the function it stands in, here the lambda and not the test.
const Moment kMoments[] = {
    {"in the middle of a character the phone sends", [](Board&) {},
     [](Board& b) { return b.modem().uart().tx_fifo_level() > 0 && b.now() > 1_ms; }},
    {"in the middle of characters the host sends",
     [](Board& b) {
       ASSERT_TRUE(test::boot(b));
       // One frame is sent at once and another is set for 30 ms later, so host input both in
       // progress and scheduled comes into play.
       b.modem().send_frame(kConsoleDlci, "abcdefgh");
       b.modem().send_at(b.now() + 30_ms, encode_frame(kConsoleDlci, "later"));
     },
     [](Board& b) { return b.modem().uart().host_pending() == 5; }},
    {"in the middle of an I2C message", [](Board&) {},
     [](Board& b) { return b.now() > 100_ms && b.i2c().active(); }},
    {"in the middle of an SPI transfer",
     [](Board& b) {
       ASSERT_TRUE(test::boot(b));
       // Stops at a write to the SPI control register, from where `holds` needs to wait just until
       // the bus is busy.
       ASSERT_TRUE(b.run_until_write(kSpiBlock.base + SpiMaster::REG_CTRL, 6_s));
     },
     [](Board& b) { return b.spi().busy(); }},
    {"in the middle of an ADC conversion", [](Board& b) { ASSERT_TRUE(test::boot(b)); },
     [](Board& b) { return b.abb().adc_busy(); }},
    {"with a key held and its release to come",
     [](Board& b) {
       ASSERT_TRUE(test::boot(b));
       // The release is set 150 ms ahead and the board runs 40 ms, so about 110 ms are left at the
       // snapshot. The restore has to schedule that release again or the key would stay down.
       b.press_key(PhoneKey::KEY_5);
       b.release_key_at(b.now() + 150_ms, PhoneKey::KEY_5);
       b.run_for(40_ms);
     },
     [](Board&) { return true; }},
    {"while charging in constant current",
     [](Board& b) {
       ASSERT_TRUE(test::boot(b));
       b.plug_charger();
     },
     [](Board& b) { return b.battery().mode() == BatteryModel::Mode::ConstantCurrent; }},
    {"during a brown-out's drain",
     [](Board& b) {
       ASSERT_TRUE(test::boot(b));
       b.brown_out();
       b.run_for(200_us);
     },
     [](Board& b) { return b.abb().browning_out(); }},
};

TEST(Snapshot, ARestoredRunGoesOnAsTheRunThatWasNeverInterrupted) {
  for (const Moment& m : kMoments) {
    SCOPED_TRACE(m.what);
    Board board(firmware_image());
    m.lead(board);
    ASSERT_TRUE(board.run_until([&] { return m.holds(board); }, 12_s));
    // The state is taken twice by different routes: `snap` stays in memory for taking this board
    // back, and `file` goes through the written format to a new board.
    StateFile snap = board.snapshot();
    std::ostringstream file;
    board.save(file);

    I2cLog log(board);
    // This run, made without any restore, is the reference for both comparisons below.
    Continuation through = go_on(board, log, 1500_ms);
    std::istringstream in(file.str());
    // The new board is built from the image and the saved state alone and has never run, so
    // whatever the snapshot left out would show as a difference.
    std::unique_ptr<Board> fresh =
        Board::from_snapshot(firmware_image(), StateFile::read(in, StateFileKind::Snapshot), {});
    I2cLog fresh_log(*fresh);
    expect_same(go_on(*fresh, fresh_log, 1500_ms), through);
    // The same board, taken back to the moment (a checkpoint), goes on the same way again.
    board.restore(snap);
    expect_same(go_on(board, log, 1500_ms), through);
  }
}

TEST(Snapshot, AssemblyImagesGoOnAsWellWithAndWithoutFastForward) {
  for (const char* image : {"tick", "uart_rx", "i2c_lcd", "abb_events", "keypad_scan"}) {
    for (bool ff : {true, false}) {
      SCOPED_TRACE(std::string(image) + (ff ? " with fast-forward" : " without fast-forward"));
      BoardOptions o;
      o.machine.fast_forward = ff;
      Board board(test::test_image(image), o);
      // The extra 17 cycles put the snapshot off a whole millisecond, and input is sent 3 ms
      // before it.
      board.run_for(33_ms + 17);
      board.modem().send("hello");
      board.run_for(3_ms);
      StateFile snap = board.snapshot();
      I2cLog log(board);
      Continuation through = go_on(board, log, 300_ms);
      Machine::Options mo;
      mo.fast_forward = !ff;  // how idle loops are run is not part of the state
      auto other = Board::from_snapshot(test::test_image(image), snap, mo);
      I2cLog other_log(*other);
      expect_same(go_on(*other, other_log, 300_ms), through);
    }
  }
}

// Every mode's banked registers, SPSRs and the Thumb bit come back, whatever the engine.
TEST(Snapshot, KeepsEveryModesRegisters) {
  // Fills the banked registers with distinct values, takes them through a snapshot and reads them
  // on another board.
  Board board(firmware_image());
  ASSERT_TRUE(test::boot(board));
  Machine& m = board.machine();
  const uint32_t cpsr = m.cpsr();
  // The value goes up by one with each write, so registers swapped between modes would be noticed.
  uint32_t v = 0x10000000;
  for (uint32_t mode : Engine::kBankedModes) {
    // The low five bits of the CPSR select the mode, so set_reg() below reaches that mode's own
    // copies. On ARM just FIQ mode has its own r8 to r12; in the other modes these writes land in
    // the shared ones, and r13 and r14 are banked.
    m.set_cpsr((cpsr & ~0x1Fu) | mode);
    for (unsigned r = 8; r <= 14; r++) m.set_reg(r, v++);
  }
  m.set_cpsr(cpsr | kCpsrThumb);
  // The program counter is written with bit 0 set, 0x2000001F, and is expected back as 0x2000001E:
  // Thumb code lies on even addresses.
  for (unsigned r = 0; r < 16; r++) m.set_reg(r, 0x20000000 + 2 * r + (r == 15));
  StateFile snap = board.snapshot();
  auto other = Board::from_snapshot(firmware_image(), snap, {});
  for (unsigned r = 0; r < 16; r++) EXPECT_EQ(other->machine().reg(r), 0x20000000 + 2 * r);
  EXPECT_EQ(other->machine().cpsr(), cpsr | kCpsrThumb);
  for (uint32_t mode : Engine::kBankedModes)
    EXPECT_EQ(other->machine().banked_sp(mode), board.machine().banked_sp(mode)) << mode;
  // A second snapshot, taken from the restored board, must equal the first in each section, which
  // covers state the loops above do not read.
  StateFile again = other->snapshot();
  ASSERT_EQ(again.sections.size(), snap.sections.size());
  for (size_t i = 0; i < snap.sections.size(); i++)
    EXPECT_TRUE(again.sections[i] == snap.sections[i]) << snap.sections[i].name;
}

TEST(Snapshot, SavesSRAMInLittleMoreThanWhatDiffersFromItsFill) {
  Board board(firmware_image());
  ASSERT_TRUE(test::boot(board));
  // Counts the bytes that differ from the fill. A byte the program wrote with the fill's own value
  // is not counted.
  size_t used = 0;
  for (size_t i = 0; i < kRamSize; i++) used += board.machine().ram()[i] != kRamFill;
  const StateSection* sram = board.snapshot().find("sram");
  ASSERT_NE(sram, nullptr);
  EXPECT_LT(sram->bytes.size(), used + kRamSize / 64);
}

TEST(Snapshot, AnEventNoPartSavesMakesTheSaveFailNamingIt) {
  Board board(firmware_image());
  board.run_for(10_ms);
  // This event goes straight into the scheduler and belongs to no part that saves state. The board
  // is not run again, so it is still pending when the snapshot is taken, and the error must carry
  // the name given here.
  board.machine().scheduler().schedule_in(
      1000, [](Cycles) {}, "a test's probe");
  try {
    board.snapshot();
    FAIL() << "saved";
  } catch (const StateError& e) {
    EXPECT_NE(std::string(e.what()).find("scheduled by a test's probe"), std::string::npos)
        << e.what();
  }
}

// A part that saves its event and forgets to make it again is caught by the restore.
class Forgetful final : public StatePart {
 public:
  // Schedules one event at once, so that there is something pending for save() to write.
  explicit Forgetful(Scheduler& s) : sched_(s) {
    id_ = s.schedule_in(
        5000, [](Cycles) {}, "forgetful");
  }
  void save(StateWriter& w) const override { w.event(sched_, id_); }
  void restore(StateReader& r) override {
    // Reads what save() wrote, a flag and then two 64-bit values, but schedules nothing. The
    // values must still be consumed, since bytes left over in a section are an error of their own.
    if (r.boolean()) {
      r.u64();
      r.u64();
    }
  }
  void reset() override {}

 private:
  Scheduler& sched_;
  EventId id_;
};

TEST(Snapshot, AnEventAPartForgetsToMakeAgainFailsTheRestore) {
  Board board(firmware_image());
  // The machine is handed the part by reference, so it has to stay alive while the board is saved
  // or restored.
  Forgetful f(board.machine().scheduler());
  board.machine().add_state_part("forgetful", f);
  StateFile snap = board.snapshot();
  Board other(firmware_image());
  Forgetful g(other.machine().scheduler());
  // The second board needs a part of the same name, or the restore would fail for a section it
  // does not know and not for the missing event.
  other.machine().add_state_part("forgetful", g);
  EXPECT_THROW(other.restore(snap), SnapshotError);
  // A restore that fails leaves the board stopped, so it cannot run on from a half-restored state.
  EXPECT_TRUE(other.stopped());
}

// A reset device saves what a new one saves.
TEST(Snapshot, AResetDeviceIsAsNew) {
  Board used(firmware_image());
  ASSERT_TRUE(test::boot(used));
  // A key press still to come, a plugged charger and an I2C message under way give the devices
  // state that a reset has to remove.
  used.press_key_at(used.now() + 1_s, PhoneKey::KEY_1);
  used.plug_charger();
  ASSERT_TRUE(used.run_until([&] { return used.i2c().active(); }, 1_s));
  Board fresh(firmware_image());
  Bus& bus = used.machine().bus();
  // Resets the devices the bus lists by name; the three calls after the loop reset the interrupt
  // handler, the LCD and the analog baseband directly.
  for (const std::string& name : bus.device_names()) bus.find(name)->reset();
  used.inth().reset();
  used.lcd().reset();
  used.abb().reset();
  StateFile a = used.snapshot(), b = fresh.snapshot();
  for (const auto& s : b.sections) {
    // These sections belong to parts that get no reset here and keep what the run left in them, so
    // they are not compared.
    if (s.name == "machine" || s.name == "cpu" || s.name == "sram" || s.name == "host" ||
        s.name == "battery")
      continue;
    SCOPED_TRACE(s.name);
    ASSERT_NE(a.find(s.name), nullptr);
    EXPECT_EQ(parting(a.find(s.name)->bytes, s.bytes), "");
  }
}

// From a checkpoint to any instruction, for a step back: the stop is exact wherever it falls
// in a block, and the same every time.
TEST(Snapshot, FromACheckpointToAnyInstructionTheSameEveryTime) {
  Board board(firmware_image());
  ASSERT_TRUE(test::boot(board));
  const StateFile checkpoint = board.snapshot();
  const uint64_t start = board.machine().counters().instructions;
  // The distances go from the very next instruction to 300000 further on, to vary where the stop
  // falls in a block.
  for (uint64_t ahead : {1ull, 777ull, 2500ull, 300000ull}) {
    SCOPED_TRACE(ahead);
    std::vector<StateSection> first;
    for (int round = 0; round < 2; round++) {
      // Both rounds start from the same checkpoint. The first supplies the reference and the
      // second is compared with it.
      board.restore(checkpoint);
      Machine& m = board.machine();
      // Condition means that the instruction count was reached within the 1 s limit.
      ASSERT_EQ(m.run_to_instruction(start + ahead, 1_s), RunResult::Condition);
      EXPECT_EQ(m.counters().instructions, start + ahead);
      EXPECT_TRUE(m.off_boundary());
      std::vector<StateSection> s = board.snapshot().sections;
      // The machine section is left out of the comparison between rounds; the instruction count is
      // checked directly above.
      std::erase_if(s, [](const StateSection& x) { return x.name == "machine"; });
      if (round == 0) first = s;
      ASSERT_EQ(s.size(), first.size());
      for (size_t i = 0; i < s.size(); i++) EXPECT_TRUE(s[i] == first[i]) << s[i].name;
    }
  }
}

// ---- files that are not right -----------------------------------------------------------------

std::string what_restoring(Board& board, const std::vector<uint8_t>& bytes) {
  // Parsing and restoring share one try, so a refusal by either comes back as its message.
  // "restored" stands for success, which lets callers compare plain strings.
  try {
    board.restore(StateFile::parse(bytes.data(), bytes.size(), StateFileKind::Snapshot));
  } catch (const SnapshotError& e) {
    return e.what();
  }
  return "restored";
}

TEST(Snapshot, RefusesFilesThatAreNotWholeAndRightSayingWhy) {
  Board board(firmware_image());
  board.run_for(300_ms);
  const StateFile good = board.snapshot();
  const std::vector<uint8_t> bytes = good.bytes();
  // Changes the state and writes the file out anew, so the result is well formed and must be
  // refused for its content. flipped() changes the finished bytes instead, and such a file must be
  // called corrupt.
  auto with = [&](const std::function<void(StateFile&)>& change) {
    StateFile f = good;
    change(f);
    return f.bytes();
  };
  auto flipped = [&](size_t at) {
    std::vector<uint8_t> b = bytes;
    // The exclusive or inverts one bit, so the byte differs whatever it was before.
    b[at] ^= 0x40;
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    const char* says;
  };
  const Case cases[] = {
      {"empty", {}, "not a velmora-emu snapshot"},
      {"cut in the header", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20), "truncated"},
      {"cut in a section", std::vector<uint8_t>(bytes.begin(), bytes.end() - 100),
       "truncated in section"},
      {"a byte flipped at the end", flipped(bytes.size() - 1), "is corrupt"},
      {"a byte flipped in the middle", flipped(bytes.size() / 2), "is corrupt"},
      {"another format version",
       [&] {
         std::vector<uint8_t> b = bytes;
         // The byte is changed in the finished file, yet the message must name the version and not
         // call the file corrupt.
         b[8] = 99;
         return b;
       }(),
       "format version 99"},
      {"a recording",
       [&] {
         StateFile f = good;
         f.kind = StateFileKind::Recording;
         return f.bytes();
       }(),
       "a recording, not a snapshot"},
      {"another image", with([](StateFile& f) { f.image_hash ^= 1; }), "taken of another image"},
      {"a part this board lacks", with([](StateFile& f) {
         f.sections.push_back({"frobnicator", {1, 2, 3}});
       }),
       "section 'frobnicator' is of a part this board does not have"},
      {"a part missing", with([](StateFile& f) {
         std::erase_if(f.sections, [](const StateSection& s) { return s.name == "keypad"; });
       }),
       "no section 'keypad'"},
      {"a section too short", with([](StateFile& f) {
         // One byte less in a section must be reported as truncated, and one byte more, in the rtc
         // case below, as left over: a part has to read exactly what was saved.
         for (auto& s : f.sections)
           if (s.name == "timer2") s.bytes.pop_back();
       }),
       "section 'timer2': truncated"},
      {"a section too long", with([](StateFile& f) {
         for (auto& s : f.sections)
           if (s.name == "rtc") s.bytes.push_back(0);
       }),
       "section 'rtc': 1 bytes left over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new board, so a refused restore cannot influence the next one.
    Board other(firmware_image());
    std::string said = what_restoring(other, c.file);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  Board other(firmware_image());
  // The unchanged bytes are accepted, which shows that the refusals above come from the changes
  // made to them.
  EXPECT_EQ(what_restoring(other, bytes), "restored");
}

TEST(Snapshot, RefusesABoardMadeWithOtherOptionsNamingTheOption) {
  Board board(firmware_image());
  const StateFile snap = board.snapshot();
  BoardOptions o;
  // The one option that differs from the snapshot's board, which was made with the default 3800
  // mV; the message must give both values.
  o.battery_mv = 3700;
  Board other(firmware_image(), o);
  try {
    other.restore(snap);
    FAIL() << "restored";
  } catch (const SnapshotError& e) {
    EXPECT_NE(std::string(e.what()).find("--battery 3800mV in the snapshot, 3700mV on this board"),
              std::string::npos)
        << e.what();
  }
  // The options can be read from the snapshot itself, without a board to restore it to.
  EXPECT_EQ(Board::options_of(snap).battery_mv, 3800);
}

TEST(Snapshot, RefusesAnotherImage) {
  Board board(test::test_image("tick"));
  const StateFile snap = board.snapshot();
  Board other(firmware_image());
  EXPECT_THROW(other.restore(snap), SnapshotError);
}

}  // namespace
}  // namespace velmora::emu
