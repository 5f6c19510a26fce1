// UART driver: set-up order per role, the divisor and enhanced-register windows (held with
// IRQs masked), interrupt enables, polled byte I/O and both interrupt handlers.
#include <gtest/gtest.h>

#include <vector>

#include "calypso/uart.h"
#include "calypso_bus_helpers.h"
#include "comm/msgb.h"
#include "comm/sercomm.h"
#include "hw/cpsr.h"
#include "hw/host/test_bus.h"
#include "lib/console.h"
#include "transport_fixture.h"

namespace velmora {
namespace {

using test::Reg;

constexpr uint32_t base(unsigned uart) { return 0xFFFF5000 + uart * 0x800; }
// Offsets from base(). A write to RHR goes to the transmit register and a write to IIR to the FIFO
// control register.
constexpr uint32_t RHR = 0, IER = 1, IIR = 2, LCR = 3, LSR = 5, MDR1 = 8, SCR = 16, SSR = 17;

// A UART's register file as the chip keeps it, fed by the driver's writes: while LCR bit 7 is
// set offsets 0 and 1 reach the divisor latch, and while LCR holds 0xBF offsets 2 and 4-7 reach
// the enhanced feature register and the flow-control characters. Reads of LCR see the model.
struct UartModel {
  // ier, efr and the flow characters start with all bits set, so one that set-up leaves unwritten
  // differs from the expected end state.
  uint8_t lcr, ier = 0xFF, fcr = 0, mdr1 = 0, scr = 0, efr = 0xFF;
  uint8_t flow[4] = {0xFF, 0xFF, 0xFF, 0xFF};  // XON1, XON2, XOFF1, XOFF2
  uint16_t divisor = 0xFFFF;

  // The callbacks capture this, so the model must not move or go away while the bus is still
  // accessed. lcr_before reaches the driver through the read hook, so a save and restore of LCR
  // works on the model's value.
  UartModel(hw::TestBus& bus, unsigned uart, uint8_t lcr_before) : lcr(lcr_before) {
    const uint32_t b = base(uart);
    bus.on_read(b + LCR, [this](uint32_t, unsigned) { return uint32_t{lcr}; });
    bus.on_access([this, b](const hw::Access& a) {
      if (a.kind == hw::Access::WRITE && a.addr >= b && a.addr < b + 0x20)
        write(a.addr - b, static_cast<uint8_t>(a.value));
    });
  }

  // 0xBF also has bit 7 set, so the enhanced window is tested first and offsets 0 and 1 still fall
  // through to the divisor latch under it. LCR itself, offset 3, is in neither window, so a write
  // to it can close them.
  void write(uint32_t offset, uint8_t v) {
    if (lcr == 0xBF && offset == 2) {
      efr = v;
      return;
    }
    if (lcr == 0xBF && offset >= 4 && offset <= 7) {
      flow[offset - 4] = v;
      return;
    }
    if ((lcr & 0x80) && offset <= 1) {
      // Each write replaces one half: with 0x0007 stored, 21 at offset 0 gives 0x0015, and the
      // high byte waits for offset 1.
      divisor = offset == 0 ? (divisor & 0xFF00) | v : (divisor & 0x00FF) | (v << 8);
      return;
    }
    switch (offset) {
      case IER:
        ier = v;
        break;
      case IIR:  // FCR on writes
        fcr = v;
        break;
      case LCR:
        lcr = v;
        break;
      case MDR1:
        mdr1 = v;
        break;
      case SCR:
        scr = v;
        break;
      default:
        break;
    }
  }
};

// Each test binds the roles it needs: the bindings and the consoles start afresh.
class UartTest : public ::testing::Test {
 protected:
  // Handlers and role bindings are global state that outlives a test's bus, so both are reset
  // before and after each test.
  void SetUp() override {
    test::clear_irq_handlers();
    testing::reset_transport();
  }
  void TearDown() override {
    test::clear_irq_handlers();
    testing::reset_transport();
  }
};

TEST_F(UartTest, AUartBoundToNeitherRoleGetsOnlyItsInterruptsSwitchedOff) {
  hw::TestBus bus;
  bus.set(base(1) + IER, 0x03);
  // Both roles go to UART 0, which leaves UART 1 without one; uart_init then writes IER and
  // nothing else, even with interrupts requested.
  cons_bind_uart(0);
  sercomm_bind_uart(0);
  uart_init(1, 1);
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{base(1) + IER, 8, 0}}));
  EXPECT_EQ(irq_handlers[IRQ_UART_MODEM], nullptr);
}

