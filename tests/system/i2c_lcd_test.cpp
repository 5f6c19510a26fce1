// The I2C master and the ST7558 behind it: message timing and the transmit FIFO through the
// bus, the controller's commands and display memory, the picture on the glass, and the
// firmware errors the controller reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/devices/i2c_master.h"
#include "emulator/devices/st7558.h"
#include "tests/system/glass_support.h"
#include "tests/system/support.h"
#include "emulator/memory_map.h"

namespace velmora::emu {
namespace {

using test::glass_matches;
using test::test_image;

struct RecordingFaults : FaultSink {
  std::vector<std::string> errors;
  void firmware_error(const Device& dev, const std::string& what) override {
    errors.push_back(dev.name() + ": " + what);
  }
};

// A chip that keeps what reaches it, byte by byte with the time. A late one lets the
// controller hand it the bytes whenever the wire is next looked at.
struct ProbeChip : I2cDevice {
  explicit ProbeChip(Scheduler& s, bool takes_late = false) : sched(s), late(takes_late) {}
  void start() override { log += "[" + std::to_string(sched.now()) + " "; }
  void receive(uint8_t b) override {
    bytes.push_back(b);
    times.push_back(sched.now());
  }
  void stop() override { log += "]"; }
  bool takes_bytes_late() const override { return late; }
  Scheduler& sched;
  bool late;
  std::vector<uint8_t> bytes;
  std::vector<Cycles> times;
  std::string log;
};

constexpr uint32_t kI2c = kI2cBlock.base;
constexpr Cycles kByte = I2cMaster::kByteTime;

// The controller on a bus with one chip at 0x3C, and the firmware's view of it.
struct I2cRig {
  explicit I2cRig(bool late_chip = false) : chip(sched, late_chip) {
    bus.map(kI2cBlock.base, kI2cBlock.size, i2c);
    i2c.wires().attach(0x3C, chip);
    i2c.add_message_listener([this](const I2cMessage& m) { messages.push_back(m); });
  }
  void advance(Cycles t) {
    sched.set_now(sched.now() + t);
    sched.run_due();
  }
  // To the cycle given, as the machine gets there: the events due by then have run.
  void advance_to(Cycles t) { advance(t - sched.now()); }
  uint32_t rd(uint32_t reg) { return bus.read(kI2c + reg, 1).value_or(0xDEAD); }
  void wr(uint32_t reg, uint32_t v) { EXPECT_TRUE(bus.write(kI2c + reg, 1, v)) << reg; }
  // What the firmware does for one message: device, address byte, length, data, start.
  void load(uint8_t device, uint8_t address, std::initializer_list<uint8_t> data) {
    wr(I2cMaster::DEVICE_REG, device);
    wr(I2cMaster::ADDRESS_REG, address);
    wr(I2cMaster::CONF_FIFO_REG, uint8_t(data.size() - 1));
    for (uint8_t b : data) wr(I2cMaster::DATA_WR_REG, b);
  }
  void start() { wr(I2cMaster::CMD_REG, rd(I2cMaster::CMD_REG) | I2cMaster::kStart); }
  bool busy() { return rd(I2cMaster::STATUS_ACTIVITY_REG) & 0x04; }

