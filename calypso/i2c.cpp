// calypso/i2c.cpp
//
// The controller takes the device address, one address byte and up to 16 data bytes in its
// transmit FIFO; CONF_FIFO_REG holds the data byte count minus 1, so an empty message cannot
// be expressed and is refused like an over-long one. A chip that leaves its address
// unacknowledged ends the message at once (STATUS_ACTIVITY_REG bit 1); the message is sent
// again, since a command or data message lost on the way to the LCD leaves the next one to
// land at the wrong place on the glass.
#include "calypso/i2c.h"

#include "hw/mmio.h"
#include "lib/errors.h"

namespace velmora {
namespace {

constexpr uint32_t kBase = 0xFFFE2800;

enum i2c_reg : uint8_t {
  DEVICE_REG = 0,
  ADDRESS_REG = 1,
  DATA_WR_REG = 2,
  DATA_RD_REG = 3,
  CMD_REG = 4,
  CONF_FIFO_REG = 5,
  CONF_CLK_REG = 6,
  CONF_CLK_FUNC_REF = 7,
  STATUS_FIFO_REG = 8,
  STATUS_ACTIVITY_REG = 9,
};

constexpr uint8_t CMD_SOFT_RESET = 0x01;
constexpr uint8_t CMD_EN_CLK = 0x02;
constexpr uint8_t CMD_START = 0x04;
constexpr uint8_t ACTIVITY_BUSY = 0x04;
constexpr uint8_t ACTIVITY_NACK = 0x02;
constexpr int kAttempts = 8;
constexpr uint8_t kClkFuncRef = 0x15;
constexpr int kFifoDepth = 16;

constexpr uint32_t reg(i2c_reg r) { return kBase + r; }

}  // namespace

void i2c_init(int, int) {
  hw::write8(reg(CMD_REG), CMD_SOFT_RESET);
  hw::write8(reg(CONF_CLK_REG), 0x00);
  hw::write8(reg(CONF_CLK_FUNC_REF), kClkFuncRef);
  hw::write8(reg(CMD_REG), CMD_EN_CLK);
}

namespace {

// One write message on the wire; the activity status it ended with.
[[gnu::noinline]] uint8_t send_message(uint8_t chip, uint32_t addr, const uint8_t* buffer,
                                       int len) {
  hw::write8(reg(DEVICE_REG), chip & 0x7F);
  hw::write8(reg(ADDRESS_REG), static_cast<uint8_t>(addr));
  hw::write8(reg(CONF_FIFO_REG), static_cast<uint8_t>(len - 1));
  for (int i = 0; i < len; i++) hw::write8(reg(DATA_WR_REG), buffer[i]);

  hw::write8(reg(CMD_REG), hw::read8(reg(CMD_REG)) | CMD_START);
  uint8_t status;
  while ((status = hw::read8(reg(STATUS_ACTIVITY_REG))) & ACTIVITY_BUSY) {
  }
  return status;
}

}  // namespace

int i2c_write(uint8_t chip, uint32_t addr, int alen, const uint8_t* buffer, int len) {
  if (alen > 1 || len < 1 || len > kFifoDepth) return ERR_FAILED;
  for (int attempt = 0; attempt < kAttempts; attempt++)
    if (!(send_message(chip, addr, buffer, len) & ACTIVITY_NACK)) return 0;
  return ERR_FAILED;
}

}  // namespace velmora
