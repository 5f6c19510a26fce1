// lib/console.cpp
#include "lib/console.h"

#include <cstdint>

#include "calypso/uart.h"
#include "hw/cpsr.h"
#include "lib/errors.h"
#include "lib/string.h"

namespace velmora {
namespace {

struct {
  char buf[CONS_RB_SIZE];
  char* next_inbyte;
  char* next_outbyte;
  int initialized;
  int uart_id;
} cons;

constexpr char* kEnd = cons.buf + CONS_RB_SIZE;

uint8_t uart() { return static_cast<uint8_t>(cons.uart_id); }

int __cons_rb_space() {
  if (cons.next_outbyte == cons.next_inbyte) return CONS_RB_SIZE - 1;
  if (cons.next_outbyte > cons.next_inbyte)
    return static_cast<int>(cons.next_outbyte - cons.next_inbyte - 1);
  return CONS_RB_SIZE - 1 - static_cast<int>(cons.next_inbyte - cons.next_outbyte);
}

// No test of space: the caller has made room.
void __cons_rb_append(const char* data, int len) {
  const int before_tail = static_cast<int>(kEnd - cons.next_inbyte);
  if (len >= before_tail) {
    __builtin_memcpy(cons.next_inbyte, data, static_cast<size_t>(before_tail));
    cons.next_inbyte = cons.buf;
    len -= before_tail;
    data += before_tail;
  }
  __builtin_memcpy(cons.next_inbyte, data, static_cast<size_t>(len));
  cons.next_inbyte += len;
}

int cons_rb_pull(char* ret) {
  hw::InterruptMask mask(hw::CPSR_I);
  if (cons.next_outbyte == cons.next_inbyte) return ERR_FAILED;  // empty
  *ret = *cons.next_outbyte++;
  if (cons.next_outbyte == kEnd) cons.next_outbyte = cons.buf;
  return 0;
}

void drain_synchronously() {
  char c;
  while (cons_rb_pull(&c) == 0) uart_putchar_wait(uart(), static_cast<unsigned char>(c));
}

void write_unbuffered(const char* data, int len) {
  for (int i = 0; i < len; ++i) uart_putchar_wait(uart(), static_cast<unsigned char>(data[i]));
}

}  // namespace

void cons_bind_uart(int uart_nr) { cons.uart_id = uart_nr; }
int cons_get_uart() { return cons.uart_id; }

void cons_init() {
  // A word at a time (the ring is the first field of its record, so it is word aligned): the
  // image then needs no memset.
  using word_alias = uint32_t __attribute__((may_alias));
  static_assert(CONS_RB_SIZE % 4 == 0);
  for (auto* w = reinterpret_cast<word_alias*>(cons.buf); w < reinterpret_cast<word_alias*>(kEnd);
       w++)
    *w = 0;
  cons.next_inbyte = cons.buf;
  cons.next_outbyte = cons.buf;
  cons.initialized = 1;
}

int cons_rb_append(const char* data, int len) {
  if (len < 0) len = 0;
  if (len >= CONS_RB_SIZE) len = CONS_RB_SIZE;
  if (!cons.initialized) {  // no ring yet
    write_unbuffered(data, len);
    return len;
  }

  hw::InterruptMask mask(hw::CPSR_I);
  // A full ring holds the caller until the UART has taken all of it. 4096 bytes can need two
  // rounds (a full ring, then 4096 into a ring of 4095), hence the loop.
  for (int space = __cons_rb_space(); len > space; space = __cons_rb_space()) {
    __cons_rb_append(data, space);
    drain_synchronously();
    len -= space;
    data += space;
  }
  __cons_rb_append(data, len);
  uart_irq_enable(uart(), UART_IRQ_TX_EMPTY, 1);
  return len;
}

int cons_rb_flush() {
  for (;;) {
    if (uart_tx_busy(uart())) return 0;
    char c;
    if (cons_rb_pull(&c) < 0) return 1;
    uart_putchar_nb(uart(), static_cast<unsigned char>(c));
  }
}

int cons_puts(const char* s) {
  const int len = static_cast<int>(strlen(s));
  if (!cons.initialized) {
    write_unbuffered(s, len);
    return ERR_FAILED;  // written, but not through the ring
  }
  return cons_rb_append(s, len);
}

#if defined(VELMORA_HOST)
void cons_reset() { cons = {}; }
#endif

}  // namespace velmora
