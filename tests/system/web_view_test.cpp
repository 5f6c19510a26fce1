// The board's side of the page, on the real image, with a page whose commands come at
// virtual times (or after the loop has waited so often while paused): the commands act
// between slices, pause holds virtual time, and the pages are given the console, the glass,
// the status and the end.
#include "emulator/frontend/web_view.h"

#include <gtest/gtest.h>

#include <deque>

#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

class ScriptedPage final : public PageLink {
 public:
  explicit ScriptedPage(Board& board) : board_(board) {}

  // A command of the page, taken at the first look at or after a virtual time.
  ScriptedPage& at(Cycles t, const std::string& message) {
    timed_.push_back({t, *parse_page_command(message)});
    return *this;
  }
  // A command of the page once the loop has waited so many times (while paused).
  ScriptedPage& after_waits(int waits, const std::string& message) {
    waited_.push_back({Cycles(waits), *parse_page_command(message)});
    return *this;
  }

  std::vector<PageCommand> take_commands() override {
    std::vector<PageCommand> out;
    while (!timed_.empty() && timed_.front().at <= board_.now()) {
      out.push_back(timed_.front().command);
      timed_.pop_front();
    }
    while (!waited_.empty() && Cycles(waits_) >= waited_.front().at) {
      out.push_back(waited_.front().command);
      waited_.pop_front();
    }
    return out;
  }
  void wait_for_command(Clock::time_point) override {
    waits_++;
    times_waited_.push_back(board_.now());
  }
  void publish(PageUpdate u) override { updates.push_back(std::move(u)); }

  // Every console line published, as JSON, one after the other.
  std::string console() const {
    std::string all;
    for (const auto& u : updates)
      for (const auto& l : u.console) all += l + "\n";
    return all;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& u : updates)
      if (u.status) out.push_back(*u.status);
    return out;
  }
  const std::vector<Cycles>& times_waited() const { return times_waited_; }

  std::vector<PageUpdate> updates;

 private:
  struct Planned {
    Cycles at;
    PageCommand command;
  };
  Board& board_;
  std::deque<Planned> timed_, waited_;
  int waits_ = 0;
  std::vector<Cycles> times_waited_;
};

class WebViewTest : public testing::Test {
 protected:
  WebEnd run(Cycles limit, bool paused = false) {
    WebRun r;
    r.limit = limit;
    r.pace = Pace::unpaced;
    r.paused = paused;
    return run_web_view(phone_, page_, r);
  }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  Board board_{firmware_image()};
  Phone phone_{board_};
  ScriptedPage page_{board_};
};

TEST_F(WebViewTest, ThePagesCommandsActOnThePhone) {
  page_.at(1_s, "key KEY_5 down")
      .at(1_s + 10_ms, "key KEY_5 up")  // a click: held as long as a tap
      .at(1500_ms, "charger plug")
      .at(2_s, "line abc")
      .at(2200_ms, "battery 3700")
      .at(2500_ms, "speed 10x")
      .at(2510_ms, "speed max");
  EXPECT_EQ(run(6_s), WebEnd::time_limit);  // the charger is seen at the 5 s measurement
  const std::string console = page_.console();
  for (const char* part :
       {R"("text":"key=5 pressed")", R"("text":"key=5 released")",
        R"x("note":"» charger plugged in (5000 mV)")x",
        R"({"text":"CHARGER: external voltage connected!","fg":4,"bold":true})",
        R"("note":"» sent on channel 10: 'abc'")", R"("text":"Message on console DLCI: 'abc'")",
        R"("note":"» battery set to 3700 mV")", R"("note":"» speed: 10x real time")"})
    EXPECT_TRUE(has(console, part)) << part << " in\n" << console;
  EXPECT_LT(console.find("key=5 pressed"), console.find("key=5 released"));
  const std::string last = page_.statuses().back();
  EXPECT_TRUE(has(last, R"("battery_mv":37)")) << last;  // set to 3700, charging since
  EXPECT_TRUE(has(last, R"("charger":true)")) << last;
  EXPECT_TRUE(has(last, R"("pace":"max")")) << last;
  ASSERT_TRUE(page_.updates.back().end);
  EXPECT_EQ(*page_.updates.back().end, end_message("the time limit was reached"));
}

TEST_F(WebViewTest, PauseHoldsVirtualTimeUntilResume) {
  page_.at(1_s, "pause").after_waits(20, "resume");
  EXPECT_EQ(run(2_s), WebEnd::time_limit);
  ASSERT_GE(page_.times_waited().size(), 20u);
  for (Cycles t : page_.times_waited()) EXPECT_EQ(t, page_.times_waited().front());
  EXPECT_GE(page_.times_waited().front(), 1_s);
  EXPECT_LT(page_.times_waited().front(), 1_s + 20_ms);
  EXPECT_GE(board_.now(), 2_s);  // and resumed, it ran to the limit
  EXPECT_LT(board_.now(), 2_s + 1_ms);
  const std::string console = page_.console();
  EXPECT_TRUE(has(console, "» paused at 1.0 s")) << console;
  EXPECT_TRUE(has(console, "» resumed")) << console;
  bool paused_shown = false;
  for (const auto& s : page_.statuses())
    paused_shown |= has(s, R"("speed":null)") && has(s, R"("paused":true)");
  EXPECT_TRUE(paused_shown);
}

TEST_F(WebViewTest, ABoardStartedPausedWaitsForThePage) {
  page_.after_waits(5, "resume");
  EXPECT_EQ(run(500_ms, true), WebEnd::time_limit);
  ASSERT_FALSE(page_.times_waited().empty());
  EXPECT_EQ(page_.times_waited().back(), 0u);
  EXPECT_GE(board_.now(), 500_ms);
  EXPECT_LT(board_.now(), 500_ms + 1_ms);
}

// A brown-out switches the phone off: the run ends, and the pages are told why; what a page
// sends after that does nothing.
TEST_F(WebViewTest, ABrownOutEndsTheRunAndThePagesAreTold) {
  page_.at(1_s, "brown-out").at(1_s, "charger plug");
  EXPECT_EQ(run(10_s), WebEnd::stopped);
  EXPECT_LT(board_.now(), 10_s);
  ASSERT_TRUE(page_.updates.back().end);
  EXPECT_EQ(*page_.updates.back().end, end_message("switched off"));
  EXPECT_TRUE(has(page_.console(), "» brown-out raised"));
  EXPECT_TRUE(has(page_.statuses().back(), R"("on":false)")) << page_.statuses().back();
}

// The glass goes to the pages when it changes, and only then: the start screen, then the
// battery lines at 5 s.
TEST_F(WebViewTest, TheGlassIsPublishedWhenItChanges) {
  run(6_s);
  std::vector<Glass> glasses;
  for (const auto& u : page_.updates)
    if (u.glass) glasses.push_back(*u.glass);
  ASSERT_GE(glasses.size(), 2u);
  for (size_t i = 1; i < glasses.size(); i++) EXPECT_FALSE(glasses[i] == glasses[i - 1]) << i;
  EXPECT_TRUE(glasses.back() == board_.glass());
}

}  // namespace
}  // namespace velmora::emu::test
