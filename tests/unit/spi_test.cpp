// The SPI master: what each transfer loads into the controller, when it counts as done, and
// how the received bits come back.
#include "calypso/spi.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "abb_fake.h"
#include "calypso_bus_helpers.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

using test::Reg;
using test::SPI_CTRL;
using test::SPI_RX_LSB;
using test::SPI_RX_MSB;
using test::SPI_STATUS;
using test::SPI_TX_LSB;
using test::SPI_TX_MSB;

TEST(Spi, InitWritesBothSetupRegisters) {
  hw::TestBus bus;
  spi_init();
  // Comparing the full list of writes pins the order, the 16-bit width and the absence of any
  // further write.
  EXPECT_EQ(test::writes_of(bus),
            (std::vector<Reg>{{test::SPI_SET1, 16, 0x0031}, {test::SPI_SET2, 16, 0x0001}}));
}

TEST(Spi, LoadsTheLeftAlignedWordThenTheControlWord) {
  struct Case {
    uint8_t dev, bits;
    uint32_t out;
    bool receive;
    uint16_t msb, lsb, ctrl;
  };
  // The control word is the device shifted left by 7, plus bits - 1 shifted left by 2, plus 2 for
  // sending or 1 for receiving. Device 3 with 8 bits receiving gives 0x180 + 0x1C + 1 = 0x19D.
  // Data is aligned to the top of 32 bits: 12 bits of 0xFABC leave 0xABC, loaded as 0xABC0 and
  // 0x0000.
  constexpr Case cases[] = {
      {0, 16, 0x1234, false, 0x1234, 0x0000, 0x003E},
      {0, 16, 0x1234, true, 0x1234, 0x0000, 0x003D},
      {3, 8, 0xA5, true, 0xA500, 0x0000, 0x019D},
      {4, 8, 0x1FF, false, 0xFF00, 0x0000, 0x021E},  // a uint8_t: bit 8 is not part of it
      {1, 1, 0x01, false, 0x8000, 0x0000, 0x0082},
      {0, 12, 0xFABC, true, 0xABC0, 0x0000, 0x002D},  // bits above bitlen are dropped
      {2, 24, 0x00ABCDEF, false, 0xABCD, 0xEF00, 0x015E},
      {0, 32, 0xDEADBEEF, true, 0xDEAD, 0xBEEF, 0x007D},  // unshifted
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    // Both status bits are set, so sending and receiving transfers alike end at the first poll.
    bus.set(SPI_STATUS, 0x0003);
    uint32_t in = 0;
    const uint8_t out8 = static_cast<uint8_t>(c.out);
    const uint16_t out16 = static_cast<uint16_t>(c.out);
    // The object behind the pointer must match the bit length: one byte up to 8 bits, two up to
    // 16, four above that.
    const void* out = c.bits <= 8    ? static_cast<const void*>(&out8)
                      : c.bits <= 16 ? static_cast<const void*>(&out16)
                                     : static_cast<const void*>(&c.out);
    EXPECT_EQ(spi_xfer(c.dev, c.bits, out, c.receive ? &in : nullptr), 0);
    EXPECT_EQ(test::writes_of(bus),
              (std::vector<Reg>{
                  {SPI_TX_MSB, 16, c.msb}, {SPI_TX_LSB, 16, c.lsb}, {SPI_CTRL, 16, c.ctrl}}))
        << "device " << int(c.dev) << ", " << int(c.bits) << " bits";
  }
}

TEST(Spi, RefusesBadArgumentsWithoutTouchingTheController) {
  struct Case {
    uint8_t dev, bits;
    int result;
  };
  // Zero bits succeeds even for device 7, so the length is tested before the device. The limits
  // lie just past values accepted above: device 4 and 32 bits work, 5 and 33 do not.
  constexpr Case cases[] = {{0, 0, 0}, {7, 0, 0}, {5, 16, -1}, {0, 33, -1}, {255, 255, -1}};
  for (const auto& c : cases) {
    hw::TestBus bus;
    uint32_t word = 0x1234, in = 0x5555;
    EXPECT_EQ(spi_xfer(c.dev, c.bits, &word, &in), c.result) << int(c.dev) << "/" << int(c.bits);
    EXPECT_TRUE(bus.log().empty());
    EXPECT_EQ(in, 0x5555u);
  }
}

