// emulator/frontend/curses_terminal.cpp
#include "emulator/frontend/curses_terminal.h"

#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#define NCURSES_WIDECHAR 1
#include <curses.h>

namespace velmora::emu {
namespace {

// A program that dies of a fault (a crash, an abort) while the view has the terminal gives it
// back first: the alternate screen left, the cursor shown, the modes it had before the view.
// A signal handler may only write() and tcsetattr() what was saved beforehand.
class FaultGuard {
 public:
  // Before the view takes the terminal: its modes.
  void save_modes() { have_modes_ = tcgetattr(STDIN_FILENO, &modes_) == 0; }
  // Once it has: how to leave the alternate screen and show the cursor, and the handlers.
  void arm() {
    leave_len_ = 0;
    for (const char* cap : {"rmcup", "cnorm"}) append(tigetstr(const_cast<char*>(cap)));
    struct sigaction sa {};
    sa.sa_handler = on_fault;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < kCount; i++) sigaction(kSignals[i], &sa, &old_[i]);
    armed_ = true;
  }
  void disarm() {
    if (!armed_) return;
    for (size_t i = 0; i < kCount; i++) sigaction(kSignals[i], &old_[i], nullptr);
    armed_ = false;
  }

 private:
  static constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
  static constexpr size_t kCount = sizeof kSignals / sizeof kSignals[0];

  // A capability's bytes, without the padding delays terminfo may write into it ("$<5>").
  void append(const char* cap) {
    if (cap == nullptr || cap == reinterpret_cast<const char*>(-1)) return;
    for (const char* p = cap; *p && leave_len_ < sizeof leave_; p++) {
      if (p[0] == '$' && p[1] == '<') {
        const char* end = std::strchr(p, '>');
        if (end) {
          p = end;
          continue;
        }
      }
      leave_[leave_len_++] = *p;
    }
  }
  static void on_fault(int sig) {
    if (leave_len_ > 0) {
      ssize_t n = write(STDOUT_FILENO, leave_, leave_len_);
      (void)n;
    }
    if (have_modes_) tcsetattr(STDIN_FILENO, TCSANOW, &modes_);
    // The handler is gone (SA_RESETHAND): the signal, raised again, ends the program as it
    // would have, once this returns.
    raise(sig);
  }