  Scheduler sched;
  Bus bus{sched};
  RecordingFaults faults;
  I2cMaster i2c{sched, faults};
  ProbeChip chip;
  std::vector<I2cMessage> messages;
};

class I2cTest : public ::testing::Test, protected I2cRig {};

TEST_F(I2cTest, AMessageTakesNineBitTimesAtFourHundredKilohertzForEveryByteOnTheWire) {
  EXPECT_EQ(kByte, 9u * 130u) << "52 MHz / 400 kHz = 130 cycles a bit";
  for (unsigned n : {1u, 2u, 11u, 16u}) {
    SCOPED_TRACE("data bytes: " + std::to_string(n));
    chip.bytes.clear();
    chip.times.clear();
    wr(I2cMaster::CMD_REG, 0x02);
    wr(I2cMaster::DEVICE_REG, 0x3C);
    wr(I2cMaster::ADDRESS_REG, 0x40);
    wr(I2cMaster::CONF_FIFO_REG, n - 1);
    for (unsigned i = 0; i < n; i++) wr(I2cMaster::DATA_WR_REG, 0x10 + i);
    Cycles t0 = sched.now();
    start();
    EXPECT_TRUE(busy());
    EXPECT_EQ(rd(I2cMaster::CMD_REG), 0x06u) << "the start bit reads 1 while under way";
    // The device address, the address byte, then n data bytes; each reaches the chip as its
    // ninth bit time ends.
    const Cycles total = (n + 2) * kByte;
    for (unsigned i = 1; i <= n + 2; i++) {
      advance(t0 + i * kByte - 1 - sched.now());
      EXPECT_EQ(chip.bytes.size(), i < 2 ? 0 : i - 2) << "before byte " << i << " ends";
      EXPECT_TRUE(busy());
      advance(1);
      EXPECT_EQ(chip.bytes.size(), i - 1) << "as byte " << i << " ends";
    }
    EXPECT_FALSE(busy());
    EXPECT_EQ(rd(I2cMaster::CMD_REG), 0x02u);
    ASSERT_EQ(chip.bytes.size(), n + 1);
    EXPECT_EQ(chip.bytes[0], 0x40) << "the address byte comes first";
    for (unsigned i = 0; i < n; i++) EXPECT_EQ(chip.bytes[i + 1], 0x10 + i);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().end - messages.back().start, total);
    EXPECT_EQ(messages.back().device, 0x3C);
  }
  EXPECT_EQ(i2c.messages_sent(), 4u);
  EXPECT_EQ(std::count(chip.log.begin(), chip.log.end(), '['), 4) << chip.log;
  EXPECT_EQ(std::count(chip.log.begin(), chip.log.end(), ']'), 4) << chip.log;
  EXPECT_TRUE(faults.errors.empty());
}

TEST_F(I2cTest, TheFifoHoldsSixteenBytesAndABytePastThemIsAFirmwareError) {
  wr(I2cMaster::DEVICE_REG, 0x3C);
  for (unsigned i = 0; i < 16; i++) {
    EXPECT_EQ(rd(I2cMaster::STATUS_FIFO_REG), i);
    wr(I2cMaster::DATA_WR_REG, i);
  }
  EXPECT_TRUE(faults.errors.empty());
  wr(I2cMaster::DATA_WR_REG, 0xEE);
  ASSERT_EQ(faults.errors.size(), 1u);
  EXPECT_EQ(faults.errors[0],
            "i2c: transmit FIFO overflow: byte 0xee written to DATA_WR_REG while 16 bytes wait to "
            "be sent");
  EXPECT_EQ(rd(I2cMaster::STATUS_FIFO_REG), 16u) << "the byte is not taken";
}

TEST_F(I2cTest, BytesLeaveTheFifoAsTheyGoOnTheWireAndALongMessageIsFedWhileItRuns) {
  const unsigned n = 20;
  wr(I2cMaster::DEVICE_REG, 0x3C);
  wr(I2cMaster::ADDRESS_REG, 0x40);
  wr(I2cMaster::CONF_FIFO_REG, n - 1);
  for (unsigned i = 0; i < 16; i++) wr(I2cMaster::DATA_WR_REG, i);
  start();
  advance(2 * kByte);
  EXPECT_EQ(rd(I2cMaster::STATUS_FIFO_REG), 15u) << "the first data byte is on the wire";
  advance(15 * kByte);
  EXPECT_EQ(rd(I2cMaster::STATUS_FIFO_REG), 0u);
  advance(kByte);
  EXPECT_TRUE(busy()) << "four bytes are still to come: the bus is held";
  advance(10 * kByte);
  EXPECT_TRUE(busy());
  EXPECT_EQ(chip.bytes.size(), 17u);
  Cycles resumed = sched.now();
  for (unsigned i = 16; i < n; i++) wr(I2cMaster::DATA_WR_REG, i);
  advance(4 * kByte);
  EXPECT_FALSE(busy());
  ASSERT_EQ(chip.bytes.size(), n + 1);
  for (unsigned i = 0; i < n; i++) EXPECT_EQ(chip.bytes[i + 1], i);
  EXPECT_EQ(chip.times.back(), resumed + 4 * kByte);
  EXPECT_TRUE(faults.errors.empty());
}

TEST_F(I2cTest, AMessageTakesItsCountFromTheFifoAndLeavesTheRestForTheNext) {
  load(0x3C, 0x40, {0x01, 0x02, 0x03});
  wr(I2cMaster::CONF_FIFO_REG, 0);  // one data byte
  start();
  advance(3 * kByte);
  EXPECT_FALSE(busy());
  EXPECT_EQ(chip.bytes, (std::vector<uint8_t>{0x40, 0x01}));
  EXPECT_EQ(rd(I2cMaster::STATUS_FIFO_REG), 2u);
  wr(I2cMaster::CONF_FIFO_REG, 1);
  start();
  advance(4 * kByte);
  EXPECT_EQ(chip.bytes, (std::vector<uint8_t>{0x40, 0x01, 0x40, 0x02, 0x03}));
  EXPECT_EQ(std::count(chip.log.begin(), chip.log.end(), ']'), 2) << "two messages";
}

TEST_F(I2cTest, AMessageToAnAddressNobodyAnswersIsAFirmwareError) {
  load(0x3D, 0x00, {0xAA});
  start();
  ASSERT_EQ(faults.errors.size(), 1u);
  EXPECT_EQ(faults.errors[0],
            "i2c: write message to device address 0x3d, which no chip answers (no acknowledge)");
  EXPECT_FALSE(busy());
  advance(10 * kByte);
  EXPECT_TRUE(chip.bytes.empty());
  EXPECT_TRUE(messages.empty());
  // The device register keeps 7 bits of address: 0xBC addresses the chip at 0x3C.
  faults.errors.clear();
  wr(I2cMaster::DEVICE_REG, 0xBC);
  start();
  advance(10 * kByte);
  EXPECT_TRUE(faults.errors.empty());
  EXPECT_EQ(chip.bytes.size(), 2u);
}

TEST_F(I2cTest, StartingAMessageWhileOneIsOnTheWireIsAFirmwareError) {
  load(0x3C, 0x00, {0x01, 0x02});
  start();
  advance(kByte);
  start();
  ASSERT_EQ(faults.errors.size(), 1u);
  EXPECT_EQ(faults.errors[0],
            "i2c: a message started (CMD_REG bit 2) while the message to 0x3c is still on the "
            "wire");
  advance(10 * kByte);
  EXPECT_EQ(chip.bytes.size(), 3u) << "the first message goes on";
}

TEST_F(I2cTest, RegistersReadBackAndTheReadOnlyOnesGiveDefinedValues) {
  struct Case {
    uint32_t reg;
    uint8_t write;
    uint32_t reads;
  };
  const Case cases[] = {
      {I2cMaster::DEVICE_REG, 0x3C, 0x3C},        {I2cMaster::ADDRESS_REG, 0x40, 0x40},
      {I2cMaster::CONF_FIFO_REG, 0x0F, 0x0F},     {I2cMaster::CONF_CLK_REG, 0x00, 0x00},
      {I2cMaster::CONF_CLK_FUNC_REF, 0x15, 0x15}, {I2cMaster::CMD_REG, 0x01, 0x01},
      {I2cMaster::DATA_RD_REG, 0x55, 0x00},       {I2cMaster::STATUS_ACTIVITY_REG, 0xFF, 0x00},
      {I2cMaster::STATUS_FIFO_REG, 0xFF, 0x00},
  };
  for (const auto& c : cases) {
    wr(c.reg, c.write);
    EXPECT_EQ(rd(c.reg), c.reads) << "register " << c.reg;
  }
  wr(I2cMaster::DATA_WR_REG, 0x12);
  EXPECT_EQ(rd(I2cMaster::DATA_WR_REG), 0u) << "the FIFO is write-only";
  EXPECT_EQ(rd(I2cMaster::STATUS_FIFO_REG), 1u);
}

// Every offset of the block up to the next one (SPI at 0xFFFE3000), every width, both ways:
// a value, or a refusal the machine turns into a bus error. Only byte accesses to the ten
// registers are answered.
TEST_F(I2cTest, EveryOffsetAndWidthGetsADefinedAnswerOrARefusal) {
  for (uint32_t off = 0; off < 0x800; off++) {
    for (unsigned width : {1u, 2u, 4u}) {
      const bool answered = width == 1 && off < 10;
      auto v = bus.read(kI2c + off, width);
      EXPECT_EQ(v.has_value(), answered) << "read at +" << off << " width " << width;
      if (v) {
        EXPECT_LE(*v, 0xFFu);
      }
      // 0x00 starts nothing (CMD_REG bit 2 clear) and fills the FIFO by one byte at most.
      EXPECT_EQ(bus.write(kI2c + off, width, 0x00), answered)
          << "write at +" << off << " width " << width;
    }
  }
  EXPECT_TRUE(faults.errors.empty());
}

// ---- the wire worked out from the cycle counter
// --------------------------------------------------
//
// The controller gives a chip that takes its bytes late one event a message and works the
// wire out at each access; any other chip gets an event a byte. Seen from the processor both
// are the same controller, cycle for cycle, and both chips see the same message.

const bool kChipKinds[] = {false, true};  // takes its bytes late

std::string kind(bool late) { return late ? "late chip" : "chip taking each byte at once"; }

// What the firmware reads of a message started at cycle 0 with three data bytes out of five in
// the FIFO, at cycles around each byte: the FIFO level drops as a data byte starts on the wire,
// the busy bits fall as the last bit time ends.
TEST(I2cWire, RegistersReadAtEachCycleOfAMessageAsIfEveryByteWereAnEvent) {
  struct Case {
    Cycles at;
    uint32_t fifo;
    bool busy;
    const char* what;
  };
  const Case cases[] = {
      {0, 5, true, "as it starts"},
      {kByte - 1, 5, true, "the device address's last bit time"},
      {kByte, 5, true, "the address byte starts: not from the FIFO"},
      {2 * kByte - 1, 5, true, "the address byte's last bit time"},
      {2 * kByte, 4, true, "the first data byte starts"},
      {3 * kByte + 1, 3, true, "one cycle into the second data byte"},
      {4 * kByte, 2, true, "the last data byte starts"},
      {5 * kByte - 1, 2, true, "the message's last bit time"},
      {5 * kByte, 2, false, "the message is on the wire"},
      {5 * kByte + 1, 2, false, "one cycle after"},
  };
  for (bool late : kChipKinds) {
    SCOPED_TRACE(kind(late));
    // A fresh message for each cycle, read only there: the wire is worked out over any span.
    for (const Case& c : cases) {
      I2cRig r(late);
      r.load(0x3C, 0x40, {0x11, 0x22, 0x33, 0x44, 0x55});
      r.wr(I2cMaster::CONF_FIFO_REG, 2);
      r.start();
      r.advance_to(c.at);
      EXPECT_EQ(r.rd(I2cMaster::STATUS_FIFO_REG), c.fifo) << c.what;
      EXPECT_EQ(r.busy(), c.busy) << c.what;
      EXPECT_EQ(r.rd(I2cMaster::CMD_REG), c.busy ? 0x04u : 0x00u) << c.what;
      EXPECT_EQ(r.messages.size(), c.busy ? 0u : 1u) << c.what;
    }
    // One message read at every one of those cycles in turn.
    I2cRig r(late);
    r.load(0x3C, 0x40, {0x11, 0x22, 0x33, 0x44, 0x55});
    r.wr(I2cMaster::CONF_FIFO_REG, 2);
    r.start();
    for (const Case& c : cases) {
      r.advance_to(c.at);
      EXPECT_EQ(r.rd(I2cMaster::STATUS_FIFO_REG), c.fifo) << c.what;
      EXPECT_EQ(r.busy(), c.busy) << c.what;
    }
    EXPECT_EQ(r.chip.bytes, (std::vector<uint8_t>{0x40, 0x11, 0x22, 0x33}));
    EXPECT_EQ(r.chip.log, "[" + std::to_string(kByte) + " ]") << "start, bytes, stop";
    // Each byte reaches the chip as time gets past its end: by its event, or late at the first
    // look at the wire after it (the first data byte, done at 3 byte times, at 3 + 1 cycle).
    EXPECT_EQ(r.chip.times, (std::vector<Cycles>{2 * kByte, 3 * kByte + 1, 4 * kByte, 5 * kByte}));
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].start, 0u);
    EXPECT_EQ(r.messages[0].end, 5 * kByte);
    EXPECT_EQ(r.messages[0].bytes, r.chip.bytes);
    EXPECT_TRUE(r.faults.errors.empty());
  }
}

