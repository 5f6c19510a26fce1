// calypso/clock.h: clock module, PLL, reset lines, memory interface and RHEA set-up.
#pragma once
#include <cstdint>

namespace velmora {

void calypso_clk_dump();

}  // namespace velmora
