// emulator/frontend/terminal_view.h: the phone in a terminal. The glass framed like the
// phone's, the console scrolling beside it (or below it on a narrow terminal), a status line
// and a help line; keyboard keys press the phone's keys.
//
// Drawing is a pure function from what the phone shows and the terminal's size to a grid of
// cells (TerminalView::render); the terminal library only sees the cells that changed
// (run_terminal_view, over a Terminal such as the curses one).
#pragma once
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/frontend/console_colours.h"
#include "emulator/frontend/phone.h"
#include "emulator/frontend/screen_grid.h"

namespace velmora::emu {

// How the glass is drawn. Full: one pixel column and two pixel rows a cell (▀ ▄ █), 96 x 33
// cells, the glass's true aspect on a terminal's tall cells. Compact: braille, two pixel
// columns and four pixel rows a cell, 48 x 17 cells, every pixel still shown, for terminals
// too small for the full glass (80 x 24 among them).
enum class GlassScale : uint8_t { full, compact };

struct Rect {
  int x = 0, y = 0, cols = 0, rows = 0;
};

struct ViewLayout {
  bool fits = false;  // false: the terminal is too small; the view says so
  GlassScale scale = GlassScale::full;
  bool beside = false;  // the console beside the glass (else below it)
  Rect frame;           // the glass with its frame
  Rect console;
  int status_row = 0, help_row = 0;  // the help takes help_rows from help_row on
};
ViewLayout layout_for(TermSize size, int help_rows);

std::string status_line(const PhoneStatus& s);

// The glass in its frame, drawn into g at the given scale.
void draw_framed_glass(Grid& g, const Glass& glass, const Rect& frame, GlassScale scale);
// The glass in its frame at full scale, as lines of text (for a run without a terminal).
std::string glass_text(const Glass& glass);

class TerminalView {
 public:
  explicit TerminalView(size_t scrollback = 1000);

  // The phone's glass and status, and its new console lines.
  void update(const PhoneView& v);
  // A line of the view's own among the console lines (what a key did, why the run ended).
  void note(const std::string& text);
  void set_help(std::vector<std::string> help) { help_ = std::move(help); }
  // A line being typed for the console channel, shown in place of the status; none: the
  // status.
  void set_typing(std::optional<std::string> line) { typing_ = std::move(line); }

  Grid render(TermSize size) const;

 private:
  struct Line {
    std::vector<ConsoleSpan> spans;  // the text in its colours
    CellStyle style;
  };
  void add_line(Line line);
  void draw_glass(Grid& g, const ViewLayout& l) const;
  void draw_console(Grid& g, const Rect& r) const;
  static void draw_too_small(Grid& g);

  size_t scrollback_;
  Glass glass_;
  PhoneStatus status_;
  std::deque<Line> lines_;
  std::vector<std::string> help_;
  std::optional<std::string> typing_;
};

// A key from the keyboard: a character, or one of the named keys.
struct KeyStroke {
  enum class Named : uint8_t { none, up, down, left, right, enter, backspace, resize };
  Named named = Named::none;
  char32_t ch = 0;
  static KeyStroke character(char32_t c) { return {Named::none, c}; }
  static KeyStroke key(Named n) { return {n, 0}; }
};

// What the keyboard does to the phone and to the view.
enum class ViewAction : uint8_t {
  phone_key,
  hold_next,
  type_line,  // a line of text for the console channel
  charger,
  brown_out,
  screenshot,
  quit,
};
struct KeyBinding {
  ViewAction action;
  PhoneKey key = PhoneKey::KEY_0;  // for phone_key
};
std::optional<KeyBinding> binding_for(const KeyStroke& k);
// Every key of the keyboard that has a binding (the digits, the characters and the named
// keys; caps lock aside), for a view that forwards them from another keyboard.
struct BoundKey {
  KeyStroke stroke;
  KeyBinding binding;
};
std::vector<BoundKey> key_bindings();
// The help for those bindings, the phone's keys and the view's; the screenshot key only when
// screenshots can be taken. On one row when the width allows, else a row each (wrapped).
std::vector<std::string> help_lines(bool screenshots);
std::vector<std::string> help_rows(const std::vector<std::string>& lines, int width);

// The terminal under the view: its size, the keyboard, and the cells to change.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual TermSize size() = 0;
  // The next key, waiting at most timeout_ms for it (0: only what is there already).
  virtual std::optional<KeyStroke> read_key(int timeout_ms) = 0;
  // full: the screen may hold anything (first frame, new size); every cell is in changes.
  virtual void draw(const std::vector<CellChange>& changes, bool full) = 0;
};

// A replay (watch_only): the keys only quit.
struct ViewRun : PhoneRun {
  std::function<std::string(const Glass&)> screenshot;  // writes one, says where (or throws)
};
enum class ViewEnd : uint8_t { quit, interrupted, time_limit, stopped };

// Runs the phone under the view until the person quits, a signal comes, the time limit is
// reached, or the board stops and the person has seen it (a key leaves then).
ViewEnd run_terminal_view(Phone& phone, Terminal& term, const ViewRun& run);

}  // namespace velmora::emu
