// calypso/rtc.h: the real-time clock's periodic tick interrupt.
#pragma once

#include "calypso/irq.h"

namespace velmora {

void rtc_init();
void rtc_irq_tick(irq_nr nr);

}  // namespace velmora
