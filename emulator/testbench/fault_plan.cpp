// emulator/testbench/fault_plan.cpp
#include "emulator/testbench/fault_plan.h"

#include <cstdio>

#include "emulator/devices/keypad.h"

namespace velmora::emu {
namespace {

// Keeps the list of faults in force, tells listeners as it changes, and makes the random draws
// that decide whether a fault strikes. set() and clear() change the list, find() looks a fault up,
// and chance() and below() draw from the generator of the kind they are given. struck() only logs;
// it neither draws nor changes the list. The same seed and the same sequence of draws within a
// kind give the same results.
constexpr const char* kNames[kFaultKinds] = {
    "serial-bit-errors", "serial-framing-errors",
    "serial-break",      "serial-drop",
    "serial-duplicate",  "spi-corrupt",
    "adc-stuck",         "adc-noise",
    "charger-sag",       "brown-out",
    "lcd-nack",          "key-bounce",
    "key-stuck",         "flash-bitflips",
};

// Indexed by the channel number in Fault::target, so the order is fixed.
constexpr const char* kAdcChannels[] = {"vbat",  "vchg",  "ichg",  "vbkp",
                                        "adin1", "adin2", "adin3", "adin4"};

// SplitMix64: one step of the generator and its output.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// These kinds can be in force several times at once, once for each channel or key; the others have
// a single setting.
bool has_target(FaultKind k) {
  return k == FaultKind::adc_stuck || k == FaultKind::adc_noise || k == FaultKind::key_bounce ||
         k == FaultKind::key_stuck;
}

// "adc-stuck vbat 700" replaces an earlier adc-stuck on vbat but stands beside one on vchg, and
// beside adc-noise on vbat.
bool same_setting(const Fault& a, const Fault& b) {
  return a.kind == b.kind && (!has_target(a.kind) || a.target == b.target);
}

}  // namespace

const char* fault_name(FaultKind k) {
  return unsigned(k) < kFaultKinds ? kNames[unsigned(k)] : "unknown";
}

// The match is exact, case and hyphens included; an unknown name gives nullopt.
std::optional<FaultKind> fault_kind(std::string_view name) {
  for (unsigned k = 0; k < kFaultKinds; k++)
    if (name == kNames[k]) return FaultKind(k);
  return std::nullopt;
}

std::string fault_kind_list() {
  std::string out;
  for (unsigned k = 0; k < kFaultKinds; k++) {
    if (k) out += ", ";
    out += kNames[k];
  }
  return out;
}

const char* adc_channel_name(unsigned channel) {
  return channel < 8 ? kAdcChannels[channel] : "adc?";
}

std::string Fault::text() const {
  char buf[96];
  const char* name = fault_name(kind);
  switch (kind) {
    case FaultKind::serial_break:
      return name;
    case FaultKind::brown_out:
      if (!random) return name;
      std::snprintf(buf, sizeof buf, "%s random %.9gs", name, to_seconds(within));
      return buf;
    case FaultKind::adc_stuck:
    case FaultKind::adc_noise:
      std::snprintf(buf, sizeof buf, "%s %s %d", name, adc_channel_name(target), value);
      return buf;
    case FaultKind::charger_sag:
      std::snprintf(buf, sizeof buf, "%s %dmV", name, value);
      return buf;
    case FaultKind::flash_bitflips:
      std::snprintf(buf, sizeof buf, "%s %d", name, value);
      return buf;
    case FaultKind::key_stuck:
      std::snprintf(buf, sizeof buf, "%s %s", name, key_name(PhoneKey(target)));
      return buf;
    case FaultKind::key_bounce:
      std::snprintf(buf, sizeof buf, "%s %s %.9g", name, key_name(PhoneKey(target)), rate);
      return buf;
    // The kinds left over are those with just a rate, as in "serial-drop 0.01".
    default:
      std::snprintf(buf, sizeof buf, "%s %.9g", name, rate);
      return buf;
  }
}

FaultPlan::FaultPlan(uint64_t seed) : seed_(seed) {
  // Each kind's generator starts from the seed and the kind's number, mixed: adding a kind,
  // or drawing more of one, leaves the others' draws as they were.
  for (unsigned k = 0; k < kFaultKinds; k++) {
    // k + 1 keeps the first kind from starting at the bare seed, which a factor of 0 would give.
    uint64_t s = seed ^ (uint64_t(k + 1) * 0xD1B54A32D192ED03ull);
    state_[k] = splitmix(s);
  }
}

void FaultPlan::set(const Fault& f) {
  for (auto it = in_force_.begin(); it != in_force_.end(); ++it) {
    if (!same_setting(*it, f)) continue;
    // Copied because erase() destroys the entry, and listeners are told only once it is out of the
    // list. Leaving the loop is needed, as the iterator is no longer valid, and enough, as set()
    // keeps at most one entry for a setting.
    Fault old = *it;
    in_force_.erase(it);
    notify(old, false);
    break;
  }
  in_force_.push_back(f);
  notify(f, true);
}

void FaultPlan::clear() {
  std::vector<Fault> ending;
  // The list is emptied before the first listener is called, so find() already returns null there.
  // Generators, counts and logged strikes are left as they are.
  ending.swap(in_force_);
  for (const Fault& f : ending) notify(f, false);
}

// For a kind with a channel or key this gives the earliest entry still listed, whatever its
// target. The pointer goes into in_force_, so do not keep it across set() or clear().
const Fault* FaultPlan::find(FaultKind k) const {
  for (const Fault& f : in_force_)
    if (f.kind == k) return &f;
  return nullptr;
}

const Fault* FaultPlan::find(FaultKind k, unsigned target) const {
  for (const Fault& f : in_force_)
    if (f.kind == k && f.target == target) return &f;
  return nullptr;
}

void FaultPlan::notify(const Fault& f, bool on) {
  for (const auto& l : listeners_) l(f, on);
}

uint64_t FaultPlan::next(FaultKind k) { return splitmix(state_[unsigned(k)]); }

bool FaultPlan::chance(FaultKind k, double p) {
  // 53 random bits as a fraction in [0, 1).
  double u = double(next(k) >> 11) * 0x1.0p-53;
  // Since u is below 1, p = 1 always strikes and p = 0 never does; either way one draw is used up.
  return u < p;
}

// n = 0 returns 0 without using up a draw.
uint64_t FaultPlan::below(FaultKind k, uint64_t n) { return n ? next(k) % n : 0; }

void FaultPlan::struck(FaultKind k, Cycles at, std::string what) {
  // The count and the log grow together, so strike_count() matches the kind's entries in
  // strikes().
  counts_[unsigned(k)]++;
  strikes_.push_back({k, at, std::move(what)});
}

}  // namespace velmora::emu
