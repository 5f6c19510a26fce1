// What executing code costs on the virtual board: the 16-bit flash takes 2 cycles a byte
// fetched (8 for an ARM instruction, 4 for a Thumb one), internal SRAM 1 cycle an instruction
// in either state. The fetch_timing image runs one countdown loop of 1000 rounds (2001
// instructions from entry to return) in each of the four ways.
#include "emulator/core/fetch_timing.h"

#include <gtest/gtest.h>

#include "tests/system/support.h"

namespace velmora::emu {
namespace {

using test::test_image;

constexpr uint64_t kInstructions = 2 * 1000 + 1;

struct Routine {
  const char* name;
  const char* entry;  // the routine in flash
  bool from_sram;     // run the copy in SRAM instead
  const char* ret;    // the instruction after its call
  bool thumb;
  Cycles cycles;    // entry to return
  Cycles per_insn;  // one instruction
};

constexpr Routine kRoutines[] = {
    {"ARM from flash", "arm_loop", false, "ret_arm_flash", false, 16008, 8},
    {"Thumb from flash", "thumb_loop", false, "ret_thumb_flash", true, 8004, 4},
    {"ARM from SRAM", "arm_loop", true, "ret_arm_sram", false, 2001, 1},
    {"Thumb from SRAM", "thumb_loop", true, "ret_thumb_sram", true, 2001, 1},
};

uint32_t entry(const Machine& m, const Routine& r) {
  uint32_t at = m.symbol(r.entry) & ~1u;  // a Thumb symbol has bit 0 set
  return r.from_sram ? m.symbol("sram_code") + (at - m.symbol("loops_start")) : at;
}

TEST(FetchTiming, ALoopCostsByProcessorStateAndByTheMemoryItRunsFrom) {
  Board board(test_image("fetch_timing"));
  Machine& m = board.machine();
  for (const auto& r : kRoutines) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(m.run_to(entry(m, r), 10_ms), RunResult::Condition) << board.stop_report().text();
    EXPECT_EQ(bool(m.cpsr() & 0x20), r.thumb) << "Thumb state";
    Cycles t0 = m.now();
    uint64_t i0 = m.counters().instructions;
    ASSERT_EQ(m.run_to(m.symbol(r.ret), 10_ms), RunResult::Condition) << board.stop_report().text();
    EXPECT_EQ(m.now() - t0, r.cycles);
    EXPECT_EQ(m.counters().instructions - i0, kInstructions);
    EXPECT_FALSE(m.cpsr() & 0x20) << "back in ARM state";
  }
}

// A stop in the middle of a block gives back the rest of it by the same rule, so neither
// single steps nor a breakpoint change the time a routine takes.
TEST(FetchTiming, StepsAndBreakpointsKeepEachInstructionsCost) {
  Board board(test_image("fetch_timing"));
  Machine& m = board.machine();
  for (const auto& r : kRoutines) {
    SCOPED_TRACE(r.name);
    uint32_t at = entry(m, r);
    ASSERT_EQ(m.run_to(at, 10_ms), RunResult::Condition) << board.stop_report().text();
    Cycles t0 = m.now();
    for (int i = 1; i <= 4; i++) {
      ASSERT_EQ(m.step(), RunResult::Condition);
      EXPECT_EQ(m.now() - t0, i * r.per_insn) << "step " << i;
    }
    // The loop's branch, the second instruction of its block.
    uint32_t branch = at + (r.thumb ? 2 : 4);
    m.add_breakpoint(branch);
    ASSERT_EQ(m.run_for(10_ms), RunResult::Condition);
    ASSERT_TRUE(m.breakpoint_hit());
    EXPECT_EQ(m.pc(), branch);
    EXPECT_EQ(m.now() - t0, 5 * r.per_insn) << "four steps and the subtraction of round 3";
    m.remove_breakpoint(branch);
    ASSERT_EQ(m.run_to(m.symbol(r.ret), 10_ms), RunResult::Condition);
    EXPECT_EQ(m.now() - t0, r.cycles);
  }
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

// From the IRQ vector to the image's entry routine the processor runs three instructions: the
// boot loader stand-in's branch and the vector block word in flash, then the RAM slot word. The
// machine follows these links itself unless a debugger watches; both ways cost the same.
TEST(FetchTiming, TheWayFromTheIrqVectorToTheEntryRoutineCostsItsThreeInstructions) {
  for (bool debugger : {false, true}) {
    SCOPED_TRACE(debugger ? "executed by the engine (a breakpoint is set)" : "followed");
    Board board(test::firmware_image());
    Machine& m = board.machine();
    ASSERT_TRUE(board.run_until_console("entering interrupt loop\n", 5_s));
    if (debugger) m.add_breakpoint(0x1F0000);  // erased flash, never reached
    uint64_t irqs = m.counters().irqs;
    ASSERT_TRUE(board.run_until([&] { return m.counters().irqs > irqs; }, 20_ms));
    ASSERT_EQ(m.pc(), 0x18u);
    Cycles t0 = m.now();
    uint64_t i0 = m.counters().instructions;
    ASSERT_EQ(m.run_to(m.symbol("velmora_irq_entry"), 1_ms), RunResult::Condition);
    EXPECT_EQ(m.now() - t0, 8u + 8u + 1u);
    EXPECT_EQ(m.counters().instructions - i0, 3u);
  }
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

// The block hook reads CPSR again only after a block whose last instruction can change it: a
// write of CPSR (exception returns, MSR), and for a BX only the Thumb bit. ARMv4T does not
// switch state on a load of the PC. It looks at the 32-bit word that ends the block (a Thumb
// instruction in its upper half), first through the state's quick test for the plain endings.
TEST(FetchTiming, TheStateIsReadAgainAfterTheInstructionsThatCanChangeIt) {
  using C = StateChange;
  struct Case {
    const char* what;
    uint32_t insn;
    bool thumb;
    StateChange change;
  };
  constexpr Case kCases[] = {
      {"bx lr", 0xE12FFF1E, false, C::ThumbBit},
      {"bxne r3", 0x112FFF13, false, C::ThumbBit},
      {"movs pc, lr", 0xE1B0F00E, false, C::Cpsr},
      {"subs pc, lr, #4", 0xE25EF004, false, C::Cpsr},
      {"ldmfd sp!, {r0-r3, pc}^", 0xE8FD800F, false, C::Cpsr},
      {"msr cpsr_c, #0xd3", 0xE321F0D3, false, C::Cpsr},
      {"msr cpsr_c, r0", 0xE121F000, false, C::Cpsr},
      {"mov pc, lr", 0xE1A0F00E, false, C::None},
      {"ldr pc, [sp], #4", 0xE49DF004, false, C::None},
      {"pop {r4, pc}", 0xE8BD8010, false, C::None},
      {"b .", 0xEAFFFFFE, false, C::None},
      {"thumb bx lr", 0x4770, true, C::ThumbBit},
      {"thumb bx r3", 0x4718, true, C::ThumbBit},
      {"thumb mov pc, lr", 0x46F7, true, C::None},
      {"thumb pop {pc}", 0xBD00, true, C::None},
      {"thumb b .", 0xE7FE, true, C::None},
  };
  for (const auto& c : kCases) {
    // The word before the block's end: a Thumb instruction is its upper half, after a nop.
    const uint32_t last = c.thumb ? c.insn << 16 | 0x46C0 : c.insn;
    const CodeState& state = c.thumb ? kThumbState : kArmState;
    const StateChange seen = state.plain(last) ? C::None : state_change(last, c.thumb);
    EXPECT_EQ(seen, c.change) << c.what;
  }
}

// The quick test may send a plain ending on to the full decode, never the other way round.
TEST(FetchTiming, TheQuickTestNeverPassesAnInstructionThatCanSwitch) {
  uint32_t x = 0x12345678;
  for (int i = 0; i < 2'000'000; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    for (bool thumb : {false, true}) {
      if (state_change(x, thumb) != StateChange::None) {
        ASSERT_FALSE((thumb ? kThumbState : kArmState).plain(x)) << std::hex << x;
      }
    }
  }
  for (uint32_t h = 0x4700; h < 0x4780; h++) EXPECT_FALSE(kThumbState.plain(h << 16)) << h;
}

}  // namespace
}  // namespace velmora::emu
