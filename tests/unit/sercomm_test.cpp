// The multiplexer: wire format and escaping, priority, reception and its overflow rule, the
// echo channel, registration, and flood protection of the receive path.
#include "comm/sercomm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/transport_fixture.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::hex;

// The defaulted comparison covers headroom too, so a frame delivered with the right bytes but a
// different amount of room in front of them fails. The reception table expects 4 for each
// delivered frame.
struct Received {
  uint8_t dlci;
  Bytes payload;
  unsigned headroom;
  bool operator==(const Received&) const = default;
};
// Global because the receive callback gets no context pointer. It has to be emptied between cases,
// or frames from an earlier one would be compared again.
std::vector<Received> g_received;

// The callback owns the buffer: it copies the payload, from data up to tail, and then frees it.
// Without the free, the pool counts checked after reception would fall short.
void record(uint8_t dlci, msgb* msg) {
  g_received.push_back(
      {dlci, Bytes(msg->data, msg->tail), static_cast<unsigned>(msgb_headroom(msg))});
  msgb_free(msg);
}

class Sercomm : public testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    g_received.clear();
    sercomm_init();
  }

  // Takes at most 256 payload bytes. The buffer belongs to sercomm_sendmsg() once it is passed on,
  // even when the channel is refused.
  static msgb* message(const Bytes& payload) {
    msgb* msg = sercomm_alloc_msgb(256);
    for (uint8_t b : payload) *msgb_put(msg, 1) = b;
    return msg;
  }

  // Feeds bytes to the receiver and returns its results.
  static std::vector<int> feed(const Bytes& in) {
    // One result per byte, in order: an index into the results is the byte's position in the
    // input, and back() belongs to the last byte fed.
    std::vector<int> rc;
    for (uint8_t b : in) rc.push_back(sercomm_drv_rx_char(b));
    return rc;
  }

  static Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

TEST_F(Sercomm, FramesGoOutFlaggedAndEscaped) {
  struct Case {
    uint8_t dlci;
    Bytes payload;
    Bytes wire;
  };
  // An escaped byte leaves as 0x7D followed by the byte XOR 0x20: 0x00 gives 7D 20, 0x7D gives 7D
  // 5D, 0x7E gives 7D 5E. The address follows the same rule, as channels 0 and 0x7E show, while
  // 0x7F and 0x20 pass unchanged.
  const Case cases[] = {
      {10, {0x61, 0x62, 0x63}, {0x7E, 0x0A, 0x03, 0x61, 0x62, 0x63, 0x7E}},
      {5, {0x00, 0x7D, 0x7E}, {0x7E, 0x05, 0x03, 0x7D, 0x20, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}},
      {0, {}, {0x7E, 0x7D, 0x20, 0x03, 0x7E}},
      {0x7E, {0x7F, 0x20}, {0x7E, 0x7D, 0x5E, 0x03, 0x7F, 0x20, 0x7E}},
  };
  for (const auto& c : cases) {
    sercomm_sendmsg(c.dlci, message(c.payload));
    EXPECT_EQ(hex(testing::pull_all()), hex(c.wire)) << "channel " << int(c.dlci);
    EXPECT_EQ(msgb_pool_free_count(), MSGB_POOL_SLOTS) << "the sent buffer goes back";
  }
}

TEST_F(Sercomm, ConsecutiveFramesEachCarryBothFlags) {
  // The closing flag of one frame does not double as the opening flag of the next, so two 0x7E
  // stand between them.
  sercomm_sendmsg(10, message({0x41}));
  sercomm_sendmsg(10, message({0x42}));
  EXPECT_EQ(hex(testing::pull_all()),
            hex({0x7E, 0x0A, 0x03, 0x41, 0x7E, 0x7E, 0x0A, 0x03, 0x42, 0x7E}));
}