// The events the wire costs: for a late chip only the message's end, known from the start
// when the FIFO holds the whole message, so a loop polling the busy bit waits for exactly that
// event; for any other chip one a byte.
TEST(I2cWire, ALateChipCostsOneEventAMessageAtItsEnd) {
  for (bool late : kChipKinds) {
    SCOPED_TRACE(kind(late));
    I2cRig r(late);
    r.load(0x3C, 0x40, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    r.start();
    const Cycles end = 18 * kByte;
    unsigned events = 0;
    while (r.sched.next_time() != kNever) {
      r.advance_to(r.sched.next_time());
      events++;
      if (late) {
        EXPECT_EQ(r.sched.now(), end);
      }
    }
    EXPECT_EQ(events, late ? 1u : 18u);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].end, end);
    EXPECT_EQ(r.chip.bytes.size(), 17u);
  }
}

// A message started with fewer bytes in the FIFO than it sends (two of six), topped up later
// by four: before it runs dry it goes on without a gap; after, the bus is held from the cycle
// the second byte ends (4 byte times) until the write, and the message ends four bytes after
// the write.
TEST(I2cWire, AShortFifoToppedUpLateHoldsTheBusUntilTheWrite) {
  struct Case {
    Cycles top_up;
    Cycles end;
    uint32_t fifo_after;  // STATUS_FIFO_REG right after the four writes
  };
  const Case cases[] = {
      {3 * kByte + 5, 8 * kByte, 4},  // the second data byte is on the wire
      {4 * kByte - 1, 8 * kByte, 4},  // its last bit time
      {4 * kByte, 8 * kByte, 3},      // as it ends: the first new byte goes on at once
      {4 * kByte + 1, 8 * kByte + 1, 3}, {10 * kByte, 14 * kByte, 3},
  };
  for (bool late : kChipKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind(late) + ", top-up at " + std::to_string(c.top_up));
      I2cRig r(late);
      r.load(0x3C, 0x40, {0xA0, 0xA1});
      r.wr(I2cMaster::CONF_FIFO_REG, 5);
      r.start();
      if (late) {
        EXPECT_EQ(r.sched.next_time(), kNever) << "the end is not known yet";
      }
      r.advance_to(c.top_up - 1);
      EXPECT_TRUE(r.busy());
      EXPECT_EQ(r.rd(I2cMaster::STATUS_FIFO_REG), 0u);
      if (c.top_up > 4 * kByte) {
        EXPECT_EQ(r.sched.next_time(), kNever) << "nothing happens while the bus is held";
      }
      r.advance_to(c.top_up);
      for (uint8_t b : {0xA2, 0xA3, 0xA4, 0xA5}) r.wr(I2cMaster::DATA_WR_REG, b);
      EXPECT_EQ(r.rd(I2cMaster::STATUS_FIFO_REG), c.fifo_after);
      if (late) {
        EXPECT_EQ(r.sched.next_time(), c.end) << "the end is known with the last byte";
      }
      r.advance_to(c.end - 1);
      EXPECT_TRUE(r.busy());
      r.advance_to(c.end);
      EXPECT_FALSE(r.busy());
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].end, c.end);
      EXPECT_EQ(r.chip.bytes, (std::vector<uint8_t>{0x40, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
      EXPECT_TRUE(r.faults.errors.empty());
    }
  }
}

