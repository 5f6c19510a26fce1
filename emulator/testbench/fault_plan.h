// emulator/testbench/fault_plan.h: faults on purpose. A fault is a way the board's hardware
// misbehaves (a damaged character on the serial line, a chip that does not acknowledge, a key
// that bounces); the plan says which faults are in force and draws, for each kind from a
// generator of its own seeded from the run's seed, whether and how one strikes. The devices
// consult the plan and misbehave as the chip would; the plan logs every strike with its cycle.
//
//   FaultPlan plan(42);
//   plan.set(parse_fault("serial-bit-errors 0.001"));   // fault_syntax.h
//   if (const Fault* f = plan.find(FaultKind::serial_bit_errors); f && plan.chance(*f)) ...
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

enum class FaultKind : uint8_t {
  serial_bit_errors,      // RATE: each bit of a character the phone receives flips
  serial_framing_errors,  // RATE: a character's stop bit reads 0
  serial_break,           // the line is held low once
  serial_drop,            // RATE: a character never reaches the phone
  serial_duplicate,       // RATE: the phone receives a character twice
  spi_corrupt,            // RATE: one bit of the TWL3025's answer word flips on the wire
  adc_stuck,              // CHANNEL VALUE: the ADC channel reads VALUE
  adc_noise,              // CHANNEL LSB: the reading is off by up to LSB either way
  charger_sag,            // MV: the charger's voltage sags by MV
  brown_out,              // [random [SPAN]]: the supply browns out, now or at a random moment
  lcd_nack,               // RATE: the LCD does not acknowledge its address for a message
  key_bounce,             // KEY RATE: a press or release of KEY bounces
  key_stuck,              // KEY: KEY is held down
  flash_bitflips,         // COUNT: bits flipped in the flash file system area before start-up
};
constexpr unsigned kFaultKinds = 14;

const char* fault_name(FaultKind k);
std::optional<FaultKind> fault_kind(std::string_view name);
// "serial-bit-errors, serial-framing-errors, ...": for messages.
std::string fault_kind_list();

// One fault as a scenario line or --fault names it.
struct Fault {
  FaultKind kind = FaultKind::serial_bit_errors;
  double rate = 0;           // the kinds with a RATE, 0..1
  unsigned target = 0;       // adc-stuck, adc-noise: the channel 0..7; key-*: the key code
  int value = 0;             // adc-stuck: the raw reading; adc-noise: LSB; charger-sag: mV;
                             // flash-bitflips: the count
  bool random = false;       // brown-out at a random moment ...
  Cycles within = 0;         // ... within this span
  std::string text() const;  // as it was written: "adc-stuck vbat 700"
};

// Names of the monitoring ADC's channels, by number: vbat, vchg, ichg, vbkp, adin1..adin4.
const char* adc_channel_name(unsigned channel);

// One strike of a fault: its kind, its cycle, and what it did.
struct Strike {
  FaultKind kind;
  Cycles at;
  std::string what;
};

class FaultPlan {
 public:
  static constexpr Cycles kDefaultRandomSpan = 10 * kCpuHz;

  explicit FaultPlan(uint64_t seed = 1);
  uint64_t seed() const { return seed_; }

  // A fault in force from now on; it replaces one of the same kind (and the same channel or
  // key). Listeners hear the one it replaces go and the new one come.
  void set(const Fault& f);
  // Every fault ends ("fault none").
  void clear();
  const std::vector<Fault>& in_force() const { return in_force_; }
  // The fault of that kind in force (for that channel or key), or null.
  const Fault* find(FaultKind k) const;
  const Fault* find(FaultKind k, unsigned target) const;

  // Told of every fault that comes into force (true) or ends (false).
  using Listener = std::function<void(const Fault&, bool on)>;
  void add_listener(Listener l) { listeners_.push_back(std::move(l)); }

  // Draws from the kind's own generator, so that one kind's draws never change another's.
  // True with probability p.
  bool chance(FaultKind k, double p);
  bool chance(const Fault& f) { return chance(f.kind, f.rate); }
  // A value in [0, n) (n > 0).
  uint64_t below(FaultKind k, uint64_t n);

  // What struck, and when; logged by the devices as they misbehave.
  void struck(FaultKind k, Cycles at, std::string what);
  const std::vector<Strike>& strikes() const { return strikes_; }
  size_t strike_count(FaultKind k) const { return counts_[unsigned(k)]; }

 private:
  uint64_t next(FaultKind k);
  void notify(const Fault& f, bool on);

  uint64_t seed_;
  std::array<uint64_t, kFaultKinds> state_{};
  std::array<size_t, kFaultKinds> counts_{};
  std::vector<Fault> in_force_;
  std::vector<Listener> listeners_;
  std::vector<Strike> strikes_;
};

}  // namespace velmora::emu
