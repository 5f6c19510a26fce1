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
// A script that judges (a scenario) adds expectations and faults on purpose, and may start
// from a snapshot (its first line; its times then count from the snapshot's moment):
//
//   restore booted.snap                                           # beside the file
//   0s      wait-for console "entering interrupt loop" within 5s  # later +SPANs count from
//   +0      never console "unable to allocate"                    # the moment it showed
//   +10ms   send 128 "ping"
//   +0      expect frame 128 "ping" within 100ms                  # or hex bytes: 70 69 6e 67
//   +0      expect console /key=[0-9]+ pressed/ within 1s         # text, or /a regex/
//   1s      expect glass start.png                                # or .pbm, beside the file
//   2s      fault serial-bit-errors 0.001                         # faults from now on ...
//   5s      fault none                                            # ... to here
//   6s      expect on                                             # still running
//   6s      expect no-fault                                       # none to the end of the run
//   7s      brown-out
//   +0      expect off within 100ms
//
// From C++ the same events, each checked the same way:
//
//   Script s;
//   s.press(1_s, PhoneKey::KEY_5).release(1200_ms, PhoneKey::KEY_5).end(2_s);
//   ScriptPlayer(board, s).run();
//   ScriptPlayer p(board, Script::load("boot.scn")); p.run(); p.judgement().verdict;
#pragma once
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/board.h"
#include "emulator/devices/battery.h"
#include "emulator/devices/keypad.h"
#include "emulator/state/state_file.h"
#include "emulator/testbench/fault_plan.h"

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
    // Judging.
    expect_console,    // text (or a regex) on the console within a span
    wait_for_console,  // the same, and later relative times count from the moment it showed
    never_console,     // the text never shows from here to the end of the run
    expect_frame,      // a frame on a channel with a payload within a span
    expect_glass,      // the glass is a stored picture
    expect_off,        // switched off within a span
    expect_on,         // still running
    expect_no_fault,   // no fault stops the board from here to the end of the run
    // Faults on purpose.
    fault,       // from now on
    end_faults,  // "fault none"
    // The board as a snapshot left it: the first line, and the moment later times count from.
    restore,
  };
  Cycles at = 0;  // virtual time since power-on
  Kind kind = Kind::end;
  PhoneKey key = PhoneKey::KEY_0;  // press, release
  int mv = 0;                      // plug_charger, battery
  uint8_t dlci = 0;                // send
  std::vector<uint8_t> payload;    // send
  std::string path;                // screenshot, expect_glass (the golden picture)
  std::string where;               // "demo.script:4", or "event 3" from C++
  // Judging: the span it has (expect_console, wait_for_console, expect_frame, expect_off),
  // the console text or regex, and the golden picture as it was read.
  Cycles within = 0;
  std::string text;
  bool regex = false;
  std::shared_ptr<const Glass> golden;
  // A time given as +SPAN after a wait-for (or after an event that counts from one) counts
  // from the moment the wait-for saw its text; `at` is then the earliest it can be.
  bool after_wait = false;
  Fault fault;  // fault
  std::shared_ptr<const StateFile> snapshot;  // restore (path: its file), read as the script is

  bool judges() const;  // an expectation, which a scenario's verdict counts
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
  // Judging (see the file's head). A golden picture is read at once (ScriptError when it
  // cannot be, or is not a picture of the glass).
  Script& expect_console(Cycles at, std::string text, Cycles within, bool regex = false);
  Script& wait_for_console(Cycles at, std::string text, Cycles within, bool regex = false);
  Script& never_console(Cycles at, std::string text, bool regex = false);
  Script& expect_frame(Cycles at, uint8_t dlci, std::vector<uint8_t> payload, Cycles within);
  Script& expect_glass(Cycles at, const std::string& picture);
  Script& expect_off(Cycles at, Cycles within);
  Script& expect_on(Cycles at);
  Script& expect_no_fault(Cycles at);
  Script& fault(Cycles at, const Fault& f);
  Script& end_faults(Cycles at);
  // Starts from a snapshot (the first event only); read at once, ScriptError when it cannot be.
  Script& restore(const std::string& snapshot);
  // The snapshot the script starts from, or null.
  const StateFile* starts_from() const;
  // Any event; `where` names it in messages ("event N" when empty).
  Script& add(ScriptEvent e);

  // The events of both in time order, those of `a` first at the same time.
  static Script merged(const Script& a, const Script& b);

  const std::vector<ScriptEvent>& events() const { return events_; }
  // Whether any event is an expectation.
  bool judges() const;

 private:
  std::vector<ScriptEvent> events_;
};

