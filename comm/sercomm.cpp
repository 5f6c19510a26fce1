// comm/sercomm.cpp: framing, per-channel transmit queues and the receive state machine.
#include "comm/sercomm.h"

#include "calypso/uart.h"
#include "comm/sercomm_cons.h"
#include "hw/cpsr.h"
#include "hw/ramcode.h"
#include "lib/errors.h"

namespace velmora {
namespace {

struct {
  int initialized;
  int uart_id;
  struct {
    llist_head dlci_queues[_SC_DLCI_MAX];
    msgb* msg;
    rx_state state;
    uint8_t dlci;  // channel of msg, so the console learns when one of its frames is out
    unsigned char* next_char;
  } tx;
  struct {
    dlci_cb_t dlci_handler[_SC_DLCI_MAX];
    msgb* msg;
    rx_state state;
    uint8_t dlci;
    uint8_t ctrl;
  } rx;
} sercomm;

bool needs_escape(uint8_t b) { return b == 0x00 || b == SERCOMM_ESCAPE || b == SERCOMM_FLAG; }

msgb* alloc_rx_msgb() { return sercomm_alloc_msgb_keep(256, SERCOMM_RX_KEEP_FREE); }

inline void dispatch_rx_msg(uint8_t dlci, msgb* msg) {
  if (dlci < _SC_DLCI_MAX && sercomm.rx.dlci_handler[dlci])
    sercomm.rx.dlci_handler[dlci](dlci, msg);
  else
    msgb_free(msg);
}

// Idle transmitter: the first buffer of the lowest-numbered channel that has one. Empty
// queues are passed over with a look at their head alone.
inline __attribute__((always_inline)) bool start_next_frame() {
  auto& tx = sercomm.tx;
  for (unsigned i = 0; i < _SC_DLCI_MAX; ++i) {
    if (llist_empty(&tx.dlci_queues[i])) continue;
    msgb* msg = msgb_dequeue(&tx.dlci_queues[i]);
    tx.msg = msg;
    tx.dlci = static_cast<uint8_t>(i);
    tx.next_char = msg->data;
    return true;
  }
  return false;
}

}  // namespace

void sercomm_bind_uart(int uart) { sercomm.uart_id = uart; }
VELMORA_RAMCODE int sercomm_get_uart() { return sercomm.uart_id; }
int sercomm_initialized() { return sercomm.initialized; }

void sercomm_init() {
  for (auto& q : sercomm.tx.dlci_queues) INIT_LLIST_HEAD(&q);
  sercomm.rx.msg = nullptr;
  sercomm.initialized = 1;
  sercomm_register_rx_cb(SC_DLCI_ECHO, sercomm_sendmsg);
}

int sercomm_register_rx_cb(uint8_t dlci, dlci_cb_t cb) {
  if (dlci >= _SC_DLCI_MAX) return ERR_INVALID;
  if (sercomm.rx.dlci_handler[dlci]) return ERR_BUSY;
  sercomm.rx.dlci_handler[dlci] = cb;
  return 0;
}

void sercomm_sendmsg(uint8_t dlci, msgb* msg) {
  if (dlci >= _SC_DLCI_MAX) {  // no such queue: writing one would corrupt memory
    msgb_free(msg);
    return;
  }
  unsigned char* hdr = msgb_push(msg, 2);
  hdr[0] = dlci;
  hdr[1] = SERCOMM_CTRL;
  {
    hw::InterruptMask mask;
    msgb_enqueue(&sercomm.tx.dlci_queues[dlci], msg);
  }
  uart_irq_enable(static_cast<uint8_t>(sercomm.uart_id), UART_IRQ_TX_EMPTY, 1);
}

unsigned sercomm_tx_queue_depth(uint8_t dlci) {
  if (dlci >= _SC_DLCI_MAX || !sercomm.initialized) return 0;
  const llist_head* q = &sercomm.tx.dlci_queues[dlci];
  unsigned n = 0;
  for (const llist_head* p = q->next; p != q; p = p->next) ++n;
  return n;
}

VELMORA_RAMCODE int sercomm_drv_pull(uint8_t* ch) {
  hw::InterruptMask mask;
  auto& tx = sercomm.tx;
  if (!sercomm.initialized) return 0;

  if (!tx.msg) {
    if (!start_next_frame()) return 0;
    *ch = SERCOMM_FLAG;
    return 1;
  }
  if (tx.state == RX_ST_ESCAPE) {
    *ch = *tx.next_char++;
    tx.state = RX_ST_DATA;
    return 1;
  }
  if (tx.next_char >= tx.msg->tail) {
    *ch = SERCOMM_FLAG;
    msgb_free(tx.msg);
    tx.msg = nullptr;
    tx.next_char = nullptr;
    if (tx.dlci == SC_DLCI_CONSOLE) sercomm_cons_frame_sent();
    return 1;
  }
  const uint8_t b = *tx.next_char;
  if (needs_escape(b)) {
    *ch = SERCOMM_ESCAPE;
    *tx.next_char = b ^ 0x20;  // in place: the buffer is freed once sent
    tx.state = RX_ST_ESCAPE;
  } else {
    *ch = b;
    ++tx.next_char;
  }
  return 1;
}

// A payload byte into the receive buffer, which the overflow test has found to have room:
// what msgb_put of one byte does, without its test.
inline __attribute__((always_inline)) void put_rx_byte(msgb* msg, uint8_t b) {
  *msg->tail++ = b;
  msg->len = static_cast<uint16_t>(msg->len + 1);
}

VELMORA_RAMCODE int sercomm_drv_rx_char(uint8_t ch) {
  auto& rx = sercomm.rx;
  msgb* msg = rx.msg;

  // Buffers are taken between frames only, so a frame is either received whole or not at all.
  if (!msg && rx.state == RX_ST_WAIT_START) rx.msg = msg = alloc_rx_msgb();

  // A full buffer: the frame is too long for it (at most 255 payload bytes are delivered).
  // When the byte that finds it full is the closing flag the frame is over; otherwise the rest
  // of the frame is thrown away up to its closing flag, so that flag is not mistaken for the
  // opening flag of the next frame.
  if (msg && msg->tail == msg->head + msg->data_len) {
    msgb_free(msg);
    rx.msg = alloc_rx_msgb();
    rx.state = ch == SERCOMM_FLAG     ? RX_ST_WAIT_START
               : ch == SERCOMM_ESCAPE ? RX_ST_DISCARD_ESCAPE
                                      : RX_ST_DISCARD;
    return 0;
  }

  switch (rx.state) {
    case RX_ST_WAIT_START:
      if (ch == SERCOMM_FLAG) rx.state = msg ? RX_ST_ADDR : RX_ST_DISCARD;
      break;
    case RX_ST_ADDR:
      rx.dlci = ch;
      rx.state = RX_ST_CTRL;
      break;
    case RX_ST_CTRL:
      rx.ctrl = ch;
      rx.state = RX_ST_DATA;
      break;
    case RX_ST_DATA:
      if (ch == SERCOMM_ESCAPE) {
        rx.state = RX_ST_ESCAPE;
      } else if (ch == SERCOMM_FLAG) {
        rx.msg = nullptr;
        rx.state = RX_ST_WAIT_START;
        dispatch_rx_msg(rx.dlci, msg);
      } else {
        put_rx_byte(msg, ch);
      }
      break;
    case RX_ST_ESCAPE:
      put_rx_byte(msg, ch ^ 0x20);
      rx.state = RX_ST_DATA;
      break;
    case RX_ST_DISCARD:
      if (ch == SERCOMM_ESCAPE) rx.state = RX_ST_DISCARD_ESCAPE;
      if (ch != SERCOMM_FLAG) return 0;
      rx.state = RX_ST_WAIT_START;
      break;
    case RX_ST_DISCARD_ESCAPE:
      rx.state = RX_ST_DISCARD;
      return 0;
  }
  return 1;
}

#if defined(VELMORA_HOST)
void sercomm_reset() {
  if (sercomm.initialized) {
    for (auto& q : sercomm.tx.dlci_queues)
      while (msgb* msg = msgb_dequeue(&q)) msgb_free(msg);
  }
  if (sercomm.tx.msg) msgb_free(sercomm.tx.msg);
  if (sercomm.rx.msg) msgb_free(sercomm.rx.msg);
  sercomm = {};
}
#endif

}  // namespace velmora
