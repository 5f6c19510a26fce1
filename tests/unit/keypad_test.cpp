// The keypad scanner over a modelled key matrix, tick by tick: when a press and a release are
// reported, in which order, what the power key's hold does, and the analog baseband's power key.
#include "calypso/keypad.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "abb/twl3025.h"
#include "abb_fake.h"
#include "calypso/irq.h"
#include "calypso_bus_helpers.h"
#include "calypso_console_capture.h"
#include "comm/sercomm.h"
#include "comm/timer.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

constexpr uint32_t ROW = 0xFFFE480A, COL = 0xFFFE480C, KEYPAD_CTRL = 0xFFFE4818;
constexpr uint32_t MASK_IT_REG1 = 0xFFFFFA08;

// The Compal E88's wiring (bit = 5 x column + row).
constexpr uint8_t kE88[BUTTON_CNT] = {13, 15, 10, 5, 16, 11, 6, 17, 12, 7,  18, 8,
                                      14, 19, 9,  1, 2,  3,  4, 0,  24, 30, 30, 30};

struct Event {
  key_codes code;
  key_states state;
  bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << int(e.code) << (e.state == PRESSED ? " pressed}" : " released}");
}
std::vector<Event> g_events;
void record(key_codes code, key_states state) { g_events.push_back({code, state}); }

// The matrix: a row reads 0 while a pressed key connects it to a driven column; keys of column
// 5 pull their row low by themselves. The keypad interrupt fires, as a level source, whenever
// it is unmasked and some row reads 0.
struct Phone {
  hw::TestBus bus;
  test::FakeAbb chip{bus};
  std::set<unsigned> down;  // matrix bits of the keys held
  test::ConsoleCapture console{bus};

  explicit Phone(uint8_t interrupts = 1, const uint8_t* keymap = kE88) {
    test::clear_irq_handlers();
    keypad_reset();
    sercomm_reset();
    twl3025_state = {};
    g_events.clear();
    jiffies = 1000;
    bus.set(MASK_IT_REG1, 0xFFFF);
    bus.on_read(ROW, [this](uint32_t, unsigned) { return rows(); });
    chip.regs[VRPCSTS] = ONREFLT;
    keypad_init(keymap, interrupts);
    keypad_set_handler(record);
  }
  ~Phone() { test::clear_irq_handlers(); }

  uint16_t rows() const {
    const uint32_t driven = ~bus.value(COL);
    uint16_t v = 0x1F;
    for (unsigned b : down) {
      const unsigned col = b / 5;
      if (col == 5 || (col < 5 && (driven & (1u << col)))) v &= ~(1u << (b % 5));
    }
    return v;
  }
  bool irq_open() const { return !(bus.value(MASK_IT_REG1) & (1u << IRQ_KEYPAD_GPIO)); }
  void press(key_codes k) { down.insert(kE88[k]); }
  void release(key_codes k) { down.erase(kE88[k]); }

  // One 10 ms tick, the keypad interrupt taken first if it is pending.
  void tick() {
    if (irq_open() && rows() != 0x1F) irq_handlers[IRQ_KEYPAD_GPIO](IRQ_KEYPAD_GPIO);
    jiffies = jiffies + 1;
    keypad_poll();
  }
  // Ticks until an event is reported (at most limit); the number of ticks taken.
  int ticks_to_event(int limit = 200) {
    const size_t n = g_events.size();
    for (int i = 1; i <= limit; i++) {
      tick();
      if (g_events.size() != n) return i;
    }
    return -1;
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) tick();
  }
};

TEST(Keypad, PollWithoutAKeymapTouchesNothing) {
  hw::TestBus bus;
  keypad_reset();
  for (int i = 0; i < 10; i++) keypad_poll();
  EXPECT_TRUE(bus.log().empty());
}

