// Where the cycles went: a test image whose two functions take a known share of them, and the
// real image with its idle loop and its renderer where they belong; the same profile with idle
// fast-forward on or off.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>

#include "emulator/observe/profiler.h"
#include "tests/system/support.h"

namespace velmora::emu {
namespace {

struct Profiled {
  Board board;
  Profiler profiler;
  explicit Profiled(const std::string& image, bool fast_forward = true)
      : board(image, options(fast_forward)), profiler(board.machine()) {}
  static BoardOptions options(bool fast_forward) {
    BoardOptions o;
    o.machine.fast_forward = fast_forward;
    return o;
  }
  Cycles of_stack(const std::string& stack) const {
    for (const auto& [s, c] : profiler.stacks())
      if (s == stack) return c;
    return 0;
  }
  std::optional<Profiler::FunctionCycles> function(const std::string& name) const {
    for (const auto& f : profiler.functions())
      if (f.name == name) return f;
    return std::nullopt;
  }
};

// `quarter` and `three_quarters` loop over the same two instructions 250 and 750 times for each
// round of the main loop; the tick's handler has a root of its own. Every cycle of the run is
// somewhere, and idle fast-forward, which skips whole rounds of the main loop here, moves none.
TEST(Profile, TwoFunctionsTakeTheirKnownSharesOfTheCycles) {
  Profiled p(test::test_image("shares"));
  ASSERT_TRUE(p.board.run_for(200_ms));
  EXPECT_GT(p.board.machine().counters().idle_skipped, 0u) << "the main loop is skipped over";
  const double total = double(p.profiler.total());
  EXPECT_EQ(p.profiler.total(), p.board.now());
  EXPECT_NEAR(p.of_stack("main;quarter") / total / 0.25, 1.0, 0.01);
  EXPECT_NEAR(p.of_stack("main;three_quarters") / total / 0.75, 1.0, 0.01);
  EXPECT_GT(p.of_stack("[irq];irq_entry"), 0u);
  const auto main = p.function("main");
  ASSERT_TRUE(main);
  EXPECT_GT(main->inclusive / total, 0.99);
  EXPECT_LT(main->own / total, 0.01);
  EXPECT_FALSE(p.function("never"));

  Profiled slow(test::test_image("shares"), false);
  ASSERT_TRUE(slow.board.run_for(200_ms));
  EXPECT_EQ(slow.board.machine().counters().idle_skipped, 0u);
  EXPECT_EQ(slow.profiler.stacks(), p.profiler.stacks());
}

// Ten seconds of the image: nearly all of it in the main loop's idle timer walk, under the
// application's run(); the renderer only under the battery lines' timer, never in an interrupt;
// the interrupt entry and dispatch under [irq].
TEST(Profile, TheRealImageHasItsIdleLoopAndItsRendererWhereTheyBelong) {
  Profiled p(test::firmware_image());
  ASSERT_TRUE(p.board.run_for(10_s));
  const double total = double(p.profiler.total());
  const std::string idle = "_start;velmora_main;run;velmora_timers_update";
  EXPECT_GT(p.of_stack(idle) / total, 0.8);
  const auto timers = p.function("velmora_timers_update");
  ASSERT_TRUE(timers);
  EXPECT_GT(timers->inclusive / total, 0.9);
  Cycles renderer = 0, irq = 0;
  for (const auto& [stack, cycles] : p.profiler.stacks()) {
    if (stack.rfind("[irq]", 0) == 0) irq += cycles;
    if (stack.find(";draw_chars") == std::string::npos) continue;
    renderer += cycles;
    EXPECT_TRUE(stack.rfind(idle + ";write_battery_info;draw_battery_info;", 0) == 0 ||
                stack.rfind("_start;velmora_main;run;draw_start_screen;", 0) == 0)
        << stack;
  }
  EXPECT_GT(renderer, 0u);
  EXPECT_GT(irq, 0u);
  EXPECT_GT(p.of_stack("[irq];velmora_irq_entry;velmora_irq_dispatch"), 0u);
  const auto draw = p.function("draw_battery_info");
  ASSERT_TRUE(draw);
  EXPECT_GE(draw->inclusive, renderer);
}

// A supply brown-out raises the FIQ: its handler has a root of its own, and the run ends with
// the switch-off it leads to.
TEST(Profile, TheFiqHandlerHasARootOfItsOwn) {
  Profiled p(test::firmware_image());
  ASSERT_TRUE(p.board.run_for(1_s));
  p.board.brown_out();
  EXPECT_FALSE(p.board.run_for(1_s));
  ASSERT_TRUE(p.board.switched_off());
  Cycles fiq = 0;
  for (const auto& [stack, cycles] : p.profiler.stacks())
    if (stack.rfind("[fiq];velmora_fiq_entry", 0) == 0) fiq += cycles;
  EXPECT_GT(fiq, 0u);
  EXPECT_EQ(p.profiler.total(), p.board.now());
}

// The folded lines as flame-graph tools and speedscope take them: a stack of frames joined by
// semicolons, a space, a whole number of cycles; together they are the whole run. The table of
// functions lists each one with its own and inclusive cycles.
TEST(Profile, FoldedLinesAndTheTableOfFunctionsAddUp) {
  Profiled p(test::firmware_image());
  ASSERT_TRUE(p.board.run_for(2_s));
  std::ostringstream folded, table;
  p.profiler.write_folded(folded);
  p.profiler.write_functions(table, "velmora.elf");
  std::istringstream lines(folded.str());
  const std::regex line_form(R"(([^;]+)(;[^;]+)* ([0-9]+))");
  Cycles sum = 0;
  size_t n = 0;
  for (std::string line; std::getline(lines, line); n++) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_form)) << line;
    sum += std::stoull(m[3]);
  }
  EXPECT_GT(n, 50u);
  EXPECT_EQ(sum, p.board.now());
  const std::string t = table.str();
  EXPECT_EQ(t.rfind("# velmora.elf: " + std::to_string(p.board.now()) + " cycles", 0), 0u) << t;
  EXPECT_TRUE(std::regex_search(
      t, std::regex(R"(\n +[0-9]+ +[0-9.]+ +[0-9]+ +[0-9.]+  velmora_timers_update\n)")))
      << t;
}

TEST(Profile, NeedsAnImageWithFunctionSymbols) {
  std::string bin = test::firmware_image();
  bin.replace(bin.size() - 4, 4, ".bin");
  Board flash_image(bin);
  EXPECT_THROW(Profiler p(flash_image.machine()), ProfileError);
}

}  // namespace
}  // namespace velmora::emu
