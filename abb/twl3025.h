// abb/twl3025.h: the TWL3025 analog baseband.
#pragma once

namespace velmora {

void twl3025_init();

}  // namespace velmora
