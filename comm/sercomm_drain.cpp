// comm/sercomm_drain.cpp
#include "comm/sercomm_drain.h"

#include <cstdint>

#include "calypso/uart.h"
#include "comm/sercomm.h"
#include "comm/sercomm_cons.h"
#include "lib/delay.h"

namespace velmora {

void sercomm_drain(unsigned max_ms) {
  if (!sercomm_initialized()) return;  // text went out unframed as it was written
  const uint8_t uart = static_cast<uint8_t>(sercomm_get_uart());
  unsigned waited_ms = 0;

  sercomm_cons_push();
  for (;;) {
    if (uart_tx_busy(uart)) {  // a full FIFO empties at about 11 bytes a millisecond
      if (waited_ms++ == max_ms) return;
      delay_ms(1);
      continue;
    }
    uint8_t ch;
    if (sercomm_drv_pull(&ch))
      uart_putchar_nb(uart, ch);
    else if (!sercomm_cons_push())  // sending can leave a console buffer (a drop report)
      break;
  }
  while (!uart_tx_idle(uart) && waited_ms++ < max_ms) delay_ms(1);
}

}  // namespace velmora
