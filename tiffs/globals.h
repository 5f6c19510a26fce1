// tiffs/globals.h: where the flash file system was found, for its readers.
//
// All zero at start; written only by tiffs_init.
#pragma once
#include <cstdint>

namespace velmora {

// One 16-byte record of an index block, as stored in flash (little-endian).
struct tiffs_inode {
  uint16_t len;
  uint8_t reserved1;
  uint8_t type;
  uint16_t descend;
  uint16_t sibling;
  uint32_t dataptr;  // the object's data, in 16-byte units from tiffs_base_addr
  uint16_t sequence;
  uint16_t updates;
};
static_assert(sizeof(tiffs_inode) == 16, "index records are 16 bytes");

extern uint32_t tiffs_base_addr;
extern uint32_t tiffs_sector_size;
extern unsigned int tiffs_nsectors;
extern const tiffs_inode* tiffs_active_index;  // the active index block, read in place
extern int tiffs_root_ino;
extern int tiffs_init_done;  // 1 once the root directory's inode was found

}  // namespace velmora
