// calypso/timer.cpp
#include "calypso/timer.h"

#include "hw/mmio.h"
#include "lib/printf.h"

namespace velmora {
namespace {

constexpr uint32_t kTimerBase[] = {0xFFFE3800, 0xFFFE6800};  // timer 1, timer 2

enum timer_reg : uint8_t { CNTL_TIMER = 0, LOAD_TIMER = 2, READ_TIMER = 4 };
enum timer_ctl : uint8_t {
  CNTL_START = 0x01,
  CNTL_AUTO_RELOAD = 0x02,
  CNTL_PRESCALER = 0x1C,  // bits 2-4
  CNTL_CLOCK_ENABLE = 0x20,
};

// Every number other than 1 is timer 2.
constexpr uint32_t reg(int num, timer_reg r) { return kTimerBase[num == 1 ? 0 : 1] + r; }

}  // namespace

void hwtimer_init() {
  hw::write8(reg(1, CNTL_TIMER), CNTL_CLOCK_ENABLE);
  hw::write8(reg(2, CNTL_TIMER), CNTL_CLOCK_ENABLE);
}

// Writes the whole control register: the timer stands, clock off, until the next enable.
void hwtimer_config(int num, uint8_t pre_scale, int auto_reload) {
  uint8_t ctl = static_cast<uint8_t>((pre_scale << 2) & CNTL_PRESCALER);
  if (auto_reload) ctl |= CNTL_AUTO_RELOAD;
  hw::write8(reg(num, CNTL_TIMER), ctl);
}

void hwtimer_load(int num, uint16_t val) { hw::write16(reg(num, LOAD_TIMER), val); }

void hwtimer_enable(int num, int on) {
  if (num != 1 && num != 2) {
    printf("Unknown timer %u\n", static_cast<unsigned>(num));
    return;
  }
  uint8_t ctl = hw::read8(reg(num, CNTL_TIMER));
  if (on)
    ctl |= CNTL_START | CNTL_CLOCK_ENABLE;
  else
    ctl &= static_cast<uint8_t>(~CNTL_START);
  hw::write8(reg(num, CNTL_TIMER), ctl);
}

}  // namespace velmora
