// emulator/core/wall_watchdog.h: a thread that asks for the end of what the engine runs once a
// wall-clock time has passed, so that a program can look at its ways out (signals, keys, a
// debugger's Ctrl-C) however slowly the image runs on the host. While armed past its time it
// asks again every millisecond: a request made just as a slice began could be overwritten.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora::emu {

class WallWatchdog {
 public:
  using Clock = std::chrono::steady_clock;
  // ask runs on the watchdog's thread: it may only set flags the run looks at.
  explicit WallWatchdog(std::function<void()> ask);
  ~WallWatchdog();
  WallWatchdog(const WallWatchdog&) = delete;
  WallWatchdog& operator=(const WallWatchdog&) = delete;

  void arm(Clock::time_point at);
  void disarm();

 private:
  void watch();

  std::function<void()> ask_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool quit_ = false;
  Clock::time_point at_{};
  std::thread thread_;
};

}  // namespace velmora::emu
