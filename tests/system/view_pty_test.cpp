// velmora-emu --view on the real image, in a pseudo-terminal, as a person at a terminal sees
// it: the screen is rebuilt from what the program writes, keys are typed into the terminal,
// and after every way out the terminal is as it was.
//
// The terminal is a small one of the test's own (its terminfo entry is compiled with tic):
// cursor addressing, clear, the alternate screen, no colours. What ncurses writes for it is
// few enough sequences for the screen to be rebuilt exactly, and any other is a failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/frontend/screen_grid.h"
#include "emulator/state/state_file.h"
#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

constexpr const char kTerminfo[] =
    "velmora-test|the terminal of the view's system test,\n"
    "\tcols#80, lines#24,\n"
    "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J,\n"
    "\tsmcup=\\E[?1049h, rmcup=\\E[?1049l,\n"
    "\tcr=\\r, bel=^G,\n"
    "\tkcuu1=\\EOA, kcud1=\\EOB, kcub1=\\EOD, kcuf1=\\EOC,\n";

// The terminal's screen, rebuilt from the sequences of the terminfo entry above.
class VtScreen {
 public:
  explicit VtScreen(TermSize size) { resize(size); }
  void resize(TermSize size) {
    size_ = size;
    clear();
  }
  void feed(const std::string& bytes) {
    pending_ += bytes;
    size_t i = 0;
    while (i < pending_.size()) {
      size_t used = step(i);
      if (used == 0) break;  // an incomplete sequence: wait for the rest
      i += used;
    }
    pending_.erase(0, i);
  }
  std::string row(int y) const {
    std::u32string r = rows_[size_t(y)];
    while (!r.empty() && r.back() == U' ') r.pop_back();
    std::string s;
    for (char32_t c : r) s += utf8(c);
    return s;
  }
  std::string text() const {
    std::string s;
    for (int y = 0; y < size_.rows; y++) s += row(y) + "\n";
    return s;
  }
  bool contains(const std::string& t) const { return text().find(t) != std::string::npos; }
  char32_t at(int x, int y) const { return rows_[size_t(y)][size_t(x)]; }
  bool alternate() const { return alternate_; }
  const std::vector<std::string>& unknown() const { return unknown_; }

 private:
  void clear() { rows_.assign(size_t(size_.rows), std::u32string(size_t(size_.cols), U' ')); }
  // Handles what starts at pending_[i]; returns the bytes it took, 0 when more are needed.
  size_t step(size_t i) {
    const std::string& p = pending_;
    if (p[i] == '\x1b') {
      if (i + 1 >= p.size()) return 0;
      if (p[i + 1] != '[') {
        unknown_.push_back("ESC " + p.substr(i + 1, 1));
        return 2;
      }
      size_t k = i + 2;
      while (k < p.size() && (std::isdigit(uint8_t(p[k])) || p[k] == ';' || p[k] == '?')) k++;
      if (k >= p.size()) return 0;
      csi_(p.substr(i + 2, k - i - 2), p[k]);
      return k - i + 1;
    }
    auto b = uint8_t(p[i]);
    if (b == '\r') {
      x_ = 0;
      return 1;
    }
    if (b == '\n') {
      y_++;
      return 1;
    }
    if (b == 7) return 1;
    if (b < 0x20) {
      unknown_.push_back("control " + std::to_string(b));
      return 1;
    }
    size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
    if (i + n > p.size()) return 0;
    std::u32string cps = decode_utf8(p.substr(i, n));
    if (y_ >= 0 && y_ < size_.rows && x_ >= 0 && x_ < size_.cols)
      rows_[size_t(y_)][size_t(x_)] = cps.empty() ? U'?' : cps[0];
    x_++;
    return n;
  }
  void csi_(const std::string& args, char op) {
    if (op == 'H') {
      int r = 1, c = 1;
      if (!args.empty()) std::sscanf(args.c_str(), "%d;%d", &r, &c);
      y_ = r - 1;
      x_ = c - 1;
    } else if (op == 'J' && args == "2") {
      clear();
    } else if (args == "?1049" && (op == 'h' || op == 'l')) {
      alternate_ = op == 'h';
      if (alternate_) clear();
    } else {
      unknown_.push_back("CSI " + args + op);
    }
  }

  TermSize size_;
  std::vector<std::u32string> rows_;
  std::string pending_;
  int x_ = 0, y_ = 0;
  bool alternate_ = false;
  std::vector<std::string> unknown_;
};

