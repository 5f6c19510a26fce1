// A flash file system area built byte by byte for the probe's tests: erased sectors, the
// sector signature with a block role, inode records and object names.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::test {

struct TiffsArea {
  static constexpr uint8_t kActiveIndex = 0xAB;
  static constexpr uint8_t kDirectory = 0xF2;

  uint32_t sector_size;
  unsigned nsectors;
  std::vector<uint8_t> bytes;

  explicit TiffsArea(unsigned n = 6, uint32_t size = 0x2000)
      : sector_size(size), nsectors(n), bytes(size_t(n) * size, 0xFF) {}

  uint8_t* sector(unsigned i) { return bytes.data() + size_t(i) * sector_size; }

  void sign(unsigned i, uint8_t role = kActiveIndex) {
    static constexpr uint8_t kSignature[6] = {0x46, 0x66, 0x73, 0x23, 0x10, 0x02};
    std::memcpy(sector(i), kSignature, sizeof kSignature);
    sector(i)[8] = role;
  }
  // Record n of the index block in sector i.
  void inode(unsigned i, unsigned n, uint8_t type, uint32_t dataptr) {
    uint8_t rec[16] = {16, 0, 0, type, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int b = 0; b < 4; b++) rec[8 + b] = static_cast<uint8_t>(dataptr >> (8 * b));
    std::memcpy(sector(i) + 16 * n, rec, sizeof rec);
  }
  // Object data at a 16-byte unit from the base.
  void data(uint32_t unit, const char* s) {
    std::memcpy(&bytes[16 * size_t(unit)], s, std::strlen(s));
  }

  // A small valid file system: the active index in sector i, the root directory at record n
  // with its name in the first unit past the index block's sector.
  static TiffsArea valid(unsigned i = 0, unsigned n = 1) {
    TiffsArea a;
    a.sign(i);
    const uint32_t unit = (i + 1) * a.sector_size / 16 % (a.nsectors * a.sector_size / 16);
    a.inode(i, n, kDirectory, unit);
    a.data(unit, "/");
    return a;
  }
};

}  // namespace velmora::test
