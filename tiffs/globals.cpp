// tiffs/globals.cpp
#include "tiffs/globals.h"

namespace velmora {

// Holds the flash file system's location and lookup results, shared by its readers.
uint32_t tiffs_base_addr;
uint32_t tiffs_sector_size;
unsigned int tiffs_nsectors;
const tiffs_inode* tiffs_active_index;
int tiffs_root_ino;
int tiffs_init_done;

}  // namespace velmora