TEST(Keypad, InitDrivesEveryColumnAndOpensALevelInterrupt) {
  Phone phone;
  EXPECT_EQ(phone.bus.writes_to(KEYPAD_CTRL), std::vector<uint32_t>{0});
  EXPECT_EQ(phone.bus.writes_to(COL), std::vector<uint32_t>{0});
  EXPECT_EQ(phone.bus.last_write16(0xFFFFFA20 + 2 * IRQ_KEYPAD_GPIO), 0x0000u);
  EXPECT_TRUE(phone.irq_open());
  // Idle with interrupts: the tick looks at nothing.
  phone.bus.clear_log();
  phone.ticks(20);
  EXPECT_TRUE(phone.bus.log().empty());
}

// The tick runs before keypad_init, with IRQs open. Wherever one lands in keypad_init (taken
// after any of its register accesses while IRQs are unmasked), the scanner ends idle with
// every column driven, so a press in any column raises the keypad interrupt.
TEST(Keypad, ATickTakenDuringInitLeavesEveryColumnDriven) {
  for (size_t at = 0;; at++) {
    hw::TestBus bus;
    test::clear_irq_handlers();
    keypad_reset();
    bus.cpsr = test::kSvcUnmasked;
    bus.set(MASK_IT_REG1, 0xFFFF);
    bus.set(ROW, 0x1F);  // no key down
    size_t accesses = 0;
    bus.on_access([&](const hw::Access&) {
      if (accesses++ != at || (bus.cpsr & hw::CPSR_I)) return;
      jiffies = jiffies + 1;
      keypad_poll();
    });
    keypad_init(kE88, 1);
    if (accesses <= at) break;  // every point of keypad_init has been tried
    EXPECT_EQ(bus.value(COL), 0u) << "tick after access " << at;
    bus.on_access(nullptr);
    bus.clear_log();
    for (int i = 0; i < 10; i++) keypad_poll();
    EXPECT_TRUE(bus.log().empty()) << "idle, waiting for the interrupt: tick after access " << at;
  }
  test::clear_irq_handlers();
}

TEST(Keypad, Key5IsReportedAtTheEndOfTheScanAfterTheInterrupt) {
  Phone phone;
  phone.press(KEY_5);
  phone.bus.clear_log();
  phone.tick();  // the interrupt, then column 0 driven
  EXPECT_FALSE(phone.irq_open());
  EXPECT_EQ(phone.bus.writes_to(COL), std::vector<uint32_t>{0x1E});
  EXPECT_EQ(phone.ticks_to_event(), 6);
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_5, PRESSED}}));
  EXPECT_EQ(phone.console.text(), "key=5 pressed\n");
  // One column a tick, then none for column 5, then column 0 again for the next scan.
  EXPECT_EQ(phone.bus.writes_to(COL),
            (std::vector<uint32_t>{0x1E, 0x1D, 0x1B, 0x17, 0x0F, 0xFF, 0x1E}));

  // Held: scans go on every six ticks without a report.
  phone.ticks(60);
  EXPECT_EQ(g_events.size(), 1u);
  EXPECT_FALSE(phone.irq_open());

  // Released as a scan begins: reported at its end, then all columns driven, and the
  // interrupt opens again one tick later.
  phone.release(KEY_5);
  EXPECT_EQ(phone.ticks_to_event(), 6);
  EXPECT_EQ(g_events.back(), (Event{KEY_5, RELEASED}));
  EXPECT_EQ(phone.bus.last_write16(COL), 0u);
  EXPECT_FALSE(phone.irq_open());
  phone.tick();
  EXPECT_TRUE(phone.irq_open());
  phone.bus.clear_log();
  phone.ticks(20);
  EXPECT_TRUE(phone.bus.log().empty()) << "idle again";
}

TEST(Keypad, KeysChangingInOneScanAreReportedInKeyCodeOrder) {
  Phone phone;
  phone.press(KEY_OK);  // bit 0
  phone.press(KEY_2);   // bit 10
  phone.press(KEY_UP);  // bit 1
  phone.ticks_to_event();
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_2, PRESSED}, {KEY_UP, PRESSED}, {KEY_OK, PRESSED}}));
  g_events.clear();
  phone.release(KEY_OK);
  phone.release(KEY_2);
  phone.press(KEY_HASH);
  phone.ticks_to_event();
  EXPECT_EQ(g_events,
            (std::vector<Event>{{KEY_2, RELEASED}, {KEY_HASH, PRESSED}, {KEY_OK, RELEASED}}));
}

