// abb/twl3025.cpp
#include "abb/twl3025.h"

namespace velmora {

void twl3025_init() {}

}  // namespace velmora
