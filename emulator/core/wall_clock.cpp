// emulator/core/wall_clock.cpp
#include "emulator/core/wall_clock.h"

#include <thread>

namespace velmora::emu {
namespace {

// Turns cycles into a wall-clock deadline counted from an anchor, wall_start_ and virt_start_,
// which due() moves whenever pacing starts afresh; pace() sleeps until that deadline.
constexpr std::chrono::milliseconds kFallenBehind{100};
constexpr std::chrono::microseconds kTooShortToSleep{500};

}  // namespace

WallClockPacer::Clock::time_point WallClockPacer::due(Cycles now) {
  auto wall = Clock::now();
  // At rate 2, 52,000,000 cycles past the anchor fall due after half a second.
  auto due =
      wall_start_ + std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double>(to_seconds(now - virt_start_) / rate_));
  if (!pacing_ || due < wall - kFallenBehind) {
    pacing_ = true;
    wall_start_ = wall;
    virt_start_ = now;
    return wall;
  }
  return due;
}

void WallClockPacer::pace(Cycles now) {
  auto until = due(now);
  if (until - Clock::now() > kTooShortToSleep) std::this_thread::sleep_until(until);
}

}  // namespace velmora::emu
