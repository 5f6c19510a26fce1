// emulator/debug/history.cpp
#include "emulator/debug/history.h"

#include <algorithm>
#include <tuple>

namespace velmora::emu {
namespace {

// How far a re-run goes between two looks at interrupted() (virtual time).
constexpr Cycles kLookEvery = 100_ms;

size_t size_of(const StateFile& f) {
  size_t n = 64 + f.image_name.size();
  for (const auto& s : f.sections) n += 48 + s.name.size() + s.bytes.size();
  return n;
}

}  // namespace

bool History::Moment::operator<(const Moment& o) const {
  return std::tie(instructions, inputs, done) < std::tie(o.instructions, o.inputs, o.done);
}

// While the history runs the board, inputs come from inside the run (a listener the run calls),
// and come again when the run is gone over again: they are not recorded.
class History::Running {
 public:
  explicit Running(History& h) : h_(h), was_(h.running_) { h_.running_ = true; }
  ~Running() { h_.running_ = was_; }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  History& h_;
  bool was_;
};

History::History(Board& board) : History(board, Policy{}) {}

History::History(Board& board, Policy policy)
    : board_(board), m_(board.machine()), policy_(policy) {
  checkpoint(true);
  listener_ = board_.add_input_listener([this](const BoardInput& in) { on_input(in); });
}

History::~History() { board_.remove_input_listener(listener_); }

History::Moment History::now() const {
  const Counters& c = m_.counters();
  return {c.instructions, given_, !m_.work_due(), c.cycles};
}

History::Facts History::facts() const {
  Facts f;
  f.checkpoints = checkpoints_.size();
  f.bytes = bytes_;
  f.start = checkpoints_.front().at.cycle;
  f.start_instructions = checkpoints_.front().at.instructions;
  const Moment p = present();
  f.present = p.cycle;
  f.present_instructions = p.instructions;
  f.inputs = inputs_.size();
  return f;
}

// An input in the past makes that moment the present: what came after it is let go.
void History::on_input(const BoardInput& in) {
  if (running_ || board_.running()) return;
  const Moment at = now();
  if (past_) {
    std::erase_if(checkpoints_, [&](const Checkpoint& c) {
      if (!(at < c.at)) return false;
      bytes_ -= c.bytes;
      return true;
    });
    inputs_.resize(size_t(given_ - first_input_));
    past_ = false;
  }
  inputs_.push_back({at, in});
  given_++;
}

// ---- checkpoints ------------------------------------------------------------------------------

void History::checkpoint(bool at_stop) {
  if (past_ || m_.stopped()) return;
  const Moment at = now();
  if (!checkpoints_.empty()) {
    const Moment& last = checkpoints_.back().at;
    if (!(last < at)) return;
    if (!at_stop && at.cycle < last.cycle + policy_.every) return;
  }
  StateFile state = board_.snapshot();
  const size_t bytes = size_of(state);
  checkpoints_.push_back({at, std::move(state), bytes});
  bytes_ += bytes;
  thin();
}

void History::thin() {
  const Cycles newest = checkpoints_.back().at.cycle;
  for (size_t i = 1; i + policy_.recent < checkpoints_.size();) {
    const Cycles after = checkpoints_[i + 1].at.cycle;
    const Cycles span = after - checkpoints_[i - 1].at.cycle;
    if (span > std::max(policy_.every, (newest - after) / policy_.density)) {
      i++;
      continue;
    }
    bytes_ -= checkpoints_[i].bytes;
    checkpoints_.erase(checkpoints_.begin() + ptrdiff_t(i));
  }
  while (bytes_ > policy_.memory_bound && checkpoints_.size() > 2) {
    bytes_ -= checkpoints_.front().bytes;
    checkpoints_.erase(checkpoints_.begin());
    const uint64_t start = checkpoints_.front().at.inputs;
    inputs_.erase(inputs_.begin(), inputs_.begin() + ptrdiff_t(start - first_input_));
    first_input_ = start;
  }
}

const History::Checkpoint& History::checkpoint_before(const Moment& m) const {
  auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), m,
                             [](const Moment& a, const Checkpoint& c) { return a < c.at; });
  return it == checkpoints_.begin() ? checkpoints_.front() : *std::prev(it);
}

