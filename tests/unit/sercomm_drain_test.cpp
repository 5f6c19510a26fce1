// The polled drain before switching off: queued frames and the console text not yet framed go
// out through the UART in order, and a UART that does not take them or does not finish cannot
// hold the phone beyond the time allowed.
#include "comm/sercomm_drain.h"

#include <gtest/gtest.h>

#include <string>

#include "abb/twl3025.h"
#include "abb_fake.h"
#include "calypso/irq.h"
#include "calypso_bus_helpers.h"
#include "lib/printf.h"
#include "transport_fixture.h"

namespace velmora {
namespace {

using namespace testing;

constexpr uint32_t kModemSsr = 0xFFFF5811, kModemLsr = 0xFFFF5805;

class Drain : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    sercomm_bind_uart(UART_MODEM);
    sercomm_init();
    bus.set(kModemLsr, 0x60);  // the line has sent everything
    bus.cpsr = 0xD3;           // interrupts masked for good, as when switching off
  }
  Bytes wire() const { return uart_sent(bus, UART_MODEM); }
};

// Channel 10 goes before channel 128, as the multiplexer always sends.
TEST_F(Drain, SendsTheQueuedFramesAndTheTextStillGathering) {
  msgb* echo = sercomm_alloc_msgb(8);
  *msgb_put(echo, 1) = 0x7E;
  sercomm_sendmsg(SC_DLCI_ECHO, echo);
  puts("first line\n");
  puts("no newline yet");
  bus.clear_log();
  sercomm_drain(100);
  const auto frames = decode_frames(wire());
  ASSERT_EQ(frames.size(), 3u) << hex(wire());
  EXPECT_EQ(frames[0], (Frame{SC_DLCI_CONSOLE, 0x03, bytes("first line\n")}));
  EXPECT_EQ(frames[1], (Frame{SC_DLCI_CONSOLE, 0x03, bytes("no newline yet")}));
  EXPECT_EQ(frames[2], (Frame{SC_DLCI_ECHO, 0x03, Bytes{0x7E}}));
  EXPECT_EQ(sercomm_drv_pull(nullptr), 0) << "nothing left";
  // It waited for the line to finish: the last access is a look at the line status.
  EXPECT_EQ(bus.log().back().addr, kModemLsr);
}

TEST_F(Drain, FinishesAFrameTheInterruptHadStarted) {
  puts("abcdef\n");
  uint8_t ch;
  for (int i = 0; i < 4; i++) sercomm_drv_pull(&ch);  // flag, address, control, 'a'
  bus.clear_log();
  sercomm_drain(100);
  EXPECT_EQ(wire(), bytes("bcdef\n\x7E"));
}

TEST_F(Drain, AUartThatTakesNothingHoldsItForTheTimeAllowedOnly) {
  puts("stuck\n");
  bus.set(kModemSsr, 0x01);  // transmit FIFO full, for ever
  bus.clear_log();
  sercomm_drain(20);
  EXPECT_TRUE(wire().empty());
  EXPECT_EQ(bus.accesses_to(kModemSsr).size(), 21u) << "one look a millisecond, then gives up";
}

TEST_F(Drain, ALineThatNeverFinishesHoldsItForTheTimeAllowedOnly) {
  puts("x\n");
  bus.set(kModemLsr, 0x00);
  bus.clear_log();
  sercomm_drain(20);
  EXPECT_EQ(decode_frames(wire()).size(), 1u);
  EXPECT_EQ(bus.accesses_to(kModemLsr).size(), 21u);
}

TEST_F(Drain, BeforeTheMultiplexerRunsThereIsNothingToSend) {
  reset_transport();
  bus.clear_log();
  sercomm_drain(20);
  EXPECT_TRUE(bus.log().empty());
}

// The brown-out: its message gathers without a newline at its end, so only the drain can send
// it; it leaves before the word that switches the phone off.
TEST_F(Drain, TheBrownOutMessageLeavesBeforeThePhoneSwitchesOff) {
  test::clear_irq_handlers();
  test::FakeAbb chip(bus);
  twl3025_state = {};
  chip.regs[VRPCSTS] = ONREFLT;
  twl3025_init();
  for (int i = 0; i < 4; i++) puts("line\n");  // a backlog: newlines no longer send
  bus.clear_log();
  irq_handlers[IRQ_EXTERNAL_FIQ](IRQ_EXTERNAL_FIQ);
  const auto frames = decode_frames(wire());
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames.back().payload, bytes("\nBROWNOUT!1!"));
  EXPECT_TRUE(chip.switched_off());
  size_t last_byte = 0, off = 0;
  for (size_t i = 0; i < bus.log().size(); i++) {
    const auto& a = bus.log()[i];
    if (a.kind == hw::Access::WRITE && a.addr == uart_reg(UART_MODEM, kThr)) last_byte = i;
    if (a.kind == hw::Access::WRITE && a.addr == test::SPI_TX_MSB && a.value == 0x007C) off = i;
  }
  EXPECT_LT(last_byte, off);
  test::clear_irq_handlers();
}

}  // namespace
}  // namespace velmora
