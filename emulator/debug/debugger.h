// emulator/debug/debugger.h: what a debugger needs of the core: breakpoints (an engine hook on each
// address) and single steps (a hook on every instruction for the length of one step). Both
// stop the slice just before an instruction executes; the machine gives back the cycles of
// the rest of the block that the stop cuts short, so virtual time stays what it would have
// been without the debugger.
#pragma once
#include <array>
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
  // Breakpoints set or a step under way: idle fast-forward stays off.
  bool active() const { return !breakpoints_.empty() || step_hook_ != 0; }

  // The processor is held at an instruction when a run stopped just before it for the
  // debugger (a breakpoint, the end of a step, the target of a run_to): the run that goes on
  // from there executes it, without stopping at a breakpoint on it. A run that stopped for any
  // other reason (its time limit, a condition) leaves nothing held: the instruction it stopped
  // before has not met its breakpoint yet, and does when the next run starts.
  void begin_run(uint32_t pc) {
    if (pc != skip_) skip_ = kNone;
    hit_ = false;
    held_in_run_ = false;
  }
  void hold_at(uint32_t addr) {
    skip_ = addr;
    held_in_run_ = true;
  }
  // The run ended; executed: it ran at least one instruction.
  void end_run(bool executed) {
    if (executed && !held_in_run_) skip_ = kNone;
  }
  // The processor left for an exception: a breakpoint where the interrupted code resumes
  // stops it then.
  void forget_skip() { skip_ = kNone; }
  bool breakpoint_hit() const { return hit_; }

  // One step from pc: begin_step(), run until step_done(), end_step(). While it runs, the
  // machine asks step_block() at each block start whether to run the block, to stop the slice
  // before it and start it again (translated afresh, with the step hook), or whether the step
  // is done. A step executes the instruction at pc whatever breakpoint is on it.
  void begin_step(uint32_t pc);
  bool stepping() const { return step_hook_ != 0; }
  enum class StepAt { Run, Translate, Done };
  StepAt step_block(uint32_t addr);
  bool step_done() const { return step_done_; }
  void end_step();

 private:
  struct Hooks;
  static constexpr uint32_t kNone = 1;  // odd: no instruction there
  void on_breakpoint(uint32_t addr);
  void on_step(uint32_t addr);

  Engine& cpu_;
  StopBefore stop_before_;
  std::map<uint32_t, uc_hook> breakpoints_;  // address -> engine hook
  uint32_t skip_ = kNone;                    // where the processor is held (passed over once)
  bool held_in_run_ = false;
  bool hit_ = false;
  uc_hook step_hook_ = 0;
  unsigned step_seen_ = 0;
  bool step_done_ = false;
  std::array<uint32_t, 2> fresh_{kNone, kNone};  // blocks translated with the step hook
};

}  // namespace velmora::emu
