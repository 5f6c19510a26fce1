// calypso/timer.h: the two general-purpose hardware timers.
#pragma once
#include <cstdint>

namespace velmora {

void hwtimer_init();
void hwtimer_config(int num, uint8_t pre_scale, int auto_reload);
void hwtimer_load(int num, uint16_t val);
void hwtimer_enable(int num, int on);

}  // namespace velmora
