// Interrupt controller: start state, source configuration, masking, the handler table, the
// processor's unmasking and the RAM exception slots.
#include <gtest/gtest.h>

#include "calypso/arm.h"
#include "calypso/irq.h"
#include "calypso_bus_helpers.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

using test::Reg;

constexpr uint32_t IT_REG1 = 0xFFFFFA00;
constexpr uint32_t IT_REG2 = 0xFFFFFA02;
constexpr uint32_t MASK_IT_REG1 = 0xFFFFFA08;
constexpr uint32_t MASK_IT_REG2 = 0xFFFFFA0A;
constexpr uint32_t kIlrBase = 0xFFFFFA20;

// The priority bits (2-6) irq_config writes for a source configured with its default.
unsigned configured_default_priority(unsigned nr) {
  hw::TestBus bus;
  irq_config(static_cast<irq_nr>(nr), 0, 0, -1);
  return (bus.value(kIlrBase + 2 * nr) >> 2) & 0x1F;
}

TEST(IrqInit, GivesEverySourceItsDefaultPriorityKeepsOtherBitsThenMasksAndClears) {
  hw::TestBus bus;
  // Routing, sensitivity and the unused high bits as the boot loader might have left them.
  for (unsigned nr = 0; nr < _NR_IRQ; nr++) bus.set(kIlrBase + 2 * nr, 0xAB00 | 0x7C | (nr & 3));
  bus.set(MASK_IT_REG1, 0x1234);
  bus.set(IT_REG1, 0x0F0F);

  irq_init();

  // Each level register once, in source order, then the masks, then the status.
  const auto writes = test::writes_of(bus);
  ASSERT_EQ(writes.size(), _NR_IRQ + 4u);
  for (unsigned nr = 0; nr < _NR_IRQ; nr++) {
    const Reg& w = writes[nr];
    ASSERT_EQ(w.addr, kIlrBase + 2 * nr) << "source " << nr;
    EXPECT_EQ(w.value & ~0x7Cu, 0xAB00u | (nr & 3)) << "source " << nr << ": other bits kept";
    // The same default as a driver gets from irq_config with priority -1.
    EXPECT_EQ((w.value >> 2) & 0x1F, configured_default_priority(nr)) << "source " << nr;
  }
  EXPECT_EQ(std::vector<Reg>(writes.begin() + _NR_IRQ, writes.end()),
            (std::vector<Reg>{{MASK_IT_REG1, 16, 0xFFFF},
                              {MASK_IT_REG2, 16, 0xFFFF},
                              {IT_REG1, 16, 0},
                              {IT_REG2, 16, 0}}));

  // A source without a default gets the last priority; the transmit-serial port the first.
  EXPECT_EQ(bus.value(kIlrBase + 2 * IRQ_WATCHDOG) & 0x7C, 31u << 2);
  EXPECT_EQ(bus.value(kIlrBase + 2 * IRQ_TSP_RX) & 0x7C, 0u);
  // Processor unmasked last, in supervisor mode still.
  ASSERT_FALSE(bus.cpsr_writes.empty());
  EXPECT_EQ(bus.cpsr_writes.back(), 0x13);
}

TEST(IrqInit, EveryDefaultIsAPriorityOrMarksASourceWithoutOne) {
  for (unsigned nr = 0; nr < _NR_IRQ; nr++)
    EXPECT_TRUE(default_irq_prio[nr] <= 31 || default_irq_prio[nr] == 0xFF)
        << "source " << nr << ": " << int(default_irq_prio[nr]);
}

struct ConfigCase {
  irq_nr nr;
  int fiq, edge;
  int8_t prio;
  uint16_t expect;
};

constexpr ConfigCase kConfigCases[] = {
    {IRQ_TIMER2, 0, 1, -1, 0x007E},      // default 0xFF counts as 31
    {IRQ_UART_MODEM, 0, 0, -1, 0x0020},  // default 8
    {IRQ_UART_IRDA, 0, 0, -1, 0x0008},   // default 2
    {IRQ_RTC_TIMER, 0, 1, 0, 0x0002},   {IRQ_EXTERNAL_FIQ, 1, 0, 0, 0x0001},
    {IRQ_KEYPAD_GPIO, 0, 0, 0, 0x0000}, {IRQ_TIMER1, 0, 0, 40, 31 << 2},  // clamped
    {IRQ_GEA, 7, 9, 5, (5 << 2) | 3},  // any non-zero flag counts
    {IRQ_SPI, 0, 0, -100, 31 << 2},    // a negative priority other than -1 is clamped too
};