// ---- moving in time ---------------------------------------------------------------------------

void History::restore(const Checkpoint& c) {
  if (!past_) present_ = now();
  past_ = true;
  board_.restore(c.state);
  given_ = c.at.inputs;
  m_.hold();  // a breakpoint where it stands is looked at by whoever brought it back
}

uint64_t History::inputs_by(uint64_t instructions) const {
  auto it = std::upper_bound(inputs_.begin(), inputs_.end(), instructions,
                             [](uint64_t n, const Entry& e) { return n < e.at.instructions; });
  return first_input_ + uint64_t(it - inputs_.begin());
}

const History::Entry* History::next_input() const {
  const uint64_t i = given_ - first_input_;
  return i < inputs_.size() ? &inputs_[size_t(i)] : nullptr;
}

// To an instruction count (stopped before the work due there, or after it when `done`).
void History::reach(uint64_t instructions, bool done) {
  Running r(*this);
  if (m_.counters().instructions < instructions) m_.run_to_instruction(instructions, kNever);
  if (done && m_.work_due()) m_.do_due_work();
}

// Forward to a moment at or after the one the board is at, giving back the inputs on the way.
void History::advance(const Moment& to) {
  while (!m_.stopped()) {
    const Entry* e = next_input();
    if (!e || given_ >= to.inputs) break;
    reach(e->at.instructions, e->at.done);
    board_.redo(e->input);
    given_++;
  }
  if (!m_.stopped()) reach(to.instructions, to.done);
  if (!(now() < present_)) past_ = false;
  m_.hold();
}

void History::go_back_to(const Moment& m) {
  restore(checkpoint_before(m));
  advance(m);
}

void History::to_present() {
  if (past_) advance(present_);
  past_ = false;
}

// A run stopped at a moment's instruction count (not short of it for a hit): the work due there,
// when the moment had it done (a live run had run the events due at that block boundary before it
// stopped there), so that the board stands at the moment itself.
void History::finish_moment(const Moment& m, bool stopped_for_a_hit) {
  if (!stopped_for_a_hit && m_.counters().instructions == m.instructions && m.done && m_.work_due())
    m_.do_due_work();
}

// A run that came to a moment from before it, stopped there by its target rather than by the
// breakpoint on the instruction it stands before (an input's moment, or the present, may be
// a breakpoint's stop): a forward run would have stopped there for that breakpoint.
bool History::arrived_at_breakpoint(uint64_t before) const {
  return m_.counters().instructions > before && !m_.breakpoint_hit() && !m_.stopped() &&
         m_.has_breakpoint(m_.pc()) && !m_.work_due();
}

// ---- forward --------------------------------------------------------------------------------

void History::note_live_stop() {
  if (!past_) checkpoint(true);
}

// In the past: the inputs given where the board stands came before what it does next.
void History::give_inputs_here() {
  const Entry* e = next_input();
  if (past_ && e && e->at.instructions == m_.counters().instructions)
    advance({e->at.instructions, inputs_by(e->at.instructions), false, 0});
}

DebugStop History::step() {
  if (m_.stopped()) return {DebugStop::Why::ended};
  give_inputs_here();
  {
    Running r(*this);
    m_.step();
  }
  if (past_ && !(now() < present_)) past_ = false;
  note_live_stop();
  return {m_.stopped() ? DebugStop::Why::ended : DebugStop::Why::step};
}

