// emulator/devices/device.h: what every emulated chip block offers the bus, and the interrupt wire
// from a device to the interrupt controller.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "emulator/state/state_io.h"

namespace velmora::emu {

// A device answers the offsets of its register map. An offset or width it does not answer is
// a bus error: read returns nullopt, write returns false. Its state is saved, restored and
// reset as a StatePart, in the snapshot section named after the device.
class Device : public StatePart {
 public:
  virtual ~Device() = default;
  virtual const std::string& name() const = 0;
  virtual std::optional<uint32_t> read(uint32_t offset, unsigned width) = 0;
  virtual bool write(uint32_t offset, unsigned width, uint32_t value) = 0;
  // True when reading the register now has no effect on the device, and what it reads changes
  // only by a write to the device or at one of its scheduled events. Idle fast-forward may then
  // take a loop that polls it for a loop that waits for the next event.
  virtual bool quiet_read(uint32_t /*offset*/, unsigned /*width*/) const { return false; }
};

// Where a device reports a fault of the firmware's own making that the chip cannot carry out
// (a transfer started while one is under way, a message to an address nobody answers, a FIFO
// written past its depth): the run stops with a report that names the device and the program
// counter, as a bus error does. The machine is the sink; device tests use a recording one.
class FaultSink {
 public:
  virtual ~FaultSink() = default;
  virtual void firmware_error(const Device& dev, const std::string& what) = 0;
};

// The receiving end of interrupt wires: the interrupt controller.
class IrqSink {
 public:
  virtual ~IrqSink() = default;
  // A level wire: active while the device holds it so; a rising edge sets the edge latch.
  virtual void set_level(unsigned source, bool active) = 0;
};

// One wire from a device to a numbered controller input.
class IrqLine {
 public:
  IrqLine() = default;
  IrqLine(IrqSink* sink, unsigned source) : sink_(sink), source_(source) {}

  void set(bool active) const {
    if (sink_) sink_->set_level(source_, active);
  }
  // An edge event: the wire rises and falls at once.
  void pulse() const {
    set(true);
    set(false);
  }
  unsigned source() const { return source_; }

 private:
  IrqSink* sink_ = nullptr;
  unsigned source_ = 0;
};

// Interrupt source numbers of the controller inputs the devices drive.
enum IrqSource : unsigned {
  IRQ_SRC_TIMER1 = 1,
  IRQ_SRC_TIMER2 = 2,
  IRQ_SRC_UART_MODEM = 7,
  IRQ_SRC_KEYPAD = 8,
  IRQ_SRC_RTC_TIMER = 9,
  IRQ_SRC_EXTERNAL = 12,
  IRQ_SRC_EXTERNAL_FIQ = 17,
  IRQ_SRC_UART_IRDA = 18,
};

}  // namespace velmora::emu
