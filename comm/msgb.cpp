// comm/msgb.cpp: the fixed pool of message buffers and the queue operations.
#include "comm/msgb.h"

#include <cstddef>

#include "calypso/uart.h"
#include "hw/cpsr.h"
#include "lib/console.h"

namespace velmora {
namespace {

struct supermsg {
  uint8_t allocated;
  msgb msg;
  unsigned char buf[MSGB_SLOT_DATA];
};

static_assert(offsetof(supermsg, buf) == offsetof(supermsg, msg) + sizeof(msgb),
              "a slot's data area must directly follow its record");

supermsg msgs[MSGB_POOL_SLOTS];

velmora_panic_handler_t velmora_panic_handler;

constexpr unsigned kMaxRequest = sizeof(msgb) + MSGB_SLOT_DATA;

supermsg* slot_of(void* msg) {
  return reinterpret_cast<supermsg*>(static_cast<unsigned char*>(msg) - offsetof(supermsg, msg));
}

// The pool is gone: say so on the console UART and stop with IRQ and FIQ masked. The text is
// written straight to the UART, byte by byte, because the console ring is drained only by its
// interrupt, which never runs again once the mask stays on for good.
[[noreturn]] void out_of_buffers() {
  const uint8_t uart = static_cast<uint8_t>(cons_get_uart());
  for (const char* p = "unable to allocate msgb\n"; *p; ++p) uart_putchar_wait(uart, *p);
  hw::halt();
}

// Zeroes a slot's record and data area, four words a step (both are whole words, aligned):
// the pool's hot path does without a call to memset in flash.
using word_alias = uint32_t __attribute__((may_alias));
inline __attribute__((always_inline)) void zero_slot(supermsg& s) {
  static_assert(offsetof(supermsg, msg) % 4 == 0 && (sizeof(msgb) + MSGB_SLOT_DATA) % 4 == 0);
  word_alias* p = reinterpret_cast<word_alias*>(&s.msg);
  word_alias* const end = p + (sizeof(msgb) + MSGB_SLOT_DATA) / 4;
  do {
    p[0] = 0;
    p[1] = 0;
    p[2] = 0;
    p[3] = 0;
    p += 4;
  } while (p < end - 3);
  while (p < end) *p++ = 0;
}

// Takes the lowest free slot, zeroed, if taking it leaves at least keep_free slots free.
// Runs with IRQ and FIQ masked; the caller holds the mask. The search stops as soon as the
// answer is known: the lowest free slot found and more than keep_free slots free.
inline __attribute__((always_inline)) msgb* take_slot(unsigned keep_free) {
  supermsg* found = nullptr;
  unsigned free_slots = 0;
  for (auto& s : msgs) {
    if (s.allocated) continue;
    if (!found) found = &s;
    if (++free_slots > keep_free) break;
  }
  if (!found || free_slots <= keep_free) return nullptr;
  found->allocated = 1;
  zero_slot(*found);
  return &found->msg;
}

void init_empty(msgb* msg, uint16_t size) {
  msg->len = 0;
  msg->data_len = size;
  msg->head = msg->_data;
  msg->data = msg->_data;
  msg->tail = msg->_data;
}

}  // namespace

void* tall_msgb_ctx;

void* _talloc_zero(const void*, unsigned size, const char*) {
  const uint8_t saved = static_cast<uint8_t>(hw::cpsr_read());
  hw::cpsr_write_c(saved | hw::CPSR_I | hw::CPSR_F);
  msgb* msg = size <= kMaxRequest ? take_slot(0) : nullptr;
  if (!msg) out_of_buffers();  // the mask stays on
  hw::cpsr_write_c(saved);
  return msg;
}

void talloc_free(void* msg) { slot_of(msg)->allocated = 0; }

msgb* msgb_alloc(uint16_t size, const char* name) {
  auto* msg = static_cast<msgb*>(_talloc_zero(tall_msgb_ctx, sizeof(msgb) + size, name));
  if (!msg) return nullptr;
  init_empty(msg, size);
  return msg;
}

msgb* msgb_alloc_keep(uint16_t size, unsigned keep_free, const char*) {
  if (size > MSGB_SLOT_DATA) return nullptr;
  msgb* msg;
  {
    hw::InterruptMask mask;
    msg = take_slot(keep_free);
  }
  if (msg) init_empty(msg, size);
  return msg;
}

unsigned msgb_pool_free_count() {
  unsigned n = 0;
  for (const auto& s : msgs) n += s.allocated ? 0 : 1;
  return n;
}

void msgb_free(msgb* msg) { slot_of(msg)->allocated = 0; }

void msgb_enqueue(llist_head* queue, msgb* msg) { llist_add_tail(&msg->list, queue); }

msgb* msgb_dequeue(llist_head* queue) {
  if (llist_empty(queue)) return nullptr;
  llist_head* first = queue->next;
  llist_del(first);
  return reinterpret_cast<msgb*>(reinterpret_cast<unsigned char*>(first) - offsetof(msgb, list));
}

void velmora_set_panic_handler(velmora_panic_handler_t handler) { velmora_panic_handler = handler; }

void velmora_panic(const char* fmt, ...) {
  if (velmora_panic_handler) {
    va_list args;
    va_start(args, fmt);
    velmora_panic_handler(fmt, args);
    va_end(args);
  }
  hw::halt();  // no handler, or one that returned
}

#if defined(VELMORA_HOST)
void msgb_pool_reset() {
  for (auto& s : msgs) s.allocated = 0;
  velmora_panic_handler = nullptr;
}

unsigned msgb_slot_index(const msgb* msg) {
  return static_cast<unsigned>(slot_of(const_cast<msgb*>(msg)) - msgs);
}
#endif

}  // namespace velmora
