// What the page and the board say to each other: every command a page may send, and nothing
// else; the board's messages as the page reads them.
#include "emulator/frontend/web_protocol.h"

#include <gtest/gtest.h>

namespace velmora::emu::test {
namespace {

// Fields not set here keep their defaults, so an expected command differs from a default one only
// in its kind and in the one value the helpers below add to it.
PageCommand make(PageCommand::Kind kind) {
  PageCommand c;
  c.kind = kind;
  return c;
}
PageCommand key(PageCommand::Kind kind, PhoneKey k) {
  PageCommand c = make(kind);
  c.key = k;
  return c;
}
PageCommand battery(int mv) {
  PageCommand c = make(PageCommand::Kind::battery);
  c.millivolts = mv;
  return c;
}
PageCommand speed(Pace p) {
  PageCommand c = make(PageCommand::Kind::speed);
  c.pace = p;
  return c;
}
// The text is expected byte for byte as it follows "line" and one space: from "line  two  spaces "
// the second space and the last one both stay, giving " two  spaces ".
PageCommand line(std::string text) {
  PageCommand c = make(PageCommand::Kind::line);
  c.text = std::move(text);
  return c;
}

// The pairs around each limit matter most here: battery takes 0 and 10000 but not 10001 or -1, and
// a line may hold kMaxConsoleLine bytes but not one more. Words are matched exactly, so another
// case, a trailing space or an extra word refuses the whole message.
TEST(WebProtocol, ReadsEveryCommandOfThePageAndNothingElse) {
  using K = PageCommand::Kind;
  struct Case {
    std::string message;
    // Empty where the message must be refused.
    std::optional<PageCommand> command;
  };
  // The last case gives its length, 6, because a plain literal would end at the NUL and be the
  // valid "pause". In a console line, control characters such as tab, bell and escape are refused,
  // while the bytes of "grüße" above ASCII pass.
  const Case cases[] = {
      {"key KEY_5 down", key(K::key_down, PhoneKey::KEY_5)},
      {"key KEY_POWER up", key(K::key_up, PhoneKey::KEY_POWER)},
      {"charger plug", make(K::plug_charger)},
      {"charger unplug", make(K::unplug_charger)},
      {"battery 3700", battery(3700)},
      {"battery 0", battery(0)},
      {"battery 10000", battery(10000)},
      {"brown-out", make(K::brown_out)},
      {"pause", make(K::pause)},
      {"resume", make(K::resume)},
      {"speed realtime", speed(Pace::realtime)},
      {"speed 10x", speed(Pace::ten_times)},
      {"speed max", speed(Pace::unpaced)},
      {"line abc", line("abc")},
      {"line  two  spaces ", line(" two  spaces ")},
      {"line " + std::string(kMaxConsoleLine, 'x'), line(std::string(kMaxConsoleLine, 'x'))},
      {"line grüße", line("grüße")},
      {"", std::nullopt},
      {"key", std::nullopt},
      {"key KEY_5", std::nullopt},
      {"key KEY_5 sideways", std::nullopt},
      {"key KEY_55 down", std::nullopt},
      {"key key_5 down", std::nullopt},
      {"key KEY_5 down now", std::nullopt},
      {"charger", std::nullopt},
      {"charger plug in", std::nullopt},
      {"battery", std::nullopt},
      {"battery 10001", std::nullopt},
      {"battery -1", std::nullopt},
      {"battery 3.7", std::nullopt},
      {"battery 99999999999999999999", std::nullopt},
      {"brown-out now", std::nullopt},
      {"pause ", std::nullopt},
      {"speed 2x", std::nullopt},
      {"line", std::nullopt},
      {"line ", std::nullopt},
      {"line " + std::string(kMaxConsoleLine + 1, 'x'), std::nullopt},
      {"line tab\there", std::nullopt},
      {"line bell\x07", std::nullopt},
      {"line esc\x1b[2J", std::nullopt},
      {"PAUSE", std::nullopt},
      {std::string("pause\0", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(parse_page_command(c.message), c.command);
  }
}

TEST(WebProtocol, StringsAreValidJsonWhateverTheyHold) {
  struct Case {
    std::string text, json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"tab\tnew\nline\x01", "\"tab\\u0009new\\u000aline\\u0001\""},
      {"» note", "\"» note\""},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.text), c.json) << c.text;
}

// The console's colours as the page draws them, and the board's own notes.
TEST(WebProtocol, ConsoleLinesCarryTheirColours) {
  // Code 34 gives colour 4 (34 - 30) and code 1 gives bold. Code 0 resets both, so the second span
  // carries neither field.
  EXPECT_EQ(console_line_json("\x1b[34;1mCHARGER: ON\x1b[0m done"),
            R"({"spans":[{"text":"CHARGER: ON","fg":4,"bold":true},{"text":" done"}]})");
  EXPECT_EQ(console_line_json(""), R"({"spans":[]})");
  // A sequence that sets no colour is shown as visible text: the page gets a backslash, "x1b" and
  // the rest, not a raw escape character.
  EXPECT_EQ(console_line_json("\x1b]0;title\x07"), R"({"spans":[{"text":"\\x1b]0;title\\x07"}]})");
  EXPECT_EQ(console_note_json("» paused"), R"({"note":"» paused"})");
  // Notes and lines arrive here already as JSON and are joined in the order given; the count of
  // skipped lines is the caller's.
  EXPECT_EQ(console_message({console_note_json("a"), console_line_json("b")}, 3),
            R"({"type":"console","skipped":3,"lines":[{"note":"a"},{"spans":[{"text":"b"}]}]})");
}

TEST(WebProtocol, TheStatusSaysWhatTheStatusBarShows) {
  PhoneStatus s;
  s.time = 4_s + 100_ms;
  s.speed = 1.0;
  s.battery_mv = 3800;
  s.charger_plugged = true;
  s.held = {PhoneKey::KEY_OK};
  // Times and speeds are written with six decimals, so 4 s and 100 ms read 4.100000. The pace uses
  // the same word as the page's speed command, "10x".
  EXPECT_EQ(status_message(s, false, Pace::ten_times, 2.5),
            R"({"type":"status","time":4.100000,"speed":1.000000,"battery_mv":3800,)"
            R"("charger":true,"on":true,"held":["KEY_OK"],"paused":false,"pace":"10x",)"
            R"("wall":2.500000})");
  // Paused, the speed is none.
  EXPECT_NE(status_message(s, true, Pace::realtime, 0).find(R"("speed":null)"), std::string::npos);
}

// The keyboard the page forwards is the terminal view's: the phone's keys and the view's
// own actions, but not the terminal's way to hold a key or to quit.
TEST(WebProtocol, TheHelloGivesTheGlassAndTheTerminalViewsKeys) {
  // Looking for fragments leaves the order of the fields free, and lets the message gain others
  // without a change here.
  const std::string hello = hello_message();
  for (const char* part :
       {R"("width":96)", R"("height":65)", R"("dark":"#1f261d")", R"("light":"#b6c99b")",
        R"("5":"KEY_5")", R"("*":"KEY_STAR")", R"("[":"KEY_LEFT_SB")", R"("m":"KEY_MENU")",
        R"("p":"KEY_POWER")", R"("ArrowUp":"KEY_UP")", R"("Enter":"KEY_OK")", R"("c":"charger")",
        R"("b":"brown-out")", R"("s":"picture")", R"("t":"type")", R"("max_line":255)"})
    EXPECT_NE(hello.find(part), std::string::npos) << part << " in " << hello;
  // The colon after the space and the q makes those two match only as names of keys. The control
  // characters are searched for in the escaped form JSON gives them; the page names its Enter key
  // "Enter", so the terminal's carriage return must not appear.
  for (const char* absent : {R"(" ":)", R"("q":)", R"("\u0003")", R"("\u000d")"})
    EXPECT_EQ(hello.find(absent), std::string::npos) << absent << " in " << hello;
}

TEST(WebProtocol, TheGlassGoesEightPixelsAByteFromTheTopLeft) {
  Glass g;
  g.set(0, 0, true);
  g.set(9, 0, true);
  g.set(95, 64, true);
  const std::string m = glass_message(g);
  // 96 pixels at eight a byte make 12 bytes a row, and 65 rows make 780 bytes.
  ASSERT_EQ(m.size(), kGlassBytes);
  // The leftmost pixel is the highest bit. Pixel 9 falls in byte 1, second bit from the top, hence
  // 0x40; pixel 95 of row 64 falls in byte 64 * 12 + 11 = 779, lowest bit, hence 0x01.
  EXPECT_EQ(uint8_t(m[0]), 0x80);
  EXPECT_EQ(uint8_t(m[1]), 0x40);
  EXPECT_EQ(uint8_t(m.back()), 0x01);
  // Three dark pixels must give exactly three set bits, so a stray bit in any other byte fails as
  // well.
  size_t dark = 0;
  for (char c : m) dark += size_t(__builtin_popcount(uint8_t(c)));
  EXPECT_EQ(dark, 3u);
}

}  // namespace
}  // namespace velmora::emu::test