TEST_F(Sercomm, LowerChannelsGoFirstButAStartedFrameFinishes) {
  // Queued as 10, 128, 5, 10 and sent as 5, 10, 10, 128: the lowest number first, and in order of
  // arrival within channel 10.
  sercomm_sendmsg(10, message({0x0A}));
  sercomm_sendmsg(128, message({0x80}));
  sercomm_sendmsg(5, message({0x05}));
  sercomm_sendmsg(10, message({0x0B}));
  auto frames = testing::decode_frames(testing::pull_all());
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].dlci, 5);
  EXPECT_EQ(frames[1].payload, Bytes{0x0A});
  EXPECT_EQ(frames[2].payload, Bytes{0x0B});
  EXPECT_EQ(frames[3].dlci, 128);

  sercomm_sendmsg(10, message({1, 2, 3}));
  uint8_t ch;
  // Two pulls take the flag and the address, so the rest begins with the control byte 0x03.
  // Channel 5 goes before channel 10 but must wait for the closing flag, or two frames would mix
  // on the wire.
  sercomm_drv_pull(&ch);
  sercomm_drv_pull(&ch);  // the channel-10 frame is on the wire
  sercomm_sendmsg(5, message({9}));
  Bytes rest = testing::pull_all();
  EXPECT_EQ(hex(rest), hex({0x03, 1, 2, 3, 0x7E, 0x7E, 0x05, 0x03, 9, 0x7E}));
}

TEST_F(Sercomm, PullWithNothingQueuedLeavesTheByte) {
  uint8_t ch = 0x55;
  EXPECT_EQ(sercomm_drv_pull(&ch), 0);
  EXPECT_EQ(ch, 0x55);
  sercomm_reset();  // not initialised at all
  EXPECT_EQ(sercomm_drv_pull(&ch), 0);
  EXPECT_EQ(ch, 0x55);
}

TEST_F(Sercomm, QueueDepthCountsWaitingFramesOnly) {
  EXPECT_EQ(sercomm_tx_queue_depth(10), 0u);
  for (int i = 0; i < 3; ++i) sercomm_sendmsg(10, message({1}));
  EXPECT_EQ(sercomm_tx_queue_depth(10), 3u);
  EXPECT_EQ(sercomm_tx_queue_depth(5), 0u);
  uint8_t ch;
  // Pulling the opening flag already takes the whole frame off the queue, so the depth drops from
  // 3 to 2.
  sercomm_drv_pull(&ch);
  EXPECT_EQ(sercomm_tx_queue_depth(10), 2u) << "the frame on the wire is not counted";
}

TEST_F(Sercomm, SendingNeedsTwoBytesOfHeadroom) {
  // The frame header is two bytes, address and control, and this buffer reserves room for one.
  msgb* msg = msgb_alloc_headroom(10, 1, "t");
  EXPECT_THROW(sercomm_sendmsg(10, msg), hw::Halted);
}

TEST_F(Sercomm, SendingOnAChannelThatDoesNotExistFreesTheBuffer) {
  // Channel 128 is the highest that exists. The full pool count shows that a refused buffer is
  // freed inside the call, so a caller must not free it again.
  sercomm_sendmsg(129, message({1}));
  sercomm_sendmsg(255, message({1}));
  EXPECT_EQ(msgb_pool_free_count(), MSGB_POOL_SLOTS);
  EXPECT_TRUE(testing::pull_all().empty());
}

TEST_F(Sercomm, RegistrationResults) {
  // -22 and -16 are the negated errno values EINVAL and EBUSY. Registering the same callback twice
  // is still refused as busy; it does not count as success.
  EXPECT_EQ(sercomm_register_rx_cb(129, record), -22);
  EXPECT_EQ(sercomm_register_rx_cb(255, record), -22);
  EXPECT_EQ(sercomm_register_rx_cb(10, record), 0);
  EXPECT_EQ(sercomm_register_rx_cb(10, record), -16);
  EXPECT_EQ(sercomm_register_rx_cb(128, record), -16) << "the echo channel is taken at init";
  EXPECT_EQ(sercomm_register_rx_cb(0, record), 0);
}

