// calypso/spi.h: the SPI bus master, polled. The analog baseband is device 0.
#pragma once
#include <cstdint>

namespace velmora {

void spi_init();
// One transfer of bitlen bits (1 to 32) with device dev_idx (0 to 4). dout is read, and din
// (null for a send-only transfer) written, as a uint8_t for up to 8 bits, a uint16_t for up to
// 16 and a uint32_t above. 0 bits do nothing; -1 for more than 32 bits or a device above 4.
int spi_xfer(uint8_t dev_idx, uint8_t bitlen, const void* dout, void* din);

}  // namespace velmora