TEST_F(UartTest, ConsoleRoleInstallsItsHandlerAndLeavesUartInterruptsOff) {
  hw::TestBus bus;
  cons_bind_uart(UART_IRDA);
  sercomm_bind_uart(UART_MODEM);
  uart_init(UART_IRDA, 1);

  EXPECT_EQ(irq_handlers[IRQ_UART_IRDA], uart_irq_handler_cons);
  // Default priority 2 sits in bits 2-6: 2 << 2 = 0x0008. Source 18 is bit 2 of the second mask
  // register, which starts at source 16.
  EXPECT_EQ(bus.last_write16(0xFFFFFA20 + 2 * IRQ_UART_IRDA), 0x0008u);
  EXPECT_EQ(bus.last_write16(0xFFFFFA0A) & 0x0004, 0u) << "source 18 unmasked";
  EXPECT_EQ(bus.value(base(0) + IER), 0u);
}

// What set-up leaves in the UART for each role, from other framing, flow control on, the FIFOs
// off and every interrupt enabled.
TEST_F(UartTest, SetUpLeavesEightN1FifosOnNoFlowControlAndTheDivisorAlone) {
  struct Case {
    const char* role;
    uint8_t uart;
    uint8_t ier;  // the multiplexer receives from the start, the console only sends
  };
  constexpr Case cases[] = {{"console", UART_IRDA, 0x00}, {"multiplexer", UART_MODEM, 0x01}};
  for (const auto& c : cases) {
    testing::reset_transport();
    hw::TestBus bus;
    UartModel uart(bus, c.uart, 0x1B);  // 8 data bits, even parity
    // A marker put in the model before set-up, so that a stray write to offset 0 or 1 with the
    // latch open would show.
    uart.divisor = 0x0007;
    cons_bind_uart(UART_IRDA);
    sercomm_bind_uart(UART_MODEM);
    uart_init(c.uart, 1);

    EXPECT_EQ(uart.lcr, 0x03) << c.role << ": 8 data bits, 1 stop bit, no parity, latch closed";
    EXPECT_EQ(uart.ier, c.ier) << c.role;
    EXPECT_EQ(uart.fcr, 0xF7) << c.role << ": FIFOs on and emptied, no DMA";
    EXPECT_EQ(uart.mdr1, 0) << c.role << ": UART mode";
    EXPECT_EQ(uart.scr, 0x01) << c.role;
    EXPECT_EQ(uart.efr, 0x10) << c.role << ": enhanced functions on, no flow control";
    for (int i = 0; i < 4; i++) EXPECT_EQ(uart.flow[i], 0) << c.role << ": flow character " << i;
    EXPECT_EQ(uart.divisor, 0x0007) << c.role << ": the rate is uart_baudrate's";
  }
}

TEST_F(UartTest, WithoutInterruptsNoHandlerIsInstalledAndNoSourceTouched) {
  hw::TestBus bus;
  cons_bind_uart(UART_IRDA);
  uart_init(UART_IRDA, 0);
  EXPECT_EQ(irq_handlers[IRQ_UART_IRDA], nullptr);
  EXPECT_TRUE(test::writes_in(bus, 0xFFFFFA00, 0xFFFFFA50).empty());
}

TEST_F(UartTest, NoSuchUartIsLeftAlone) {
  hw::TestBus bus;
  // UART 2 gets a role on purpose: the empty log then shows that its number is refused, and not
  // that a role was missing.
  cons_bind_uart(2);
  uart_init(2, 1);
  EXPECT_TRUE(bus.log().empty());
  cons_bind_uart(UART_IRDA);
}

