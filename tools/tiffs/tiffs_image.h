// tools/tiffs/tiffs_image.h: the flash file system area (TIFFS) as the host side writes and
// reads it: the one place on the host that knows its format. The virtual board fills its area
// from here, `velmora-tiffs` writes and lists area files, and tests craft the areas the
// firmware's probe must handle.
//
// Format (little-endian, read in place from flash):
// - The area is `nsectors` sectors of `sector_size` bytes (the board: 6 x 0x2000 at 0x1F0000).
//   Erased flash reads 0xFF.
// - A sector in use starts with the signature 46 66 73 23 10 02 ("Ffs#", 0x10, 0x02); byte 8
//   is its role: 0xAB the active index block, 0xBD a data block. Bytes 6, 7 and 9-15 stay 0xFF.
// - The active index block is an array of 16-byte records (`Inode`), record n at byte 16 x n;
//   record 0 overlaps the sector header and is never an object.
// - An object's data lies at base + 16 x `dataptr`: its name, a NUL, then a file's contents,
//   padded with 0xFF to a whole 16-byte unit; `len` is the byte count of name, NUL and
//   contents. The root directory is a record of type 0xF2 whose data begins with '/'; a
//   directory's `descend` is the record number of its first entry, `sibling` the next entry of
//   the same directory (0xFFFF: none).
//
// API:
//   std::vector<uint8_t> a = valid_area();          // the board's default area, 6 x 0x2000
//   std::vector<uint8_t> e = erased_area();         // every byte 0xFF
//   AreaOptions o; o.root = RootKind::Missing;      // the variants the probe must handle:
//   valid_area(o);                                  //   Missing, NameNotSlash, DataOutside
//   o.index_sector = 5; o.root_inode = 7;           // where the index block and the root sit
//   o.root_dataptr = kUnitsPastArea + 3;            // any data pointer for the root record
//   o.second_index_sector = 4;                      // a second active index block
//   o.files = {{"/a", "text"}, {"/dir/b", ""}};     // what the area holds
//
//   Area area;                                      // byte by byte: erased, 6 x 0x2000
//   area.sign(2);                                   // signature, role 0xAB
//   area.inode(2, 1, Inode::directory(unit));       // record 1 of the block in sector 2
//   area.data(unit, "/");                           // bytes at a 16-byte unit
//   area.bytes();
//
//   Listing l = list_area(bytes);                   // the probe's view and the tree
//   l.index_sector, l.root_inode, l.entries (path, inode, size), l.problems
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tiffs_image {

constexpr uint32_t kAreaBase = 0x1F0000;
constexpr uint32_t kSectorSize = 0x2000;
constexpr unsigned kSectors = 6;
constexpr size_t kAreaSize = size_t(kSectors) * kSectorSize;
constexpr uint32_t kUnit = 16;  // data pointers count 16-byte units from the base
constexpr uint32_t kUnitsPastArea = uint32_t(kAreaSize / kUnit);  // first unit beyond the area

constexpr std::array<uint8_t, 6> kSignature = {0x46, 0x66, 0x73, 0x23, 0x10, 0x02};
constexpr size_t kRoleOffset = 8;
constexpr uint8_t kActiveIndex = 0xAB;
constexpr uint8_t kDataBlock = 0xBD;
constexpr uint8_t kTypeFile = 0xF1;
constexpr uint8_t kTypeDirectory = 0xF2;
constexpr uint16_t kNone = 0xFFFF;
constexpr size_t kRecordSize = 16;

// One index record, in its field order.
struct Inode {
  uint16_t len = 0;
  uint8_t reserved1 = 0xFF;
  uint8_t type = 0xFF;
  uint16_t descend = kNone;
  uint16_t sibling = kNone;
  uint32_t dataptr = 0xFFFFFFFF;
  uint16_t sequence = 0;
  uint16_t updates = 0;

  static Inode directory(uint32_t dataptr, uint16_t len = 2) {
    Inode i;
    i.type = kTypeDirectory;
    i.dataptr = dataptr;
    i.len = len;
    return i;
  }
  std::array<uint8_t, kRecordSize> encode() const;
  static Inode decode(const uint8_t* record);
  bool operator==(const Inode&) const = default;
};

// An area built byte by byte; starts erased.
class Area {
 public:
  explicit Area(unsigned nsectors = kSectors, uint32_t sector_size = kSectorSize);

  unsigned nsectors() const { return nsectors_; }
  uint32_t sector_size() const { return sector_size_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  uint8_t* sector(unsigned i);

  // The sector header: signature and role byte. Throws std::out_of_range for a sector
  // outside the area (so do the others for places outside it).
  void sign(unsigned sector, uint8_t role = kActiveIndex);
  // Record n of the index block in the sector.
  void inode(unsigned sector, unsigned n, const Inode& record);
  Inode read_inode(unsigned sector, unsigned n) const;
  // Bytes at a 16-byte unit from the base.
  void data(uint32_t unit, std::string_view bytes);

 private:
  size_t at(size_t offset, size_t n) const;  // offset, checked to hold n bytes

  unsigned nsectors_;
  uint32_t sector_size_;
  std::vector<uint8_t> bytes_;
};

struct File {
  std::string path;  // "/name" or "/dir/name"; directories are made as needed
  std::string contents;
};

enum class RootKind : uint8_t {
  Valid,         // type 0xF2, data beginning with '/'
  Missing,       // no record for the root (the entries are there)
  NameNotSlash,  // a type 0xF2 record whose data begins with something else
  DataOutside,   // the root record's data pointer leads outside the area (see root_dataptr)
};

struct AreaOptions {
  unsigned nsectors = kSectors;
  uint32_t sector_size = kSectorSize;
  unsigned index_sector = 1;                    // holds the active index block
  unsigned data_sector = 0;                     // holds the objects' data
  std::optional<unsigned> second_index_sector;  // another active index block, same records
  unsigned root_inode = 1;  // the root's record; the other objects take 1, 2, ... around it
  RootKind root = RootKind::Valid;
  // The root record's data pointer, when given; DataOutside without it uses kUnitsPastArea
  // (for the board's geometry) and writes no '/' anywhere.
  std::optional<uint32_t> root_dataptr;
  std::vector<File> files = default_files();

  static std::vector<File> default_files();
};

// A whole area as the options say. Throws std::invalid_argument for options that do not fit
// (a sector outside the area, index and data in one sector, a record number past the block,
// data that does not fit its sector, a bad path).
std::vector<uint8_t> valid_area(const AreaOptions& opts = {});
std::vector<uint8_t> erased_area(unsigned nsectors = kSectors, uint32_t sector_size = kSectorSize);

// What an area holds, found the way the firmware's probe looks: the first sector with the
// signature and role 0xAB, in it the first record n >= 1 of type 0xF2 whose data (inside the
// area) begins with '/'. Then the tree below the root.
struct Entry {
  std::string path;
  unsigned inode;
  bool directory;
  size_t size;  // contents of a file
};
struct Listing {
  std::optional<unsigned> index_sector;
  std::optional<unsigned> root_inode;
  std::vector<Entry> entries;         // the root first, then depth first
  std::vector<std::string> problems;  // records the walk could not follow
};
Listing list_area(const std::vector<uint8_t>& bytes, uint32_t sector_size = kSectorSize);

}  // namespace velmora::tiffs_image
