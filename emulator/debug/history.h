// emulator/debug/history.h: going back in time on a board under the debugger. As the debugged
// run goes forward the history keeps checkpoints of the whole board (at the first stop every
// so many cycles and at every stop, thinned as they age, within a memory bound) and every input
// that reaches the board from outside, with the moment it came. A moment of the past is reached
// by restoring the nearest checkpoint before it and running on from there, the recorded inputs
// given back at their moments: the board is deterministic, so that is the moment as it was.
//
// A moment is an instruction count, the inputs given by then and whether the work due there
// (Machine::work_due: device events, an interrupt to enter) had been done. While the board
// stands in the past, the outside world is the recording: nothing from outside is taken (the
// debugger's writes are refused by its stub), and going forward gives the recorded inputs back
// until the present is reached again, from where the run is live.
//
// Checkpoints: one when the history starts, then at the first stop at least Policy::every of
// virtual time after the last, and at every stop the debugger makes. The most recent
// Policy::recent are kept whatever their spacing; older ones are thinned so that two of them
// are at most max(every, age / Policy::density) apart, age counted back from the newest. While
// they take more than Policy::memory_bound bytes the oldest goes, and the history starts later.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "emulator/board.h"

namespace velmora::emu {

// Why a run under the debugger stopped.
struct DebugStop {
  enum class Why : uint8_t {
    step,           // one instruction done, or the target of a run reached
    breakpoint,     // before the instruction at a breakpoint
    watch,          // a watchpoint's access (kind, addr)
    history_start,  // back at the start of the history: nothing before it
    interrupted,    // asked to stop (Ctrl-C)
    ended,          // the board stopped: a fault, or switched off
  };
  Why why = Why::step;
  WatchKind watch_kind = WatchKind::write;
  uint32_t watch_addr = 0;
};

class History {
 public:
  struct Policy {
    Cycles every = 100_ms;            // a checkpoint at the first stop this long after the last
    size_t memory_bound = 64u << 20;  // what the checkpoints may take, in bytes
    unsigned recent = 32;             // the newest checkpoints, kept whatever their spacing
    unsigned density = 16;            // older ones: at most (their age / density) apart
  };
  // Starts the history now (its first checkpoint; StateError when the board cannot be saved).
  explicit History(Board& board);
  History(Board& board, Policy policy);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Forward until a breakpoint, a watchpoint's access (stopped before the instruction that
  // made it), the board's stop, or interrupted() (asked between slices of `slice`). From the
  // present on, between_live_slices() runs after every slice (the UART host ends move their
  // bytes there) and checkpoints are taken; in the past neither happens, and the recorded inputs
  // come back at their moments.
  DebugStop resume(Cycles slice, const std::function<bool()>& interrupted,
                   const std::function<void()>& between_live_slices);
  // One instruction forward (Machine::step).
  DebugStop step();
  // One instruction forward as the debugger steps: an interrupt that is due is entered and its
  // handler runs to its return first (resume() with a breakpoint where it returns), so the
  // step stays in the code it steps, in the past as in the present. A breakpoint, watchpoint
  // or stop on the way ends it there.
  DebugStop step_over_interrupts(Cycles slice, const std::function<bool()>& interrupted,
                                 const std::function<void()>& between_live_slices);
  // Back to just before the last instruction that ran, with everything as it was then.
  // history_start (and no move) when that is before the history's start.
  DebugStop reverse_step();
  // Back to the last moment before now at which a forward run would have stopped for a
  // breakpoint, or just after the last access a watchpoint sees; history_start at the start of
  // the history when there is none. interrupted() is asked between slices; then the board stands
  // at the checkpoint the search had reached.
  DebugStop reverse_resume(const std::function<bool()>& interrupted);
  // Forward to the present again (before the debugger leaves: the board goes on from there).
  void to_present();

  bool in_past() const { return past_; }
  struct Facts {
    size_t checkpoints = 0;
    size_t bytes = 0;    // what they take
    Cycles start = 0;    // the first moment the history holds
    Cycles present = 0;  // the furthest the run has gone
    uint64_t start_instructions = 0, present_instructions = 0;
    size_t inputs = 0;
  };
  Facts facts() const;

 private:
  struct Moment {
    uint64_t instructions = 0;
    uint64_t inputs = 0;  // how many recorded inputs had been given
    bool done = true;     // the work due there had been done
    Cycles cycle = 0;
    bool operator<(const Moment& o) const;
    bool operator<=(const Moment& o) const { return !(o < *this); }
  };
  struct Checkpoint {
    Moment at;
    StateFile state;
    size_t bytes;
  };
  struct Entry {
    Moment at;  // before it was given
    BoardInput input;
  };
  struct Found {
    Moment at;
    DebugStop stop;
  };
  class Running;

  Moment now() const;
  Moment present() const { return past_ ? present_ : now(); }
  void on_input(const BoardInput& in);
  void checkpoint(bool at_stop);
  void thin();
  const Checkpoint& checkpoint_before(const Moment& m) const;
  void restore(const Checkpoint& c);
  void go_back_to(const Moment& m);
  void advance(const Moment& m);
  void reach(uint64_t instructions, bool done);
  uint64_t inputs_by(uint64_t instructions) const;
  const Entry* next_input() const;
  void give_inputs_here();
  void note_live_stop();
  bool arrived_at_breakpoint(uint64_t before) const;
  void finish_moment(const Moment& m, bool stopped_for_a_hit);
  bool scan(const Checkpoint& from, const Moment& to, const Moment& now, Found& found,
            const std::function<bool()>& interrupted);
  std::optional<uint64_t> find_access(const Machine::WatchHit& hit, uint64_t after, uint64_t until,
                                      bool last);
  DebugStop stop_for_watch(const Machine::WatchHit& hit, uint64_t after);

  Board& board_;
  Machine& m_;
  Policy policy_;
  int listener_ = 0;
  std::vector<Checkpoint> checkpoints_;
  size_t bytes_ = 0;
  std::vector<Entry> inputs_;
  uint64_t first_input_ = 0;  // the number of inputs_[0]
  uint64_t given_ = 0;        // inputs given in the run the board is in
  bool past_ = false;
  Moment present_;
  bool running_ = false;  // the history runs the board: inputs now come from inside the run
};

}  // namespace velmora::emu
