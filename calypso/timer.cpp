// calypso/timer.cpp
#include "calypso/timer.h"

namespace velmora {

void hwtimer_init() {}
void hwtimer_config(int, uint8_t, int) {}
void hwtimer_load(int, uint16_t) {}
void hwtimer_enable(int, int) {}

}  // namespace velmora
