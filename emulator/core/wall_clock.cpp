// emulator/core/wall_clock.cpp
#include "emulator/core/wall_clock.h"

#include <chrono>
#include <thread>

namespace velmora::emu {
namespace {

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void WallClockPacer::pace(Cycles now) {
  double wall = wall_seconds();
  double due = wall_start_ + to_seconds(now - virt_start_);
  if (!pacing_ || due < wall - 0.1) {
    pacing_ = true;
    wall_start_ = wall;
    virt_start_ = now;
    return;
  }
  if (due - wall > 0.0005) std::this_thread::sleep_for(std::chrono::duration<double>(due - wall));
}

}  // namespace velmora::emu
