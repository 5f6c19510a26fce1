// The serial link of a booted phone: echo, the application's channels, malformed and
// oversize frames, a flood at full line rate, line errors on the modem UART, and the
// interrupt stacks under the busiest of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/system/boot_support.h"

namespace velmora::emu {
namespace {

using namespace test;

class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(boot(board_)) << board_.stop_report().text() << "\n" << board_.console_text();
    // Let the start-up text drain so that what follows is ours alone.
    ASSERT_TRUE(board_.run_for(200_ms));
    frames_at_start_ = board_.modem().frames().size();
    console_at_start_ = board_.console_text().size();
    idle_free_ = free_message_buffers(board_);
  }

  std::string new_console() const { return board_.console_text().substr(console_at_start_); }
  std::vector<Frame> new_frames(int dlci) { return frames_since(board_, frames_at_start_, dlci); }
  bool host_done() { return board_.modem().uart().host_pending() == 0; }

  // Sends frames one after another and waits for each to be printed (or echoed).
  void expect_printed(uint8_t dlci, const std::vector<uint8_t>& payload, const std::string& text) {
    const size_t from = board_.console_text().size();
    board_.modem().send_frame(dlci, payload);
    EXPECT_TRUE(run_until_console_from(board_, from, text, 1_s))
        << "payload of " << payload.size() << " bytes";
    ASSERT_TRUE(board_.run_for(20_ms));
    EXPECT_EQ(board_.console_text().substr(from), text) << "payload of " << payload.size();
  }

  // The phone answers an echo and its pool is back where it was when idle after boot.
  void expect_answers_and_pool_recovered(const char* when) {
    const size_t echoes = new_frames(kEchoDlci).size();
    board_.modem().send_frame(kEchoDlci, "still there?");
    EXPECT_TRUE(board_.run_until([&] { return new_frames(kEchoDlci).size() > echoes; }, 2_s))
        << when << ": " << board_.stop_report().text();
    ASSERT_TRUE(board_.run_for(500_ms)) << when;
    const auto echoed = new_frames(kEchoDlci);
    ASSERT_FALSE(echoed.empty()) << when;
    EXPECT_EQ(echoed.back().text(), "still there?") << when;
    EXPECT_EQ(free_message_buffers(board_), idle_free_) << when;
  }

  Board board_{firmware_image()};
  size_t frames_at_start_ = 0;
  size_t console_at_start_ = 0;
  int idle_free_ = 0;
};

TEST_F(Link, EchoReturnsEveryPayloadUnchanged) {
  const std::vector<uint8_t> payloads[] = {
      bytes({0x00, 0x7D, 0x7E}),
      bytes({0x7E, 0x7E, 0x7D, 0x5E, 0x5D, 0x20, 0x00}),
      {},
      byte_values(255),
      byte_values(255, 0x7D),
  };
  for (const auto& p : payloads) {
    const size_t before = new_frames(kEchoDlci).size();
    board_.modem().send_frame(kEchoDlci, p);
    ASSERT_TRUE(board_.run_until([&] { return new_frames(kEchoDlci).size() > before; }, 1_s));
    const Frame f = new_frames(kEchoDlci).back();
    EXPECT_EQ(f.control, kFrameControl);
    EXPECT_EQ(f.payload, p) << "payload of " << p.size() << " bytes";
  }
  // On the wire, the echo of the first payload is escaped byte for byte (the address 128
  // and the control byte go out as they are).
  const auto wire = board_.modem().received_text();
  EXPECT_NE(wire.find(std::string("\x7E\x80\x03\x7D\x20\x7D\x5D\x7D\x5E\x7E", 10)),
            std::string::npos);
  ASSERT_TRUE(board_.run_for(100_ms));
  EXPECT_EQ(free_message_buffers(board_), idle_free_);
  EXPECT_EQ(new_console(), "");
}

TEST_F(Link, ConsoleChannelMessagesArePrintedUpToTheirFirstZero) {
  struct Case {
    std::vector<uint8_t> payload;
    std::string printed;
  };
  const std::string zs(255, 'z');
  const Case cases[] = {
      {bytes({'a', 'b', 'c'}), "Message on console DLCI: 'abc'\n"},
      {bytes({'a', 'b', 0, 'c', 'd'}), "Message on console DLCI: 'ab'\n"},
      {{}, "Message on console DLCI: ''\n"},
      {std::vector<uint8_t>(zs.begin(), zs.end()), "Message on console DLCI: '" + zs + "'\n"},
  };
  for (const auto& c : cases) expect_printed(kConsoleDlci, c.payload, c.printed);
  EXPECT_EQ(free_message_buffers(board_), idle_free_);
}

