// lib/delay.cpp
//
// A millisecond is 1300 steps of the loop below. Each step costs what five ARM instructions
// fetched from flash cost, 40 cycles (8 each), so 1300 steps last 52,000 cycles: 1 ms at the
// board's 52 MHz. The loop is written out in ARM instructions so that its cost does not
// depend on the compiler or on the instruction set of the rest of the image, and it stays in
// flash, whose cost it is tuned to.
#include "lib/delay.h"

#include "hw/ramcode.h"

namespace velmora {

namespace {
constexpr uint32_t kStepsPerMs = 1300;  // loop steps per millisecond at the board's clock
}

// The counter lives in memory and is re-read and re-written on every step, so the loop cannot
// be shortened.
VELMORA_ARM_CODE void delay_ms(uint32_t ms) {
  volatile uint32_t i = 0;
  const uint32_t steps = ms * kStepsPerMs;
#if defined(VELMORA_TARGET)
  uint32_t v;
  asm volatile(
      "1:	ldr	%0, [%1]\n"
      "	cmp	%0, %2\n"
      "	addlo	%0, %0, #1\n"
      "	strlo	%0, [%1]\n"
      "	blo	1b\n"
      : "=&r"(v)
      : "r"(&i), "r"(steps)
      : "cc", "memory");
#else
  while (i < steps) i = i + 1;
#endif
}

}  // namespace velmora
