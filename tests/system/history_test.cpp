// Going back in time under the debugger: checkpoints as the run goes forward, steps and runs
// backwards to the moments a forward run passed, and forward again to the same run.
#include "emulator/debug/history.h"

#include <gtest/gtest.h>

#include "tests/system/boot_support.h"

namespace velmora::emu::test {
namespace {

// What a person at the debugger sees of a moment.
struct Seen {
  Cycles cycle;
  uint64_t instructions;
  std::array<uint32_t, 17> regs;
  uint32_t ram_crc;
  bool operator==(const Seen&) const = default;
};

Seen seen(const Machine& m) {
  Seen s{m.now(), m.counters().instructions, {}, 0};
  for (unsigned r = 0; r < 16; r++) s.regs[r] = m.reg(r);
  s.regs[16] = m.cpsr();
  s.ram_crc = crc32_of(m.ram(), kRamSize);
  return s;
}

std::ostream& operator<<(std::ostream& o, const Seen& s) {
  return o << "cycle " << s.cycle << ", " << s.instructions << " instructions, pc 0x" << std::hex
           << s.regs[15] << std::dec;
}

std::vector<std::pair<Cycles, uint8_t>> sent(Board& board) {
  std::vector<std::pair<Cycles, uint8_t>> out;
  for (const auto& b : board.modem().received()) out.emplace_back(b.time, b.byte);
  return out;
}

const std::function<bool()> kNotInterrupted = [] { return false; };

// The booted phone under a history, with traffic on the console channel from outside: a frame
// between every few slices of a forward run, as the UART host ends bring them.
struct Session {
  Board board{firmware_image()};
  Machine& m = board.machine();
  std::unique_ptr<History> history;
  int slices = 0;
  std::function<void()> traffic = [this] {
    if (++slices % 3 == 0) board.modem().send_frame(kConsoleDlci, "tick " + std::to_string(slices));
  };
  explicit Session(History::Policy policy = {}) {
    EXPECT_TRUE(boot_from_snapshot(board));
    history = std::make_unique<History>(board, policy);
  }
  DebugStop resume() { return history->resume(10_ms, kNotInterrupted, traffic); }
};

TEST(History, StepsBackThroughTheMomentsStepsForwardPassedAndForwardAgain) {
  Session s;
  const uint32_t at = s.m.symbol("velmora::sercomm_drv_rx_char(unsigned char)");
  s.m.add_breakpoint(at);
  s.board.modem().send_frame(kConsoleDlci, "x");
  ASSERT_EQ(s.resume().why, DebugStop::Why::breakpoint);
  s.m.remove_breakpoint(at);
  std::vector<Seen> forward{seen(s.m)};
  for (int i = 0; i < 300; i++) {
    ASSERT_EQ(s.history->step().why, DebugStop::Why::step);
    forward.push_back(seen(s.m));
  }
  for (int i = int(forward.size()) - 2; i >= 0; i--) {
    ASSERT_EQ(s.history->reverse_step().why, DebugStop::Why::step);
    ASSERT_EQ(seen(s.m), forward[size_t(i)]) << "step back " << forward.size() - 1 - size_t(i);
    EXPECT_TRUE(s.history->in_past());
  }
  for (size_t i = 1; i < forward.size(); i++) {
    ASSERT_EQ(s.history->step().why, DebugStop::Why::step);
    ASSERT_EQ(seen(s.m), forward[i]) << "step forward " << i;
  }
  EXPECT_FALSE(s.history->in_past());
}

TEST(History, RunsBackToEachEarlierBreakpointHitThenToTheStart) {
  Session s;
  const uint32_t at = s.m.symbol("velmora::velmora_timers_update()");
  s.m.add_breakpoint(at);
  std::vector<Seen> hits;
  for (int i = 0; i < 4; i++) {
    ASSERT_EQ(s.resume().why, DebugStop::Why::breakpoint);
    hits.push_back(seen(s.m));
  }
  const std::vector<std::pair<Cycles, uint8_t>> bytes = sent(s.board);
  for (int i = 2; i >= 0; i--) {
    ASSERT_EQ(s.history->reverse_resume(kNotInterrupted).why, DebugStop::Why::breakpoint);
    EXPECT_EQ(seen(s.m), hits[size_t(i)]);
  }
  // Before the first hit: only the start of the history, where it says so and stays.
  DebugStop stop = s.history->reverse_resume(kNotInterrupted);
  for (int more = 0; stop.why == DebugStop::Why::breakpoint && more < 100; more++)
    stop = s.history->reverse_resume(kNotInterrupted);
  ASSERT_EQ(stop.why, DebugStop::Why::history_start);
  const History::Facts f = s.history->facts();
  EXPECT_EQ(s.m.counters().instructions, f.start_instructions);
  EXPECT_EQ(s.history->reverse_resume(kNotInterrupted).why, DebugStop::Why::history_start);
  EXPECT_EQ(s.history->reverse_step().why, DebugStop::Why::history_start);
  EXPECT_EQ(s.m.counters().instructions, f.start_instructions);
  // Forward again: the same hits at the same moments, with the inputs given back as they came.
  for (size_t i = 0; i < hits.size(); i++) {
    ASSERT_EQ(s.resume().why, DebugStop::Why::breakpoint);
    EXPECT_EQ(seen(s.m), hits[i]);
  }
  EXPECT_EQ(sent(s.board), bytes);
}

// An input given at each stop of a breakpoint in the tick's handler (where an event or the
// next interrupt may be due as it stops): going forward through the past, each of those stops
// comes again, with its input given after it.
TEST(History, ABreakpointStopWithAnInputStopsAgainInThePast) {
  Session s;
  const uint32_t at = s.m.symbol("velmora::keypad_poll()");
  s.m.add_breakpoint(at);
  std::vector<Seen> hits;
  for (int i = 0; i < 8; i++) {
    ASSERT_EQ(s.resume().why, DebugStop::Why::breakpoint);
    hits.push_back(seen(s.m));
    const uint32_t ticks = 1000 + uint32_t(i);  // the debugger's write
    s.m.write_ram(s.m.symbol("velmora::jiffies"), &ticks, sizeof ticks);
  }
  for (;;) {
    const DebugStop stop = s.history->reverse_resume(kNotInterrupted);
    if (stop.why == DebugStop::Why::history_start) break;
    ASSERT_EQ(stop.why, DebugStop::Why::breakpoint);
  }
  for (size_t i = 0; i < hits.size(); i++) {
    ASSERT_EQ(s.resume().why, DebugStop::Why::breakpoint);
    EXPECT_EQ(seen(s.m), hits[i]) << "stop " << i;
  }
}

// Who last wrote the tick count: backwards to just after the store that changed it; one step
// back is before it. Forwards, the run stops before the store.
TEST(History, AWatchpointStopsBackwardsAfterTheLastStoreAndForwardsBeforeTheNext) {
  Session s;
  const uint32_t jiffies = s.m.symbol("velmora::jiffies");
  s.history->resume(
      10_ms, [n = 0]() mutable { return ++n > 5; }, s.traffic);
  ASSERT_TRUE(s.m.add_watchpoint(WatchKind::write, jiffies, 4));
  const uint32_t now = s.m.read32(jiffies);
  DebugStop stop = s.history->reverse_resume(kNotInterrupted);
  ASSERT_EQ(stop.why, DebugStop::Why::watch);
  EXPECT_EQ(stop.watch_kind, WatchKind::write);
  EXPECT_EQ(stop.watch_addr, jiffies);
  EXPECT_EQ(s.m.read32(jiffies), now);
  ASSERT_EQ(s.history->reverse_step().why, DebugStop::Why::step);
  EXPECT_EQ(s.m.read32(jiffies), now - 1) << "one instruction back is before the store";
  const Seen before_store = seen(s.m);

  // Forward from further back: the run stops before that same store.
  s.history->reverse_step();
  s.history->reverse_step();
  stop = s.resume();
  ASSERT_EQ(stop.why, DebugStop::Why::watch);
  EXPECT_EQ(seen(s.m), before_store);
  ASSERT_EQ(s.history->step().why, DebugStop::Why::step);
  EXPECT_EQ(s.m.read32(jiffies), now);
}

// Gone back to the start and run forward again, the phone sends the same bytes at the same
// cycles as a run that never went back, and the inputs come back at their moments; from the
// present on the run is live again.
TEST(History, ForwardAfterGoingBackIsTheSameRun) {
  Session s;
  Board reference(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(reference));
  int slices = 0;
  auto reference_traffic = [&] {
    if (++slices % 3 == 0)
      reference.modem().send_frame(kConsoleDlci, "tick " + std::to_string(slices));
  };
  for (int i = 0; i < 31; i++) {
    s.history->resume(
        10_ms, [] { return true; }, s.traffic);  // one slice
    if (i == 30) break;
    reference.run_for(10_ms);
    reference_traffic();
  }
  // Back to the start (nothing to stop at on the way), then forward: the present again, and
  // beyond it.
  ASSERT_EQ(s.history->reverse_resume(kNotInterrupted).why, DebugStop::Why::history_start);
  EXPECT_TRUE(s.history->in_past());
  int more = 0;
  s.history->resume(
      10_ms, [&] { return !s.history->in_past() && ++more > 20; }, s.traffic);
  EXPECT_FALSE(s.history->in_past());
  for (int i = 0; i <= 20; i++) {
    reference.run_for(10_ms);
    reference_traffic();
  }
  reference.run_for(s.board.now() - reference.now());
  EXPECT_EQ(s.board.now(), reference.now());
  EXPECT_EQ(sent(s.board), sent(reference));
  EXPECT_EQ(s.board.console_text(), reference.console_text());
}

TEST(History, CheckpointsThinAsTheyAgeAndStayWithinTheBound) {
  History::Policy policy;
  policy.every = 10_ms;
  policy.recent = 8;
  policy.density = 4;
  Session s(policy);
  for (int i = 0; i < 300; i++)
    s.history->resume(
        10_ms, [] { return true; }, s.traffic);
  History::Facts f = s.history->facts();
  // 300 stops at 10 ms: the newest 8, then spaced by their age.
  EXPECT_LT(f.checkpoints, 40u);
  EXPECT_GT(f.checkpoints, 8u);
  const Cycles start = f.start;

  // A bound of a few checkpoints' size: the oldest go, and the history starts later.
  policy.memory_bound = 4 * f.bytes / f.checkpoints;
  Session small(policy);
  for (int i = 0; i < 100; i++)
    small.history->resume(
        10_ms, [] { return true; }, small.traffic);
  f = small.history->facts();
  EXPECT_LE(f.bytes, policy.memory_bound);
  EXPECT_GT(f.start, start);
  EXPECT_EQ(small.history->reverse_resume(kNotInterrupted).why, DebugStop::Why::history_start);
  EXPECT_EQ(small.m.counters().instructions, f.start_instructions);
  EXPECT_EQ(small.board.now(), f.start);
}

}  // namespace
}  // namespace velmora::emu::test