// A start while a message is under way, whatever it is doing, is a firmware error at the very
// write, and the message goes on as if it had not been made. From the message's end on, a start
// begins the next one. The message: three data bytes, two in the FIFO at the start, the third
// written at 5 byte times; so the bus is held from 4 byte times and the message ends at 6.
TEST(I2cWire, AStartWhileBusyIsAnErrorAtTheWriteUntilTheMessageHasEnded) {
  struct Case {
    Cycles at;
    bool error;
    const char* what;
  };
  const Case cases[] = {
      {0, true, "the same cycle"},
      {kByte, true, "the address byte"},
      {3 * kByte, true, "the second data byte, the FIFO empty"},
      {4 * kByte + 7, true, "the bus held for the third byte"},
      {6 * kByte - 1, true, "the message's last bit time"},
      {6 * kByte, false, "its end"},
  };
  const Cycles top_up = 5 * kByte;
  for (bool late : kChipKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind(late) + ": " + c.what);
      I2cRig r(late);
      r.load(0x3C, 0x40, {0x01, 0x02});
      r.wr(I2cMaster::CONF_FIFO_REG, 2);
      r.start();
      auto third_byte = [&] {
        r.advance_to(top_up);
        r.wr(I2cMaster::DATA_WR_REG, 0x03);
      };
      if (c.at >= top_up) third_byte();
      r.advance_to(c.at);
      r.start();
      if (c.at < top_up) third_byte();
      r.advance_to(20 * kByte);
      if (c.error) {
        ASSERT_EQ(r.faults.errors.size(), 1u);
        EXPECT_EQ(r.faults.errors[0],
                  "i2c: a message started (CMD_REG bit 2) while the message to 0x3c is still on "
                  "the wire");
        EXPECT_FALSE(r.busy());
      } else {
        EXPECT_TRUE(r.faults.errors.empty());
        EXPECT_TRUE(r.busy()) << "the next message waits for its bytes";
      }
      ASSERT_FALSE(r.messages.empty());
      EXPECT_EQ(r.messages[0].end, 6 * kByte);
      EXPECT_EQ(r.messages[0].bytes, (std::vector<uint8_t>{0x40, 0x01, 0x02, 0x03}));
    }
  }
}

// The other firmware errors come at the same write for either chip: a byte written to a full
// FIFO while a message drains it (the level read at that cycle decides), a start to an address
// nobody answers.
TEST(I2cWire, AFullFifoIsJudgedByTheLevelAtTheCycleOfTheWrite) {
  struct Case {
    Cycles at;
    bool overflow;
  };
  // Sixteen bytes in the FIFO, a message of two: the first leaves at 2 byte times.
  const Case cases[] = {{0, true}, {2 * kByte - 1, true}, {2 * kByte, false}};
  for (bool late : kChipKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind(late) + " at " + std::to_string(c.at));
      I2cRig r(late);
      r.load(0x3C, 0x40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
      r.wr(I2cMaster::CONF_FIFO_REG, 1);
      r.start();
      r.advance_to(c.at);
      r.wr(I2cMaster::DATA_WR_REG, 0xEE);
      EXPECT_EQ(r.faults.errors.size(), c.overflow ? 1u : 0u);
      EXPECT_EQ(r.rd(I2cMaster::STATUS_FIFO_REG), 16u);
      r.advance_to(10 * kByte);
      ASSERT_EQ(r.messages.size(), 1u);
      EXPECT_EQ(r.messages[0].bytes, (std::vector<uint8_t>{0x40, 0, 1}));
      EXPECT_EQ(r.rd(I2cMaster::STATUS_FIFO_REG), c.overflow ? 14u : 15u);
    }
  }
}

