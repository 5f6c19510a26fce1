// emulator/devices/rtc.h: the real-time clock at 0xFFFE1800. Its registers read back what was
// written; with CTRL_REG bit 0 (running) and INT_REG bit 2 (periodic interrupt) set it raises
// IRQ_RTC_TIMER (an edge) once per period that INT_REG bits 0-1 select: 0 second, 1 minute,
// 2 hour, 3 day.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"

namespace velmora::emu {

class Rtc final : public Device {
 public:
  enum Reg : uint32_t { CTRL_REG = 16, STATUS_REG = 17, INT_REG = 18, LAST = 21 };

  Rtc(Scheduler& sched, IrqLine irq);
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  uint64_t ticks() const { return ticks_; }
  Cycles period() const;

 private:
  void reconsider();
  void on_tick(Cycles when);

  std::string name_ = "rtc";
  Scheduler& sched_;
  IrqLine irq_;
  std::array<uint8_t, LAST + 1> regs_{};
  EventId pending_ = 0;
  uint64_t ticks_ = 0;
};

}  // namespace velmora::emu