namespace velmora::emu::test {
namespace {

// Back from a fault: the instructions before it as they were, and forward again the same
// fault at the same instruction with the same report.
TEST(History, BackFromAFaultAndForwardMeetsItAgain) {
  Board board(test_image("bus_error"));
  Machine& m = board.machine();
  History history(board);
  ASSERT_EQ(history.resume(10_ms, kNotInterrupted, nullptr).why, DebugStop::Why::ended);
  const StopReport fault = board.stop_report();
  const uint64_t at = m.counters().instructions;
  ASSERT_EQ(fault.kind, StopKind::BusError);
  DebugStop stop = history.reverse_step();
  for (int i = 0; i < 3 && (stop.why == DebugStop::Why::ended || m.pc() != fault.pc); i++)
    stop = history.reverse_step();
  ASSERT_EQ(stop.why, DebugStop::Why::step) << board.stop_report().text();
  EXPECT_FALSE(m.stopped());
  EXPECT_EQ(m.pc(), m.symbol("peripheral_read")) << "before the load that faults";
  EXPECT_LT(m.counters().instructions, at);
  EXPECT_EQ(history.step().why, DebugStop::Why::ended);
  EXPECT_EQ(board.stop_report().kind, fault.kind);
  EXPECT_EQ(board.stop_report().address, fault.address);
  EXPECT_EQ(board.stop_report().pc, fault.pc);
  // (The run that met it first counted the rest of the faulting load's block, which the step
  // does not reach.)
  EXPECT_LE(m.counters().instructions, at);
  ASSERT_EQ(history.reverse_step().why, DebugStop::Why::step);
  EXPECT_EQ(history.resume(10_ms, kNotInterrupted, nullptr).why, DebugStop::Why::ended);
  EXPECT_EQ(board.stop_report().kind, fault.kind);
}

}  // namespace
}  // namespace velmora::emu::test
