// emulator/devices/keypad.cpp
#include "emulator/devices/keypad.h"

#include <cstdio>
#include <stdexcept>

namespace velmora::emu {
namespace {

// Models the key matrix: which contacts are closed, what the row register reads for the columns
// driven, and who hears of a change. Key moves arrive at once through set_position() or as
// scheduled events from at(), which end in set_position() too. Faults from an optional plan, a
// stuck key or a bouncing contact, act on the contacts beside matrix_, which records only the
// moves asked for. Moves and faults both end in contacts_changed(), which needs the contacts as
// they were before the change.
struct KeyInfo {
  const char* name;
  uint8_t bit;  // 5 x column + row
};
// Indexed by key code.
constexpr KeyInfo kKeys[kPhoneKeys] = {
    {"KEY_0", 13},     {"KEY_1", 15},   {"KEY_2", 10},    {"KEY_3", 5},        {"KEY_4", 16},
    {"KEY_5", 11},     {"KEY_6", 6},    {"KEY_7", 17},    {"KEY_8", 12},       {"KEY_9", 7},
    {"KEY_STAR", 18},  {"KEY_HASH", 8}, {"KEY_MENU", 14}, {"KEY_LEFT_SB", 19}, {"KEY_RIGHT_SB", 9},
    {"KEY_UP", 1},     {"KEY_DOWN", 2}, {"KEY_LEFT", 3},  {"KEY_RIGHT", 4},    {"KEY_OK", 0},
    {"KEY_POWER", 24},
};
constexpr unsigned kPowerBit = kKeys[unsigned(PhoneKey::KEY_POWER)].bit;

}  // namespace

std::optional<PhoneKey> phone_key(std::string_view name) {
  for (unsigned k = 0; k < kPhoneKeys; k++)
    if (name == kKeys[k].name) return PhoneKey(k);
  return std::nullopt;
}

const char* key_name(PhoneKey key) {
  unsigned k = unsigned(key);
  return k < kPhoneKeys ? kKeys[k].name : "KEY_INV";
}

// Unlike key_name(), this throws on an unknown code, because the result is used as a shift count
// and a matrix position.
unsigned matrix_bit(PhoneKey key) {
  unsigned k = unsigned(key);
  if (k >= kPhoneKeys) throw std::invalid_argument("no such key: code " + std::to_string(k));
  return kKeys[k].bit;
}

Keypad::Keypad(Scheduler& sched, IrqLine irq) : sched_(sched), irq_(irq) {}

uint16_t Keypad::rows() const {
  uint16_t low = 0;
  for (unsigned c = 0; c < kColumns; c++) {
    // A 0 bit in col_ drives its column; column 5 is driven whatever col_ holds. KEY_5 is bit 11,
    // column 2 and row 1, so with col_ bit 2 clear and no other key down the rows read 0x1D.
    bool driven = c == 5 || !(col_ & (1u << c));
    if (driven) low |= uint16_t((contacts() >> (5 * c)) & 0x1F);
  }
  return uint16_t(~low & 0x1F);
}

std::optional<uint32_t> Keypad::read(uint32_t offset, unsigned width) {
  if (width != 2) return std::nullopt;
  if (offset == KEYPAD_ROW_REG) return rows();
  if (offset == KEYPAD_COL_REG) return col_;
  return std::nullopt;
}

bool Keypad::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 2) return false;
  if (offset == KEYPAD_ROW_REG) return true;  // the rows are inputs: the write is ignored
  if (offset != KEYPAD_COL_REG) return false;
  col_ = uint16_t(value);
  // A new column pattern can change what rows() returns without any key moving.
  update_irq();
  tell_lines();
  return true;
}

void Keypad::set_position(unsigned bit, bool down) {
  if (bit >= 5 * kColumns) throw std::invalid_argument("no matrix position " + std::to_string(bit));
  uint32_t before = matrix_;
  uint32_t contacts_before = contacts();
  if (down)
    matrix_ |= 1u << bit;
  else
    matrix_ &= ~(1u << bit);
  // Pressing a key already down, or releasing one already up, stops here: no new bounce and no
  // listener told.
  if (matrix_ == before) return;
  // Comes before contacts_changed() because it drops any flip left from the last move, which
  // belongs to the same change of contacts.
  if (plan_) bounce(bit, down);
  contacts_changed(contacts_before);
}

void Keypad::at(Cycles when, unsigned bit, bool down) {
  if (when < sched_.now())
    throw std::invalid_argument("a key event at cycle " + std::to_string(when) +
                                " lies in the past (now " + std::to_string(sched_.now()) + ")");
  // The entry goes in first with id 0 because the callback needs its iterator; list iterators stay
  // valid while other entries come and go.
  auto it = timed_.insert(timed_.end(), TimedKey{bit, down, 0});
  it->id = sched_.schedule_at(
      when, [this, it](Cycles) { timed_key(it); }, name_.c_str());
}

void Keypad::timed_key(std::list<TimedKey>::iterator it) {
  // Copied because erase() destroys the entry, and erased first so that the list holds only moves
  // still to come.
  TimedKey k = *it;
  timed_.erase(it);
  set_position(k.bit, k.down);
}

