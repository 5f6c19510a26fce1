// The I2C master and the ST7558 behind it: message timing and the transmit FIFO through the
// bus, the controller's commands and display memory, the picture on the glass, and the
// firmware errors the controller reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "emulator/bus.h"
#include "emulator/devices/i2c_master.h"
#include "emulator/devices/st7558.h"
#include "tests/system/glass_support.h"
#include "tests/system/support.h"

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

// A chip that keeps what reaches it, byte by byte with the time.
struct ProbeChip : I2cDevice {
  explicit ProbeChip(Scheduler& s) : sched(s) {}
  void start() override { log += "[" + std::to_string(sched.now()) + " "; }
  void receive(uint8_t b) override {
    bytes.push_back(b);
    times.push_back(sched.now());
  }
  void stop() override { log += "]"; }
  Scheduler& sched;
  std::vector<uint8_t> bytes;
  std::vector<Cycles> times;
  std::string log;
};

constexpr uint32_t kI2c = I2cMaster::kBase;
constexpr Cycles kByte = I2cMaster::kByteTime;

class I2cTest : public ::testing::Test {
 protected:
  I2cTest() {
    bus.map(I2cMaster::kBase, I2cMaster::kSize, i2c);
    i2c.wires().attach(0x3C, chip);
    i2c.add_message_listener([this](const I2cMessage& m) { messages.push_back(m); });
  }
  void advance(Cycles t) {
    sched.set_now(sched.now() + t);
    sched.run_due();
  }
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
  ProbeChip chip{sched};
  std::vector<I2cMessage> messages;
};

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
        EXPECT_LT(a.address - kI2c, I2cMaster::kSize) << what;
      }
      if (k.width == 1 && off < I2cMaster::kSize) {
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
