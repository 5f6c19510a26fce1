// The I2C master: its set-up, the register sequence of one write message, the wait for the
// bus, and the arguments it refuses before touching anything.
#include <gtest/gtest.h>

#include <vector>

#include "calypso/i2c.h"
#include "calypso_bus_helpers.h"
#include "hw/host/test_bus.h"
#include "i2c_messages.h"

namespace velmora {
namespace {

using test::Reg;

constexpr uint32_t kRead = 0x80000000u;  // marks a read in accesses()

// Every access in order, reads marked.
std::vector<Reg> accesses(const hw::TestBus& bus) {
  std::vector<Reg> out;
  for (const auto& a : bus.log()) {
    EXPECT_EQ(a.width, 8u) << "I2C registers take byte accesses only";
    out.push_back({a.addr | (a.kind == hw::Access::READ ? kRead : 0), a.width, a.value});
  }
  return out;
}

TEST(I2cInit, ResetsThenClocksThenEnables) {
  hw::TestBus bus;
  i2c_init(0, 0);
  EXPECT_EQ(accesses(bus), (std::vector<Reg>{{test::I2C_CMD, 8, 0x01},
                                             {test::I2C_CONF_CLK, 8, 0x00},
                                             {test::I2C_CONF_CLK_FUNC_REF, 8, 0x15},
                                             {test::I2C_CMD, 8, 0x02}}));
}

TEST(I2cWrite, LoadsDeviceAddressCountAndDataThenStartsAndWaits) {
  hw::TestBus bus;
  bus.set(test::I2C_CMD, 0x02);  // as i2c_init leaves it
  const uint8_t data[] = {0xA5, 0x5A};
  ASSERT_EQ(i2c_write(0x3C, 0x00, 1, data, 2), 0);
  EXPECT_EQ(accesses(bus), (std::vector<Reg>{{test::I2C_DEVICE, 8, 0x3C},
                                             {test::I2C_ADDRESS, 8, 0x00},
                                             {test::I2C_CONF_FIFO, 8, 0x01},
                                             {test::I2C_DATA_WR, 8, 0xA5},
                                             {test::I2C_DATA_WR, 8, 0x5A},
                                             {kRead | test::I2C_CMD, 8, 0x02},
                                             {test::I2C_CMD, 8, 0x06},
                                             {kRead | test::I2C_STATUS_ACTIVITY, 8, 0x00}}));
}

TEST(I2cWrite, AcceptsOneToSixteenBytesAndMasksDeviceAndAddress) {
  struct Case {
    uint8_t chip;
    uint32_t addr;
    int alen, len;
    uint8_t device, address;
  };
  constexpr Case cases[] = {
      {0x3C, 0x40, 1, 1, 0x3C, 0x40},   {0x3C, 0x00, 1, 16, 0x3C, 0x00},
      {0xBC, 0x1234, 1, 3, 0x3C, 0x34},  // 7-bit device, one address byte
      {0x10, 0x77, 0, 4, 0x10, 0x77},    // alen 0: the address byte is still sent
      {0x10, 0x77, -1, 4, 0x10, 0x77},
  };
  uint8_t data[16];
  for (int i = 0; i < 16; i++) data[i] = static_cast<uint8_t>(0x30 + i);
  for (const auto& c : cases) {
    hw::TestBus bus;
    ASSERT_EQ(i2c_write(c.chip, c.addr, c.alen, data, c.len), 0) << "len " << c.len;
    const auto msgs = test::i2c_messages(bus);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(msgs[0],
              (test::I2cMessage{c.device, c.address, std::vector<uint8_t>(data, data + c.len)}))
        << "chip 0x" << std::hex << int(c.chip);
  }
}

TEST(I2cWrite, RefusesBadLengthsBeforeTouchingAnyRegister) {
  struct Case {
    int alen, len;
  };
  // A zero or negative length would program a FIFO count of len - 1 (0xFF, ...).
  constexpr Case cases[] = {{2, 1}, {5, 16}, {1, 17}, {1, 1000}, {1, 0}, {1, -1}, {0, -100}};
  const uint8_t data[17] = {};
  for (const auto& c : cases) {
    hw::TestBus bus;
    EXPECT_EQ(i2c_write(0x3C, 0, c.alen, data, c.len), -1) << c.alen << ", " << c.len;
    EXPECT_TRUE(bus.log().empty()) << c.alen << ", " << c.len;
  }
}

TEST(I2cWrite, ReturnsOnlyOnceTheBusIsIdleAgain) {
  hw::TestBus bus;
  int polls = 0;
  bus.on_read(test::I2C_STATUS_ACTIVITY, [&](uint32_t, unsigned) -> uint32_t {
    // Busy, then idle with every other bit set but bit 1 (the address not acknowledged).
    return ++polls <= 3 ? 0xFF : 0xF9;
  });
  const uint8_t b = 0;
  EXPECT_EQ(i2c_write(0x3C, 0, 1, &b, 1), 0);
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(bus.log().back().addr, test::I2C_STATUS_ACTIVITY) << "nothing after the wait";
}

// A message whose address the chip left unacknowledged is sent again, whole, up to eight
// times; then the write fails.
TEST(I2cWrite, SendsAMessageAgainWhileItsAddressIsNotAcknowledged) {
  struct Case {
    int nacks;
    int result;
    int messages;
  };
  const Case cases[] = {{0, 0, 1}, {1, 0, 2}, {7, 0, 8}, {8, -1, 8}, {100, -1, 8}};
  for (const auto& c : cases) {
    hw::TestBus bus;
    int ended = 0;
    bus.on_read(test::I2C_STATUS_ACTIVITY, [&](uint32_t, unsigned) -> uint32_t {
      return ended++ < c.nacks ? 0x02 : 0x00;  // each message ends at once, with or without
    });
    const uint8_t data[2] = {0x40, 0x80};
    EXPECT_EQ(i2c_write(0x3C, 0x00, 1, data, 2), c.result) << c.nacks;
    int starts = 0, bytes = 0;
    for (const auto& a : bus.log()) {
      if (a.kind != hw::Access::WRITE) continue;
      starts += a.addr == test::I2C_CMD && (a.value & 0x04);
      bytes += a.addr == test::I2C_DATA_WR;
    }
    EXPECT_EQ(starts, c.messages) << c.nacks;
    EXPECT_EQ(bytes, 2 * c.messages) << c.nacks << ": every attempt fills the FIFO again";
  }
}

}  // namespace
}  // namespace velmora