void Keypad::press_at(Cycles when, PhoneKey key) { at(when, matrix_bit(key), true); }
void Keypad::release_at(Cycles when, PhoneKey key) { at(when, matrix_bit(key), false); }

// ---- snapshots ----------------------------------------------------------------------------

void Keypad::save(StateWriter& w) const {
  w.u32(matrix_);
  w.u16(col_);
  w.u32(uint32_t(timed_.size()));
  for (const TimedKey& k : timed_) {
    w.u8(uint8_t(k.bit));
    w.boolean(k.down);
    w.event(sched_, k.id);
  }
}

// The keys held come back as they were, without telling the power key's listener: the analog
// baseband restores its own view of the key.
void Keypad::restore(StateReader& r) {
  matrix_ = r.u32();
  col_ = r.u16();
  if (matrix_ >> (5 * kColumns)) r.fail("keys at positions the matrix lacks");
  timed_.clear();
  for (uint32_t n = r.u32(); n > 0; n--) {
    unsigned bit = r.u8();
    bool down = r.boolean();
    if (bit >= 5 * kColumns) r.fail("a timed key at a position the matrix lacks");
    auto it = timed_.insert(timed_.end(), TimedKey{bit, down, 0});
    // The callback must match the one in at(), as the restored event has to find and remove its
    // own list entry.
    it->id = r.event(
        sched_, [this, it](Cycles) { timed_key(it); }, name_.c_str());
    if (it->id == 0) r.fail("a timed key without its event");
  }
}

void Keypad::reset() {
  // The callbacks hold iterators into timed_, so the events must be cancelled before the list is
  // cleared.
  for (TimedKey& k : timed_) sched_.cancel(k.id);
  timed_.clear();
  matrix_ = 0;
  col_ = 0;
  update_irq();
}

// Faults on purpose --------------------------------------------------------------------------

void Keypad::set_fault_plan(FaultPlan* plan) {
  plan_ = plan;
  // The plan is used at once, so it must not be null, and the callback keeps using this keypad
  // when faults switch on or off.
  plan->add_listener([this](const Fault& f, bool on) {
    if (f.kind != FaultKind::key_stuck) return;
    uint32_t before = contacts();
    uint32_t bit = 1u << matrix_bit(PhoneKey(f.target));
    // Kept apart from matrix_, so when the fault ends matrix_ still tells whether the key is held.
    stuck_ = on ? stuck_ | bit : stuck_ & ~bit;
    plan_->struck(f.kind, sched_.now(),
                  std::string(key_name(PhoneKey(f.target))) + (on ? " stuck down" : " freed"));
    contacts_changed(before);
  });
}

// The rows follow the contacts; the power key's contact also goes to the TWL3025.
void Keypad::contacts_changed(uint32_t before) {
  update_irq();
  tell_lines();
  uint32_t now = contacts();
  // The listener hears only of a change in the power contact, bit 24, and gets its new state, so
  // other keys never reach it.
  if (((before ^ now) >> kPowerBit & 1) && on_power_key_) on_power_key_(now >> kPowerBit & 1);
}

// A bouncing contact opens and closes again two, four or six times, 0.5 to 5 ms apart, before
// it rests as the key was moved.
void Keypad::bounce(unsigned bit, bool down) {
  // A new move replaces the bounce of the last one. Clearing the flip matters because stopping
  // after an odd number of changes would leave the contact inverted.
  for (EventId& e : bounces_[bit]) sched_.cancel(e);
  bounces_[bit].clear();
  flips_ &= ~(1u << bit);
  unsigned key = 0;
  while (key < kPhoneKeys && kKeys[key].bit != bit) key++;
  // A position with no key on it leaves key at kPhoneKeys and never bounces.
  const Fault* f = key < kPhoneKeys ? plan_->find(FaultKind::key_bounce, key) : nullptr;
  if (!f || !plan_->chance(*f)) return;
  constexpr Cycles kShortest = kCpuHz / 2000, kLongest = kCpuHz / 200;
  // The count is even so that the flips cancel out and the contact rests where the key was moved.
  unsigned changes = 2 * (1 + unsigned(plan_->below(f->kind, 3)));
  Cycles at = sched_.now();
  for (unsigned i = 0; i < changes; i++) {
    // Each gap is added to the last, so the changes come in order; at 52 MHz a gap runs from
    // 26,000 to 260,000 cycles, and six changes take at most 30 ms.
    at += kShortest + Cycles(plan_->below(f->kind, kLongest - kShortest));
    bounces_[bit].push_back(sched_.schedule_at(at, [this, bit](Cycles) {
      uint32_t before = contacts();
      flips_ ^= 1u << bit;
      contacts_changed(before);
    }));
  }
  char what[96];
  std::snprintf(what, sizeof what, "%s %s bounces %u times over %.3f ms", kKeys[key].name,
                down ? "press" : "release", changes, to_seconds(at - sched_.now()) * 1e3);
  plan_->struck(f->kind, sched_.now(), what);
}

}  // namespace velmora::emu
