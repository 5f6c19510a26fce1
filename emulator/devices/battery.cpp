// emulator/devices/battery.cpp
#include "emulator/devices/battery.h"

#include <algorithm>

namespace velmora::emu {

// Computes the battery's voltage and current on demand from one stretch: a starting voltage, a
// starting time and a charger mode. A change such as program() or plug_charger() first calls
// rebase(), which closes the old stretch at the present moment, then stores the new values, lets
// apply() choose the mode, and tells the listeners. That order matters, because rebase() still
// needs the old mode, rate and supply to work out the voltage reached.
BatteryModel::BatteryModel(Scheduler& sched, int battery_mv)
    : sched_(sched), power_on_mv_(battery_mv), base_mv_(battery_mv), base_time_(sched.now()) {}

// A charger programmed to 0 delivers nothing in either mode.
void BatteryModel::apply() {
  Mode before = mode_;
  if (!plugged_ || !(bcictl2_ & CHEN) || chgreg_ == 0)
    mode_ = Mode::Off;
  else
    mode_ = (bcictl2_ & CHIV) ? Mode::ConstantCurrent : Mode::ConstantVoltage;
  // This clears the current on leaving constant current, so rebase() must already have copied it
  // to last_cc_ma_ for the taper to start from.
  cc_ma_ = mode_ == Mode::ConstantCurrent ? programmed_ma() : 0;
  if (mode_ == Mode::ConstantVoltage) {
    // A CHGREG of 600 gives (600 * 6836 + 500) / 1000 = 4102 mV.
    cv_mv_ = programmed_mv();
    if (before != Mode::ConstantVoltage) taper_from_ma_ = last_cc_ma_;
  }
}

BatteryModel::Mode BatteryModel::mode() const { return mode_; }

int BatteryModel::battery_mv_at(Cycles t) const {
  Cycles since = t > base_time_ ? t - base_time_ : 0;
  switch (mode_) {
    case Mode::ConstantCurrent: {
      // A battery already at or above the supply keeps its voltage; without this the cap below
      // would pull it down.
      if (base_mv_ >= supply_mv()) return base_mv_;
      // Multiplying before dividing keeps parts of a second: at 10 mV/s, half a second gives 5 mV.
      uint64_t rise = uint64_t(rate_mv_per_s_) * since / kCpuHz;
      return int(std::min<uint64_t>(uint64_t(base_mv_) + rise, uint64_t(supply_mv())));
    }
    case Mode::ConstantVoltage:
      return cv_mv_;
    default:
      return base_mv_;
  }
}

int BatteryModel::battery_input_mv_at(Cycles t) const {
  if (overvoltage_ && mode_ != Mode::Off) return kOvervoltageMv;
  return battery_mv_at(t);
}

int BatteryModel::charger_input_mv() const {
  if (!plugged_) return 0;
  return overvoltage_ ? kOvervoltageMv : supply_mv();
}

int BatteryModel::charging_ma_at(Cycles t) const {
  switch (mode_) {
    case Mode::ConstantCurrent:
      return cc_ma_;
    case Mode::ConstantVoltage: {
      Cycles since = t > base_time_ ? t - base_time_ : 0;
      Cycles halvings = since / kTaperHalfLife;
      // The current falls in whole steps: from 342 mA, after 60 s it is 342 >> 2 = 85 mA. The
      // limit keeps the shift count below the width of an int.
      return halvings >= 31 ? 0 : taper_from_ma_ >> halvings;
    }
    default:
      return 0;
  }
}

void BatteryModel::rebase() {
  Cycles now = sched_.now();
  if (mode_ == Mode::ConstantCurrent) last_cc_ma_ = cc_ma_;
  // Must come before base_time_ moves, since battery_mv_at() measures from the old start.
  base_mv_ = battery_mv_at(now);
  base_time_ = now;
}

void BatteryModel::program(uint16_t bcictl2, uint16_t chgreg) {
  rebase();
  bcictl2_ = bcictl2;
  chgreg_ = chgreg;
  apply();
  changed();
}

void BatteryModel::set_battery_mv(int mv) {
  // The voltage this works out is overwritten next, but the new start time is needed, or the new
  // voltage would gain the rise of the old stretch.
  rebase();
  base_mv_ = mv;
  if (mode_ == Mode::ConstantVoltage) cv_mv_ = mv;  // held there until the charger changes
  changed();
}

void BatteryModel::set_charge_rate(int mv_per_s) {
  rebase();
  // A negative rate would turn into a huge unsigned rise and jump straight to the supply voltage.
  rate_mv_per_s_ = std::max(0, mv_per_s);
  changed();
}

void BatteryModel::plug_charger(int mv) {
  rebase();
  // Plugging in again while plugged changes the voltage but does not call the plug listeners.
  bool was = plugged_;
  plugged_ = true;
  charger_mv_ = mv;
  apply();
  changed();
  if (!was)
    for (auto& l : plug_listeners_) l(true);
}

void BatteryModel::unplug_charger() {
  if (!plugged_) return;
  rebase();
  plugged_ = false;
  charger_mv_ = 0;
  // The mode goes to Off, but bcictl2_ and chgreg_ stay, so plugging in again resumes charging as
  // programmed.
  apply();
  changed();
  for (auto& l : plug_listeners_) l(false);
}

// ---- snapshots ----------------------------------------------------------------------------

void BatteryModel::save(StateWriter& w) const {
  w.i32(base_mv_);
  w.u64(base_time_);
  w.u8(uint8_t(mode_));
  for (int v : {cc_ma_, cv_mv_, taper_from_ma_, last_cc_ma_}) w.i32(v);
  w.u16(bcictl2_);
  w.u16(chgreg_);
  w.boolean(plugged_);
  w.i32(charger_mv_);
  w.boolean(overvoltage_);
  w.i32(rate_mv_per_s_);
}

void BatteryModel::restore(StateReader& r) {
  base_mv_ = r.i32();
  base_time_ = r.u64();
  mode_ = Mode(r.u8());
  if (mode_ > Mode::ConstantVoltage) r.fail("a charger mode the model lacks");
  for (int* v : {&cc_ma_, &cv_mv_, &taper_from_ma_, &last_cc_ma_}) *v = r.i32();
  bcictl2_ = r.u16();
  chgreg_ = r.u16();
  plugged_ = r.boolean();
  charger_mv_ = r.i32();
  overvoltage_ = r.boolean();
  rate_mv_per_s_ = r.i32();
}

void BatteryModel::reset() {
  base_mv_ = power_on_mv_;
  base_time_ = sched_.now();
  mode_ = Mode::Off;
  cc_ma_ = cv_mv_ = taper_from_ma_ = last_cc_ma_ = 0;
  bcictl2_ = chgreg_ = 0;
  plugged_ = false;
  charger_mv_ = 0;
  overvoltage_ = false;
  rate_mv_per_s_ = kDefaultChargeRateMvPerS;
}

// Faults on purpose --------------------------------------------------------------------------

void BatteryModel::set_fault_plan(FaultPlan* plan) {
  plan->add_listener([this, plan](const Fault& f, bool on) {
    if (f.kind != FaultKind::charger_sag) return;
    // The rise so far is settled under the old supply before the sag changes the cap.
    rebase();
    sag_mv_ = on ? f.value : 0;
    plan->struck(
        f.kind, sched_.now(),
        on ? "the charger sags by " + std::to_string(f.value) + " mV" : "the charger recovers");
  });
}

// Stays at 0 when the sag exceeds the charger's voltage, as when nothing is plugged in.
int BatteryModel::supply_mv() const { return std::max(0, charger_mv_ - sag_mv_); }

}  // namespace velmora::emu
