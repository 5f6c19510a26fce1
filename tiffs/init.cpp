// tiffs/init.cpp
#include "tiffs/init.h"

namespace velmora {

int tiffs_init(uint32_t, uint32_t, unsigned) { return 0; }

}  // namespace velmora
