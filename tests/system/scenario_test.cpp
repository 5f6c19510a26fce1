// Scenarios that judge: the expectation and fault lines read (and the lines refused, with file
// and line, before any board runs), every kind of expectation passing and failing on the real
// image with its message and velmora-emu's exit status, the diff picture of a wrong golden
// picture, many scenarios at once with their lines and summary, and the results a scenario's
// process hands back.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emulator/frontend/png.h"
#include "emulator/frontend/script.h"
#include "emulator/testbench/golden.h"
#include "emulator/testbench/scenario_runner.h"
#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

using Kind = ScriptEvent::Kind;

// Gives each test a directory of its own, made anew before it and removed after it, so that
// scenarios, pictures and snapshots of tests running side by side cannot meet.
class Scenarios : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp() writes the name it chose over the X's, so this has to be an array that can be
    // changed and not a pointer to a literal.
    char tmpl[] = "/tmp/velmora-scenario-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string file(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // The stream is a temporary, closed at the end of this statement: the text is in the file
    // before a parser or a velmora-emu process opens it.
    std::ofstream(path) << text;
    return path;
  }
  // velmora-emu with these arguments: its exit status, and what it printed.
  static int emu(const std::string& args, std::string& out) {
    // The arguments pass through the shell unquoted, so paths given here must have no spaces.
    // Standard error is joined to standard output, which lets one string be searched for results
    // and messages alike.
    std::string cmd = emu_program() + " " + args + " </dev/null 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    // What is read is appended to `out`, so a caller that uses the same string twice keeps the
    // first run's text in front of the second's.
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // pclose() waits for the command and returns a wait status, from which the exit code is taken.
    // The -1 above, for a command that could not be started, equals none of the statuses the tests
    // expect.
    return WEXITSTATUS(pclose(p));
  }
  // The glass of the real image at a moment, as a golden picture.
  std::string golden_at(Cycles t, const std::string& name) {
    Board board(firmware_image());
    // An EXPECT, because ASSERT returns without a value and cannot be used in a function that
    // returns a string.
    EXPECT_TRUE(board.run_for(t));
    write_glass_png(board.glass(), dir_ + "/" + name, 3);
    return dir_ + "/" + name;
  }
  std::string dir_;
};

