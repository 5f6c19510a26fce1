// emulator/frontend/terminal_view.cpp
#include "emulator/frontend/terminal_view.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace velmora::emu {
namespace {

// Draws the phone as a grid of cells sized to the terminal and turns keystrokes into phone input.
// Each turn of run_terminal_view runs a slice of the phone, copies its glass, status and new
// console lines into TerminalView, draws what differs from the last grid shown, then hands waiting
// keys to Keyboard. Keyboard acts on the phone and leaves its notes and the half-typed line in the
// same TerminalView, so they show at the next draw. Within render, the help is wrapped first,
// because its row count goes into the layout that places everything else.
constexpr int kGlassW = Glass::kWidth, kGlassH = Glass::kHeight;
// The glass in cells, and with its frame (one cell on each side).
constexpr TermSize kFullGlass{kGlassW, (kGlassH + 1) / 2};
constexpr TermSize kCompactGlass{(kGlassW + 1) / 2, (kGlassH + 3) / 4};
constexpr int kMinConsoleCols = 40;  // for the console to go beside the glass
constexpr int kMinConsoleRows = 2;   // for it to go below
constexpr const char* kTitle = " Compal E88 ";

// Full scale's 96 x 33 cells become 98 x 35, compact's 48 x 17 become 50 x 19.
TermSize framed(GlassScale s) {
  TermSize g = s == GlassScale::full ? kFullGlass : kCompactGlass;
  return {g.cols + 2, g.rows + 2};
}

// Cell row 3 shows pixel rows 6 and 7. When the glass has an odd height the last cell has no lower
// pixel, so that one is bounds-checked before it is read; the upper one is not, so x and row must
// lie within kFullGlass.
char32_t full_cell(const Glass& g, int x, int row) {
  bool top = g.at(x, 2 * row);
  bool bottom = 2 * row + 1 < kGlassH && g.at(x, 2 * row + 1);
  return top && bottom ? U'█' : top ? U'▀' : bottom ? U'▄' : U' ';
}

// Braille dots by pixel: columns 0-1, rows 0-3 of the cell.
char32_t compact_cell(const Glass& g, int col, int row) {
  static constexpr uint8_t kDot[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  unsigned dots = 0;
  for (int dy = 0; dy < 4; dy++) {
    for (int dx = 0; dx < 2; dx++) {
      int x = 2 * col + dx, y = 4 * row + dy;
      // Both sizes of kCompactGlass are rounded up, so the last cells may reach past the glass;
      // pixels out there count as unlit.
      if (x < kGlassW && y < kGlassH && g.at(x, y)) dots |= kDot[dy][dx];
    }
  }
  // Each set bit adds one dot to the empty braille pattern U+2800: the two top pixels alone give
  // 0x01 | 0x08, so U+2809. A cell without dots is a plain space instead.
  return dots ? char32_t(0x2800 + dots) : U' ';
}

// A console line's runs cut into rows of at most width characters, each row its runs; an
// empty line is one empty row.
using ConsoleRow = std::vector<ConsoleSpan>;
std::vector<ConsoleRow> wrap(const std::vector<ConsoleSpan>& spans, int width) {
  std::vector<ConsoleRow> rows(1);
  int used = 0;
  for (const ConsoleSpan& span : spans) {
    for (char32_t c : decode_utf8(span.text)) {
      // The break comes only when a further character arrives, so a line of exactly width
      // characters stays one row with no empty row after it. Counting decoded characters keeps a
      // multi-byte one whole.
      if (used == width) {
        rows.emplace_back();
        used = 0;
      }
      ConsoleRow& row = rows.back();
      // A new run starts at each row start as well as at a colour change, so a colour carries over
      // the break.
      if (row.empty() || row.back().colour != span.colour) row.push_back({"", span.colour});
      row.back().text += utf8(c);
      used++;
    }
  }
  return rows;
}

// Words of text on rows of at most width characters.
std::vector<std::string> wrap_words(const std::string& text, int width) {
  std::vector<std::string> rows{""};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    start = end + 1;
    if (word.empty()) continue;
    std::string& row = rows.back();
    // The joining space counts too: at width 10, "press any key to" becomes "press any" and "key
    // to". A word longer than width is not cut but gets a row of its own. Repeated spaces shrink
    // to one, since empty words were skipped above.
    if (row.empty() || int(decode_utf8(row + " " + word).size()) <= width)
      row += (row.empty() ? "" : " ") + word;
    else
      rows.push_back(word);
  }
  return rows;
}

struct CharBinding {
  char32_t ch;
  KeyBinding binding;
};
constexpr KeyBinding key(PhoneKey k) { return {ViewAction::phone_key, k}; }
// Letters are listed in lower case only, because binding_for folds capitals before it searches.
// Enter may arrive as either character here or as the named key below, and means KEY_OK each way.
constexpr CharBinding kCharBindings[] = {
    {U'*', key(PhoneKey::KEY_STAR)},    {U'#', key(PhoneKey::KEY_HASH)},
    {U'[', key(PhoneKey::KEY_LEFT_SB)}, {U']', key(PhoneKey::KEY_RIGHT_SB)},
    {U'm', key(PhoneKey::KEY_MENU)},    {U'p', key(PhoneKey::KEY_POWER)},
    {U'\r', key(PhoneKey::KEY_OK)},     {U'\n', key(PhoneKey::KEY_OK)},
    {U' ', {ViewAction::hold_next}},    {U't', {ViewAction::type_line}},
    {U'c', {ViewAction::charger}},      {U'b', {ViewAction::brown_out}},
    {U's', {ViewAction::screenshot}},   {U'q', {ViewAction::quit}},
    {U'\x03', {ViewAction::quit}},  // Ctrl-C
};
struct NamedBinding {
  KeyStroke::Named named;
  PhoneKey key;
};
constexpr NamedBinding kNamedBindings[] = {
    {KeyStroke::Named::up, PhoneKey::KEY_UP},     {KeyStroke::Named::down, PhoneKey::KEY_DOWN},
    {KeyStroke::Named::left, PhoneKey::KEY_LEFT}, {KeyStroke::Named::right, PhoneKey::KEY_RIGHT},
    {KeyStroke::Named::enter, PhoneKey::KEY_OK},
};

// Text beyond 127 characters is cut off, so longer lines are put together from several calls, as
// status_line does. The arguments must match the conversions in fmt.
std::string format(const char* fmt, auto... args) {
  char buf[128];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

}  // namespace

std::string glass_text(const Glass& glass) {
  TermSize f = framed(GlassScale::full);
  Grid g(f);
  draw_framed_glass(g, glass, {0, 0, f.cols, f.rows}, GlassScale::full);
  return g.text();
}

// Scales are tried from full to compact, and the console beside the glass before below it. A full
// glass with the console below therefore wins over a compact one with it beside: 100 x 40 with two
// help rows just holds 35 + 2 + 3 rows at full scale. When nothing fits, the default layout goes
// back with fits false.
ViewLayout layout_for(TermSize size, int help_rows) {
  ViewLayout l;
  int bars = 1 + help_rows;  // status and help
  for (GlassScale s : {GlassScale::full, GlassScale::compact}) {
    TermSize f = framed(s);
    bool beside = size.cols >= f.cols + 1 + kMinConsoleCols && size.rows >= f.rows + bars;
    // At 80 x 24 the help takes two rows, so bars is 3 and the compact frame needs 19 + 2 + 3 = 24
    // rows: an exact fit, with two console rows.
    bool below = size.cols >= f.cols && size.rows >= f.rows + kMinConsoleRows + bars;
    if (!beside && !below) continue;
    l.fits = true;
    l.scale = s;
    l.beside = beside;
    l.frame = {0, 0, f.cols, f.rows};
    if (beside)
      l.console = {f.cols + 1, 0, size.cols - f.cols - 1, size.rows - bars};
    else
      l.console = {0, f.rows, size.cols, size.rows - bars - f.rows};
    // The bars sit at the very bottom: with 24 rows and two of help, the status is row 21 and the
    // help rows 22 and 23.
    l.status_row = size.rows - bars;
    l.help_row = l.status_row + 1;
    return l;
  }
  return l;
}

std::string status_line(const PhoneStatus& s) {
  std::string line = format("time %.1f s", to_seconds(s.time));
  line += s.speed ? format("  speed x%.2f", *s.speed) : std::string("  speed x-");
  line += format("  battery %d mV", s.battery_mv);
  line += s.charger_plugged ? "  charger plugged" : "  charger unplugged";
  line += s.on ? "  phone on" : "  phone off";
  if (!s.held.empty()) {
    line += "  held";
    for (PhoneKey k : s.held) line += std::string(" ") + key_name(k);
  }
  return line;
}

std::optional<KeyBinding> binding_for(const KeyStroke& k) {
  if (k.named != KeyStroke::Named::none) {
    for (const auto& b : kNamedBindings)
      if (b.named == k.named) return key(b.key);
    // Named keys without an entry, such as backspace, stop here and are never looked up as
    // characters.
    return std::nullopt;
  }
  char32_t c = k.ch;
  // Relies on KEY_0 to KEY_9 having the values 0 to 9 in order; key_bindings does the same.
  if (c >= U'0' && c <= U'9') return key(PhoneKey(c - U'0'));
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';  // caps lock on
  for (const auto& b : kCharBindings)
    if (b.ch == c) return b.binding;
  return std::nullopt;
}

// Reads the same tables as binding_for, so an entry added to a table reaches both. Digits are in
// no table and are worked out in each.
std::vector<BoundKey> key_bindings() {
  std::vector<BoundKey> out;
  for (char32_t c = U'0'; c <= U'9'; c++)
    out.push_back({KeyStroke::character(c), key(PhoneKey(c - U'0'))});
  for (const auto& b : kCharBindings) out.push_back({KeyStroke::character(b.ch), b.binding});
  for (const auto& b : kNamedBindings) out.push_back({KeyStroke::key(b.named), key(b.key)});
  return out;
}

// Written by hand, not built from the binding tables, so a changed binding needs a change here
// too.
std::vector<std::string> help_lines(bool screenshots) {
  return {"0-9 * # arrows Enter=OK [ ]=soft m=menu p=power  space+key=hold",
          std::string("t=type a line for channel 10  c=charger  b=brown-out  ") +
              (screenshots ? "s=picture  " : "") + "q=quit"};
}

std::vector<std::string> help_rows(const std::vector<std::string>& lines, int width) {
  std::string joined;
  for (const auto& l : lines) joined += (joined.empty() ? "" : "  ") + l;
  // The two lines from help_lines join to 125 characters, or 136 with the picture key. A narrower
  // terminal gives each line its own row, and only lines still too wide are wrapped by words.
  if (int(decode_utf8(joined).size()) <= width) return {joined};
  std::vector<std::string> rows;
  for (const auto& l : lines) {
    if (int(decode_utf8(l).size()) <= width) {
      rows.push_back(l);
    } else {
      for (auto& r : wrap_words(l, width)) rows.push_back(r);
    }
  }
  return rows;
}

TerminalView::TerminalView(size_t scrollback) : scrollback_(scrollback), help_(help_lines(false)) {}

// Glass and status replace the old ones, but console lines are appended, so the same view passed
// twice would show its lines twice.
void TerminalView::update(const PhoneView& v) {
  glass_ = v.glass;
  status_ = v.status;
  for (const auto& l : v.new_console_lines) add_line({console_spans(l), CellStyle::plain});
}

void TerminalView::note(const std::string& text) {
  add_line({{{"» " + text, {}}}, CellStyle::notice});
}

// The scrollback counts lines before wrapping, and notes use it up along with console output.
void TerminalView::add_line(Line line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > scrollback_) lines_.pop_front();
}

