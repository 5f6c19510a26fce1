// Message buffers: the pool's order, exhaustion stop and zeroing; the inline operations and
// their panics; the queues; the panic handler.
#include "comm/msgb.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/transport_fixture.h"

namespace velmora {
namespace {

using testing::TransportTest;

class Msgb : public TransportTest {};

// Each buffer stays allocated while the next is taken, so the expected slot index is simply the
// loop counter. A freed slot would let an index repeat.
TEST_F(Msgb, ThePoolHandsOutSlotsInOrderAndStopsWhenExhausted) {
  std::vector<msgb*> taken;
  for (unsigned i = 0; i < MSGB_POOL_SLOTS; ++i) {
    taken.push_back(msgb_alloc(256, "test"));
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_EQ(msgb_slot_index(taken.back()), i);
  }
  EXPECT_EQ(msgb_pool_free_count(), 0u);
  // Dropping the writes of the successful allocations leaves just those of the failing one. A
  // single 0xD3 then shows that the mask was set and never restored before the stop.
  bus.cpsr_writes.clear();
  EXPECT_THROW(msgb_alloc(1, "test"), hw::Halted);
  EXPECT_EQ(bus.cpsr & 0xC0, 0xC0u) << "the stop keeps IRQ and FIQ masked";
  EXPECT_EQ(bus.cpsr_writes, (std::vector<uint8_t>{0xD3}));

  // The failed request took no slot, so slot 5 is the only free one and the next allocation has to
  // return it.
  msgb_free(taken[5]);
  msgb* again = msgb_alloc(256, "test");
  EXPECT_EQ(msgb_slot_index(again), 5u);
}

TEST_F(Msgb, TheOutOfBuffersReportGoesStraightToTheConsoleUart) {
  cons_bind_uart(UART_IRDA);
  cons_init();  // the ring is there, yet it would never drain with interrupts masked for good
  for (unsigned i = 0; i < MSGB_POOL_SLOTS; ++i) msgb_alloc(10, "test");
  // The log is emptied after the pool is full, so the bytes compared below can come only from the
  // failing allocation.
  bus.clear_log();
  EXPECT_THROW(msgb_alloc(10, "test"), hw::Halted);
  EXPECT_EQ(testing::uart_sent(bus, UART_IRDA), testing::bytes("unable to allocate msgb\n"));
  EXPECT_TRUE(testing::uart_sent(bus, UART_MODEM).empty());
}

TEST_F(Msgb, RequestsAboveTheSlotSizeStopEvenWithFreeSlots) {
  msgb* msg = msgb_alloc(260, "test");
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->data_len, 260);
  EXPECT_THROW(msgb_alloc(261, "test"), hw::Halted);
  // The refused request for 261 bytes used up no slot: only the first buffer is missing from the
  // count.
  EXPECT_EQ(msgb_pool_free_count(), MSGB_POOL_SLOTS - 1);
}

TEST_F(Msgb, AFreshBufferIsZeroAndFreeingLeavesTheContents) {
  msgb* msg = msgb_alloc(260, "test");
  // Data, control words and a header pointer are all dirtied, so that the checks after the second
  // allocation can tell zeroed fields from ones that were never written.
  std::memset(msg->_data, 0xA5, 260);
  msg->cb[2] = 0x12345678;
  msg->l3h = msg->_data + 7;
  msgb_free(msg);
  EXPECT_EQ(msg->_data[259], 0xA5) << "freeing must not touch the buffer";
  EXPECT_EQ(msg->cb[2], 0x12345678u);

  // Only 16 bytes are asked for, yet all 260 are checked below: zeroing covers the whole slot, not
  // just the requested size. The checks mean something only on the same slot, hence the ASSERT.
  msgb* again = msgb_alloc(16, "test");
  ASSERT_EQ(again, msg);
  EXPECT_EQ(again->len, 0);
  EXPECT_EQ(again->data_len, 16);
  EXPECT_EQ(again->head, again->_data);
  EXPECT_EQ(again->data, again->_data);
  EXPECT_EQ(again->tail, again->_data);
  EXPECT_EQ(again->cb[2], 0u);
  EXPECT_EQ(again->l3h, nullptr);
  for (int i = 0; i < 260; ++i) ASSERT_EQ(again->_data[i], 0) << "byte " << i;
}

TEST_F(Msgb, ReserveMakesHeadroom) {
  msgb* msg = msgb_alloc_headroom(260, 4, "test");
  EXPECT_EQ(msgb_headroom(msg), 4);
  EXPECT_EQ(msgb_tailroom(msg), 256);
  EXPECT_EQ(msg->len, 0);

  // Put returns the start of the added bytes, here the old tail at offset 4. Push then moves the
  // data start back from 4 to 2, so the length is 3 + 2 = 5 and the tailroom stays at 256 - 3 =
  // 253.
  unsigned char* at = msgb_put(msg, 3);
  EXPECT_EQ(at, msg->_data + 4);
  unsigned char* hdr = msgb_push(msg, 2);
  EXPECT_EQ(hdr, msg->_data + 2);
  EXPECT_EQ(msg->len, 5);
  EXPECT_EQ(msgb_headroom(msg), 2);
  EXPECT_EQ(msgb_tailroom(msg), 253);
}

TEST_F(Msgb, PutAndPushPanicWhenTheRoomIsShort) {
  struct Case {
    int headroom, size;
    bool push;
    unsigned len;
    bool panics;
  };
  // The cases sit on both sides of the limit: a request equal to the room succeeds and one byte
  // more panics. Put is measured against size less headroom, push against the headroom alone.
  constexpr Case cases[] = {
      {0, 10, false, 10, false}, {0, 10, false, 11, true}, {0, 0, false, 1, true},
      {2, 10, true, 2, false},   {1, 10, true, 2, true},   {0, 10, true, 1, true},
  };
  for (const auto& c : cases) {
    msgb* msg = msgb_alloc_headroom(c.size, c.headroom, "test");
    auto op = [&] { c.push ? msgb_push(msg, c.len) : msgb_put(msg, c.len); };
    if (c.panics)
      EXPECT_THROW(op(), hw::Halted) << (c.push ? "push " : "put ") << c.len;
    else
      EXPECT_NO_THROW(op()) << (c.push ? "push " : "put ") << c.len;
    // A halt arrives here as an exception, so the buffer can still be given back after a panicking
    // case.
    msgb_free(msg);
  }
}

std::string g_panic_text;

void record_panic(const char* fmt, va_list args) {
  char buf[128];
  std::vsnprintf(buf, sizeof buf, fmt, args);
  g_panic_text = buf;
}  // returns, which a handler must not do: the panic stops anyway

TEST_F(Msgb, APanicHandlerSeesTheMessageAndTheSystemStopsAnyway) {
  velmora_set_panic_handler(record_panic);
  // Of the 8 bytes one is headroom, which leaves 7 of tailroom: a push of 2 and a put of 8 each
  // fall one byte short.
  msgb* msg = msgb_alloc_headroom(8, 1, "test");
  EXPECT_THROW(msgb_push(msg, 2), hw::Halted);
  char expect[128];
  std::snprintf(expect, sizeof expect, "msgb(%p): Not enough headroom msgb_push (1 < 2)\n",
                static_cast<void*>(msg));
  EXPECT_EQ(g_panic_text, expect);

  // Without this the text of the first panic could be mistaken for that of the second.
  g_panic_text.clear();
  EXPECT_THROW(msgb_put(msg, 8), hw::Halted);
  EXPECT_NE(g_panic_text.find("Not enough tailroom msgb_push (7 < 8)"), std::string::npos);
}

TEST_F(Msgb, WithoutAHandlerAPanicStopsSilentlyAndLeavesTheMask) {
  bus.clear_log();
  bus.cpsr_writes.clear();
  EXPECT_THROW(velmora_panic("x %d\n", 1), hw::Halted);
  EXPECT_TRUE(bus.log().empty());
  EXPECT_TRUE(bus.cpsr_writes.empty());
}

TEST_F(Msgb, QueuesKeepOrderAndPoisonRemovedLinks) {
  llist_head q;
  INIT_LLIST_HEAD(&q);
  // Taking from an empty queue must leave the head linked to itself, or the enqueues below would
  // start from a broken ring.
  EXPECT_EQ(msgb_dequeue(&q), nullptr);
  EXPECT_EQ(q.next, &q);
  EXPECT_EQ(q.prev, &q);

  msgb* a = msgb_alloc(1, "a");
  msgb* b = msgb_alloc(1, "b");
  msgb* c = msgb_alloc(1, "c");
  msgb_enqueue(&q, a);
  msgb_enqueue(&q, b);
  msgb_enqueue(&q, c);
  EXPECT_EQ(msgb_dequeue(&q), a);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->list.next), LLIST_POISON1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a->list.prev), LLIST_POISON2);
  EXPECT_EQ(msgb_dequeue(&q), b);
  EXPECT_EQ(msgb_dequeue(&q), c);
  EXPECT_EQ(msgb_dequeue(&q), nullptr);
  EXPECT_EQ(q.next, &q);
}

TEST_F(Msgb, AllocationThatKeepsSlotsFreeRefusesInsteadOfStopping) {
  for (unsigned i = 0; i < MSGB_POOL_SLOTS - 5; ++i) msgb_alloc(1, "fill");
  ASSERT_EQ(msgb_pool_free_count(), 5u);
  EXPECT_NE(msgb_alloc_keep(10, 4, "t"), nullptr);  // leaves 4
  EXPECT_EQ(msgb_alloc_keep(10, 4, "t"), nullptr);  // would leave 3
  EXPECT_EQ(msgb_pool_free_count(), 4u);
  // A size above the slot is refused with null as well, where msgb_alloc would stop the system.
  EXPECT_EQ(msgb_alloc_keep(261, 0, "t"), nullptr);
  // With nothing to keep back, the four slots that the previous limit protected can be used to the
  // last one.
  for (int i = 0; i < 4; ++i) EXPECT_NE(msgb_alloc_keep(10, 0, "t"), nullptr);
  EXPECT_EQ(msgb_alloc_keep(10, 0, "t"), nullptr) << "an empty pool refuses, it does not stop";
}

}  // namespace
}  // namespace velmora
