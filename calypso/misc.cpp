// calypso/misc.cpp
#include "calypso/misc.h"

namespace velmora {

void dump_dev_id() {}

}  // namespace velmora
