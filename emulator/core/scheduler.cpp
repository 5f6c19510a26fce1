// emulator/core/scheduler.cpp
#include "emulator/core/scheduler.h"

namespace velmora::emu {

// Keeps pending events in order of cycle, then id, with an index from id to key so that one can be
// found or cancelled by id; events due at the same cycle run in the order they were scheduled.
EventId Scheduler::schedule_at(Cycles when, Callback cb, const char* owner) {
  EventId id = ++seq_;
  Key key{when, id};
  events_.emplace(key, Event{id, std::move(cb), owner});
  index_.emplace(id, key);
  return id;
}

std::optional<Cycles> Scheduler::due(EventId id) const {
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second.first;
}

std::vector<Scheduler::Pending> Scheduler::pending_events() const {
  std::vector<Pending> out;
  out.reserve(events_.size());
  for (const auto& [key, e] : events_) out.push_back({e.id, key.first, e.owner});
  return out;
}

void Scheduler::restart(Cycles now, uint64_t sequence) {
  events_.clear();
  index_.clear();
  now_ = now;
  seq_ = sequence;
}

// Keeps the saved id, and so the order among ties; seq_ is left alone, so restart() must already
// have set it no lower than this id.
void Scheduler::restore_event(Cycles when, EventId id, Callback cb, const char* owner) {
  Key key{when, id};
  events_.emplace(key, Event{id, std::move(cb), owner});
  index_.emplace(id, key);
}

void Scheduler::cancel(EventId& id) {
  auto it = index_.find(id);
  if (it != index_.end()) {
    events_.erase(it->second);
    index_.erase(it);
  }
  id = 0;
}

unsigned Scheduler::run_due() {
  unsigned ran = 0;
  while (!events_.empty() && events_.begin()->first.first <= now_) {
    // Out of both maps before its callback runs, which may then schedule or cancel events, even
    // its own id.
    auto node = events_.extract(events_.begin());
    index_.erase(node.mapped().id);
    node.mapped().cb(node.key().first);
    ran++;
  }
  return ran;
}

}  // namespace velmora::emu