TEST_F(UartTest, EnhancedRegisterWritesRestoreLcrAndRunWithIrqMasked) {
  hw::TestBus bus;
  // IRQs start open, so the masked entries in the trace come from the driver's own masking.
  bus.cpsr = test::kSvcUnmasked;
  bus.set(base(0) + LCR, 0x1B);
  cons_bind_uart(UART_IRDA);
  test::MaskedTrace trace(bus);
  uart_init(UART_IRDA, 1);

  // From each switch to 0xBF until LCR is written back, IRQs are masked.
  bool in_window = false;
  int windows = 0;
  // A write of 0xBF to LCR opens a window and the next other write to LCR closes it; accesses
  // between the two, and both LCR writes, must be masked. LCR writes outside a window are not
  // checked for masking.
  for (const auto& e : trace.entries) {
    const auto& a = e.access;
    if (a.kind == hw::Access::WRITE && a.addr == base(0) + LCR) {
      if (a.value == 0xBF) {
        EXPECT_TRUE(e.irq_masked) << "switch to the enhanced registers";
        in_window = true;
        windows++;
        continue;
      }
      if (in_window) {
        EXPECT_TRUE(e.irq_masked) << "LCR restore";
        EXPECT_EQ(a.value, 0x1Bu) << "LCR restored to its value before";
      }
      in_window = false;
      continue;
    }
    if (in_window) {
      EXPECT_TRUE(e.irq_masked) << "access to 0x" << std::hex << a.addr;
    }
  }
  // Without this count the loop would pass on a trace that holds no window at all.
  EXPECT_EQ(windows, 6);
  EXPECT_EQ(bus.cpsr & 0xFF, test::kSvcUnmasked) << "mask restored";
}

TEST_F(UartTest, BaudrateProgramsTheDivisorInsideTheLatchWindowWithIrqMasked) {
  // Indexed by the rate's enumerator, so there must be an entry for each value up to UART_921600
  // or the loop reads past the end.
  constexpr uint16_t divisors[] = {21, 14, 7, 4, 2, 0, 1};
  for (uint8_t rate = 0; rate <= UART_921600; rate++) {
    hw::TestBus bus;
    bus.cpsr = test::kSvcUnmasked;
    bus.set(base(1) + LCR, 0x03);
    test::MaskedTrace trace(bus);
    EXPECT_EQ(uart_baudrate(1, static_cast<enum uart_baudrate>(rate)), 0);
    // 0x03 | 0x80 opens the latch; the divisor's low and high bytes follow, and writing 0x03 back
    // closes it, so offsets 0 and 1 reach RHR and IER again.
    EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{base(1) + LCR, 8, 0x83},
                                                      {base(1) + 0, 8, divisors[rate]},
                                                      {base(1) + 1, 8, 0},
                                                      {base(1) + LCR, 8, 0x03}}))
        << "rate " << int(rate);
    for (const auto& e : trace.entries) {
      EXPECT_TRUE(e.irq_masked) << "rate " << int(rate);
    }
    EXPECT_EQ(bus.cpsr & 0xFF, test::kSvcUnmasked);
  }
}

TEST_F(UartTest, AnUnknownBaudrateIsRefusedWithoutTouchingAnything) {
  hw::TestBus bus;
  EXPECT_EQ(uart_baudrate(0, static_cast<enum uart_baudrate>(7)), -1);
  EXPECT_EQ(uart_baudrate(0, static_cast<enum uart_baudrate>(255)), -1);
  EXPECT_TRUE(bus.log().empty());
  // The rate is checked before IRQs are masked, so the processor status is not written either.
  EXPECT_TRUE(bus.cpsr_writes.empty());
}

