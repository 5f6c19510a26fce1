// apps/hello_world/screen.h: what the application draws on the display.
#pragma once

namespace velmora {

// "Hello World!" on white, then "velmora" in white on a solid black bar.
void draw_start_screen();
// The battery and charger voltages and the flags, white on the bar's black background.
void draw_battery_info();

}  // namespace velmora
