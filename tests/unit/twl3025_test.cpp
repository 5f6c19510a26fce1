// The analog baseband driver: command words, page switching, the start-up sequence, units,
// the power-on key, its interrupt handler and switching off, each access whole with IRQ and FIQ
// masked.
#include "abb/twl3025.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "abb_fake.h"
#include "calypso/irq.h"
#include "calypso_bus_helpers.h"
#include "calypso_console_capture.h"
#include "comm/sercomm.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

using test::read_word;
using test::write_word;
using Words = std::vector<uint16_t>;

constexpr uint16_t kPage0 = 0x0042, kPage1 = 0x0082;

struct Abb {
  hw::TestBus bus;
  test::FakeAbb chip{bus};
  explicit Abb(uint8_t page = 0) {
    twl3025_state = {};
    twl3025_state.page = page;
    chip.page = page;
    bus.cpsr = test::kSvcUnmasked;
  }
};

TEST(Twl3025, WritesSwitchThePageOnlyWhereTheRegisterNeedsIt) {
  struct Case {
    uint8_t page_before;
    uint8_t reg;
    uint16_t data;
    Words words;
    uint8_t page_after;
  };
  const Case cases[] = {
      {0, TOGBR1, 0x080, {0x2008}, 0},
      {0, AFCCTLADD, 1, {kPage1, 0x006A}, 1},
      {1, AFCCTLADD, 1, {0x006A}, 1},
      {1, TOGBR1, 0x080, {kPage0, 0x2008}, 0},
      {1, VRPCDEV, 1, {kPage0, 0x007C}, 0},
      {1, PAGEREG, 1, {kPage0}, 1},  // PAGEREG never switches, and the variable stays
      {0, PAGEREG, 2, {kPage1}, 0},
      {0, BCICTL2, 0x3FF, {0xFFFA}, 0},
      {0, BCICTL2, 0x7FF, {0xFFFA}, 0},  // bits above 9 fall out of the word
      {1, VRPCMSK, 0x155, {0x557E}, 1},
  };
  for (const auto& c : cases) {
    Abb abb(c.page_before);
    twl3025_reg_write(c.reg, c.data);
    EXPECT_EQ(abb.chip.words(), c.words) << "register " << int(c.reg);
    EXPECT_EQ(twl3025_state.page, c.page_after) << "register " << int(c.reg);
  }
}

TEST(Twl3025, AReadSendsItsWordTwiceAndTakesTheSecondAnswer) {
  struct Case {
    uint8_t page_before;
    uint8_t reg;
    Words words;
  };
  const Case cases[] = {
      {0, VRPCSTS, {0x003F, 0x003F}},
      {1, VRPCSTS, {kPage0, 0x003F, 0x003F}},
      {0, PAGEREG, {0x0003, 0x0003}},
      {0, AFCOUT, {kPage1, 0x002D, 0x002D}},  // reads switch for PAGEREG's page too
      {1, PAGEREG, {kPage0, 0x0003, 0x0003}},
  };
  for (const auto& c : cases) {
    Abb abb(c.page_before);
    abb.chip.regs[c.reg] = 0x2A5;
    const uint16_t v = twl3025_reg_read(c.reg);
    EXPECT_EQ(abb.chip.words(), c.words) << "register " << int(c.reg);
    if (c.reg != PAGEREG) {
      EXPECT_EQ(v, 0x2A5) << "register " << int(c.reg);
    }
    // Both transfers of the read receive; the 1 ms pause between them is the delay's.
    EXPECT_TRUE(abb.chip.transfers.back().receive);
  }
}

TEST(Twl3025, AReadReturnsTheRegisterFromTheSecondWordAlone) {
  Abb abb;
  // A stale answer is waiting in the receive register: the first word of a read is discarded.
  abb.chip.regs[MADCSTAT] = 0x3FF;
  twl3025_reg_read(MADCSTAT);
  abb.chip.regs[VBATREG] = 556;
  EXPECT_EQ(twl3025_reg_read(VBATREG), 556);
  abb.chip.regs[VBATREG] = 0;
  EXPECT_EQ(twl3025_reg_read(VBATREG), 0);
}

