// emulator/core/wake_up.h: when the block hook leaves its fast path. For every block the hook
// compares the time with one cycle, at(); what makes it look closer at the next block whatever
// the time (a stop asked for, a raised interrupt line, the processor's state to read again, a
// run to an instruction count, observers of every block, a yield the wall-clock watchdog asks
// for) is kept here beside that cycle. Raising a reason is one call, and the cycle is 0 exactly
// while a reason is pending; once the hook has dealt with them it sets the cycle from which it
// looks again when nothing is pending (the slice's deadline, or the end of the fast-forward's
// rest), look_from().
#pragma once
#include <atomic>
#include <cstdint>

#include "emulator/core/time.h"

namespace velmora::emu {

class WakeUp {
 public:
  enum Reason : uint8_t {
    kStop = 1 << 0,      // the slice ends at the next block boundary (Machine::request_stop)
    kEndSlice = 1 << 1,  // a hook was removed: the slice ends at the next block, to let go of it
    kLine = 1 << 2,      // the interrupt controller raised IRQ or FIQ
    kCpsr = 1 << 3,      // the processor's state (mode, masks, Thumb bit) to read again
    kThumbBit = 1 << 4,  // only the Thumb bit may have changed (a BX): the state to look up
    kTarget = 1 << 5,    // a run to an instruction count near its target: every block looked at
    kObserve = 1 << 6,   // observers of every block: every block looked at
  };

  // The block hook looks closer from this cycle on (0: at the next block).
  Cycles at() const { return at_.load(std::memory_order_relaxed); }

  void raise(Reason r) {
    reasons_ |= r;
    store(0);
  }
  void set(Reason r, bool on) {
    if (on)
      raise(r);
    else
      clear(r);
  }
  // Dealt with. The cycle stays as it is until the hook next calls look_from().
  void clear(unsigned reasons) { reasons_ &= uint8_t(~reasons); }
  bool pending(unsigned reasons) const { return (reasons_ & reasons) != 0; }
  // This reason and no other (and no yield asked for).
  bool only(Reason r) const { return reasons_ == r && !yield_asked(); }

  // With the reasons dealt with: the cycle the hook looks closer from when none is pending.
  void look_from(Cycles quiet) { store(reasons_ || yield_asked() ? 0 : quiet); }
  // Something falls due sooner (an event a register access set up).
  void no_later_than(Cycles c) {
    if (c < at()) store(c);
  }

  // From another thread (the wall-clock watchdog): the run gives control back at the next
  // block. The flag and the cycle are the only state written from there.
  void ask_yield() {
    yield_.store(true, std::memory_order_relaxed);
    store(0);
  }
  bool yield_asked() const { return yield_.load(std::memory_order_relaxed); }
  void clear_yield() { yield_.store(false, std::memory_order_relaxed); }

 private:
  // Relaxed loads and stores: the plain moves they replace, and safe beside the watchdog's.
  void store(Cycles c) { at_.store(c, std::memory_order_relaxed); }

  std::atomic<Cycles> at_{0};
  uint8_t reasons_ = kCpsr;
  std::atomic<bool> yield_{false};
};

}  // namespace velmora::emu
