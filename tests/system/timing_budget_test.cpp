// What the speed and size work must not cost: the busy-wait delay keeps its real duration
// whatever instruction set the image is built in, and the interrupt stack keeps its room on
// the busiest path. Both measured in virtual time and memory on the real image.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using namespace test;

constexpr uint32_t kModeMask = 0x1F, kModeSvc = 0x13;
constexpr uint32_t kThumb = 0x20, kIrqFiqMasked = 0xC0;

// Calls delay_ms(ms) on the booted image as the main loop would, with IRQ and FIQ masked so
// that only the delay itself is timed, and returns the cycles from its entry to its return.
// The processor's state is put back afterwards and the phone runs on.
Cycles time_delay_ms(Board& board, uint32_t ms) {
  Machine& m = board.machine();
  EXPECT_TRUE(board.run_until([&] { return (m.cpsr() & kModeMask) == kModeSvc; }, 100_ms));
  std::array<uint32_t, 16> saved{};
  for (unsigned r = 0; r < 16; r++) saved[r] = m.reg(r);
  const uint32_t saved_cpsr = m.cpsr();

  // The return lands on the entry point, which runs only at reset: the run stops there.
  const uint32_t back = m.symbol("_start");
  m.set_cpsr((saved_cpsr & ~kThumb) | kIrqFiqMasked);
  m.set_reg(0, ms);
  m.set_reg(14, back);
  m.set_reg(15, m.symbol("velmora::delay_ms(unsigned long)") & ~1u);
  const Cycles t0 = m.now();
  EXPECT_EQ(m.run_to(back, 10_ms * (ms + 1)), RunResult::Condition) << board.stop_report().text();
  const Cycles spent = m.now() - t0;

  // A write of the PC takes its bit 0 as the state to run in.
  m.set_cpsr(saved_cpsr);
  for (unsigned r = 0; r < 16; r++)
    m.set_reg(r, r == 15 && (saved_cpsr & kThumb) ? saved[r] | 1 : saved[r]);
  return spent;
}

TEST(BusyWait, OneAndTwoMillisecondsLastWithinTwoPercentOnTheBoard) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board)) << board.stop_report().text();
  for (uint32_t ms : {1u, 2u}) {
    const Cycles spent = time_delay_ms(board, ms);
    const double want = double(ms * 1_ms);
    std::printf("delay_ms(%u): %llu cycles\n", ms, static_cast<unsigned long long>(spent));
    EXPECT_NEAR(double(spent), want, 0.02 * want)
        << "delay_ms(" << ms << ") took " << to_seconds(spent) * 1e3 << " ms";
  }
  // The phone goes on as before.
  const size_t frames = board.modem().frames().size();
  board.modem().send_frame(kEchoDlci, "after the delays");
  EXPECT_TRUE(board.run_until_frame(kEchoDlci, 1_s)) << board.stop_report().text();
  EXPECT_EQ(board.modem().frames().size(), frames + 1);
}

TEST(InterruptStack, FullDuplexAtLineRateWithTheTickStaysWithinThreeQuarters) {
  // Both directions of the modem UART at the line's full rate for a few seconds: back-to-back
  // echo frames keep the receiver and the transmitter busy at once, console and hex-dump
  // frames add printing inside the receive interrupt, and the 10 ms tick runs throughout.
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board)) << board.stop_report().text();
  std::vector<uint8_t> payload(255);
  for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<uint8_t>(i);
  for (int round = 0; round < 60; round++) {
    board.modem().send_frame(kEchoDlci, payload);
    board.modem().send_frame(kEchoDlci, payload);
    if (round % 4 == 0) board.modem().send_frame(kConsoleDlci, std::string(200, 'c'));
    if (round % 4 == 2) {
      board.modem().send_frame(5, std::vector<uint8_t>(payload.begin(), payload.begin() + 60));
    }
  }
  const uint64_t ticks = board.read_symbol32("velmora::jiffies");
  ASSERT_TRUE(board.run_until([&] { return board.modem().uart().host_pending() == 0; }, 30_s));
  ASSERT_TRUE(board.run_for(1_s)) << board.stop_report().text();
  EXPECT_GT(board.read_symbol32("velmora::jiffies") - ticks, 100u) << "the tick ran meanwhile";
  EXPECT_GE(board.modem().frame_count(kEchoDlci), 100u) << "the echoes came back";

  const uint32_t used = board.machine().stack_used(StackId::Irq);
  EXPECT_GT(used, 64u) << "the interrupt path ran on the IRQ stack";
  EXPECT_LE(used, 768u) << "IRQ stack low-water mark 0x" << std::hex
                        << board.machine().stack_low_water(StackId::Irq);
  RecordProperty("irq_stack_bytes", static_cast<int>(used));
  std::printf("IRQ stack: %u bytes of 1024 used under full duplex and the tick\n", used);
}

}  // namespace
}  // namespace velmora::emu