TEST(Twl3025, EveryAccessRunsWholeWithIrqAndFiqMasked) {
  Abb abb(1);
  struct Access {
    const char* what;
    void (*run)();
    size_t transfers;
  };
  const Access accesses[] = {
      {"page switch and write", [] { twl3025_reg_write(TOGBR1, 0x080); }, 2},
      {"page switch and two reads", [] { twl3025_reg_read(AFCOUT); }, 3},
  };
  for (const auto& a : accesses) {
    abb.chip.transfers.clear();
    abb.bus.cpsr_writes.clear();
    a.run();
    ASSERT_EQ(abb.chip.transfers.size(), a.transfers) << a.what;
    for (const auto& t : abb.chip.transfers)
      EXPECT_TRUE(t.masked) << a.what << ": 0x" << std::hex << t.word;
    // The mask lifts only when the access is over, back to the control byte it found.
    const auto& w = abb.bus.cpsr_writes;
    ASSERT_FALSE(w.empty()) << a.what;
    for (size_t i = 0; i + 1 < w.size(); i++) EXPECT_EQ(w[i] & 0xC0, 0xC0) << a.what << " " << i;
    EXPECT_EQ(w.back(), test::kSvcUnmasked) << a.what;
  }
}

TEST(Twl3025, UnitEnableWritesOneTogglePattern) {
  struct Case {
    uint8_t unit;
    int on;
    uint16_t value;
  };
  constexpr Case cases[] = {
      {TWL3025_UNIT_AFC, 1, 0x080},
      {TWL3025_UNIT_AFC, 0, 0x040},
      {TWL3025_UNIT_MAD, 1, 0x200},
      {TWL3025_UNIT_MAD, 0, 0x100},
      {TWL3025_UNIT_ADA, 1, 0x020},
      {TWL3025_UNIT_ADA, 0, 0x010},
      {TWL3025_UNIT_VDL, 7, 0x008},
      {TWL3025_UNIT_VDL, 0, 0x004},
      {TWL3025_UNIT_VUL, 1, 0x002},
      {TWL3025_UNIT_VUL, 0, 0x001},
      {5, 1, 0},
      {255, 0, 0},
  };
  for (const auto& c : cases) {
    Abb abb;
    twl3025_unit_enable(static_cast<twl3025_unit>(c.unit), c.on);
    EXPECT_EQ(abb.chip.words(), Words{write_word(TOGBR1, c.value)})
        << "unit " << int(c.unit) << " on " << c.on;
  }
}

TEST(Twl3025, InitSelectsPageZeroStartsTheClockAndBothInterrupts) {
  test::clear_irq_handlers();
  Abb abb(1);  // whatever the variable says, page 0 is selected first
  abb.chip.page = 1;
  twl3025_state.pwon = PWON_REPORTED;
  abb.bus.set(0xFFFFFA08, 0xFFFF);
  abb.bus.set(0xFFFFFA0A, 0xFFFF);
  twl3025_init();
  EXPECT_EQ(abb.bus.writes_to(test::SPI_SET1), std::vector<uint32_t>{0x0031});
  EXPECT_EQ(abb.bus.writes_to(test::SPI_SET2), std::vector<uint32_t>{0x0001});
  EXPECT_EQ(abb.chip.words(), (Words{kPage0, 0x020A, 0x020A, kPage1, 0x006A, kPage0, 0x2008}));
  EXPECT_EQ(twl3025_state.page, 0);
  EXPECT_EQ(twl3025_state.pwon, PWON_IDLE);
  // The baseband's event line as a level IRQ, its brown-out line as a level FIQ, priority 0.
  EXPECT_EQ(abb.bus.last_write16(0xFFFFFA20 + 2 * IRQ_EXTERNAL), 0x0000u);
  EXPECT_EQ(abb.bus.last_write16(0xFFFFFA20 + 2 * IRQ_EXTERNAL_FIQ), 0x0001u);
  EXPECT_EQ(abb.bus.value(0xFFFFFA08) & (1u << 12), 0u);
  EXPECT_EQ(abb.bus.value(0xFFFFFA0A) & (1u << 1), 0u);
  EXPECT_NE(irq_handlers[IRQ_EXTERNAL], nullptr);
  EXPECT_EQ(irq_handlers[IRQ_EXTERNAL_FIQ], irq_handlers[IRQ_EXTERNAL]);
  test::clear_irq_handlers();
}

