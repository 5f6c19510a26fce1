// calypso/i2c.h: the I2C bus master, write-only, synchronous and polled.
#pragma once
#include <cstdint>

namespace velmora {

// Both arguments are ignored: the controller runs at its one configured speed.
void i2c_init(int speed, int slaveadd);

// One write message to device chip (7-bit address): the address byte addr, then len bytes
// from buffer. alen is the number of address bytes: at most 1, and one is always sent.
// Returns 0 once the message is on the wire, or -1 for alen above 1 or len outside 1 to 16
// (the transmit FIFO's depth; a refused call touches no register) or when the chip left its
// address unacknowledged eight times running (each time the message is sent again).
int i2c_write(uint8_t chip, uint32_t addr, int alen, const uint8_t* buffer, int len);

}  // namespace velmora
