// tiffs/init.h: locating the flash file system.
#pragma once
#include <cstdint>

namespace velmora {

// Probes nsectors sectors of sector_size bytes from base_addr for the active index block and,
// in it, the root directory's inode, and records them in the globals of tiffs/globals.h.
// Returns 0 when both were found, -1 otherwise (with a message on the console). Nothing
// outside the area is read, whatever the flash holds.
int tiffs_init(uint32_t base_addr, uint32_t sector_size, unsigned int nsectors);

}  // namespace velmora