// velmora-emu --view in a pseudo-terminal of the given size.
class ViewSession {
 public:
  ViewSession(const std::string& image, TermSize size, std::vector<std::string> args = {},
              std::string term = "velmora-test")
      : screen_(size) {
    static const TerminfoDir terminfo;
    winsize ws{};
    ws.ws_col = uint16_t(size.cols);
    ws.ws_row = uint16_t(size.rows);
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      setenv("TERM", term.c_str(), 1);
      setenv("TERMINFO", terminfo.path.c_str(), 1);
      setenv("LANG", "C.UTF-8", 1);
      unsetenv("LC_ALL");
      const std::string program = emu_program();
      std::vector<const char*> argv{program.c_str(), "--view"};
      for (const auto& a : args) argv.push_back(a.c_str());
      argv.push_back(image.c_str());
      argv.push_back(nullptr);
      execv(program.c_str(), const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    EXPECT_GT(pid_, 0) << "forkpty failed";
  }
  ~ViewSession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  VtScreen& screen() { return screen_; }
  const std::string& output() const { return output_; }

  // Reads the terminal until cond() holds; false when the program ends or time runs out
  // first (a generous bound on wall time for a slow machine, not a measurement).
  bool wait_for(const std::function<bool()>& cond, std::chrono::seconds limit = kPatience) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end || !read_some(100)) return cond();
    }
    return true;
  }
  bool wait_for_text(const std::string& text) {
    return wait_for([&] { return screen_.contains(text); });
  }
  bool wait_for_output(const std::string& text) {
    return wait_for([&] { return output_.find(text) != std::string::npos; });
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(fd_, keys.data(), keys.size()), ssize_t(keys.size()));
  }
  void resize(TermSize size) {
    screen_.resize(size);
    winsize ws{};
    ws.ws_col = uint16_t(size.cols);
    ws.ws_row = uint16_t(size.rows);
    ioctl(fd_, TIOCSWINSZ, &ws);  // the program gets SIGWINCH
  }
  void signal(int sig) { kill(pid_, sig); }

  // Waits for the program to end; its exit status (-1: did not end, or by a signal).
  int finish() {
    wait_for([] { return false; });
    int status = 0;
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) return -1;
      usleep(10000);
    }
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The terminal's modes as the program left them.
  termios modes() const {
    termios t{};
    tcgetattr(fd_, &t);
    return t;
  }

 private:
  static constexpr std::chrono::seconds kPatience{30};

  // The test terminal's terminfo entry, compiled into a directory of this test run's own,
  // removed when the run ends.
  struct TerminfoDir {
    std::string path =
        (std::filesystem::temp_directory_path() / ("velmora-view-test-" + std::to_string(getpid())))
            .string();
    TerminfoDir() {
      std::filesystem::create_directories(path);
      std::ofstream(path + "/velmora-test.src") << kTerminfo;
      std::string cmd = "tic -o '" + path + "' '" + path + "/velmora-test.src'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    ~TerminfoDir() { std::filesystem::remove_all(path); }
  };

  // False once the program has closed the terminal.
  bool read_some(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return true;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    output_.append(buf, size_t(n));
    screen_.feed(std::string(buf, size_t(n)));
    return true;
  }

  VtScreen screen_;
  int fd_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
};