// Idle fast-forward may take a loop that polls a quiet register for one that waits for the
// controller's next event. The busy bits change only at the message's end, which is that
// event; the FIFO level changes between events while bytes of the FIFO are still to go, and
// then is no quiet read.
TEST(I2cWire, TheFifoLevelIsAQuietReadOnlyWhileNoByteIsLeftToLeaveIt) {
  struct Case {
    std::initializer_list<uint8_t> fifo;
    uint8_t conf_fifo;
    Cycles at;
    bool fifo_quiet;
    const char* what;
  };
  const Case cases[] = {
      {{1, 2, 3}, 2, 0, false, "the message about to take three bytes"},
      {{1, 2, 3}, 2, 3 * kByte, false, "one byte to go"},
      {{1, 2, 3}, 2, 4 * kByte, true, "the last byte on the wire"},
      {{1, 2, 3}, 0, 2 * kByte, true, "the message took its one byte and left two"},
      {{1}, 2, 3 * kByte + 1, true, "the bus held for more"},
      {{1, 2, 3}, 2, 10 * kByte, true, "after the message"},
  };
  for (bool late : kChipKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(kind(late) + ": " + c.what);
      I2cRig r(late);
      r.wr(I2cMaster::DEVICE_REG, 0x3C);
      for (uint8_t b : c.fifo) r.wr(I2cMaster::DATA_WR_REG, b);
      r.wr(I2cMaster::CONF_FIFO_REG, c.conf_fifo);
      EXPECT_TRUE(r.i2c.quiet_read(I2cMaster::STATUS_FIFO_REG, 1)) << "before the start";
      r.start();
      r.advance_to(c.at);
      r.rd(I2cMaster::DEVICE_REG);  // any access brings the wire up to date
      EXPECT_EQ(r.i2c.quiet_read(I2cMaster::STATUS_FIFO_REG, 1), c.fifo_quiet);
      for (uint32_t reg : {I2cMaster::CMD_REG, I2cMaster::STATUS_ACTIVITY_REG})
        EXPECT_TRUE(r.i2c.quiet_read(reg, 1)) << reg;
    }
  }
}

// The ST7558 takes its bytes late, yet whoever looks at it between the controller's accesses
// sees exactly the data bytes completed by then, as the glass did when each byte was an event.
TEST(I2cWire, TheLcdLookedAtInsideAMessageShowsTheBytesCompletedByThen) {
  Scheduler sched;
  Bus bus{sched};
  RecordingFaults faults;
  I2cMaster i2c{sched, faults};
  bus.map(kI2cBlock.base, kI2cBlock.size, i2c);
  St7558& lcd = i2c.wires().add<St7558>(St7558::kAddress);
  auto wr = [&](uint32_t reg, uint8_t v) { ASSERT_TRUE(bus.write(kI2c + reg, 1, v)); };
  auto message = [&](uint8_t control, std::initializer_list<uint8_t> bytes) {
    wr(I2cMaster::DEVICE_REG, St7558::kAddress);
    wr(I2cMaster::ADDRESS_REG, control);
    wr(I2cMaster::CONF_FIFO_REG, uint8_t(bytes.size() - 1));
    for (uint8_t b : bytes) wr(I2cMaster::DATA_WR_REG, b);
    wr(I2cMaster::CMD_REG, I2cMaster::kStart);
  };
  message(0x00, {0x0C, 0x40, 0x80});  // normal display, page 0, column 0
  sched.set_now(5 * kByte);
  sched.run_due();
  const Cycles t0 = sched.now();
  message(0x40, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    Cycles at;  // after the start
    int columns;
  };
  // Data byte k (from 1) completes at (k + 2) byte times.
  const Case cases[] = {{2 * kByte, 0},      {3 * kByte - 1, 0},  {3 * kByte, 1},
                        {7 * kByte + 50, 5}, {12 * kByte - 1, 9}, {12 * kByte, 10}};
  for (const Case& c : cases) {
    sched.set_now(t0 + c.at);  // no event run, no register read: only the looking
    EXPECT_EQ(lcd.glass().dark_pixels(), 8 * c.columns) << c.at;
    EXPECT_EQ(lcd.column(), c.columns) << c.at;
    EXPECT_EQ(lcd.data_bytes(), uint64_t(c.columns)) << c.at;
  }
  sched.run_due();
  EXPECT_EQ(i2c.messages_sent(), 2u);
  EXPECT_EQ(lcd.glass().dark_pixels(), 80);
  EXPECT_TRUE(faults.errors.empty());
}

// ---- the ST7558 ---------------------------------------------------------------------------------

constexpr uint8_t kCommands = 0x00, kData = 0x40;

void send(St7558& lcd, uint8_t control, std::initializer_list<uint8_t> bytes) {
  lcd.start();
  lcd.receive(control);
  for (uint8_t b : bytes) lcd.receive(b);
  lcd.stop();
}