TEST(IrqConfig, WritesTheWholeLevelRegisterWithoutReadingIt) {
  for (const auto& c : kConfigCases) {
    hw::TestBus bus;
    bus.set(kIlrBase + 2 * c.nr, 0xFFFF);
    irq_config(c.nr, c.fiq, c.edge, c.prio);
    EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{kIlrBase + 2u * c.nr, 16, c.expect}}))
        << "source " << int(c.nr);
    EXPECT_TRUE(bus.accesses_to(kIlrBase + 2 * c.nr).size() == 1) << "source " << int(c.nr);
  }
}

struct MaskCase {
  irq_nr nr;
  bool enable;
  uint32_t reg;
  uint16_t before, after;
};

constexpr MaskCase kMaskCases[] = {
    {IRQ_UART_IRDA, true, MASK_IT_REG2, 0xFFFF, 0xFFFB},
    {IRQ_TIMER2, true, MASK_IT_REG1, 0xFFFF, 0xFFFB},
    {IRQ_KEYPAD_GPIO, false, MASK_IT_REG1, 0x0000, 0x0100},
    {IRQ_SIM_DETECT, false, MASK_IT_REG2, 0x0010, 0x0011},
    {IRQ_API, true, MASK_IT_REG1, 0x8001, 0x0001},
    {IRQ_GEA, true, MASK_IT_REG2, 0x0010, 0x0000},
};

TEST(IrqMask, ChangesOnlyTheSourcesBit) {
  for (const auto& c : kMaskCases) {
    hw::TestBus bus;
    bus.set(MASK_IT_REG1, c.reg == MASK_IT_REG1 ? c.before : 0x5555);
    bus.set(MASK_IT_REG2, c.reg == MASK_IT_REG2 ? c.before : 0x5555);
    if (c.enable)
      irq_enable(c.nr);
    else
      irq_disable(c.nr);
    EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{c.reg, 16, c.after}}))
        << "source " << int(c.nr);
  }
}

void handler_a(irq_nr) {}
void handler_b(irq_nr) {}

TEST(IrqHandlers, SlotsUpTo31CanBeFilledAndLargerNumbersAreIgnored) {
  test::clear_irq_handlers();
  irq_register_handler(static_cast<irq_nr>(31), handler_a);
  EXPECT_EQ(irq_handlers[31], handler_a);

  irq_register_handler(static_cast<irq_nr>(32), handler_b);
  irq_register_handler(static_cast<irq_nr>(255), handler_b);
  for (unsigned i = 0; i < 31; i++) EXPECT_EQ(irq_handlers[i], nullptr) << i;
  EXPECT_EQ(irq_handlers[31], handler_a);

  irq_register_handler(static_cast<irq_nr>(31), nullptr);  // null empties the slot
  EXPECT_EQ(irq_handlers[31], nullptr);
}

TEST(ArmEnableInterrupts, ClearsIAndFAndKeepsModeAndState) {
  struct Case {
    uint32_t before;
    uint8_t written;
  };
  constexpr Case cases[] = {
      {0x600000D3, 0x13}, {0xD2, 0x12}, {0x53, 0x13}, {0x1F, 0x1F}, {0xF1, 0x31}};
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.cpsr = c.before;
    arm_enable_interrupts();
    EXPECT_EQ(bus.cpsr_writes, std::vector<uint8_t>{c.written}) << std::hex << c.before;
    EXPECT_EQ(bus.cpsr >> 8, c.before >> 8) << "flags untouched";
  }
}

TEST(ExceptionsInstall, CopiesTheSevenRedirectWordsToTheRamSlotsInOrder) {
  struct Case {
    const char* name;
    uint32_t block[7];
  };
  const Case cases[] = {
      {"the image's block",
       {0xE59FF014, 0xE59FF014, 0xE59FF014, 0xE59FF014, 0xE59FF014, 0xE59FF014, 0xE59FF014}},
      {"distinct words show the order", {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    const uint32_t after = 0xDEADBEEF;  // the first target word must not be copied
    uint32_t image[8];
    for (int i = 0; i < 7; i++) image[i] = c.block[i];
    image[7] = after;
    bus.map(0x20A0, image, sizeof image);

    calypso_exceptions_install();

    std::vector<Reg> expect;
    for (uint32_t i = 0; i < 7; i++) expect.push_back({0x0080001C + 4 * i, 32, c.block[i]});
    EXPECT_EQ(test::writes_of(bus), expect) << c.name;
  }
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(IrqRange, NumbersBeyondTheLastSourceTouchNoRegister) {
  hw::TestBus bus;
  for (uint8_t nr : {21, 31, 200}) {
    irq_config(static_cast<irq_nr>(nr), 1, 1, 0);
    irq_enable(static_cast<irq_nr>(nr));
    irq_disable(static_cast<irq_nr>(nr));
  }
  EXPECT_TRUE(bus.log().empty());
}

}  // namespace
}  // namespace velmora
