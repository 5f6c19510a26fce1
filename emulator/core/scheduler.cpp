// emulator/core/scheduler.cpp
#include "emulator/core/scheduler.h"

namespace velmora::emu {

EventId Scheduler::schedule_at(Cycles when, Callback cb) {
  EventId id = ++seq_;
  Key key{when, id};
  events_.emplace(key, std::make_pair(id, std::move(cb)));
  index_.emplace(id, key);
  return id;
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
    auto node = events_.extract(events_.begin());
    index_.erase(node.mapped().first);
    node.mapped().second(node.key().first);
    ran++;
  }
  return ran;
}

}  // namespace velmora::emu
