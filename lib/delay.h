// lib/delay.h: busy-wait delay.
#pragma once
#include <cstdint>

namespace velmora {

void delay_ms(uint32_t ms);

}  // namespace velmora
