// emulator/frontend/console_colours.h: a console line in its colours. The firmware colours some
// messages with a terminal's colour sequences ("\x1b[34;1mCHARGER: ...\x1b[0m"); every view
// shows them as colours, never as characters, and shows every other control byte escaped.
//
//   for (const ConsoleSpan& s : console_spans(line)) draw(s.text, s.colour);
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::emu {

struct ConsoleColour {
  static constexpr int8_t kDefault = -1;
  // 0-7: black, red, green, yellow, blue, magenta, cyan, white; 8-15 their bright forms;
  // kDefault: the view's own colour.
  int8_t fg = kDefault, bg = kDefault;
  bool bold = false;
  bool plain() const { return *this == ConsoleColour{}; }
  bool operator==(const ConsoleColour&) const = default;
};

// A run of a line's text (UTF-8, free of control bytes but tabs) in one colour.
struct ConsoleSpan {
  std::string text;
  ConsoleColour colour;
  bool operator==(const ConsoleSpan&) const = default;
};

// A line as terminal_safe() makes it, cut into runs at its colour sequences: each sequence's
// parameters (SGR) change the colour of the text after it. 0 or none resets, 1 bold, 22 not
// bold, 30-37 and 90-97 the foreground, 40-47 and 100-107 the background, 39 and 49 their
// defaults; others (and the values of 38 and 48, a colour by number) are skipped. Every line
// starts plain; empty runs are left out.
std::vector<ConsoleSpan> console_spans(std::string_view line);

}  // namespace velmora::emu