TEST(St7558, FunctionSetSwitchesTheInstructionSetAndOnlyTheBasicSetAddresses) {
  struct Case {
    std::vector<uint8_t> commands;
    int page, column;
    bool extended;
    St7558::DisplayMode mode;
    const char* what;
  };
  using M = St7558::DisplayMode;
  const Case cases[] = {
      {{0x43, 0x8A}, 3, 10, false, M::Blank, "H = 0 after reset"},
      {{0x21, 0x43, 0x8A, 0x0C}, 0, 0, true, M::Blank, "H = 1: page, column, display ignored"},
      {{0x21, 0x20, 0x43, 0x8A}, 3, 10, false, M::Blank, "back to H = 0"},
      {{0x27, 0x45}, 0, 0, true, M::Blank, "0x27: H = 1 whatever the other bits"},
      {{0x27, 0x26, 0x45}, 5, 0, false, M::Blank, "0x26: H = 0"},
      {{0x21, 0x12, 0xC0, 0x0B, 0x20, 0x11, 0x00, 0x0C},
       0,
       0,
       false,
       M::Normal,
       "extended commands in between change nothing"},
      {{0x2E, 0x44}, 4, 0, false, M::Blank, "0x2E is no function set"},
  };
  for (const auto& c : cases) {
    St7558 lcd;
    lcd.start();
    lcd.receive(kCommands);
    for (uint8_t b : c.commands) lcd.receive(b);
    lcd.stop();
    EXPECT_EQ(lcd.page(), c.page) << c.what;
    EXPECT_EQ(lcd.column(), c.column) << c.what;
    EXPECT_EQ(lcd.extended(), c.extended) << c.what;
    EXPECT_EQ(lcd.mode(), c.mode) << c.what;
  }
}

TEST(St7558, PageAndColumnAddressesTakeTheirRangeAndIgnoreValuesBeyondIt) {
  struct Case {
    uint8_t command;
    int page, column;
  };
  const Case cases[] = {
      {0x40, 0, 7}, {0x48, 8, 7},   {0x49, 2, 7}, {0x7F, 2, 7},  // page 0-8
      {0x80, 2, 0}, {0xE5, 2, 101}, {0xE6, 2, 7}, {0xFF, 2, 7},  // column 0-101
  };
  for (const auto& c : cases) {
    St7558 lcd;
    send(lcd, kCommands, {0x42, 0x87, c.command});
    EXPECT_EQ(lcd.page(), c.page) << std::hex << int(c.command);
    EXPECT_EQ(lcd.column(), c.column) << std::hex << int(c.command);
  }
}

TEST(St7558, DataFillsOneColumnOfThePageAndMovesTheColumnOnWrappingToTheNextPage) {
  struct Case {
    int page, column, bytes;
    std::vector<std::pair<int, int>> cells;  // where the bytes land, in order
    int end_page, end_column;
  };
  const Case cases[] = {
      {3, 10, 2, {{3, 10}, {3, 11}}, 3, 12},
      {0, 95, 2, {{0, 95}, {0, 96}}, 0, 97},  // memory beyond the glass
      {2, 100, 3, {{2, 100}, {2, 101}, {3, 0}}, 3, 1},
      {8, 101, 2, {{8, 101}, {0, 0}}, 0, 1},  // past the last page: page 0
  };
  for (const auto& c : cases) {
    St7558 lcd;
    send(lcd, kCommands, {uint8_t(0x40 | c.page), uint8_t(0x80 | c.column)});
    lcd.start();
    lcd.receive(kData);
    for (int i = 0; i < c.bytes; i++) lcd.receive(uint8_t(0xA0 + i));
    lcd.stop();
    for (size_t i = 0; i < c.cells.size(); i++)
      EXPECT_EQ(lcd.memory(c.cells[i].first, c.cells[i].second), 0xA0 + i)
          << "page " << c.page << " column " << c.column << ", byte " << i;
    EXPECT_EQ(lcd.page(), c.end_page);
    EXPECT_EQ(lcd.column(), c.end_column);
  }
}

TEST(St7558, DisplayControlChoosesWhatTheGlassShows) {
  struct Case {
    uint8_t command;
    bool set_bit_dark, clear_bit_dark;
  };
  const Case cases[] = {
      {0x0C, true, false}, {0x0D, false, true}, {0x08, false, false}, {0x09, true, true},
      {0x0E, true, false}, {0x0F, false, true}, {0x0A, false, false}, {0x0B, true, true},
  };
  for (const auto& c : cases) {
    St7558 lcd;
    send(lcd, kCommands, {0x41, 0x85});
    send(lcd, kData, {0x01});  // page 1 column 5: row 8 set, row 9 clear
    send(lcd, kCommands, {c.command});
    Glass g = lcd.glass();
    EXPECT_EQ(g.at(5, 8), c.set_bit_dark) << std::hex << int(c.command);
    EXPECT_EQ(g.at(5, 9), c.clear_bit_dark) << std::hex << int(c.command);
  }
  St7558 fresh;
  send(fresh, kData, {0xFF});
  EXPECT_EQ(fresh.glass().dark_pixels(), 0) << "after reset the display is blank";
}

TEST(St7558, TheGlassShowsColumnsZeroToNinetyFiveOfAllNinePages) {
  St7558 lcd;
  send(lcd, kCommands, {0x0C, 0x40, 0x80});
  send(lcd, kData, {0x81});  // page 0 column 0: rows 0 and 7
  send(lcd, kCommands, {0x48, 0x80 | 95});
  send(lcd, kData, {0xFF, 0xFF});  // page 8, columns 95 and 96: only row 64 is glass
  send(lcd, kCommands, {0x44, 0x80 | 101});
  send(lcd, kData, {0xFF});  // column 101: not on the glass
  Glass g = lcd.glass();
  EXPECT_TRUE(g.at(0, 0));
  EXPECT_TRUE(g.at(0, 7));
  EXPECT_FALSE(g.at(0, 1));
  EXPECT_TRUE(g.at(95, 64));
  EXPECT_EQ(g.dark_pixels(), 3);
}

