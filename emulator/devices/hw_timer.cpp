// emulator/devices/hw_timer.cpp
#include "emulator/devices/hw_timer.h"

namespace velmora::emu {

// Models a down-counting timer without ticking: start() notes when a period began and schedules
// one event at its end, and count() works out the current value from the time elapsed. The control
// register starts and stops it. At the period's end on_period_end() pulses the interrupt, then
// either starts the next period or leaves the timer stopped at 0.
HwTimer::HwTimer(std::string name, Scheduler& sched, IrqLine irq)
    : name_(std::move(name)), sched_(sched), irq_(irq) {}

uint16_t HwTimer::count() const {
  if (!running_) return stopped_count_;
  // With a start count of 1000 and 32 cycles a tick, 320 cycles after the start gives 1000 - 10 =
  // 990.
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
      // Writing the same run bits again does not restart the period under way.
      if (run && !running_) start(sched_.now());
      if (!run && running_) {
        // Read before running_ is cleared, because count() then returns stopped_count_ itself.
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
  // Count and tick length are held for the whole period, so a later write to load_ leaves count()
  // consistent with the scheduled end.
  start_count_ = load_ticks();
  start_tick_ = tick_cycles();
  pending_ = sched_.schedule_at(
      at + Cycles{start_count_} * start_tick_, [this](Cycles when) { on_period_end(when); },
      name_.c_str());
}

void HwTimer::on_period_end(Cycles when) {
  pending_ = 0;
  periods_++;
  irq_.pulse();
  if (ctrl_ & CNTL_AUTO_RELOAD) {
    // Starting from the event's own time, not from now, keeps successive periods free of drift.
    start(when);
  } else {
    running_ = false;
    stopped_count_ = 0;
  }
}

// ---- snapshots ----------------------------------------------------------------------------

void HwTimer::save(StateWriter& w) const {
  w.u8(ctrl_);
  w.u16(load_);
  w.boolean(running_);
  w.u64(period_start_);
  w.u32(start_count_);
  w.u64(start_tick_);
  w.u16(stopped_count_);
  w.event(sched_, pending_);
  w.u64(periods_);
}

void HwTimer::restore(StateReader& r) {
  ctrl_ = r.u8();
  load_ = r.u16();
  running_ = r.boolean();
  period_start_ = r.u64();
  start_count_ = r.u32();
  start_tick_ = r.u64();
  stopped_count_ = r.u16();
  // The callback is supplied afresh and must do the same as the one in start().
  pending_ = r.event(
      sched_, [this](Cycles when) { on_period_end(when); }, name_.c_str());
  periods_ = r.u64();
  // A zero tick would make count() divide by zero, and without an event the period would never
  // end.
  if (running_ && (start_tick_ == 0 || pending_ == 0)) r.fail("a running timer without its period");
}

void HwTimer::reset() {
  ctrl_ = 0;
  load_ = 0;
  running_ = false;
  period_start_ = 0;
  start_count_ = 0;
  start_tick_ = 0;
  stopped_count_ = 0;
  sched_.cancel(pending_);
  periods_ = 0;
}

}  // namespace velmora::emu
