// The SPI master, the TWL3025 behind it and the battery model, through the bus: transfer
// timing and status, command words and pages, read-answered-next, the units, the monitoring
// ADC's busy time and readings, the event bits on their level line, the brown-out, the
// switch-off and the firmware error of an overlapping transfer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "emulator/memory_map.h"
#include "emulator/core/bus.h"
#include "emulator/devices/battery.h"
#include "emulator/devices/spi_master.h"
#include "emulator/devices/twl3025.h"

namespace velmora::emu {
namespace {

constexpr uint32_t kSpi = kSpiBlock.base;
// Interrupt source numbers handed to the chip's two lines: the first follows pending events, the
// second a brown-out. Wires records levels under the same numbers.
constexpr unsigned kExternal = 12, kExternalFiq = 17;

// Keeps the last level driven on each source. Looking up a source that was never driven creates it
// as false, so a test may check a line before the chip has touched it.
struct Wires : IrqSink {
  std::map<unsigned, bool> level;
  void set_level(unsigned source, bool active) override { level[source] = active; }
};

// Collects firmware errors instead of ending the run. Each report starts with the device's name,
// which is why a test can search for "spi: transfer started".
struct Faults : FaultSink {
  std::vector<std::string> reports;
  void firmware_error(const Device& dev, const std::string& what) override {
    reports.push_back(dev.name() + ": " + what);
  }
};

// A chip that answers each transfer with a fixed pattern and keeps what it was sent.
struct ScriptedChip : SpiDevice {
  // Returned whole whatever the transfer's length, so cutting it down to the transferred bits is
  // left to the master.
  uint32_t answer = 0;
  std::vector<std::pair<uint32_t, unsigned>> got;
  uint32_t transfer(uint32_t out, unsigned bits) override {
    got.emplace_back(out, bits);
    return answer;
  }
};

// A master on a bus with its own clock, which moves only when a test moves it. The constructor
// body can map spi although it is declared further down, because members are built before the body
// runs.
struct SpiRig {
  SpiRig() { bus.map(kSpi, kSpiBlock.size, spi); }
  // Moves the clock by a relative time, then runs whatever has fallen due by the new time.
  void advance(Cycles t) {
    sched.set_now(sched.now() + t);
    sched.run_due();
  }
  uint16_t rd(uint32_t off) {
    auto v = bus.read(kSpi + off, 2);
    EXPECT_TRUE(v.has_value()) << "offset " << off;
    // The fallback lets the test go on after a refused read; the EXPECT above has already recorded
    // the failure.
    return uint16_t(v.value_or(0xDEAD));
  }
  void wr(uint32_t off, uint16_t v) {
    EXPECT_TRUE(bus.write(kSpi + off, 2, v)) << "offset " << off;
  }
  // Leaves the master busy for bits * 16 cycles; the caller has to advance the clock before
  // reading a result. tx is left-aligned, so an 8-bit 0xAB is passed as 0xAB000000.
  void start(uint32_t tx, unsigned bits, bool receive, unsigned dev = 0) {
    wr(SpiMaster::REG_TX_MSB, uint16_t(tx >> 16));
    wr(SpiMaster::REG_TX_LSB, uint16_t(tx));
    // Written last because this write starts the transfer with what TX holds. Device index from
    // bit 7, length minus one from bit 2, bit 0 to receive, bit 1 to send only: device 3, 8 bits,
    // receiving gives 0x180 | 0x1C | 1 = 0x19D.
    wr(SpiMaster::REG_CTRL, uint16_t(dev << 7 | (bits - 1) << 2 | (receive ? 1 : 2)));
  }
  uint32_t rx() { return uint32_t(rd(SpiMaster::REG_RX_MSB)) << 16 | rd(SpiMaster::REG_RX_LSB); }

