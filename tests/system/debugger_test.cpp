// Breakpoints and steps on the machine, as a debugger drives them: where a run stops, where the
// next one goes on, and that a run under the debugger is the run without it.
#include <gtest/gtest.h>

#include "tests/system/support.h"

namespace velmora::emu {
namespace {

using test::firmware_image;
using test::test_image;

// What a run leaves that a debugger could disturb.
struct Trace {
  std::vector<std::pair<Cycles, uint8_t>> modem;
  uint64_t instructions, irqs;
  uint32_t pc, cpsr;
  std::vector<uint8_t> ram;

  static Trace of(Board& board) {
    Trace t;
    for (const auto& b : board.modem().received()) t.modem.emplace_back(b.time, b.byte);
    const Machine& m = board.machine();
    t.instructions = m.counters().instructions;
    t.irqs = m.counters().irqs;
    t.pc = m.pc();
    t.cpsr = m.cpsr();
    t.ram.assign(m.ram(), m.ram() + kRamSize);
    return t;
  }
  bool operator==(const Trace&) const = default;
};

// Breakpoints in the main loop (ARM code in flash), in the tick's handler (Thumb code in
// flash) and in the interrupt dispatcher (ARM code in SRAM), each hit again and again: the
// board does what it does without them, byte for byte and cycle for cycle.
TEST(Debugger, BreakpointsHitAgainAndAgainLeaveTheRunAsItWas) {
  const Cycles span = 300_ms;
  BoardOptions opts;
  opts.machine.fast_forward = false;
  Board reference(firmware_image(), opts);
  ASSERT_TRUE(reference.run_for(span));

  Board board(firmware_image(), opts);
  Machine& m = board.machine();
  const uint32_t places[] = {m.symbol("velmora::velmora_timers_update()"),
                             m.symbol("velmora::keypad_poll()"), m.symbol("velmora_irq_dispatch")};
  for (uint32_t at : places) m.add_breakpoint(at);
  std::map<uint32_t, std::vector<Cycles>> hits;
  while (board.now() < span) {
    RunResult r = m.run_for(span - board.now());
    ASSERT_NE(r, RunResult::Stopped) << board.stop_report().text();
    if (r == RunResult::Condition) {
      ASSERT_TRUE(m.breakpoint_hit());
      hits[m.pc()].push_back(board.now());
    }
  }
  for (uint32_t at : places) {
    SCOPED_TRACE(testing::Message() << "breakpoint at 0x" << std::hex << at);
    const std::vector<Cycles>& times = hits[at & ~1u];
    ASSERT_GE(times.size(), 20u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end()) << "a hit twice";
  }
  EXPECT_GE(hits[places[1] & ~1u].size(), 25u) << "every tick from the keymap on";
  EXPECT_TRUE(Trace::of(board) == Trace::of(reference));
}

// The idle loop of the tick image is one block of five ARM instructions from flash, 40 cycles.
TEST(Debugger, ARunThatEndedForItsTimeJustBeforeABreakpointStopsThereWhenTheNextStarts) {
  Board board(test_image("tick"));
  Machine& m = board.machine();
  const uint32_t idle = m.symbol("idle");
  ASSERT_EQ(m.run_to(idle, 1_ms), RunResult::Condition);
  m.add_breakpoint(idle);
  // Held at idle by the run_to: the run goes on from there, round the loop once, and its time
  // runs out at idle again, just before the breakpoint.
  const Cycles t0 = board.now();
  ASSERT_EQ(m.run_for(1), RunResult::TimeLimit);
  ASSERT_EQ(m.pc(), idle);
  EXPECT_EQ(board.now(), t0 + 40);
  ASSERT_EQ(m.run_for(1_ms), RunResult::Condition);
  EXPECT_TRUE(m.breakpoint_hit());
  EXPECT_EQ(board.now(), t0 + 40) << "stopped where the last run had left it";
  // Stopped by the breakpoint this time: the next run goes on, one round.
  ASSERT_EQ(m.run_for(1_ms), RunResult::Condition);
  EXPECT_EQ(board.now(), t0 + 80);
}

// A debugger's step over an instruction with an interrupt due: the interrupt is entered (at
// the vector), its handler runs until it returns to the instruction, which then executes:
// the same cycles and state as a run that is stopped by a breakpoint after it.
TEST(Debugger, AStepWithAnInterruptDueCanRunItsHandlerToTheReturnFirst) {
  auto at_idle_with_a_tick_due = [](Board& board) {
    Machine& m = board.machine();
    EXPECT_TRUE(board.run_until([&] { return m.counters().irqs >= 2; }, 50_ms));
    EXPECT_EQ(m.run_to(m.symbol("idle"), 1_ms), RunResult::Condition);
    m.irq_line(IRQ_SRC_TIMER2).pulse();
  };
  Board reference(test_image("tick"));
  at_idle_with_a_tick_due(reference);
  const uint32_t idle = reference.symbol("idle");
  reference.machine().add_breakpoint(idle + 4);
  ASSERT_EQ(reference.machine().run_for(1_ms), RunResult::Condition);

  Board board(test_image("tick"));
  Machine& m = board.machine();
  at_idle_with_a_tick_due(board);
  const uint32_t ticks = board.read_symbol32("ticks");
  std::optional<Machine::ReturnPoint> back = m.enter_due_interrupt();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pc, idle);
  EXPECT_EQ(back->mode, kModeSvc);
  EXPECT_EQ(m.pc(), 0x18u);
  EXPECT_EQ(m.cpsr() & 0x1F, kModeIrq);
  ASSERT_EQ(m.run_to_return(*back, 1_ms), RunResult::Condition);
  EXPECT_EQ(m.pc(), idle);
  EXPECT_EQ(board.read_symbol32("ticks"), ticks + 1);
  EXPECT_FALSE(m.enter_due_interrupt()) << "nothing due any more";
  ASSERT_EQ(m.step(), RunResult::Condition);
  EXPECT_EQ(m.pc(), idle + 4);
  EXPECT_EQ(board.now(), reference.now());
  EXPECT_EQ(m.counters().instructions, reference.machine().counters().instructions);
  for (unsigned r = 0; r < 16; r++) EXPECT_EQ(m.reg(r), reference.machine().reg(r)) << "r" << r;
  EXPECT_EQ(m.cpsr(), reference.machine().cpsr());
}

// A breakpoint in the handler stops the way back at it.
TEST(Debugger, ABreakpointInTheHandlerStopsTheWayBack) {
  Board board(test_image("tick"));
  Machine& m = board.machine();
  ASSERT_EQ(m.run_to(m.symbol("idle"), 1_ms), RunResult::Condition);
  m.irq_line(IRQ_SRC_TIMER2).pulse();
  std::optional<Machine::ReturnPoint> back = m.enter_due_interrupt();
  ASSERT_TRUE(back);
  const uint32_t handler = m.symbol("irq_entry");
  m.add_breakpoint(handler);
  ASSERT_EQ(m.run_to_return(*back, 1_ms), RunResult::Condition);
  EXPECT_TRUE(m.breakpoint_hit());
  EXPECT_EQ(m.pc(), handler);
  m.remove_breakpoint(handler);
  ASSERT_EQ(m.run_to_return(*back, 1_ms), RunResult::Condition);
  EXPECT_FALSE(m.breakpoint_hit());
  EXPECT_EQ(m.pc(), back->pc);
}

}  // namespace
}  // namespace velmora::emu