TEST(Keypad, EveryKeyAtOnceReportsEachMatrixKeyButNeverBit30) {
  Phone phone;
  for (uint8_t k = 0; k < BUTTON_CNT; k++)
    if (k != KEY_POWER) phone.press(static_cast<key_codes>(k));
  phone.down.insert({20, 21, 22, 23});  // the empty positions of column 4 too
  phone.ticks(7);
  std::vector<Event> expect;
  for (uint8_t k = 0; k < KEY_POWER; k++) expect.push_back({static_cast<key_codes>(k), PRESSED});
  EXPECT_EQ(g_events, expect);
  phone.down.clear();
  g_events.clear();
  phone.ticks(7);
  EXPECT_EQ(g_events.size(), size_t{KEY_POWER});
  for (const auto& e : g_events) EXPECT_EQ(e.state, RELEASED);
  phone.ticks(2);
  EXPECT_TRUE(phone.irq_open());
}

// A key at column 5 pulls its row low by itself: the pass with no column driven sees it, and
// only that pass, so it lands at its own bit (25 to 29) and not in the driven columns' bits.
TEST(Keypad, AKeyOfColumnFiveIsSeenByThePassWithNoColumnDriven) {
  uint8_t keymap[BUTTON_CNT];
  std::copy(std::begin(kE88), std::end(kE88), keymap);
  keymap[KEY_CAMERA] = 27;  // column 5, row 2
  Phone phone(1, keymap);
  phone.down.insert(27);
  EXPECT_EQ(phone.ticks_to_event(), 7);
  // Every column's row 2 reads low on every pass, so the E88 keys of row 2 show too, and the
  // power key's row is untouched.
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_7, PRESSED},
                                          {KEY_8, PRESSED},
                                          {KEY_9, PRESSED},
                                          {KEY_DOWN, PRESSED},
                                          {KEY_CAMERA, PRESSED}}));
}

TEST(Keypad, AKeyChatteringAtTheScanRateLeavesTheScannerWorking) {
  for (int period : {1, 3, 6, 7}) {  // ticks between contact changes
    Phone phone;
    for (int i = 0; i < 240; i++) {
      if (i % period == 0) {
        if (phone.down.empty())
          phone.press(KEY_7);
        else
          phone.release(KEY_7);
      }
      phone.tick();
    }
    phone.down.clear();
    phone.ticks(14);
    ASSERT_FALSE(g_events.empty()) << period;
    for (size_t i = 0; i < g_events.size(); i++)  // strictly alternating, ending released
      EXPECT_EQ(g_events[i], (Event{KEY_7, i % 2 ? RELEASED : PRESSED})) << period << " #" << i;
    EXPECT_EQ(g_events.back().state, RELEASED) << period;
    EXPECT_TRUE(phone.irq_open()) << period;
    EXPECT_FALSE(phone.chip.switched_off());
  }
}

TEST(Keypad, HoldingThePowerKeySwitchesOffAtTheTenthScan) {
  Phone phone;
  // VRPCSTS says the key is down until the fourth look of the switch-off (it is let go).
  int looks = 0;
  phone.chip.read_handlers[VRPCSTS] = [&] { return ++looks < 8 ? 0 : ONREFLT; };
  phone.press(KEY_POWER);
  EXPECT_EQ(phone.ticks_to_event(), 7);
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_POWER, PRESSED}}));
  const uint32_t reported_at = jiffies;
  EXPECT_EQ(power_hold, reported_at);
  phone.ticks(9 * 6);
  EXPECT_FALSE(phone.chip.switched_off()) << "nine scans later";
  EXPECT_EQ(looks, 0);
  phone.ticks(6);
  EXPECT_TRUE(phone.chip.switched_off()) << "the tenth scan";
  EXPECT_EQ(jiffies - reported_at, 60u);
  EXPECT_EQ(phone.bus.cpsr & 0xC0, 0xC0u);
}