  // Declaration order matters: the bus and the master are constructed with the scheduler, and the
  // master with the fault sink, so those two come first.
  Scheduler sched;
  Bus bus{sched};
  Faults faults;
  SpiMaster spi{sched, &faults};
};

class SpiTest : public ::testing::Test, public SpiRig {};

TEST_F(SpiTest, ATransferShiftsBitlenBitsAtSixteenCyclesEachAndEndsWithItsStatusBits) {
  struct Case {
    uint32_t tx;  // as spi_xfer leaves it: left-aligned
    unsigned bits;
    bool receive;
    uint32_t answer;
    uint32_t sent, received;  // what the chip gets, what RX then holds
    uint16_t status;
  };
  // The top `bits` bits of tx are sent, right-aligned: 20 bits of 0x0000FFFF are 0x0000F, so the
  // chip gets 0xF. Answers are wider than the transfer on purpose: 0x1FF over 8 bits must arrive
  // as 0xFF. The send-only row expects RX still 0 from reset.
  const Case cases[] = {
      {0x12340000, 16, true, 0xFFFFABCD, 0x1234, 0xABCD, 0x03},
      {0x12340000, 16, false, 0xFFFFABCD, 0x1234, 0, 0x02},
      {0xA5000000, 8, true, 0x1FF, 0xA5, 0xFF, 0x03},
      {0x80000000, 1, true, 0x3, 0x1, 0x1, 0x03},
      {0xDEADBEEF, 32, true, 0x01234567, 0xDEADBEEF, 0x01234567, 0x03},
      {0x0000FFFF, 20, true, 0xFFFFFFFF, 0xF, 0xFFFFF, 0x03},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    // A fresh clock and master for each case, so the transfer starts at cycle 0 and its end is
    // simply bits * 16.
    Scheduler s;
    Bus b(s);
    SpiMaster master(s, nullptr);
    ScriptedChip chip;
    chip.answer = c.answer;
    master.attach(0, chip);
    b.map(kSpi, kSpiBlock.size, master);
    b.write(kSpi + SpiMaster::REG_TX_MSB, 2, c.tx >> 16);
    b.write(kSpi + SpiMaster::REG_TX_LSB, 2, c.tx & 0xFFFF);
    b.write(kSpi + SpiMaster::REG_CTRL, 2, (c.bits - 1) << 2 | (c.receive ? 1 : 2));
    s.set_now(c.bits * 16 - 1);
    EXPECT_EQ(b.read(kSpi + SpiMaster::REG_STATUS, 2).value(), 0u) << "one cycle before the end";
    EXPECT_TRUE(chip.got.empty());
    // The clock is set without run_due, so the status read through the bus has to complete the
    // transfer by itself. The chip's log is checked after that read for the same reason.
    s.set_now(c.bits * 16);
    EXPECT_EQ(b.read(kSpi + SpiMaster::REG_STATUS, 2).value(), c.status);
    ASSERT_EQ(chip.got.size(), 1u);
    EXPECT_EQ(chip.got[0].first, c.sent);
    EXPECT_EQ(chip.got[0].second, c.bits);
    uint32_t got = b.read(kSpi + SpiMaster::REG_RX_MSB, 2).value() << 16 |
                   b.read(kSpi + SpiMaster::REG_RX_LSB, 2).value();
    EXPECT_EQ(got, c.received) << "right-aligned, bits above bitlen 0";
  }
}

TEST_F(SpiTest, TheNextTransferClearsTheStatusAndASendOnlyOneKeepsTheReceivedWord) {
  ScriptedChip chip;
  spi.attach(0, chip);
  chip.answer = 0x4242;
  start(0x11110000, 16, true);
  advance(256);
  EXPECT_EQ(rd(SpiMaster::REG_STATUS), 0x03);
  // Changed so that a send-only transfer that stored the chip's answer would show 0x7777 in RX
  // instead of the old 0x4242.
  chip.answer = 0x7777;
  start(0x22220000, 16, false);
  EXPECT_EQ(rd(SpiMaster::REG_STATUS), 0x00) << "cleared at the start";
  advance(256);
  EXPECT_EQ(rd(SpiMaster::REG_STATUS), 0x02) << "send-only: bit 1 alone";
  EXPECT_EQ(rx(), 0x4242u);
  EXPECT_EQ(spi.transfers(), 2u);
}

TEST_F(SpiTest, TheDeviceIndexPicksTheChipAndAnIndexWithoutOneReceivesZero) {
  ScriptedChip zero, three;
  zero.answer = 0x1111;
  three.answer = 0x3333;
  spi.attach(0, zero);
  spi.attach(3, three);
  start(0xAB000000, 8, true, 3);
  EXPECT_EQ(rd(SpiMaster::REG_CTRL), 0x019D);
  advance(8 * 16);
  // The chip answers 0x3333, of which 8 bits are kept.
  EXPECT_EQ(rx(), 0x33u);
  EXPECT_TRUE(zero.got.empty());
  // RX holds 0x33 from the transfer before, so reading 0 for device 1 shows that an empty index
  // overwrites the word rather than leaving it.
  for (unsigned dev : {1u, 4u, 7u}) {
    start(0xAB000000, 8, true, dev);
    advance(8 * 16);
    EXPECT_EQ(rx(), 0u) << "device " << dev;
  }
  EXPECT_EQ(three.got.size(), 1u);
}

TEST_F(SpiTest, StartingATransferWhileOneIsUnderWayIsAFirmwareError) {
  ScriptedChip chip;
  chip.answer = 0x5A5A;
  spi.attach(0, chip);
  start(0x00420000, 16, true);
  advance(100);
  // Sixteen bits from cycle 0 end at 256, and this start comes at 100. It also overwrites both TX
  // registers, so the chip receiving 0x0042 later shows that the word was taken at the first
  // start.
  start(0x003F0000, 16, true);
  ASSERT_EQ(faults.reports.size(), 1u);
  EXPECT_NE(faults.reports[0].find("spi: transfer started"), std::string::npos)
      << faults.reports[0];
  EXPECT_NE(faults.reports[0].find("under way until cycle 256"), std::string::npos)
      << faults.reports[0];
  EXPECT_EQ(spi.overlapping_starts(), 1u);
  // 100 + 156 = 256, the exact end of the first transfer.
  advance(156);
  ASSERT_EQ(chip.got.size(), 1u) << "the first transfer goes on as it was latched";
  EXPECT_EQ(chip.got[0].first, 0x0042u);
  EXPECT_EQ(rd(SpiMaster::REG_STATUS), 0x03);
  advance(1_ms);
  EXPECT_EQ(chip.got.size(), 1u) << "the refused one never starts";
  start(0x003F0000, 16, true);
  EXPECT_EQ(faults.reports.size(), 1u) << "after the end a new transfer is fine";
}

TEST_F(SpiTest, AControlWordWithoutAStartBitStartsNothing) {
  ScriptedChip chip;
  spi.attach(0, chip);
  // 15 << 2: a valid length of 16 bits with both start bits clear.
  wr(SpiMaster::REG_CTRL, 0x003C);
  advance(1_ms);
  EXPECT_TRUE(chip.got.empty());
  EXPECT_EQ(rd(SpiMaster::REG_CTRL), 0x003C);
  EXPECT_EQ(rd(SpiMaster::REG_STATUS), 0x00);
}

TEST_F(SpiTest, EveryOffsetAndWidthOfTheBlockHasADefinedAnswer) {
  ScriptedChip chip;
  spi.attach(0, chip);
  for (uint32_t off = 0; off < kSpiBlock.size; off++) {
    for (unsigned width : {1u, 2u, 4u}) {
      // The registers are the eight aligned halfwords below 0x10. Other accesses are refused
      // through the return value and are not reported as firmware errors, which the empty fault
      // list after the loop confirms.
      bool reg = width == 2 && off % 2 == 0 && off < 0x10;
      EXPECT_EQ(bus.read(kSpi + off, width).has_value(), reg) << off << "/" << width;
      EXPECT_EQ(bus.write(kSpi + off, width, 0xFFFFFFFF), reg) << off << "/" << width;
      advance(1_ms);  // every write of REG_CTRL started a transfer: let it end
    }
  }
  EXPECT_TRUE(faults.reports.empty());
  EXPECT_EQ(spi.transfers(), 1u) << "one write of REG_CTRL at the right width";
  // The loop wrote 0xFFFF to REG_CTRL, with both start bits set, so the status stands at 0x03. The
  // bus accepts this write, yet it must not clear those bits.
  wr(SpiMaster::REG_STATUS, 0);
  wr(SpiMaster::REG_RX_LSB, 0x1234);
  EXPECT_EQ(rd(SpiMaster::REG_STATUS), 0x03) << "read-only";
  EXPECT_EQ(rd(SpiMaster::REG_SET1), 0xFFFF) << "setup registers read back";
}

// ---- the TWL3025 through the SPI master -------------------------------------------------------

struct AbbRig : SpiRig {
  // The base SpiRig is complete before abb is built, so the chip can be attached here. The
  // callback captures this rig's address, so a rig has to stay where it was constructed.
  AbbRig() {
    spi.attach(0, abb);
    abb.on_switch_off([this] { switch_offs++; });
  }
  // One 16-bit receiving transfer, as the firmware's driver makes it; returns the word received.
  uint16_t xfer(uint16_t word) {
    // A 16-bit word goes into the upper half because TX is left-aligned.
    start(uint32_t(word) << 16, 16, true);
    advance(256);
    EXPECT_EQ(rd(SpiMaster::REG_STATUS) & 0x03, 0x03);
    return uint16_t(rx());
  }
  // Bit 0 clear marks a write, the address starts at bit 1 and ten data bits start at bit 6.
  // Addresses must stay below 32 or they run into the data. TOGBR1 (4) with 0x080 gives 8 | 0x2000
  // = 0x2008.
  void write_reg(unsigned addr, uint16_t data) { xfer(uint16_t(((addr << 1) & 0x7E) | data << 6)); }
  // A read command and the transfer that carries its answer.
  uint16_t read_reg(unsigned addr) {
    // The register is sampled when the first command ends, and the second transfer brings that
    // value back. The second is itself a read, so its own answer stays pending for the next
    // transfer, whose reply may be stale. The pair takes 512 cycles.
    uint16_t cmd = uint16_t(((addr << 1) & 0x7E) | 1);
    xfer(cmd);
    return uint16_t(xfer(cmd) >> 6);
  }
  // PAGEREG takes 1 for page 0 and 2 for page 1, giving the words 0x0042 and 0x0082 that the
  // tables below send directly.
  void page(unsigned p) { write_reg(Twl3025::PAGEREG, p == 0 ? 1 : 2); }
  void mad(bool on) { write_reg(Twl3025::TOGBR1, on ? 0x200 : 0x100); }
  // Starts a conversion of every channel and returns the readings once it is done.
  std::vector<uint16_t> convert() {
    // The order counts: writing VBATREG starts the conversion, so the unit has to be on and the
    // channels selected by then. The unit is left on afterwards.
    mad(true);
    write_reg(Twl3025::MADCTRL, 0xFF);
    write_reg(Twl3025::VBATREG, 0);
    advance(200_us);
    EXPECT_EQ(read_reg(Twl3025::MADCSTAT), 0);
    std::vector<uint16_t> r;
    for (unsigned ch = 0; ch < 8; ch++) r.push_back(read_reg(Twl3025::VBATREG + ch));
    return r;
  }

