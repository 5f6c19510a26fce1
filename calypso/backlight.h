// calypso/backlight.h: the display backlight, from the PWL generator or as a plain level.
#pragma once
#include <cstdint>

namespace velmora {

void bl_mode_pwl(int on);
void bl_level(uint8_t level);

}  // namespace velmora
