// Software timers: scheduling, firing order, re-arming, unlinking and the signed tick compare.
#include "comm/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "calypso/irq.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

// Drives the software timer list against a hand-set jiffies counter and records which callbacks
// ran. A TestTimer wraps one timer and is normally its own callback argument, so record can append
// its id to the fixture's Fired log and re-arm it on request. Tests arm a timer, move jiffies,
// call velmora_timers_update and compare its result and the log. The timer list and jiffies
// outlive a test, so the fixture restarts the tick and unlinks the timers it made. The last test
// checks the tick interrupt handler instead.
struct Fired {
  std::vector<int> order;
};

struct TestTimer {
  velmora_timer_list t{};
  int id = 0;
  Fired* log = nullptr;
  int rearm_ms = -1;  // re-arm with this delay when >= 0
};

void record(void* p) {
  auto* tt = static_cast<TestTimer*>(p);
  tt->log->order.push_back(tt->id);
  if (tt->rearm_ms >= 0) velmora_timer_schedule(&tt->t, tt->rearm_ms);
}

class Timers : public ::testing::Test {
 protected:
  // Starting above zero lets a negative delay land on an earlier tick without wrapping: -10 ms
  // gives 999. It also undoes the jiffies values that the midpoint tests leave behind.
  void SetUp() override { jiffies = 1000; }
  void TearDown() override {
    // All timers are unlinked before the first is freed: linked entries point at each other, so a
    // later unlink would write into a freed neighbour.
    for (auto* tt : made_) velmora_timer_del(&tt->t);
    for (auto* tt : made_) delete tt;
  }
  TestTimer* make(int id) {
    auto* tt = new TestTimer;
    tt->t.cb = record;
    tt->t.data = tt;
    tt->id = id;
    tt->log = &fired_;
    made_.push_back(tt);
    return tt;
  }
  Fired fired_;
  std::vector<TestTimer*> made_;
};

TEST_F(Timers, AnUpdateWithoutTimersDoesNothing) { EXPECT_EQ(velmora_timers_update(), 0); }

TEST_F(Timers, FiresOnlyOnceTheTickHasPassedItsExpiry) {
  struct Case {
    int ms;
    uint32_t expires_offset;  // ticks after the scheduling tick
  };
  // A tick is 10 ms and the division truncates: 9 ms adds 0 ticks, 99 ms adds 9. For -10 ms the
  // offset 0xFFFFFFFF wraps 1000 round to 999.
  constexpr Case cases[] = {{0, 0}, {9, 0}, {10, 1}, {99, 9}, {100, 10}, {-10, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    jiffies = 1000;
    TestTimer* tt = make(1);
    velmora_timer_schedule(&tt->t, c.ms);
    EXPECT_EQ(tt->t.expires, 1000 + c.expires_offset) << c.ms << " ms";
    jiffies = tt->t.expires;  // equal: not yet due
    EXPECT_EQ(velmora_timers_update(), 0) << c.ms << " ms";
    jiffies = tt->t.expires + 1;
    EXPECT_EQ(velmora_timers_update(), 1) << c.ms << " ms";
    EXPECT_EQ(fired_.order.size(), 1u) << c.ms << " ms";
    fired_.order.clear();
  }
}

TEST_F(Timers, AFiredTimerThatIsNotRearmedLeavesTheListPoisoned) {
  TestTimer* tt = make(1);
  velmora_timer_schedule(&tt->t, 0);
  jiffies = jiffies + 1;
  EXPECT_EQ(velmora_timers_update(), 1);
  EXPECT_FALSE(tt->t.active);
  EXPECT_FALSE(tt->t.handled);
  EXPECT_FALSE(tt->t.in_list);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tt->t.entry.next), 0x00100100u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(tt->t.entry.prev), 0x00200200u);
  EXPECT_EQ(velmora_timers_update(), 0);  // gone: does not fire again
}

TEST_F(Timers, ARearmingCallbackFiresOncePerUpdateAndStaysLinked) {
  TestTimer* tt = make(7);
  tt->rearm_ms = 0;  // due again at once, but handled in this update
  velmora_timer_schedule(&tt->t, 0);
  jiffies = jiffies + 1;
  EXPECT_EQ(velmora_timers_update(), 1);
  EXPECT_EQ(fired_.order, std::vector<int>{7});
  EXPECT_TRUE(tt->t.active);
  EXPECT_TRUE(tt->t.in_list);
  EXPECT_FALSE(tt->t.handled);
  // The callback ran at tick 1001 and set expires to 1001, which is not due until the tick has
  // passed it, so jiffies must reach 1002.
  jiffies = jiffies + 1;
  EXPECT_EQ(velmora_timers_update(), 1);
  EXPECT_EQ(fired_.order, (std::vector<int>{7, 7}));
}

TEST_F(Timers, DueTimersFireMostRecentlyLinkedFirst) {
  TestTimer* a = make(1);
  TestTimer* b = make(2);
  TestTimer* c = make(3);
  velmora_timer_schedule(&a->t, 0);
  velmora_timer_schedule(&b->t, 0);
  velmora_timer_schedule(&c->t, 50);  // not due
  jiffies = jiffies + 1;
  // Two callbacks run here, yet the result is 1: it tells whether something fired, not how many.
  EXPECT_EQ(velmora_timers_update(), 1);
  EXPECT_EQ(fired_.order, (std::vector<int>{2, 1}));
  EXPECT_TRUE(c->t.in_list);
}