TEST_F(Sercomm, ReceivedFramesReachTheirCallback) {
  sercomm_register_rx_cb(10, record);
  // Gives the case whose address byte equals the flag a callback to arrive at.
  sercomm_register_rx_cb(0x7E, record);
  struct Case {
    const char* name;
    Bytes in;
    std::vector<Received> out;
  };
  // After the opening flag the next two bytes are address and control whatever their value, so 7E
  // 7E 7E 32 7E is channel 0x7E with payload 0x32. In the payload 7D 7E decodes to 0x7E XOR 0x20 =
  // 0x5E, and the flag after it closes the frame.
  const Case cases[] = {
      {"three bytes", {0x7E, 0x0A, 0x03, 0x61, 0x62, 0x63, 0x7E}, {{10, {0x61, 0x62, 0x63}, 4}}},
      {"empty payload", {0x7E, 0x0A, 0x03, 0x7E}, {{10, {}, 4}}},
      {"escaped flag", {0x7E, 0x0A, 0x03, 0x7D, 0x5E, 0x7E}, {{10, {0x7E}, 4}}},
      {"escaped escape and zero",
       {0x7E, 0x0A, 0x03, 0x7D, 0x5D, 0x7D, 0x20, 0x7E},
       {{10, {0x7D, 0x00}, 4}}},
      {"escape then flag is data", {0x7E, 0x0A, 0x03, 0x7D, 0x7E, 0x7E}, {{10, {0x5E}, 4}}},
      {"noise before the flag",
       {0x41, 0x0A, 0x03, 0x7E, 0x0A, 0x03, 0x31, 0x7E},
       {{10, {0x31}, 4}}},
      {"address and control raw", {0x7E, 0x7E, 0x7E, 0x32, 0x7E}, {{0x7E, {0x32}, 4}}},
      {"no callback", {0x7E, 0x07, 0x03, 0x61, 0x7E}, {}},
      {"control not tested", {0x7E, 0x0A, 0x55, 0x61, 0x7E}, {{10, {0x61}, 4}}},
      {"two frames",
       {0x7E, 0x0A, 0x03, 1, 0x7E, 0x7E, 0x0A, 0x03, 2, 0x7E},
       {{10, {1}, 4}, {10, {2}, 4}}},
  };
  // The cases share one receiver without a reset, so each also checks that the one before left it
  // waiting for an opening flag.
  for (const auto& c : cases) {
    g_received.clear();
    auto rc = feed(c.in);
    EXPECT_EQ(g_received, c.out) << c.name;
    EXPECT_EQ(rc, std::vector<int>(c.in.size(), 1)) << c.name;
    // One slot may be missing because the receiver can keep a buffer ready for the next frame.
    EXPECT_GE(msgb_pool_free_count(), MSGB_POOL_SLOTS - 1) << c.name << ": a buffer leaked";
  }
}

TEST_F(Sercomm, TheEchoChannelSendsTheFrameBack) {
  // The payload is unescaped on the way in and escaped again on the way out, so 0x7E and 0x00 come
  // back as 7D 5E and 7D 20.
  feed(testing::host_frame(128, {0x61, 0x7E, 0x00, 0x62}));
  EXPECT_EQ(hex(testing::pull_all()),
            hex({0x7E, 0x80, 0x03, 0x61, 0x7D, 0x5E, 0x7D, 0x20, 0x62, 0x7E}));
  EXPECT_GE(msgb_pool_free_count(), MSGB_POOL_SLOTS - 1);
}

