// emulator/frontend/phone.h: the virtual phone as a person meets it, apart from any drawing:
// what it shows (the glass, the console lines, a status) and what a person does with it (keys,
// the charger, a brown-out). The terminal view draws it; a browser page can be a second
// frontend over the same calls.
//
//   Phone phone(board);
//   phone.tap(PhoneKey::KEY_5);              // down now, up a moment later
//   phone.run(10_ms);
//   PhoneView v = phone.view();              // glass, new console lines, status
#pragma once
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/devices/battery.h"
#include "emulator/devices/glass.h"
#include "emulator/devices/keypad.h"
#include "emulator/link/console_lines.h"

namespace velmora::emu {

struct PhoneStatus {
  Cycles time = 0;              // virtual time since power-on
  std::optional<double> speed;  // virtual seconds per wall second, once measured
  int battery_mv = 0;
  bool charger_plugged = false;
  bool on = true;              // false once the phone has switched itself off
  std::vector<PhoneKey> held;  // keys held down on purpose (not taps)
};

// What a frontend draws, taken after each slice of time.
struct PhoneView {
  Glass glass;
  // Whole lines since the last view: the console text of channel 10, and the plain text of
  // the IrDA UART (where exceptions are reported) marked "[irda] ".
  std::vector<std::string> new_console_lines;
  PhoneStatus status;
};

enum class Input : uint8_t { press, release };

class Phone {
 public:
  // How long a tap holds its key down: long enough for the keypad scanner, which needs a
  // full scan of six 10 ms ticks to see a key, far shorter than the power key's hold to
  // switch off (about 0.6 s after the press is reported).
  static constexpr Cycles kTapHold = 200_ms;

  explicit Phone(Board& board);

  // Runs the board for a slice of virtual time, releasing tapped keys on time; sooner when
  // the run gives control back for its wall time (Machine::Options::yield_after). False once
  // the board has stopped (switched off, or a fault: see stop_report()).
  bool run(Cycles span);
  bool stopped() const { return board_.stopped(); }
  const StopReport& stop_report() const { return board_.stop_report(); }

  // What the phone shows now; the console lines are those completed since the last call.
  PhoneView view();

  // A key pressed or released for as long as the person wants; a release also ends a tap.
  void key(PhoneKey key, Input input);
  // A key a person lets go (a mouse button or a finger lifted): up now, or, when it went down
  // less than kTapHold ago, kTapHold after it went down, as a tap: a click is shorter than
  // the keypad scanner can see.
  void let_go(PhoneKey key);
  // A key down now and up kTapHold later. A tap of a key already down by a tap moves its
  // release on (so a keyboard's auto-repeat keeps it down); a held key stays held.
  void tap(PhoneKey key);
  bool held(PhoneKey key) const;  // down on purpose, not by a tap
  bool down(PhoneKey key) const { return down_[index(key)]; }

  void plug_charger(int mv = BatteryModel::kDefaultChargerMv) { board_.plug_charger(mv); }
  void unplug_charger() { board_.unplug_charger(); }
  bool charger_plugged() const { return board_.charger_plugged(); }
  void set_battery_mv(int mv) { board_.set_battery_mv(mv); }
  void brown_out() { board_.brown_out(); }
  // A line typed on the serial console: one frame on channel 10. False, and nothing sent,
  // while the serial line still has more than kConsoleBacklog bytes of earlier input to
  // deliver (at 115200 baud a byte takes 87 us): a person never types that fast.
  static constexpr size_t kConsoleBacklog = 4096;
  bool send_console_line(const std::string& line);

  Board& board() { return board_; }

 private:
  static constexpr size_t kKeys = kPhoneKeys;
  static size_t index(PhoneKey key) { return size_t(key); }
  void release_due_taps();
  void take_console_lines(std::vector<std::string>& out);
  // The glass, made again only when the LCD has changed what it may show (a view taken after
  // every slice of a fast run would spend a tenth of its time making the same picture).
  const Glass& glass();
  void measure_speed();

  Board& board_;
  std::array<bool, kKeys> down_{};
  std::array<std::optional<Cycles>, kKeys> tap_release_{};  // none: held, or up
  std::array<Cycles, kKeys> down_since_{};
  size_t console_cursor_ = 0;  // counted from the first byte the UART sent
  uint64_t irda_cursor_ = 0;
  ConsoleLines console_lines_, irda_lines_;
  Glass glass_;
  std::optional<uint64_t> glass_changes_;
  using Clock = std::chrono::steady_clock;
  Clock::time_point speed_wall_ = Clock::now();
  Cycles speed_virtual_ = 0;
  std::optional<double> speed_;
};

// How a view runs the phone, whichever it is (the terminal's, the page's): in slices up to a
// time limit, each ending at the next cycle a replay's input needs, with the UARTs' host ends
// served after each; a signal handler's flag ends it.
struct PhoneRun {
  Cycles slice = 10_ms;                  // virtual time between looks at the person's input
  std::optional<Cycles> limit;           // end after this much virtual time
  std::function<void()> between_slices;  // host input of the UARTs (and a script)
  std::function<Cycles()> next_stop;     // a cycle a slice must end at (a replay's next input)
  bool watch_only = false;               // a replay: the person only watches (each view says how)
  const volatile std::sig_atomic_t* interrupted = nullptr;  // set from a signal handler

  bool interrupted_now() const { return interrupted && *interrupted; }
  // The time limit reached, counted from `start`.
  bool limit_reached(Cycles start, Cycles now) const { return limit && now - start >= *limit; }
  // One slice of the phone (the run began at `start`), then the host ends.
  void run_slice(Phone& phone, Cycles start) const;
};

}  // namespace velmora::emu
