// Scripted input: script files read into events (and the lines they refuse), and every event
// kind played on the real image.
#include "emulator/frontend/script.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support.h"

namespace velmora::emu::test {
namespace {

using Kind = ScriptEvent::Kind;

// Turns text into the bytes a payload is compared with. A literal passed here ends at its first
// zero byte, because the string_view measures it that way.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ScriptFile, EveryEventKindIsRead) {
  // The defaults are what an event must hold in the fields its kind does not use. Every field is
  // compared for every line, so the row for unplug-charger also checks that the voltage is 0 and
  // the payload and path are empty.
  struct Case {
    std::string line;
    Cycles at;
    Kind kind;
    PhoneKey key = PhoneKey::KEY_0;
    int mv = 0;
    uint8_t dlci = 0;
    std::vector<uint8_t> payload = {};
    std::string path = {};
  };
  // A plug-charger without a voltage means 5000 mV, and 5.5V reads as 5500. A # inside quotes is
  // text, while one outside starts a comment; \x7e in the quoted payload becomes the single byte
  // ~.
  const Case cases[] = {
      {"1s press KEY_5", 1_s, Kind::press, PhoneKey::KEY_5},
      {"1.5s release KEY_POWER", 1500_ms, Kind::release, PhoneKey::KEY_POWER},
      {"2s plug-charger", 2_s, Kind::plug_charger, PhoneKey::KEY_0, 5000},
      {"2s plug-charger 5.5V", 2_s, Kind::plug_charger, PhoneKey::KEY_0, 5500},
      {"3s unplug-charger", 3_s, Kind::unplug_charger},
      {"250ms battery 3550mV", 250_ms, Kind::battery, PhoneKey::KEY_0, 3550},
      {"4s brown-out", 4_s, Kind::brown_out},
      {"5s send 10 hello there", 5_s, Kind::send, PhoneKey::KEY_0, 0, 10, bytes("hello there")},
      {R"(5s send 128 "a\"b\\c\n\x7e # not a comment")", 5_s, Kind::send, PhoneKey::KEY_0, 0, 128,
       bytes("a\"b\\c\n~ # not a comment")},
      {"5s send-hex 5 01 ff7e", 5_s, Kind::send, PhoneKey::KEY_0, 0, 5, {0x01, 0xFF, 0x7E}},
      {"6s screenshot shots/start.png",
       6_s,
       Kind::screenshot,
       PhoneKey::KEY_0,
       0,
       0,
       {},
       "shots/start.png"},
      {"7s end   # that is all", 7_s, Kind::end},
      {"100us end", 100_us, Kind::end},
  };
  for (const auto& c : cases) {
    Script s = Script::parse("# a comment line\n\n" + c.line + "\n", "demo.script");
    ASSERT_EQ(s.events().size(), 1u) << c.line;
    const ScriptEvent& e = s.events()[0];
    EXPECT_EQ(e.at, c.at) << c.line;
    EXPECT_EQ(e.kind, c.kind) << c.line;
    EXPECT_EQ(e.key, c.key) << c.line;
    EXPECT_EQ(e.mv, c.mv) << c.line;
    EXPECT_EQ(e.dlci, c.dlci) << c.line;
    EXPECT_EQ(e.payload, c.payload) << c.line;
    EXPECT_EQ(e.path, c.path) << c.line;
    EXPECT_EQ(e.where, "demo.script:3") << c.line;
  }
}

// +200ms after 1 s gives 1200 ms, and +0 gives 1200 ms again, so two events may share one time.
TEST(ScriptFile, RelativeTimesCountFromTheEventBefore) {
  Script s = Script::parse("1s press KEY_1\n+200ms release KEY_1\n+0 end\n", "demo.script");
  ASSERT_EQ(s.events().size(), 3u);
  EXPECT_EQ(s.events()[1].at, 1200_ms);
  EXPECT_EQ(s.events()[2].at, 1200_ms);
}

