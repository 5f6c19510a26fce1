// emulator/devices/spi_master.h: the Calypso's SPI master at 0xFFFE3000. Eight 16-bit
// registers; a write of REG_CTRL with a start bit shifts `bitlen` bits of the left-aligned
// REG_TX_MSB:REG_TX_LSB out to the selected chip at 13 MHz / 4 (16 processor cycles a bit), and
// what comes back stands right-aligned in REG_RX_MSB:REG_RX_LSB once the transfer has ended.
// Starting a transfer while one is under way is a firmware error.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"
#include "emulator/devices/spi_bus.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

class SpiMaster final : public Device {
 public:
  static constexpr Cycles kCyclesPerBit = 16;  // 52 MHz / (13 MHz / 4)
  static constexpr unsigned kDevices = 5;

  enum Reg : uint32_t {
    REG_SET1 = 0x00,
    REG_SET2 = 0x02,
    REG_CTRL = 0x04,
    REG_STATUS = 0x06,
    REG_TX_LSB = 0x08,
    REG_TX_MSB = 0x0A,
    REG_RX_LSB = 0x0C,
    REG_RX_MSB = 0x0E,
  };
  enum Ctrl : uint16_t { CTRL_RECEIVE = 0x0001, CTRL_SEND = 0x0002 };
  enum Status : uint16_t { STATUS_RECEIVED = 0x0001, STATUS_DONE = 0x0002 };

  // One transfer on the wires (waveforms): from `start`, `bits` bits of kCyclesPerBit each to
  // chip `device`, the first sent and received the highest. Told when it starts (done false,
  // `in` 0) and when it has ended (done true, `in` what the chip shifted back).
  struct Transfer {
    Cycles start;
    unsigned bits;
    unsigned device;
    uint32_t out;
    uint32_t in;
    bool done;
  };
  using TransferListener = std::function<void(const Transfer&)>;

  // Firmware errors go to `faults` (none: they are only counted).
  SpiMaster(Scheduler& sched, FaultSink* faults);
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  // Every register reads state that changes only by writes and at the end of a transfer.
  bool quiet_read(uint32_t, unsigned) const override { return true; }
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // The chip on device index `index` (0..4); an index without one receives 0. Chips added
  // here are the controller's; chips attached by reference stay their owner's.
  void attach(unsigned index, SpiDevice& chip) { chips_.at(index) = &chip; }
  template <class C, class... Args>
  C& add(unsigned index, Args&&... args) {
    auto chip = std::make_unique<C>(std::forward<Args>(args)...);
    C& ref = *chip;
    attach(index, ref);
    owned_.push_back(std::move(chip));
    return ref;
  }

  void add_transfer_listener(TransferListener l) { listeners_.push_back(std::move(l)); }

  bool busy() const { return busy_; }
  uint64_t transfers() const { return transfers_; }
  uint64_t overlapping_starts() const { return overlaps_; }

  // Faults on purpose: the answer a chip shifts back arrives with a bit flipped on the wire
  // (spi-corrupt).
  void set_fault_plan(FaultPlan* plan) { plan_ = plan; }

 private:
  void start(uint16_t ctrl);
  void finish(Cycles when);

  std::string name_ = "spi";
  Scheduler& sched_;
  FaultSink* faults_;
  std::array<SpiDevice*, kDevices> chips_{};
  std::vector<std::unique_ptr<SpiDevice>> owned_;
  uint16_t set1_ = 0, set2_ = 0, ctrl_ = 0, tx_lsb_ = 0, tx_msb_ = 0;
  uint32_t rx_ = 0;
  uint16_t status_ = 0;
  bool busy_ = false;
  // The transfer under way, as the controller latched it when it started.
  unsigned bits_ = 0, device_ = 0;
  bool receiving_ = false;
  uint32_t out_ = 0;
  Cycles started_ = 0, ends_ = 0;
  EventId end_event_ = 0;
  uint64_t transfers_ = 0, overlaps_ = 0;
  std::vector<TransferListener> listeners_;

  // Faults on purpose.
  uint32_t on_the_wire(uint32_t answer, Cycles when);
  FaultPlan* plan_ = nullptr;
};

}  // namespace velmora::emu
