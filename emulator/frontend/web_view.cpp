// emulator/frontend/web_view.cpp
#include "emulator/frontend/web_view.h"

#include <cstdio>

#include "emulator/core/wall_clock.h"

namespace velmora::emu {
namespace {

// Glass and status go to the pages at most this often (console lines at once).
constexpr std::chrono::milliseconds kUpdateEvery{20};
// How often a paused board looks at the clock (a command wakes it at once).
constexpr std::chrono::milliseconds kPausedWait{100};

std::string seconds_text(Cycles t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f s", to_seconds(t));
  return buf;
}

const char* pace_words(Pace p) {
  switch (p) {
    case Pace::realtime:
      return "real time";
    case Pace::ten_times:
      return "10x real time";
    case Pace::unpaced:
      return "as fast as it goes";
  }
  return "";
}

// Each pass of run takes the pages' commands, runs at most one slice, publishes what there is to
// show and then waits. Between passes, due_ holds the wall time of the next slice and notes_ the
// lines waiting for the next publish. All of it happens on the caller's thread.
class WebLoop {
 public:
  WebLoop(Phone& phone, PageLink& link, const WebRun& run)
      : phone_(phone), link_(link), run_(run), paused_(run.paused), start_(phone.board().now()) {
    set_pace(run.pace);
  }

  WebEnd run() {
    for (;;) {
      bool acted = false;
      // The |= calls act for each command even after one has returned true; a short-circuiting ||
      // would skip the rest.
      for (const PageCommand& c : link_.take_commands()) acted |= act(c);
      if (run_.interrupted_now()) return end(WebEnd::interrupted, "interrupted");
      if (!phone_.stopped() && !paused_ && Clock::now() >= due_) {
        // The limit is measured in board time from start_ and tested just before a slice, so a
        // paused board does not run into it.
        if (run_.limit_reached(start_, phone_.board().now()))
          return end(WebEnd::time_limit, "the time limit was reached");
        slice();
      }
      publish(acted);  // what a command changed shows at once
      // Checked after publish, so what the last slice printed goes out before the end. A board
      // that was already stopped gets here without running a slice.
      if (phone_.stopped()) {
        const StopReport& r = phone_.stop_report();
        return end(WebEnd::stopped,
                   r.kind == StopKind::Halted ? r.message : "stopped: " + r.message);
      }
      // Unpaced, the loop goes straight into its next pass. Otherwise a command may cut the wait
      // short, and the due_ test above keeps the next slice from starting early.
      if (paused_)
        link_.wait_for_command(Clock::now() + kPausedWait);
      else if (pace_ != Pace::unpaced)
        link_.wait_for_command(due_);
    }
  }

 private:
  using Clock = PageLink::Clock;

  void slice() {
    run_.run_slice(phone_, start_);
    if (pace_ != Pace::unpaced) due_ = pacer_.due(phone_.board().now());
  }

  // False when the command did nothing.
  bool act(const PageCommand& c) {
    if (phone_.stopped()) return false;
    using K = PageCommand::Kind;
    // Played back, the phone takes its inputs from the recording: the pages only watch.
    bool watching = c.kind == K::pause || c.kind == K::resume || c.kind == K::speed;
    if (run_.watch_only && !watching) return false;
    switch (c.kind) {
      case K::key_down:
        phone_.key(c.key, Input::press);
        break;
      case K::key_up:
        phone_.let_go(c.key);
        break;
      case K::plug_charger:
        // Two pages may both ask for this: the second finds the charger plugged in, adds no note
        // and forces no update.
        if (phone_.charger_plugged()) return false;
        phone_.plug_charger();
        note("charger plugged in (" + std::to_string(BatteryModel::kDefaultChargerMv) + " mV)");
        break;
      case K::unplug_charger:
        if (!phone_.charger_plugged()) return false;
        phone_.unplug_charger();
        note("charger unplugged");
        break;
      case K::battery:
        phone_.set_battery_mv(c.millivolts);
        note("battery set to " + std::to_string(c.millivolts) + " mV");
        break;
      case K::brown_out:
        phone_.brown_out();
        note("brown-out raised");
        break;
      case K::pause:
        if (paused_) return false;
        paused_ = true;
        note("paused at " + seconds_text(phone_.board().now()));
        break;
      case K::resume:
        if (!paused_) return false;
        paused_ = false;
        // The pace stays the same; the call gives the pacer its rate anew and makes the next slice
        // due now.
        set_pace(pace_);
        note("resumed");
        break;
      case K::speed:
        if (c.pace == pace_) return false;
        set_pace(c.pace);
        note(std::string("speed: ") + pace_words(pace_));
        break;
      case K::line:
        if (phone_.send_console_line(c.text))
          note("sent on channel 10: '" + c.text + "'");
        else
          note("not sent: the serial line is still busy with earlier lines");
        break;
    }
    return true;
  }

