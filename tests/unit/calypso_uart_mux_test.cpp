// The multiplexer role of the UART driver: set-up with and without interrupts.
#include <gtest/gtest.h>

#include "calypso/uart.h"
#include "calypso_bus_helpers.h"
#include "comm/sercomm.h"
#include "hw/host/test_bus.h"
#include "lib/console.h"

namespace velmora {
namespace {

using test::Reg;

constexpr uint32_t kModem = 0xFFFF5800;

TEST(UartMultiplexerRole, InstallsItsHandlerAndOpensTheReceiveInterrupt) {
  for (uint8_t interrupts : {1, 0}) {
    // Cleared in each round, or the handler installed with interrupts on would still be there when
    // the second round expects none.
    test::clear_irq_handlers();
    hw::TestBus bus;
    bus.set(kModem + 3, 0x03);
    cons_bind_uart(UART_IRDA);
    sercomm_bind_uart(UART_MODEM);
    uart_init(UART_MODEM, interrupts);

    EXPECT_EQ(sercomm_initialized(), 1);
    // Receive goes on whatever the interrupts argument says; that argument governs the handler and
    // the interrupt controller.
    EXPECT_EQ(bus.value(kModem + 1), 0x01u) << "IER: receive only";
    if (interrupts) {
      EXPECT_EQ(irq_handlers[IRQ_UART_MODEM], uart_irq_handler_sercomm);
      // Default priority 8 shifted by 2 gives 0x0020. The mask register reads 0 here, so the
      // 0x0000 proves the unmasking write itself and not a bit change.
      EXPECT_EQ(test::writes_in(bus, 0xFFFFFA00, 0xFFFFFA50),
                (std::vector<Reg>{{0xFFFFFA20 + 2 * IRQ_UART_MODEM, 16, 0x0020},
                                  {0xFFFFFA08, 16, 0x0000}}));
    } else {
      EXPECT_EQ(irq_handlers[IRQ_UART_MODEM], nullptr);
      EXPECT_TRUE(test::writes_in(bus, 0xFFFFFA00, 0xFFFFFA50).empty());
    }
    // IER off first, the receive interrupt on before the fixed sequence starts at MDR1.
    const auto w = test::writes_in(bus, kModem, kModem + 0x20);
    // Stops before the indexing below if set-up wrote too little.
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(w[0], (Reg{kModem + 1, 8, 0x00}));
    EXPECT_EQ(w[1], (Reg{kModem + 1, 8, 0x01}));
    EXPECT_EQ(w[2], (Reg{kModem + 8, 8, 0x07}));
    EXPECT_EQ(w.back(), (Reg{kModem + 3, 8, 0x03}));
  }
  test::clear_irq_handlers();
}

}  // namespace
}  // namespace velmora
