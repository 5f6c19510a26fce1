// comm/msgb.h: message buffers from a fixed pool of 32 slots.
//
// A buffer's payload is data .. tail inside its data area head .. head + data_len: headers are
// pushed in front of data, bytes are put at tail, without copying. A buffer has one owner at a
// time; the queue operations and the inline operations do not mask interrupts, so the caller
// owns the buffer or the queue, or masks around them.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "lib/llist.h"

namespace velmora {

struct gsm_bts_trx;
struct gsm_lchan;

struct msgb {
  llist_head list;
  union {
    void* dst;
    gsm_bts_trx* trx;
  };
  gsm_lchan* lchan;
  unsigned char* l1h;
  unsigned char* l2h;
  unsigned char* l3h;
  unsigned char* l4h;
  uint32_t cb[5];
  uint16_t data_len;
  uint16_t len;
  unsigned char* head;
  unsigned char* tail;
  unsigned char* data;
  unsigned char _data[0];
};

constexpr unsigned MSGB_POOL_SLOTS = 32;
constexpr unsigned MSGB_SLOT_DATA = 260;

// The allocation context msgb_alloc hands to the pool; nothing sets it and the pool ignores it.
extern void* tall_msgb_ctx;

// Stops the system if no slot is free or size exceeds a record plus 260 bytes; never null.
void* _talloc_zero(const void* ctx, unsigned size, const char* name);
void talloc_free(void* msg);

msgb* msgb_alloc(uint16_t size, const char* name);
void msgb_free(msgb* msg);
void msgb_enqueue(llist_head* queue, msgb* msg);
msgb* msgb_dequeue(llist_head* queue);

// Like msgb_alloc, but never stops the system: returns null instead when taking a slot would
// leave fewer than `keep_free` slots free (or none is free, or size is too large). Traffic from
// outside (received frames, console text) allocates through this so that it cannot exhaust the
// pool.
msgb* msgb_alloc_keep(uint16_t size, unsigned keep_free, const char* name);
// Number of free pool slots at this moment.
unsigned msgb_pool_free_count();

// Panic handling. A handler must not return; if it does, velmora_panic stops anyway.
using velmora_panic_handler_t = void (*)(const char* fmt, va_list args);
void velmora_set_panic_handler(velmora_panic_handler_t handler);
[[noreturn]] void velmora_panic(const char* fmt, ...);

inline int msgb_headroom(const msgb* msg) { return static_cast<int>(msg->data - msg->head); }

inline int msgb_tailroom(const msgb* msg) {
  return static_cast<int>(msg->head + msg->data_len - msg->tail);
}

inline unsigned char* msgb_put(msgb* msg, unsigned len) {
  unsigned char* tmp = msg->tail;
  if (msgb_tailroom(msg) < static_cast<int>(len))
    velmora_panic("msgb(%p): Not enough tailroom msgb_push (%u < %u)\n", msg,
                  static_cast<unsigned>(msgb_tailroom(msg)), len);
  msg->tail += len;
  msg->len = static_cast<uint16_t>(msg->len + len);
  return tmp;
}

inline unsigned char* msgb_push(msgb* msg, unsigned len) {
  if (msgb_headroom(msg) < static_cast<int>(len))
    velmora_panic("msgb(%p): Not enough headroom msgb_push (%u < %u)\n", msg,
                  static_cast<unsigned>(msgb_headroom(msg)), len);
  msg->data -= len;
  msg->len = static_cast<uint16_t>(msg->len + len);
  return msg->data;
}

inline void msgb_reserve(msgb* msg, int len) {
  msg->data += len;
  msg->tail += len;
}

inline msgb* msgb_alloc_headroom(int size, int headroom, const char* name) {
  msgb* msg = msgb_alloc(static_cast<uint16_t>(size), name);
  if (msg) msgb_reserve(msg, headroom);
  return msg;
}

#if defined(VELMORA_HOST)
// Host tests only: every slot free again and no panic handler, as at start-up.
void msgb_pool_reset();
// Host tests only: the slot index of a buffer from the pool.
unsigned msgb_slot_index(const msgb* msg);
#endif

}  // namespace velmora