Grid TerminalView::render(TermSize size) const {
  Grid g(size);
  std::vector<std::string> help = help_rows(help_, size.cols);
  ViewLayout l = layout_for(size, int(help.size()));
  if (!l.fits) {
    draw_too_small(g);
    return g;
  }
  draw_glass(g, l);
  draw_console(g, l.console);
  // The whole row is filled first so that the status style runs to the right edge, past the end of
  // the text.
  for (int x = 0; x < size.cols; x++) g.put(x, l.status_row, U' ', CellStyle::status);
  if (typing_) {
    // The end of the line stays in sight, with a block for the cursor.
    std::u32string shown = decode_utf8("channel 10> " + *typing_) + U'█';
    // With 90 characters on 80 columns the first 10 go, the prompt first. Working on decoded
    // characters keeps the cut from splitting one.
    if (int(shown.size()) > size.cols) shown.erase(0, shown.size() - size_t(size.cols));
    std::string text;
    for (char32_t c : shown) text += utf8(c);
    g.text(0, l.status_row, text, CellStyle::status);
  } else {
    g.text(0, l.status_row, status_line(status_), CellStyle::status);
  }
  for (size_t i = 0; i < help.size(); i++) g.text(0, l.help_row + int(i), help[i], CellStyle::help);
  return g;
}