TEST_F(Sercomm, PayloadsUpTo255BytesAreDeliveredLongerOnesDropped) {
  sercomm_register_rx_cb(10, record);
  const Bytes p255(255, 0x33), p256(256, 0x34), p300(300, 0x35);
  const Bytes next = testing::host_frame(10, {0x99});

  feed(testing::host_frame(10, p255));
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].payload, p255);

  // 256 bytes fill the buffer: the closing flag finds it full and is refused; the receiver then
  // waits for the next opening flag, so the following frame arrives.
  g_received.clear();
  auto rc = feed(testing::host_frame(10, p256));
  EXPECT_EQ(rc.back(), 0);
  // A single zero means that all 256 payload bytes were still accepted and just the closing flag
  // was refused.
  EXPECT_EQ(std::count(rc.begin(), rc.end(), 0), 1);
  EXPECT_TRUE(g_received.empty());
  feed(next);
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].payload, Bytes{0x99});

  // Longer: the rest of the frame is thrown away up to its closing flag, which is not taken
  // for an opening flag: the very next frame arrives.
  g_received.clear();
  rc = feed(testing::host_frame(10, p300));
  // Flag, address and control are results 0 to 2 and the 256 bytes that fit are 3 to 258, so 259
  // belongs to the 257th payload byte.
  EXPECT_EQ(rc[3 + 256], 0) << "the byte that finds the buffer full";
  EXPECT_EQ(rc.back(), 1) << "the closing flag ends the discarded frame";
  EXPECT_TRUE(g_received.empty());
  // Had the closing flag been taken for an opening one, the first of these frames would have its
  // own flag read as an address and be lost, leaving one delivery instead of two.
  feed(next);
  feed(next);
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].payload, Bytes{0x99});

  // In the thrown-away part an escaped byte is data too: 0x7D 0x7E does not close the frame,
  // also when the escape is the byte that finds the buffer full.
  g_received.clear();
  Bytes escaped_tail{0x7E, 0x0A, 0x03};
  escaped_tail.insert(escaped_tail.end(), 256, 0x61);
  for (uint8_t b : {0x7D, 0x7E, 0x62, 0x7D, 0x7E, 0x7E}) escaped_tail.push_back(b);
  rc = feed(escaped_tail);
  // The five refused bytes are 7D 7E 62 7D 7E; the last 0x7E is unescaped, so it ends the
  // discarded frame and returns 1.
  EXPECT_EQ(std::count(rc.begin(), rc.end(), 0), 5);
  EXPECT_EQ(rc.back(), 1);
  feed(next);
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].payload, Bytes{0x99});
  EXPECT_GE(msgb_pool_free_count(), MSGB_POOL_SLOTS - 1);
}

TEST_F(Sercomm, AFloodedPoolLosesFramesButNeverStops) {
  sercomm_register_rx_cb(10, record);
  std::vector<msgb*> held;
  while (msgb_pool_free_count() > SERCOMM_RX_KEEP_FREE) held.push_back(msgb_alloc(1, "held"));

  auto rc = feed(testing::host_frame(10, {1, 2}));
  EXPECT_TRUE(g_received.empty()) << "no frame may take one of the last slots";
  // The opening flag is accepted, address, control and both payload bytes are refused for want of
  // a buffer, and the closing flag ends the skipped frame.
  EXPECT_EQ(rc, (std::vector<int>{1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(msgb_pool_free_count(), SERCOMM_RX_KEEP_FREE);

  // A slot comes back between frames: the next frame is received whole.
  msgb_free(held.back());
  // Removes the pointer just freed, so that the loop at the end does not free it a second time.
  held.pop_back();
  feed(testing::host_frame(10, {3, 4}));
  ASSERT_EQ(g_received.size(), 1u);
  EXPECT_EQ(g_received[0].payload, (Bytes{3, 4}));
  for (msgb* m : held) msgb_free(m);
}

TEST_F(Sercomm, AnEchoFloodIsCutAtTheReserve) {
  // The host sends echo frames faster than they leave: the queue grows until the receiver
  // reaches its reserve; later frames are lost, the phone goes on.
  const Bytes frame = testing::host_frame(128, Bytes(200, 0x41));
  // Nothing is pulled during the loop, so each accepted frame keeps its slot as a queued echo.
  for (int i = 0; i < 40; ++i) {
    feed(frame);
    ASSERT_GE(msgb_pool_free_count(), SERCOMM_RX_KEEP_FREE);
  }
  auto frames = testing::decode_frames(testing::pull_all());
  // Each slot above the reserve became one echo. The payload check below shows that the survivors
  // are whole, not cut short.
  EXPECT_EQ(frames.size(), MSGB_POOL_SLOTS - SERCOMM_RX_KEEP_FREE);
  for (const auto& f : frames) EXPECT_EQ(f.payload, Bytes(200, 0x41));
  feed(frame);
  EXPECT_EQ(testing::decode_frames(testing::pull_all()).size(), 1u) << "recovered";
}

}  // namespace
}  // namespace velmora