TEST_F(Timers, SchedulingAnArmedTimerReplacesItsExpiryWithoutLinkingTwice) {
  TestTimer* a = make(1);
  velmora_timer_schedule(&a->t, 100);
  velmora_timer_schedule(&a->t, 200);
  EXPECT_EQ(a->t.expires, 1020u);
  jiffies = 1021;
  EXPECT_EQ(velmora_timers_update(), 1);
  EXPECT_EQ(fired_.order, std::vector<int>{1});  // a double link would fire it twice or loop
  EXPECT_EQ(velmora_timers_update(), 0);
}

TEST_F(Timers, DeletingAnUnlinkedTimerChangesNothing) {
  TestTimer* a = make(1);
  // Setting active by hand while in_list stays 0 shows that deletion goes by in_list: active keeps
  // its value and the null links are not touched.
  a->t.active = 1;
  velmora_timer_del(&a->t);
  EXPECT_TRUE(a->t.active);
  EXPECT_EQ(a->t.entry.next, nullptr);
}

TEST_F(Timers, DeletingAnArmedTimerStopsIt) {
  TestTimer* a = make(1);
  velmora_timer_schedule(&a->t, 0);
  velmora_timer_del(&a->t);
  EXPECT_FALSE(a->t.active);
  EXPECT_FALSE(a->t.in_list);
  jiffies = jiffies + 5;
  EXPECT_EQ(velmora_timers_update(), 0);
}

// A callback arming another timer that is already due: it fires in the same update.
void arm_other(void* p) {
  auto* pair = static_cast<TestTimer**>(p);
  pair[0]->log->order.push_back(pair[0]->id);
  // -20 ms puts the expiry two ticks back, at 999 when the tick is 1001, so the other timer is
  // already due while the update is still running.
  velmora_timer_schedule(&pair[1]->t, -20);
}

TEST_F(Timers, ATimerArmedByACallbackFiresInTheSameUpdateWhenDue) {
  TestTimer* a = make(1);
  TestTimer* b = make(2);
  TestTimer* pair[2] = {a, b};
  a->t.cb = arm_other;
  a->t.data = pair;
  velmora_timer_schedule(&a->t, 0);
  jiffies = jiffies + 1;
  EXPECT_EQ(velmora_timers_update(), 1);
  EXPECT_EQ(fired_.order, (std::vector<int>{1, 2}));
}

TEST_F(Timers, TheComparisonIsSignedAcrossTheMidpointWrapButNotTheTopWrap) {
  struct Case {
    uint32_t jiffies;
    uint32_t expires;
    bool due;
  };
  constexpr Case cases[] = {
      {0x7FFFFFFF, 0x80000000, true},  // expires reads negative: due at once
      {0x7FFFFFFF, 0x8000000A, true},
      {0x80000000, 0x8000000A, false},  // past the step: ordinary again
      {0x80000001, 0x80000000, true},
      {0xFFFFFFFF, 0x00000005, false},  // the top wrap is ordinary
      {0x00000006, 0x00000005, true},
      {0xFFFFFFFE, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    TestTimer* a = make(1);
    jiffies = c.jiffies;
    // Adding links the timer without computing an expiry from a delay, so the case can then set
    // expires to an exact value.
    velmora_timer_add(&a->t);
    a->t.expires = c.expires;
    EXPECT_EQ(velmora_timers_update(), c.due ? 1 : 0)
        << std::hex << "jiffies " << c.jiffies << " expires " << c.expires;
    // A timer that was not due is still linked here. Left in, the third case's 0x8000000A would
    // compare as earlier than the fifth case's 0xFFFFFFFF and fire where 0 is expected.
    velmora_timer_del(&a->t);
  }
}

TEST_F(Timers, ASelfRearmingTimerFiresOnEveryUpdateUntilTheMidpointIsPassed) {
  TestTimer* a = make(1);
  a->rearm_ms = 100;
  jiffies = 0x7FFFFFFE;
  velmora_timer_schedule(&a->t, 500);  // expires 0x80000030: reads negative
  // jiffies stands still at 0x7FFFFFFE. Each re-arm adds 10 ticks, giving 0x80000008, which reads
  // negative and is due again, yet one update fires it only once.
  for (int i = 0; i < 3; i++) EXPECT_EQ(velmora_timers_update(), 1) << "update " << i;
  EXPECT_EQ(a->t.expires, 0x80000008u);
  jiffies = 0x80000000;  // past the step: the re-armed expiry compares as a later tick
  EXPECT_EQ(velmora_timers_update(), 0);
}

TEST(Tick, TheTickHandlerAddsOneJiffyWhateverTheSource) {
  hw::TestBus bus;
  timer_init();
  ASSERT_NE(irq_handlers[IRQ_TIMER2], nullptr);
  for (uint8_t src : {uint8_t{IRQ_TIMER2}, uint8_t{IRQ_GEA}, uint8_t{0}}) {
    uint32_t before = jiffies;
    irq_handlers[IRQ_TIMER2](static_cast<irq_nr>(src));
    EXPECT_EQ(jiffies, before + 1);
  }
}

}  // namespace
}  // namespace velmora
