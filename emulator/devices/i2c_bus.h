// emulator/devices/i2c_bus.h: the I2C wires between the Calypso's controller and the chips on
// them. The controller knows its registers and its timing; a chip knows its address, its
// commands and its state. A write message reaches the chip as start(), one receive() for each
// byte after the device address, then stop(), always in that order.
//
// By default a chip gets each byte as it completes on the wire. A chip whose state is only
// seen through its own accessors may take the bytes later instead (takes_bytes_late()): the
// controller then hands them over when it next looks at the wire, and the chip calls settle()
// before it shows its state, so nobody sees it behind the wire.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

class I2cBus;

class I2cDevice {
 public:
  virtual ~I2cDevice() = default;
  // A write message addressed to this chip begins (its device address was acknowledged).
  virtual void start() = 0;
  // The next byte of the message: first the address byte, then the data bytes.
  virtual void receive(uint8_t byte) = 0;
  // The message ends (stop condition).
  virtual void stop() = 0;
  // True when the chip needs no byte at the very cycle it completes, only in order and before
  // anyone looks at the chip (which calls settle() first).
  virtual bool takes_bytes_late() const { return false; }
  // Asked as a message addressed to this chip starts at cycle `at`: false when the chip leaves
  // its address unacknowledged this time (a fault on purpose); the message then ends after the
  // address.
  virtual bool acknowledges(Cycles /*at*/) { return true; }

 protected:
  // Brings the chip up to date with the wires: every byte that has completed by now reaches
  // it. Observers of a chip that takes its bytes late call this first.
  void settle() const;

 private:
  friend class I2cBus;
  const I2cBus* bus_ = nullptr;
};

// Which chip answers which 7-bit device address. The bus keeps the chips added to it; chips
// attached by reference stay their owner's.
class I2cBus {
 public:
  I2cBus() = default;
  I2cBus(const I2cBus&) = delete;
  I2cBus& operator=(const I2cBus&) = delete;
  // A chip attached by reference may outlive the wires; it then settles nothing.
  ~I2cBus() {
    for (auto& [address, chip] : chips_) chip->bus_ = nullptr;
  }
  void attach(uint8_t address, I2cDevice& dev) {
    chips_[address & 0x7F] = &dev;
    dev.bus_ = this;
  }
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

  // The controller's way to hand a chip the bytes that completed but have not reached it yet.
  void set_settler(std::function<void()> settle) { settle_ = std::move(settle); }
  void settle() const {
    if (settle_) settle_();
  }

 private:
  std::map<uint8_t, I2cDevice*> chips_;
  std::vector<std::unique_ptr<I2cDevice>> owned_;
  std::function<void()> settle_;
};

inline void I2cDevice::settle() const {
  if (bus_) bus_->settle();
}

}  // namespace velmora::emu