  // The chip is built from the battery and the wires, so both are declared before it.
  Wires wires;
  BatteryModel battery{sched};
  Twl3025 abb{sched, battery, IrqLine(&wires, kExternal), IrqLine(&wires, kExternalFiq)};
  int switch_offs = 0;
};

// The rig is kept apart from the gtest fixture so that a table test can build a new one for each
// row.
class AbbTest : public ::testing::Test, public AbbRig {};

TEST_F(AbbTest, CommandWordsWriteTenBitsAndPagesKeepTheirOwnRegisters) {
  struct Case {
    const char* what;
    std::vector<uint16_t> words;  // sent in order
    unsigned page, addr;          // then this register is read
    uint16_t expect;
  };
  // Words are address << 1 | data << 6: 0x0082 selects page 1, 0x0042 page 0, and 0x006A is 21 <<
  // 1 | 1 << 6, a write of 1 to register 21. The "same address" rows write 0x155 and 0x0AA to
  // register 2 on different pages, so a shared register would return the later value on both.
  const Case cases[] = {
      {"ten bits on page 0 after reset", {2 << 1 | 0x3FF << 6}, 0, 2, 0x3FF},
      {"page 1 after PAGEREG = 2", {0x0082, 0x006A}, 1, 21, 0x001},
      {"page 1 write leaves page 0", {0x0082, 0x006A, 0x0042}, 0, 21, 0x000},
      {"same address, two pages (page 1)",
       {0x0082, 2 << 1 | 0x155 << 6, 0x0042, 2 << 1 | 0x0AA << 6, 0x0082},
       1,
       2,
       0x155},
      {"same address, two pages (page 0)",
       {0x0082, 2 << 1 | 0x155 << 6, 0x0042, 2 << 1 | 0x0AA << 6},
       0,
       2,
       0x0AA},
      {"PAGEREG reads the selection (page 0)", {}, 0, 1, 1},
      {"PAGEREG reads the selection (page 1)", {0x0082}, 1, 1, 2},
      {"PAGEREG = 3 leaves the page", {0x0082, 1 << 1 | 3 << 6}, 1, 1, 2},
      {"TOGBR1 = 0x080: AFC on", {0x2008}, 0, 4, 0x080},
      {"TOGBR2 stores ACTS", {0x020A}, 0, 5, 0x008},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scheduler s;
    Bus b(s);
    SpiMaster master(s, nullptr);
    BatteryModel bat(s);
    Twl3025 chip(s, bat, {}, {});
    master.attach(0, chip);
    b.map(kSpi, kSpiBlock.size, master);
    // Sends one command word on this case's own master: 0x3D is a 16-bit receiving transfer to
    // device 0. The reply fits in the low RX half since received words are right-aligned.
    auto send = [&](uint16_t w) {
      b.write(kSpi + SpiMaster::REG_TX_MSB, 2, w);
      b.write(kSpi + SpiMaster::REG_TX_LSB, 2, 0);
      b.write(kSpi + SpiMaster::REG_CTRL, 2, 0x3D);
      s.set_now(s.now() + 256);
      s.run_due();
      return uint16_t(b.read(kSpi + SpiMaster::REG_RX_LSB, 2).value());
    };
    for (uint16_t w : c.words) send(w);
    EXPECT_EQ(chip.page(), c.page);
    uint16_t cmd = uint16_t(c.addr << 1 | 1);
    // The reply to this transfer belongs to the word before it and is dropped; the repeat below
    // brings the register.
    send(cmd);
    EXPECT_EQ(send(cmd) >> 6, c.expect);
  }
}

TEST_F(AbbTest, AReadIsAnsweredInTheNextTransferWithTheRegisterInBitsSixToFifteen) {
  EXPECT_EQ(xfer(0x003F), 0x0000) << "the first word after reset carries nothing";
  EXPECT_EQ(xfer(2 << 1 | 0x2A5 << 6), Twl3025::ONREFLT << 6)
      << "a write carries the answer to the read before it (VRPCSTS: power key up)";
  EXPECT_EQ(xfer(2 << 1 | 1), 0x0000) << "a write leaves nothing to answer";
  EXPECT_EQ(xfer(0x2008), 0x2A5 << 6) << "any transfer carries the answer";
  // Only 16-bit words are commands.
  xfer(2 << 1 | 1);
  // Eight bits of 0x003F0000 are 0x00. The chip counts the word as ignored, answers 0 and keeps
  // the read of register 2 pending.
  start(0x003F0000, 8, true);
  advance(8 * 16);
  EXPECT_EQ(rx(), 0u);
  EXPECT_EQ(abb.ignored_words(), 1u);
  EXPECT_EQ(xfer(0x003F), 0x2A5 << 6) << "the answer waited for the next command word";
}

TEST_F(AbbTest, Togbr1SwitchesOnlyTheUnitsWhoseBitsAreSet) {
  struct Case {
    uint16_t write;
    uint16_t state;  // TOGBR1 read back: the "on" bit of every unit that is on
  };
  // Steps build on one another. Each unit has an "on" bit with its "off" bit just below it: from
  // 0x2AA, writing 0x100 clears 0x200 and leaves 0x0AA, then 0x055 switches off the remaining
  // four. 0x300 sets both bits of one unit and changes nothing.
  const Case steps[] = {
      {0x080, 0x080}, {0x200, 0x280}, {0x000, 0x280},
      {0x02A, 0x2AA}, {0x100, 0x0AA},  // MAD off, the rest stays
      {0x055, 0x000}, {0x300, 0x000},  // both bits of a unit: unchanged
  };
  for (const auto& s : steps) {
    write_reg(Twl3025::TOGBR1, s.write);
    EXPECT_EQ(read_reg(Twl3025::TOGBR1), s.state) << "after 0x" << std::hex << s.write;
  }
  write_reg(Twl3025::TOGBR1, 0x200);
  EXPECT_TRUE(abb.unit_on(Twl3025::UNIT_MAD));
  EXPECT_FALSE(abb.unit_on(Twl3025::UNIT_AFC));
}

TEST_F(AbbTest, AConversionIsBusyForTwoHundredMicrosecondsAndNeedsTheMadUnit) {
  // The selection is written while the unit is off and is still in force for the conversion
  // started below.
  write_reg(Twl3025::MADCTRL, 0xFF);
  write_reg(Twl3025::VBATREG, 0);
  EXPECT_FALSE(abb.adc_busy()) << "MAD off: no conversion";
  EXPECT_EQ(read_reg(Twl3025::VBATREG), 0);

  mad(true);
  write_reg(Twl3025::VBATREG, 0);  // ends at cycle t0 + 200 us
  // The write reaches the chip when its transfer ends, which is now, so the conversion time counts
  // from here.
  Cycles t0 = sched.now();
  EXPECT_TRUE(abb.adc_busy());
  EXPECT_EQ(read_reg(Twl3025::MADCSTAT), 1) << "sampled 256 cycles in";
  EXPECT_EQ(read_reg(Twl3025::VBATREG), 0) << "no result before the end";
  // Stops one transfer short of the end, so that the next command is sampled exactly at t0 + 200
  // us. read_reg would sample there too, but its second transfer would move the clock past the
  // cycle asserted below.
  advance(t0 + 200_us - 256 - sched.now());
  EXPECT_TRUE(abb.adc_busy());
  xfer(Twl3025::MADCSTAT << 1 | 1);  // taken by the chip at t0 + 200 us
  EXPECT_EQ(sched.now(), t0 + 200_us);
  // Word 0 only serves to carry the pending answer out.
  EXPECT_EQ(xfer(0) >> 6, 0) << "done at 200 us";
  EXPECT_EQ(read_reg(Twl3025::VBATREG), 556) << "3800 mV";
  EXPECT_EQ(abb.conversions(), 1u);

  // A second conversion, cut off 256 cycles in. The count staying at 1 shows it never completed,
  // and the status must not stay busy.
  write_reg(Twl3025::VBATREG, 0);
  mad(false);
  advance(1_ms);
  EXPECT_EQ(abb.conversions(), 1u) << "switching MAD off ends the conversion without results";
  EXPECT_EQ(read_reg(Twl3025::MADCSTAT), 0);
}

TEST(AbbAdc, MadcstatReadsBusyUpToTheLastCycleOfTheConversion) {
  Scheduler s;
  BatteryModel bat(s);
  Twl3025 chip(s, bat, {}, {});
  // Calls the chip directly, without the 256 cycles a word takes on the wire, so the conversion
  // starts at cycle 0 and its last busy cycle can be hit exactly.
  chip.transfer(0x200 << 6 | Twl3025::TOGBR1 << 1, 16);
  chip.transfer(0xFF << 6 | Twl3025::MADCTRL << 1, 16);
  chip.transfer(Twl3025::VBATREG << 1, 16);
  for (Cycles at : {Cycles{1}, 200_us - 1, 200_us}) {
    s.set_now(at);
    s.run_due();
    chip.transfer(Twl3025::MADCSTAT << 1 | 1, 16);
    EXPECT_EQ(chip.transfer(0, 16) >> 6, at < 200_us ? 1u : 0u) << at;
  }
  // Takes effect for the conversion started next, at 200 us, whose last busy cycle is therefore
  // 200 us + 1 ms - 1.
  chip.set_adc_time(1_ms);
  chip.transfer(Twl3025::VBATREG << 1, 16);
  s.set_now(200_us + 1_ms - 1);
  EXPECT_TRUE(chip.adc_busy()) << "the conversion time is the emulator's setting";
}

TEST_F(AbbTest, OnlyTheChannelsMadctrlSelectsAreConverted) {
  battery.plug_charger(5000);
  // Bit n selects channel n, and channel 1 is VCHG.
  write_reg(Twl3025::MADCTRL, 0x02);  // VCHG only
  mad(true);
  write_reg(Twl3025::VBATREG, 0);
  advance(200_us);
  EXPECT_EQ(read_reg(Twl3025::VCHGREG), 585);
  EXPECT_EQ(read_reg(Twl3025::VBATREG), 0) << "not selected: keeps its old value";
}

TEST(AbbReadings, FollowTheBatteryModelWithTheBoardsFormulas) {
  struct Case {
    const char* what;
    int battery_mv;
    int charger_mv;  // 0: unplugged
    uint16_t bcictl2, chgreg;
    bool overvoltage;
    uint16_t vbat, vchg, ichg;
  };
  // Battery rows fit mV * 1024 / 7000 rounded to nearest and held at 1023: 4254 gives 622.3, so
  // 622, and 4256 gives 622.6, so 623. Charger rows fit mV * 1024 / 8750: 5000 gives 585.
  // Over-voltage drives VCHG to full scale only with a charger plugged, and VBAT as well once it
  // is charging.
  const Case cases[] = {
      {"the board at start", 3800, 0, 0, 0, false, 556, 0, 0},
      {"empty", 3199, 0, 0, 0, false, 468, 0, 0},
      {"full", 3999, 0, 0, 0, false, 585, 0, 0},
      {"flat", 0, 0, 0, 0, false, 0, 0, 0},
      {"above the converter's range", 8000, 0, 0, 0, false, 1023, 0, 0},
      {"charger plugged, not charging", 3800, 5000, 0, 0, false, 556, 585, 0},
      {"charger at 4375 mV", 3800, 4375, 0, 0, false, 556, 512, 0},
      {"constant current 239 LSB = 204 mA", 3800, 5000, 0x023, 239, false, 556, 585, 239},
      {"constant current 100 LSB = 85 mA", 3800, 5000, 0x023, 100, false, 556, 585, 100},
      {"constant current 1023 LSB = 874 mA", 3800, 5000, 0x023, 1023, false, 556, 585, 1023},
      {"just below the failure threshold", 4254, 0, 0, 0, false, 622, 0, 0},
      {"just above it", 4256, 0, 0, 0, false, 623, 0, 0},
      {"constant voltage 578 LSB = 3951 mV", 3800, 5000, 0x021, 578, false, 578, 585, 0},
      {"BCICTL2 = 0 does not charge", 3800, 5000, 0x000, 239, false, 556, 585, 0},
      {"current programmed, charger unplugged", 3800, 0, 0x023, 239, false, 556, 0, 0},
      {"over-voltage, charger off", 3800, 5000, 0, 0, true, 556, 1023, 0},
      {"over-voltage while charging", 3800, 5000, 0x023, 239, true, 1023, 1023, 239},
      {"over-voltage, unplugged", 3800, 0, 0, 0, true, 556, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rig for each row, so no charge, mode or earlier reading carries over. That is also why
    // the constant-voltage row expects no current: no constant-current phase came before it.
    AbbRig rig;
    rig.battery.set_battery_mv(c.battery_mv);
    if (c.charger_mv) rig.battery.plug_charger(c.charger_mv);
    rig.battery.force_overvoltage(c.overvoltage);
    rig.write_reg(Twl3025::BCICTL2, c.bcictl2);
    rig.write_reg(Twl3025::CHGREG, c.chgreg);
    // Charging goes on during the conversion, but at 10 mV a second these few transfers do not
    // move the battery reading by a step.
    auto r = rig.convert();
    EXPECT_EQ(r[0], c.vbat);
    EXPECT_EQ(r[1], c.vchg);
    EXPECT_EQ(r[2], c.ichg);
    for (unsigned ch = 3; ch < 8; ch++) EXPECT_EQ(r[ch], 0) << "channel " << ch;
  }
}

TEST_F(AbbTest, ConstantCurrentRaisesTheBatteryAndConstantVoltageHoldsIt) {
  battery.plug_charger(5000);
  write_reg(Twl3025::BCICTL2, 0x023);
  write_reg(Twl3025::CHGREG, 239);
  Cycles t0 = sched.now();
  // Targets are counted from t0 rather than from now, so the time spent in reads and conversions
  // does not add to the charging time.
  advance(t0 + 10_s - sched.now());
  EXPECT_EQ(battery.battery_mv(), 3900) << "10 mV a second";
  // 3900 * 1024 / 7000 = 570.5, which rounds to 571.
  EXPECT_EQ(convert()[0], 571);
  advance(t0 + 20_s - sched.now());
  // 3800 mV plus 20 s at 10 mV is 4000 mV, which reads 585.
  EXPECT_GT(convert()[0], 584) << "past the constant-voltage threshold within 20 s";

  // The charger is switched off before the new mode is programmed.
  write_reg(Twl3025::BCICTL2, 0);
  write_reg(Twl3025::CHGREG, 0);
  int reached = battery.battery_mv();
  advance(5_s);
  EXPECT_EQ(battery.battery_mv(), reached) << "off: the battery holds";
  // 578 is 3951 mV, below the roughly 4000 mV already reached, so the reading drops to the
  // programmed voltage at once.
  write_reg(Twl3025::BCICTL2, 0x021);
  write_reg(Twl3025::CHGREG, 578);
  auto r = convert();
  EXPECT_EQ(r[0], 578) << "held at the programmed voltage";
  EXPECT_EQ(r[2], 239) << "the current starts where constant current left it";
  advance(30_s);
  r = convert();
  EXPECT_EQ(r[0], 578);
  // 239 / 2 = 119.5, read as 119.
  EXPECT_EQ(r[2], 119) << "and halves every 30 s: 102 mA";
  battery.unplug_charger();
  r = convert();
  EXPECT_EQ(r[0], 578) << "unplugged: the battery keeps what it reached";
  EXPECT_EQ(r[1], 0);
  EXPECT_EQ(r[2], 0);
}

TEST_F(AbbTest, ConstantCurrentNeverTakesTheBatteryAboveTheChargerAndTheRateIsSettable) {
  battery.set_battery_mv(4000);
  battery.set_charge_rate(100);
  battery.plug_charger(4500);
  write_reg(Twl3025::BCICTL2, 0x023);
  write_reg(Twl3025::CHGREG, 239);
  advance(2_s);
  // 4000 + 2 * 100: the rate is in mV per second.
  EXPECT_EQ(battery.battery_mv(), 4200);
  advance(60_s);
  // Another 60 s would add 6000 mV; the charger's 4500 mV is the ceiling.
  EXPECT_EQ(battery.battery_mv(), 4500);
}

TEST_F(AbbTest, VrpcstsShowsTheChargerAndThePowerKey) {
  struct Case {
    bool charger, key;
    uint16_t expect;
  };
  // Bit 0x40 is set while a charger is plugged. Bit 0x10 is set while the power key is up, so
  // pressing the key clears it.
  for (auto c : {Case{false, false, 0x10}, Case{true, false, 0x50}, Case{false, true, 0x00},
                 Case{true, true, 0x40}}) {
    if (c.charger)
      battery.plug_charger();
    else
      battery.unplug_charger();
    abb.set_power_key(c.key);
    EXPECT_EQ(read_reg(Twl3025::VRPCSTS), c.expect) << c.charger << c.key;
  }
}

TEST_F(AbbTest, ItstatregCollectsEventsOnTheLevelLineUntilItIsRead) {
  struct Step {
    const char* what;
    std::function<void()> act;
    bool read;  // read ITSTATREG after acting
    uint16_t bits;
    bool line;  // IRQ_EXTERNAL after the step
  };
  // One chip goes through these steps in order, so each expectation includes the bits still
  // pending: 0x04 for a key press, 0x08 for plugging or unplugging. Only changes count, which is
  // why a second plug_charger with another voltage adds nothing.
  const Step steps[] = {
      {"nothing yet", [] {}, false, 0x00, false},
      {"power key pressed", [&] { abb.set_power_key(true); }, false, 0x04, true},
      {"held: no new event", [&] { abb.set_power_key(true); }, false, 0x04, true},
      {"charger plugged", [&] { battery.plug_charger(); }, false, 0x0C, true},
      {"read clears", [] {}, true, 0x0C, false},
      {"released: no event", [&] { abb.set_power_key(false); }, false, 0x00, false},
      {"plugged again: nothing", [&] { battery.plug_charger(6000); }, false, 0x00, false},
      {"charger unplugged", [&] { battery.unplug_charger(); }, false, 0x08, true},
      {"read", [] {}, true, 0x08, false},
      {"read again", [] {}, true, 0x00, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    // A read through the SPI clears the register, so steps that must leave the events pending look
    // through itstat(), which does not.
    if (s.read)
      EXPECT_EQ(read_reg(Twl3025::ITSTATREG), s.bits);
    else
      EXPECT_EQ(abb.itstat(), s.bits);
    EXPECT_EQ(wires.level[kExternal], s.line);
  }
  write_reg(Twl3025::ITSTATREG, 0x3FF);
  EXPECT_EQ(abb.itstat(), 0) << "read-only";
}

TEST_F(AbbTest, ABrownOutHoldsTheFiqLineUntilTheSwitchOff) {
  abb.brown_out();
  EXPECT_TRUE(wires.level[kExternalFiq]);
  advance(10_ms);
  read_reg(Twl3025::ITSTATREG);
  EXPECT_TRUE(wires.level[kExternalFiq]) << "nothing the firmware reads ends it";
  write_reg(Twl3025::VRPCDEV, 0);
  EXPECT_EQ(switch_offs, 0) << "VRPCDEV = 0 does nothing";
  // 30 << 1 | 1 << 6: address 30 with data 1.
  xfer(0x007C);  // VRPCDEV = 1
  EXPECT_EQ(switch_offs, 1);
  EXPECT_TRUE(abb.switched_off());
  EXPECT_FALSE(wires.level[kExternalFiq]);
  write_reg(Twl3025::VRPCDEV, 1);
  EXPECT_EQ(switch_offs, 1) << "once";
  abb.brown_out();
  EXPECT_FALSE(wires.level[kExternalFiq]) << "switched off: no more brown-outs";
}

TEST_F(AbbTest, ChargerRegistersReadBackWhatWasWritten) {
  for (unsigned reg : {Twl3025::BCICTL1, Twl3025::BCICTL2, Twl3025::CHGREG}) {
    // Uses bits across the ten-bit field, so a register that kept only part of a write would read
    // back differently.
    write_reg(reg, 0x2F9);
    EXPECT_EQ(read_reg(reg), 0x2F9) << "register " << reg;
  }
}

TEST(Twl3025Sweep, EveryCommandWordOnEitherPageGivesADefinedAnswer) {
  // Each word as a command on a fresh chip, then a read of VRPCSTS: the answer is always a
  // register in bits 6-15, and only VRPCDEV = 1 on page 0 switches the phone off.
  for (unsigned page : {0u, 1u}) {
    for (uint32_t w = 0; w <= 0xFFFF; w++) {
      // Everything is rebuilt for each of the 131,072 combinations, so a page change or a
      // switch-off caused by one word cannot affect the next.
      Scheduler s;
      BatteryModel bat(s);
      Twl3025 chip(s, bat, {}, {});
      bool off = false;
      chip.on_switch_off([&] { off = true; });
      if (page) chip.transfer(0x0082, 16);
      chip.transfer(w, 16);
      // This word does two jobs: it carries out the answer if w was a read, and it selects page 0
      // again so that the status read below finds VRPCSTS.
      uint32_t answer = chip.transfer(0x0042, 16);
      // The mask covers everything outside bits 6-15.
      ASSERT_EQ(answer & 0xFFFF003F, 0u) << std::hex << w;
      chip.transfer(0x003F, 16);
      uint32_t status = chip.transfer(0x003F, 16) >> 6;
      // The mask takes the write flag, the address and data bit 0. The other nine data bits do not
      // matter, so 0x00FC, which is data 3, switches off as well.
      bool switch_off_word = page == 0 && (w & 0x7F) == 0x7C;
      ASSERT_EQ(off, switch_off_word) << std::hex << "word 0x" << w << " page " << page;
      // Expected after the switch-off word too: the chip still answers, with the key up and no
      // charger.
      ASSERT_EQ(status, 0x10u) << std::hex << "word 0x" << w << " page " << page;
    }
  }
}

}  // namespace
}  // namespace velmora::emu
