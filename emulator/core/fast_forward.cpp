// emulator/core/fast_forward.cpp
#include "emulator/core/fast_forward.h"

#include <algorithm>

namespace velmora::emu {

struct FastForward::Hooks {
  static void ram_write(uc_engine*, uc_mem_type, uint64_t addr, int size, int64_t value, void* f) {
    static_cast<FastForward*>(f)->on_ram_write(uint32_t(addr), unsigned(size), uint64_t(value));
  }
};

FastForward::FastForward(Engine& cpu, Bus& bus, const uint8_t* ram, uint32_t ram_base,
                         uint32_t ram_size)
    : cpu_(cpu), bus_(bus), ram_(ram), ram_base_(ram_base), ram_size_(ram_size) {}

FastForward::~FastForward() { install_write_hook(false); }

bool FastForward::visit(uint32_t addr, uint64_t blocks) {
  if (addr == anchor_) {
    if (unvisited_ > longest_gap_) longest_gap_ = unvisited_;
    unvisited_ = 0;
    if (anchor_ != proven_anchor_ && blocks - chosen_at_ > kProofBlocks) {
      give_up(false);
      return false;
    }
    return registers_repeat();
  }
  if (anchor_ == kNoAnchor) {
    choose_anchor(addr);
    chosen_at_ = blocks;
  } else {
    drop_anchor();  // the loop it was chosen in has ended
  }
  return false;
}

void FastForward::choose_anchor(uint32_t addr) {
  anchor_ = addr;
  unvisited_ = 0;
  longest_gap_ = 0;
  if (addr == proven_anchor_) {
    ref_.regs = proven_regs_;
    ref_.regs_known = true;
  }
  seen_.clear();
  ref_visits_ = 0;
}

// The general registers are read first, the status registers only when those repeat: most
// visits of an anchor that leads nowhere differ in them. An earlier visit counts as a repeat
// by its general registers alone; at_anchor() compares the whole set with the reference.
bool FastForward::registers_repeat() {
  Engine::RegSet& now = visit_regs_;
  cpu_.read_regs(now, 0, 16);
  now[15] = anchor_;  // inside a block hook the engine's PC may lag behind
  auto same_general = [&](const Engine::RegSet& rs) {
    return std::equal(now.begin(), now.begin() + 16, rs.begin());
  };
  auto whole = [&] {
    cpu_.read_regs(now, 16, 18);
    return true;
  };
  if (ref_.valid) {
    if (same_general(ref_.regs) && whole() && now == ref_.regs) return true;
    if (++ref_visits_ > 4 * kMaxVisits) drop_anchor();
    return false;
  }
  // The registers of the last reference here: an event only interrupted the loop.
  if (ref_.regs_known && same_general(ref_.regs) && whole() && now == ref_.regs) return true;
  for (const auto& seen : seen_)
    if (same_general(seen)) return whole();
  if (seen_.size() >= kMaxVisits) {
    give_up(false);
    return false;
  }
  seen_.push_back(now);
  return false;
}

void FastForward::give_up(bool disproved) {
  back_off_ = disproved && anchor_ == given_up_at_ ? std::min(back_off_ + 1, kMaxBackOff) : 0;
  given_up_at_ = disproved ? anchor_ : kNoAnchor;
  proven_anchor_ = kNoAnchor;
  drop_anchor();
  quiet_ = 0;
  resting_ = true;
}

FastForward::Skip FastForward::at_anchor(Cycles now, uint64_t instructions, Cycles target,
                                         uint64_t mode_changes) {
  const Engine::RegSet& regs = visit_regs_;
  bool same = ref_.valid && !dirty_ && regs == ref_.regs && mode_changes == ref_.mode_changes &&
              bus_.eventful_accesses() == ref_.accesses;
  if (!same) {
    if (ref_.valid && ++failures_ > 4) {
      give_up(true);
      return {};
    }
    ref_.valid = true;
    references_++;
    ref_.regs_known = true;
    ref_.regs = regs;
    ref_.mode_changes = mode_changes;
    ref_.time = now;
    ref_.instructions = instructions;
    ref_.accesses = bus_.eventful_accesses();
    ref_visits_ = 0;
    longest_gap_ = 0;
    dirty_ = false;
    proven_ = false;
    reads_.clear();
    reads_overflow_ = false;
    watch_writes(true);
    return {};
  }
  // A round with the same registers at both ends, no store that changed memory and no device
  // access but quiet reads: the loop is proven, and these are its reads.
  proven_ = !reads_overflow_;
  proven_anchor_ = anchor_;
  given_up_at_ = kNoAnchor;
  back_off_ = 0;
  // The rest after giving up is for code that does not loop; this code did. Once the loop ends,
  // the next one is looked for after the usual quiet stretch.
  resting_ = false;
  // The loop has ended once its anchor is not seen for a few of its longest stretches.
  stale_blocks_ = std::min(kStaleBlocks, 4 * longest_gap_ + kStaleSlack);
  proven_regs_ = ref_.regs;
  proven_reads_.swap(reads_);
  reads_.clear();
  reads_overflow_ = false;
  Cycles period = now - ref_.time;
  uint64_t insns = instructions - ref_.instructions;
  // Only whole rounds that end before the target: a device read sees the time at the end of
  // its block, so a round that ends at the target may already see the event.
  Skip skip;
  if (period > 0 && target > now) {
    Cycles rounds = (target - now - 1) / period;
    skip = {rounds * period, rounds * insns, period};
  }
  ref_.time = now + skip.cycles;
  ref_.instructions = instructions + skip.instructions;
  ref_visits_ = 0;
  return skip;
}

// On an engine that flushes its TLB for a new memory hook (a flush costs about as much as 60 K
// host instructions on 2.1.1), the hook stays installed when the watch goes off, until it has
// seen kStrayStores stores: code that stores that often is busy, and gets the engine's fast
// stores back (the removal ends the slice); other code is likely to be watched again soon, and
// then costs no flush. On 2.1.1 the image takes 39 % fewer host instructions for it, the
// tick image's idle loop 24 % fewer, the benchmark loop 3.5 % more.
void FastForward::watch_writes(bool on) {
  watching_ = on;
  stray_stores_ = 0;
  if (!on && write_hook_ && cpu_.needs().flush_tlb_after_memory_hook) return;
  install_write_hook(on);
}

void FastForward::install_write_hook(bool on) {
  cpu_.set_hook(write_hook_, on, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(Hooks::ram_write), this,
                ram_base_, ram_base_ + ram_size_ - 1);
}

void FastForward::on_ram_write(uint32_t addr, unsigned size, uint64_t value) {
  if (!watching_) {
    if (++stray_stores_ >= kStrayStores) install_write_hook(false);
    return;
  }
  if (dirty_ || !ref_.valid) return;
  for (unsigned i = 0; i < size; i++) {
    uint32_t a = addr + i;
    if (a < ram_base_ || a >= ram_base_ + ram_size_) continue;
    if (ram_[a - ram_base_] != uint8_t(value >> (8 * i))) {
      dirty_ = true;
      return;
    }
  }
}

// The store hook stays while the anchor does: adding and removing engine hooks costs more than
// the calls to it.
bool FastForward::loop_reads_unchanged() const {
  if (!ref_.valid || !proven_ || dirty_) return false;
  for (const QuietRead& r : proven_reads_) {
    std::optional<uint32_t> now = bus_.peek(r.address, r.width);
    if (!now || *now != r.value) return false;
  }
  return true;
}

void FastForward::invalidate() {
  ref_.valid = false;
  proven_ = false;
  reads_.clear();
  reads_overflow_ = false;
  dirty_ = false;
  seen_.clear();
  ref_visits_ = 0;
  failures_ = 0;
}

void FastForward::drop_anchor() {
  anchor_ = kNoAnchor;
  stale_blocks_ = kStaleBlocks;
  ref_.regs_known = false;
  watch_writes(false);
  if (quiet_ > 0) quiet_ = 0;
  invalidate();
}

}  // namespace velmora::emu
