// comm/sercomm.cpp
#include "comm/sercomm.h"

namespace velmora {

int sercomm_register_rx_cb(uint8_t, dlci_cb_t) { return 0; }

}  // namespace velmora