  static inline termios modes_{};
  static inline bool have_modes_ = false;
  static inline char leave_[64] = {};
  static inline size_t leave_len_ = 0;
  struct sigaction old_[kCount] = {};
  bool armed_ = false;
};

// Colour pairs by cell style.
enum Pair : short { kPlain = 0, kGlass = 1, kFrame = 2, kStatus = 3, kHelp = 4, kNotice = 5 };

class CursesTerminal final : public Terminal {
 public:
  CursesTerminal() {
    // Block characters need a UTF-8 locale; take the user's, or C.UTF-8 when theirs is not.
    std::setlocale(LC_ALL, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    guard_.save_modes();
    screen_ = newterm(nullptr, stdout, stdin);
    if (!screen_) throw std::runtime_error("cannot drive this terminal (TERM=" + term_name() + ")");
    char* cup = tigetstr(const_cast<char*>("cup"));
    if (cup == nullptr || cup == reinterpret_cast<char*>(-1)) {
      endwin();
      delscreen(screen_);
      throw std::runtime_error("this terminal cannot place the cursor (TERM=" + term_name() + ")");
    }
    raw();  // Ctrl-C arrives as a key, so quitting goes through the same path
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    leaveok(stdscr, TRUE);
    scrollok(stdscr, FALSE);
    setup_colours();
    guard_.arm();
  }
  ~CursesTerminal() override {
    endwin();
    delscreen(screen_);
    guard_.disarm();
  }

  TermSize size() override { return {COLS, LINES}; }

  std::optional<KeyStroke> read_key(int timeout_ms) override {
    timeout(timeout_ms);
    wint_t ch;
    int r = get_wch(&ch);
    if (r == ERR) return std::nullopt;
    if (r == KEY_CODE_YES) {
      switch (ch) {
        case KEY_UP:
          return KeyStroke::key(KeyStroke::Named::up);
        case KEY_DOWN:
          return KeyStroke::key(KeyStroke::Named::down);
        case KEY_LEFT:
          return KeyStroke::key(KeyStroke::Named::left);
        case KEY_RIGHT:
          return KeyStroke::key(KeyStroke::Named::right);
        case KEY_ENTER:
          return KeyStroke::key(KeyStroke::Named::enter);
        case KEY_BACKSPACE:
          return KeyStroke::key(KeyStroke::Named::backspace);
        case KEY_RESIZE:
          return KeyStroke::key(KeyStroke::Named::resize);
        default:
          return KeyStroke{};  // a key the view has no use for
      }
    }
    return KeyStroke::character(char32_t(ch));
  }

  void draw(const std::vector<CellChange>& changes, bool full) override {
    if (full) {
      erase();
      clearok(stdscr, TRUE);
    }
    for (const auto& c : changes) {
      wchar_t text[2] = {wchar_t(c.cell.ch), 0};
      cchar_t cc;
      setcchar(&cc, text, attributes(c.cell), colour_pair(c.cell), nullptr);
      mvadd_wch(c.y, c.x, &cc);
    }
    refresh();
  }

 private:
  static std::string term_name() {
    const char* t = std::getenv("TERM");
    return t ? t : "";
  }

  void setup_colours() {
    if (!has_colors()) return;
    start_color();
    // The terminal's own colours where it has defaults (-1), else white on black.
    bool defaults = use_default_colors() == OK;
    short fg = defaults ? -1 : COLOR_WHITE, bg = defaults ? -1 : COLOR_BLACK;
    default_fg_ = fg;
    default_bg_ = bg;
    // Dark pixels on the light greenish glass (#afd7af of the 256 colours, the nearest to the
    // LCD's); white on a terminal of 8 colours.
    short glass_bg = COLORS >= 256 ? 151 : COLOR_WHITE;
    init_pair(kGlass, COLOR_BLACK, glass_bg);
    init_pair(kFrame, fg, bg);
    init_pair(kStatus, COLOR_BLACK, COLOR_CYAN);
    init_pair(kHelp, fg, bg);
    init_pair(kNotice, COLOR_YELLOW, bg);
    colours_ = true;
  }

  short colour_pair(const Cell& cell) {
    if (!colours_) return kPlain;
    switch (cell.style) {
      case CellStyle::glass:
        return kGlass;
      case CellStyle::frame:
        return kFrame;
      case CellStyle::status:
        return kStatus;
      case CellStyle::help:
        return kHelp;
      case CellStyle::notice:
        return kNotice;
      case CellStyle::plain:
        break;
    }
    return console_pair(cell.colour);
  }

  // Console text in the colours the phone asked for: a pair for each pair of colours, made
  // when first met (a terminal has few); the plain pair when the terminal has no more.
  short console_pair(ConsoleColour c) {
    if (c.fg == ConsoleColour::kDefault && c.bg == ConsoleColour::kDefault) return kPlain;
    short fg = terminal_colour(c.fg, default_fg_), bg = terminal_colour(c.bg, default_bg_);
    auto [it, added] = console_pairs_.try_emplace({fg, bg}, next_pair_);
    if (added) {
      if (next_pair_ >= COLOR_PAIRS || init_pair(next_pair_, fg, bg) == ERR) {
        it->second = kPlain;
      } else {
        next_pair_++;
      }
    }
    return it->second;
  }
  // Colours 8-15 are the bright ones on a terminal of 16 or more; on one of 8, the plain ones
  // in bold.
  static short terminal_colour(int8_t colour, short fallback) {
    if (colour == ConsoleColour::kDefault) return fallback;
    return COLORS >= 16 ? short(colour) : short(colour % 8);
  }

  attr_t attributes(const Cell& cell) const {
    bool bold = cell.colour.bold || (cell.colour.fg >= 8 && (!colours_ || COLORS < 16));
    attr_t a = bold ? A_BOLD : A_NORMAL;
    if (colours_) return a | (cell.style == CellStyle::help ? A_DIM : A_NORMAL);
    return a | (cell.style == CellStyle::status ? A_REVERSE : A_NORMAL);
  }

  SCREEN* screen_ = nullptr;
  FaultGuard guard_;
  bool colours_ = false;
  short default_fg_ = -1, default_bg_ = -1;
  std::map<std::pair<short, short>, short> console_pairs_;
  short next_pair_ = kNotice + 1;
};

}  // namespace

std::unique_ptr<Terminal> open_curses_terminal() { return std::make_unique<CursesTerminal>(); }

}  // namespace velmora::emu
