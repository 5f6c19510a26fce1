// emulator/frontend/web_protocol.h: what the phone's page and the board say to each other over
// the page's WebSocket, apart from any transport.
//
// The page sends short text commands, one a message (anything else is dropped):
//   key KEY_5 down        key KEY_5 up       (a key pressed, let go)
//   charger plug          charger unplug
//   battery 3700          (millivolts, 0 to 10000)
//   brown-out
//   pause                 resume
//   speed realtime        speed 10x          speed max
//   line TEXT             (a line for channel 10: 1 to 255 bytes, no control characters)
// The board sends JSON text messages, each an object with a "type": "hello" (first: the
// glass's size and colours, the keyboard's bindings), "status", "console" (new lines) and
// "end" (the run is over); and the glass as a binary message of kGlassBytes bytes: 96 x 65
// pixels row by row, eight a byte, the first in the top bit, 1 dark.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/devices/glass.h"
#include "emulator/devices/keypad.h"
#include "emulator/frontend/phone.h"

namespace velmora::emu {

// How fast virtual time runs against the wall clock.
enum class Pace : uint8_t { realtime, ten_times, unpaced };
// "realtime", "10x", "max"
const char* pace_name(Pace pace);
double pace_rate(Pace pace);  // virtual seconds a wall second (unpaced: 0, no pacing)

struct PageCommand {
  enum class Kind : uint8_t {
    key_down,
    key_up,
    plug_charger,
    unplug_charger,
    battery,
    brown_out,
    pause,
    resume,
    speed,
    line,
  };
  Kind kind = Kind::pause;
  PhoneKey key = PhoneKey::KEY_0;  // key_down, key_up
  int millivolts = 0;              // battery
  Pace pace = Pace::realtime;      // speed
  std::string text;                // line
  bool operator==(const PageCommand&) const = default;
};

constexpr size_t kMaxPageMessage = 512;  // longer messages are dropped as they are read
constexpr size_t kMaxConsoleLine = 255;  // the firmware's receive buffer
constexpr int kMaxBatteryMv = 10000;

// A message of the page as a command; nullopt for anything that is not one of the above.
std::optional<PageCommand> parse_page_command(std::string_view message);

// text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string json_string(std::string_view text);

// The first message to a page.
std::string hello_message();
// What the status bar shows: virtual time, speed, battery, charger, on or off, the keys held,
// paused, the pace, and the board's wall clock (seconds since the loop began) at the view.
std::string status_message(const PhoneStatus& s, bool paused, Pace pace, double wall_seconds);
// One console line as the page shows it: {"spans": [{"text", "fg", "bg", "bold"}, ...]} in the
// firmware's colours, or a note of the board's own (what a page's command did).
std::string console_line_json(std::string_view line);
std::string console_note_json(std::string_view note);
// Lines (each from the two above) for one page, after `skipped` lines it was too slow for.
std::string console_message(const std::vector<std::string>& lines, size_t skipped);
std::string end_message(std::string_view why);

constexpr size_t kGlassBytes = Glass::kWidth * Glass::kHeight / 8;
std::string glass_message(const Glass& g);

}  // namespace velmora::emu
