// emulator/core/wall_clock.h: holds virtual time back to the wall clock (the real-time mode).
#pragma once
#include <chrono>

#include "emulator/core/time.h"

namespace velmora::emu {

// Virtual time may run ahead of the wall clock by a slice; when the host falls behind by more
// than 100 ms (or the run was paused), pacing starts afresh rather than racing to catch up.
class WallClockPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // Sleeps until the wall clock reaches virtual time now.
  void pace(Cycles now);
  // When the wall clock reaches virtual time now, for a caller that waits in its own way (for
  // input, say); the bookkeeping of pace().
  Clock::time_point due(Cycles now);
  // The next pace() starts afresh.
  void restart() { pacing_ = false; }
  // Virtual seconds a wall second (1: real time, the default); pacing starts afresh.
  void set_rate(double rate) {
    rate_ = rate;
    restart();
  }

 private:
  bool pacing_ = false;
  double rate_ = 1.0;
  Clock::time_point wall_start_{};
  Cycles virt_start_ = 0;
};

}  // namespace velmora::emu
