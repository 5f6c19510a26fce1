// emulator/frontend/web_view.h: the phone on a page in a browser, the board's side. The board
// runs on this thread and owns the Phone; pages reach it only through a PageLink (the web
// server's, which serves them on a thread of its own), so no page can slow the board.
//
//   WebServer server(...);                    // a PageLink
//   run_web_view(phone, server, WebRun{});    // until a signal, the time limit or a stop
#pragma once
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/frontend/phone.h"
#include "emulator/frontend/web_protocol.h"

namespace velmora::emu {

// What the board publishes for its pages after a slice; each page gets the newest of it.
struct PageUpdate {
  std::optional<Glass> glass;         // when it changed
  std::optional<std::string> status;  // status_message()
  std::vector<std::string> console;   // console_line_json() or console_note_json(), in order
  std::optional<std::string> end;     // end_message(): the run is over
};

// Between the board's loop and its pages.
class PageLink {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~PageLink() = default;
  // The pages' commands since the last call, oldest first.
  virtual std::vector<PageCommand> take_commands() = 0;
  // Returns when a command has come or at `until`, whichever is first.
  virtual void wait_for_command(Clock::time_point until) = 0;
  // Never waits for a page.
  virtual void publish(PageUpdate update) = 0;
};

// A replay (watch_only): the pages may pause, resume and set the speed only.
struct WebRun : PhoneRun {
  bool paused = false;         // at the start
  Pace pace = Pace::realtime;  // at the start
};
enum class WebEnd : uint8_t { interrupted, time_limit, stopped };

// Runs the phone for its pages until a signal comes, the time limit is reached or the board
// stops; the pages' commands act between slices. The last update carries the end.
WebEnd run_web_view(Phone& phone, PageLink& link, const WebRun& run);

}  // namespace velmora::emu
