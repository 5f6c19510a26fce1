// emulator/core/run_observer.h: what the run loop says of what ran, for profiles, coverage and
// waveforms. An observer only watches: nothing it is told may lead it to change the machine, so
// a run with observers attached gives the same bytes at the same cycles as one without.
#pragma once
#include <cstdint>

#include "emulator/core/time.h"

namespace velmora::emu {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A block of `size` bytes at `addr`, in Thumb state when `thumb`, ran from cycle `from` to
  // `to`: its own cycles, and at the anchor of a proven idle loop the whole rounds of it that
  // were fast-forwarded there. Told only to observers attached with blocks (which makes every
  // block take the block hook's slow path).
  virtual void block(uint32_t /*addr*/, uint32_t /*size*/, bool /*thumb*/, Cycles /*from*/,
                     Cycles /*to*/) {}
  // Idle fast-forward moves time on by `rounds` rounds of a proven loop, each `round` cycles
  // long, at the loop's anchor: the block told next, whose `to` includes them. Every skipped
  // round is the same as the last one that ran, from the previous visit of the anchor on.
  virtual void idle_rounds(Cycles /*round*/, uint64_t /*rounds*/) {}
  // The processor entered an exception between two instructions: its new mode (CPSR bits
  // 0-4) and the link register the entry set in it.
  virtual void exception(Cycles /*at*/, uint32_t /*mode*/, uint32_t /*lr*/) {}
  // The processor mode (CPSR bits 0-4) is now `mode`: after an exception entry, an exception
  // return or a write of CPSR, as the run loop sees it at the next block.
  virtual void mode(Cycles /*at*/, uint32_t /*mode*/) {}
};

}  // namespace velmora::emu
