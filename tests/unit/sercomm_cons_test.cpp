// The multiplexed console: when text becomes a frame, the unframed path before the multiplexer
// runs, the late flush of held-back lines, and the cap that keeps a flood from the pool.
#include "comm/sercomm_cons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/printf.h"
#include "tests/unit/transport_fixture.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::hex;

class SercommCons : public testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    sercomm_bind_uart(UART_MODEM);
    sercomm_init();
  }

  // Console frames sitting in the queue, taken out of it so the test can fill it again.
  static std::vector<testing::Frame> sent_frames() {
    return testing::decode_frames(testing::pull_all());
  }

  // n console frames waiting (the transmitter is idle, so none is on the wire).
  static void queue_console_frames(unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      msgb* msg = sercomm_alloc_msgb(256);
      *msgb_put(msg, 1) = 'q';
      sercomm_sendmsg(SC_DLCI_CONSOLE, msg);
    }
  }

  static std::string payload(const testing::Frame& f) {
    return std::string(f.payload.begin(), f.payload.end());
  }
};

TEST_F(SercommCons, BeforeTheMultiplexerTextGoesOutUnframed) {
  sercomm_reset();
  sercomm_bind_uart(UART_MODEM);
  bus.clear_log();
  EXPECT_EQ(sercomm_puts("hi\n"), 2);
  EXPECT_EQ(msgb_pool_free_count(), MSGB_POOL_SLOTS) << "no buffer is used";
  EXPECT_EQ(testing::uart_sent(bus, UART_MODEM), (Bytes{0x68, 0x69, 0x0A}));
}

TEST_F(SercommCons, ALineBecomesOneFrame) {
  EXPECT_EQ(sercomm_puts("abc"), 2);
  EXPECT_TRUE(testing::pull_all().empty()) << "no newline yet";
  EXPECT_EQ(sercomm_puts("\n"), 0);
  EXPECT_EQ(hex(testing::pull_all()), hex({0x7E, 0x0A, 0x03, 0x61, 0x62, 0x63, 0x0A, 0x7E}));

  sercomm_puts("ab\ncd");
  auto frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(payload(frames[0]), "ab\ncd");
}

TEST_F(SercommCons, FullBuffersGoOutAtOnce) {
  const std::string s300(300, 'x'), s256(256, 'y');
  EXPECT_EQ(sercomm_puts(s300.c_str()), 299);
  auto frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 256u);
  sercomm_puts("\n");
  frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(payload(frames[0]), std::string(44, 'x') + "\n");

  sercomm_puts(s256.c_str());
  frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(payload(frames[0]), s256);
}

TEST_F(SercommCons, EmptyTextAndSingleCharacters) {
  EXPECT_EQ(sercomm_puts(""), -1);
  EXPECT_EQ(sercomm_putchar('x'), 0x78);
  EXPECT_EQ(sercomm_putchar(0), -1);
  EXPECT_EQ(sercomm_putchar(0x10A), 0x10A) << "the low 8 bits, a newline, are printed";
  auto frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(payload(frames[0]), "x\n");
}

TEST_F(SercommCons, ABackloggedLineWaitsAndLeavesWhenTheBacklogShrinks) {
  queue_console_frames(SERCOMM_CONS_NEWLINE_DEPTH);
  sercomm_puts("x\n");
  EXPECT_EQ(sercomm_tx_queue_depth(SC_DLCI_CONSOLE), SERCOMM_CONS_NEWLINE_DEPTH) << "held back";

  // The transmitter finishes one frame: three wait, so the held line goes out right away.
  testing::pull_frame();
  EXPECT_EQ(sercomm_tx_queue_depth(SC_DLCI_CONSOLE), SERCOMM_CONS_NEWLINE_DEPTH);
  auto frames = sent_frames();
  ASSERT_EQ(frames.size(), SERCOMM_CONS_NEWLINE_DEPTH);
  EXPECT_EQ(payload(frames.back()), "x\n");
}

TEST_F(SercommCons, TextWithoutANewlineWaitsForOne) {
  queue_console_frames(SERCOMM_CONS_NEWLINE_DEPTH);
  sercomm_puts("abc");
  auto frames = sent_frames();
  EXPECT_EQ(frames.size(), SERCOMM_CONS_NEWLINE_DEPTH) << "abc stays in the console buffer";
  sercomm_puts("d\n");
  frames = sent_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(payload(frames[0]), "abcd\n");
}

TEST_F(SercommCons, TheBootBurstArrivesWhole) {
  // Some 25 lines, printed before the UART has sent anything.
  std::string expect;
  for (int i = 0; i < 25; ++i) {
    std::string line =
        "boot line " + std::to_string(i) + ": " + std::string(30 + i % 20, '.') + "\n";
    sercomm_puts(line.c_str());
    expect += line;
  }
  const std::string clock_dump(1500, 'c');
  sercomm_puts(clock_dump.c_str());
  sercomm_puts("entering interrupt loop\n");
  expect += clock_dump + "entering interrupt loop\n";
  EXPECT_EQ(sercomm_cons_dropped(), 0u);
  EXPECT_LE(sercomm_tx_queue_depth(SC_DLCI_CONSOLE), 16u);
  EXPECT_EQ(testing::console_text(sent_frames()), expect);
}