TEST(Keypad, AShortPowerKeyPressIsReportedAndDoesNotSwitchOff) {
  Phone phone;
  phone.press(KEY_POWER);
  phone.ticks(7 + 8 * 6);  // reported, then held for eight more scans
  phone.release(KEY_POWER);
  phone.ticks(6);
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_POWER, PRESSED}, {KEY_POWER, RELEASED}}));
  EXPECT_EQ(phone.console.text(), "key=20 pressed\nkey=20 released\n");
  phone.ticks(100);
  EXPECT_FALSE(phone.chip.switched_off());
  EXPECT_TRUE(phone.irq_open());
}

TEST(Keypad, ThePowerKeyHidesOtherKeysUntilTheScanAfterItsRelease) {
  Phone phone;
  phone.press(KEY_POWER);
  phone.ticks(7);
  phone.press(KEY_5);
  phone.ticks(12);
  phone.release(KEY_5);
  phone.press(KEY_3);
  phone.ticks(12);
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_POWER, PRESSED}}));
  phone.release(KEY_POWER);
  EXPECT_GE(phone.ticks_to_event(), 1);
  EXPECT_EQ(g_events.back(), (Event{KEY_POWER, RELEASED}));
  EXPECT_EQ(g_events.size(), 2u) << "only the power key at its release";
  // That scan dispatched an empty word, so the scanner stopped; the held key's interrupt starts
  // the next scan at once.
  EXPECT_EQ(phone.ticks_to_event(), 8);
  EXPECT_EQ(g_events.back(), (Event{KEY_3, PRESSED}));
  EXPECT_FALSE(phone.chip.switched_off());
}

TEST(Keypad, WithoutInterruptsEveryTickScans) {
  Phone phone(0);
  EXPECT_EQ(irq_handlers[IRQ_KEYPAD_GPIO], nullptr);
  phone.bus.clear_log();
  phone.tick();
  EXPECT_EQ(phone.bus.accesses_to(ROW).size(), 1u) << "the first step reads all columns at once";
  phone.press(KEY_9);
  EXPECT_GE(phone.ticks_to_event(20), 1);
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_9, PRESSED}}));
  phone.release(KEY_9);
  EXPECT_LE(phone.ticks_to_event(20), 6);
  EXPECT_EQ(g_events.back(), (Event{KEY_9, RELEASED}));
  // Finished, then started again: scanning never stops.
  phone.ticks(2);
  phone.bus.clear_log();
  phone.ticks(6);
  EXPECT_EQ(phone.bus.accesses_to(ROW).size(), 6u);
}

TEST(Keypad, ThePowerKeyOfTheAnalogBasebandIsReportedWhileItsStateSaysSo) {
  uint8_t keymap[BUTTON_CNT];
  std::copy(std::begin(kE88), std::end(kE88), keymap);
  keymap[KEY_POWER] = 31;
  Phone phone(1, keymap);
  phone.chip.regs[VRPCSTS] = 0;        // held
  twl3025_state.pwon = PWON_DETECTED;  // as the baseband's interrupt leaves it
  EXPECT_EQ(phone.ticks_to_event(), 7);
  EXPECT_EQ(g_events, (std::vector<Event>{{KEY_POWER, PRESSED}}));
  EXPECT_TRUE(phone.irq_open()) << "no keypad interrupt was needed";
  phone.ticks(18);
  EXPECT_EQ(g_events.size(), 1u);
  // Let go: released at the end of the next scan, by the second dispatch of that step.
  phone.chip.regs[VRPCSTS] = ONREFLT;
  const int t = phone.ticks_to_event();
  EXPECT_GE(t, 1);
  EXPECT_LE(t, 6);
  EXPECT_EQ(g_events.back(), (Event{KEY_POWER, RELEASED}));
  EXPECT_EQ(twl3025_state.pwon, PWON_IDLE);
  EXPECT_FALSE(phone.chip.switched_off());
}

}  // namespace
}  // namespace velmora
