// emulator/devices/rtc.cpp
#include "emulator/devices/rtc.h"

namespace velmora::emu {

// Turns register writes into a periodic interrupt with a single scheduler event, pending_. Each
// accepted write ends in reconsider(), which starts or stops the tick, and on_tick() then keeps
// itself going.
Rtc::Rtc(Scheduler& sched, IrqLine irq) : sched_(sched), irq_(irq) {}

Cycles Rtc::period() const {
  static constexpr Cycles kPeriods[] = {kCpuHz, 60 * kCpuHz, 3600 * kCpuHz, 86400 * kCpuHz};
  return kPeriods[regs_[INT_REG] & 3];
}

std::optional<uint32_t> Rtc::read(uint32_t offset, unsigned width) {
  if (width != 1 || offset > LAST) return std::nullopt;
  return regs_[offset];
}

bool Rtc::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 1 || offset > LAST) return false;
  uint8_t old_period = regs_[INT_REG] & 3;
  regs_[offset] = uint8_t(value);
  // A new period counts in full from this write; writing the same selection again leaves the
  // running tick where it was.
  if (offset == INT_REG && (regs_[INT_REG] & 3) != old_period) sched_.cancel(pending_);
  reconsider();
  return true;
}

void Rtc::reconsider() {
  bool on = (regs_[CTRL_REG] & 0x01) && (regs_[INT_REG] & 0x04);
  if (!on) {
    sched_.cancel(pending_);
    return;
  }
  // Writes to unrelated registers come here too, so a tick already waiting must not be doubled or
  // moved.
  if (!sched_.pending(pending_))
    pending_ = sched_.schedule_in(
        period(), [this](Cycles when) { on_tick(when); }, name_.c_str());
}

void Rtc::on_tick(Cycles when) {
  pending_ = 0;
  ticks_++;
  irq_.pulse();
  // Counted from the tick's own time, so the ticks do not drift.
  pending_ = sched_.schedule_at(
      when + period(), [this](Cycles w) { on_tick(w); }, name_.c_str());
}

// ---- snapshots ----------------------------------------------------------------------------

void Rtc::save(StateWriter& w) const {
  w.raw(regs_.data(), regs_.size());
  w.event(sched_, pending_);
  w.u64(ticks_);
}

void Rtc::restore(StateReader& r) {
  r.raw(regs_.data(), regs_.size());
  // The callback cannot be stored, so it is bound anew; the reads follow the order of save().
  pending_ = r.event(
      sched_, [this](Cycles when) { on_tick(when); }, name_.c_str());
  ticks_ = r.u64();
}

void Rtc::reset() {
  regs_.fill(0);
  sched_.cancel(pending_);
  ticks_ = 0;
}

}  // namespace velmora::emu
