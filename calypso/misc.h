// calypso/misc.h: chip identification.
#pragma once

namespace velmora {

// Prints the device, version, ARM, cDSP and die identification codes.
void dump_dev_id();

}  // namespace velmora