TEST_F(Scenarios, ExpectationAndFaultLinesAreRead) {
  // The picture must exist before the table is parsed: an `expect glass` line reads its picture
  // while the script is being parsed, not when the line's time comes.
  const std::string golden = golden_at(1_s, "start.png");
  // Fields left out of a case mean a line without a time bound, without a text and without a
  // regex, and these are compared like the others.
  struct Case {
    std::string line;
    Kind kind;
    Cycles within = 0;
    std::string text = {};
    bool regex = false;
  };
  // Escapes are undone by the parser: `\n` in a quoted text becomes a line feed, and `\/` in a
  // regex becomes a plain slash that does not close it. Hence the expected text a/b.
  const Case cases[] = {
      {"1s expect console \"a b\\n\" within 2s", Kind::expect_console, 2_s, "a b\n"},
      {"1s expect console /key=[0-9]+ (pressed|released)/ within 500ms", Kind::expect_console,
       500_ms, "key=[0-9]+ (pressed|released)", true},
      {"1s expect console /a\\/b/ within 1s", Kind::expect_console, 1_s, "a/b", true},
      {"1s wait-for console \"x\" within 5s", Kind::wait_for_console, 5_s, "x"},
      {"1s never console \"panic\"", Kind::never_console, 0, "panic"},
      {"1s expect frame 128 70 69 6e 67 within 100ms", Kind::expect_frame, 100_ms},
      {"1s expect frame 5 \"ping\" within 1s", Kind::expect_frame, 1_s},
      {"1s expect glass start.png", Kind::expect_glass},
      {"1s expect off within 1s", Kind::expect_off, 1_s},
      {"1s expect on", Kind::expect_on},
      {"1s expect no-fault", Kind::expect_no_fault},
      {"1s fault spi-corrupt 0.1", Kind::fault},
      {"0s fault flash-bitflips 3", Kind::fault},
      {"1s fault none", Kind::end_faults},
  };
  for (const auto& c : cases) {
    // No a.scn is written for this: the path serves to name the script and to find start.png in
    // the same directory.
    Script s = Script::parse(c.line + "\n", dir_ + "/a.scn");
    ASSERT_EQ(s.events().size(), 1u) << c.line;
    const ScriptEvent& e = s.events()[0];
    EXPECT_EQ(e.kind, c.kind) << c.line;
    EXPECT_EQ(e.within, c.within) << c.line;
    EXPECT_EQ(e.text, c.text) << c.line;
    EXPECT_EQ(e.regex, c.regex) << c.line;
    // With a single event in the script, the script judges exactly when that event does, which
    // covers the fault lines as well as the expectations.
    EXPECT_TRUE(s.judges() == e.judges()) << c.line;
  }
  // The payload is given in hex: 70 69 6e 67 are the codes of p, i, n and g.
  Script frames = Script::parse("1s expect frame 128 70 69 6e 67 within 1s\n", "a.scn");
  EXPECT_EQ(frames.events()[0].payload, (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
  EXPECT_EQ(frames.events()[0].dlci, 128);
  Script glass = Script::parse("1s expect glass start.png\n", dir_ + "/a.scn");
  ASSERT_TRUE(glass.events()[0].golden);
  // A blank glass would have no dark pixels, so this shows that the picture's contents were read
  // and not just its name accepted.
  EXPECT_GT(glass.events()[0].golden->dark_pixels(), 0) << "read beside the scenario";
}

TEST_F(Scenarios, RelativeTimesAfterAWaitCountFromWhatItSaw) {
  // The second line counts from the wait and the third from the second, so both depend on when the
  // text is seen. The fourth gives a time of its own, which ends the chain.
  Script s = Script::parse(
      "0s wait-for console \"x\" within 5s\n+10ms send 10 \"a\"\n+0 expect on\n2s expect on\n",
      "a.scn");
  EXPECT_FALSE(s.events()[0].after_wait);
  EXPECT_TRUE(s.events()[1].after_wait);
  EXPECT_TRUE(s.events()[2].after_wait) << "a chain of relative times";
  EXPECT_FALSE(s.events()[3].after_wait) << "an absolute time";
  // Until the wait has seen its text, `at` is counted from the wait's own time: 0 s + 10 ms.
  EXPECT_EQ(s.events()[1].at, 10_ms);
}

TEST_F(Scenarios, TheLinesAfterAWaitActFromTheMomentItSawItsText) {
  Board board(firmware_image());
  ScriptPlayer player(board, Script::parse("0s wait-for console \"entering interrupt loop\" "
                                           "within 5s\n+50ms press KEY_5\n+1ms end\n",
                                           "a.scn"));
  EXPECT_TRUE(player.run());
  EXPECT_EQ(player.judgement().verdict, Verdict::passed);
  EXPECT_TRUE(board.keypad().pressed(PhoneKey::KEY_5));
  // Stays 0 if no frame holds the text. The ASSERT below stops there, as the lower bound would
  // otherwise be a mere 51 ms from power-on, which a run that reached its end would easily pass.
  Cycles shown = 0;
  for (const Frame& f : board.modem().frames())
    if (f.text().find("entering interrupt loop") != std::string::npos) shown = f.time;
  ASSERT_GT(shown, 0u);
  // The script ends 50 ms + 1 ms after the text was seen. The board may run slightly past that
  // moment, so up to 1 ms more is allowed.
  EXPECT_GE(board.now(), shown + 51_ms);
  EXPECT_LT(board.now(), shown + 52_ms);
}

// A suite need not boot the phone in each scenario: one starts from a snapshot of a booted
// phone, its times counting from the snapshot's moment, and goes on as the booted phone would.
TEST_F(Scenarios, AScenarioStartsFromASnapshotAndCountsItsTimesFromThere) {
  // Declared outside the block because the board and the stream end with it; the stream's end also
  // puts the whole snapshot on disk before the scenario restores it.
  Cycles booted_at = 0;
  {
    Board board(firmware_image());
    ASSERT_TRUE(board.run_until_console("entering interrupt loop\n", 5_s));
    ASSERT_TRUE(board.run_for(100_ms));
    booted_at = board.now();
    std::ofstream out(dir_ + "/booted.snap", std::ios::binary);
    board.save(out);
  }
  // The `never` line names a text that the phone showed before the snapshot, and it must still
  // pass: only what appears after the restore counts against it. The ping and its answer show that
  // the restored phone is working.
  const std::string scn = file("from.scn",
                               "restore booted.snap\n"
                               "0s never console \"entering interrupt loop\"\n"
                               "+10ms send 128 \"ping\"\n"
                               "+0 expect frame 128 \"ping\" within 100ms\n"
                               "1s expect on\n");
  ScenarioRunner runner(firmware_image(), BoardOptions{}, ScenarioRunner::Options{});
  // Script::load() is given the path, so `booted.snap` is looked for beside the scenario file.
  const ScenarioResult r = runner.run({scn, Script::load(scn)});
  EXPECT_EQ(r.verdict, Verdict::passed) << r.message;
  // `1s` in the scenario means 1 s after the snapshot, so the clock, which goes on from booted_at,
  // ends at booted_at + 1 s.
  EXPECT_GE(r.virtual_time, booted_at + 1_s);  // at the block boundary at or after it
  EXPECT_LT(r.virtual_time, booted_at + 1_s + 1_ms);
  EXPECT_NE(r.console.find("entering interrupt loop"), std::string::npos)
      << "the console so far comes with the snapshot";

  std::string out;
  EXPECT_EQ(emu("--scenario " + scn + " " + firmware_image(), out), 0) << out;
  // The same scenario with another image must end with status 1. `out` still holds the first run's
  // lines, but the refusal searched for below can come only from this run.
  EXPECT_EQ(emu("--scenario " + scn + " " + test_image("count_loop"), out), 1) << out;
  EXPECT_NE(out.find(scn + ":1: restore " + dir_ + "/booted.snap: taken of another image"),
            std::string::npos)
      << out;
}

TEST_F(Scenarios, ABadLineIsNamedWithItsFileAndLine) {
  file("small.png", "");
  {
    // The files made here each fail in their own way: a good picture that is no snapshot, a PNG of
    // the wrong size, a .png name with plain text in it, and a PBM header without pixels.
    Glass g;
    write_glass_png(g, dir_ + "/ok.png", 2);
    // A picture of another size: a PNG of 10 x 10.
    png_image image{};
    // libpng's simplified interface requires the version to be set first. The gray format takes
    // one byte a pixel, so 10 x 10 needs the 100 bytes below, in rows of 10.
    image.version = PNG_IMAGE_VERSION;
    image.width = image.height = 10;
    image.format = PNG_FORMAT_GRAY;
    std::vector<uint8_t> px(100, 0);
    ASSERT_TRUE(
        png_image_write_to_file(&image, (dir_ + "/tiny.png").c_str(), 0, px.data(), 10, nullptr));
    file("text.png", "not a picture at all");
    file("wrong.pbm", "P1\n10 10\n");
  }
  struct Case {
    std::string text;
    std::string says;
  };
  const Case cases[] = {
      {"1s jump\n", "a.scn:1: unknown event 'jump' (press, release, plug-charger"},
      {"1s expect\n", "a.scn:1: expect needs what to expect (console, frame, glass, off, on"},
      {"1s expect weather\n", "a.scn:1: unknown expectation 'weather'"},
      {"\n1s expect console \"x\"\n", "a.scn:2: expect console needs a time bound: 'within 2s'"},
      {"1s expect console \"x\" soon\n",
       "a.scn:1: expect console needs a time bound: 'within 2s' "
       "(not 'soon')"},
      {"1s expect console \"x\" within forever\n", "a.scn:1: 'forever' is not a time bound"},
      {"1s expect console x within 1s\n",
       "a.scn:1: expect console needs a text in double quotes or a /regex/"},
      {"1s expect console /a(/ within 1s\n", "a.scn:1: /a(/ is not a regex"},
      {"1s expect console /abc within 1s\n", "a.scn:1: the regex has no closing '/'"},
      {"1s wait-for console \"x\"\n", "a.scn:1: wait-for console needs a time bound"},
      {"1s wait-for frame 1 00 within 1s\n", "a.scn:1: wait-for watches the console"},
      {"1s never console \"x\" within 1s\n", "a.scn:1: never console takes no time bound"},
      {"1s expect on within 1s\n", "a.scn:1: expect on takes no time bound"},
      {"1s expect off\n", "a.scn:1: expect off needs a time bound"},
      {"1s expect frame 10 within 1s\n", "a.scn:1: expect frame needs a payload"},
      {"1s expect frame 10 zz within 1s\n", "a.scn:1: 'zz' is not hex bytes"},
      {"1s expect frame 300 00 within 1s\n", "a.scn:1: '300' is not a channel"},
      {"1s expect glass\n", "a.scn:1: expect glass needs a picture"},
      {"1s expect glass missing.png\n", "a.scn:1: " + dir_ + "/missing.png: cannot read"},
      {"1s expect glass tiny.png\n",
       "a.scn:1: " + dir_ + "/tiny.png: a picture of 10 x 10 pixels is not the glass"},
      {"1s expect glass text.png\n", "a.scn:1: " + dir_ + "/text.png: not a PNG picture"},
      {"1s expect glass wrong.pbm\n", "a.scn:1: " + dir_ + "/wrong.pbm: "},
      {"1s expect glass start.gif\n", "a.scn:1: " + dir_ + "/start.gif: a golden picture is a"},
      {"1s fault serial-drop 2\n", "a.scn:1: the rate 2 is outside 0..1"},
      {"1s fault lcd-nack -0.5\n", "a.scn:1: the rate -0.5 is outside 0..1"},
      {"1s fault gremlins\n", "a.scn:1: unknown fault 'gremlins'"},
      {"1s fault flash-bitflips 3\n",
       "a.scn:1: flash-bitflips acts before start-up: its line's time is 0"},
      {"restore missing.snap\n", "a.scn:1: " + dir_ + "/missing.snap: "},
      {"restore text.png\n", "a.scn:1: " + dir_ + "/text.png: "},
      {"1s expect on\nrestore ok.png\n", "a.scn:2: "},
      {"restore\n", "a.scn:1: restore needs a snapshot"},
  };
  for (const auto& c : cases) {
    try {
      Script::parse(c.text, dir_ + "/a.scn");
      // Reports the line that was wrongly accepted and goes on with the table, where FAIL would
      // leave the test.
      ADD_FAILURE() << "read: " << c.text;
    } catch (const ScriptError& e) {
      // Drops the temporary directory and its slash from the front, so the message starts with
      // a.scn:1. Directories named later in the message stay, which is why some cases include
      // dir_.
      const std::string what = std::string(e.what()).substr(dir_.size() + 1);
      // rfind() with position 0 can match at the start alone, so this asks whether the message
      // begins with `says`.
      EXPECT_EQ(what.rfind(c.says, 0), 0u) << what;
    }
  }
}

// A bad scenario, option or report path stops velmora-emu with status 2 before any board runs
// (the good scenario beside it never runs: no line of its result is printed).
TEST_F(Scenarios, BadInputExitsTwoBeforeAnyBoardRuns) {
  const std::string good = file("good.scn", "0s expect on\n");
  const std::string bad = file("bad.scn", "0s expect on\n1s expect console \"x\"\n");
  struct Case {
    std::string args;
    std::string says;
  };
  // In the first case the good scenario comes before the bad one, so the files must all have been
  // read before the first of them may run. The last case has no scenario: it is the pair of
  // options that is refused.
  const Case cases[] = {
      {"--scenario " + good + " " + bad,
       bad + ":2: expect console needs a time bound: 'within 2s'"},
      {"--junit /nonexistent/dir/r.xml --scenario " + good,
       "--junit: /nonexistent/dir/r.xml: cannot write: No such file or directory"},
      {"--fault serial-drop=1.5 --scenario " + good,
       "--fault serial-drop=1.5: the rate 1.5 is outside 0..1"},
      {"--fault adc-stuck=vbat --scenario " + good, "--fault adc-stuck=vbat: adc-stuck takes"},
      {"--seed minus-one --scenario " + good, "--seed: not a number: 'minus-one'"},
      {"-j 0 --scenario " + good, "--jobs: must be 1..1024"},
      {"--scenario " + dir_ + "/none.scn", dir_ + "/none.scn: cannot read"},
      {"--fault lcd-nack=0.1 --record " + dir_ + "/r.rec",
       "faults on purpose are not recorded: not with --record or --replay"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(emu(c.args + " " + firmware_image(), out), 2) << c.args << "\n" << out;
    // The program puts its own name before the message, as part of the text looked for.
    EXPECT_NE(out.find("velmora-emu: " + c.says), std::string::npos) << c.args << "\n" << out;
    EXPECT_EQ(out.find("PASS"), std::string::npos) << out;
  }
}

// Every kind of expectation, holding and failing on the real image: velmora-emu's exit status
// and its message. The table is printed as it runs.
TEST_F(Scenarios, EveryExpectationPassesAndFailsWithItsMessageAndStatus) {
  const std::string start = golden_at(1_s, "start.png");
  {
    Glass g = read_golden_glass(start);
    // Turns over one pixel, so that wrong.png differs from the real glass in exactly 1 pixel, the
    // number its case expects in the message.
    g.set(0, 0, !g.at(0, 0));
    write_glass_png(g, dir_ + "/wrong.png", 1);
  }
  const std::string boot = "0s wait-for console \"entering interrupt loop\" within 5s\n";
  struct Case {
    const char* what;
    std::string scenario;
    int status;
    std::string says;  // in the result's line
    std::string image = {};
  };
  // The statuses seen here are 0 for passed, 1 for an expectation that failed, 3 for a fault of
  // the running image and 4 for not decided. A text not yet seen when the run ends at 1 s, with
  // its bound at 5 s, has neither held nor failed, hence 4. The phone sends back "ping", so
  // waiting for 70 6f 6e 67, "pong", must fail.
  const Case cases[] = {
      {"expect console", "0s expect console \"entering interrupt loop\" within 2s\n", 0, "PASS"},
      {"expect console", "0s expect console \"no such text\" within 1s\n", 1,
       "a.scn:1: expect console \"no such text\" within 1 s: not seen by 1.000 s; the console "
       "showed \"...M_CLK=0x0020\\nCNTL_CLK=0x0080\\n"},
      {"expect console /regex/", "0s expect console /entering [a-z]+ loop/ within 2s\n", 0, "PASS"},
      {"expect console /regex/", "0s expect console /key=[0-9]+/ within 1s\n", 1,
       "a.scn:1: expect console /key=[0-9]+/ within 1 s: not seen by 1.000 s"},
      {"wait-for console",
       boot + "+1ms send 10 \"x\"\n+0 expect console \"DLCI: 'x'\" within 50ms\n", 0, "PASS"},
      {"wait-for console", "0s wait-for console \"entering nothing\" within 500ms\n", 1,
       "a.scn:1: wait-for console \"entering nothing\" within 0.5 s: not seen by 0.500 s"},
      {"never console", "0s never console \"unable to allocate\"\n1s end\n", 0, "PASS"},
      {"never console", "0s never console \"Found TIFFS\"\n1s end\n", 1,
       "a.scn:1: never console \"Found TIFFS\": it showed at 0.0"},
      {"expect frame", boot + "+1ms send 128 \"ping\"\n+0 expect frame 128 \"ping\" within 50ms\n",
       0, "PASS"},
      {"expect frame",
       boot + "+1ms send 128 \"ping\"\n+0 expect frame 128 70 6f 6e 67 within 50ms\n", 1,
       "a.scn:3: expect frame 128 \"pong\" within 0.05 s: not seen by "},
      {"expect glass", "1s expect glass start.png\n", 0, "PASS"},
      {"expect glass", "1s expect glass wrong.png\n", 1,
       "a.scn:1: expect glass " + dir_ + "/wrong.png: the glass differs in 1 pixel (marked in " +
           dir_ + "/wrong-diff.png)"},
      {"expect off", "1s brown-out\n+0 expect off within 50ms\n", 0, "PASS"},
      {"expect off", "1s expect off within 100ms\n", 1,
       "a.scn:1: expect off within 0.1 s: the phone is still on at 1.100 s"},
      {"expect on", "1s expect on\n", 0, "PASS"},
      {"expect on", "1s brown-out\n1.1s expect on\n", 1,
       "a.scn:2: expect on: switched off at 1.00"},
      {"expect no-fault", "0s expect no-fault\n1s end\n", 0, "PASS"},
      {"expect no-fault", "0s expect no-fault\n1s end\n", 3,
       "a.scn: read that no device answers - bus error: address 0xfffe0100, 32-bit read",
       test_image("bus_error")},
      {"not decided", "0s expect console \"never\" within 5s\n1s end\n", 4,
       "a.scn:1: expect console \"never\" within 5 s: not decided: the run ended at 1.000 s, "
       "before 5.000 s"},
      {"not decided", "2s expect on\n", 4, "a.scn:1: expect on: not reached: the run ended at"},
  };
  std::printf("| expectation | exit | message |\n|---|---|---|\n");
  for (const auto& c : cases) {
    // The same file is written over for each case, which is why all messages name a.scn.
    const std::string scn = file("a.scn", c.scenario);
    std::string out;
    // Just the undecided case that begins with `2s` gets a limit: its run is cut at 1 s, before
    // its line is due. The other undecided case ends itself with `1s end`.
    const std::string limit =
        std::string(c.what) == "not decided" && c.scenario[0] == '2' ? "--for 1s " : "";
    int rc = emu(limit + "--scenario " + scn + " " + (c.image.empty() ? firmware_image() : c.image),
                 out);
    EXPECT_EQ(rc, c.status) << c.what << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.what << ": " << c.says << "\n" << out;
    // For the table, the first line of output is taken from after its first ": ".
    std::string line = out.substr(0, out.find('\n'));
    std::string shown = line.substr(line.find(": ") + 2);
    // The directory's name is random, so it is removed wherever it occurs; the printed table then
    // reads the same from one run to the next.
    while (shown.find(dir_ + "/") != std::string::npos)
      shown.erase(shown.find(dir_ + "/"), dir_.size() + 1);
    std::printf("| %s | %d | `%s` |\n", c.what, rc, shown.c_str());
  }
}

TEST_F(Scenarios, AWrongGoldenPictureLeavesADiffPictureWithTheDifferingPixelsMarked) {
  const std::string start = golden_at(1_s, "start.png");
  Glass wrong = read_golden_glass(start);
  // A stroke across the bar and a block in the white: 40 pixels, either way.
  for (int x = 10; x < 30; x++) wrong.set(x, 30, !wrong.at(x, 30));
  // 20 pixels of the stroke (x 10 to 29) and 10 x 2 of this block make the 40. The two must not
  // overlap, since a pixel turned over twice would be right again.
  for (int x = 70; x < 80; x++)
    for (int y = 2; y < 4; y++) wrong.set(x, y, !wrong.at(x, y));
  const std::string golden = dir_ + "/wrong.png";
  write_glass_png(wrong, golden, 2);
  Board board(firmware_image());
  ScriptPlayer player(board, Script::parse("1s expect glass wrong.png\n", dir_ + "/a.scn"));
  player.run();
  Judgement j = player.judgement();
  EXPECT_EQ(j.verdict, Verdict::failed);
  EXPECT_NE(
      j.message.find("the glass differs in 40 pixels (marked in " + dir_ + "/wrong-diff.png)"),
      std::string::npos)
      << j.message;
  // The diff picture: the glass as it is, the 40 differing pixels red.
  png_image image{};
  // Beginning the read fills in the width and height, which the buffer's size depends on; the
  // format is then set to ask for 3 bytes a pixel. A row stride of 0 means rows without gaps.
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, (dir_ + "/wrong-diff.png").c_str()));
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
  // The picture shows a glass pixel as a square of scale x scale, and its top left corner is the
  // one looked at below. At scale 2, glass pixel (10, 30) is read at (20, 60).
  const unsigned scale = image.width / Glass::kWidth;
  const Glass seen = board.glass();
  int red = 0;
  for (int y = 0; y < Glass::kHeight; y++)
    for (int x = 0; x < Glass::kWidth; x++) {
      const uint8_t* p = &rgb[(size_t(y * scale) * image.width + size_t(x * scale)) * 3];
      // Limits and not exact values, so the check does not depend on the precise shade of red. A
      // dark or a white pixel fails one of the two conditions.
      bool is_red = p[0] > 0xC0 && p[1] < 0x40;
      red += is_red;
      // Works both ways: a differing pixel left unmarked fails, and so does a mark where the glass
      // and the golden picture agree.
      EXPECT_EQ(is_red, seen.at(x, y) != wrong.at(x, y)) << x << "," << y;
      if (!is_red) {
        EXPECT_EQ(p[0] < 0x80, seen.at(x, y)) << "the glass as it is at " << x << "," << y;
      }
    }
  // The loop compares with the glass as it is now; the count also ties that to the 40 pixels
  // turned over, so the glass must be the same as in the run that made the golden picture.
  EXPECT_EQ(red, 40);
}

TEST_F(Scenarios, ManyAtOnceEachEndsWithALineAndASummaryFollows) {
  std::vector<std::string> files;
  // Each scenario sends a text with its own number, n0 to n5, and waits for that one to come back.
  // Number 4 waits for a text that never shows, to have one failure among the passes.
  for (int i = 0; i < 6; i++)
    files.push_back(file("s" + std::to_string(i) + ".scn",
                         i == 4 ? "0s expect console \"absent\" within 1s\n"
                                : "0s wait-for console \"entering interrupt loop\" within 5s\n"
                                  "+0 send 128 \"n" +
                                      std::to_string(i) + "\"\n+0 expect frame 128 \"n" +
                                      std::to_string(i) + "\" within 100ms\n"));
  std::string args;
  for (const auto& f : files) args += f + " ";
  std::string out;
  // Three may run at a time, for six files. A single failed scenario is enough to make the status
  // of the whole call 1.
  EXPECT_EQ(emu("-j 3 --seed 9 --scenario " + args + firmware_image(), out), 1) << out;
  // Lines are searched for anywhere in the output, since scenarios run side by side may end in
  // another order than they were given.
  for (int i = 0; i < 6; i++)
    EXPECT_NE(out.find(std::string(i == 4 ? "FAIL " : "PASS ") + files[i]), std::string::npos)
        << out;
  // The summary is checked in two pieces because the time taken, which stands between them, is
  // different in each run.
  EXPECT_NE(out.find("velmora-emu: 6 scenarios in "), std::string::npos) << out;
  EXPECT_NE(out.find("(-j 3, seed 9): 5 passed, 1 failed, 0 fault, 0 not decided"),
            std::string::npos)
      << out;
}

TEST(ScenarioResults, CrossFromTheScenariosProcessUnchanged) {
  ScenarioResult r;
  r.path = "a b.scn";
  r.verdict = Verdict::undecided;
  // The length is given because a string made from the bare literal would stop at the zero byte,
  // after 5 characters. All 23 must come back, the line feed included.
  r.message = std::string("with \0 a zero and\nlines", 23);
  // Longer than a 16-bit length can express (65535).
  r.console = std::string(70000, 'c');
  // All 64 bits set, so a seed narrowed or passed through a floating-point number on the way would
  // come back changed.
  r.seed = 0xFFFFFFFFFFFFFFFFull;
  r.virtual_time = 123456789;
  r.wall_seconds = 0.25;
  r.outcomes = {{Outcome::State::held, "a:1", "expect on", "", 5},
                {Outcome::State::undecided, "a:2", "expect off within 1 s", "not decided", 9}};
  r.strikes = {{FaultKind::lcd_nack, 77, "address 0x3c not acknowledged"}};
  ScenarioResult back = deserialize(serialize(r));
  EXPECT_EQ(back.path, r.path);
  EXPECT_EQ(back.verdict, r.verdict);
  EXPECT_EQ(back.message, r.message);
  EXPECT_EQ(back.console, r.console);
  EXPECT_EQ(back.seed, r.seed);
  EXPECT_EQ(back.virtual_time, r.virtual_time);
  EXPECT_DOUBLE_EQ(back.wall_seconds, r.wall_seconds);
  // The sizes are asserted before the elements are looked at, so a lost entry fails the test and
  // does not read past the end.
  ASSERT_EQ(back.outcomes.size(), 2u);
  EXPECT_EQ(back.outcomes[1].state, Outcome::State::undecided);
  EXPECT_EQ(back.outcomes[1].what, "expect off within 1 s");
  EXPECT_EQ(back.outcomes[1].decided, 9u);
  ASSERT_EQ(back.strikes.size(), 1u);
  EXPECT_EQ(back.strikes[0].kind, FaultKind::lcd_nack);
  EXPECT_EQ(back.strikes[0].at, 77u);
  // The console text alone is 70000 bytes, so the first 100 bytes are surely an incomplete result.
  // It must be refused with an exception and not handed back half filled.
  EXPECT_THROW(deserialize(serialize(r).substr(0, 100)), std::exception);
}

}  // namespace
}  // namespace velmora::emu::test
