// emulator/devices/i2c_master.h: the Calypso's I2C master at 0xFFFE2800: ten 8-bit registers,
// a transmit FIFO of 16 bytes, write messages at 400 kHz.
//
// Setting CMD_REG bit 2 sends one write message to the chip at DEVICE_REG: on the wire the
// device address, the address byte (ADDRESS_REG), then CONF_FIFO_REG + 1 data bytes taken from
// the transmit FIFO, each byte 9 bit times (8 bits and the acknowledge), so n data bytes take
// (n + 2) x 9 bit times. A data byte leaves the FIFO when it starts on the wire; when the FIFO
// runs dry before the message is complete the controller holds the bus until the next byte is
// written. STATUS_ACTIVITY_REG bit 2, and CMD_REG bit 2, read 1 until the last byte is on the
// wire.
//
// The wire is worked out from the cycle counter: every access first brings it up to the
// current cycle, byte by byte, so each register reads what it would if every byte were a timed
// event. Only the message's end is one: a chip that takes its bytes late (I2cDevice) gets them
// in order whenever the wire is brought up to date (at the latest when the message ends, or
// when the chip is looked at); any other chip gets each byte at the cycle it completes, from
// an event of its own.
//
// Firmware errors (the run stops with a report naming the controller and the program
// counter): a message to an address no chip answers, a byte written to a full FIFO, a message
// started while one is on the wire. Only 8-bit accesses to offsets 0-9 are answered; any other
// is a bus error. DATA_RD_REG reads 0 (there are no read messages), STATUS_FIFO_REG reads the
// number of bytes waiting in the transmit FIFO; writes to those and to the two status
// registers change nothing.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"
#include "emulator/devices/i2c_bus.h"

namespace velmora::emu {

// One write message as it went over the wires.
struct I2cMessage {
  Cycles start;  // the write that started it
  Cycles end;    // its last byte on the wire
  uint8_t device;
  std::vector<uint8_t> bytes;  // the address byte, then the data
};

class I2cMaster final : public Device {
 public:
  static constexpr uint32_t kRegisters = 10;  // byte registers at offsets 0-9
  static constexpr size_t kFifoDepth = 16;
  static constexpr Cycles kBitTime = kCpuHz / 400'000;  // 130 cycles
  static constexpr Cycles kByteTime = 9 * kBitTime;

  enum Reg : uint32_t {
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
  static constexpr uint8_t kStart = 0x04;  // CMD_REG bit 2; STATUS_ACTIVITY_REG bit 2
  static constexpr uint8_t kNack = 0x02;   // STATUS_ACTIVITY_REG bit 1: address not acknowledged

  using MessageListener = std::function<void(const I2cMessage&)>;

  // The wire step by step (waveforms), told as the wire is brought up to date, which may be
  // after the step's time: the start condition with the device address byte (`byte`: the
  // address and the write bit) going on the wire, a byte going on it (9 bit times from `at`,
  // the acknowledge included), the bus held after a byte because the FIFO ran dry, and the
  // stop condition as the last byte ends.
  struct WireStep {
    enum Kind : uint8_t { Start, Byte, Hold, Stop };
    Kind kind;
    Cycles at;
    uint8_t byte;
    bool nack = false;  // Start: the chip declines its address; Stop: the one after that
  };
  using WireListener = std::function<void(const WireStep&)>;

  I2cMaster(Scheduler& sched, FaultSink& faults);
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  // Every register reads state that changes only by writes and at the message's events, except
  // STATUS_FIFO_REG while bytes of the FIFO are still to go on the wire.
  bool quiet_read(uint32_t offset, unsigned width) const override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // The wires and the chips on them.
  I2cBus& wires() { return bus_; }

  bool active() {
    catch_up(sched_.now());
    return stage_ != Stage::Idle;
  }
  size_t fifo_level() {
    catch_up(sched_.now());
    return fifo_.size();
  }
  uint64_t messages_sent() {
    catch_up(sched_.now());
    return messages_sent_;
  }
  // Called with each message once its last byte is on the wire.
  void add_message_listener(MessageListener l) { listeners_.push_back(std::move(l)); }
  void add_wire_listener(WireListener l) { wire_listeners_.push_back(std::move(l)); }
  // Messages whose device address no chip acknowledged (a chip that answers its address but
  // declined it this time).
  uint64_t not_acknowledged() {
    catch_up(sched_.now());
    return nacks_;
  }

 private:
  enum class Stage : uint8_t {
    Idle,
    DeviceAddress,  // the device address is on the wire
    Byte,           // the address byte or a data byte is on the wire
    Held,           // the FIFO ran dry: the bus waits for the next byte
  };

  void start_message();
  void push(uint8_t byte);
  // Brings the wire up to time t: every byte on it that completes by then reaches the chip, the
  // next one goes on, and the message ends when its last byte is done.
  void catch_up(Cycles t) {
    while (stage_ != Stage::Idle && stage_ != Stage::Held && step_at_ <= t) complete_step();
  }
  void complete_step();
  // What goes on the wire at time now after a byte: the next data byte, the hold, or the end.
  void next_byte(Cycles now);
  void finish(Cycles now);
  // The one event the wire needs: its next byte for a chip that takes each at once, else the
  // message's end once the FIFO holds every byte still to come.
  void schedule_wire();
  Cycles next_event_time() const;
  void tell_wire(WireStep::Kind kind, Cycles at, uint8_t byte = 0, bool nack = false) const {
    for (const auto& l : wire_listeners_) l({kind, at, byte, nack});
  }

  std::string name_ = "i2c";
  Scheduler& sched_;
  FaultSink& faults_;
  I2cBus bus_;

  uint8_t device_ = 0, address_ = 0, cmd_ = 0, conf_fifo_ = 0, conf_clk_ = 0, clk_func_ref_ = 0;
  std::deque<uint8_t> fifo_;

  Stage stage_ = Stage::Idle;
  Cycles step_at_ = 0;           // when the device address or byte on the wire completes
  uint8_t on_wire_ = 0;          // the byte on the wire (Stage::Byte)
  unsigned data_left_ = 0;       // data bytes of the message still to leave the FIFO
  uint8_t message_address_ = 0;  // ADDRESS_REG as the message started
  I2cDevice* chip_ = nullptr;
  I2cMessage current_{};
  EventId pending_ = 0;
  Cycles pending_at_ = 0;
  uint64_t messages_sent_ = 0;
  std::vector<MessageListener> listeners_;
  std::vector<WireListener> wire_listeners_;

  // A chip that declines its address (I2cDevice::acknowledges): the acknowledge bit after the
  // device address reads 1, the controller sends the stop condition at once, empties its
  // FIFO, and STATUS_ACTIVITY_REG bit 1 reads 1 until the next message starts.
  void not_acknowledged_at(Cycles at);
  bool declined_ = false;   // the message under way will not be acknowledged
  bool nack_seen_ = false;  // STATUS_ACTIVITY_REG bit 1
  uint64_t nacks_ = 0;
};

}  // namespace velmora::emu