// Status polled until the bit that ends this kind of transfer shows; a sending transfer does
// not end on the receive bit alone.
TEST(Spi, WaitsForTheStatusBitOfItsKind) {
  struct Case {
    bool receive;
    std::vector<uint16_t> status;  // successive readings
    size_t polls;
  };
  // Sending ends on the bit of value 2, so readings of 1 keep it polling. Receiving ends on either
  // bit, which is why 0, 0, 2 finishes it at the third poll.
  const Case cases[] = {
      {false, {0, 0, 2}, 3},
      {false, {1, 1, 3}, 3},
      {true, {0, 1}, 2},
      {true, {0, 0, 2}, 3},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    size_t n = 0;
    bus.on_read(SPI_STATUS, [&](uint32_t, unsigned) {
      // Past the end of the list the last reading repeats, so a surplus poll shows up as a wrong
      // count and not as a read outside the vector.
      const uint16_t v = c.status[std::min(n, c.status.size() - 1)];
      n++;
      return v;
    });
    uint16_t word = 0x4242, in = 0;
    spi_xfer(0, 16, &word, c.receive ? &in : nullptr);
    EXPECT_EQ(bus.accesses_to(SPI_STATUS).size(), c.polls) << (c.receive ? "receive" : "send");
  }
}

TEST(Spi, StoresTheReceivedBitsAsTheControllerDeliversThem) {
  hw::TestBus bus;
  bus.set(SPI_STATUS, 0x0003);
  bus.set(SPI_RX_MSB, 0x1234);
  bus.set(SPI_RX_LSB, 0xABCD);
  const uint32_t out = 0;
  uint8_t in8 = 0;
  uint16_t in16 = 0;
  uint32_t in32 = 0;
  spi_xfer(0, 8, &out, &in8);
  spi_xfer(0, 16, &out, &in16);
  // 17 is the shortest length that needs both halves: 0x1234 and 0xABCD join to 0x1234ABCD, not
  // masked to 17 bits. Shorter transfers keep the low end, 0xCD for 8 bits and 0xABCD for 16.
  spi_xfer(0, 17, &out, &in32);
  EXPECT_EQ(in8, 0xCD);
  EXPECT_EQ(in16, 0xABCD);
  EXPECT_EQ(in32, 0x1234ABCDu);
  // MSB first, after the transfer has ended.
  const auto& log = bus.log();
  // Both receive registers are read even when 8 or 16 bits are wanted, so three transfers give
  // three pairs.
  std::vector<uint32_t> reads;
  for (const auto& a : log)
    if (a.kind == hw::Access::READ && a.addr != SPI_STATUS) reads.push_back(a.addr);
  EXPECT_EQ(reads, (std::vector<uint32_t>{SPI_RX_MSB, SPI_RX_LSB, SPI_RX_MSB, SPI_RX_LSB,
                                          SPI_RX_MSB, SPI_RX_LSB}));
}

TEST(Spi, ASendingTransferReadsNothingBack) {
  hw::TestBus bus;
  bus.set(SPI_STATUS, 0x0002);
  const uint16_t out = 0x0042;
  // A null input pointer makes this a sending transfer, and the receive registers must then stay
  // unread.
  spi_xfer(0, 16, &out, nullptr);
  EXPECT_TRUE(bus.accesses_to(SPI_RX_MSB).empty());
  EXPECT_TRUE(bus.accesses_to(SPI_RX_LSB).empty());
}

}  // namespace
}  // namespace velmora
