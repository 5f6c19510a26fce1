// comm/sercomm.cpp
#include "comm/sercomm.h"

namespace velmora {

void sercomm_bind_uart(int) {}
int sercomm_get_uart() { return 0; }
int sercomm_initialized() { return 0; }
void sercomm_init() {}
int sercomm_register_rx_cb(uint8_t, dlci_cb_t) { return 0; }
void sercomm_sendmsg(uint8_t, msgb*) {}
unsigned sercomm_tx_queue_depth(uint8_t) { return 0; }
int sercomm_drv_pull(uint8_t*) { return 0; }
int sercomm_drv_rx_char(uint8_t) { return 1; }

}  // namespace velmora
