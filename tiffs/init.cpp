// tiffs/init.cpp
//
// A sector starts with the signature "Ffs#" 0x10 0x02; byte 8 marks its role. The active
// index block is an array of 16-byte inode records (record 0 overlaps the sector header).
// The root directory's record has type 0xF2, and its data, which starts with the name "/",
// lies dataptr 16-byte units from the base. The data pointer comes from flash, which may be
// erased or hold anything: the name byte is only read when it lies inside the area.
#include "tiffs/init.h"

#include "hw/mmio.h"
#include "lib/errors.h"
#include "lib/printf.h"
#include "tiffs/globals.h"

namespace velmora {
namespace {

constexpr uint8_t ffs_sector_signature[6] = {0x46, 0x66, 0x73, 0x23, 0x10, 0x02};
constexpr uint32_t kBlockRoleOffset = 8;
constexpr uint8_t kActiveIndexBlock = 0xAB;
constexpr uint8_t kTypeRootDir = 0xF2;

struct sector_signature {
  uint8_t bytes[6];
};

// The first sector with the signature and the active index block's mark.
int find_indexblk(uint32_t& index_addr) {
  for (unsigned i = 0; i < tiffs_nsectors; i++) {
    const uint32_t sector = tiffs_base_addr + i * tiffs_sector_size;
    if (__builtin_memcmp(hw::phys<sector_signature>(sector)->bytes, ffs_sector_signature,
                         sizeof ffs_sector_signature) != 0)
      continue;
    if (*hw::phys<uint8_t>(sector + kBlockRoleOffset) != kActiveIndexBlock) continue;
    printf("Found TIFFS active index block at 0x%lx\n", static_cast<unsigned long>(sector));
    tiffs_active_index = hw::phys<tiffs_inode>(sector);
    index_addr = sector;
    return 0;
  }
  puts("TIFFS error: no active index block found\n");
  return ERR_FAILED;
}

// The first record of the root directory's type whose name starts with '/'.
int find_rootino(uint32_t index_addr) {
  // Offsets below the area's size, in 16-byte units: dataptr <= last_unit stays inside.
  const uint32_t last_unit = (tiffs_nsectors * tiffs_sector_size - 1) / 16;
  for (uint32_t n = 1; n < tiffs_sector_size / 16; n++) {
    const tiffs_inode* ino = hw::phys<tiffs_inode>(index_addr + 16 * n);
    if (ino->type != kTypeRootDir || ino->dataptr > last_unit) continue;
    if (*hw::phys<char>(tiffs_base_addr + 16 * ino->dataptr) != '/') continue;
    printf("Found TIFFS root inode at #%x\n", static_cast<unsigned>(n));
    tiffs_root_ino = static_cast<int>(n);
    tiffs_init_done = 1;
    return 0;
  }
  puts("TIFFS error: no root inode found\n");
  return ERR_FAILED;
}

}  // namespace

int tiffs_init(uint32_t base_addr, uint32_t sector_size, unsigned int nsectors) {
  printf("Looking for TIFFS (TI Flash File System) header at 0x%lx, %u sectors of 0x%lx bytes\n",
         static_cast<unsigned long>(base_addr), nsectors, static_cast<unsigned long>(sector_size));
  tiffs_base_addr = base_addr;
  tiffs_sector_size = sector_size;
  tiffs_nsectors = nsectors;

  uint32_t index_addr = 0;
  if (find_indexblk(index_addr) < 0) return ERR_FAILED;
  return find_rootino(index_addr);
}

}  // namespace velmora
