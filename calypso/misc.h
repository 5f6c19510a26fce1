// calypso/misc.h: chip identification.
#pragma once

namespace velmora {

void dump_dev_id();

}  // namespace velmora
