// The machine with small bare-metal images: interrupt entry and return, the controller's
// acknowledge sequence, UART timing, the system tick and fault reports.
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "tests/system/support.h"

namespace velmora::emu {
namespace {

using test::test_image;

uint32_t word(const Machine& m, const std::string& sym, unsigned index = 0) {
  return m.read32(m.symbol(sym) + 4 * index);
}

void set_loads(Machine& m, uint32_t timer1, uint32_t timer2) {
  uint32_t loads[2] = {timer1, timer2};
  m.write_ram(m.symbol("loads"), loads, sizeof loads);
}

TEST(Interrupts, IrqAndFiqEnterAndReturnWithTheirBankedRegisters) {
  Board board(test_image("irq_fiq"));
  Machine& m = board.machine();
  set_loads(m, 100, 300);
  ASSERT_EQ(m.run_to(m.symbol("done"), 10_ms), RunResult::Condition) << board.stop_report().text();

  uint32_t wait_loop = m.symbol("wait_loop"), done = m.symbol("done");
  // FIQ (timer 1, the earlier) sees its own r8-r12; IRQ sees the supervisor's.
  for (unsigned r = 0; r < 5; r++) {
    EXPECT_EQ(word(m, "fiq_record", r), 0xF1000008u + r) << "FIQ r" << 8 + r;
    EXPECT_EQ(word(m, "irq_record", r), 0x5C000008u + r) << "IRQ r" << 8 + r;
    EXPECT_EQ(word(m, "svc_after", r), 0x5C000008u + r) << "supervisor r" << 8 + r;
  }
  for (const char* rec : {"fiq_record", "irq_record"}) {
    SCOPED_TRACE(rec);
    EXPECT_EQ(word(m, rec, 5) & 0xFF, 0x13u) << "SPSR: supervisor mode, unmasked";
    uint32_t lr = word(m, rec, 6);
    EXPECT_GE(lr - 4, wait_loop) << "LR = next instruction + 4";
    EXPECT_LT(lr - 4, done);
  }
  EXPECT_EQ(word(m, "fiq_record", 7) & 0xFF, 0xD1u) << "FIQ mode, I and F set, ARM state";
  EXPECT_EQ(word(m, "irq_record", 7) & 0xFF, 0x92u) << "IRQ mode, I set, F clear";
  EXPECT_EQ(word(m, "fiq_record", 8), 1u) << "FIQ_NUM";
  EXPECT_EQ(word(m, "irq_record", 8), 2u) << "IRQ_NUM";
  EXPECT_EQ(m.counters().fiqs, 1u);
  EXPECT_EQ(m.counters().irqs, 1u);
  EXPECT_EQ(m.cpsr() & 0xFF, 0x13u);
}

TEST(Interrupts, FiqTakesPrecedenceOverAnIrqPendingAtTheSameTime) {
  for (auto [fiq_load, irq_load, first] : {std::tuple{100u, 100u, 17u}, {300u, 100u, 18u}}) {
    Board board(test_image("irq_fiq"));
    Machine& m = board.machine();
    set_loads(m, fiq_load, irq_load);
    ASSERT_EQ(m.run_to(m.symbol("done"), 10_ms), RunResult::Condition);
    EXPECT_EQ(word(m, "first"), first) << "loads " << fiq_load << ", " << irq_load;
    EXPECT_EQ(m.counters().fiqs, 1u);
    EXPECT_EQ(m.counters().irqs, 1u);
  }
}

TEST(Interrupts, TheControllerPresentsTheLowestPriorityValueFirstAndAcknowledgeClearsTheLatch) {
  Board board(test_image("inth_ack"));
  Machine& m = board.machine();
  ASSERT_EQ(m.run_to(m.symbol("done"), 10_ms), RunResult::Condition) << board.stop_report().text();
  EXPECT_EQ(word(m, "it_before"), 0x6u) << "both latched while masked";
  EXPECT_EQ(word(m, "order", 0), 2u) << "priority 3 before priority 5";
  EXPECT_EQ(word(m, "order", 1) & 0x6, 0x2u) << "IRQ_NUM cleared timer 2's latch";
  EXPECT_EQ(word(m, "order", 2), 1u);
  EXPECT_EQ(word(m, "order", 3) & 0x6, 0x0u);
  EXPECT_EQ(word(m, "it_after_clear") & 0x6, 0x0u) << "writing 0 to IT_REG1 clears latches";
  EXPECT_EQ(m.counters().irqs, 2u);
}

TEST(Uart, TransmitsOneCharacterPerTenBitTimesAndReportsAFullFifo) {
  Board board(test_image("uart_tx"));
  Machine& m = board.machine();
  ASSERT_EQ(m.run_to(m.symbol("done"), 50_ms), RunResult::Condition) << board.stop_report().text();
  board.run_for(10_ms);
  // The first byte leaves after one character time, while the loop is still filling.
  EXPECT_GE(word(m, "written_before_full"), 64u);
  EXPECT_LE(word(m, "written_before_full"), 65u);
  const auto& out = board.modem().received();
  ASSERT_EQ(out.size(), 70u);
  // Divisor 7: 13 MHz / 16 / 7 baud, 10 bits a character = 4480 cycles at 52 MHz.
  EXPECT_EQ(board.modem().uart().char_time(), 4480u);
  for (size_t i = 0; i < out.size(); i++) {
    EXPECT_EQ(out[i].byte, 0x30 + i);
    if (i > 0) {
      EXPECT_EQ(out[i].time - out[i - 1].time, 4480u) << "byte " << i;
    }
  }
}

TEST(Uart, ReceiveInterruptsAtTheTriggerLevelThenOnTimeOut) {
  BoardOptions opts;
  opts.modem_rx_trigger = 4;
  Board board(test_image("uart_rx"), opts);
  Machine& m = board.machine();
  ASSERT_EQ(m.run_to(m.symbol("wait_loop"), 10_ms), RunResult::Condition);
  board.modem().send("abcdef");
  Cycles ct = board.modem().uart().char_time();
  Cycles sent = m.now();
  ASSERT_TRUE(board.run_until([&] { return word(m, "event_count") >= 2; }, 10_ms));
  EXPECT_EQ(word(m, "events", 0), 0x04u) << "RHR: four bytes reached the trigger";
  EXPECT_EQ(word(m, "events", 1), 4u);
  EXPECT_EQ(word(m, "events", 2), 0x0Cu) << "then a time-out for the last two";
  EXPECT_EQ(word(m, "events", 3), 2u);
  EXPECT_GE(m.now(), sent + 6 * ct + 4 * ct) << "time-out four characters after the last";
  EXPECT_EQ(m.read_bytes(m.symbol("received"), 6),
            std::vector<uint8_t>({'a', 'b', 'c', 'd', 'e', 'f'}));
  board.run_for(5_ms);
  EXPECT_EQ(word(m, "event_count"), 2u) << "no interrupt once the FIFO is empty";
}

TEST(Timer, TheTickComesEveryTenMilliseconds) {
  Board board(test_image("tick"));
  Machine& m = board.machine();
  ASSERT_EQ(m.run_to(m.symbol("idle"), 1_ms), RunResult::Condition);
  Cycles start = m.now();
  // Conditions are looked at right after an interrupt entry.
  ASSERT_TRUE(board.run_until([&] { return m.counters().irqs == 1; }, 20_ms));
  Cycles first = m.now();
  EXPECT_GE(first - start, 4062u * 128 - 100);
  EXPECT_LE(first - start, 4062u * 128 + 100);
  board.run_for(1_s);
  EXPECT_EQ(word(m, "ticks"), 101u);
  EXPECT_EQ(board.timer(2).periods(), 101u);
}

// A single step with an interrupt due enters it first, then runs one instruction of the path
// from the vector (the boot loader stand-in's branch, then the image's vector block word), at
// the cost of each; the blocks there were translated before, without the step's hook.
TEST(Interrupts, AStepWithAnInterruptDueEntersItAndRunsOneInstructionOfItsVector) {
  Board board(test_image("tick"));
  Machine& m = board.machine();
  ASSERT_TRUE(board.run_until([&] { return m.counters().irqs >= 2; }, 50_ms));
  ASSERT_EQ(m.run_to(m.symbol("idle"), 1_ms), RunResult::Condition);
  m.irq_line(IRQ_SRC_TIMER2).pulse();
  Cycles t0 = m.now();
  ASSERT_EQ(m.step(), RunResult::Condition);
  EXPECT_EQ(m.cpsr() & 0x1F, 0x12u) << "IRQ mode";
  EXPECT_EQ(m.pc(), 0x20B4u) << "the stand-in's branch to the vector block word";
  EXPECT_EQ(m.now() - t0, 8u);
  ASSERT_EQ(m.step(), RunResult::Condition);
  EXPECT_EQ(m.pc(), m.read32(0x20B4 + 8 + 0x14)) << "the vector block word loads the handler";
  EXPECT_EQ(m.now() - t0, 16u);
  EXPECT_EQ(m.counters().irqs, 3u);
}

struct FaultCase {
  uint32_t which;
  StopKind kind;
  const char* pc_symbol;
  uint32_t address;
  unsigned size;
  bool write;
};

TEST(Faults, StopTheBoardWithAddressSizePcAndMode) {
  const FaultCase cases[] = {
      {0, StopKind::BusError, "peripheral_read", 0xFFFE0100, 4, false},
      {1, StopKind::FlashWrite, "flash_store", 0x1000, 2, true},
      {2, StopKind::Unmapped, "unmapped_read", 0x400004, 1, false},
      {3, StopKind::UndefinedInstruction, "undefined_insn", 0, 4, false},
      {4, StopKind::BusError, "thumb_peripheral_read", 0xFFFE0102, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pc_symbol);
    Board board(test_image("bus_error"));
    Machine& m = board.machine();
    uint32_t which = c.which;
    m.write_ram(m.symbol("which"), &which, 4);
    EXPECT_FALSE(board.run_for(10_ms));
    const StopReport& r = board.stop_report();
    EXPECT_EQ(r.kind, c.kind) << r.text();
    uint32_t pc = m.symbol(c.pc_symbol);
    EXPECT_EQ(r.pc, pc) << r.text();
    EXPECT_TRUE(r.pc_exact);
    if (c.kind != StopKind::UndefinedInstruction) {
      EXPECT_EQ(r.address, c.address);
      EXPECT_EQ(r.size, c.size);
      EXPECT_EQ(r.write, c.write);
    }
    EXPECT_NE(r.message.find("supervisor mode"), std::string::npos) << r.message;
    EXPECT_FALSE(r.recent_blocks.empty());
  }
}

// An image that jumps where no memory answers a fetch: outside the map, into the peripheral
// window, or to the top of it, where the engine's run ends (once an endless loop of runs that
// did nothing, at full speed, deaf to every way out). Each is a fault report like any other,
// or a prefetch abort when the machine delivers exceptions.
TEST(Faults, AFetchWhereNoMemoryAnswersStopsTheRunWithAReport) {
  struct Case {
    uint32_t target;
    bool by_bx;  // bx r0 (the state from bit 0), or a load of the program counter
    const char* what;
  };
  const Case cases[] = {
      {0x00400000, false, "instruction fetch outside the memory map at pc 0x00400000"},
      {0xFFFE0000, false, "instruction fetch from the peripheral window at pc 0xfffe0000"},
      {0xFFFFFFFC, false, "instruction fetch from the peripheral window at pc 0xfffffffc"},
      {0xFFFFFFFD, false, "instruction fetch from the peripheral window at pc 0xfffffffc"},
      {0xFFFFFFFD, true, "instruction fetch from the peripheral window at pc 0xfffffffc"},
      {0xFFFFFFF1, true, "instruction fetch from the peripheral window at pc 0xfffffff0"},
  };
  for (const auto& c : cases) {
    for (bool deliver : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.target << (c.by_bx ? " by bx" : " by ldr pc")
                                      << (deliver ? ", delivered" : ""));
      Machine m(Machine::Options{.deliver_exceptions = deliver});
      const uint32_t code[] = {
          c.by_bx ? 0xE59F0000 : 0xE59FF000,  // ldr r0 (or pc), [pc, #0]
          0xE12FFF10,                         // bx r0
          c.target,
      };
      std::vector<uint8_t> bytes(sizeof code);
      std::memcpy(bytes.data(), code, sizeof code);
      m.load_flash(kImageEntry, bytes);
      if (!deliver) {
        EXPECT_EQ(m.run_for(10_ms), RunResult::Stopped);
        const StopReport& r = m.stop_report();
        EXPECT_EQ(r.kind, StopKind::FetchUnmapped) << r.text();
        EXPECT_EQ(r.message.substr(0, std::strlen(c.what)), c.what) << r.text();
        EXPECT_FALSE(r.recent_blocks.empty());
        continue;
      }
      ASSERT_EQ(m.run_to(0x0C, 10_ms), RunResult::Condition) << m.stop_report().text();
      EXPECT_EQ(m.cpsr() & 0x1F, kModeAbt);
      EXPECT_EQ(m.reg(14), (c.target & ~1u) + 4);
      EXPECT_EQ(m.counters().aborts, 1u);
    }
  }
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

// The emulator enters FIQ by writing CPSR; the engine must switch r8-r12 (and r13, r14) to
// the FIQ bank and back, and leave them alone between the other modes.
TEST(Engine, BanksFiqRegistersR8ToR12OnModeChanges) {
  Machine m;
  m.set_cpsr(0xD3);
  for (unsigned r = 8; r <= 14; r++) m.set_reg(r, 0x5C000000 + r);
  m.set_cpsr(0xD1);
  for (unsigned r = 8; r <= 14; r++) m.set_reg(r, 0xF1000000 + r);
  m.set_cpsr(0xD2);
  for (unsigned r = 8; r <= 12; r++) EXPECT_EQ(m.reg(r), 0x5C000000 + r) << "IRQ mode r" << r;
  m.set_reg(13, 0x1213);
  m.set_cpsr(0xD3);
  for (unsigned r = 8; r <= 14; r++) EXPECT_EQ(m.reg(r), 0x5C000000 + r) << "SVC mode r" << r;
  m.set_cpsr(0xD1);
  for (unsigned r = 8; r <= 14; r++) EXPECT_EQ(m.reg(r), 0xF1000000 + r) << "FIQ mode r" << r;
  EXPECT_EQ(m.banked_sp(0x12), 0x1213u);
  EXPECT_EQ(m.cpsr() & 0x1F, 0x11u) << "banked_sp leaves the mode as it was";
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

TEST(Exceptions, ASoftwareInterruptEntersSupervisorModeAtItsVector) {
  Board board(test::test_image("swi"));
  Machine& m = board.machine();
  ASSERT_EQ(m.run_to(m.symbol("done"), 1_ms), RunResult::Condition) << board.stop_report().text();
  uint32_t rec = m.symbol("swi_record");
  EXPECT_EQ(m.read32(rec), m.symbol("after_swi")) << "LR = the instruction after the SWI";
  EXPECT_EQ(m.read32(rec + 4), 0x200000D3u) << "SPSR = CPSR at the SWI";
  EXPECT_EQ(m.read32(rec + 8) & 0xFF, 0xD3u) << "supervisor mode, IRQ masked";
  EXPECT_EQ(m.reg(0), 1u) << "returned and went on";
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

TEST(Exceptions, WhenToldToTheMachineDeliversAbortsAndUndefinedInstructions) {
  struct Case {
    uint32_t which;
    const char* at;
    uint32_t mode, lr_offset;
  };
  const Case cases[] = {
      {1, "flash_store", 0x17, 8},
      {2, "unmapped_read", 0x17, 8},
      {3, "undefined_insn", 0x1B, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    BoardOptions opts;
    opts.machine.deliver_exceptions = true;
    Board board(test::test_image("bus_error"), opts);
    Machine& m = board.machine();
    uint32_t which = c.which;
    m.write_ram(m.symbol("which"), &which, 4);
    ASSERT_EQ(m.run_to(m.symbol("unexpected_exception"), 1_ms), RunResult::Condition)
        << board.stop_report().text();
    EXPECT_EQ(m.cpsr() & 0x1F, c.mode);
    EXPECT_EQ(m.reg(14), m.symbol(c.at) + c.lr_offset);
  }
}

}  // namespace
}  // namespace velmora::emu
