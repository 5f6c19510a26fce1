// emulator/devices/hw_timer.cpp
#include "emulator/devices/hw_timer.h"

namespace velmora::emu {

HwTimer::HwTimer(std::string name, Scheduler& sched, IrqLine irq)
    : name_(std::move(name)), sched_(sched), irq_(irq) {}

uint16_t HwTimer::count() const {
  if (!running_) return stopped_count_;
  Cycles elapsed = (sched_.now() - period_start_) / start_tick_;
  return elapsed >= start_count_ ? 0 : uint16_t(start_count_ - elapsed);
}

std::optional<uint32_t> HwTimer::read(uint32_t offset, unsigned width) {
  switch (offset) {
    case CNTL_TIMER:
      if (width > 2) return std::nullopt;
      return ctrl_;
    case LOAD_TIMER:
      if (width != 2) return std::nullopt;
      return load_;
    case READ_TIMER:
      if (width != 2) return std::nullopt;
      return count();
    default:
      return std::nullopt;
  }
}

bool HwTimer::write(uint32_t offset, unsigned width, uint32_t value) {
  switch (offset) {
    case CNTL_TIMER: {
      if (width > 2) return false;
      ctrl_ = uint8_t(value);
      bool run = (ctrl_ & (CNTL_START | CNTL_CLOCK_ENABLE)) == (CNTL_START | CNTL_CLOCK_ENABLE);
      if (run && !running_) start(sched_.now());
      if (!run && running_) {
        stopped_count_ = count();
        running_ = false;
        sched_.cancel(pending_);
      }
      return true;
    }
    case LOAD_TIMER:
      if (width != 2) return false;
      load_ = uint16_t(value);  // used from the next start or reload
      return true;
    case READ_TIMER:
      return width == 2;  // read-only: the write is ignored
    default:
      return false;
  }
}

void HwTimer::start(Cycles at) {
  running_ = true;
  period_start_ = at;
  start_count_ = load_ticks();
  start_tick_ = tick_cycles();
  pending_ = sched_.schedule_at(at + Cycles{start_count_} * start_tick_,
                                [this](Cycles when) { on_period_end(when); });
}

void HwTimer::on_period_end(Cycles when) {
  pending_ = 0;
  periods_++;
  irq_.pulse();
  if (ctrl_ & CNTL_AUTO_RELOAD) {
    start(when);
  } else {
    running_ = false;
    stopped_count_ = 0;
  }
}

}  // namespace velmora::emu
