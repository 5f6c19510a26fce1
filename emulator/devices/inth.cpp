// emulator/devices/inth.cpp
#include "emulator/devices/inth.h"

namespace velmora::emu {
namespace {
// Decides which interrupt source reaches the processor and drives its IRQ and FIQ inputs. Device
// wires come in through set_level(), which keeps the wire state and an edge latch; update() then
// looks for a winner for each output and reports a change. Reading IRQ_NUM or FIQ_NUM takes the
// winner and holds that output down until IRQ_CTRL is written. Outside restore(), a change to
// wires, latches, masks or service flags must be followed by update(), or the outputs go stale.
constexpr uint32_t kAllSources = (1u << Inth::kSources) - 1;
}

Inth::Inth() = default;

// ILR bit 1 picks the trigger: an edge source stays pending in its latch after the wire drops, a
// level source only while the wire is held. The mask plays no part here.
bool Inth::pending(unsigned n) const {
  bool edge = ilr_[n] & 0x2;
  return ((edge ? latch_ : level_) >> n) & 1;
}

uint32_t Inth::pending_bits() const {
  uint32_t bits = 0;
  for (unsigned n = 0; n < kSources; n++)
    if (pending(n)) bits |= 1u << n;
  return bits;
}

int Inth::winner(bool fiq) const {
  int best = -1;
  unsigned best_prio = 0;
  for (unsigned n = 0; n < kSources; n++) {
    if (!pending(n) || ((mask_ >> n) & 1)) continue;
    if (bool(ilr_[n] & 0x1) != fiq) continue;
    // Bits 2 to 6 hold the priority and the lowest number wins: ILR 0x0A is an edge source on IRQ
    // with priority 2. The strict comparison below gives a tie to the lower source number.
    unsigned prio = (ilr_[n] >> 2) & 0x1F;
    if (best < 0 || prio < best_prio) {
      best = int(n);
      best_prio = prio;
    }
  }
  return best;
}

void Inth::update() {
  // A source in service blocks its own output only, so a FIQ can still rise while an IRQ is being
  // handled.
  bool irq = !irq_in_service_ && winner(false) >= 0;
  bool fiq = !fiq_in_service_ && winner(true) >= 0;
  if (irq == irq_out_ && fiq == fiq_out_) return;
  irq_out_ = irq;
  fiq_out_ = fiq;
  if (on_change_) on_change_(irq, fiq);
  tell_lines();
}

void Inth::set_level(unsigned source, bool active) {
  if (source >= kSources) return;
  uint32_t bit = 1u << source;
  // Must run before level_ changes, since the old level is what shows a rising edge. A wire that
  // stays active latches nothing new.
  if (active && !(level_ & bit)) latch_ |= bit;
  uint32_t before = level_;
  level_ = active ? (level_ | bit) : (level_ & ~bit);
  update();
  if (level_ != before) tell_lines();
}

std::optional<uint32_t> Inth::read(uint32_t offset, unsigned width) {
  if (width != 2) return std::nullopt;
  if (offset >= ILR_BASE && offset < ILR_BASE + 2 * kSources && offset % 2 == 0)
    return ilr_[(offset - ILR_BASE) / 2];
  switch (offset) {
    case IT_REG1:
      return pending_bits() & 0xFFFF;
    case IT_REG2:
      return pending_bits() >> 16;
    case MASK_IT_REG1:
      return mask_ & 0xFFFF;
    case MASK_IT_REG2:
      return mask_ >> 16;
    case IRQ_NUM:
    case FIQ_NUM: {
      bool fiq = offset == FIQ_NUM;
      int n = winner(fiq);
      if (n < 0) return 0;
      // Only the latch is cleared, so a level source stays pending until its device lets go of the
      // wire.
      latch_ &= ~(1u << n);
      (fiq ? fiq_in_service_ : irq_in_service_) = true;
      update();
      return uint32_t(n);
    }
    case IRQ_CTRL:
      return 0;
    default:
      return std::nullopt;
  }
}

bool Inth::write(uint32_t offset, unsigned width, uint32_t value) {
  if (width != 2) return false;
  value &= 0xFFFF;
  if (offset >= ILR_BASE && offset < ILR_BASE + 2 * kSources && offset % 2 == 0) {
    ilr_[(offset - ILR_BASE) / 2] = uint16_t(value);
    update();
    return true;
  }
  switch (offset) {
    case IT_REG1:  // a 0 bit clears that source's edge latch
      // Writing 0xFFFE clears latch bit 0 alone; level sources are unaffected, as they do not read
      // the latch.
      latch_ &= ~(~value & 0xFFFF);
      break;
    case IT_REG2:
      latch_ &= ~((~value & 0x1F) << 16);
      break;
    case MASK_IT_REG1:
      mask_ = (mask_ & ~0xFFFFu) | value;
      break;
    case MASK_IT_REG2:
      mask_ = (mask_ & 0xFFFF) | ((value & 0x1F) << 16);
      break;
    case IRQ_CTRL:
      if (value & 0x1) irq_in_service_ = false;
      if (value & 0x2) fiq_in_service_ = false;
      break;
    case IRQ_NUM:
    case FIQ_NUM:
      break;  // read-only: the write is ignored
    default:
      return false;
  }
  mask_ &= kAllSources;
  update();
  return true;
}

// ---- snapshots ----------------------------------------------------------------------------

void Inth::save(StateWriter& w) const {
  for (uint16_t v : ilr_) w.u16(v);
  w.u32(mask_);
  w.u32(level_);
  w.u32(latch_);
  for (bool b : {irq_in_service_, fiq_in_service_, irq_out_, fiq_out_}) w.boolean(b);
}

// The outputs come back as they were saved, without telling anyone: the machine that restores
// the board reads them itself.
void Inth::restore(StateReader& r) {
  for (uint16_t& v : ilr_) v = r.u16();
  mask_ = r.u32();
  level_ = r.u32();
  latch_ = r.u32();
  for (bool* b : {&irq_in_service_, &fiq_in_service_, &irq_out_, &fiq_out_}) *b = r.boolean();
  if ((mask_ | level_ | latch_) & ~kAllSources) r.fail("bits of sources the controller lacks");
}

void Inth::reset() {
  ilr_.fill(0);
  mask_ = kAllSources;
  level_ = latch_ = 0;
  irq_in_service_ = fiq_in_service_ = false;
  update();
}

}  // namespace velmora::emu