TEST_F(SercommCons, AConsoleFloodIsCutAndReported) {
  // Far more text than the line can carry, while nothing is sent.
  const std::string line(100, 'f');
  for (int i = 0; i < 100; ++i) {
    sercomm_puts((line + "\n").c_str());
    ASSERT_GE(msgb_pool_free_count(), SERCOMM_RX_KEEP_FREE);
  }
  EXPECT_EQ(sercomm_tx_queue_depth(SC_DLCI_CONSOLE), SERCOMM_CONS_MAX_QUEUED);
  const unsigned dropped = sercomm_cons_dropped();
  // The first lines leave as frames of their own; then text gathers into full buffers until
  // the cap, plus the full buffer held back.
  const unsigned kept = SERCOMM_CONS_NEWLINE_DEPTH * 101 +
                        (SERCOMM_CONS_MAX_QUEUED - SERCOMM_CONS_NEWLINE_DEPTH + 1) * 256;
  EXPECT_EQ(dropped, 100u * 101 - kept);

  auto frames = sent_frames();
  std::string text = testing::console_text(frames);
  const std::string report = "console: " + std::to_string(dropped) + " bytes dropped\n";
  ASSERT_GE(text.size(), report.size());
  EXPECT_EQ(text.substr(text.size() - report.size()), report);
  EXPECT_EQ(text.size(), kept + report.size());
  EXPECT_EQ(sercomm_cons_dropped(), 0u);

  sercomm_puts("after\n");
  EXPECT_EQ(testing::console_text(sent_frames()), "after\n") << "normal service again";
}

TEST_F(SercommCons, AnEmptyPoolDropsTextInsteadOfStopping) {
  std::vector<msgb*> held;
  while (msgb_pool_free_count()) held.push_back(msgb_alloc(1, "held"));
  EXPECT_EQ(sercomm_puts("lost\n"), -12);
  EXPECT_EQ(sercomm_cons_dropped(), 5u);
  for (msgb* m : held) msgb_free(m);
  // The next console frame to finish brings the report.
  sercomm_puts("back\n");
  EXPECT_EQ(testing::console_text(sent_frames()), "back\nconsole: 5 bytes dropped\n");
}

// What the application does with text from the host: print it back on the console.
void print_console_message(uint8_t, msgb* msg) {
  printf("Message on console DLCI: '%s'\n", reinterpret_cast<const char*>(msg->data));
  msgb_free(msg);
}

TEST_F(SercommCons, OneHostFrameAtATimeLosesNothing) {
  sercomm_register_rx_cb(SC_DLCI_CONSOLE, print_console_message);
  std::string expect;
  for (int i = 0; i < 50; ++i) {
    const std::string text = "hello " + std::to_string(i) + std::string(100, 'h');
    for (uint8_t b : testing::host_frame(SC_DLCI_CONSOLE, bytes(text))) sercomm_drv_rx_char(b);
    expect += "Message on console DLCI: '" + text + "'\n";
    EXPECT_EQ(testing::console_text(sent_frames()), "Message on console DLCI: '" + text + "'\n");
  }
  EXPECT_EQ(sercomm_cons_dropped(), 0u);
  EXPECT_GE(msgb_pool_free_count(), MSGB_POOL_SLOTS - 1);
}

TEST_F(SercommCons, AHostFloodOnTheConsoleChannelCannotStopThePhone) {
  // The host sends back to back; each frame makes the phone print more than it received, and
  // the line sends one byte for every byte it receives.
  sercomm_register_rx_cb(SC_DLCI_CONSOLE, print_console_message);
  const Bytes frame = testing::host_frame(SC_DLCI_CONSOLE, Bytes(200, 'F'));
  Bytes wire;
  uint8_t ch;
  for (int i = 0; i < 300; ++i) {
    for (uint8_t b : frame) {
      sercomm_drv_rx_char(b);
      if (sercomm_drv_pull(&ch)) wire.push_back(ch);
      ASSERT_GT(msgb_pool_free_count(), 0u);
    }
  }
  EXPECT_GT(sercomm_cons_dropped(), 0u) << "the flood is more than the line carries";
  EXPECT_LE(sercomm_tx_queue_depth(SC_DLCI_CONSOLE), SERCOMM_CONS_MAX_QUEUED);

  // The host stops: the backlog drains, the console says what it lost, and works again.
  Bytes rest = testing::pull_all();
  wire.insert(wire.end(), rest.begin(), rest.end());
  const std::string text = testing::console_text(testing::decode_frames(wire));
  EXPECT_NE(text.find(" bytes dropped\n"), std::string::npos);
  EXPECT_EQ(sercomm_cons_dropped(), 0u);
  sercomm_puts("still here\n");
  EXPECT_EQ(testing::console_text(sent_frames()), "still here\n");
}

}  // namespace
}  // namespace velmora
