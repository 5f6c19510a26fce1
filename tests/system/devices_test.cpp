// Device models through the bus: register behaviour, timing and interrupt wires.
#include <gtest/gtest.h>

#include <map>

#include "emulator/core/bus.h"
#include "emulator/devices/hw_timer.h"
#include "emulator/devices/inth.h"
#include "emulator/devices/plain_registers.h"
#include "emulator/devices/rtc.h"
#include "emulator/devices/uart.h"
#include "emulator/memory_map.h"

namespace velmora::emu {
namespace {

// Each device model is driven as the firmware would drive it, by register accesses on a bus, while
// simulated time moves only when a test moves it. The fixtures map a device at its block and, for
// those that interrupt, wire its line to the sink below. Tests write registers, advance the clock
// so that due events run, then look at registers and at the sink, which counts changes from
// inactive to active, so a pulse that is already over still shows. The interrupt controller is
// tested from the other side: the tests play the wires, and its two outputs come back through a
// callback.
struct RecordingSink : IrqSink {
  std::map<unsigned, bool> level;
  std::map<unsigned, int> rises;
  void set_level(unsigned source, bool active) override {
    if (active && !level[source]) rises[source]++;
    level[source] = active;
  }
};

class DeviceTest : public ::testing::Test {
 protected:
  // The clock jumps to the end of the span before the due events run. One call may cover many
  // periods: the tests expect 99 timer ticks, or 63 characters with the right time stamps, out of
  // a single advance.
  void advance(Cycles t) {
    sched.set_now(sched.now() + t);
    sched.run_due();
  }
  // A refused read fails the test but still returns a value, so the remaining checks run. Tests
  // that expect a refusal call the bus directly instead.
  uint32_t rd(uint32_t addr, unsigned width) {
    auto v = bus.read(addr, width);
    EXPECT_TRUE(v.has_value()) << std::hex << addr;
    return v.value_or(0xDEAD);
  }
  void wr(uint32_t addr, unsigned width, uint32_t v) {
    EXPECT_TRUE(bus.write(addr, width, v)) << std::hex << addr;
  }
  Scheduler sched;
  Bus bus{sched};
  RecordingSink sink;
};

// ---- interrupt controller ----------------------------------------------------------------------

class InthTest : public DeviceTest {
 protected:
  InthTest() {
    bus.map(kInthBlock.base, kInthBlock.size, inth);
    // The outputs are mirrored only when the controller reports a change, so both flags start
    // false, which is the state at reset.
    inth.on_output_change([this](bool irq, bool fiq) {
      irq_out = irq;
      fiq_out = fiq;
    });
  }
  // Level registers are two bytes apart, so source 18 is at 0x20 + 36 = 0x44. As the tests use
  // them, bit 0 routes the source to FIQ, bit 1 makes it edge-sensitive and the priority starts at
  // bit 2.
  void ilr(unsigned n, unsigned v) { wr(kInthBlock.base + 0x20 + 2 * n, 2, v); }
  // A set mask bit blocks its source. The first register holds sources 0 to 15, the second those
  // from 16 up.
  void unmask_all() {
    wr(kInthBlock.base + 0x08, 2, 0);
    wr(kInthBlock.base + 0x0A, 2, 0);
  }
  uint32_t reg(uint32_t off) { return rd(kInthBlock.base + off, 2); }
  Inth inth;
  bool irq_out = false, fiq_out = false;
};

TEST_F(InthTest, EdgeSourcesLatchAndLevelSourcesFollowTheirWire) {
  ilr(2, 0x02);  // timer 2: edge
  ilr(7, 0x00);  // UART: level
  // The wire is back down before anything is read, so only a latch can still show source 2.
  // Nothing is unmasked in this test: the pending registers show masked sources too.
  inth.set_level(2, true);
  inth.set_level(2, false);
  inth.set_level(7, true);
  EXPECT_EQ(reg(0x00), (1u << 2) | (1u << 7));
  inth.set_level(7, false);
  EXPECT_EQ(reg(0x00), 1u << 2) << "the edge latch stays, the level goes";
  // Source 18 has had no level register written, and yet behaves as a level source: that is its
  // setting at reset. It appears as bit 18 - 16 = 2 of the second register.
  inth.set_level(18, true);
  EXPECT_EQ(reg(0x02), 1u << 2) << "source 18 in IT_REG2";
  wr(kInthBlock.base + 0x00, 2, 0);
  EXPECT_EQ(reg(0x00), 0u) << "writing 0 clears edge latches";
  EXPECT_EQ(reg(0x02), 1u << 2) << "a level source stays pending";
}

TEST_F(InthTest, AtResetEverySourceIsMaskedAndNoLineIsAsserted) {
  inth.set_level(7, true);
  EXPECT_EQ(reg(0x08), 0xFFFFu);
  EXPECT_EQ(reg(0x0A), 0x1Fu);
  EXPECT_FALSE(inth.irq_asserted());
  // Only bit 7 is cleared, which unmasks source 7. Its wire was already high, so unmasking alone
  // must raise the line.
  wr(kInthBlock.base + 0x08, 2, 0xFF7F);
  EXPECT_TRUE(inth.irq_asserted());
  EXPECT_TRUE(irq_out);
}

TEST_F(InthTest, TheLowestPriorityValueWinsAndTiesGoToTheLowerNumber) {
  struct Case {
    unsigned a, prio_a, b, prio_b, winner;
  };
  // In the first case source 2 wins with 3 against 5 although its number is higher; in the fourth,
  // 18 and 7 tie at 0 and 7 wins, across the two register halves.
  const Case cases[] = {
      {1, 5, 2, 3, 2}, {1, 3, 2, 5, 1}, {9, 4, 12, 4, 9}, {18, 0, 7, 0, 7}, {7, 31, 18, 30, 18},
  };
  for (const auto& c : cases) {
    // Reading the number acknowledges the source and leaves it in service, and the wires stay
    // high, so a controller shared between the cases would carry one result into the next.
    Inth fresh;
    Bus b(sched);
    b.map(kInthBlock.base, kInthBlock.size, fresh);
    // The shift leaves bits 0 and 1 clear, which keeps both sources level-sensitive and on IRQ:
    // priority 5 is written as 0x14.
    b.write(kInthBlock.base + 0x20 + 2 * c.a, 2, c.prio_a << 2);
    b.write(kInthBlock.base + 0x20 + 2 * c.b, 2, c.prio_b << 2);
    b.write(kInthBlock.base + 0x08, 2, 0);
    b.write(kInthBlock.base + 0x0A, 2, 0);
    fresh.set_level(c.a, true);
    fresh.set_level(c.b, true);
    EXPECT_EQ(b.read(kInthBlock.base + 0x10, 2).value(), c.winner)
        << c.a << "@" << c.prio_a << " vs " << c.b << "@" << c.prio_b;
  }
}

TEST_F(InthTest, IrqNumAcknowledgesUntilIrqCtrlEndsTheService) {
  ilr(2, 0x02);
  ilr(9, 0x02);
  unmask_all();
  inth.set_level(2, true);
  inth.set_level(2, false);
  inth.set_level(9, true);
  inth.set_level(9, false);
  EXPECT_TRUE(irq_out);
  // This read has a side effect, so the order matters: it drops the line and clears the latch of
  // source 2, while source 9 has to wait until the service is ended.
  EXPECT_EQ(reg(0x10), 2u) << "equal priority: lower number";
  EXPECT_FALSE(irq_out) << "in service: the line drops";
  EXPECT_EQ(reg(0x00), 1u << 9) << "the acknowledged latch is cleared";
  wr(kInthBlock.base + 0x14, 2, 0x02);
  EXPECT_FALSE(irq_out) << "bit 1 ends the FIQ service, not the IRQ one";
  wr(kInthBlock.base + 0x14, 2, 0x01);
  EXPECT_TRUE(irq_out) << "the next source is presented";
  EXPECT_EQ(reg(0x10), 9u);
  wr(kInthBlock.base + 0x14, 2, 0x01);
  EXPECT_FALSE(irq_out);
}

TEST_F(InthTest, FiqRoutedSourcesDriveTheFiqLineWithTheirOwnService) {
  ilr(17, 0x01);  // external FIQ: FIQ, level
  ilr(7, 0x00);
  unmask_all();
  inth.set_level(17, true);
  inth.set_level(7, true);
  EXPECT_TRUE(fiq_out);
  EXPECT_TRUE(irq_out);
  // Offset 0x12 is the FIQ counterpart of 0x10. Reading it puts only the FIQ side in service, so
  // the IRQ line must not move.
  EXPECT_EQ(reg(0x12), 17u);
  EXPECT_FALSE(fiq_out);
  EXPECT_TRUE(irq_out) << "IRQ service is separate";
  wr(kInthBlock.base + 0x14, 2, 0x02);
  EXPECT_TRUE(fiq_out) << "a level source still active comes back";
}

TEST_F(InthTest, UnansweredOffsetsAndWidthsAreBusErrors) {
  EXPECT_FALSE(bus.read(kInthBlock.base + 0x04, 2).has_value());
  // 0x4A would belong to source 21, as 0x20 + 2 * 21; the sources end at 20, which fits the five
  // mask bits of the second register.
  EXPECT_FALSE(bus.read(kInthBlock.base + 0x4A, 2).has_value()) << "past the last level register";
  EXPECT_FALSE(bus.read(kInthBlock.base + 0x08, 4).has_value());
  EXPECT_FALSE(bus.write(kInthBlock.base + 0x08, 1, 0));
}

// ---- UART
// ------------------------------------------------------------------------------------------

class UartTest : public DeviceTest {
 protected:
  // The fault sink is declared before the UART, so it exists when its address is passed here and
  // outlives the device that reports to it.
  UartTest() : uart("uart_modem", sched, IrqLine(&sink, 7), &faults) {
    bus.map(kUartModemBlock.base, kUartModemBlock.size, uart);
  }
  uint8_t r(uint32_t off) { return uint8_t(rd(kUartModemBlock.base + off, 1)); }
  void w(uint32_t off, uint8_t v) { wr(kUartModemBlock.base + off, 1, v); }
  // Bit 7 of LCR turns offsets 0 and 1 into the two halves of the divisor. The last write turns
  // them back; without it, a later write to offset 0 would change the divisor instead of sending a
  // byte.
  void set_divisor(unsigned d) {
    w(3, 0x80);
    w(0, uint8_t(d));
    w(1, uint8_t(d >> 8));
    w(3, 0x03);
  }
  bool line() { return sink.level[7]; }
  struct Faults : FaultSink {
    std::vector<std::string> reports;
    void firmware_error(const Device& dev, const std::string& what) override {
      reports.push_back(dev.name() + ": " + what);
    }
  } faults;
  Uart uart;
};

TEST_F(UartTest, LcrSelectsTheDivisorLatchAndTheEnhancedRegisters) {
  w(1, 0x05);  // IER
  // A value other than the divisor's high byte, so that reading offset 1 tells the two registers
  // apart.
  w(3, 0x80);
  w(0, 7);
  w(1, 0);
  EXPECT_EQ(r(0), 7);
  EXPECT_EQ(r(1), 0) << "DLH, not IER";
  w(3, 0xBF);
  w(2, 0x10);  // EFR
  // The four values differ, 0xA4 to 0xA7, so two offsets sharing one register would be noticed.
  for (uint32_t off : {4u, 5u, 6u, 7u}) w(off, uint8_t(0xA0 + off));
  EXPECT_EQ(r(2), 0x10);
  for (uint32_t off : {4u, 5u, 6u, 7u}) EXPECT_EQ(r(off), 0xA0 + off) << "offset " << off;
  w(3, 0x03);
  EXPECT_EQ(r(1), 0x05) << "IER again";
  EXPECT_EQ(r(2), 0x01) << "IIR (nothing pending), not EFR";
  EXPECT_EQ(r(4), 0) << "MCR, not XON1";
  EXPECT_EQ(uart.divisor(), 7u);
}

TEST_F(UartTest, CharacterTimeFollowsTheDivisor) {
  struct Case {
    unsigned divisor;
    Cycles cycles;
  };
  // A character takes 640 cycles for each unit of the divisor: 7 * 640 = 4480. Zero gives a time
  // of 0, which stands for no transmission at all, not for an instant one.
  for (auto c : {Case{7, 4480}, Case{1, 640}, Case{21, 13440}, Case{0, 0}}) {
    set_divisor(c.divisor);
    EXPECT_EQ(uart.char_time(), c.cycles) << "divisor " << c.divisor;
  }
}

TEST_F(UartTest, TransmitFifoHoldsSixtyFourAndSendsOneCharacterTimeApart) {
  set_divisor(7);
  // Time stands still in this loop, so no byte has left the FIFO and all 64 places are really
  // needed.
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(r(17) & 1, 0) << "SSR before byte " << i;
    w(0, uint8_t(i));
  }
  EXPECT_EQ(r(17) & 1, 1) << "full";
  w(0, 0xEE);
  EXPECT_EQ(uart.tx_dropped(), 1u) << "a write to a full FIFO is lost";
  EXPECT_EQ(faults.reports, std::vector<std::string>{
                                "uart_modem: byte written while the transmit FIFO is full"})
      << "and is the firmware's error, as for every FIFO";
  advance(4479);
  EXPECT_TRUE(uart.transmitted().empty());
  advance(1);
  ASSERT_EQ(uart.transmitted().size(), 1u);
  EXPECT_EQ(uart.transmitted()[0].time, 4480u);
  EXPECT_EQ(r(17) & 1, 0) << "room again";
  // The first character is out already; the other 63 follow without a gap. The last one is 63 and
  // not 0xEE, which shows that the lost byte replaced nothing.
  advance(63 * 4480);
  ASSERT_EQ(uart.transmitted().size(), 64u);
  EXPECT_EQ(uart.transmitted()[63].time, 64u * 4480);
  EXPECT_EQ(uart.transmitted()[63].byte, 63);
}

TEST_F(UartTest, TransmitWaitsWhileTheDivisorIsZero) {
  w(0, 'x');
  advance(1_s);
  EXPECT_TRUE(uart.transmitted().empty());
  // The byte waited in the FIFO, and its character time counts from here, not from when it was
  // written.
  set_divisor(7);
  advance(4480);
  ASSERT_EQ(uart.transmitted().size(), 1u);
}

TEST_F(UartTest, IirReportsTheHighestPendingTypeAndTheLineFollowsIt) {
  set_divisor(7);
  Cycles ct = uart.char_time();
  EXPECT_EQ(r(2) & 0x3F, 0x01);
  EXPECT_FALSE(line());
  w(1, 0x02);
  EXPECT_EQ(r(2) & 0x3F, 0x02) << "THR: TX FIFO empty";
  EXPECT_TRUE(line());
  // All three interrupt types are enabled together, so that what IIR shows is decided by their
  // rank.
  w(1, 0x07);
  uint8_t bytes[] = {'a', 'b'};
  uart.host_send(bytes, 1);
  uart.host_send(bytes + 1, 1, Uart::LSR_FRAMING);
  advance(ct);
  EXPECT_EQ(r(2) & 0x3F, 0x04) << "RHR above THR";
  EXPECT_EQ(r(0), 'a');
  EXPECT_EQ(r(2) & 0x3F, 0x02) << "FIFO empty again";
  advance(ct);
  // LSR describes the byte at the top of the FIFO, so it has to be read before the byte is taken.
  EXPECT_EQ(r(2) & 0x3F, 0x06) << "line status: an error byte at the top";
  EXPECT_EQ(r(5) & 0x89, 0x89) << "LSR: data, framing, error in FIFO";
  EXPECT_EQ(r(0), 'b');
  EXPECT_EQ(r(5) & 0x89, 0x00) << "the flags went with the byte";
  w(1, 0x00);
  EXPECT_FALSE(line());
}

TEST_F(UartTest, RxTimeOutComesFourCharacterTimesAfterTheLastByteBelowTheTrigger) {
  set_divisor(7);
  uart.set_rx_trigger(8);
  w(1, 0x01);
  Cycles ct = uart.char_time();
  uart.host_send(std::vector<uint8_t>{'1', '2', '3'});
  advance(3 * ct);
  EXPECT_EQ(uart.rx_fifo_level(), 3u);
  EXPECT_FALSE(line()) << "below the trigger";
  // The third byte arrived at 3 * 4480 = 13440, so the time-out is due at 7 * 4480 = 31360 and not
  // one cycle sooner.
  advance(4 * ct - 1);
  EXPECT_FALSE(line());
  advance(1);
  EXPECT_TRUE(line());
  EXPECT_EQ(r(2) & 0x3F, 0x0C);
  r(0);
  r(0);
  EXPECT_EQ(r(2) & 0x3F, 0x0C) << "still data below the trigger";
  r(0);
  EXPECT_FALSE(line());
}

TEST_F(UartTest, RhrInterruptAtAnyTriggerLevel) {
  set_divisor(1);
  w(1, 0x01);
  for (unsigned trigger : {1u, 4u, 60u}) {
    uart.set_rx_trigger(trigger);
    uart.host_send(std::vector<uint8_t>(trigger, 'z'));
    // One character short of the trigger; for a trigger of 1 this is no time at all. The FIFO is
    // emptied at the end of each round, so the next level starts from zero.
    advance((trigger - 1) * uart.char_time());
    EXPECT_FALSE(line()) << trigger;
    advance(uart.char_time());
    EXPECT_EQ(r(2) & 0x3F, 0x04) << trigger;
    while (r(5) & 1) r(0);
  }
}

TEST_F(UartTest, OverrunIsFlaggedUntilLsrIsRead) {
  set_divisor(1);
  // One byte more than the FIFO holds, with nobody reading: 64 stay and one is lost.
  uart.host_send(std::vector<uint8_t>(65, 'o'));
  advance(65 * uart.char_time());
  EXPECT_EQ(uart.rx_fifo_level(), 64u);
  EXPECT_EQ(uart.rx_overruns(), 1u);
  EXPECT_EQ(r(5) & 0x02, 0x02);
  EXPECT_EQ(r(5) & 0x02, 0x00) << "reading LSR cleared it";
  // Offset 2 is FCR when written and IIR when read.
  w(2, 0x03);
  EXPECT_EQ(uart.rx_fifo_level(), 0u) << "FCR bit 1 clears the RX FIFO";
}

TEST_F(UartTest, OnlyByteAccessesInsideTheRegisterMap) {
  EXPECT_FALSE(bus.read(kUartModemBlock.base + 19, 1).has_value());
  EXPECT_FALSE(bus.read(kUartModemBlock.base + 5, 2).has_value());
}

// ---- timers and RTC
// ------------------------------------------------------------------------------------

class TimerTest : public DeviceTest {
 protected:
  TimerTest() : timer("timer2", sched, IrqLine(&sink, 2)) {
    bus.map(kTimer2Block.base, kTimer1Block.size, timer);
  }
  // Bit 0 starts the timer, bit 1 makes it reload at zero, and the prescaler starts at bit 2. So
  // 0x21 runs once and 0x23 repeats.
  void ctl(uint8_t v) { wr(kTimer2Block.base, 1, v); }
  void load(uint16_t v) { wr(kTimer2Block.base + 2, 2, v); }
  uint16_t count() { return uint16_t(rd(kTimer2Block.base + 4, 2)); }
  HwTimer timer;
};

TEST_F(TimerTest, TheTickSequenceGivesAnEdgeEveryTenMilliseconds) {
  ctl(0x20);
  ctl(0x21);
  load(4062);
  ctl(0x02);  // configuration stops the timer
  ctl(0x23);
  EXPECT_EQ(rd(kTimer2Block.base, 1), 0x23u);
  EXPECT_EQ(count(), 4062);
  // A period is 4062 * 128 = 519936 cycles. The count still reads 1 in the last of them, as it
  // falls only at the end of a whole step.
  advance(4062 * 128 - 1);
  EXPECT_EQ(sink.rises[2], 0);
  EXPECT_EQ(count(), 1);
  advance(1);
  EXPECT_EQ(sink.rises[2], 1);
  EXPECT_FALSE(sink.level[2]) << "an edge, not a level";
  advance(99 * 4062 * 128);
  EXPECT_EQ(sink.rises[2], 100);
}

TEST_F(TimerTest, CountDerivesFromTimeWithThePrescaler) {
  struct Case {
    unsigned prescaler;
    Cycles after;
    uint16_t count;
  };
  // Each prescaler step doubles the 128 cycles of a count: 1024 at 3 and 16384 at 7. There, 99
  // counts from 100 leave 1.
  for (auto c : {Case{0, 128 * 10, 90}, Case{3, 1024 * 25, 75}, Case{7, 16384 * 99, 1}}) {
    load(100);
    ctl(uint8_t(0x21 | (c.prescaler << 2)));
    advance(c.after);
    EXPECT_EQ(count(), c.count) << "prescaler " << c.prescaler;
    // The next round needs a start from standstill, since a start is what loads the count.
    ctl(uint8_t(c.prescaler << 2));  // stop
  }
}

TEST_F(TimerTest, WithoutAutoReloadTheTimerStopsAtZeroAndStoppingFreezesTheCount) {
  load(10);
  ctl(0x21);
  advance(5 * 128);
  ctl(0x20);
  advance(1_ms);
  EXPECT_EQ(count(), 5) << "frozen";
  ctl(0x21);
  EXPECT_EQ(count(), 10) << "a start reloads";
  advance(10 * 128);
  EXPECT_EQ(sink.rises[2], 1);
  advance(1_s);
  EXPECT_EQ(sink.rises[2], 1) << "one shot";
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(timer.running());
}

TEST_F(DeviceTest, RtcTicksOncePerSecondOnceStartedWithInterrupts) {
  Rtc rtc(sched, IrqLine(&sink, 9));
  bus.map(kRtcBlock.base, kRtcBlock.size, rtc);
  wr(kRtcBlock.base + 18, 1, 0x04);
  advance(2_s);
  EXPECT_EQ(sink.rises[9], 0) << "the clock is not running yet";
  wr(kRtcBlock.base + 17, 1, 0x80);
  wr(kRtcBlock.base + 16, 1, 0x01);
  wr(kRtcBlock.base + 18, 1, 0x04);
  EXPECT_EQ(rd(kRtcBlock.base + 18, 1), 0x04u);
  // The first tick comes a full second after the start, not at once.
  advance(1_s - 1);
  EXPECT_EQ(sink.rises[9], 0);
  advance(1);
  EXPECT_EQ(sink.rises[9], 1);
  advance(9_s);
  EXPECT_EQ(sink.rises[9], 10);
  wr(kRtcBlock.base + 18, 1, 0x00);
  advance(5_s);
  EXPECT_EQ(sink.rises[9], 10);
}

TEST_F(DeviceTest, PlainRegistersReadBackAtEveryWidth) {
  PlainRegisters regs("memif", 0x20);
  bus.map(0xFFFFFB00, 0x20, regs);
  wr(0xFFFFFB04, 2, 0x00A5);
  wr(0xFFFFFB10, 4, 0x12345678);
  // The words are little-endian: of 0x12345678, the byte at offset 1 is 0x56 and the low half is
  // 0x5678.
  EXPECT_EQ(rd(0xFFFFFB04, 2), 0x00A5u);
  EXPECT_EQ(rd(0xFFFFFB11, 1), 0x56u);
  EXPECT_EQ(rd(0xFFFFFB10, 2), 0x5678u);
  EXPECT_FALSE(bus.read(0xFFFFFB1E, 4).has_value()) << "runs past the block";
  EXPECT_FALSE(bus.read(0xFFFFFB20, 1).has_value()) << "outside the block";

  IdRegisters id("chip_id", 4);
  bus.map(0xFFFEF000, 4, id);
  id.set(0, 2, 0xB4FB);
  // The bus accepts this write, as wr checks, but the value must stay.
  wr(0xFFFEF000, 2, 0);
  EXPECT_EQ(rd(0xFFFEF000, 2), 0xB4FBu) << "read-only";
}

TEST_F(DeviceTest, TheBusKeepsAccessLogsForDevicesAskedFor) {
  PlainRegisters a("a", 4), b("b", 4);
  bus.map(0xFFFE0000, 4, a);
  bus.map(0xFFFE0010, 4, b);
  // Offset 2 lies inside the four bytes of the first device, so the overlap is refused.
  EXPECT_THROW(bus.map(0xFFFE0002, 4, b), std::logic_error);
  bus.record("a");
  // No event is waiting, so the clock is set directly; it only has to show up as the time in the
  // log.
  sched.set_now(77);
  wr(0xFFFE0000, 2, 0x1234);
  rd(0xFFFE0000, 1);
  wr(0xFFFE0010, 1, 1);
  const auto& log = bus.log("a");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[0].write);
  EXPECT_EQ(log[0].time, 77u);
  EXPECT_EQ(log[0].value, 0x1234u);
  EXPECT_FALSE(log[1].write);
  EXPECT_EQ(log[1].value, 0x34u);
  EXPECT_TRUE(bus.log("b").empty());
}

}  // namespace
}  // namespace velmora::emu