// The power-on key: a press seen by the interrupt handler is reported once without a bus
// access, then as long as VRPCSTS says the key is down.
TEST(Twl3025, PowerOnKeyStateMachine) {
  test::clear_irq_handlers();
  Abb abb;
  abb.bus.set(0xFFFFFA08, 0xFFFF);
  abb.bus.set(0xFFFFFA0A, 0xFFFF);
  twl3025_init();
  const irq_handler handler = irq_handlers[IRQ_EXTERNAL];
  uint16_t itstat = 0;
  abb.chip.read_handlers[ITSTATREG] = [&] {
    const uint16_t v = itstat;
    itstat = 0;  // reading clears it
    return v;
  };
  abb.chip.regs[VRPCSTS] = 0;  // key held
  abb.chip.clear();

  EXPECT_EQ(twl3025_get_pwon(), 0);  // idle: no access
  EXPECT_TRUE(abb.chip.transfers.empty());

  itstat = 0x04;
  handler(IRQ_EXTERNAL);
  EXPECT_EQ(abb.chip.words(), (Words{read_word(ITSTATREG), read_word(ITSTATREG)}));
  EXPECT_EQ(twl3025_state.pwon, PWON_DETECTED);
  abb.chip.clear();

  EXPECT_EQ(twl3025_get_pwon(), 1);  // detected: reported without an access
  EXPECT_TRUE(abb.chip.transfers.empty());
  EXPECT_EQ(twl3025_state.pwon, PWON_REPORTED);

  itstat = 0x04;  // a second press while reported does not restart the sequence
  handler(IRQ_EXTERNAL);
  EXPECT_EQ(twl3025_state.pwon, PWON_REPORTED);
  abb.chip.clear();

  EXPECT_EQ(twl3025_get_pwon(), 1);  // reported, key still down: one read of VRPCSTS
  EXPECT_EQ(abb.chip.words(), (Words{0x003F, 0x003F}));
  abb.chip.regs[VRPCSTS] = ONREFLT;
  EXPECT_EQ(twl3025_get_pwon(), 0);
  EXPECT_EQ(twl3025_state.pwon, PWON_IDLE);
  EXPECT_EQ(twl3025_get_pwon(), 0);
  test::clear_irq_handlers();
}

TEST(Twl3025, TheEventHandlerReadsWhatItsStatusBitsAskFor) {
  struct Case {
    uint16_t itstat;
    pwon_state_t before, after;
    Words words;
  };
  const Words status = {read_word(ITSTATREG), read_word(ITSTATREG)};
  const Words status_and_vrpcsts = {read_word(ITSTATREG), read_word(ITSTATREG), 0x003F, 0x003F};
  const Case cases[] = {
      {0x00, PWON_IDLE, PWON_IDLE, status},
      {0x08, PWON_IDLE, PWON_IDLE, status_and_vrpcsts},
      {0x0C, PWON_IDLE, PWON_DETECTED, status_and_vrpcsts},
      {0x04, PWON_DETECTED, PWON_DETECTED, status},
      {0x3F3, PWON_IDLE, PWON_IDLE, status},  // other bits are ignored
  };
  for (const auto& c : cases) {
    test::clear_irq_handlers();
    Abb abb;
    twl3025_init();
    abb.chip.clear();
    twl3025_state.pwon = c.before;
    abb.chip.regs[ITSTATREG] = c.itstat;
    irq_handlers[IRQ_EXTERNAL](IRQ_EXTERNAL);
    EXPECT_EQ(abb.chip.words(), c.words) << std::hex << c.itstat;
    EXPECT_EQ(twl3025_state.pwon, c.after) << std::hex << c.itstat;
    // Any other source number does nothing.
    abb.chip.clear();
    irq_handlers[IRQ_EXTERNAL](IRQ_TIMER2);
    EXPECT_TRUE(abb.chip.transfers.empty());
  }
  test::clear_irq_handlers();
}

TEST(Twl3025, PowerOffWaitsForTheKeyMaskedForGoodThenSwitchesOff) {
  Abb abb(1);
  int reads = 0;
  abb.chip.read_handlers[VRPCSTS] = [&] { return ++reads < 6 ? 0 : ONREFLT; };  // 3 reads held
  twl3025_power_off();
  EXPECT_TRUE(abb.chip.switched_off());
  const Words words = abb.chip.words();
  ASSERT_GE(words.size(), 2u);
  EXPECT_EQ(words.back(), 0x007C);
  EXPECT_EQ(std::count(words.begin(), words.end(), 0x003F), 8) << "four reads of VRPCSTS";
  for (const auto& t : abb.chip.transfers) EXPECT_TRUE(t.masked);
  EXPECT_EQ(abb.bus.cpsr & 0xC0, 0xC0u) << "interrupts stay masked";
}

TEST(Twl3025, ABrownOutSaysSoAndSwitchesOff) {
  test::clear_irq_handlers();
  sercomm_reset();  // unframed text: the drain before switching off has nothing to do
  Abb abb;
  twl3025_init();
  abb.chip.regs[VRPCSTS] = ONREFLT;
  test::ConsoleCapture console(abb.bus);
  abb.chip.clear();
  irq_handlers[IRQ_EXTERNAL_FIQ](IRQ_EXTERNAL_FIQ);
  EXPECT_EQ(console.text(), "\nBROWNOUT!1!");
  EXPECT_TRUE(abb.chip.switched_off());
  test::clear_irq_handlers();
}

}  // namespace
}  // namespace velmora
