// The view's run loop over a terminal of the test's own, on the real image: what it sends
// the terminal, what the keys do, and when it ends.
#include <gtest/gtest.h>

#include <deque>

#include "emulator/frontend/terminal_view.h"
#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

// Keys given by the test, and the cells the loop sends, applied to a grid of its own.
class FakeTerminal final : public Terminal {
 public:
  explicit FakeTerminal(TermSize size) : size_(size), screen_(size) {}
  TermSize size() override { return size_; }
  std::optional<KeyStroke> read_key(int) override {
    if (on_read) on_read(*this);
    if (keys.empty()) return std::nullopt;
    KeyStroke k = keys.front();
    keys.pop_front();
    return k;
  }
  void draw(const std::vector<CellChange>& changes, bool full) override {
    frames++;
    if (full) {
      full_frames++;
      screen_ = Grid(size_);
    }
    cells_sent += changes.size();
    for (const auto& c : changes) screen_.put(c.x, c.y, c.cell.ch, c.cell.style);
  }
  const Grid& screen() const { return screen_; }
  bool shows(const std::string& text) const {
    return screen_.text().find(text) != std::string::npos;
  }

  std::deque<KeyStroke> keys;
  std::function<void(FakeTerminal&)> on_read;  // called before each key is read
  size_t frames = 0, full_frames = 0, cells_sent = 0;

 private:
  TermSize size_;
  Grid screen_;
};

TEST(TerminalViewLoop, SendsTheFirstFrameWholeThenOnlyWhatChanged) {
  Board board(firmware_image());
  Phone phone(board);
  FakeTerminal term({160, 45});
  ViewRun run;
  run.limit = 3_s;
  EXPECT_EQ(run_terminal_view(phone, term, run), ViewEnd::time_limit);
  EXPECT_GE(board.now(), 3_s);
  EXPECT_LT(board.now(), 3_s + 10_us);  // the run ends at a block boundary
  EXPECT_EQ(term.full_frames, 1u);
  EXPECT_GT(term.frames, 100u);  // a frame a slice of 10 ms
  // Every frame in full would be frames x 7200 cells; the glass, the console and the clock
  // change far less.
  EXPECT_LT(term.cells_sent, 30 * size_t(160 * 45));
  // The terminal holds the last frame.
  EXPECT_TRUE(term.shows("entering interrupt loop"));
  EXPECT_TRUE(term.shows("time 3.0 s"));
}

TEST(TerminalViewLoop, KeysReachThePhoneAndQuitEndsTheView) {
  Board board(firmware_image());
  Phone phone(board);
  FakeTerminal term({80, 24});
  term.on_read = [&](FakeTerminal& t) {
    if (t.frames == 1) t.keys.push_back(KeyStroke::character(U'5'));
    if (t.shows("key=5 released")) t.keys.push_back(KeyStroke::character(U'q'));
  };
  ViewRun run;
  run.limit = 10_s;
  EXPECT_EQ(run_terminal_view(phone, term, run), ViewEnd::quit);
  EXPECT_TRUE(term.shows("key=5 pressed"));
  EXPECT_LT(board.now(), 10_s);
}

TEST(TerminalViewLoop, AStoppedBoardWaitsForAKey) {
  Board board(test_image("bus_error"));
  Phone phone(board);
  FakeTerminal term({160, 45});
  int reads_after_stop = 0;
  term.on_read = [&](FakeTerminal& t) {
    if (t.shows("press any key to leave") && ++reads_after_stop == 3)
      t.keys.push_back(KeyStroke::character(U'x'));
  };
  ViewRun run;
  EXPECT_EQ(run_terminal_view(phone, term, run), ViewEnd::stopped);
  EXPECT_EQ(reads_after_stop, 3);
  EXPECT_TRUE(term.shows("» stopped: "));
}

TEST(TerminalViewLoop, AnInterruptEndsTheView) {
  Board board(firmware_image());
  Phone phone(board);
  FakeTerminal term({160, 45});
  volatile std::sig_atomic_t interrupted = 0;
  term.on_read = [&](FakeTerminal& t) {
    if (t.frames == 5) interrupted = 1;
  };
  ViewRun run;
  run.interrupted = &interrupted;
  EXPECT_EQ(run_terminal_view(phone, term, run), ViewEnd::interrupted);
  EXPECT_GE(board.now(), 50_ms);  // five slices of 10 ms, and no more
  EXPECT_LT(board.now(), 60_ms);
}

}  // namespace
}  // namespace velmora::emu::test
