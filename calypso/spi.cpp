// calypso/spi.cpp
//
// The controller shifts the outgoing word out from bit 31, so values are left-aligned before
// they are loaded; received bits arrive right-aligned. Every transfer ends with a 1 ms pause.
#include "calypso/spi.h"

#include "hw/mmio.h"
#include "lib/delay.h"
#include "lib/errors.h"

namespace velmora {
namespace {

constexpr uint32_t kBase = 0xFFFE3000;

enum spi_regs : uint8_t {
  REG_SET1 = 0x00,
  REG_SET2 = 0x02,
  REG_CTRL = 0x04,
  REG_STATUS = 0x06,
  REG_TX_LSB = 0x08,
  REG_TX_MSB = 0x0A,
  REG_RX_LSB = 0x0C,
  REG_RX_MSB = 0x0E,
};

enum spi_ctrl_bits : uint16_t {
  SPI_CTRL_RDWR = 0x0001,  // send and receive
  SPI_CTRL_WR = 0x0002,    // send only
};
constexpr unsigned kCtrlBitlenShift = 2;
constexpr unsigned kCtrlDevShift = 7;

enum spi_status_bits : uint16_t {
  SPI_STATUS_RE = 0x0001,  // a receiving transfer ended
  SPI_STATUS_WE = 0x0002,  // a transfer ended
};

constexpr uint8_t kMaxDevice = 4;
constexpr uint8_t kMaxBits = 32;

constexpr uint32_t reg(spi_regs r) { return kBase + r; }

}  // namespace

void spi_init() {
  hw::write16(reg(REG_SET1), 0x0031);
  hw::write16(reg(REG_SET2), 0x0001);
}

int spi_xfer(uint8_t dev_idx, uint8_t bitlen, const void* dout, void* din) {
  if (bitlen == 0) return 0;
  if (bitlen > kMaxBits || dev_idx > kMaxDevice) return ERR_FAILED;

  uint32_t out;
  if (bitlen <= 8)
    out = *static_cast<const uint8_t*>(dout);
  else if (bitlen <= 16)
    out = *static_cast<const uint16_t*>(dout);
  else
    out = *static_cast<const uint32_t*>(dout);
  out <<= kMaxBits - bitlen;

  hw::write16(reg(REG_TX_MSB), static_cast<uint16_t>(out >> 16));
  hw::write16(reg(REG_TX_LSB), static_cast<uint16_t>(out));

  const uint16_t ctrl =
      static_cast<uint16_t>((dev_idx << kCtrlDevShift) | ((bitlen - 1) << kCtrlBitlenShift) |
                            (din ? SPI_CTRL_RDWR : SPI_CTRL_WR));
  hw::write16(reg(REG_CTRL), ctrl);

  const uint16_t done = din ? SPI_STATUS_RE | SPI_STATUS_WE : SPI_STATUS_WE;
  while (!(hw::read16(reg(REG_STATUS)) & done)) {
  }

  delay_ms(1);

  if (!din) return 0;
  const uint32_t msb = hw::read16(reg(REG_RX_MSB));
  const uint32_t in = msb << 16 | hw::read16(reg(REG_RX_LSB));
  if (bitlen <= 8)
    *static_cast<uint8_t*>(din) = static_cast<uint8_t>(in);
  else if (bitlen <= 16)
    *static_cast<uint16_t*>(din) = static_cast<uint16_t>(in);
  else
    *static_cast<uint32_t*>(din) = in;
  return 0;
}

}  // namespace velmora