TEST_F(Link, ChannelFiveMessagesAreDumpedInHex) {
  expect_printed(5, bytes({0x01, 0xFF}), "l1a_l23_rx_cb: 01 ff \n");
  expect_printed(5, {}, "l1a_l23_rx_cb: \n");
  expect_printed(5, bytes({0x00, 0x7D, 0x7E}), "l1a_l23_rx_cb: 00 7d 7e \n");
  std::string dump = "l1a_l23_rx_cb: ";
  char hex[4];
  for (int i = 0; i < 255; i++) {
    std::snprintf(hex, sizeof hex, "%02x ", (i + 0x80) & 0xFF);
    dump += hex;
  }
  expect_printed(5, byte_values(255, 0x80), dump + "\n");
  EXPECT_EQ(free_message_buffers(board_), idle_free_);
}

TEST_F(Link, AFrameOf256BytesIsDroppedAndTheNextOneArrives) {
  board_.modem().send_frame(kConsoleDlci, std::string(256, 'q'));
  board_.modem().send_frame(kConsoleDlci, "after");
  EXPECT_TRUE(
      run_until_console_from(board_, console_at_start_, "Message on console DLCI: 'after'\n", 1_s));
  ASSERT_TRUE(board_.run_for(100_ms));
  EXPECT_EQ(new_console(), "Message on console DLCI: 'after'\n");
  EXPECT_EQ(free_message_buffers(board_), idle_free_);
}

TEST_F(Link, FramesForChannelsWithoutACallbackVanish) {
  board_.modem().send_frame(7, "nobody listens");
  board_.modem().send_frame(255, "no such channel");
  ASSERT_TRUE(board_.run_for(100_ms));
  EXPECT_TRUE(new_frames(-1).empty());
  EXPECT_EQ(free_message_buffers(board_), idle_free_);
}

TEST_F(Link, EachReceivedByteCostsOneInterrupt) {
  // Frames nobody listens to: the receive path alone. With the receive trigger at one byte,
  // the phone takes the byte and the interrupt ends; the line may not stay asserted.
  std::vector<uint8_t> wire;
  for (int i = 0; i < 20; i++) wire = wire + encode_frame(7, std::string(200, 'r'));
  const uint64_t irqs_before = board_.machine().counters().irqs;
  const Cycles start = board_.now();
  board_.modem().send(wire);
  ASSERT_TRUE(board_.run_until([&] { return host_done(); }, 5_s));
  ASSERT_TRUE(board_.run_for(10_ms));
  const uint64_t ticks = (board_.now() - start) / 5_ms;  // tick and RTC, generously
  const uint64_t irqs = board_.machine().counters().irqs - irqs_before;
  EXPECT_LE(irqs, wire.size() + ticks) << wire.size() << " bytes";
  EXPECT_GE(irqs, wire.size() / 2) << "bytes taken in batches would need a higher trigger";
  EXPECT_EQ(board_.modem().uart().rx_overruns(), 0u);
}

TEST_F(Link, AThousandMixedAndMalformedFramesLeaveThePhoneAnswering) {
  std::string junk = "junk before any flag \x01\x02\x7D";
  std::vector<uint8_t> wire(junk.begin(), junk.end());
  const uint8_t channels[] = {5, 7, 10, 128};
  for (int i = 0; i < 1000; i++) {
    const uint8_t dlci = channels[i % 4];
    switch (i % 10) {
      case 3:  // an escape right before a flag, then more bytes in the same frame
        wire = wire + bytes({0x7E, dlci, 0x03, 'a', 'b', 0x7D, 0x7E, 'c', 'd', 0x7E});
        break;
      case 6:  // oversize
        wire = wire + encode_frame(dlci, std::vector<uint8_t>(300 + i % 7, 'o'));
        break;
      case 9:  // a storm of flags
        wire = wire + bytes({0x7E, 0x7E, 0x7E});
        break;
      default: {
        const std::string text = "frame " + std::to_string(i);
        std::vector<uint8_t> p(text.begin(), text.end());
        wire = wire + encode_frame(dlci, p + bytes({0x00, 0x7E, 0x7D}));
      }
    }
  }
  // A flag storm can leave the receiver taking the next opening flag for an address, which
  // costs at most two frames; the host resynchronises with two frames nobody listens to.
  wire = wire + encode_frame(7, "resync") + encode_frame(7, "resync");
  board_.modem().send(wire);
  ASSERT_TRUE(board_.run_until([&] { return host_done(); }, 60_s)) << board_.stop_report().text();
  ASSERT_TRUE(board_.run_for(3_s)) << board_.stop_report().text();
  EXPECT_GT(new_frames(kEchoDlci).size(), 100u);
  EXPECT_NE(new_console().find("Message on console DLCI: 'frame 2'\n"), std::string::npos);
  EXPECT_EQ(board_.modem().uart().rx_overruns(), 0u);
  expect_answers_and_pool_recovered("after the thousand frames");
}

