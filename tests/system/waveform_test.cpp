// The board's wires as a Value Change Dump: the bit times the buses' clocks give, the frame
// formats of the UART lines, the other lines as the board drives them, the window and the
// scopes. What tools of the field make of a whole trace is sigrok_test.cpp's.
#include "emulator/observe/waveform.h"

#include <gtest/gtest.h>

#include <sstream>

#include "emulator/observe/vcd_writer.h"
#include "emulator/testbench/fault_syntax.h"
#include "tests/system/observe_support.h"
#include "tests/system/vcd_reader.h"

namespace velmora::emu {
namespace {

using test::VcdTrace;

uint64_t ns(Cycles c) { return VcdWriter::ns(c); }

// A board of the image with a waveform of it, run for `span`.
struct Traced {
  Board board;
  std::ostringstream out;
  Waveform waveform;
  Traced(const std::string& image, Waveform::Options opts = {})
      : board(image), waveform(board, out, std::move(opts)) {}
  VcdTrace finish() {
    waveform.finish();
    return VcdTrace::parse(out.str());
  }
};

// The values of a line at `count` points a bit apart, the first half a bit after `start`.
std::string sample(const VcdTrace& t, const std::string& line, Cycles start, Cycles bit,
                   unsigned count) {
  std::string bits;
  for (unsigned k = 0; k < count; k++) bits += t.at(line, ns(start + bit / 2 + k * bit));
  return bits;
}

std::string msb_first(uint32_t value, unsigned bits) {
  std::string s;
  for (unsigned i = bits; i-- > 0;) s += char('0' + ((value >> i) & 1));
  return s;
}

// The writer on its own: a trace of more signals than one-character codes go to, and time
// stamps on both sides of the writer's split at 10^8 ns and far beyond it, read back.
TEST(Waveform, TheWriterKeepsEveryStampAndEveryCode) {
  std::ostringstream out;
  VcdWriter w(out);
  std::vector<VcdWriter::Id> wires;
  for (int i = 0; i < 100; i++) wires.push_back(w.wire("t.w", "w" + std::to_string(i), 0));
  const VcdWriter::Id vec = w.vector("t", "v", 12, 0);
  w.begin(0, kNever);
  const std::vector<Cycles> times = {13,          5'199'999,   5'200'000,      5'200'001,
                                     10'400'117,  52'000'007,  64'197'530'869, 64'197'530'870};
  for (size_t k = 0; k < times.size(); k++) {
    w.set(wires[k], times[k], 1);
    w.set(wires[99 - k], times[k], 1);
    w.set(vec, times[k], uint32_t(0x800 | k));
  }
  w.finish(times.back() + 1);
  const VcdTrace t = VcdTrace::parse(out.str());
  std::vector<uint64_t> expected = {0};
  for (Cycles c : times) expected.push_back(ns(c));
  expected.push_back(ns(times.back() + 1));
  EXPECT_EQ(t.stamps, expected);
  for (size_t k = 0; k < times.size(); k++) {
    SCOPED_TRACE(k);
    for (size_t i : {k, 99 - k}) {
      const auto& changes = t.of("w" + std::to_string(i));
      ASSERT_EQ(changes.size(), 2u);
      EXPECT_EQ(changes[1].ns, ns(times[k]));
      EXPECT_EQ(changes[1].value, "1");
    }
    EXPECT_EQ(t.at("v", ns(times[k])), msb_first(uint32_t(0x800 | k), 12));
  }
  EXPECT_EQ(t.of("w50").size(), 1u) << "a wire never set keeps its start";
}

// One UART character (divisor 7: 13 MHz / 16 / 7, 448 cycles a bit), one SPI word (13 MHz / 4:
// 16 cycles a bit) and one I2C byte (400 kHz: 130 cycles a bit), each from its image's first
// on the wire, as the board's own log has it. The clocked buses' data is taken on the clock's
// rising edge in the middle of each bit; the UART line changes only where a bit begins.
TEST(Waveform, ACharacterAWordAndAByteKeepTheBitTimesOfTheirClocks) {
  struct Unit {
    Cycles start;
    std::string bits;
  };
  struct Case {
    const char* bus;
    std::string image;
    const char* data;
    const char* clock;  // nullptr: the UART's own timing
    Cycles bit;
    unsigned bits;
    std::function<Unit(Board&)> first;  // from the board's log
  };
  const Case cases[] = {
      {"uart", test::test_image("uart_tx"), "modem_tx", nullptr, 448, 10,
       [](Board& b) {
         const TimedByte& c = b.modem().received().at(0);  // '0', 8N1
         std::string data = msb_first(c.byte, 8);
         return Unit{c.time - 10 * 448, "0" + std::string(data.rbegin(), data.rend()) + "1"};
       }},
      {"spi", test::test_image("spi_abb"), "spi_mosi", "spi_clk", 16, 16,
       [](Board& b) {
         return Unit{0, msb_first(b.abb().words().at(0).word, 16)};
       }},
      {"i2c", test::test_image("i2c_lcd"), "i2c_sda", "i2c_scl", 130, 9,
       [](Board& b) {
         (void)b;
         return Unit{0, msb_first(0x3C << 1, 8) + "0"};  // the address, write, acknowledged
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bus);
    Traced t(c.image);
    t.board.abb().record();
    std::vector<I2cMessage> messages;
    t.board.i2c().add_message_listener([&](const I2cMessage& m) { messages.push_back(m); });
    std::vector<Cycles> transfers;  // as the controller latched them
    t.board.spi().add_transfer_listener([&](const SpiMaster::Transfer& x) {
      if (x.done) transfers.push_back(x.start);
    });
    if (std::string(c.bus) == "i2c") {
      uint32_t picture = 0;
      t.board.machine().write_ram(t.board.symbol("scenario"), &picture, 4);
    }
    ASSERT_TRUE(t.board.run_for(20_ms) || t.board.switched_off());  // spi_abb ends so
    VcdTrace trace = t.finish();
    EXPECT_EQ(trace.timescale, "1ns");
    Unit u = c.first(t.board);
    if (std::string(c.bus) == "i2c") u.start = messages.at(0).start;
    if (std::string(c.bus) == "spi") u.start = transfers.at(0);
    EXPECT_EQ(sample(trace, c.data, u.start, c.bit, c.bits), u.bits);
    if (c.clock) {
      auto rises = trace.edges_to(c.clock, "1", ns(u.start));
      ASSERT_GE(rises.size(), c.bits);
      for (unsigned k = 0; k < c.bits; k++)
        EXPECT_EQ(rises[k], ns(u.start + c.bit / 2 + k * c.bit)) << "rising edge " << k;
    } else {
      for (const auto& ch : trace.of(c.data)) {
        if (ch.ns < ns(u.start) || ch.ns >= ns(u.start + c.bits * c.bit)) continue;
        bool on_a_bit = false;
        for (unsigned k = 0; k <= c.bits; k++) on_a_bit |= ch.ns == ns(u.start + k * c.bit);
        EXPECT_TRUE(on_a_bit) << "a change at " << ch.ns << " ns, inside a bit";
      }
    }
  }
}

// The SPI transfer's frame: the chip select low from its first bit to its end, the clock low
// between transfers and MISO floating while no chip is selected; the I2C message's start
// condition (SDA falling while SCL is high) and its stop condition (SDA rising at its end).
TEST(Waveform, ChipSelectStartAndStopFrameEachTransferAndMessage) {
  Traced spi(test::test_image("spi_abb"));
  std::vector<SpiMaster::Transfer> transfers;
  spi.board.spi().add_transfer_listener([&](const SpiMaster::Transfer& x) {
    if (x.done) transfers.push_back(x);
  });
  ASSERT_TRUE(spi.board.run_for(20_ms) || spi.board.switched_off());
  VcdTrace s = spi.finish();
  ASSERT_GE(transfers.size(), 2u);
  for (const auto& x : transfers) {
    Cycles end = x.start + x.bits * 16;
    EXPECT_EQ(s.at("spi_ncs0", ns(x.start) - 1), "1");
    EXPECT_EQ(s.at("spi_ncs0", ns(x.start)), "0");
    EXPECT_EQ(s.at("spi_ncs0", ns(end) - 1), "0");
    EXPECT_EQ(s.at("spi_ncs0", ns(end)), "1");
    EXPECT_EQ(s.at("spi_clk", ns(end)), "0");
    EXPECT_EQ(s.at("spi_miso", ns(end)), "z");
    EXPECT_EQ(s.at("spi_ncs1", ns(end) - 1), "1");
    EXPECT_EQ(sample(s, "spi_miso", x.start, 16, x.bits), msb_first(x.in, x.bits));
  }

  Traced i2c(test::test_image("i2c_lcd"));
  uint32_t picture = 0;
  i2c.board.machine().write_ram(i2c.board.symbol("scenario"), &picture, 4);
  std::vector<I2cMessage> messages;
  i2c.board.i2c().add_message_listener([&](const I2cMessage& m) { messages.push_back(m); });
  ASSERT_TRUE(i2c.board.run_for(20_ms));
  VcdTrace t = i2c.finish();
  const I2cMessage& m = messages.at(0);
  EXPECT_EQ(t.at("i2c_sda", ns(m.start) - 1), "1");
  EXPECT_EQ(t.at("i2c_sda", ns(m.start)), "0");
  EXPECT_EQ(t.at("i2c_scl", ns(m.start)), "1");
  EXPECT_EQ(t.at("i2c_scl", ns(m.start + 16)), "0");
  EXPECT_EQ(t.at("i2c_sda", ns(m.end) - 1), "0");
  EXPECT_EQ(t.at("i2c_scl", ns(m.end) - 1), "1");
  EXPECT_EQ(t.at("i2c_sda", ns(m.end)), "1");
  // Its data bytes follow the address byte, 9 bit times each.
  EXPECT_EQ(m.end - m.start, (m.bytes.size() + 1) * 9 * 130);
  for (size_t i = 0; i < m.bytes.size(); i++)
    EXPECT_EQ(sample(t, "i2c_sda", m.start + (i + 1) * 1170, 130, 9),
              msb_first(m.bytes[i], 8) + "0")
        << "byte " << i;
}

// A chip that declines its address (a fault on purpose): the acknowledge after the device
// address reads high on the wire, and the stop condition follows.
TEST(Waveform, ADeclinedAddressLeavesTheAcknowledgeHigh) {
  BoardOptions o;
  o.faults.push_back(parse_fault("lcd-nack 1"));
  Board board(test::test_image("i2c_lcd"), o);
  uint32_t picture = 0;
  board.machine().write_ram(board.symbol("scenario"), &picture, 4);
  std::ostringstream out;
  Waveform waveform(board, out, {0, kNever, {"i2c"}});
  board.run_for(5_ms);
  waveform.finish();
  ASSERT_GT(board.i2c().not_acknowledged(), 0u);
  VcdTrace t = VcdTrace::parse(out.str());
  uint64_t start = t.edges_to("i2c_sda", "0").at(0);  // the first start condition
  auto rises = t.edges_to("i2c_scl", "1", start);
  ASSERT_GE(rises.size(), 10u);
  EXPECT_EQ(t.at("i2c_sda", rises[8]), "1") << "the ninth bit: no acknowledge";
  EXPECT_EQ(t.at("i2c_sda", rises[9] - 1), "0") << "SDA low with SCL before the stop";
  EXPECT_EQ(t.at("i2c_sda", rises[9]), "0");
  EXPECT_EQ(t.at("i2c_sda", rises[9] + ns(24)), "1") << "the stop condition";
  EXPECT_EQ(t.at("i2c_scl", rises[9] + ns(24)), "1");
}

// A host byte on the RX line in the frame format the firmware programmed (LCR), with the
// line errors attached to it: ten bit times from its start bit, the line idle high after a
// shorter frame, a longer one cut where the next character may start.
TEST(Waveform, TheUartLineCarriesTheFrameFormatAndTheLineErrors) {
  struct Case {
    uint8_t lcr;
    uint8_t errors;
    const char* bits;  // ten bit times of 0x43, then the line
  };
  const Case cases[] = {
      {0x03, 0, "0110000101"},                  // 8N1
      {0x1A, 0, "0110000111"},                  // 7E1: three ones, even parity 1
      {0x0B, 0, "0110000100"},                  // 8O1: parity 0, its stop bit cut
      {0x00, 0, "0110001111"},                  // 5N1, then idle
      {0x07, 0, "0110000101"},                  // 8N2: the second stop bit cut
      {0x03, Uart::LSR_FRAMING, "0110000100"},  // a low stop bit
      {0x1B, Uart::LSR_PARITY, "0110000100"},   // 8E1 with the wrong parity bit
      {0x03, Uart::LSR_BREAK, "0000000000"},    // the line low for the whole character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "LCR 0x" << std::hex << int(c.lcr) << " errors 0x" << int(c.errors));
    Traced t(test::test_image("uart_rx"), {0, kNever, {"uart_modem"}});
    ASSERT_TRUE(t.board.run_for(1_ms));
    ASSERT_TRUE(t.board.machine().bus().write(0xFFFF5803, 1, c.lcr));
    Cycles start = t.board.now();
    t.board.modem().send({0x43}, c.errors);
    ASSERT_TRUE(t.board.run_for(2_ms));
    VcdTrace trace = t.finish();
    EXPECT_EQ(sample(trace, "modem_rx", start, 448, 10), c.bits);
    EXPECT_EQ(trace.at("modem_rx", ns(start + 10 * 448)), "1");
    EXPECT_EQ(trace.at("modem_rx", ns(start) - 1), "1");
  }
}

// The real image: the interrupt line rises, the processor enters IRQ mode, the handler's read
// of the source number drops the line, and the processor goes back to supervisor mode; a key
// pulls its row low against the column the scanner drives; the backlight and the LCD's reset
// as board initialisation leaves them; the battery and a charger plugged in.
TEST(Waveform, TheOtherLinesFollowTheBoard) {
  Traced t(test::firmware_image());
  t.board.press_key_at(1_s, PhoneKey::KEY_5);  // column 2, row 1
  t.board.release_key_at(1200_ms, PhoneKey::KEY_5);
  t.board.machine().scheduler().schedule_at(1500_ms, [&](Cycles) { t.board.plug_charger(5000); });
  ASSERT_TRUE(t.board.run_for(12_s));
  VcdTrace trace = t.finish();

  const auto rises = trace.edges_to("irq", "1", ns(500_ms));
  ASSERT_GE(rises.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    uint64_t rise = rises[i];
    uint64_t fall = trace.edges_to("irq", "0", rise).at(0);
    auto irq_mode = trace.edges_to("cpu_mode", "10010", rise);
    ASSERT_FALSE(irq_mode.empty());
    EXPECT_LT(irq_mode[0], fall) << "entered before the handler took the line";
    auto back = trace.edges_to("cpu_mode", "10011", irq_mode[0]);
    ASSERT_FALSE(back.empty());
    EXPECT_GT(back[0], fall);
  }

  auto row_low = trace.edges_to("kp_row1", "0", ns(1_s));
  ASSERT_FALSE(row_low.empty());
  EXPECT_LT(row_low[0], ns(1_s + 1_ms));
  bool scanned = false;
  for (const auto& ch : trace.of("kp_col2")) {
    if (ch.ns < ns(1_s) || ch.ns > ns(1200_ms) || ch.value != "0") continue;
    bool alone = trace.at("kp_col0", ch.ns) == "1" && trace.at("kp_col1", ch.ns) == "1";
    if (alone && trace.at("kp_row1", ch.ns) == "0") scanned = true;
  }
  EXPECT_TRUE(scanned) << "no scan drove column 2 alone and read row 1 low";
  EXPECT_EQ(trace.at("kp_row1", ns(1300_ms)), "1");

  EXPECT_EQ(trace.at("lcd_backlight", ns(1_s)), "110010");  // level 50 from the PWL
  EXPECT_EQ(trace.at("lcd_reset", ns(1_s)), "0");

  EXPECT_EQ(trace.at("battery_v", 0), "3.8");
  EXPECT_EQ(trace.at("charger_v", ns(1499_ms)), "0");
  EXPECT_EQ(trace.at("charger_v", ns(1501_ms)), "5");
  EXPECT_GT(std::stod(trace.at("charging_a", ns(12_s))), 0.0);
  EXPECT_EQ(std::stod(trace.at("battery_v", ns(12_s))), t.board.battery_mv() / 1000.0);
  EXPECT_GT(t.board.battery_mv(), 3800);
}

// A window: the trace starts with the values of its first moment and ends at its last; the
// scopes asked for, and only they, are declared.
TEST(Waveform, AWindowAndScopesChooseWhatIsWritten) {
  Traced whole(test::firmware_image());
  ASSERT_TRUE(whole.board.run_for(3_s));
  VcdTrace all = whole.finish();

  Traced part(test::firmware_image(), {1_s, 2_s, {"i2c", "cpu"}});
  ASSERT_TRUE(part.board.run_for(3_s));
  VcdTrace window = part.finish();
  ASSERT_FALSE(window.stamps.empty());
  EXPECT_EQ(window.stamps.front(), ns(1_s));
  EXPECT_EQ(window.stamps.back(), ns(2_s));
  EXPECT_EQ(window.scope.size(), 3u);
  EXPECT_EQ(window.scope.at("i2c_scl"), "board.i2c");
  EXPECT_EQ(window.scope.at("cpu_mode"), "board.cpu");
  for (const char* line : {"i2c_scl", "i2c_sda", "cpu_mode"}) {
    SCOPED_TRACE(line);
    for (uint64_t at : {ns(1_s), ns(1_s) + 1, ns(1500_ms), ns(2_s) - 1})
      EXPECT_EQ(window.at(line, at), all.at(line, at)) << at;
    std::vector<VcdTrace::Change> inside;
    for (const auto& c : all.of(line))
      if (c.ns > ns(1_s) && c.ns < ns(2_s)) inside.push_back(c);
    auto w = window.of(line);
    ASSERT_EQ(w.size(), inside.size() + 1);  // and the values at the start
    for (size_t i = 0; i < inside.size(); i++) EXPECT_EQ(w[i + 1].ns, inside[i].ns);
  }
  std::ostringstream out;
  EXPECT_THROW(Waveform(whole.board, out, {0, kNever, {"usb"}}), std::invalid_argument);

  // A board restored from a snapshot: its trace starts at the snapshot's time.
  Board restored(test::firmware_image());
  restored.restore(whole.board.snapshot());
  const Cycles snapshot_at = restored.now();
  EXPECT_GE(snapshot_at, 3_s);
  std::ostringstream later;
  Waveform w(restored, later, {});
  ASSERT_TRUE(restored.run_for(100_ms));
  w.finish();
  VcdTrace t = VcdTrace::parse(later.str());
  EXPECT_EQ(t.stamps.front(), ns(snapshot_at));
  EXPECT_EQ(t.stamps.back(), ns(restored.now()));
}

}  // namespace
}  // namespace velmora::emu