DebugStop History::step_over_interrupts(Cycles slice, const std::function<bool()>& interrupted,
                                        const std::function<void()>& between_live_slices) {
  for (;;) {
    if (m_.stopped()) return {DebugStop::Why::ended};
    give_inputs_here();
    std::optional<Machine::ReturnPoint> back;
    {
      Running r(*this);
      back = m_.enter_due_interrupt();
    }
    if (!back) break;
    // Back where it was interrupted: that instruction, in that mode, with that stack.
    const bool own = !m_.has_breakpoint(back->pc);
    if (own) m_.add_breakpoint(back->pc);
    DebugStop stop;
    for (;;) {
      stop = resume(slice, interrupted, between_live_slices);
      if (stop.why != DebugStop::Why::breakpoint || m_.pc() != back->pc) break;
      if ((m_.cpsr() & 0x1F) == back->mode && m_.reg(13) == back->sp) {
        stop.why = DebugStop::Why::step;  // returned
        break;
      }
      if (!own) break;  // the debugger's own breakpoint there, reached in another visit
    }
    if (own) m_.remove_breakpoint(back->pc);
    if (stop.why != DebugStop::Why::step) return stop;
  }
  return step();
}

DebugStop History::resume(Cycles slice, const std::function<bool()>& interrupted,
                          const std::function<void()>& between_live_slices) {
  const uint64_t from = m_.counters().instructions;
  m_.clear_watch_hits();
  m_.set_watch_stops(true);
  for (;;) {
    if (m_.stopped()) return {DebugStop::Why::ended};
    bool hit = false;  // by a run of this turn (a turn that only gives an input runs nothing)
    if (past_) {
      // Up to the next recorded input or the present, a slice at a time.
      const Entry* e = next_input();
      const Moment to = e ? e->at : present_;
      Running r(*this);
      const uint64_t before = m_.counters().instructions;
      if (before < to.instructions) {
        m_.run_to_instruction(to.instructions, slice, true);
        hit = m_.breakpoint_hit();
        finish_moment(to, hit || m_.watch_hits().count);
        if (arrived_at_breakpoint(before)) {
          m_.hold();
          if (!(now() < present_)) past_ = false;
          return {DebugStop::Why::breakpoint};
        }
      }
      if (m_.counters().instructions == to.instructions && !hit && !m_.watch_hits().count) {
        if (to.done && m_.work_due()) m_.do_due_work();
        if (e) {
          board_.redo(e->input);
          given_++;
        }
        if (!(now() < present_)) past_ = false;
      }
    } else {
      {
        Running r(*this);
        m_.run_for(slice);
        hit = m_.breakpoint_hit();
      }
      if (between_live_slices) between_live_slices();
      checkpoint(false);
    }
    if (m_.stopped()) return {DebugStop::Why::ended};
    if (m_.watch_hits().count) return stop_for_watch(*m_.watch_hits().first, from);
    if (hit) {
      note_live_stop();
      return {DebugStop::Why::breakpoint};
    }
    if (interrupted && interrupted()) {
      note_live_stop();
      return {DebugStop::Why::interrupted};
    }
  }
}

// The run stopped at the end of the block that made a watchpoint's access: back to just before
// the instruction that made it (the first after `after`).
DebugStop History::stop_for_watch(const Machine::WatchHit& hit, uint64_t after) {
  note_live_stop();
  const std::optional<uint64_t> by = find_access(hit, after, hit.to, false);
  DebugStop stop{DebugStop::Why::watch, hit.kind, hit.addr};
  if (!by) return stop;  // (the access lies before the history: stay where the run stopped)
  go_back_to({*by - 1, inputs_by(*by - 1), true, 0});
  return stop;
}

// Runs a block that made a watchpoint's access again, one instruction at a time from its start
// (or from `after` on), up to `until`: the count after the instruction that made the first (or
// the last) access. Leaves the board there.
std::optional<uint64_t> History::find_access(const Machine::WatchHit& hit, uint64_t after,
                                             uint64_t until, bool last) {
  const uint64_t from = std::max(hit.from, after);
  const Moment start{from, inputs_by(from), true, 0};
  if (start < checkpoints_.front().at) return std::nullopt;
  go_back_to(start);
  std::optional<uint64_t> by;
  Running r(*this);
  m_.set_watch_stops(false);
  m_.clear_watch_hits();
  uint64_t seen = 0;
  for (uint64_t n = from + 1; n <= until && !m_.stopped(); n++) {
    advance({n, inputs_by(n - 1), false, 0});
    if (m_.watch_hits().count == seen) continue;
    seen = m_.watch_hits().count;
    by = m_.counters().instructions;
    if (!last) break;
  }
  m_.set_watch_stops(true);
  return by;
}