TEST_F(UartTest, IrqEnableSetsOrClearsTheSelectedBitOnly) {
  struct Case {
    uint8_t irq;
    int on;
    uint8_t before, after;
  };
  // TX_EMPTY is bit 1 and RX_CHAR bit 0. An unknown selector, 2 or 9, changes no bit, but the old
  // value is still written back.
  constexpr Case cases[] = {
      {UART_IRQ_TX_EMPTY, 1, 0x01, 0x03},
      {UART_IRQ_TX_EMPTY, 0, 0xFF, 0xFD},
      {UART_IRQ_RX_CHAR, 1, 0x00, 0x01},
      {UART_IRQ_RX_CHAR, 0, 0x03, 0x02},
      {2, 1, 0x40, 0x40},
      {9, 0, 0xFF, 0xFF},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(base(1) + IER, c.before);
    uart_irq_enable(1, c.irq, c.on);
    EXPECT_EQ(bus.writes_to(base(1) + IER), std::vector<uint32_t>{c.after})
        << int(c.irq) << " " << c.on;
  }
}

TEST_F(UartTest, PolledOutputWaitsForRoomOrRefuses) {
  hw::TestBus bus;
  // Three reads report a full FIFO and the fourth reports room, hence the four SSR accesses
  // expected.
  int full_reads = 3;
  bus.on_read(base(0) + SSR, [&](uint32_t, unsigned) { return full_reads-- > 0 ? 1u : 0u; });
  uart_putchar_wait(0, 0x141);  // low 8 bits only
  EXPECT_EQ(bus.accesses_to(base(0) + SSR).size(), 4u);
  EXPECT_EQ(bus.writes_to(base(0) + RHR), std::vector<uint32_t>{0x41});

  bus.clear_log();
  bus.on_read(base(0) + SSR, [](uint32_t, unsigned) { return 0xFFu; });
  EXPECT_EQ(uart_tx_busy(0), 1);
  EXPECT_EQ(uart_putchar_nb(0, 'x'), 0);
  EXPECT_TRUE(bus.writes().empty());

  // 0xFE sets the bits above bit 0 and still counts as not busy: bit 0 alone means the FIFO is
  // full.
  bus.on_read(base(0) + SSR, [](uint32_t, unsigned) { return 0xFEu; });
  EXPECT_EQ(uart_tx_busy(0), 0);
  EXPECT_EQ(uart_putchar_nb(0, 'x'), 1);
  EXPECT_EQ(bus.writes_to(base(0) + RHR), std::vector<uint32_t>{'x'});
}

TEST_F(UartTest, GetcharReadsLsrOnceAndDeliversTheByteDespiteLineErrors) {
  struct Case {
    uint8_t lsr;
    int got;
  };
  // Bit 0 decides: 0x9F delivers the byte despite its error bits, 0x9E has the same errors but no
  // byte, so RHR is not read and ch keeps its 0.
  constexpr Case cases[] = {{0x00, 0}, {0x01, 1}, {0x09, 1}, {0x9F, 1}, {0x9E, 0}};
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(base(1) + LSR, c.lsr);
    bus.set(base(1) + RHR, 0x5A);
    uint8_t ch = 0;
    EXPECT_EQ(uart_getchar_nb(1, &ch), c.got) << std::hex << int(c.lsr);
    EXPECT_EQ(ch, c.got ? 0x5A : 0) << std::hex << int(c.lsr);
    EXPECT_EQ(bus.accesses_to(base(1) + LSR).size(), 1u);
    EXPECT_EQ(bus.accesses_to(base(1) + RHR).size(), c.got ? 1u : 0u);
  }
}

class SercommHandler : public UartTest {
 protected:
  void SetUp() override {
    // The base set-up resets the bindings, so it has to run before this one binds.
    UartTest::SetUp();
    sercomm_bind_uart(UART_MODEM);
    uart_ = static_cast<uint8_t>(sercomm_get_uart());
  }
  uint8_t uart_ = 0;
};

TEST_F(SercommHandler, NothingPendingTouchesNothingButIir) {
  // Odd values: bit 0 set means that no interrupt is pending, whatever the higher bits hold.
  for (uint8_t iir : {0x01, 0x03, 0x05, 0xC1}) {
    hw::TestBus bus;
    bus.set(base(uart_) + IIR, iir);
    uart_irq_handler_sercomm(IRQ_UART_MODEM);
    ASSERT_EQ(bus.log().size(), 1u) << int(iir);
    EXPECT_EQ(bus.log()[0].addr, base(uart_) + IIR);

    bus.clear_log();
    // Gives the console the same UART, so that its handler reads the IIR value preset above.
    cons_bind_uart(uart_);
    uart_irq_handler_cons(IRQ_UART_IRDA);
    EXPECT_EQ(bus.log().size(), 1u) << int(iir);
    cons_bind_uart(UART_IRDA);
  }
}

