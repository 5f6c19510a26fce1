// emulator/debug/debugger.h: what a debugger needs of the core: breakpoints (an engine hook on
// each address) and watchpoints (an engine hook on the accesses to a range of SRAM). A
// breakpoint stops the slice just before its instruction executes; the machine gives back the
// cycles of the rest of the block that the stop cuts short, so virtual time stays what it would
// have been without the debugger. A watchpoint only notes the access it sees: the engine cannot
// stop in the middle of one, so the machine takes it from there.
#pragma once
#include <cstdint>
#include <functional>
#include <list>
#include <map>

#include "emulator/core/engine.h"

namespace velmora::emu {

enum class WatchKind : uint8_t { write, read, access };

class Debugger {
 public:
  // Told to stop the slice before the instruction at addr.
  using StopBefore = std::function<void(uint32_t addr)>;
  // Told of an access to a watched range while the engine runs: the watchpoint's kind and the
  // first address of the access inside its range.
  using WatchNote = std::function<void(WatchKind kind, uint32_t addr)>;
  Debugger(Engine& cpu, StopBefore stop_before, WatchNote watch_note);
  ~Debugger();
  Debugger(const Debugger&) = delete;
  Debugger& operator=(const Debugger&) = delete;

  void add_breakpoint(uint32_t addr);
  void remove_breakpoint(uint32_t addr);
  bool has_breakpoint(uint32_t addr) const { return breakpoints_.count(addr & ~1u) != 0; }
  // A watchpoint of a kind on [addr, addr + len): an access of that kind (a store for write, a
  // load for read, either for access) that overlaps the range. Setting one that is set, or
  // removing one that is not, does nothing.
  void add_watchpoint(WatchKind kind, uint32_t addr, uint32_t len);
  void remove_watchpoint(WatchKind kind, uint32_t addr, uint32_t len);
  bool has_watchpoints() const { return !watchpoints_.empty(); }
  // Breakpoints or watchpoints set: idle fast-forward stays off (it would skip their hits).
  bool active() const { return !breakpoints_.empty() || !watchpoints_.empty(); }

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

 private:
  struct Hooks;
  struct Watchpoint {
    Debugger* debugger;
    WatchKind kind;
    uint32_t addr, len;
    uc_hook hook;
  };
  static constexpr uint32_t kNone = 1;  // odd: no instruction there
  void on_breakpoint(uint32_t addr);
  void on_access(const Watchpoint& w, uint32_t addr, int size);

  Engine& cpu_;
  StopBefore stop_before_;
  WatchNote watch_note_;
  std::map<uint32_t, uc_hook> breakpoints_;  // address -> engine hook
  std::list<Watchpoint> watchpoints_;        // each the user data of its hook
  uint32_t skip_ = kNone;                    // where the processor is held (passed over once)
  bool held_in_run_ = false;
  bool hit_ = false;
};

}  // namespace velmora::emu
