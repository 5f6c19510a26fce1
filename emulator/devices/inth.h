// emulator/devices/inth.h: the interrupt controller (INTH) at 0xFFFFFA00: 21 sources, each
// level- or edge-triggered, routed to IRQ or FIQ, with a priority; it drives the processor's
// IRQ and FIQ inputs.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emulator/devices/device.h"

namespace velmora::emu {

class Inth final : public Device, public IrqSink {
 public:
  static constexpr unsigned kSources = 21;

  enum Reg : uint32_t {
    IT_REG1 = 0x00,
    IT_REG2 = 0x02,
    MASK_IT_REG1 = 0x08,
    MASK_IT_REG2 = 0x0A,
    IRQ_NUM = 0x10,
    FIQ_NUM = 0x12,
    IRQ_CTRL = 0x14,
    ILR_BASE = 0x20,
  };

  // Told whenever the processor's IRQ or FIQ input changes.
  using OutputChange = std::function<void(bool irq, bool fiq)>;

  Inth();
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  // Reading IRQ_NUM or FIQ_NUM acknowledges; the other registers only read state, which the
  // devices' lines change in their events or in accesses to them.
  bool quiet_read(uint32_t offset, unsigned) const override {
    return offset != IRQ_NUM && offset != FIQ_NUM;
  }
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  void set_level(unsigned source, bool active) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  void on_output_change(OutputChange cb) { on_change_ = std::move(cb); }
  // Told after a source's wire or the IRQ or FIQ output changes (waveforms).
  void add_line_listener(std::function<void()> l) { line_listeners_.push_back(std::move(l)); }
  // The wires as the devices hold them, bit n for source n.
  uint32_t lines() const { return level_; }
  bool irq_asserted() const { return irq_out_; }
  bool fiq_asserted() const { return fiq_out_; }

  // Inspection without side effects.
  uint32_t pending_bits() const;
  bool irq_in_service() const { return irq_in_service_; }
  bool fiq_in_service() const { return fiq_in_service_; }
  uint16_t level_register(unsigned source) const { return ilr_[source]; }
  uint32_t mask_bits() const { return mask_; }

 private:
  bool pending(unsigned n) const;
  // Winning source for IRQ (fiq false) or FIQ, or -1.
  int winner(bool fiq) const;
  void update();

  std::string name_ = "inth";
  std::array<uint16_t, kSources> ilr_{};
  uint32_t mask_ = 0x1FFFFF;  // every source masked at reset
  uint32_t level_ = 0;        // wires as the devices hold them
  uint32_t latch_ = 0;        // edge latches
  bool irq_in_service_ = false;
  bool fiq_in_service_ = false;
  bool irq_out_ = false;
  bool fiq_out_ = false;
  OutputChange on_change_;
  std::vector<std::function<void()>> line_listeners_;
  void tell_lines() const {
    for (const auto& l : line_listeners_) l();
  }
};

}  // namespace velmora::emu
