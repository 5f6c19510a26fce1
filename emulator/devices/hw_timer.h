// emulator/devices/hw_timer.h: a general-purpose hardware timer (timer 1 at 0xFFFE3800,
// timer 2 at 0xFFFE6800). Counts down from LOAD_TIMER at 406.25 kHz / 2^prescaler and raises
// its interrupt (an edge) at the end of each period; with auto-reload it starts again.
#pragma once
#include <cstdint>
#include <string>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"

namespace velmora::emu {

class HwTimer final : public Device {
 public:
  // 52 MHz / 406.25 kHz: processor cycles per timer tick at prescaler 0.
  static constexpr Cycles kCyclesPerTick = 128;

  enum Reg : uint32_t { CNTL_TIMER = 0, LOAD_TIMER = 2, READ_TIMER = 4 };
  enum Ctl : uint8_t { CNTL_START = 0x01, CNTL_AUTO_RELOAD = 0x02, CNTL_CLOCK_ENABLE = 0x20 };

  HwTimer(std::string name, Scheduler& sched, IrqLine irq);
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  bool running() const { return running_; }
  uint16_t count() const;
  Cycles tick_cycles() const { return kCyclesPerTick << ((ctrl_ >> 2) & 7); }
  uint64_t periods() const { return periods_; }

 private:
  void start(Cycles at);
  void on_period_end(Cycles when);
  uint32_t load_ticks() const { return load_ ? load_ : 0x10000; }

  std::string name_;
  Scheduler& sched_;
  IrqLine irq_;
  uint8_t ctrl_ = 0;
  uint16_t load_ = 0;
  bool running_ = false;
  Cycles period_start_ = 0;
  uint32_t start_count_ = 0;  // ticks of the period under way
  Cycles start_tick_ = 0;     // tick length of the period under way
  uint16_t stopped_count_ = 0;
  EventId pending_ = 0;
  uint64_t periods_ = 0;
};

}  // namespace velmora::emu
