// The I2C messages the firmware sent, decoded from a test bus's log the way the controller
// takes them: device and address byte, the transmit FIFO filled since the last start, and the
// byte count the FIFO configuration announced.
#pragma once
#include <cstdint>
#include <ostream>
#include <vector>

#include "hw/host/test_bus.h"

namespace velmora::test {

constexpr uint32_t kI2cBase = 0xFFFE2800;
enum I2cReg : uint32_t {
  I2C_DEVICE = kI2cBase + 0,
  I2C_ADDRESS = kI2cBase + 1,
  I2C_DATA_WR = kI2cBase + 2,
  I2C_CMD = kI2cBase + 4,
  I2C_CONF_FIFO = kI2cBase + 5,
  I2C_CONF_CLK = kI2cBase + 6,
  I2C_CONF_CLK_FUNC_REF = kI2cBase + 7,
  I2C_STATUS_ACTIVITY = kI2cBase + 9,
};

struct I2cMessage {
  uint8_t device;
  uint8_t address;
  std::vector<uint8_t> data;
  bool operator==(const I2cMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const I2cMessage& m) {
  os << "{dev 0x" << std::hex << int(m.device) << ", addr 0x" << int(m.address) << ":";
  for (uint8_t b : m.data) os << " " << int(b);
  return os << std::dec << "}";
}

// Fails the test when a message's data count differs from what the FIFO configuration said.
inline std::vector<I2cMessage> i2c_messages(const hw::TestBus& bus) {
  std::vector<I2cMessage> out;
  uint8_t device = 0, address = 0, conf_fifo = 0;
  std::vector<uint8_t> fifo;
  for (const auto& a : bus.log()) {
    if (a.kind != hw::Access::WRITE) continue;
    const auto v = static_cast<uint8_t>(a.value);
    switch (a.addr) {
      case I2C_DEVICE:
        device = v;
        break;
      case I2C_ADDRESS:
        address = v;
        break;
      case I2C_CONF_FIFO:
        conf_fifo = v;
        break;
      case I2C_DATA_WR:
        fifo.push_back(v);
        break;
      case I2C_CMD:
        if (v & 0x04) {
          EXPECT_EQ(fifo.size(), conf_fifo + 1u) << "message " << out.size();
          out.push_back({device, address, fifo});
          fifo.clear();
        }
        break;
      default:
        break;
    }
  }
  EXPECT_TRUE(fifo.empty()) << "bytes left in the FIFO without a start";
  return out;
}

}  // namespace velmora::test
