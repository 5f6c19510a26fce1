// emulator/core/fast_forward.h: idle fast-forward. Finds loops that can only repeat themselves
// until the next device event, so the machine can move time over whole rounds of them.
//
// An anchor is a block start chosen after a stretch without device accesses (quiet reads do
// not count: Device::quiet_read). At each visit of the anchor the registers are compared with
// earlier visits; when they repeat, a reference is taken (the registers, the mode, the time),
// and from then on every store to SRAM is looked at. When a later visit finds the same
// registers, no store that changed memory and no device access since, the stretch between the
// two visits is a loop: time may jump by whole rounds of it that end before the next event,
// which is what running every round would have given. All of it runs in the block hook.
#pragma once
#include <cstdint>
#include <vector>

#include "emulator/core/bus.h"
#include "emulator/core/engine.h"
#include "emulator/core/time.h"

namespace velmora::emu {

class FastForward {
 public:
  // ram: the host buffer of SRAM at ram_base, ram_size bytes (to tell changing stores).
  FastForward(Engine& cpu, Bus& bus, const uint8_t* ram, uint32_t ram_base, uint32_t ram_size);
  ~FastForward();
  FastForward(const FastForward&) = delete;
  FastForward& operator=(const FastForward&) = delete;

  // A block starts at addr (from the block hook, while fast-forward is on). This part runs for
  // almost every block: true when the block is only counted (not the anchor, and no anchor
  // to choose or give up); otherwise call visit().
  bool passing(uint32_t addr) {
    if (anchor_ == kNoAnchor)
      // The loop proven last is taken again at once (a poll loop after the write that
      // started the next transfer).
      return addr != proven_anchor_ && ++quiet_ <= kQuietBlocks;
    return addr != anchor_ && ++unvisited_ <= stale_blocks_;
  }
  // At the anchor, at the proven anchor or after enough quiet blocks without one, or at a
  // stale anchor; blocks: the blocks run so far. True: the registers repeat at the anchor;
  // call at_anchor() before the block runs.
  [[gnu::noinline]] bool visit(uint32_t addr, uint64_t blocks);

  // The processor is at the anchor at time now with the instruction count given; target is
  // the time not to pass (the next event, the end of the run). mode_changes counts the
  // processor's changes of mode: while it stays in one mode the banked registers of the others
  // keep their values (only exception entries, between slices, and user-bank transfers, which
  // the image does not use, could change them), so the current mode's registers and the
  // count stand for all of them. Returns the cycles and the instructions skipped (both 0 when
  // the loop is not proven yet).
  struct Skip {
    Cycles cycles = 0;
    uint64_t instructions = 0;
    Cycles round = 0;  // the cycles of one round: cycles is a whole number of them
  };
  Skip at_anchor(Cycles now, uint64_t instructions, Cycles target, uint64_t mode_changes);

  // A device access: the stretch is not quiet, and a loop with one is not idle.
  void on_device_access() { drop_anchor(); }
  // A quiet read the processor made (the loop's view of a device).
  void on_quiet_read(uint32_t address, unsigned width, uint32_t value) {
    if (!ref_.valid) return;
    if (reads_.size() < kMaxReads)
      reads_.push_back({address, width, value});
    else
      reads_overflow_ = true;
  }
  // An event ran, an interrupt was entered or the run was interrupted: what was noted no
  // longer holds, and idle may be provable again after a pause. A proven loop whose quiet
  // reads all read what they read in its proof is still the same loop: it only waits on.
  void on_activity() {
    if (!loop_reads_unchanged()) invalidate();
    if (back_off_ == 0) resting_ = false;
  }
  // After giving up on code that does not loop, the fast-forward rests: the machine stops
  // showing it blocks until an activity (on_activity) or for rest_cycles() of virtual time, then
  // wakes it. Resting costs the block hook nothing.
  //
  // Code whose loop is disproved at the same anchor again and again (a busy loop whose
  // registers repeat at its head while it stores a counter) would have it look again at every
  // event, at the cost of a store watch each time (on an engine that flushes its TLB for a new
  // memory hook, most of the loop's time). So each such give-up at the anchor of the one before
  // doubles the rest, up to kMaxBackOff doublings, and such a rest lasts its time whatever
  // happens in it. A loop proven, or any other give-up, starts again from the short rest that
  // events end. (Giving up on registers that never repeat costs no store watch; a longer rest
  // there only skips less: the image would run 0.6 % of its time more, for nothing.)
  static constexpr Cycles kRestCycles = 1'000'000;  // about 19 ms at 52 MHz
  static constexpr unsigned kMaxBackOff = 6;        // a rest of about 1.2 s at most
  bool resting() const { return resting_; }
  Cycles rest_cycles() const { return kRestCycles << back_off_; }
  // References taken since the board was made: each one starts a store watch.
  uint64_t references() const { return references_; }
  void wake() { resting_ = false; }
  // The processor state or memory was changed from outside: forget what was noted.
  void invalidate();
  // Forget the anchor too.
  void drop_anchor();
  // Everything, the loop proven last included: the board was restored from a snapshot.
  void forget_all() {
    proven_anchor_ = kNoAnchor;
    given_up_at_ = kNoAnchor;
    back_off_ = 0;
    quiet_ = 0;
    resting_ = false;
    drop_anchor();
  }

