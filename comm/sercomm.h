// comm/sercomm.h: the serial multiplexer: framed message channels over one UART.
//
// Wire format of a frame, both directions: 0x7E, address (channel), control 0x03, payload,
// 0x7E. Between the flags the sender escapes 0x00, 0x7D and 0x7E as 0x7D followed by the byte
// XOR 0x20. One transmit queue per channel; channel 0 goes first. The UART interrupt drives
// both directions a byte at a time (sercomm_drv_pull, sercomm_drv_rx_char).
#pragma once
#include <cstdint>

#include "comm/msgb.h"

namespace velmora {

enum sercomm_dlci : uint8_t {
  SC_DLCI_HIGHEST = 0,
  SC_DLCI_DEBUG = 4,
  SC_DLCI_L1A_L23 = 5,
  SC_DLCI_LOADER = 9,
  SC_DLCI_CONSOLE = 10,
  SC_DLCI_ECHO = 128,
  _SC_DLCI_MAX = 129,
};

enum rx_state : uint8_t {
  RX_ST_WAIT_START = 0,
  RX_ST_ADDR = 1,
  RX_ST_CTRL = 2,
  RX_ST_DATA = 3,
  RX_ST_ESCAPE = 4,
  // The receiver throws the rest of a frame away (it outgrew its buffer, or no buffer could be
  // spared when it started) and waits for the flag that closes it; an escaped byte is data
  // there as everywhere in a frame, so 0x7D 0x7E does not close it.
  RX_ST_DISCARD = 5,
  RX_ST_DISCARD_ESCAPE = 6,
};

constexpr uint8_t SERCOMM_FLAG = 0x7E;
constexpr uint8_t SERCOMM_ESCAPE = 0x7D;
constexpr uint8_t SERCOMM_CTRL = 0x03;

// Received frames may not take one of the last SERCOMM_RX_KEEP_FREE pool slots: when a peer
// floods the line (echo frames piling up faster than they leave), reception loses whole
// frames instead of running the pool dry, and the console keeps slots for the buffer it fills,
// a few queued lines and its drop report. A frame gets its buffer before its opening flag or
// not at all, so it is received whole or dropped whole.
constexpr unsigned SERCOMM_RX_KEEP_FREE = 4;

using dlci_cb_t = void (*)(uint8_t dlci, msgb* msg);

// A buffer for `len` payload bytes with 4 bytes of headroom for the frame header (and for
// sending a received frame on again).
inline msgb* sercomm_alloc_msgb(unsigned len) {
  return msgb_alloc_headroom(static_cast<int>(len + 4), 4, "sercomm_tx");
}

// As sercomm_alloc_msgb, but null instead of a stop when fewer than keep_free slots would stay.
inline msgb* sercomm_alloc_msgb_keep(unsigned len, unsigned keep_free) {
  msgb* msg = msgb_alloc_keep(static_cast<uint16_t>(len + 4), keep_free, "sercomm_tx");
  if (msg) msgb_reserve(msg, 4);
  return msg;
}

void sercomm_bind_uart(int uart);
int sercomm_get_uart();
int sercomm_initialized();
void sercomm_init();
// -22 for a channel above 128, -16 if the channel has a callback already, else 0.
int sercomm_register_rx_cb(uint8_t dlci, dlci_cb_t cb);
// Takes ownership of msg (payload in data .. tail, at least 2 bytes of headroom) and queues it
// on channel dlci; it is freed once sent. A channel above 128 frees it unsent.
void sercomm_sendmsg(uint8_t dlci, msgb* msg);
unsigned sercomm_tx_queue_depth(uint8_t dlci);
int sercomm_drv_pull(uint8_t* ch);
int sercomm_drv_rx_char(uint8_t ch);

#if defined(VELMORA_HOST)
// Host tests only: back to the state at start-up (not initialised, no callbacks, empty queues,
// receiver waiting for a flag); every buffer the multiplexer holds goes back to the pool.
void sercomm_reset();
#endif

}  // namespace velmora