TEST_F(SercommHandler, TransmitEmptyWithAFullFifoWritesNothingAndStaysOn) {
  hw::TestBus bus;
  bus.set(base(uart_) + IIR, 0x02);
  // This bit sets the case apart from the next test, where SSR reads 0 and the same empty queue
  // makes the handler clear the transmit enable. A full FIFO must therefore end the handler before
  // it asks for a byte.
  bus.set(base(uart_) + SSR, 0x01);
  bus.set(base(uart_) + IER, 0x03);
  uart_irq_handler_sercomm(IRQ_UART_MODEM);
  EXPECT_TRUE(bus.writes().empty());
}

TEST_F(SercommHandler, TransmitEmptyWithNothingQueuedSwitchesItselfOff) {
  hw::TestBus bus;
  bus.set(base(uart_) + IIR, 0x02);
  bus.set(base(uart_) + IER, 0x03);
  uart_irq_handler_sercomm(IRQ_UART_MODEM);
  EXPECT_EQ(test::writes_of(bus), (std::vector<Reg>{{base(uart_) + IER, 8, 0x01}}));
}

// The brown-out's FIQ drains the queues and never returns: a byte pulled but not yet in THR
// would be lost from its frame, so FIQ is masked at every write of THR.
TEST_F(SercommHandler, TransmitEmptyFillsTheFifoWithTheFastInterruptMasked) {
  hw::TestBus bus;
  sercomm_init();
  msgb* msg = sercomm_alloc_msgb(3);
  for (uint8_t b : {'a', 'b', 'c'}) *msgb_put(msg, 1) = b;
  sercomm_sendmsg(10, msg);

  bus.cpsr = 0x92;  // IRQ mode, FIQ open, as the interrupt entry leaves it
  bus.set(base(uart_) + IIR, 0x02);
  std::vector<uint8_t> sent;
  bus.on_access([&](const hw::Access& a) {
    if (a.kind != hw::Access::WRITE || a.addr != base(uart_) + RHR) return;
    sent.push_back(static_cast<uint8_t>(a.value));
    EXPECT_TRUE(bus.cpsr & hw::CPSR_F) << "byte " << sent.size() << " written with FIQ open";
  });
  uart_irq_handler_sercomm(IRQ_UART_MODEM);
  // Flag, channel 10, control byte 0x03, payload, flag. None of the bytes between the flags is
  // 0x7E or 0x7D, so no escapes appear.
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x7E, 10, 0x03, 'a', 'b', 'c', 0x7E}));
  EXPECT_EQ(bus.cpsr & 0xFF, 0x92u) << "the status byte found is restored";
}

TEST_F(SercommHandler, TypesWithoutAnActionTouchNothingElse) {
  for (uint8_t iir : {0x08, 0x0A, 0x0E, 0x12, 0x20, 0x3E}) {
    hw::TestBus bus;
    bus.set(base(uart_) + IIR, iir);
    uart_irq_handler_sercomm(IRQ_UART_MODEM);
    EXPECT_EQ(bus.log().size(), 1u) << std::hex << int(iir);
  }
}

TEST(ConsHandler, OnlyATransmitEmptyInterruptFlushesTheRing) {
  cons_bind_uart(UART_IRDA);
  // Bit 0 is clear in all of these, so an interrupt is pending, yet the handler must stop after
  // the one read of IIR.
  for (uint8_t iir : {0x00, 0x04, 0x06, 0x0C}) {
    hw::TestBus bus;
    bus.set(base(0) + IIR, iir);
    uart_irq_handler_cons(IRQ_UART_IRDA);
    EXPECT_EQ(bus.log().size(), 1u) << std::hex << int(iir);
  }
}

}  // namespace
}  // namespace velmora