 private:
  static constexpr uint32_t kNoAnchor = 1;  // no block starts at an odd address
  // Blocks without a device access before an anchor is chosen, and anchor visits looked at
  // before giving up.
  static constexpr int64_t kQuietBlocks = 64;
  static constexpr size_t kMaxVisits = 24;
  // Blocks an anchor gets to prove a loop, from its choice: an idle loop proves itself in
  // two or three rounds; code that does not loop would keep the fast-forward looking at every
  // block, however rarely it comes back to the anchor.
  static constexpr uint64_t kProofBlocks = 1024;
  // Blocks after which an anchor that was not visited again is given up: any anchor, and one
  // whose loop is proven, where the longest stretch between two of its visits is known (the
  // slack covers an interrupt taken inside the loop).
  static constexpr uint32_t kStaleBlocks = 4096;
  static constexpr uint32_t kStaleSlack = 64;
  static constexpr size_t kMaxReads = 8;  // quiet reads of a round kept for the check

  struct Hooks;
  void choose_anchor(uint32_t addr);
  bool registers_repeat();
  void give_up(bool disproved);  // disproved: a reference was taken, and failed
  bool loop_reads_unchanged() const;
  void watch_writes(bool on);
  void install_write_hook(bool on);
  static constexpr unsigned kStrayStores = 64;
  void on_ram_write(uint32_t addr, unsigned size, uint64_t value);

  Engine& cpu_;
  Bus& bus_;
  const uint8_t* ram_;
  uint32_t ram_base_, ram_size_;

  uint32_t anchor_ = kNoAnchor;
  uint32_t proven_anchor_ = kNoAnchor;  // the anchor of the loop proven last, and its registers
  Engine::RegSet proven_regs_{};
  int64_t quiet_ = 0;
  bool resting_ = false;
  uint32_t unvisited_ = 0;
  uint64_t chosen_at_ = 0;    // the blocks run when the anchor was chosen
  uint32_t longest_gap_ = 0;  // the most blocks between two visits since the reference
  uint32_t stale_blocks_ = kStaleBlocks;
  unsigned failures_ = 0;
  uint32_t given_up_at_ = kNoAnchor;  // the anchor of the last give-up, while none was proven
  unsigned back_off_ = 0;             // doublings of the rest (rest_cycles)
  uint64_t references_ = 0;
  unsigned ref_visits_ = 0;
  std::vector<Engine::RegSet> seen_;
  Engine::RegSet visit_regs_{};  // the registers at the latest anchor visit
  struct Reference {
    bool valid = false;
    bool regs_known = false;  // regs hold those of an earlier reference at this anchor
    Engine::RegSet regs{};
    uint64_t mode_changes = 0;
    Cycles time = 0;
    uint64_t instructions = 0;
    uint64_t accesses = 0;
  } ref_;
  // The quiet reads since the last anchor visit, and those of a round that proved the loop.
  struct QuietRead {
    uint32_t address;
    unsigned width;
    uint32_t value;
  };
  std::vector<QuietRead> reads_, proven_reads_;
  bool reads_overflow_ = false;
  bool proven_ = false;
  // While a reference stands, every store to SRAM is looked at: one that changes memory
  // disproves the loop.
  uc_hook write_hook_ = 0;
  bool watching_ = false;      // the store watch is on (its hook may stay installed while off)
  unsigned stray_stores_ = 0;  // stores its hook saw while off
  bool dirty_ = false;
};

}  // namespace velmora::emu