// After the program: the alternate screen left after it was last entered, the terminal's
// modes back to line editing with echo, nothing written the screen could not show.
void expect_terminal_restored(ViewSession& s) {
  const std::string& out = s.output();
  size_t enter = out.rfind("\x1b[?1049h"), leave = out.rfind("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos) << "the view never took the screen";
  EXPECT_TRUE(leave != std::string::npos && leave > enter) << "the alternate screen was not left";
  EXPECT_FALSE(s.screen().alternate());
  termios t = s.modes();
  EXPECT_TRUE(t.c_lflag & ICANON) << "the terminal is left without line editing";
  EXPECT_TRUE(t.c_lflag & ECHO) << "the terminal is left without echo";
  EXPECT_TRUE(t.c_lflag & ISIG) << "the terminal is left without Ctrl-C";
  for (const auto& u : s.screen().unknown())
    ADD_FAILURE() << "output the terminal cannot show: " << u;
}

bool booted(ViewSession& s) { return s.wait_for_text("entering interrupt loop"); }

Glass golden(const std::string& name) {
  std::ifstream in(source_path("tests/unit/data/" + name + ".pbm"));
  std::stringstream text;
  text << in.rdbuf();
  return Glass::from_pbm(text.str());
}

// The rows of pixels 0 .. rows - 1 that the screen shows in the full-scale glass at the top
// left (▀ ▄ █ and space; anything else is no pixel of the glass), as '#' and '.' lines.
std::string glass_rows(const VtScreen& screen, int rows) {
  std::string out;
  for (int y = 0; y < rows; y++) {
    for (int x = 0; x < Glass::kWidth; x++) {
      char32_t c = screen.at(1 + x, 1 + y / 2);
      bool top = c == U'▀' || c == U'█', bottom = c == U'▄' || c == U'█';
      out += (y % 2 ? bottom : top) ? '#' : '.';
    }
    out += '\n';
  }
  return out;
}
std::string glass_rows(const Glass& g, int rows) {
  std::string text = g.text();
  return text.substr(0, size_t(rows) * (Glass::kWidth + 1));
}

TEST(TerminalViewOnAPty, ShowsTheConsoleAndGivesTheTerminalBackOnEveryWayOut) {
  struct Way {
    const char* name;
    std::function<void(ViewSession&)> leave;
  };
  const Way ways[] = {
      {"q", [](ViewSession& s) { s.type("q"); }},
      {"Ctrl-C", [](ViewSession& s) { s.type("\x03"); }},
      {"SIGINT", [](ViewSession& s) { s.signal(SIGINT); }},
      {"SIGTERM", [](ViewSession& s) { s.signal(SIGTERM); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    ViewSession s(firmware_image(), {160, 45});
    ASSERT_TRUE(booted(s)) << s.screen().text();
    EXPECT_NE(s.screen().row(0).find("Compal E88"), std::string::npos) << s.screen().text();
    EXPECT_EQ(s.screen().row(43).rfind("time ", 0), 0u) << s.screen().text();
    EXPECT_NE(s.screen().row(43).find("phone on"), std::string::npos) << s.screen().text();
    way.leave(s);
    EXPECT_EQ(s.finish(), 0);
    expect_terminal_restored(s);
  }
}

// A crash or an abort still ends the program as it would (by its signal), after the terminal
// is given back.
TEST(TerminalViewOnAPty, AProgramThatDiesOfAFaultGivesTheTerminalBackFirst) {
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
    SCOPED_TRACE(strsignal(sig));
    ViewSession s(firmware_image(), {160, 45});
    ASSERT_TRUE(booted(s)) << s.screen().text();
    s.signal(sig);
    EXPECT_EQ(s.finish(), -1) << "the program did not end by its signal";
    expect_terminal_restored(s);
  }
}

TEST(TerminalViewOnAPty, RedrawsForANewSizeAndSaysWhenItIsTooSmall) {
  ViewSession s(firmware_image(), {160, 45});
  ASSERT_TRUE(booted(s)) << s.screen().text();
  s.resize({80, 24});
  EXPECT_TRUE(s.wait_for([&] {
    return s.screen().row(0).rfind("╭────────────────── Compal E88 ──────────────────╮", 0) == 0 &&
           s.screen().row(21).rfind("time ", 0) == 0;
  })) << s.screen().text();
  s.resize({20, 10});
  EXPECT_TRUE(s.wait_for_text("terminal too small")) << s.screen().text();
  s.resize({160, 45});
  EXPECT_TRUE(s.wait_for([&] { return s.screen().row(43).rfind("time ", 0) == 0; }))
      << s.screen().text();
  s.type("q");
  EXPECT_EQ(s.finish(), 0);
  expect_terminal_restored(s);
}

// The start screen in block characters, KEY_5 pressed from the keyboard and reported.
TEST(TerminalViewOnAPty, ShowsTheStartScreenAndTheKeyReport) {
  ViewSession s(firmware_image(), {160, 45});
  ASSERT_TRUE(booted(s)) << s.screen().text();
  // "Hello World!" and the bar with the product name: the start screen above the battery
  // lines, which begin at pixel row 34.
  std::string expected = glass_rows(golden("start_screen"), 34);
  EXPECT_TRUE(s.wait_for([&] { return glass_rows(s.screen(), 34) == expected; }))
      << "the glass shows\n"
      << glass_rows(s.screen(), 34) << "instead of\n"
      << expected;
  s.type("5");
  EXPECT_TRUE(s.wait_for_text("key=5 pressed")) << s.screen().text();
  EXPECT_TRUE(s.wait_for_text("key=5 released")) << s.screen().text();
  s.type("q");
  EXPECT_EQ(s.finish(), 0);
  expect_terminal_restored(s);
}

// Space holds the next key: the power key held and let go switches the phone off; the view
// shows it off and leaves on a key.
TEST(TerminalViewOnAPty, SwitchingThePhoneOffIsShownThenLeftOnAKey) {
  ViewSession s(firmware_image(), {160, 45});
  ASSERT_TRUE(booted(s)) << s.screen().text();
  s.type(" p");
  EXPECT_TRUE(s.wait_for_text("KEY_POWER held down")) << s.screen().text();
  EXPECT_TRUE(s.wait_for([&] {
    return s.screen().row(43).find("held KEY_POWER") != std::string::npos;
  })) << s.screen().text();
  EXPECT_TRUE(s.wait_for_text("key=20 pressed")) << s.screen().text();
  // Held for a second of the phone's time (the status line's), well past the power-off hold.
  auto shown_time = [&] { return std::atof(s.screen().row(43).c_str() + 5); };
  double pressed_at = shown_time();
  EXPECT_TRUE(s.wait_for([&] { return shown_time() >= pressed_at + 1.0; })) << s.screen().text();
  s.type("p");
  EXPECT_TRUE(s.wait_for_text("press any key to leave")) << s.screen().text();
  EXPECT_TRUE(s.screen().contains("» switched off")) << s.screen().text();
  // The status line may be drawn a moment after the console's last lines.
  EXPECT_TRUE(s.wait_for([&] { return s.screen().row(43).find("phone off") != std::string::npos; }))
      << s.screen().text();
  s.type("x");
  EXPECT_EQ(s.finish(), 0);
  expect_terminal_restored(s);
  EXPECT_NE(s.output().find("velmora-emu: switched off", s.output().rfind("\x1b[?1049l")),
            std::string::npos);
}

// The picture key writes numbered PNG files next to the --screenshot name, never over a
// picture already there; a path that cannot be written is said and the view goes on.
TEST(TerminalViewOnAPty, ThePictureKeyWritesNumberedPicturesAndSaysWhenItCannot) {
  auto dir = std::filesystem::temp_directory_path() /
             ("velmora-view-pictures-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "shot-1.png") << "an older picture";
  {
    ViewSession s(firmware_image(), {160, 45}, {"--screenshot", (dir / "shot.png").string()});
    ASSERT_TRUE(booted(s)) << s.screen().text();
    EXPECT_NE(s.screen().row(44).find("s=picture"), std::string::npos) << s.screen().text();
    s.type("ss");
    EXPECT_TRUE(s.wait_for_text("shot-3.png")) << s.screen().text();
    EXPECT_TRUE(s.screen().contains("» picture of the glass written to ")) << s.screen().text();
    s.type("q");
    EXPECT_EQ(s.finish(), 0);
  }
  std::ifstream older(dir / "shot-1.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "an older picture");
  for (const char* name : {"shot-2.png", "shot-3.png"}) {
    std::ifstream png(dir / name, std::ios::binary);
    std::string head(8, '\0');
    png.read(head.data(), 8);
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << name;
  }
  std::filesystem::remove_all(dir);

  ViewSession s(firmware_image(), {160, 45}, {"--screenshot", "/nonexistent/dir/shot.png"});
  ASSERT_TRUE(booted(s)) << s.screen().text();
  s.type("s");
  EXPECT_TRUE(s.wait_for_text("» no picture: ")) << s.screen().text();
  EXPECT_TRUE(s.screen().contains("/nonexistent/dir/shot-1.png")) << s.screen().text();
  s.type("5");
  EXPECT_TRUE(s.wait_for_text("key=5 pressed")) << s.screen().text();
  s.type("q");
  EXPECT_EQ(s.finish(), 1);  // the picture --screenshot asks for at the end cannot be written
  expect_terminal_restored(s);
}

// The serial console is still at hand: a typed line goes to channel 10 and the firmware
// answers it.
TEST(TerminalViewOnAPty, ALineTypedForTheConsoleIsAnswered) {
  ViewSession s(firmware_image(), {160, 45});
  ASSERT_TRUE(booted(s)) << s.screen().text();
  s.type("tabd\x7f");
  EXPECT_TRUE(s.wait_for([&] { return s.screen().row(43).rfind("channel 10> ab█", 0) == 0; }))
      << s.screen().text();
  s.type("c\r");
  EXPECT_TRUE(s.wait_for_text("Message on console DLCI: 'abc'")) << s.screen().text();
  EXPECT_EQ(s.screen().row(43).rfind("time ", 0), 0u) << s.screen().text();
  s.type("q");
  EXPECT_EQ(s.finish(), 0);
  expect_terminal_restored(s);
}

// The charger's messages, which the firmware colours, show as their text: the colour
// sequences are taken as colours (this terminal has none), never shown as characters.
TEST(TerminalViewOnAPty, TheChargersColouredMessagesShowAsText) {
  ViewSession s(firmware_image(), {160, 45});
  ASSERT_TRUE(booted(s)) << s.screen().text();
  s.type("c");
  EXPECT_TRUE(s.wait_for_text("CHARGER: external voltage connected!")) << s.screen().text();
  EXPECT_FALSE(s.screen().contains("[34;1m")) << s.screen().text();
  s.type("q");
  EXPECT_EQ(s.finish(), 0);
}

// A terminal that cannot place the cursor gets the plain console, untouched.
TEST(TerminalViewOnAPty, ATerminalItCannotDriveGetsThePlainConsole) {
  ViewSession s(firmware_image(), {80, 24}, {}, "dumb");
  ASSERT_TRUE(s.wait_for_output("entering interrupt loop")) << s.output();
  EXPECT_NE(s.output().find("velmora-emu: this terminal cannot place the cursor (TERM=dumb); "
                            "showing the console instead"),
            std::string::npos)
      << s.output();
  s.signal(SIGINT);
  EXPECT_EQ(s.finish(), 0);
  EXPECT_EQ(s.output().find("\x1b"), std::string::npos) << "no terminal sequences";
  termios t = s.modes();
  EXPECT_TRUE((t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG));
}

// A fault stops the board: the view says so and leaves on a key; the report follows on the
// restored terminal and the exit status is a fault's.
TEST(TerminalViewOnAPty, AFaultIsShownThenReportedOnTheRestoredTerminal) {
  ViewSession s(test_image("bus_error"), {160, 45});
  ASSERT_TRUE(s.wait_for_text("press any key to leave")) << s.screen().text();
  EXPECT_TRUE(s.screen().contains("» stopped: ")) << s.screen().text();
  EXPECT_TRUE(s.screen().contains("bus error")) << s.screen().text();
  s.type("x");
  EXPECT_EQ(s.finish(), 3);
  expect_terminal_restored(s);
  EXPECT_NE(s.output().find("bus error: address 0xfffe0100", s.output().rfind("\x1b[?1049l")),
            std::string::npos);
}

// A session at the view (a key, a typed line, the charger plugged) recorded, then replayed
// without a terminal and in the view: the same console text and glass at the same cycles.
TEST(TerminalViewOnAPty, ARecordedSessionReplaysToTheSameConsoleAndGlassAtTheSameCycles) {
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("velmora-replay-" + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(dir);
  {
    ViewSession s(firmware_image(), {160, 45},
                  {"--record", dir + "/s.rec", "--snapshot", dir + "/live.snap"});
    ASSERT_TRUE(booted(s)) << s.screen().text();
    s.type("5");
    ASSERT_TRUE(s.wait_for_text("key=5 released")) << s.screen().text();
    s.type("thi\r");
    ASSERT_TRUE(s.wait_for_text("Message on console DLCI: 'hi'")) << s.screen().text();
    s.type("c");
    ASSERT_TRUE(s.wait_for_text("charger plugged")) << s.screen().text();
    s.type("q");
    ASSERT_EQ(s.finish(), 0) << s.output();
  }
  std::string replay = emu_program() + " --replay " + dir + "/s.rec --snapshot " + dir +
                       "/replayed.snap " + firmware_image();
  ASSERT_EQ(std::system(replay.c_str()), 0) << replay;
  {
    ViewSession s(firmware_image(), {160, 45},
                  {"--replay", dir + "/s.rec", "--snapshot", dir + "/watched.snap"});
    ASSERT_TRUE(s.wait_for_text("Message on console DLCI: 'hi'")) << s.screen().text();
    EXPECT_EQ(s.finish(), 0) << s.output();
  }
  auto board_of = [&](const std::string& name) {
    return Board::from_snapshot(firmware_image(),
                                StateFile::load(dir + "/" + name, StateFileKind::Snapshot), {});
  };
  auto live = board_of("live.snap");
  for (const char* name : {"replayed.snap", "watched.snap"}) {
    SCOPED_TRACE(name);
    auto again = board_of(name);
    EXPECT_EQ(again->now(), live->now());
    EXPECT_EQ(again->console_text(), live->console_text());
    EXPECT_TRUE(again->glass() == live->glass());
    const auto &a = again->modem().received(), &b = live->modem().received();
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
      ASSERT_TRUE(a[i].time == b[i].time && a[i].byte == b[i].byte) << "byte " << i;
  }
  EXPECT_NE(live->console_text().find("Message on console DLCI: 'hi'"), std::string::npos);
  EXPECT_TRUE(live->charger_plugged());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::emu::test
