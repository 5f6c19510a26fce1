// calypso/rtc.cpp
//
// Only the periodic interrupt is used; the date and time registers are neither set nor read.
#include "calypso/rtc.h"

#include <cstdint>

#include "hw/mmio.h"

namespace velmora {
namespace {

constexpr uint32_t kBase = 0xFFFE1800;

enum rtc_reg : uint8_t {
  SECOND_REG = 0,
  MINUTES_REG = 1,
  HOURS_REG = 2,
  DAYS_REG = 3,
  MONTHS_REG = 4,
  YEARS_REG = 5,
  WEEK_REG = 6,
  ALARM_SECOND_REG = 8,
  ALARM_MINUTES_REG = 9,
  ALARM_HOURS_REG = 10,
  ALARM_DAYS_REG = 11,
  ALARM_MONTHS_REG = 12,
  ALARM_YEARS_REG = 13,
  CTRL_REG = 16,
  STATUS_REG = 17,
  INT_REG = 18,
  COMP_LSB_REG = 19,
  COMP_MSB_REG = 20,
  RES_PROG_REG = 21,
};

int32_t tick_ctr;  // written only by the RTC interrupt

}  // namespace

void rtc_irq_tick(irq_nr) { tick_ctr = tick_ctr + 1; }

void rtc_init() {
  irq_register_handler(IRQ_RTC_TIMER, rtc_irq_tick);
  irq_config(IRQ_RTC_TIMER, 0, 1, 0);  // IRQ, edge, priority 0
  irq_enable(IRQ_RTC_TIMER);
  hw::write8(kBase + STATUS_REG, 0x80);
  hw::write8(kBase + CTRL_REG, 0x01);
  hw::write8(kBase + INT_REG, 0x04);
}

}  // namespace velmora
