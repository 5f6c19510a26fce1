// Our own firmware on the bench: the chaos scenario (tests/scenarios/chaos.scn) played on the
// real image, 60 s of every fault kind at moderate rates, then the faults stop. Beyond what
// the scenario judges itself (the echo answers, a line error is reported, the phone never
// faults the board, a brown-out still switches it off), the board's insides: every key press
// the phone reported has its release, the buffer pool is back to all free, and the start
// screen stands outside the battery lines. Several seeds, so that the faults strike elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/frontend/script.h"
#include "tests/system/boot_support.h"
#include "tests/system/glass_support.h"

namespace velmora::emu {
namespace {

using namespace test;

// "key=N pressed" and "key=N released" lines, as pairs: the keys reported down without their
// release.
std::vector<std::string> keys_left_down(const std::string& console) {
  std::vector<std::string> down;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    // A line may carry a line error's report in front of it (they end without a newline).
    auto at = line.find("key=");
    if (at == std::string::npos) continue;
    std::istringstream words(line.substr(at + 4));
    int code;
    std::string state;
    if (!(words >> code >> state)) continue;
    const std::string key = "key=" + std::to_string(code);
    auto it = std::find(down.begin(), down.end(), key);
    if (state == "pressed") {
      EXPECT_EQ(it, down.end()) << key << " pressed twice";
      down.push_back(key);
    } else if (state == "released") {
      EXPECT_NE(it, down.end()) << key << " released without a press";
      if (it != down.end()) down.erase(it);
    }
  }
  return down;
}

// Pixels of the start screen that differ, outside the battery lines (rows 34-57 from column 8).
int start_screen_damage(const Glass& glass) {
  std::ifstream in(source_path("tests/unit/data/start_screen.pbm"));
  std::stringstream text;
  text << in.rdbuf();
  const Glass start = Glass::from_pbm(text.str());
  int differ = 0;
  for (int y = 0; y < Glass::kHeight; y++)
    for (int x = 0; x < Glass::kWidth; x++) {
      if (y >= 34 && y <= 57 && x >= 8) continue;
      differ += glass.at(x, y) != start.at(x, y);
    }
  return differ;
}

TEST(Chaos, TheRealImageSurvivesSixtySecondsOfEveryFault) {
  const Script chaos = Script::load(source_path("tests/scenarios/chaos.scn"));
  for (uint64_t seed : {1, 2, 3, 13}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    BoardOptions opts;
    opts.fault_seed = seed;
    Board board(firmware_image(), opts);
    ScriptPlayer player(board, chaos);
    // Through the faults and the echo after them, up to the brown-out.
    while (board.now() < 63500_ms && !player.finished()) player.advance(63500_ms - board.now());
    ASSERT_FALSE(board.stopped()) << board.stop_report().text();
    ASSERT_FALSE(player.ended()) << player.judgement().message;
    EXPECT_GT(board.faults().strikes().size(), 100u);
    for (unsigned k = 0; k < kFaultKinds; k++) {
      if (FaultKind(k) == FaultKind::brown_out) continue;
      EXPECT_GT(board.faults().strike_count(FaultKind(k)), 0u) << fault_name(FaultKind(k));
    }

    const std::string console = board.console_text();
    EXPECT_EQ(keys_left_down(console), std::vector<std::string>{}) << "every press released";
    EXPECT_NE(console.find("key=9 released"), std::string::npos) << "the stuck key freed";
    EXPECT_EQ(free_message_buffers(board), 32) << "the buffer pool is all free again";
    EXPECT_EQ(start_screen_damage(board.glass()), 0) << glass_diff(Glass{}, board.glass());

    // The rest: the brown-out at its random moment.
    player.run();
    const Judgement j = player.judgement();
    EXPECT_EQ(j.verdict, Verdict::passed) << j.message;
    EXPECT_TRUE(board.switched_off());
  }
}

}  // namespace
}  // namespace velmora::emu
