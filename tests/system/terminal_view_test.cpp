// The terminal view's drawing, without a terminal: what the phone shows and the terminal's
// size give the screen as text; a second frame changes only the cells that differ.
#include "emulator/frontend/terminal_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/system/paths.h"

namespace velmora::emu::test {
namespace {

Glass golden(const std::string& name) {
  std::ifstream in(source_path("tests/unit/data/" + name + ".pbm"));
  std::stringstream s;
  s << in.rdbuf();
  return Glass::from_pbm(s.str());
}

void set(Glass& g, int x, int y) { g.px[size_t(y * Glass::kWidth + x)] = 1; }

// A glass with marks whose cells are easy to name: the corner pixels, a 2 x 2 block at
// (10, 10) and a lone pixel at (41, 63).
Glass marks() {
  Glass g;
  set(g, 0, 0);
  set(g, 95, 64);
  for (int y : {10, 11})
    for (int x : {10, 11}) set(g, x, y);
  set(g, 41, 63);
  return g;
}

PhoneView phone_view(const Glass& glass, std::vector<std::string> lines) {
  PhoneView v;
  v.glass = glass;
  v.new_console_lines = std::move(lines);
  v.status.time = 2_s + 340_ms;
  v.status.speed = 1.0;
  v.status.battery_mv = 3800;
  return v;
}

std::string text_of(const std::u32string& cps) {
  std::string s;
  for (char32_t c : cps) s += utf8(c);
  return s;
}

// Cells x0 .. x1 - 1 of a row as text, trailing blanks dropped.
std::string cells(const Grid& g, int y, int x0, int x1) {
  std::u32string row;
  for (int x = x0; x < x1; x++) row += g.at(x, y).ch;
  while (!row.empty() && row.back() == U' ') row.pop_back();
  return text_of(row);
}

std::vector<std::string> rows_of(const Grid& g) {
  std::vector<std::string> rows;
  std::istringstream s(g.text());
  for (std::string row; std::getline(s, row);) rows.push_back(row);
  return rows;
}

// The pixels a drawn glass shows, read back from its cells: full scale (▀ ▄ █) or braille.
Glass read_back(const Grid& g, const ViewLayout& l) {
  Glass out;
  for (int row = 0; row < l.frame.rows - 2; row++) {
    for (int col = 0; col < l.frame.cols - 2; col++) {
      char32_t c = g.at(l.frame.x + 1 + col, l.frame.y + 1 + row).ch;
      if (l.scale == GlassScale::full) {
        bool top = c == U'▀' || c == U'█', bottom = c == U'▄' || c == U'█';
        EXPECT_TRUE(top || bottom || c == U' ') << "cell " << col << "," << row;
        if (top) set(out, col, 2 * row);
        if (bottom) set(out, col, 2 * row + 1);
      } else {
        static constexpr uint8_t kDot[4][2] = {
            {0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
        unsigned dots = c == U' ' ? 0 : unsigned(c - 0x2800);
        EXPECT_LT(dots, 0x100u) << "cell " << col << "," << row;
        for (int dy = 0; dy < 4; dy++)
          for (int dx = 0; dx < 2; dx++)
            if (dots & kDot[dy][dx]) set(out, 2 * col + dx, 4 * row + dy);
      }
    }
  }
  return out;
}

// The whole screen at the classic terminal size: the compact glass (braille) in its frame,
// the console below it, the status, the help on two rows.
TEST(TerminalView, AtEightyByTwentyFourTheCompactGlassSitsAboveTheConsole) {
  TerminalView view;
  view.update(phone_view(marks(), {"Velmora Hello World (revision 1234abc)", "key=5 pressed"}));
  view.note("charger plugged in (5000 mV)");
  const std::vector<std::string> expected = {
      "╭────────────────── Compal E88 ──────────────────╮",
      "│⠁                                               │",
      "│                                                │",
      "│     ⣤                                          │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                                                │",
      "│                    ⢀                           │",
      "│                                               ⠈│",
      "╰────────────────────────────────────────────────╯",
      "key=5 pressed",
      "» charger plugged in (5000 mV)",
      "time 2.3 s  speed x1.00  battery 3800 mV  charger unplugged  phone on",
      "0-9 * # arrows Enter=OK [ ]=soft m=menu p=power  space+key=hold",
      "t=type a line for channel 10  c=charger  b=brown-out  q=quit",
  };
  EXPECT_EQ(rows_of(view.render({80, 24})), expected);
}

// On a wide terminal: the glass at full scale (two pixel rows a cell), the console beside
// it from the top down, status and help on the last rows.
TEST(TerminalView, OnAWideTerminalTheFullGlassHasTheConsoleBesideIt) {
  TerminalView view;
  view.update(phone_view(marks(), {"Velmora Hello World (revision 1234abc)", "key=5 pressed"}));
  Grid g = view.render({160, 40});
  // One row of the glass's 96 cells, blank but for the glyphs given (trailing blanks dropped).
  auto glass_row = [](std::initializer_list<std::pair<int, char32_t>> glyphs) {
    std::u32string row(96, U' ');
    for (auto [x, c] : glyphs) row[size_t(x)] = c;
    while (row.back() == U' ') row.pop_back();
    return text_of(row);
  };
  EXPECT_EQ(cells(g, 0, 0, 98), "╭" + text_of(std::u32string(42, U'─')) + " Compal E88 " +
                                    text_of(std::u32string(42, U'─')) + "╮");
  EXPECT_EQ(cells(g, 1, 1, 97), glass_row({{0, U'▀'}}));               // pixel (0, 0)
  EXPECT_EQ(cells(g, 6, 1, 97), glass_row({{10, U'█'}, {11, U'█'}}));  // (10-11, 10-11)
  EXPECT_EQ(cells(g, 32, 1, 97), glass_row({{41, U'▄'}}));             // (41, 63)
  EXPECT_EQ(cells(g, 33, 1, 97), glass_row({{95, U'▀'}}));  // (95, 64), the last pixel row
  for (int y = 1; y < 34; y++) {
    EXPECT_EQ(cells(g, y, 0, 1), "│") << "row " << y;
    EXPECT_EQ(cells(g, y, 97, 98), "│") << "row " << y;
  }
  EXPECT_EQ(cells(g, 34, 0, 98), "╰" + text_of(std::u32string(96, U'─')) + "╯");
  EXPECT_EQ(cells(g, 0, 98, 160), " Velmora Hello World (revision 1234abc)");
  EXPECT_EQ(cells(g, 1, 98, 160), " key=5 pressed");
  for (int y = 2; y < 38; y++) EXPECT_EQ(cells(g, y, 98, 160), "") << "row " << y;
  EXPECT_EQ(g.row_text(38),
            "time 2.3 s  speed x1.00  battery 3800 mV  charger unplugged  phone on");
  EXPECT_EQ(g.row_text(39),
            "0-9 * # arrows Enter=OK [ ]=soft m=menu p=power  space+key=hold  t=type a line for "
            "channel 10  c=charger  b=brown-out  q=quit");
  EXPECT_EQ(g.at(0, 38).style, CellStyle::status);
  EXPECT_EQ(g.at(159, 38).style, CellStyle::status);  // the status bar spans the width
  EXPECT_EQ(g.at(5, 5).style, CellStyle::glass);      // blank glass is glass, not terminal
  EXPECT_EQ(g.at(0, 5).style, CellStyle::frame);
}

// Every pixel of a real picture shows, at both scales, on each layout.
TEST(TerminalView, TheStartScreenReadsBackPixelForPixel) {
  const Glass start = golden("start_screen");
  ASSERT_NE(start, Glass{}) << "tests/unit/data/start_screen.pbm not read";
  struct Case {
    TermSize size;
    GlassScale scale;
    bool beside;
  };
  const Case cases[] = {
      {{80, 24}, GlassScale::compact, false},
      {{100, 24}, GlassScale::compact, true},
      {{100, 40}, GlassScale::full, false},
      {{160, 40}, GlassScale::full, true},
  };
  for (const auto& c : cases) {
    TerminalView view;
    view.update(phone_view(start, {}));
    Grid g = view.render(c.size);
    ViewLayout l = layout_for(c.size, 2);
    ASSERT_TRUE(l.fits);
    EXPECT_EQ(l.scale, c.scale) << c.size.cols << " x " << c.size.rows;
    EXPECT_EQ(l.beside, c.beside) << c.size.cols << " x " << c.size.rows;
    EXPECT_EQ(read_back(g, l), start) << c.size.cols << " x " << c.size.rows;
  }
}

// The smallest sizes of each layout, as the README gives them.
TEST(TerminalView, EachLayoutStartsWhereTheReadmeSays) {
  struct Case {
    TermSize size;
    bool fits;
    GlassScale scale;
    bool beside;
  };
  const Case cases[] = {
      {{139, 37}, true, GlassScale::full, true},    {{138, 37}, true, GlassScale::compact, true},
      {{139, 36}, true, GlassScale::compact, true}, {{98, 40}, true, GlassScale::full, false},
      {{97, 40}, true, GlassScale::compact, true},  {{98, 39}, true, GlassScale::compact, true},
      {{80, 24}, true, GlassScale::compact, false}, {{80, 23}, false, GlassScale::full, false},
      {{49, 40}, false, GlassScale::full, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size.cols << " x " << c.size.rows);
    int help = int(help_rows(help_lines(false), c.size.cols).size());
    ViewLayout l = layout_for(c.size, help);
    EXPECT_EQ(l.fits, c.fits);
    if (!l.fits) continue;
    EXPECT_EQ(l.scale, c.scale);
    EXPECT_EQ(l.beside, c.beside);
  }
}

// Long lines wrap at the panel's edge; once the panel is full the oldest rows go.
TEST(TerminalView, TheConsoleWrapsAndScrolls) {
  TerminalView view;
  std::vector<std::string> lines;
  for (int i = 0; i < 40; i++) lines.push_back("line " + std::to_string(i));
  lines.push_back(std::string(70, 'x') + "END");
  view.update(phone_view(Glass{}, lines));
  Grid g = view.render({160, 40});
  // The panel beside the glass: 61 columns from column 99, rows 0-37.
  auto panel = [&](int y) { return cells(g, y, 99, 160); };
  EXPECT_EQ(panel(37), std::string(9, 'x') + "END");
  EXPECT_EQ(panel(36), std::string(61, 'x'));
  EXPECT_EQ(panel(35), "line 39");
  EXPECT_EQ(panel(0), "line 4");
}

// The firmware's colour sequences colour the console's cells, also across a wrap, and never
// show as characters; any other control byte shows escaped.
TEST(TerminalView, TheConsoleShowsThePhonesColours) {
  TerminalView view;
  view.update(phone_view(
      Glass{}, {"\x1b[34;1mCHARGER: " + std::string(52, 'x') + "ON\x1b[0m end", "bell\x07"}));
  Grid g = view.render({160, 40});
  auto panel = [&](int y) { return cells(g, y, 99, 160); };
  EXPECT_EQ(panel(0), "CHARGER: " + std::string(52, 'x'));
  EXPECT_EQ(panel(1), "ON end");
  EXPECT_EQ(panel(2), "bell\\x07");
  const ConsoleColour blue{4, ConsoleColour::kDefault, true};
  EXPECT_EQ(g.at(99, 0).colour, blue);
  EXPECT_EQ(g.at(159, 0).colour, blue);
  EXPECT_EQ(g.at(100, 1).colour, blue);  // "N", after the wrap
  EXPECT_EQ(g.at(102, 1).colour, ConsoleColour{});
  EXPECT_EQ(g.at(99, 0).style, CellStyle::plain);
}

// A second frame sends only the cells that changed; a new size sends them all.
TEST(TerminalView, ASecondFrameChangesOnlyWhatDiffers) {
  TerminalView view;
  PhoneView v = phone_view(marks(), {"key=5 pressed"});
  view.update(v);
  Grid first = view.render({160, 40});
  EXPECT_TRUE(diff(first, view.render({160, 40})).empty());

  PhoneView next = phone_view(marks(), {});
  set(next.glass, 20, 21);          // the bottom half of cell (20, 10)
  next.status.time = 2_s + 360_ms;  // shown as 2.4 s
  view.update(next);
  Grid second = view.render({160, 40});
  std::vector<CellChange> changes = diff(first, second);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].x, 21);
  EXPECT_EQ(changes[0].y, 11);
  EXPECT_EQ(changes[0].cell, (Cell{U'▄', CellStyle::glass}));
  EXPECT_EQ(changes[1].x, 7);  // "time 2.3 s" -> "time 2.4 s"
  EXPECT_EQ(changes[1].y, 38);
  EXPECT_EQ(changes[1].cell, (Cell{U'4', CellStyle::status}));

  EXPECT_EQ(diff(second, view.render({120, 40})).size(), size_t(120 * 40));
}

// Too small for the glass: a message that fits, whatever the size, even none at all.
TEST(TerminalView, ATinyTerminalSaysItIsTooSmall) {
  TerminalView view;
  view.update(phone_view(marks(), {"key=5 pressed"}));
  EXPECT_EQ(
      rows_of(view.render({20, 10})),
      (std::vector<std::string>{"terminal too small", "(20 x 10) for the", "phone: 80 x 24 will",
                                "do; q quits", "", "", "", "", "", ""}));
  for (TermSize s : {TermSize{0, 0}, TermSize{1, 1}, TermSize{49, 60}, TermSize{200, 20}}) {
    Grid g = view.render(s);
    EXPECT_EQ(g.size(), s);
    if (s.rows == 0) continue;
    std::string start = std::string("terminal").substr(0, size_t(std::min(s.cols, 8)));
    EXPECT_EQ(g.row_text(0).rfind(start, 0), 0u) << s.cols << " x " << s.rows;
  }
}

// Which keyboard key does what.
TEST(TerminalView, KeysOfTheKeyboardPressThePhonesKeys) {
  struct Case {
    KeyStroke stroke;
    std::optional<KeyBinding> binding;
  };
  using N = KeyStroke::Named;
  auto phone = [](PhoneKey k) { return KeyBinding{ViewAction::phone_key, k}; };
  auto act = [](ViewAction a) { return KeyBinding{a}; };
  const Case cases[] = {
      {KeyStroke::character(U'0'), phone(PhoneKey::KEY_0)},
      {KeyStroke::character(U'5'), phone(PhoneKey::KEY_5)},
      {KeyStroke::character(U'9'), phone(PhoneKey::KEY_9)},
      {KeyStroke::character(U'*'), phone(PhoneKey::KEY_STAR)},
      {KeyStroke::character(U'#'), phone(PhoneKey::KEY_HASH)},
      {KeyStroke::key(N::up), phone(PhoneKey::KEY_UP)},
      {KeyStroke::key(N::down), phone(PhoneKey::KEY_DOWN)},
      {KeyStroke::key(N::left), phone(PhoneKey::KEY_LEFT)},
      {KeyStroke::key(N::right), phone(PhoneKey::KEY_RIGHT)},
      {KeyStroke::key(N::enter), phone(PhoneKey::KEY_OK)},
      {KeyStroke::character(U'\r'), phone(PhoneKey::KEY_OK)},
      {KeyStroke::character(U'['), phone(PhoneKey::KEY_LEFT_SB)},
      {KeyStroke::character(U']'), phone(PhoneKey::KEY_RIGHT_SB)},
      {KeyStroke::character(U'm'), phone(PhoneKey::KEY_MENU)},
      {KeyStroke::character(U'P'), phone(PhoneKey::KEY_POWER)},  // caps lock
      {KeyStroke::character(U' '), act(ViewAction::hold_next)},
      {KeyStroke::character(U'c'), act(ViewAction::charger)},
      {KeyStroke::character(U'b'), act(ViewAction::brown_out)},
      {KeyStroke::character(U's'), act(ViewAction::screenshot)},
      {KeyStroke::character(U'q'), act(ViewAction::quit)},
      {KeyStroke::character(U'\x03'), act(ViewAction::quit)},  // Ctrl-C in raw mode
      {KeyStroke::character(U'x'), std::nullopt},
      {KeyStroke::character(U'é'), std::nullopt},
      {KeyStroke::key(N::resize), std::nullopt},
  };
  for (const auto& c : cases) {
    auto b = binding_for(c.stroke);
    SCOPED_TRACE(testing::Message()
                 << "key " << uint32_t(c.stroke.ch) << " named " << int(c.stroke.named));
    ASSERT_EQ(b.has_value(), c.binding.has_value());
    if (!b) continue;
    EXPECT_EQ(b->action, c.binding->action);
    if (b->action == ViewAction::phone_key) {
      EXPECT_EQ(b->key, c.binding->key);
    }
  }
}

}  // namespace
}  // namespace velmora::emu::test
