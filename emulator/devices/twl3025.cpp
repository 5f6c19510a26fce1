// emulator/devices/twl3025.cpp
#include "emulator/devices/twl3025.h"

#include <algorithm>
#include <cstdio>

namespace velmora::emu {
namespace {

// TOGBR1: each unit's "switch on" and "switch off" bit.
struct UnitBits {
  uint16_t on, off;
};
constexpr UnitBits kUnitBits[Twl3025::kUnits] = {
    {0x080, 0x040},  // AFC
    {0x200, 0x100},  // MAD
    {0x020, 0x010},  // ADA
    {0x008, 0x004},  // VDL
    {0x002, 0x001},  // VUL
};

constexpr uint16_t kDataMask = 0x3FF;

// An ADC reading: value x 1000 / lsb_milli, rounded, within the converter's 10 bits.
uint16_t adc_raw(int value, int lsb_milli) {
  if (value <= 0) return 0;
  // Widening to 64 bits comes before the multiplication, so a large value cannot overflow int.
  // Adding half an lsb rounds to nearest: 3700 with an lsb of 6836 gives 3703418 / 6836 = 541,
  // while 7000 gives 1024 and is cut to 1023.
  int64_t raw = (int64_t(value) * 1000 + lsb_milli / 2) / lsb_milli;
  return uint16_t(std::min<int64_t>(raw, kDataMask));
}

}  // namespace

Twl3025::Twl3025(Scheduler& sched, BatteryModel& battery, IrqLine irq, IrqLine fiq)
    : sched_(sched), battery_(battery), irq_(irq), fiq_(fiq) {
  // The argument is ignored: whatever change the battery model reports raises the same event, and
  // the firmware learns the charger's state from CHGPRES in VRPCSTS.
  battery_.add_plug_listener([this](bool) { raise(IT_CHARGER); });
}

uint32_t Twl3025::transfer(uint32_t out, unsigned bits) {
  if (bits != 16) {
    ignored_words_++;  // not a command word: the chip takes no notice and sends nothing
    return 0;
  }
  // The reply is taken before this word is executed, which gives the one-transfer delay. Reading
  // VRPCSTS takes the word 0x3F (31 << 1 | 1); with the key up and no charger, the following
  // transfer returns 0x10 << 6 = 0x400.
  uint16_t reply = next_reply_;
  uint16_t word = uint16_t(out);
  if (recording_) words_.push_back({sched_.now(), word});
  unsigned address = (word >> 1) & 0x1F;
  if (word & 1) {
    next_reply_ = uint16_t((read_register(address) & kDataMask) << 6);
  } else {
    next_reply_ = 0;
    write_register(address, uint16_t(word >> 6));
  }
  return reply;
}

uint16_t Twl3025::read_register(unsigned address) {
  // PAGEREG is tested before the page, here and in write_register(), so the firmware can get back
  // from page 1. It reads as the code that selects the page, not as page_ itself.
  if (address == PAGEREG) return page_ == 0 ? 1 : 2;
  if (page_ == 1) return regs_[1][address];
  switch (address) {
    case TOGBR1:
      return togbr1_state();
    case MADCSTAT:
      return adc_busy() ? ADCBUSY : 0;
    case ITSTATREG: {
      // Reading acknowledges the events: the bits are copied, cleared, and only then is the line
      // worked out again, so it drops. Inspection must use itstat(), which clears nothing.
      uint16_t v = itstat_;
      itstat_ = 0;
      update_irq();
      return v;
    }
    case VRPCSTS:
      // ONREFLT is inverted: it reads 1 while the key is up and 0 while it is held.
      return uint16_t((battery_.charger_plugged() ? CHGPRES : 0) | (power_key_ ? 0 : ONREFLT));
    default:
      return regs_[0][address];
  }
}

void Twl3025::write_register(unsigned address, uint16_t data) {
  if (address == PAGEREG) {
    if (data == 1) page_ = 0;
    if (data == 2) page_ = 1;
    return;  // other values leave the selection as it is
  }
  if (page_ == 1) {
    regs_[1][address] = data;
    return;
  }
  switch (address) {
    case TOGBR1:
      write_togbr1(data);
      return;
    case VBATREG:
      // The data is discarded; the write itself is the start command, and it does nothing while
      // the MAD unit is off.
      if (units_[UNIT_MAD]) start_conversion();
      return;
    case VCHGREG:
    case ICHGREG:
    case VBKPREG:
    case ADIN1REG:
    case ADIN1REG + 1:
    case ADIN1REG + 2:
    case ADIN4REG:
    case MADCSTAT:
    case ITSTATREG:
    case VRPCSTS:
      return;  // read-only
    case CHGREG:
    case BCICTL2:
      regs_[0][address] = data;
      // The battery model is given both registers whichever one was written, so the firmware may
      // set them in either order.
      battery_.program(regs_[0][BCICTL2], regs_[0][CHGREG]);
      return;
    case VRPCDEV:
      regs_[0][address] = data;
      // switched_off_ latches, so further writes of 1 do not call the callback again until reset()
      // clears it. The brown-out is withdrawn before the callback runs, so the callback finds the
      // FIQ line low.
      if ((data & 1) && !switched_off_) {
        switched_off_ = true;
        brown_out_ = false;
        fiq_.set(false);
        if (on_switch_off_) on_switch_off_();
      }
      return;
    default:
      regs_[0][address] = data;
  }
}

void Twl3025::write_togbr1(uint16_t data) {
  for (unsigned u = 0; u < kUnits; u++) {
    bool on = data & kUnitBits[u].on, off = data & kUnitBits[u].off;
    // A unit with neither bit set also keeps its state, so one write can address some units alone:
    // 0x280 switches AFC and MAD on and leaves the other three.
    if (on != off) units_[u] = on;  // both bits at once leave the unit as it is
  }
  if (!units_[UNIT_MAD] && converting_) {
    converting_ = false;  // the converter lost its supply: no results
    sched_.cancel(adc_event_);
  }
}

uint16_t Twl3025::togbr1_state() const {
  uint16_t v = 0;
  for (unsigned u = 0; u < kUnits; u++)
    if (units_[u]) v |= kUnitBits[u].on;
  return v;
}

void Twl3025::start_conversion() {
  // A start during a conversion replaces it, and the full conversion time runs again.
  sched_.cancel(adc_event_);
  converting_ = true;
  // The channels are latched here, so a later write to MADCTRL affects only the next conversion.
  adc_channels_ = uint8_t(regs_[0][MADCTRL]);
  adc_done_ = sched_.now() + adc_time_;
  adc_event_ = sched_.schedule_at(
      adc_done_, [this](Cycles when) { finish_conversion(when); }, "twl3025");
}

void Twl3025::finish_conversion(Cycles when) {
  adc_event_ = 0;
  converting_ = false;
  conversions_++;
  const uint16_t readings[kAdcChannels] = {
      adc_raw(battery_.battery_input_mv_at(when), 6836),
      adc_raw(battery_.charger_input_mv(), 8545),
      adc_raw(battery_.charging_ma_at(when), 854),
      0,  // backup battery
      0,
      0,
      0,
      0,  // auxiliary inputs
  };
  // Bit n of the latched channels fills the register n places after VBATREG: bit 0 goes to address
  // 15, bit 7 to 22 (ADIN4REG). Channels not selected keep their old result and meet no fault.
  for (unsigned ch = 0; ch < kAdcChannels; ch++)
    if (adc_channels_ & (1u << ch))
      regs_[0][VBATREG + ch] = plan_ ? as_converted(ch, readings[ch], when) : readings[ch];
}

void Twl3025::raise(uint16_t event_bits) {
  itstat_ |= event_bits;
  update_irq();
}

void Twl3025::set_power_key(bool pressed) {
  // A repeated report of the same state raises nothing. Only a press is an event; a release shows
  // in VRPCSTS alone.
  if (pressed == power_key_) return;
  power_key_ = pressed;
  if (pressed) raise(IT_POWER_KEY);
}

void Twl3025::brown_out() {
  // Once raised, the FIQ line stays up until the firmware switches the phone off through VRPCDEV
  // or the chip is reset.
  if (switched_off_) return;
  brown_out_ = true;
  fiq_.set(true);
}

// ---- snapshots ----------------------------------------------------------------------------

// With the conversion under way (its channels and its end); the command words recorded are a
// log for tests, not state.
void Twl3025::save(StateWriter& w) const {
  // The fields carry no names, so restore() must read them in exactly this order and width.
  for (const auto& page : regs_)
    for (uint16_t v : page) w.u16(v);
  w.u8(uint8_t(page_));
  w.u16(next_reply_);
  for (bool on : units_) w.boolean(on);
  w.u16(itstat_);
  for (bool b : {power_key_, brown_out_, switched_off_}) w.boolean(b);
  w.u64(adc_time_);
  w.boolean(converting_);
  w.u8(adc_channels_);
  w.u64(adc_done_);
  w.event(sched_, adc_event_);
  w.u64(conversions_);
  w.u64(ignored_words_);
}

void Twl3025::restore(StateReader& r) {
  for (auto& page : regs_)
    for (uint16_t& v : page) v = r.u16();
  page_ = r.u8();
  // page_ indexes regs_, which has just two pages.
  if (page_ > 1) r.fail("page " + std::to_string(page_));
  next_reply_ = r.u16();
  for (bool& on : units_) on = r.boolean();
  itstat_ = r.u16();
  for (bool* b : {&power_key_, &brown_out_, &switched_off_}) *b = r.boolean();
  adc_time_ = r.u64();
  converting_ = r.boolean();
  adc_channels_ = r.u8();
  adc_done_ = r.u64();
  // A callback cannot be stored in a snapshot, so the event is given the same one that
  // start_conversion() uses.
  adc_event_ = r.event(
      sched_, [this](Cycles when) { finish_conversion(when); }, "twl3025");
  conversions_ = r.u64();
  ignored_words_ = r.u64();
  if (converting_ != (adc_event_ != 0)) r.fail("a conversion under way without its end");
}

// The lines it drives go back to rest; the ADC's conversion time is the board's setting.
void Twl3025::reset() {
  for (auto& page : regs_) page.fill(0);
  page_ = 0;
  next_reply_ = 0;
  units_.fill(false);
  itstat_ = 0;
  power_key_ = brown_out_ = switched_off_ = false;
  converting_ = false;
  adc_channels_ = 0;
  adc_done_ = 0;
  sched_.cancel(adc_event_);
  conversions_ = ignored_words_ = 0;
  // This must follow the clearing of itstat_, from which the level of the line is derived.
  update_irq();
  fiq_.set(false);
}

// Faults on purpose --------------------------------------------------------------------------

void Twl3025::set_fault_plan(FaultPlan* plan) {
  plan_ = plan;
  plan->add_listener([this](const Fault& f, bool on) {
    if (f.kind == FaultKind::brown_out) brown_out_fault(f, on);
  });
}

// A stuck channel converts to its stuck value whatever its input; a noisy one is off by up to
// the noise either way, within the converter's range.
uint16_t Twl3025::as_converted(unsigned channel, uint16_t reading, Cycles when) {
  uint16_t result = reading;
  FaultKind kind = FaultKind::adc_stuck;
  // A stuck value wins when both faults are set on a channel. For a noise of 5 the draw is 0 to
  // 10, less 5, so the offset runs from -5 to +5; a reading of 1020 is held at 1023.
  if (const Fault* f = plan_->find(FaultKind::adc_stuck, channel)) {
    result = uint16_t(f->value);
  } else if (const Fault* n = plan_->find(FaultKind::adc_noise, channel)) {
    kind = n->kind;
    int offset = int(plan_->below(kind, 2 * uint64_t(n->value) + 1)) - n->value;
    result = uint16_t(std::clamp(int(reading) + offset, 0, int(kDataMask)));
  } else {
    return reading;
  }
  char what[64];
  std::snprintf(what, sizeof what, "%s %u converted as %u", adc_channel_name(channel), reading,
                result);
  plan_->struck(kind, when, what);
  return result;
}

void Twl3025::brown_out_fault(const Fault& f, bool on) {
  // Switching the fault off withdraws a brown-out that has not struck yet; one already signalled
  // stays. Switching it on again replaces the pending moment.
  sched_.cancel(brown_out_event_);
  if (!on) return;
  Cycles at = sched_.now();
  if (f.random) at += Cycles(plan_->below(f.kind, uint64_t(f.within)));
  brown_out_event_ = sched_.schedule_at(at, [this](Cycles when) {
    brown_out_event_ = 0;
    // The phone may have been switched off between the scheduling and this moment, and then no
    // fault is reported.
    if (switched_off_) return;
    plan_->struck(FaultKind::brown_out, when, "the supply browned out");
    brown_out();
  });
}

}  // namespace velmora::emu
