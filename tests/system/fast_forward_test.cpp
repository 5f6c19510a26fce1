// Idle fast-forward, device events handled inside the engine's run and a debugger that waits
// for a breakpoint change how long a run takes on the host, never what happens in it: the same
// scenario either way gives the same bytes at the same cycles and the same machine state.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>

#include "emulator/observe/coverage.h"
#include "emulator/observe/profiler.h"
#include "emulator/observe/waveform.h"
#include "tests/system/support.h"

namespace velmora::emu {
namespace {

struct Outcome {
  std::vector<std::pair<Cycles, uint8_t>> modem;
  std::vector<std::pair<Cycles, uint8_t>> irda;
  uint64_t instructions, irqs, fiqs;
  Cycles skipped;
  uint32_t pc, cpsr;
  std::vector<uint8_t> ram;
  bool faulted;
  std::vector<std::pair<Cycles, Cycles>> i2c_messages;  // start and end on the wire
  Glass glass;
  std::vector<std::pair<Cycles, uint16_t>> abb_words;  // TWL3025 command words, when they ended
  unsigned yields = 0;  // runs that gave control back before their end
};

// What every pair of runs here must share: the modem's bytes with their cycles, the counts,
// the processor, SRAM, the LCD's messages, the glass and the TWL3025's words.
void expect_same_run(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.modem, b.modem);
  EXPECT_EQ(a.instructions, b.instructions);
  EXPECT_EQ(a.irqs, b.irqs);
  EXPECT_EQ(a.pc, b.pc);
  EXPECT_EQ(a.cpsr, b.cpsr);
  EXPECT_TRUE(a.ram == b.ram) << "SRAM differs";
  EXPECT_EQ(a.i2c_messages, b.i2c_messages);
  EXPECT_TRUE(a.glass == b.glass) << "the glass differs";
  EXPECT_EQ(a.abb_words, b.abb_words);
}

std::vector<std::pair<Cycles, uint8_t>> bytes(const std::vector<TimedByte>& v) {
  std::vector<std::pair<Cycles, uint8_t>> out;
  for (const auto& b : v) out.emplace_back(b.time, b.byte);
  return out;
}

// watched: every span run with a condition to check (that never holds), so the machine ends
// its slices at every event instead of handling events inside them. observed: a waveform of
// every signal, a profile and (for an image with line tables) coverage watch the run.
// debugged: a breakpoint waits where the image never goes (erased flash), as a debugger leaves
// one. yielding: every run gives control back after a millisecond of wall time, and is run
// again for what is left of its span.
Outcome run_scenario(const std::string& image, bool fast_forward, bool watched = false,
                     bool observed = false, bool debugged = false, bool yielding = false) {
  BoardOptions opts;
  opts.machine.fast_forward = fast_forward;
  if (yielding) opts.machine.yield_after = std::chrono::milliseconds(1);
  Board board(image, opts);
  std::ostringstream trace;
  std::optional<Waveform> waveform;
  std::optional<Profiler> profiler;
  std::optional<Coverage> coverage;
  std::unique_ptr<Coverage::Watch> coverage_watch;
  // Every block shown to an observer, whatever the image's symbols.
  struct Counting : RunObserver {
    uint64_t blocks = 0;
    void block(uint32_t, uint32_t, bool, Cycles, Cycles) override { blocks++; }
  } counting;
  if (observed) {
    waveform.emplace(board, trace, Waveform::Options{});
    board.machine().add_run_observer(counting, true);
    try {
      profiler.emplace(board.machine());
    } catch (const ProfileError&) {  // no function symbols
    }
    try {
      coverage.emplace(*board.machine().elf());
      coverage_watch = coverage->watch(board.machine());
    } catch (const LineTableError&) {
    }
  }
  if (debugged) board.machine().add_breakpoint(0x1F0000);
  unsigned yields = 0;
  auto run = [&](Cycles span) {
    const Cycles end = board.now() + span;
    for (;;) {
      if (watched)
        board.run_until([] { return false; }, end - board.now());
      else
        board.run_for(end - board.now());
      if (board.now() >= end || board.stopped()) break;
      yields++;
    }
  };
  std::vector<std::pair<Cycles, Cycles>> i2c;
  board.i2c().add_message_listener([&](const I2cMessage& m) { i2c.emplace_back(m.start, m.end); });
  board.abb().record();
  board.press_key_at(100_ms, PhoneKey::KEY_5);
  board.release_key_at(160_ms, PhoneKey::KEY_5);
  run(30_ms);
  board.modem().send("hello");
  board.plug_charger();
  run(200_ms);
  board.modem().send_frame(10, "abc");
  run(270_ms);
  if (observed) {
    board.machine().remove_run_observer(counting);
    EXPECT_GT(counting.blocks, 100u);
  }
  const Machine& m = board.machine();
  const Counters& c = m.counters();
  std::vector<std::pair<Cycles, uint16_t>> words;
  for (const auto& w : board.abb().words()) words.emplace_back(w.time, w.word);
  return {bytes(board.modem().received()),
          bytes(board.irda().received()),
          c.instructions,
          c.irqs,
          c.fiqs,
          c.idle_skipped,
          m.pc(),
          m.cpsr(),
          std::vector<uint8_t>(m.ram(), m.ram() + kRamSize),
          board.stopped(),
          i2c,
          board.glass(),
          words,
          yields};
}

TEST(FastForward, GivesTheSameBytesAtTheSameCyclesAndTheSameState) {
  struct Case {
    std::string image;
    bool idles;  // spends its time in a provable idle loop
    bool draws;  // sends I2C messages to the LCD
    int talks;   // sends command words to the analog baseband (-1: either)
  };
  const Case cases[] = {
      {test::firmware_image(), true, true, -1},
      {test::test_image("tick"), true, false, 0},
      {test::test_image("uart_rx"), true, false, 0},
      {test::test_image("count_loop"), false, false, 0},
      {test::test_image("i2c_lcd"), true, true, 0},
      {test::test_image("abb_events"), true, false, 1},  // the charger event read over SPI
      {test::test_image("keypad_scan"), true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    Outcome fast = run_scenario(c.image, true);
    Outcome slow = run_scenario(c.image, false);
    EXPECT_FALSE(fast.faulted);
    expect_same_run(fast, slow);
    EXPECT_EQ(fast.irda, slow.irda);
    EXPECT_EQ(fast.fiqs, slow.fiqs);
    EXPECT_EQ(!fast.i2c_messages.empty(), c.draws);
    if (c.talks >= 0) {
      EXPECT_EQ(!fast.abb_words.empty(), c.talks == 1);
    }
    EXPECT_EQ(slow.skipped, 0u);
    if (c.idles) {
      EXPECT_GT(fast.skipped, 250_ms) << "most of the run is idle";
    } else {
      EXPECT_EQ(fast.skipped, 0u) << "a loop that moves memory is not idle";
    }
  }
}

// The picture of the i2c_lcd image goes out in I2C messages, each waited for by polling the
// master's busy bit, a quiet read: the polls wait for the message's events as an idle loop
// does, and reach the end at the same cycle. A recorded device keeps every poll in its log.
TEST(FastForward, ALoopPollingABusyBitWaitsForTheEventThatClearsIt) {
  struct Run {
    Cycles done_at, skipped;
    std::vector<Access> log;
  };
  auto run = [](bool fast_forward, bool record) {
    BoardOptions opts;
    opts.machine.fast_forward = fast_forward;
    Board board(test::test_image("i2c_lcd"), opts);
    if (record) board.record("i2c");
    Machine& m = board.machine();
    EXPECT_EQ(m.run_to(m.symbol("done"), 50_ms), RunResult::Condition);
    return Run{m.now(), m.counters().idle_skipped, board.access_log("i2c")};
  };
  Run fast = run(true, false), slow = run(false, false);
  EXPECT_EQ(fast.done_at, slow.done_at);
  EXPECT_GT(fast.skipped, fast.done_at / 2) << "most of the drawing waits for the wire";

  Run fast_recorded = run(true, true), slow_recorded = run(false, true);
  EXPECT_EQ(fast_recorded.done_at, slow.done_at);
  ASSERT_EQ(fast_recorded.log.size(), slow_recorded.log.size());
  for (size_t i = 0; i < fast_recorded.log.size(); i++) {
    const Access &a = fast_recorded.log[i], &b = slow_recorded.log[i];
    ASSERT_TRUE(a.time == b.time && a.address == b.address && a.write == b.write &&
                a.value == b.value)
        << "access " << i;
  }
}

// With nothing to watch, the machine handles device events at the block boundary inside the
// engine's run; with a condition to check it ends the slice there instead. Both are the same
// run.
TEST(FastForward, EventsHandledInsideASliceGiveTheSameRunAsBetweenSlices) {
  for (const std::string& image :
       {test::firmware_image(), test::test_image("uart_rx"), test::test_image("i2c_lcd")}) {
    SCOPED_TRACE(image);
    Outcome inside = run_scenario(image, true, false);
    Outcome between = run_scenario(image, true, true);
    expect_same_run(inside, between);
  }
}

// A breakpoint is an engine hook on one instruction; the machine still ends its slices at
// block boundaries of its own, and each must resume exactly where it ended (the engine, with
// such a hook in place, once left its program counter at the start of an earlier block: the
// image ran a stretch twice and crashed within 25 ms).
TEST(FastForward, ABreakpointNeverReachedChangesNothingInTheRun) {
  for (const std::string& image : {test::firmware_image(), test::test_image("uart_rx"),
                                   test::test_image("i2c_lcd"), test::test_image("keypad_scan")}) {
    SCOPED_TRACE(image);
    for (bool watched : {false, true}) {
      SCOPED_TRACE(watched ? "ending its slices at every event" : "events inside the slices");
      Outcome free = run_scenario(image, false, watched);
      Outcome debugged = run_scenario(image, false, watched, false, true);
      EXPECT_FALSE(debugged.faulted);
      expect_same_run(free, debugged);
      EXPECT_EQ(free.irda, debugged.irda);
    }
  }
}

// A run that gives control back for its wall time ends its slice at a block boundary, as an
// event does, and the next goes on from there: the same run.
TEST(FastForward, RunsThatGiveControlBackForTheirWallTimeMakeTheSameRun) {
  for (const std::string& image :
       {test::firmware_image(), test::test_image("uart_rx"), test::test_image("count_loop")}) {
    SCOPED_TRACE(image);
    for (bool fast : {true, false}) {
      Outcome whole = run_scenario(image, fast);
      Outcome yielding = run_scenario(image, fast, false, false, false, true);
      expect_same_run(whole, yielding);
      EXPECT_EQ(whole.irda, yielding.irda);
      if (!fast) {
        EXPECT_GT(yielding.yields, 0u) << "no run gave control back";
      }
    }
  }
}

// Waveforms, profiles and coverage only watch: a run with all of them attached gives the same
// bytes at the same cycles, the same fast-forward and the same state as one without.
TEST(FastForward, ObserversLeaveTheRunAsItIs) {
  for (const std::string& image :
       {test::firmware_image(), test::test_image("uart_rx"), test::test_image("i2c_lcd"),
        test::test_image("abb_events"), test::test_image("keypad_scan"),
        test::test_image("count_loop"), test::test_image("shares")}) {
    for (bool fast_forward : {true, false}) {
      SCOPED_TRACE(image + (fast_forward ? "" : ", no fast-forward"));
      Outcome plain = run_scenario(image, fast_forward);
      Outcome seen = run_scenario(image, fast_forward, false, true);
      expect_same_run(plain, seen);
      EXPECT_EQ(plain.irda, seen.irda);
      EXPECT_EQ(plain.fiqs, seen.fiqs);
      EXPECT_EQ(plain.skipped, seen.skipped);
      EXPECT_EQ(plain.faulted, seen.faulted);
    }
  }
}

// However long the span, a run gives control back after its wall time.
TEST(FastForward, ALongRunGivesControlBackAfterItsWallTime) {
  BoardOptions opts;
  opts.machine.fast_forward = false;
  opts.machine.yield_after = std::chrono::milliseconds(20);
  Board board(test::test_image("selfmod"), opts);
  Machine& m = board.machine();
  Cycles before = 0;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(m.run_for(1000_s), RunResult::Yielded);
    EXPECT_GT(m.now(), before) << "each run goes on from the last";
    EXPECT_LT(m.now(), 1_s);
    before = m.now();
  }
  EXPECT_EQ(m.step(), RunResult::Condition) << "a step never gives control back";
}

// A loop whose registers repeat at its head while it counts in SRAM is disproved at every look,
// and a look costs a store watch. The fast-forward looks at it again less and less often (a
// rest that doubles, up to a second or so, instead of a look at every tick), and still finds the
// idle loop that follows it.
TEST(FastForward, ABusyLoopThatLooksIdleIsLookedAtLessAndLessOften) {
  Board busy(test::test_image("count_loop"));
  busy.run_for(10_s);
  EXPECT_EQ(busy.read_symbol32("ticks"), 1000u);
  EXPECT_GT(busy.machine().fast_forward_looks(), 0u);
  EXPECT_LT(busy.machine().fast_forward_looks(), 200u) << "about five a tick without the rests";

  Board board(test::test_image("busy_then_idle"));
  ASSERT_TRUE(board.run_for(5_s));
  EXPECT_GT(board.read_symbol32("counter"), 500000u) << "the busy loop ran";
  EXPECT_EQ(board.machine().counters().idle_skipped, 0u);
  const Cycles idle_from = board.now();
  ASSERT_TRUE(board.run_for(3_s));
  // However long the busy loop went on, the rest after its last disproof ends within about
  // 1.3 s.
  EXPECT_GT(board.machine().counters().idle_skipped, 1500_ms) << "the idle loop is skipped";
  EXPECT_EQ(board.read_symbol32("ticks"), 800u);
  EXPECT_EQ(board.now(), idle_from + 3_s);
}

TEST(FastForward, TheBusyLoopStillProducesItsBytes) {
  Board board(test::test_image("count_loop"));
  board.run_for(100_ms);
  EXPECT_GE(board.modem().received().size(), 3u);
  EXPECT_GE(board.read_symbol32("ticks"), 9u);
}

}  // namespace
}  // namespace velmora::emu
