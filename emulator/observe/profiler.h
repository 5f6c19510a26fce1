// emulator/observe/profiler.h: where the firmware's cycles go (velmora-emu --profile). Every
// block the processor runs is charged, with its cycles, to the call stack it runs in, which
// the profiler follows as the board runs:
//
// - a block at the start of a function, entered with the link register holding the address
//   after a call instruction (Thumb BL, ARM BL, ARM "mov lr, pc" before a branch) other than
//   the top frame's own return address, is a call: a new frame that returns there (calls
//   through a register helper, a BL to a BX, are calls of the function the BX reaches);
// - any other branch to the start of a function (a tail call, an interworking veneer's jump)
//   takes the place of the top frame;
// - a block at the return address of a frame on the stack is a return to below it; a branch
//   into the middle of a function on the stack a return to it (any other, to a function not on
//   the stack, takes the top frame's place);
// - an exception entry starts a stack of its own under a root named for it ([irq], [fiq],
//   [swi], [abort], [undefined]), which ends when the processor is back in the mode it left,
//   or back at the instruction it interrupted in that mode.
//
// Code outside every function symbol counts for the frame that branched there, or for the
// root. The rounds of an idle loop that fast-forward skipped count for the blocks of the
// loop (idle_rounds.h), so a profile is the same with fast-forward on or off.
//
// Frame walking was not an option: the image is built without frame pointers (-Os, Thumb), and
// its interrupt entry is assembly; following calls on the board needs no unwind tables.
#pragma once
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emulator/core/machine.h"
#include "emulator/observe/functions.h"
#include "emulator/observe/idle_rounds.h"

namespace velmora::emu {

struct ProfileError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Profiler final : public RunObserver {
 public:
  // Attaches to the machine, whose image has to be an ELF file with function symbols (throws
  // ProfileError otherwise).
  explicit Profiler(Machine& m);
  ~Profiler() override;
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;
  // Stops watching; what was counted stays.
  void detach();

  struct FunctionCycles {
    std::string name;
    Cycles own;        // in the function itself
    Cycles inclusive;  // in it and in what it called (once, however often it is on a stack)
  };
  // The functions that ran (and the exception roots), most inclusive cycles first.
  std::vector<FunctionCycles> functions() const;
  // Folded stacks: "main;run;velmora_timers_update" and the cycles spent with exactly that
  // stack, in name order.
  std::vector<std::pair<std::string, Cycles>> stacks() const;
  Cycles total() const;

  // The stacks as lines "a;b;c 12345", as flame-graph tools and speedscope read them.
  void write_folded(std::ostream& out) const;
  // A table of the functions: own and inclusive cycles, and their shares of the total.
  void write_functions(std::ostream& out, const std::string& title) const;

  void block(uint32_t addr, uint32_t size, bool thumb, Cycles from, Cycles to) override;
  void idle_rounds(Cycles round, uint64_t rounds) override;
  void exception(Cycles at, uint32_t mode, uint32_t lr) override;
  void mode(Cycles at, uint32_t mode) override;

 private:
  struct Node {
    uint32_t func;
    uint32_t parent;
    int64_t self;
    std::vector<std::pair<uint32_t, uint32_t>> children;  // function, node
  };
  struct Frame {
    uint32_t func;
    uint32_t ret;  // where it returns (its caller's next instruction), 1 for none
    uint32_t node;
  };
  struct Context {
    uint32_t mode;
    uint32_t resume;  // the instruction the exception interrupted (1: none)
    uint32_t root;    // node
    std::vector<Frame> frames;
  };

  void locate(uint32_t addr);
  bool after_call(uint32_t lr) const;
  void push(uint32_t func, uint32_t ret);
  void replace_top(uint32_t func);
  void top_changed();
  uint32_t child(uint32_t node, uint32_t func);
  uint32_t root_for(uint32_t mode);
  std::string path(uint32_t node) const;

  Machine* machine_;
  FunctionTable functions_;
  std::vector<std::string> names_;  // functions_, then the roots
  std::vector<Node> nodes_;
  std::vector<Context> contexts_;
  uint32_t mode_ = 0;
  // The top frame, for the blocks that stay in it.
  uint32_t top_start_ = 0, top_end_ = 0, top_node_ = 0;
  Cycles last_to_ = 0;
  bool started_ = false;
  uint32_t last_node_ = 0;
  IdleRounds<uint32_t> rounds_;
};

}  // namespace velmora::emu
