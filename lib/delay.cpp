// lib/delay.cpp
#include "lib/delay.h"

namespace velmora {

namespace {
constexpr uint32_t kStepsPerMs = 1300;  // loop steps per millisecond at the board's clock
}

// The counter lives in memory and is re-read and re-written on every step, so the compiler
// cannot shorten the loop.
void delay_ms(uint32_t ms) {
  volatile uint32_t i = 0;
  const uint32_t steps = ms * kStepsPerMs;
  while (i < steps) i = i + 1;
}

}  // namespace velmora
