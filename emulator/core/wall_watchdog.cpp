// emulator/core/wall_watchdog.cpp
#include "emulator/core/wall_watchdog.h"

namespace velmora::emu {

// Runs watch() on its own thread, which sleeps on changed_ until arm() sets a time or the
// destructor sets quit_. These fields are shared under mutex_.
WallWatchdog::WallWatchdog(std::function<void()> ask)
    : ask_(std::move(ask)), thread_([this] { watch(); }) {}

WallWatchdog::~WallWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void WallWatchdog::arm(Clock::time_point at) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    at_ = at;
  }
  changed_.notify_one();
}

void WallWatchdog::disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

void WallWatchdog::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      changed_.wait(lock);
      continue;
    }
    if (Clock::now() < at_) {
      changed_.wait_until(lock, at_);
      continue;
    }
    // Called with mutex_ held, so no request follows a finished disarm(); ask_ must not call arm()
    // or disarm() itself.
    ask_();
    changed_.wait_for(lock, std::chrono::milliseconds(1));
  }
}

}  // namespace velmora::emu
