// comm/sercomm.h: the serial multiplexer: framed message channels over one UART.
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

using dlci_cb_t = void (*)(uint8_t dlci, msgb* msg);

void sercomm_bind_uart(int uart);
int sercomm_get_uart();
int sercomm_initialized();
void sercomm_init();
int sercomm_register_rx_cb(uint8_t dlci, dlci_cb_t cb);
void sercomm_sendmsg(uint8_t dlci, msgb* msg);
unsigned sercomm_tx_queue_depth(uint8_t dlci);
int sercomm_drv_pull(uint8_t* ch);
int sercomm_drv_rx_char(uint8_t ch);

}  // namespace velmora