void TerminalView::draw_glass(Grid& g, const ViewLayout& l) const {
  draw_framed_glass(g, glass_, l.frame, l.scale);
}

// The frame must have the size framed gives for this scale, since its inside, two less each way,
// sets which glass cells are read.
void draw_framed_glass(Grid& g, const Glass& glass, const Rect& f, GlassScale scale) {
  int right = f.x + f.cols - 1, bottom = f.y + f.rows - 1;
  for (int x = f.x + 1; x < right; x++) {
    g.put(x, f.y, U'─', CellStyle::frame);
    g.put(x, bottom, U'─', CellStyle::frame);
  }
  for (int y = f.y + 1; y < bottom; y++) {
    g.put(f.x, y, U'│', CellStyle::frame);
    g.put(right, y, U'│', CellStyle::frame);
  }
  g.put(f.x, f.y, U'╭', CellStyle::frame);
  g.put(right, f.y, U'╮', CellStyle::frame);
  g.put(f.x, bottom, U'╰', CellStyle::frame);
  g.put(right, bottom, U'╯', CellStyle::frame);
  int title = int(decode_utf8(kTitle).size());
  // Written after the top border so that it replaces the middle of it; a 12-character title in a
  // 98-column frame starts 43 columns in.
  g.text(f.x + (f.cols - title) / 2, f.y, kTitle, CellStyle::frame);
  for (int row = 0; row < f.rows - 2; row++) {
    for (int col = 0; col < f.cols - 2; col++) {
      char32_t c =
          scale == GlassScale::full ? full_cell(glass, col, row) : compact_cell(glass, col, row);
      g.put(f.x + 1 + col, f.y + 1 + row, c, CellStyle::glass);
    }
  }
}