  // Leaves paused_ alone, so the speed can change during a pause. Unpaced, slice never moves due_
  // on, so the time set here stays in the past and each pass may run a slice.
  void set_pace(Pace p) {
    pace_ = p;
    if (p != Pace::unpaced) pacer_.set_rate(pace_rate(p));
    due_ = Clock::now();
  }

  void note(const std::string& text) { notes_.push_back(console_note_json("» " + text)); }

  // The newest view: console lines and notes at once, glass and status when they changed and
  // not more often than kUpdateEvery; everything when forced.
  void publish(bool force) {
    PhoneView v = phone_.view();
    PageUpdate u;
    for (const auto& line : v.new_console_lines) u.console.push_back(console_line_json(line));
    for (auto& n : notes_) u.console.push_back(std::move(n));
    notes_.clear();
    auto now = Clock::now();
    // With an update at 100 ms, a call at 115 ms sends console lines only and one at 120 ms looks
    // at the glass again. A change seen at 115 ms is not lost, because sent_glass_ still holds the
    // old picture.
    bool due = force || now - last_update_ >= kUpdateEvery;
    if (due) {
      // Even a forced update leaves out a glass that was already sent; only the status is
      // repeated.
      if (!sent_glass_ || !(*sent_glass_ == v.glass)) {
        u.glass = v.glass;
        sent_glass_ = v.glass;
      }
      // The wall clock in the status always moves: the rest says whether it changed.
      std::string shown = status_message(v.status, paused_, pace_, 0);
      if (force || shown != sent_status_) {
        double wall = std::chrono::duration<double>(now - wall_start_).count();
        u.status = status_message(v.status, paused_, pace_, wall);
        // Keeps the text made with wall time 0, not the one sent; comparing against the sent one
        // would find a difference nearly every time.
        sent_status_ = std::move(shown);
      }
      last_update_ = now;
    }
    if (u.glass || u.status || !u.console.empty()) link_.publish(std::move(u));
  }

  WebEnd end(WebEnd how, const std::string& why) {
    // Flushes the remaining notes and the final glass and status first, so that the end message
    // comes after them in an update of its own.
    publish(true);
    PageUpdate u;
    u.end = end_message(why);
    link_.publish(std::move(u));
    return how;
  }

  Phone& phone_;
  PageLink& link_;
  const WebRun& run_;
  bool paused_;
  Pace pace_ = Pace::realtime;
  Cycles start_;
  WallClockPacer pacer_;
  Clock::time_point due_ = Clock::now();
  Clock::time_point wall_start_ = Clock::now();
  Clock::time_point last_update_{};
  std::vector<std::string> notes_;
  std::optional<Glass> sent_glass_;
  std::string sent_status_;
};

}  // namespace

WebEnd run_web_view(Phone& phone, PageLink& link, const WebRun& run) {
  return WebLoop(phone, link, run).run();
}

}  // namespace velmora::emu