// What became of one expectation.
struct Outcome {
  enum class State : uint8_t { pending, held, failed, undecided };
  State state = State::pending;
  std::string where;    // "boot.scn:4"
  std::string what;     // "expect console \"abc\" within 2 s"
  std::string message;  // why it failed or was not decided (with where), empty when it held
  Cycles decided = 0;   // when
};

// A script's verdict, in the exit statuses of velmora-emu.
enum class Verdict : uint8_t { passed = 0, failed = 1, fault = 3, undecided = 4 };
const char* verdict_name(Verdict v);  // "passed", "failed", "fault", "not decided"

struct Judgement {
  Verdict verdict = Verdict::passed;
  std::string message;            // the first failure (or the fault, or what was not decided)
  std::vector<Outcome> outcomes;  // every expectation, in the script's order
};

// Plays a script on a board: every event acts once the board's virtual time has reached it,
// and every expectation is judged, the first one that fails ending the run.
class ScriptPlayer {
 public:
  struct Options {
    unsigned screenshot_scale = 4;  // picture pixels per glass pixel, each way
  };

  // ScriptError when an event lies before the board's time now (in the past), or when the
  // script's snapshot cannot be restored on this board (another image, another make of board).
  // A script that starts from a snapshot restores it on the board here.
  ScriptPlayer(Board& board, Script script, Options opts);
  ScriptPlayer(Board& board, Script script) : ScriptPlayer(board, std::move(script), Options{}) {}

  // When the next event is due, or the next expectation's time runs out; kNever when none is
  // left or the script has ended.
  Cycles next_at() const;
  // Judges what the board shows now, then performs every event due by now, in order.
  // ScriptError, naming the event, when one cannot be done (a screenshot that cannot be
  // written, a fault the board refuses).
  void act_due();
  // An "end" event has acted, or an expectation has failed: the run is over.
  bool ended() const { return ended_; }
  // Every event has acted and no expectation waits: a script that judges is over.
  bool finished() const;

  // Runs the board for up to `span` of virtual time (kNever: without end), ending early at the
  // next event or deadline and as soon as something that an expectation waits for shows, then
  // acts on what is due.
  void advance(Cycles span);
  // Runs the board through the script: to its end event, past its last event, or (a script
  // that judges) until every expectation is decided. False when the board stopped first (a
  // fault or a switch-off: see board.stop_report()).
  bool run();

  // The verdict so far; after the run, with what could not be decided.
  Judgement judgement() const;

 private:
  // An expectation waiting for its text, frame or switch-off, or watching to the end.
  struct Watch {
    size_t event;
    size_t outcome;
    Cycles deadline;  // kNever: to the end of the run
    size_t from = 0;  // never: the console position at its line
    bool done = false;
  };
  void act(const ScriptEvent& e);
  Cycles due(const ScriptEvent& e) const;
  void watch(const ScriptEvent& e, size_t outcome);
  bool judge_watches();   // true when one was decided
  bool waiting() const;   // a wait-for holds the events after it back
  bool watching() const;  // an expectation waits for the console or a frame
  bool something_new() const;
  void decide(size_t outcome, Outcome::State state, std::string message = {});
  void judge_glass(const ScriptEvent& e, size_t outcome);
  void after_the_board_stopped();

  Board& board_;
  Script script_;
  Options opts_;
  size_t next_ = 0;
  bool ended_ = false;
  // Judging.
  std::vector<Outcome> outcomes_;
  std::vector<size_t> outcome_of_;  // by event index (SIZE_MAX for events that do not judge)
  std::vector<Watch> watches_;
  size_t console_cursor_ = 0;  // past the last match
  size_t frame_cursor_ = 0;    // past the last matched frame
  Cycles wait_shift_ = 0;      // how much later than its line the last wait-for saw its text
  Cycles origin_ = 0;          // what the script's times count from: power-on, or a snapshot
  mutable size_t seen_console_ = 0, seen_frames_ = 0;
  bool stop_judged_ = false;
};

}  // namespace velmora::emu
