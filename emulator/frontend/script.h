// emulator/frontend/script.h: scripted input for the virtual board: what a person does to
// the phone, at virtual times, from a file (velmora-emu --script FILE) or from C++.
//
// A script file has one event a line: a virtual time since power-on ("1.5s", "200ms"), or
// "+SPAN" after the event before it, then the event. Times go forward. '#' starts a comment.
//
//   1s      press KEY_5
//   +200ms  release KEY_5
//   2s      plug-charger 5000mV           # the voltage may be left out: 5000mV
//   4s      unplug-charger
//   4.5s    battery 3550mV
//   5s      send 10 "hello\n"             # a frame: channel, then text (quoted: \n \" \\ \xNN)
//   5s      send-hex 5 01 ff              # ... or hex bytes
//   6s      screenshot start.png
//   7s      brown-out
//   8s      end
//
// From C++ the same events, each checked the same way:
//
//   Script s;
//   s.press(1_s, PhoneKey::KEY_5).release(1200_ms, PhoneKey::KEY_5).end(2_s);
//   ScriptPlayer(board, s).run();
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/board.h"
#include "emulator/devices/battery.h"
#include "emulator/devices/keypad.h"

namespace velmora::emu {

// What a script cannot do, naming where: "demo.script:4: unknown key 'KEY_X'".
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct ScriptEvent {
  enum class Kind : uint8_t {
    press,
    release,
    plug_charger,
    unplug_charger,
    battery,
    brown_out,
    send,
    screenshot,
    end,
  };
  Cycles at = 0;  // virtual time since power-on
  Kind kind = Kind::end;
  PhoneKey key = PhoneKey::KEY_0;  // press, release
  int mv = 0;                      // plug_charger, battery
  uint8_t dlci = 0;                // send
  std::vector<uint8_t> payload;    // send
  std::string path;                // screenshot
  std::string where;               // "demo.script:4", or "event 3" from C++
};

class Script {
 public:
  static constexpr int kMaxMillivolts = 10000;
  static constexpr size_t kMaxPayload = 255;

  // Reads script text; `name` (the file's) starts every error message.
  static Script parse(std::string_view text, const std::string& name);
  // Reads a script file (at most kMaxFile bytes: a person's script is a few hundred).
  static constexpr size_t kMaxFile = 16u << 20;
  static Script load(const std::string& path);

  // The events from C++: each at a virtual time since power-on, none before the one added
  // before it; a voltage of 0..kMaxMillivolts, a payload of at most kMaxPayload bytes.
  // ScriptError otherwise.
  Script& press(Cycles at, PhoneKey key);
  Script& release(Cycles at, PhoneKey key);
  Script& plug_charger(Cycles at, int mv = BatteryModel::kDefaultChargerMv);
  Script& unplug_charger(Cycles at);
  Script& set_battery(Cycles at, int mv);
  Script& brown_out(Cycles at);
  Script& send_frame(Cycles at, uint8_t dlci, std::vector<uint8_t> payload);
  Script& send_frame(Cycles at, uint8_t dlci, std::string_view text);
  Script& screenshot(Cycles at, std::string path);
  Script& end(Cycles at);
  // Any event; `where` names it in messages ("event N" when empty).
  Script& add(ScriptEvent e);

  // The events of both in time order, those of `a` first at the same time.
  static Script merged(const Script& a, const Script& b);

  const std::vector<ScriptEvent>& events() const { return events_; }

 private:
  std::vector<ScriptEvent> events_;
};

// Plays a script on a board: every event acts once the board's virtual time has reached it.
class ScriptPlayer {
 public:
  struct Options {
    unsigned screenshot_scale = 4;  // picture pixels per glass pixel, each way
  };

  // ScriptError when an event lies before the board's time now (in the past).
  ScriptPlayer(Board& board, Script script, Options opts);
  ScriptPlayer(Board& board, Script script) : ScriptPlayer(board, std::move(script), Options{}) {}

  // When the next event is due; kNever when none is left or the script has ended.
  Cycles next_at() const;
  // Performs every event due by now, in order. ScriptError, naming the event, when one cannot
  // be done (a screenshot that cannot be written).
  void act_due();
  // An "end" event has acted: the run is over.
  bool ended() const { return ended_; }

  // Runs the board through the script: to its end event, or past its last event. False when
  // the board stopped first (a fault or a switch-off: see board.stop_report()).
  bool run();

 private:
  void act(const ScriptEvent& e);

  Board& board_;
  Script script_;
  Options opts_;
  size_t next_ = 0;
  bool ended_ = false;
};

}  // namespace velmora::emu
