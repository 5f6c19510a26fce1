// emulator/devices/i2c_bus.h: the I2C wires between the Calypso's controller and the chips on
// them. The controller knows its registers and its timing; a chip knows its address, its
// commands and its state. A write message reaches the chip as start(), one receive() for each
// byte after the device address as that byte completes on the wire, then stop().
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velmora::emu {

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // A write message addressed to this chip begins (its device address was acknowledged).
  virtual void start() = 0;
  // The next byte of the message: first the address byte, then the data bytes.
  virtual void receive(uint8_t byte) = 0;
  // The message ends (stop condition).
  virtual void stop() = 0;
};

// Which chip answers which 7-bit device address. The bus keeps the chips added to it; chips
// attached by reference stay their owner's.
class I2cBus {
 public:
  void attach(uint8_t address, I2cDevice& dev) { chips_[address & 0x7F] = &dev; }
  template <class C, class... Args>
  C& add(uint8_t address, Args&&... args) {
    auto chip = std::make_unique<C>(std::forward<Args>(args)...);
    C& ref = *chip;
    attach(address, ref);
    owned_.push_back(std::move(chip));
    return ref;
  }
  // The chip that acknowledges the address, or null when nobody does.
  I2cDevice* at(uint8_t address) const {
    auto it = chips_.find(address & 0x7F);
    return it == chips_.end() ? nullptr : it->second;
  }

 private:
  std::map<uint8_t, I2cDevice*> chips_;
  std::vector<std::unique_ptr<I2cDevice>> owned_;
};

}  // namespace velmora::emu
