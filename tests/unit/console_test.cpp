// The console ring: room and the synchronous drain, wrap-around, the cut at 4096, flushing into
// a busy or idle UART, and the unbuffered path before initialisation.
#include "lib/console.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/transport_fixture.h"

namespace velmora {
namespace {

using testing::Bytes;
using testing::kSsr;
using testing::uart_reg;
using testing::uart_sent;

class Console : public testing::TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    cons_bind_uart(UART_IRDA);
    cons_init();
    bus.on_read(uart_reg(UART_IRDA, kSsr),
                [this](uint32_t, unsigned) { return fifo_full ? 1u : 0u; });
  }

  static std::string text(int n, char c) { return std::string(static_cast<size_t>(n), c); }
  static std::string pattern(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
  }
  std::string sent() const {
    Bytes b = uart_sent(bus, UART_IRDA);
    return std::string(b.begin(), b.end());
  }

  bool fifo_full = false;
};

TEST_F(Console, TheRingHolds4095BytesAndAFullRingIsDrainedFirst) {
  const std::string a = pattern(4095);
  EXPECT_EQ(cons_rb_append(a.data(), 4095), 4095);
  EXPECT_EQ(cons_rb_append("!", 1), 1);  // no room: the 4095 go out synchronously first
  EXPECT_EQ(sent(), a);
  EXPECT_EQ(cons_rb_flush(), 1);
  EXPECT_EQ(sent(), a + "!");
  // Room is computed from both pointers: 4094 fit after one byte, one more does not.
  cons_init();
  cons_rb_append("x", 1);
  EXPECT_EQ(cons_rb_append(a.data(), 4094), 4094);
  EXPECT_EQ(cons_rb_append(a.data(), 3), 3) << "the part after the drain";
  cons_rb_flush();
  cons_init();
  cons_rb_append(a.data(), 4000);
  EXPECT_EQ(cons_rb_append(a.data(), 200), 105) << "95 fitted at once";
}

TEST_F(Console, AppendingNothingStillArmsTheInterrupt) {
  bus.clear_log();
  EXPECT_EQ(cons_rb_append("", 0), 0);
  EXPECT_EQ(bus.last_write8(uart_reg(UART_IRDA, testing::kIer)) & 0x02, 0x02u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(Console, OnlyTheFirst4096BytesOfALongTextAreKept) {
  const std::string s = pattern(5000);
  cons_rb_append(s.data(), 5000);
  EXPECT_EQ(cons_rb_flush(), 1);
  EXPECT_EQ(sent(), s.substr(0, 4096));
}

TEST_F(Console, AFullRingTakes4096BytesWithoutLosingAny) {
  const std::string a = text(4095, 'A'), b = pattern(4096);
  cons_rb_append(a.data(), 4095);
  EXPECT_EQ(cons_rb_append(b.data(), 4096), 1);
  EXPECT_EQ(cons_rb_flush(), 1);
  EXPECT_EQ(sent(), a + b);
}

TEST_F(Console, TheRingWrapsAtItsEnd) {
  const std::string a = pattern(4095);
  cons_rb_append(a.data(), 4095);
  ASSERT_EQ(cons_rb_flush(), 1);  // both pointers now at the last byte of the ring
  bus.clear_log();
  cons_rb_append("xyz", 3);  // x at the last byte, y and z at the start
  EXPECT_EQ(cons_rb_flush(), 1);
  EXPECT_EQ(sent(), "xyz");
  bus.clear_log();
  const std::string c = pattern(4095);
  EXPECT_EQ(cons_rb_append(c.data(), 4095), 4095) << "the ring is empty after the wrap";
  cons_rb_flush();
  EXPECT_EQ(sent(), c);
}

TEST_F(Console, FlushStopsAtABusyUart) {
  EXPECT_EQ(cons_rb_flush(), 1) << "empty ring, idle UART";
  cons_rb_append("abc", 3);
  fifo_full = true;
  bus.clear_log();
  EXPECT_EQ(cons_rb_flush(), 0);
  EXPECT_TRUE(sent().empty());
  fifo_full = false;
  EXPECT_EQ(cons_rb_flush(), 1);
  EXPECT_EQ(sent(), "abc") << "nothing was pulled while busy";
}

TEST_F(Console, BeforeInitTextIsWrittenUnbuffered) {
  cons_reset();
  cons_bind_uart(UART_IRDA);
  EXPECT_EQ(cons_puts("ok\n"), -1);
  EXPECT_EQ(cons_get_uart(), UART_IRDA);
  EXPECT_EQ(sent(), "ok\n");
  cons_init();
  bus.clear_log();
  EXPECT_EQ(cons_puts("ring\n"), 5);
  EXPECT_TRUE(sent().empty()) << "buffered now";
}

}  // namespace
}  // namespace velmora
