// emulator/devices/battery.h: the phone's battery and the charger plugged into it, as the
// TWL3025's monitoring ADC measures them and its charger interface drives them.
//
// The battery holds its voltage until something changes it: a person (set_battery_mv), or the
// charger. Programmed in constant current with a current above 0, the charger raises the
// battery voltage at a settable rate (never above the charger's own voltage); in constant
// voltage it holds the battery at the programmed voltage while the current tapers off. Every
// value is derived from the cycle counter and the last change; nothing ticks.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/state/state_io.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

class BatteryModel final : public StatePart {
 public:
  static constexpr int kDefaultBatteryMv = 3800;
  static constexpr int kDefaultChargerMv = 5000;
  // Constant-current charging: from 3800 mV to the constant-voltage threshold (about
  // 4000 mV) in about 20 s of virtual time.
  static constexpr int kDefaultChargeRateMvPerS = 10;
  // A forced over-voltage: what the charger input then carries.
  static constexpr int kOvervoltageMv = 9000;
  // In constant voltage the charging current halves every this long.
  static constexpr Cycles kTaperHalfLife = 30 * kCpuHz;

  // BCICTL2 bits that matter here.
  enum Bcictl2 : uint16_t { CHEN = 0x01, CHIV = 0x02 };
  enum class Mode : uint8_t { Off, ConstantCurrent, ConstantVoltage };

  explicit BatteryModel(Scheduler& sched, int battery_mv = kDefaultBatteryMv);

  // Snapshots: the stretch under way (its start and what it started from), the charger's
  // settings and the plug. A reset goes back to the voltage at power-on, unplugged.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // The person's side.
  void set_battery_mv(int mv);
  int battery_mv() const { return battery_mv_at(sched_.now()); }
  void plug_charger(int mv = kDefaultChargerMv);
  void unplug_charger();
  bool charger_plugged() const { return plugged_; }
  void force_overvoltage(bool on) {
    overvoltage_ = on;
    changed();
  }
  bool overvoltage() const { return overvoltage_; }
  void set_charge_rate(int mv_per_s);
  int charge_rate() const { return rate_mv_per_s_; }
  // Told of every plug and unplug (the chip's charger event).
  void add_plug_listener(std::function<void(bool plugged)> l) {
    plug_listeners_.push_back(std::move(l));
  }
  // Told after every change of what the model derives its values from (waveforms): from now
  // on the values follow the model as it is now, until the next change.
  void add_change_listener(std::function<void()> l) { change_listeners_.push_back(std::move(l)); }

  // The chip's side: the charger as BCICTL2 and CHGREG program it. CHGREG counts in the
  // units of the ADC channel it regulates: charging-current LSB (0.854 mA) in constant
  // current, battery-voltage LSB (6.836 mV) in constant voltage.
  void program(uint16_t bcictl2, uint16_t chgreg);
  Mode mode() const;
  int programmed_ma() const { return (chgreg_ * 854 + 500) / 1000; }
  int programmed_mv() const { return (chgreg_ * 6836 + 500) / 1000; }

  // The battery's own voltage at time t (at or after the last change).
  int battery_mv_at(Cycles t) const;
  // What the monitoring ADC's inputs carry at time t. While an over-voltage is forced the
  // charger input carries kOvervoltageMv, and so does the battery input while the charger is
  // switched on (the battery is exposed to it).
  int battery_input_mv_at(Cycles t) const;
  int charger_input_mv() const;
  int charging_ma_at(Cycles t) const;

  // Faults on purpose: the charger's voltage sags (charger-sag): it reads lower, and charging
  // stops short of it.
  void set_fault_plan(FaultPlan* plan);

 private:
  // Starts a new stretch at now, from the battery voltage reached so far.
  void rebase();
  // The charger's mode and settings from the registers and the plug.
  void apply();

  Scheduler& sched_;
  int power_on_mv_;
  int base_mv_;
  Cycles base_time_ = 0;
  Mode mode_ = Mode::Off;
  int cc_ma_ = 0;          // current of the constant-current stretch
  int cv_mv_ = 0;          // voltage held in the constant-voltage stretch
  int taper_from_ma_ = 0;  // current at the start of the constant-voltage stretch
  int last_cc_ma_ = 0;     // current of the last constant-current stretch
  uint16_t bcictl2_ = 0, chgreg_ = 0;
  bool plugged_ = false;
  int charger_mv_ = 0;
  bool overvoltage_ = false;
  int rate_mv_per_s_ = kDefaultChargeRateMvPerS;
  std::vector<std::function<void(bool)>> plug_listeners_;
  std::vector<std::function<void()>> change_listeners_;
  void changed() const {
    for (const auto& l : change_listeners_) l();
  }

  // Faults on purpose.
  int supply_mv() const;  // the charger's voltage, less its sag
  int sag_mv_ = 0;
};

}  // namespace velmora::emu
