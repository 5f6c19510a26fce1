// Interrupt dispatch, the exception entry words and the exception report.
#include "board/compal_e88/exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calypso/irq.h"
#include "calypso_bus_helpers.h"
#include "hw/host/test_bus.h"
#include "lib/console.h"

namespace velmora {
namespace {

// A dispatch reads the source number from one of the first two registers. It ends the service by
// writing the third: 1 for an IRQ, 2 for an FIQ.
constexpr uint32_t IRQ_NUM = 0xFFFFFA10;
constexpr uint32_t FIQ_NUM = 0xFFFFFA12;
constexpr uint32_t IRQ_CTRL = 0xFFFFFA14;

struct Calls {
  std::vector<int> numbers;
  bool ack_seen_during_handler = false;
};
// The handler receives nothing but a source number, so it reaches the running test's record
// through this pointer, which is valid only while that fixture lives.
Calls* g_calls;

void recording_handler(irq_nr nr) {
  g_calls->numbers.push_back(nr);
  // Looks at the whole bus log, so it tells handler-before-acknowledge only for the first dispatch
  // after the log was empty; a second one would see the first one's write.
  g_calls->ack_seen_during_handler = !hw::TestBus::current().writes_to(IRQ_CTRL).empty();
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handler table outlives the fixture, so it is emptied before and after each test.
    test::clear_irq_handlers();
    g_calls = &calls_;
  }
  void TearDown() override { test::clear_irq_handlers(); }
  Calls calls_;
  hw::TestBus bus_;
};

TEST_F(Dispatch, AnIrqCallsTheHandlerOfTheNumberedSourceThenEndsTheService) {
  irq_register_handler(IRQ_UART_MODEM, recording_handler);
  // 0xFFE0 sets bits 5-15 and leaves the number's five bits alone, so a dispatcher that used the
  // whole word would not find the handler.
  bus_.set(IRQ_NUM, 0xFFE0 | IRQ_UART_MODEM);  // only bits 0-4 name the source

  velmora_irq_dispatch();

  EXPECT_EQ(calls_.numbers, std::vector<int>{IRQ_UART_MODEM});
  EXPECT_FALSE(calls_.ack_seen_during_handler);
  EXPECT_EQ(bus_.writes_to(IRQ_CTRL), std::vector<uint32_t>{0x0001});
  EXPECT_TRUE(bus_.accesses_to(FIQ_NUM).empty());
}

TEST_F(Dispatch, AnFiqUsesFiqNumAndEndsTheFiqService) {
  irq_register_handler(IRQ_EXTERNAL_FIQ, recording_handler);
  bus_.set(FIQ_NUM, IRQ_EXTERNAL_FIQ);

  velmora_fiq_dispatch();

  EXPECT_EQ(calls_.numbers, std::vector<int>{IRQ_EXTERNAL_FIQ});
  EXPECT_EQ(bus_.writes_to(IRQ_CTRL), std::vector<uint32_t>{0x0002});
  EXPECT_TRUE(bus_.accesses_to(IRQ_NUM).empty());
}

TEST_F(Dispatch, OneHandlerOnTwoSourcesTellsThemApartByTheNumber) {
  irq_register_handler(IRQ_EXTERNAL, recording_handler);
  irq_register_handler(IRQ_EXTERNAL_FIQ, recording_handler);
  bus_.set(IRQ_NUM, IRQ_EXTERNAL);
  bus_.set(FIQ_NUM, IRQ_EXTERNAL_FIQ);
  velmora_irq_dispatch();
  velmora_fiq_dispatch();
  EXPECT_EQ(calls_.numbers, (std::vector<int>{IRQ_EXTERNAL, IRQ_EXTERNAL_FIQ}));
}

TEST_F(Dispatch, AnEmptySlotIsSkippedAndTheServiceStillEnds) {
  // One source with no handler registered, and 31, the highest number five bits can hold. Clearing
  // the log makes each pass expect exactly one acknowledge.
  for (uint16_t n : {uint16_t{IRQ_TIMER1}, uint16_t{31}}) {
    bus_.clear_log();
    bus_.set(IRQ_NUM, n);
    velmora_irq_dispatch();
    EXPECT_EQ(bus_.writes_to(IRQ_CTRL), std::vector<uint32_t>{0x0001}) << n;
  }
  EXPECT_TRUE(calls_.numbers.empty());
}

TEST(ExceptionEntries, AllSevenTargetWordsAreFilledWithDistinctRoutines) {
  hw::TestBus bus;
  exception_entries_install();
  const auto writes = test::writes_of(bus);
  ASSERT_EQ(writes.size(), 7u);
  for (uint32_t i = 0; i < 7; i++) {
    // Seven consecutive words, from 0x00800038 to 0x00800050, written in ascending order.
    EXPECT_EQ(writes[i].addr, 0x00800038 + 4 * i);
    EXPECT_EQ(writes[i].width, 32u);
    EXPECT_NE(writes[i].value, 0u);
    for (uint32_t j = 0; j < i; j++) EXPECT_NE(writes[i].value, writes[j].value);
  }
}

std::string text_written_to(const hw::TestBus& bus, uint32_t thr) {
  std::string s;
  for (uint32_t v : bus.writes_to(thr)) s += static_cast<char>(v);
  return s;
}

TEST(ExceptionReport, PrintsKindAddressAndModeUnbufferedOnTheConsoleUartAndStops) {
  struct Case {
    uint32_t kind, addr, spsr;
    const char* text;
  };
  // The low five bits of the spsr select the mode name: 0xD3 gives 0x13, supervisor; 0x92 gives
  // 0x12, irq; 0x1F is system.
  const Case cases[] = {
      {EXC_DATA_ABORT, 0x0000ABCC, 0x600000D3,
       "\nEXCEPTION: data abort at 0x0000abcc in supervisor mode (spsr 0x600000d3), system "
       "stopped\n"},
      {EXC_UNDEFINED_INSTRUCTION, 0x00002400, 0x92,
       "\nEXCEPTION: undefined instruction at 0x00002400 in irq mode (spsr 0x00000092), system "
       "stopped\n"},
      {EXC_PREFETCH_ABORT, 0xFFFFFFFC, 0x1F,
       "\nEXCEPTION: prefetch abort at 0xfffffffc in system mode (spsr 0x0000001f), system "
       "stopped\n"},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.cpsr = 0x17;  // abort mode, IRQ and FIQ still open
    cons_bind_uart(0);
    int ssr_reads = 0;
    // Reads as full (1) twice, then as free (0), so each byte takes three polls.
    bus.on_read(0xFFFF5011, [&](uint32_t, unsigned) { return ++ssr_reads % 3 ? 1u : 0u; });

    // The report never returns; on the test bus its final stop arrives as this exception, after
    // which the log can be examined.
    EXPECT_THROW(velmora_exception_report(c.kind, c.addr, c.spsr), hw::Halted);

    EXPECT_EQ(text_written_to(bus, 0xFFFF5000), c.text);
    // 0x17 with both mask bits, 0xC0, added is 0xD7: the mode itself stays unchanged.
    EXPECT_EQ(bus.cpsr & 0xFF, 0xD7u) << "reports with IRQ and FIQ masked";
    // Each byte waited for room in the transmit FIFO.
    EXPECT_EQ(ssr_reads, 3 * static_cast<int>(std::string(c.text).size()));
  }
}

}  // namespace
}  // namespace velmora
