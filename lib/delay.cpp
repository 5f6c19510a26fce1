// lib/delay.cpp
#include "lib/delay.h"

namespace velmora {

void delay_ms(uint32_t) {}

}  // namespace velmora