TEST(St7558, AControlByteWithTheContinuationBitGovernsOnlyTheNextByte) {
  St7558 lcd;
  // Command 0x43, then data 0x55 at page 3, then commands for the rest.
  send(lcd, 0x80, {0x43, 0xC0, 0x55, 0x00, 0x82, 0x0C});
  EXPECT_EQ(lcd.memory(3, 0), 0x55);
  EXPECT_EQ(lcd.column(), 2);
  EXPECT_EQ(lcd.mode(), St7558::DisplayMode::Normal);
  // Under a plain data control byte every byte is data, command-like or not.
  send(lcd, kData, {0x20, 0x0D});
  EXPECT_EQ(lcd.memory(3, 2), 0x20);
  EXPECT_EQ(lcd.memory(3, 3), 0x0D);
  EXPECT_EQ(lcd.mode(), St7558::DisplayMode::Normal);
}

// ---- the glass as a picture ---------------------------------------------------------------------

TEST(Glass, PbmTextRoundTripsAndBadTextIsRefusedWithAReason) {
  Glass g;
  g.set(0, 0, true);
  g.set(95, 64, true);
  g.set(40, 30, true);
  g.set(96, 0, true);  // outside: nothing
  g.set(-1, 64, true);
  g.set(0, 65, true);
  EXPECT_EQ(g.dark_pixels(), 3);
  EXPECT_FALSE(g.at(96, 0));
  const std::string text = g.pbm("three dots");
  EXPECT_EQ(text.substr(0, 22), "P1\n# three dots\n96 65\n");
  EXPECT_EQ(Glass::from_pbm(text), g);
  EXPECT_EQ(Glass::from_pbm(g.pbm()), g);
  EXPECT_FALSE(Glass::from_pbm(Glass{}.pbm()) == g);
  struct Bad {
    std::string text;
    std::string reason;
  };
  const std::string pixels(96 * 65, '0');
  const Bad bad[] = {
      {"P4\n96 65\n", "not plain PBM"},
      {"P1\n96 64\n" + pixels, "is 96 x 64, not 96 x 65"},
      {"P1\n96 65\n" + pixels.substr(1), "ends after 6239 of 6240 pixels"},
      {"P1\n96 65\n2" + pixels.substr(1), "pixel 0 is neither 0 nor 1"},
      {"P1\n96 65\n" + pixels + "1", "more than 6240 pixels"},
      {"P1\nx 65\n", "width is not a number"},
  };
  for (const auto& b : bad) {
    try {
      Glass::from_pbm(b.text);
      ADD_FAILURE() << "accepted: " << b.reason;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.reason), std::string::npos) << e.what();
    }
  }
  // Spaces between the digits, as other writers of PBM put them, read the same.
  std::string spaced = "P1 96 65";
  for (uint8_t p : g.px) spaced += p ? " 1" : " 0";
  EXPECT_EQ(Glass::from_pbm(spaced), g);
}

// ---- on the board, driven by a test image -------------------------------------------------------

enum Scenario : uint32_t { kPicture = 0, kSilentAddress = 1, kFifoOverflow = 2, kWideRead = 3 };

struct I2cImage {
  explicit I2cImage(Scenario s) : board(test_image("i2c_lcd")) {
    uint32_t v = s;
    board.machine().write_ram(board.symbol("scenario"), &v, 4);
  }
  RunResult run() { return board.machine().run_to(board.symbol("done"), 100_ms); }
  Board board;
};

TEST(I2cLcdBoard, APictureSentPageByPageShowsOnTheGlass) {
  I2cImage img(kPicture);
  std::vector<I2cMessage> sent;
  img.board.i2c().add_message_listener([&](const I2cMessage& m) { sent.push_back(m); });
  ASSERT_EQ(img.run(), RunResult::Condition) << img.board.stop_report().text();
  // The set-up, then per page one command message and six data messages.
  ASSERT_EQ(sent.size(), 1u + 9 * 7);
  EXPECT_EQ(sent[0].bytes, (std::vector<uint8_t>{0x00, 0x21, 0x12, 0x0B, 0x20, 0x0C, 0x40, 0x80}));
  EXPECT_EQ(sent[1].bytes, (std::vector<uint8_t>{0x00, 0x40, 0x80}));
  EXPECT_EQ(sent[2].bytes.size(), 17u);
  EXPECT_EQ(sent[2].end - sent[2].start, 18 * kByte);
  EXPECT_EQ(img.board.lcd().mode(), St7558::DisplayMode::Normal);
  EXPECT_TRUE(glass_matches(img.board.glass(), "tests/system/data/i2c_pattern.pbm"));
  // The same picture, pixel by pixel, as the image describes it.
  Glass want;
  for (int y = 0; y < Glass::kHeight; y++) {
    for (int x = 0; x < Glass::kWidth; x++) {
      bool frame = x == 0 || x == 95 || y == 0 || y == 64;
      bool diagonal = x == y && x < 72;
      bool checker = y >= 16 && y < 24 && x >= 80 && x < 90 && (x + y) % 2 == 0;
      want.set(x, y, frame || diagonal || checker);
    }
  }
  EXPECT_TRUE(want == img.board.glass()) << test::glass_diff(want, img.board.glass());
}

