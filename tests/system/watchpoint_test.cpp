// Watchpoints on SRAM: an access of their kind to their range is a hit, known by the block that
// made it; a hit ends the run at the end of that block, or is only noted; and a run with
// watchpoints is the run without them.
#include <gtest/gtest.h>

#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

// The tick image: main stores 0 in the word `ticks`, its interrupt handler loads and stores it
// every 10 ms, its idle loop loads it.
struct WatchCase {
  const char* what;
  WatchKind kind;
  uint32_t offset, len;  // from `ticks`
  bool hit_by_handler_store, hit_by_loads;
};

constexpr WatchCase kCases[] = {
    {"a store to the word", WatchKind::write, 0, 4, true, false},
    {"a load of the word", WatchKind::read, 0, 4, false, true},
    {"any access to the word", WatchKind::access, 0, 4, true, true},
    {"a byte inside a word stored whole", WatchKind::write, 2, 1, true, false},
    {"the word after it", WatchKind::access, 4, 4, false, false},
};

TEST(Watchpoint, EachKindSeesTheAccessesOfItsKindThatReachItsRangeAndChangesNothing) {
  Board plain(test_image("tick"));
  plain.run_for(55_ms);
  for (const WatchCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Board board(test_image("tick"));
    Machine& m = board.machine();
    const uint32_t ticks = m.symbol("ticks");
    ASSERT_TRUE(m.add_watchpoint(c.kind, ticks + c.offset, c.len));
    m.set_watch_stops(false);
    ASSERT_EQ(m.run_for(55_ms), RunResult::TimeLimit);
    const Machine::WatchHits& hits = m.watch_hits();
    // Main's store, then five ticks in 55 ms: the handler's load and store each time; the idle
    // loop loads on.
    const uint64_t expected = (c.hit_by_handler_store ? 6 : 0) + (c.hit_by_loads ? 5 : 0);
    if (c.hit_by_loads)
      EXPECT_GT(hits.count, expected);
    else
      EXPECT_EQ(hits.count, expected);
    if (hits.count) {
      EXPECT_EQ(hits.first->kind, c.kind);
      EXPECT_EQ(hits.first->addr, ticks + c.offset);
      EXPECT_LT(hits.first->from, hits.first->to);
    }
    EXPECT_EQ(board.now(), plain.now());
    EXPECT_EQ(m.counters().instructions, plain.machine().counters().instructions);
    EXPECT_EQ(m.counters().irqs, plain.machine().counters().irqs);
    EXPECT_EQ(m.read_bytes(kRamBase, kRamSize), plain.machine().read_bytes(kRamBase, kRamSize));
  }
}

// The run ends where the block that stored ends; the store is one of that block's instructions,
// which running it again to each of them in turn finds.
TEST(Watchpoint, AHitEndsTheRunAtTheEndOfTheBlockThatMadeIt) {
  Board board(test_image("tick"));
  Machine& m = board.machine();
  const uint32_t ticks = m.symbol("ticks");
  m.run_for(5_ms);  // past main's store
  const StateFile start = board.snapshot();
  ASSERT_TRUE(m.add_watchpoint(WatchKind::write, ticks, 4));
  ASSERT_EQ(m.run_for(1_s), RunResult::Condition);
  ASSERT_EQ(m.watch_hits().count, 1u);
  const Machine::WatchHit hit = *m.watch_hits().first;
  EXPECT_EQ(m.counters().instructions, hit.to);
  EXPECT_EQ(m.read32(ticks), 1u);
  // The run goes on from there to the next tick.
  m.clear_watch_hits();
  ASSERT_EQ(m.run_for(1_s), RunResult::Condition);
  EXPECT_EQ(m.read32(ticks), 2u);

  board.restore(start);
  m.remove_watchpoint(WatchKind::write, ticks, 4);
  ASSERT_EQ(m.run_to_instruction(hit.from, 1_s), RunResult::Condition);
  uint64_t stored_by = 0;
  for (uint64_t n = hit.from + 1; n <= hit.to && !stored_by; n++) {
    ASSERT_EQ(m.run_to_instruction(n, 1_s), RunResult::Condition);
    if (m.read32(ticks) == 1) stored_by = n;
  }
  EXPECT_NE(stored_by, 0u) << "no instruction of the block stored the word";
}

TEST(Watchpoint, OnlySramCanBeWatchedAndARemovedOneSeesNothing) {
  Board board(test_image("tick"));
  Machine& m = board.machine();
  EXPECT_FALSE(m.add_watchpoint(WatchKind::read, 0x2000, 4));  // flash
  EXPECT_FALSE(m.add_watchpoint(WatchKind::write, kRamBase + kRamSize - 2, 4));
  EXPECT_FALSE(m.add_watchpoint(WatchKind::write, kRamBase, 0));
  const uint32_t ticks = m.symbol("ticks");
  ASSERT_TRUE(m.add_watchpoint(WatchKind::access, ticks, 4));
  m.remove_watchpoint(WatchKind::access, ticks, 4);
  EXPECT_FALSE(m.has_watchpoints());
  EXPECT_EQ(m.run_for(50_ms), RunResult::TimeLimit);
  EXPECT_EQ(m.watch_hits().count, 0u);
}

}  // namespace
}  // namespace velmora::emu::test
