// tiffs/init.h: locating the flash file system.
#pragma once
#include <cstdint>

namespace velmora {

int tiffs_init(uint32_t base_addr, uint32_t sector_size, unsigned nsectors);

}  // namespace velmora