// A run that ends inside a message shows on the glass exactly the bytes done on the wire by
// then, whether the idle polls were skipped or not: what the controller holds, counted from
// the messages of a whole run (each byte done (its place + 2) byte times after the start).
TEST(I2cLcdBoard, ARunEndingInsideAMessageShowsTheBytesDoneByThen) {
  I2cImage whole(kPicture);
  std::vector<I2cMessage> sent;
  whole.board.i2c().add_message_listener([&](const I2cMessage& m) { sent.push_back(m); });
  ASSERT_EQ(whole.run(), RunResult::Condition);
  ASSERT_GT(sent.size(), 10u);
  // Done by time t: data bytes and commands.
  auto done_by = [&](Cycles t) {
    std::pair<uint64_t, uint64_t> n{0, 0};
    for (const I2cMessage& m : sent)
      for (size_t j = 1; j < m.bytes.size(); j++)
        if (m.start + (j + 2) * kByte <= t) (m.bytes[0] == 0x40 ? n.first : n.second)++;
    return n;
  };
  // Into the set-up message, then into one data message: its first data byte, its middle,
  // its last bit time; then into the next one. A run ends at the first block boundary at or
  // after the time asked for.
  const I2cMessage& data = sent[2];
  ASSERT_EQ(data.end - data.start, 18 * kByte) << "a full FIFO: no byte held";
  const Cycles ends[] = {sent[0].start + 4 * kByte + 3, data.start + 3 * kByte,
                         data.start + 10 * kByte + 600, data.end - 1, sent[3].start + 5 * kByte};
  for (bool fast_forward : {true, false}) {
    SCOPED_TRACE(fast_forward ? "fast-forward" : "every instruction");
    BoardOptions opts;
    opts.machine.fast_forward = fast_forward;
    Board board(test_image("i2c_lcd"), opts);
    uint32_t scenario = kPicture;
    board.machine().write_ram(board.symbol("scenario"), &scenario, 4);
    for (Cycles end : ends) {
      ASSERT_LT(board.now(), end);
      ASSERT_TRUE(board.run_for(end - board.now()));
      const auto [data_bytes, commands] = done_by(board.now());
      EXPECT_EQ(board.lcd().data_bytes(), data_bytes) << "at " << board.now();
      EXPECT_EQ(board.lcd().commands(), commands) << "at " << board.now();
    }
  }
}

TEST(I2cLcdBoard, FirmwareErrorsAndWideAccessesStopTheRunNamingTheControllerAndTheInstruction) {
  struct Case {
    Scenario scenario;
    StopKind kind;
    const char* at;
    std::string message;
  };
  const Case cases[] = {
      {kSilentAddress, StopKind::FirmwareError, "silent_start",
       "i2c: write message to device address 0x3d, which no chip answers (no acknowledge) - "
       "firmware error: address 0xfffe2804, 8-bit write of 0x00000006, pc "},
      {kFifoOverflow, StopKind::FirmwareError, "overflow_store",
       "i2c: transmit FIFO overflow: byte 0x10 written to DATA_WR_REG while 16 bytes wait to be "
       "sent - firmware error: address 0xfffe2802, 8-bit write of 0x00000010, pc "},
      {kWideRead, StopKind::BusError, "wide_read",
       "read that no device answers - bus error: address 0xfffe2808, 16-bit read, pc "},
  };
  for (const auto& c : cases) {
    I2cImage img(c.scenario);
    EXPECT_EQ(img.run(), RunResult::Stopped) << c.at;
    const StopReport& r = img.board.stop_report();
    EXPECT_EQ(r.kind, c.kind) << r.message;
    EXPECT_EQ(r.pc, img.board.symbol(c.at)) << r.message;
    EXPECT_TRUE(r.pc_exact);
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
    EXPECT_NE(r.message.find("supervisor mode"), std::string::npos) << r.message;
  }
}

// The same sweep through the processor, over the registers and the bytes after them: one load
// or store of each width at each offset, aligned or not. The engine makes an unaligned load at
// the address rounded down to its width, and an unaligned store as byte stores. Whatever
// reaches the controller as byte accesses to its registers runs on; everything else stops the
// run with a bus error naming an address of the access and the instruction.
TEST(I2cLcdBoard, EveryOffsetAndWidthThroughTheProcessorRunsOnOrStopsWithABusError) {
  struct Access {
    unsigned width;
    bool write;
    uint32_t insn;  // with r0 = the address, r1 = 0
  };
  const Access kinds[] = {
      {1, false, 0xE5D01000},  // ldrb r1, [r0]
      {2, false, 0xE1D010B0},  // ldrh r1, [r0]
      {4, false, 0xE5901000},  // ldr  r1, [r0]
      {1, true, 0xE5C01000},   // strb r1, [r0]
      {2, true, 0xE1C010B0},   // strh r1, [r0]
      {4, true, 0xE5801000},   // str  r1, [r0]
  };
  constexpr uint32_t kAccessAt = kImageEntry + 8;
  for (uint32_t off = 0; off < 0x20; off++) {
    for (const Access& k : kinds) {
      const uint32_t addr = kI2c + off;
      const std::string what = std::string(k.write ? "write" : "read") + " of " +
                               std::to_string(k.width) + " at +" + std::to_string(off);
      Machine m;
      install_calypso_devices(m, BoardOptions{});
      m.bus().record("i2c");
      const uint32_t code[] = {
          0xE59F0008,  // ldr r0, [pc, #8]: the address below
          0xE3A01000,  // mov r1, #0
          k.insn,
          0xEAFFFFFE,  // b .
          addr,
      };
      std::vector<uint8_t> bytes(sizeof code);
      std::memcpy(bytes.data(), code, sizeof code);
      m.load_flash(kImageEntry, bytes);
      m.run_for(10_us);
      for (const auto& a : m.bus().log("i2c")) {
        EXPECT_EQ(a.width, 1u) << what;
        EXPECT_LT(a.address - kI2c, kI2cBlock.size) << what;
      }
      if (k.width == 1 && off < kI2cBlock.size) {
        EXPECT_FALSE(m.stopped()) << what << ": " << m.stop_report().message;
        EXPECT_EQ(m.bus().log("i2c").size(), 1u) << what;
      }
      if (!m.stopped()) continue;
      const StopReport& r = m.stop_report();
      EXPECT_EQ(r.kind, StopKind::BusError) << what << ": " << r.message;
      EXPECT_GE(r.address, addr & ~3u) << what << ": " << r.message;
      EXPECT_LT(r.address, addr + k.width) << what << ": " << r.message;
      EXPECT_EQ(r.write, k.write) << what;
      EXPECT_EQ(r.pc, kAccessAt) << what << ": " << r.message;
      EXPECT_TRUE(r.pc_exact) << what;
    }
  }
}

}  // namespace
}  // namespace velmora::emu
