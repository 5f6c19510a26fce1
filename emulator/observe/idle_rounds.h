// emulator/observe/idle_rounds.h: what an idle loop did in the rounds that idle fast-forward
// skipped. The fast-forward moves time on by whole rounds of a proven loop at its anchor, and
// every round is the same as the last one that ran, so an observer that keeps the last blocks
// can count each block of that round once more for every round skipped.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "emulator/core/fetch_timing.h"
#include "emulator/core/time.h"

namespace velmora::emu {

template <class Tag>
class IdleRounds {
 public:
  struct Block {
    uint32_t addr;
    Cycles cycles;  // its own
    Tag tag;
  };
  struct Skipped {
    Cycles cycles = 0;  // all the rounds
    uint64_t rounds = 0;
    std::vector<Block> round;  // one round, from the anchor on; empty when not kept
  };

  void add(uint32_t addr, Cycles cycles, Tag tag) {
    ring_[next_ % kKept] = {addr, cycles, tag};
    next_++;
  }
  // Told before the block at the anchor (RunObserver::idle_rounds).
  void skipping(Cycles round, uint64_t rounds) {
    round_ = round;
    rounds_ = rounds;
  }
  // At the block at `addr`: the rounds skipped there, if any, and the blocks of one of them:
  // those since the anchor's visit one round ago.
  Skipped take(uint32_t addr) {
    Skipped s;
    if (!rounds_) return s;
    s.cycles = round_ * rounds_;
    s.rounds = rounds_;
    rounds_ = 0;
    uint64_t kept = next_ < kKept ? next_ : kKept;
    Cycles length = 0;
    for (uint64_t back = 1; back <= kept && length < round_; back++) {
      const Block& b = ring_[(next_ - back) % kKept];
      length += b.cycles;
      if (length != round_ || b.addr != addr) continue;
      for (uint64_t i = next_ - back; i < next_; i++) s.round.push_back(ring_[i % kKept]);
    }
    return s;
  }

 private:
  static constexpr uint64_t kKept = 4096;
  std::array<Block, kKept> ring_{};
  uint64_t next_ = 0;
  Cycles round_ = 0;
  uint64_t rounds_ = 0;
};

}  // namespace velmora::emu