void TerminalView::draw_console(Grid& g, const Rect& r) const {
  if (r.cols <= 0 || r.rows <= 0) return;
  // As a terminal scrolls: from the top down, the oldest rows going once the panel is full.
  // Wrapped rows are gathered from the newest line back until they fill the panel.
  std::vector<std::pair<ConsoleRow, CellStyle>> rows;
  for (auto it = lines_.rbegin(); it != lines_.rend() && int(rows.size()) < r.rows; ++it) {
    std::vector<ConsoleRow> parts = wrap(it->spans, r.cols);
    // Going backwards within a line as well means that a line too long for the space left keeps
    // its last rows and loses its first.
    for (auto p = parts.rbegin(); p != parts.rend() && int(rows.size()) < r.rows; ++p)
      rows.emplace_back(std::move(*p), it->style);
  }
  int y = r.y;
  // The rows were gathered newest first, so walking them in reverse puts the oldest on top. Too
  // few rows leave the bottom of the panel empty.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it, y++) {
    int x = r.x;
    for (const ConsoleSpan& span : it->first)
      x += g.text(x, y, span.text, it->second, r.cols - (x - r.x), span.colour);
  }
}

void TerminalView::draw_too_small(Grid& g) {
  TermSize s = g.size();
  // The 80 x 24 named here depends on layout_for and on the help taking two rows at that width; a
  // third help row would make it untrue.
  std::string msg = format("terminal too small (%d x %d) for the phone: 80 x 24 will do; q quits",
                           s.cols, s.rows);
  int y = 0;
  for (const auto& row : wrap_words(msg, s.cols)) g.text(0, y++, row, CellStyle::notice);
}

namespace {

// What the person's keys do, between slices of the run.
class Keyboard {
 public:
  Keyboard(Phone& phone, TerminalView& view, const ViewRun& run)
      : phone_(phone), view_(view), run_(run) {}

  // False when the key asks to quit.
  bool stroke(const KeyStroke& k) {
    // A line being typed takes every key first, so that "q" or "c" goes into the text instead of
    // quitting or moving the charger.
    if (line_) {
      type(k);
      return true;
    }
    auto b = binding_for(k);
    if (!b) return true;
    // Played back, the phone takes its inputs from the recording: a person only watches.
    if (run_.watch_only && b->action != ViewAction::quit && b->action != ViewAction::screenshot)
      return true;
    switch (b->action) {
      case ViewAction::phone_key:
        phone_key(b->key);
        break;
      case ViewAction::hold_next:
        hold_next_ = true;
        view_.note("hold: the next phone key stays down until it is struck again");
        break;
      case ViewAction::type_line:
        line_ = "";
        view_.set_typing(line_);
        break;
      case ViewAction::charger:
        if (phone_.charger_plugged()) {
          phone_.unplug_charger();
          view_.note("charger unplugged");
        } else {
          phone_.plug_charger();
          view_.note("charger plugged in (" + std::to_string(BatteryModel::kDefaultChargerMv) +
                     " mV)");
        }
        break;
      case ViewAction::brown_out:
        phone_.brown_out();
        view_.note("brown-out raised");
        break;
      case ViewAction::screenshot:
        screenshot();
        break;
      case ViewAction::quit:
        return false;
    }
    return true;
  }

