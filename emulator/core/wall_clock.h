// emulator/core/wall_clock.h: holds virtual time back to the wall clock (the real-time mode).
#pragma once
#include "emulator/core/time.h"

namespace velmora::emu {

// Virtual time may run ahead of the wall clock by a slice; when the host falls behind by more
// than 100 ms (or the run was paused), pacing starts afresh rather than racing to catch up.
class WallClockPacer {
 public:
  // Sleeps until the wall clock reaches virtual time now.
  void pace(Cycles now);
  // The next pace() starts afresh.
  void restart() { pacing_ = false; }

 private:
  bool pacing_ = false;
  double wall_start_ = 0;
  Cycles virt_start_ = 0;
};

}  // namespace velmora::emu
