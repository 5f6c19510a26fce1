// calypso/irq.cpp
#include "calypso/irq.h"

namespace velmora {

irq_handler irq_handlers[32];

void irq_register_handler(irq_nr nr, irq_handler handler) {
  if (nr < 32) irq_handlers[nr] = handler;
}

void irq_config(irq_nr, int, int, int8_t) {}
void irq_enable(irq_nr) {}
void irq_disable(irq_nr) {}
void irq_init() {}

}  // namespace velmora
