// The engine under the board: a hook that comes and goes sees what it should whatever the
// engine's version, and the board refuses an engine it was not built for.
#include <gtest/gtest.h>

#include <stdexcept>

#include "emulator/core/engine_version.h"
#include "tests/system/support.h"

namespace velmora::emu {
namespace {

// Counting stores to SRAM from the start and from a moment when the loop's code has long been
// translated (and its stores taken the engine's fast path) gives the same count for the same
// stretch of time. (Unicorn 2.1 saw none of them in the second case until told to look again.)
TEST(Engine, AStoreHookAddedAfterTheCodeRanSeesEveryStoreThatFollows) {
  BoardOptions opts;
  opts.machine.fast_forward = false;  // no store watch of its own beside the counter
  constexpr Cycles kWarmUp = 20_ms, kStretch = 30_ms;

  Board from_start(test::test_image("count_loop"), opts);
  from_start.machine().count_ram_stores(true);
  ASSERT_TRUE(from_start.run_for(kWarmUp));
  uint64_t before = from_start.machine().counters().ram_stores;
  ASSERT_TRUE(from_start.run_for(kStretch));
  uint64_t expected = from_start.machine().counters().ram_stores - before;

  Board later(test::test_image("count_loop"), opts);
  ASSERT_TRUE(later.run_for(kWarmUp));
  later.machine().count_ram_stores(true);
  ASSERT_TRUE(later.run_for(kStretch));

  EXPECT_GT(expected, 10'000u);  // a store in six instructions
  EXPECT_EQ(later.machine().counters().ram_stores, expected);
  EXPECT_EQ(later.now(), from_start.now());
}

struct EngineCase {
  EngineVersion running, built;
  const char* refusal;  // nullptr: the board runs
};

constexpr EngineCase kEngineCases[] = {
    {{2, 0, 1}, {2, 0, 1}, nullptr},                    // Debian 12
    {{2, 1, 1}, {2, 1, 1}, nullptr},                    // Debian 13
    {{2, 1, 3}, {2, 1, 1}, nullptr},                    // a later fix of the same release
    {{2, 0, 0}, {2, 0, 1}, "it needs 2.0.1 or later"},  // older than the board supports
    {{1, 0, 3}, {2, 0, 1}, "Unicorn 1.0.3, older than the virtual board supports"},
    {{2, 1, 1}, {2, 0, 1}, "built for Unicorn 2.0.1, running with Unicorn 2.1.1"},
    {{2, 0, 1}, {2, 1, 1}, "build the host tree again"},
};

TEST(EngineVersion, TheBoardRunsOnTheEngineReleaseItWasBuiltForFrom2_0_1On) {
  for (const auto& c : kEngineCases) {
    SCOPED_TRACE("running " + c.running.text() + ", built for " + c.built.text());
    if (!c.refusal) {
      EXPECT_NO_THROW(check_engine(c.running, c.built));
      continue;
    }
    try {
      check_engine(c.running, c.built);
      ADD_FAILURE() << "not refused";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace velmora::emu
