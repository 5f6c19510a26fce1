// calypso/backlight.cpp
//
// Bit 4 of the pin configuration decides who drives the backlight pin: the PWL generator, or
// the I/O block's light level register, which takes the level in 6 bits.
#include "calypso/backlight.h"

#include "hw/mmio.h"

namespace velmora {
namespace {

constexpr uint32_t kPwlBase = 0xFFFE8000;
enum pwl_reg : uint8_t { PWL_LEVEL = 0, PWL_CTRL = 1 };

constexpr uint32_t PIN_CONF_REG = 0xFFFEF008;
constexpr uint16_t PIN_CONF_BL_PWL = 0x0010;
constexpr uint32_t IO_LIGHT_LEVEL = 0xFFFE4810;

}  // namespace

void bl_mode_pwl(int on) {
  const uint16_t pin = hw::read16(PIN_CONF_REG);
  if (on) {
    hw::write8(kPwlBase + PWL_CTRL, 1);
    hw::write16(PIN_CONF_REG, pin | PIN_CONF_BL_PWL);
  } else {
    hw::write16(PIN_CONF_REG, pin & ~PIN_CONF_BL_PWL);
    hw::write8(kPwlBase + PWL_CTRL, 0);
  }
}

void bl_level(uint8_t level) {
  if (hw::read16(PIN_CONF_REG) & PIN_CONF_BL_PWL)
    hw::write8(kPwlBase + PWL_LEVEL, level);
  else
    hw::write8(IO_LIGHT_LEVEL, level >> 2);
}

}  // namespace velmora