// ---- backward -------------------------------------------------------------------------------

DebugStop History::reverse_step() {
  const Moment here = now();
  const Moment& start = checkpoints_.front().at;
  if (!(start < here)) return {DebugStop::Why::history_start};
  if (here.instructions == 0 || here.instructions - 1 < start.instructions) {
    go_back_to(start);
    return {DebugStop::Why::history_start};
  }
  const uint64_t before = here.instructions - 1;
  go_back_to({before, inputs_by(before), true, 0});
  return {DebugStop::Why::step};
}

DebugStop History::reverse_resume(const std::function<bool()>& interrupted) {
  const Moment here = now();
  Found found;
  // Interval by interval back from here: each checkpoint to the next one (or to here).
  auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), here,
                             [](const Moment& a, const Checkpoint& c) { return a < c.at; });
  Moment to = here;
  while (it != checkpoints_.begin()) {
    --it;
    const Checkpoint& from = *it;
    if (!scan(from, to, here, found, interrupted)) {
      restore(from);
      return {DebugStop::Why::interrupted};
    }
    if (found.stop.why != DebugStop::Why::history_start) {
      go_back_to(found.at);
      return found.stop;
    }
    to = from.at;
  }
  go_back_to(checkpoints_.front().at);
  return {DebugStop::Why::history_start};
}

// Runs from a checkpoint to `to` as a forward run would, noting the last breakpoint it would
// have stopped at before `here` and the last access a watchpoint sees up to `here`. False when
// interrupted.
bool History::scan(const Checkpoint& from, const Moment& to, const Moment& here, Found& found,
                   const std::function<bool()>& interrupted) {
  restore(from);
  found = {};
  found.stop.why = DebugStop::Why::history_start;
  std::optional<Moment> breakpoint;
  m_.set_watch_stops(false);
  m_.clear_watch_hits();
  auto note_breakpoint = [&] {
    const Moment at = now();
    if (at.instructions < here.instructions) breakpoint = at;
  };
  // A forward run that came here would stop before a breakpoint where the checkpoint stands.
  if (m_.has_breakpoint(m_.pc()) && !m_.work_due()) note_breakpoint();
  while (!m_.stopped() && now() < to) {
    const Entry* e = next_input();
    const Moment next = e && e->at < to ? e->at : to;
    const uint64_t before = m_.counters().instructions;
    bool hit = false;
    if (before < next.instructions) {
      Running r(*this);
      m_.run_to_instruction(next.instructions, kLookEvery, true);
      hit = m_.breakpoint_hit();
    }
    if (hit) {
      note_breakpoint();
      continue;
    }
    {
      Running r(*this);
      finish_moment(next, false);
    }
    if (arrived_at_breakpoint(before)) note_breakpoint();
    if (m_.counters().instructions < next.instructions) {
      if (interrupted && interrupted()) return false;
      continue;
    }
    if (e && e->at < to) {
      board_.redo(e->input);
      given_++;
    } else {
      break;
    }
  }
  std::optional<Machine::WatchHit> hit = m_.watch_hits().last;
  m_.set_watch_stops(true);
  std::optional<uint64_t> access;
  if (hit) access = find_access(*hit, 0, std::min(hit->to, here.instructions), true);
  // The later of the two: a breakpoint at n comes after an access by instruction n.
  if (breakpoint && (!access || breakpoint->instructions >= *access)) {
    found.at = *breakpoint;
    found.stop = {DebugStop::Why::breakpoint};
  } else if (access) {
    found.at = {*access, inputs_by(*access), true, 0};
    found.stop = {DebugStop::Why::watch, hit->kind, hit->addr};
  }
  return true;
}

}  // namespace velmora::emu
