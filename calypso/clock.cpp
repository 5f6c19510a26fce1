// calypso/clock.cpp
#include "calypso/clock.h"

namespace velmora {

void calypso_clk_dump() {}

}  // namespace velmora
