// What the drivers print: timer, UART line and interrupt diagnostics, the clock dump and the
// chip identification.
#include <gtest/gtest.h>

#include "calypso/clock.h"
#include "calypso/misc.h"
#include "calypso/timer.h"
#include "calypso/uart.h"
#include "calypso_console_capture.h"
#include "comm/sercomm.h"
#include "hw/host/test_bus.h"

namespace velmora {
namespace {

TEST(DriverText, AnUnknownTimerIsReportedWithItsNumber) {
  for (int num : {3, 0}) {
    hw::TestBus bus;
    // Created after the bus because it keeps a reference to it and notes where its log stands;
    // text left over from earlier tests is dropped here.
    test::ConsoleCapture console(bus);
    hwtimer_enable(num, num);
    // The newline is the driver's own: text() removes just the one it adds itself.
    EXPECT_EQ(console.text(), "Unknown timer " + std::to_string(num) + "\n");
  }
}

TEST(DriverText, EachLineErrorIsReportedInBitOrderWithoutNewline) {
  struct Case {
    uint8_t lsr;
    const char* text;
  };
  // Bit 0 means a byte is waiting and prints nothing. Bits 1-4 and 7 each add their own LSR text
  // with no separator, so 0x82 gives the RX_OE text and then the RX_FIFO_STS one.
  const Case cases[] = {
      {0x09, "LSR RX_FE"},
      {0x01, ""},
      {0x82, "LSR RX_OELSR RX_FIFO_STS"},
      {0x9F, "LSR RX_OELSR RX_PELSR RX_FELSR RX_BILSR RX_FIFO_STS"},
  };
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(0xFFFF5805, c.lsr);
    test::ConsoleCapture console(bus);
    uint8_t ch;
    uart_getchar_nb(UART_MODEM, &ch);
    EXPECT_EQ(console.text(), c.text) << std::hex << int(c.lsr);
  }
}

TEST(DriverText, MultiplexerInterruptsWithoutActionOnlyReport) {
  struct Case {
    uint8_t iir;
    const char* text;
  };
  const Case cases[] = {{0x00, "UART IRQ MSR"}, {0x06, "UART IRQ RX_SE"}, {0x10, "UART IRQXOFF"}};
  // The capture looks for raw text at the transmit register of the UART bound here, so the binding
  // comes first.
  sercomm_bind_uart(UART_MODEM);
  for (const auto& c : cases) {
    hw::TestBus bus;
    bus.set(0xFFFF5802, c.iir);
    test::ConsoleCapture console(bus);
    uart_irq_handler_sercomm(IRQ_UART_MODEM);
    EXPECT_EQ(console.text(), c.text) << std::hex << int(c.iir);
  }
}

TEST(DriverText, ClockDumpNamesFiveRegistersInOrder) {
  hw::TestBus bus;
  bus.set(0xFFFF9800, 0x2413);
  bus.set(0xFFFFFD00, 0x0020);
  bus.set(0xFFFFFD02, 0x0080);
  bus.set(0xFFFFFD04, 0x00FB);
  bus.set(0xFFFFFD08, 0xABCD);
  test::ConsoleCapture console(bus);
  calypso_clk_dump();
  EXPECT_EQ(console.text(),
            "REG_DPLL=0x2413\nCNTL_ARM_CLK=0x0020\nCNTL_CLK=0x0080\nCNTL_RST=0x00fb\n"
            "CNTL_ARM_DIV=0xabcd\n");
  // The dump reads CNTL_RST as 16 bits, while calypso_reset_set uses byte accesses.
  EXPECT_EQ(bus.accesses_to(0xFFFFFD04)[0].width, 16u);
}

TEST(DriverText, IdentificationPrintsFourCodesAndTheSixteenDigitDieId) {
  hw::TestBus bus;
  bus.set(0xFFFEF000, 0xB4FB);
  bus.set(0xFFFEF002, 0x0001);
  bus.set(0xFFFFFE00, 0x0AE8);
  bus.set(0xFFFFFE02, 0x0AE9);
  // The word at the lower address is the upper half of the die ID; each half is padded to eight
  // digits, so 0xABCD prints as 0000abcd.
  bus.set(0xFFFEF010, 0x0000ABCD);
  bus.set(0xFFFEF014, 0x12345678);
  test::ConsoleCapture console(bus);
  dump_dev_id();
  EXPECT_EQ(console.text(),
            "Device ID code: 0xb4fb\nDevice Version code: 0x0001\nARM ID code: 0x0ae8\n"
            "cDSP ID code: 0x0ae9\nDie ID code: 0000abcd12345678\n");
  EXPECT_EQ(bus.accesses_to(0xFFFEF010)[0].width, 32u);
}

}  // namespace
}  // namespace velmora
