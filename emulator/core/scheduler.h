// emulator/core/scheduler.h: timed device events on the cycle counter.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "emulator/core/time.h"

namespace velmora::emu {

using EventId = uint64_t;

// How long before the board's time an event may still wait in a saved state: a run that
// stopped inside a block, or a step that ended at a block's end, has not yet handled the
// events that fell due in that block (at most 1,024 instructions of 8 cycles).
constexpr Cycles kMaxLateEvent = 8192;

// Events run in the order of their time, and those of equal time in the order they were
// scheduled, so a run is the same every time. A callback is told the time it was scheduled
// for (the cycle counter may already be a little past it: events run between instructions).
class Scheduler {
 public:
  using Callback = std::function<void(Cycles when)>;

  Cycles now() const { return now_; }
  // The machine moves time on; nothing else does.
  void set_now(Cycles t) { now_ = t; }
  Cycles& now_ref() { return now_; }

  // `owner` names who scheduled the event (a device's name), for messages about it; it must
  // outlive the event.
  EventId schedule_at(Cycles when, Callback cb, const char* owner = nullptr);
  EventId schedule_in(Cycles delay, Callback cb, const char* owner = nullptr) {
    return schedule_at(now_ + delay, std::move(cb), owner);
  }
  // Cancelling an event that already ran or was never scheduled does nothing.
  void cancel(EventId& id);
  bool pending(EventId id) const { return id != 0 && index_.count(id) != 0; }
  // The cycle a pending event is due at.
  std::optional<Cycles> due(EventId id) const;

  // Saving and restoring the board. An event's id is its sequence number, which orders events
  // of equal time; a restored event gets back the id it was saved with.
  struct Pending {
    EventId id;
    Cycles when;
    const char* owner;
  };
  std::vector<Pending> pending_events() const;
  uint64_t sequence() const { return seq_; }
  // Drops every pending event and sets the time and the sequence counter, before the owners
  // of the saved events re-create them (restore_event).
  void restart(Cycles now, uint64_t sequence);
  void restore_event(Cycles when, EventId id, Callback cb, const char* owner);

  Cycles next_time() const { return events_.empty() ? kNever : events_.begin()->first.first; }
  // Runs every event due at the current time, including those that due events schedule.
  // Returns the number of events run.
  unsigned run_due();

 private:
  using Key = std::pair<Cycles, uint64_t>;
  Cycles now_ = 0;
  uint64_t seq_ = 0;
  struct Event {
    EventId id;
    Callback cb;
    const char* owner;
  };
  std::map<Key, Event> events_;
  std::unordered_map<EventId, Key> index_;
};

}  // namespace velmora::emu