TEST_F(Link, AFloodAtFullLineRateIsSurvivedAndTheDropsAreReported) {
  // Console and hex-dump traffic faster than the phone can print it, for 30 s: the hex dump
  // prints three characters for every byte received.
  const auto text_frame = encode_frame(kConsoleDlci, std::string(200, 't'));
  const auto dump_frame = encode_frame(5, byte_values(100, 1));
  const Cycles end = board_.now() + 30_s;
  while (board_.now() < end) {
    if (board_.modem().uart().host_pending() < 512) {
      for (int i = 0; i < 8; i++) board_.modem().send((i & 1) ? dump_frame : text_frame);
    }
    ASSERT_TRUE(board_.run_for(20_ms)) << board_.stop_report().text();
  }
  ASSERT_TRUE(board_.run_until([&] { return host_done(); }, 5_s));
  ASSERT_TRUE(board_.run_for(5_s)) << board_.stop_report().text();
  const std::string text = new_console();
  const auto report = text.find("console: ");
  ASSERT_NE(report, std::string::npos) << "no drop report";
  EXPECT_NE(text.find(" bytes dropped\n", report), std::string::npos);
  // Printing a hex dump inside the receive interrupt takes longer than the receive FIFO
  // lasts at this rate, so bytes are lost to overruns; the phone must not mind.
  std::printf("flood: %llu receive overruns\n",
              static_cast<unsigned long long>(board_.modem().uart().rx_overruns()));
  expect_answers_and_pool_recovered("after the flood");
}

TEST_F(Link, LineErrorsAreReportedAndTheByteIsStillDelivered) {
  struct Case {
    uint8_t lsr;
    const char* report;
  };
  const Case cases[] = {
      {Uart::LSR_FRAMING, "LSR RX_FE"},
      {Uart::LSR_PARITY, "LSR RX_PE"},
      {Uart::LSR_BREAK, "LSR RX_BI"},
  };
  for (const auto& c : cases) {
    const size_t from = board_.console_text().size();
    board_.modem().send(bytes({0x7E, 0x0A, 0x03, 'x'}));
    board_.modem().send(bytes({'y'}), c.lsr);
    board_.modem().send(bytes({'z', 0x7E}));
    ASSERT_TRUE(run_until_console_from(board_, from, "Message on console DLCI: 'xyz'\n", 1_s))
        << c.report << ": " << board_.console_text().substr(from);
    const std::string text = board_.console_text().substr(from);
    EXPECT_EQ(text.find(c.report), 0u) << text;
  }
}

TEST_F(Link, TheInterruptStackStaysWithinItsKibibyteUnderTheBusiestPath) {
  // Receive callbacks printing while the console is backed up: every frame's text goes to a
  // full console, and the hex dump is the deepest printing path.
  const auto dump_frame = encode_frame(5, byte_values(200, 3));
  const auto text_frame = encode_frame(kConsoleDlci, std::string(250, 's'));
  for (int round = 0; round < 40; round++) {
    board_.modem().send(round & 1 ? dump_frame : text_frame);
    board_.modem().send_frame(kEchoDlci, byte_values(255));
  }
  ASSERT_TRUE(board_.run_until([&] { return host_done(); }, 30_s));
  ASSERT_TRUE(board_.run_for(2_s)) << board_.stop_report().text();
  const Machine& m = board_.machine();
  const uint32_t irq_top = Machine::stack_top(StackId::Irq);
  const uint32_t used = irq_top - m.stack_low_water(StackId::Irq);
  EXPECT_GT(used, 64u) << "the interrupt path ran on the IRQ stack";
  EXPECT_LT(used, 1024u) << "IRQ stack low-water mark 0x" << std::hex
                         << m.stack_low_water(StackId::Irq);
  // The FIQ stack is untouched: no FIQ source is live until the analog baseband starts.
  EXPECT_LE(Machine::stack_top(StackId::Fiq) - m.stack_low_water(StackId::Fiq), 1024u);
  RecordProperty("irq_stack_bytes", static_cast<int>(used));
  std::printf("IRQ stack: %u bytes used of 1024\n", used);
}

}  // namespace
}  // namespace velmora::emu

namespace velmora::emu {
namespace {

using namespace test;

TEST(ReceiveTrigger, FramesArriveWhateverTheReceiveFifoTriggerLevel) {
  for (unsigned trigger : {1u, 8u, 32u, 60u}) {
    BoardOptions opts;
    opts.modem_rx_trigger = trigger;
    Board board(firmware_image(), opts);
    ASSERT_TRUE(boot_from_snapshot(board)) << "trigger " << trigger;
    // Short frames stay below the trigger and come in through the time-out; long ones cross it.
    board.modem().send_frame(kConsoleDlci, "hi");
    EXPECT_TRUE(run_until_console_from(board, 0, "Message on console DLCI: 'hi'\n", 1_s))
        << "trigger " << trigger;
    const auto payload = byte_values(255, 1);
    board.modem().send_frame(kEchoDlci, payload);
    ASSERT_TRUE(board.run_until_frame(kEchoDlci, 1_s)) << "trigger " << trigger;
    EXPECT_EQ(board.modem().frames_on(kEchoDlci).back().payload, payload) << "trigger " << trigger;
    EXPECT_EQ(board.modem().uart().rx_overruns(), 0u) << "trigger " << trigger;
  }
}

}  // namespace
}  // namespace velmora::emu
