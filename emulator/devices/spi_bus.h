// emulator/devices/spi_bus.h: what a chip on the SPI wires offers the Calypso's controller.
// The controller knows its registers and its timing; the chip knows its commands and its
// state. They meet once per transfer, when its last bit has been shifted.
#pragma once
#include <cstdint>

namespace velmora::emu {

class SpiDevice {
 public:
  virtual ~SpiDevice() = default;
  // One transfer of `bits` bits (1..32): `out` is what the controller shifted out (right-aligned,
  // the first bit sent is bit bits-1), the result what the chip shifted back in return (the
  // controller keeps its low `bits` bits).
  virtual uint32_t transfer(uint32_t out, unsigned bits) = 0;
};

}  // namespace velmora::emu
