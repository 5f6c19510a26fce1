// battery/compal_e88.cpp
#include "battery/compal_e88.h"

namespace velmora {

struct battery_info battery_info;

void battery_compal_e88_init() {}

}  // namespace velmora