 private:
  void phone_key(PhoneKey key) {
    // A held key is let go even when a hold was just asked for. Space then "m" holds KEY_MENU
    // down, and the next "m" releases it; any phone key uses up the pending hold.
    if (phone_.held(key)) {
      phone_.key(key, Input::release);
      view_.note(std::string(key_name(key)) + " let go");
    } else if (hold_next_) {
      phone_.key(key, Input::press);
      view_.note(std::string(key_name(key)) + " held down");
    } else {
      phone_.tap(key);
    }
    hold_next_ = false;
  }

  // A key while a console line is typed: Enter sends it, Escape drops it, Backspace edits.
  void type(const KeyStroke& k) {
    using N = KeyStroke::Named;
    bool enter = k.named == N::enter || (k.named == N::none && (k.ch == U'\r' || k.ch == U'\n'));
    if (enter) {
      if (phone_.send_console_line(*line_))
        view_.note("sent on channel 10: '" + *line_ + "'");
      else
        view_.note("not sent: the serial line is still busy with earlier lines");
      // The line is dropped whether or not it was sent, and only after the notes above have quoted
      // it.
      line_.reset();
    } else if (k.named == N::none && (k.ch == 0x1B || k.ch == 0x03)) {  // Escape, Ctrl-C
      line_.reset();
    } else if (k.named == N::backspace || (k.named == N::none && (k.ch == 0x7F || k.ch == 0x08))) {
      // Removes a whole character, not one byte of its UTF-8 form.
      std::u32string cps = decode_utf8(*line_);
      if (!cps.empty()) cps.pop_back();
      line_->clear();
      for (char32_t c : cps) *line_ += utf8(c);
    } else if (k.named == N::none && k.ch >= 0x20) {
      *line_ += utf8(k.ch);
    }
    // Runs after every key, so a line that was sent or dropped reaches the view as none and the
    // status comes back.
    view_.set_typing(line_);
  }

  void screenshot() {
    if (!run_.screenshot) return;
    try {
      view_.note("picture of the glass written to " + run_.screenshot(phone_.board().glass()));
    } catch (const std::exception& e) {
      // A picture that cannot be written becomes a note, and the run goes on.
      view_.note(std::string("no picture: ") + e.what());
    }
  }

  Phone& phone_;
  TerminalView& view_;
  const ViewRun& run_;
  bool hold_next_ = false;
  std::optional<std::string> line_;  // being typed for the console channel
};

}  // namespace

ViewEnd run_terminal_view(Phone& phone, Terminal& term, const ViewRun& run) {
  TerminalView view;
  view.set_help(help_lines(bool(run.screenshot)));
  Keyboard keyboard(phone, view, run);
  // An empty grid differs in size from a real terminal's, which makes the first draw a full one.
  Grid shown({0, 0});
  Cycles start = phone.board().now();
  bool stop_seen = false;
  auto draw = [&] {
    Grid next = view.render(term.size());
    bool full = next.size() != shown.size();
    term.draw(diff(shown, next), full);
    shown = std::move(next);
  };
  for (;;) {
    if (run.interrupted_now()) return ViewEnd::interrupted;
    // A stopped phone is neither run nor held to the time limit, but the loop goes on so that its
    // last picture stays up until a key or an interrupt.
    if (!phone.stopped()) {
      if (run.limit_reached(start, phone.board().now())) return ViewEnd::time_limit;
      run.run_slice(phone, start);
    }
    // Comes before the stop notes, so the phone's last console lines stand above them.
    view.update(phone.view());
    if (phone.stopped() && !stop_seen) {
      stop_seen = true;
      const StopReport& r = phone.stop_report();
      view.note(r.kind == StopKind::Halted ? r.message : "stopped: " + r.message);
      view.note("press any key to leave");
    }
    draw();
    // While the phone runs, only what has been typed; once it has stopped, wait for a key.
    while (auto k = term.read_key(stop_seen ? 100 : 0)) {
      // Nothing to do for a new size: the next draw asks the terminal for it and redraws in full.
      if (k->named == KeyStroke::Named::resize) continue;
      // Once the stop has been shown, any key leaves without reaching Keyboard, so it cannot act
      // on the stopped phone.
      if (stop_seen || !keyboard.stroke(*k)) return stop_seen ? ViewEnd::stopped : ViewEnd::quit;
      draw();
    }
  }
}

}  // namespace velmora::emu