TEST(ScriptFile, WhatItCannotReadIsNamedWithItsLine) {
  struct Case {
    std::string text;
    std::string says;
  };
  // Each text is matched as the start of the message, so long lists of names can be cut short
  // here. In "5 volts" the bare 5 is taken as the voltage and the complaint falls on the word
  // after it. The run of 256 letters is one byte over what a frame carries, and 012 is refused
  // because its digits do not pair up.
  const Case cases[] = {
      {"1s press KEY_1\nfoo bar\n", "demo.script:2: 'foo' is not a time"},
      {"\x01\x02\x7f\xff garbage", "demo.script:1: '\x01\x02\x7f\xff' is not a time"},
      {"1s\n", "demo.script:1: no event after the time"},
      {"1s jump\n", "demo.script:1: unknown event 'jump' (press, release, plug-charger"},
      {"1s press KEY_X\n", "demo.script:1: unknown key 'KEY_X' (KEY_0, KEY_1"},
      {"1s press\n", "demo.script:1: press needs a key"},
      {"1s press KEY_1 KEY_2\n", "demo.script:1: 'KEY_2' after the press event"},
      {"1s end now\n", "demo.script:1: 'now' after the end event"},
      {"2s end\n1s press KEY_1\n",
       "demo.script:2: 1 s is before the event before it (2 s, demo.script:1): times go forward"},
      {"-1s end\n", "demo.script:1: '-1s' is not a time"},
      {"1s battery\n", "demo.script:1: battery needs a voltage"},
      {"1s battery 12V\n", "demo.script:1: '12V' is not a voltage of 0 to 10000mV"},
      {"1s plug-charger five\n", "demo.script:1: 'five' is not a voltage"},
      {"1s plug-charger 5 volts\n", "demo.script:1: 'volts' after the plug-charger event"},
      {"1s send 300 x\n", "demo.script:1: '300' is not a channel (0..255)"},
      {"1s send 10\n", "demo.script:1: send needs a payload"},
      {"1s send 10 \"open\n", "demo.script:1: the quoted text has no closing '\"'"},
      {"1s send 10 \"a\" b\n", "demo.script:1: 'b' after the quoted text"},
      {"1s send 10 \"\\q\"\n", "demo.script:1: unknown escape '\\q'"},
      {"1s send-hex 5 0g\n", "demo.script:1: '0g' is not hex bytes"},
      {"1s send-hex 5 012\n", "demo.script:1: '012' is not hex bytes"},
      {"1s send 10 " + std::string(256, 'x') + "\n",
       "demo.script:1: a frame carries at most 255 bytes, not 256"},
      {"1s screenshot\n", "demo.script:1: screenshot needs a file name"},
  };
  for (const auto& c : cases) {
    try {
      Script::parse(c.text, "demo.script");
      // This failure does not end the test, so the remaining cases still run after a line that was
      // wrongly accepted.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const ScriptError& e) {
      // rfind with position 0 can match just at the start, so a result of 0 means the message
      // begins with the expected text.
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
  }
}

TEST(ScriptFile, AMissingFileSaysSo) {
  // The inner catch checks the wording and then throws the same error on. Without that second
  // throw EXPECT_THROW would see no exception and fail.
  EXPECT_THROW(
      {
        try {
          Script::load("/nonexistent/demo.script");
        } catch (const ScriptError& e) {
          EXPECT_STREQ(e.what(),
                       "/nonexistent/demo.script: cannot read: No such file or directory");
          throw;
        }
      },
      ScriptError);
}

TEST(ScriptApi, EventsGoForwardAndCarrySoundValues) {
  Script s;
  // The calls can be chained. Press and release share the time 1 s, which is accepted since only
  // an earlier time breaks the order.
  s.press(1_s, PhoneKey::KEY_1).release(1_s, PhoneKey::KEY_1);
  EXPECT_THROW(s.end(500_ms), ScriptError);
  // These three have a good time, 2 s, so the value alone is the cause: each is just outside its
  // range, below 0 mV, above 10000 mV and above 255 bytes.
  EXPECT_THROW(s.set_battery(2_s, -1), ScriptError);
  EXPECT_THROW(s.plug_charger(2_s, 10001), ScriptError);
  EXPECT_THROW(s.send_frame(2_s, 10, std::vector<uint8_t>(256)), ScriptError);
  EXPECT_EQ(s.events().size(), 2u) << "refused events are not added";
  try {
    // Events added by calls have no file and line, so the message counts them from 1. This is
    // event 3 although four others were refused before it, because a refused event takes no
    // number.
    s.end(900_ms);
  } catch (const ScriptError& e) {
    EXPECT_STREQ(e.what(),
                 "event 3: 0.9 s is before the event before it (1 s, event 2): times go forward");
  }
}

TEST(ScriptPlay, ATimeInThePastIsRefused) {
  Board board(firmware_image());
  ASSERT_TRUE(board.run_for(1_s));
  try {
    // The check is made when the player is constructed, before anything is played: the board has
    // run 1 s and the first event asks for 0.5 s.
    ScriptPlayer player(board, Script::parse("0.5s press KEY_1\n2s end\n", "demo.script"));
    ADD_FAILURE() << "a past event was taken";
  } catch (const ScriptError& e) {
    EXPECT_EQ(
        std::string(e.what()).rfind("demo.script:1: 0.5 s is in the past: the board is at 1", 0),
        0u)
        << e.what();
  }
  // An event due at exactly the present time is not in the past and is accepted.
  EXPECT_NO_THROW(ScriptPlayer(board, Script().press(board.now(), PhoneKey::KEY_1)));
}

// Gives each test a directory of its own, removed with all its contents afterwards, so files from
// one test cannot satisfy another.
class ScriptOnTheBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/velmora-script-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(ScriptOnTheBoard, EveryEventKindActsAtItsTime) {
  Board board(firmware_image());
  const std::string shot = dir_ + "/shot.png";
  Script s;
  // Events lie 100 ms or more apart, except the brown-out and the end, which share 1800 ms. The
  // last press comes after the end and must never act.
  s.press(1_s, PhoneKey::KEY_5)
      .release(1200_ms, PhoneKey::KEY_5)
      .plug_charger(1300_ms, 5500)
      .set_battery(1400_ms, 3650)
      .unplug_charger(1500_ms)
      .send_frame(1600_ms, 10, "abc")
      .screenshot(1700_ms, shot)
      .brown_out(1800_ms)
      .end(1800_ms)
      .press(2500_ms, PhoneKey::KEY_1);
  // The steps are built before the player exists, so the last one reads this copy, refreshed after
  // each act_due().
  bool ended = false;
  struct Step {
    const char* what;
    std::function<bool()> holds;  // true once the event has acted
    // False for send, whose check itself runs the board for up to 50 ms: asking before the event
    // would move the clock. Asked afterwards it ends by about 1650 ms, ahead of the screenshot at
    // 1700 ms.
    bool is_state;                // a state that must not hold before the event acts
  };
  const Step steps[] = {
      {"press", [&] { return board.keypad().pressed(PhoneKey::KEY_5); }, true},
      {"release", [&] { return !board.keypad().pressed(PhoneKey::KEY_5); }, false},
      {"plug",
       [&] { return board.charger_plugged() && board.battery().charger_input_mv() == 5500; }, true},
      {"battery", [&] { return board.battery_mv() == 3650; }, true},
      {"unplug", [&] { return !board.charger_plugged(); }, true},
      {"send", [&] { return board.run_until_console("Message on console DLCI: 'abc'\n", 50_ms); },
       false},
      {"screenshot", [&] { return std::filesystem::exists(shot); }, true},
      // The brown-out and the end act together: the phone would switch itself off next.
      {"brown-out and end", [&] { return board.abb().browning_out() && ended; }, true},
  };
  ScriptPlayer player(board, s);
  // Each round runs the board to the next event's time, checks that its effect is not there yet,
  // lets the player act and checks again. This shows that the event, and not the passing of time,
  // made the change.
  for (const auto& step : steps) {
    Cycles at = player.next_at();
    ASSERT_NE(at, kNever) << step.what;
    if (at > board.now()) {
      ASSERT_TRUE(board.run_for(at - board.now())) << step.what;
    }
    if (step.is_state) {
      EXPECT_FALSE(step.holds()) << step.what << " before its event";
    }
    // Acts on whatever is due by now, so brown-out and end are taken in a single round: eight
    // steps cover nine events.
    player.act_due();
    ended = player.ended();
    EXPECT_TRUE(step.holds()) << step.what;
  }
  EXPECT_EQ(player.next_at(), kNever) << "nothing acts after the end";
}

TEST_F(ScriptOnTheBoard, ABrownOutSwitchesThePhoneOffBeforeTheEnd) {
  Board board(firmware_image());
  ScriptPlayer player(board, Script().brown_out(1_s).end(3_s));
  // run() returns false when the board stops before the script's end event, and true when that
  // event is reached.
  EXPECT_FALSE(player.run()) << "the board stops first";
  EXPECT_TRUE(board.switched_off());
  EXPECT_FALSE(player.ended());
  EXPECT_LT(board.now(), 3_s);
}

TEST_F(ScriptOnTheBoard, RunPlaysToTheEnd) {
  Board board(firmware_image());
  // The press of KEY_8 at 3 s lies after the end at 2 s. The clock may pass 2 s slightly but must
  // stay below 3 s, and the key must stay up.
  Script s = Script::parse("1s press KEY_7\n+200ms release KEY_7\n2s end\n3s press KEY_8\n", "s");
  ScriptPlayer player(board, s);
  EXPECT_TRUE(player.run());
  EXPECT_TRUE(player.ended());
  EXPECT_GE(board.now(), 2_s);
  EXPECT_LT(board.now(), 3_s);
  EXPECT_FALSE(board.keypad().pressed(PhoneKey::KEY_8));
}

TEST_F(ScriptOnTheBoard, AScreenshotThatCannotBeWrittenNamesItsLine) {
  Board board(firmware_image());
  ScriptPlayer player(board, Script::parse("\n1s screenshot " + dir_ + "/no/x.png\n", "s.script"));
  try {
    player.run();
    ADD_FAILURE() << "written";
  } catch (const ScriptError& e) {
    EXPECT_EQ(std::string(e.what()), "s.script:2: screenshot: " + dir_ +
                                         "/no/x.png: cannot write: No such file or directory");
  }
}

// Runs the emulator through the shell, appends its output and errors to `out` and returns its exit
// code, or -1 if no pipe could be opened. The shell splits `args` at spaces, so paths in it must
// contain none. Input comes from /dev/null, so the program finds end of file instead of the test's
// own input.
int run_emu(const std::string& args, std::string& out) {
  std::string cmd = emu_program() + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  // pclose() waits for the program and returns a wait status, from which the exit code has to be
  // extracted: on Linux an exit code of 2 arrives as 512.
  return WEXITSTATUS(pclose(p));
}

TEST_F(ScriptOnTheBoard, VelmoraEmuPlaysAScriptFileToItsEnd) {
  const std::string script = dir_ + "/demo.script";
  // The stream is a temporary, closed at the end of this statement, so the whole script is on disk
  // before the emulator opens it.
  std::ofstream(script) << "# press a key and look\n"
                           "1s press KEY_5\n+200ms release KEY_5\n"
                           "1.5s send 10 \"hello\"\n"
                           "2s screenshot "
                        << dir_ << "/demo.png\n2.5s end\n";
  std::string out;
  int rc = run_emu("--console --stats --script " + script + " " + firmware_image(), out);
  EXPECT_EQ(rc, 0) << out;
  for (const char* seen : {"key=5 pressed", "key=5 released", "Message on console DLCI: 'hello'",
                           "velmora-emu: 2.50000"})
    EXPECT_NE(out.find(seen), std::string::npos) << seen << "\n" << out;
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/demo.png"));
}

TEST_F(ScriptOnTheBoard, VelmoraEmuRefusesABadScriptBeforeRunning) {
  const std::string script = dir_ + "/bad.script";
  std::ofstream(script) << "1s press KEY_5\n0.5s end\n";
  std::string out;
  // A script that is refused gives exit code 2, unlike the 0 of one played to its end.
  EXPECT_EQ(run_emu("--script " + script + " " + firmware_image(), out), 2) << out;
  EXPECT_NE(out.find("velmora-emu: " + script + ":2: 0.5 s is before the event before it"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace velmora::emu::test
