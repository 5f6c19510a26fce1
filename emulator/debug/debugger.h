// emulator/debug/debugger.h: what a debugger needs of the core: breakpoints (an engine hook on
// each address). A breakpoint stops the slice just before its instruction executes; the machine
// gives back the cycles of the rest of the block that the stop cuts short, so virtual time stays
// what it would have been without the debugger. (A single step is the machine's: a run to the
// next instruction count.)
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "emulator/core/engine.h"

namespace velmora::emu {

class Debugger {
 public:
  // Told to stop the slice before the instruction at addr.
  using StopBefore = std::function<void(uint32_t addr)>;
  Debugger(Engine& cpu, StopBefore stop_before);
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  bool has_breakpoint(uint32_t addr) const { return breakpoints_.count(addr & ~1u) != 0; }
  // Breakpoints set: idle fast-forward stays off (it would skip their hits).
  bool active() const { return !breakpoints_.empty(); }

  // A run starts at pc: a breakpoint there does not stop it at once.
  void begin_run(uint32_t pc) {
    skip_ = pc;
    hit_ = false;
  }
  // The processor left for an exception: a breakpoint where the interrupted code resumes
  // stops it then.
  void forget_skip() { skip_ = kNone; }
  bool breakpoint_hit() const { return hit_; }

 private:
  struct Hooks;
  static constexpr uint32_t kNone = 1;  // odd: no instruction there
  void on_breakpoint(uint32_t addr);

  Engine& cpu_;
  StopBefore stop_before_;
  std::map<uint32_t, uc_hook> breakpoints_;  // address -> engine hook
  uint32_t skip_ = kNone;
  bool hit_ = false;
};

}  // namespace velmora::emu
