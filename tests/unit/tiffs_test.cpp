// The flash file system probe over crafted areas: which sector is the active index block,
// which record is the root directory, what is printed, what the globals hold afterwards, and
// that records pointing anywhere never make the probe read outside the area.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "calypso_console_capture.h"
#include "hw/host/test_bus.h"
#include "tiffs/globals.h"
#include "tiffs/init.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora {
namespace {

using tiffs_image::Area;
using tiffs_image::AreaOptions;
using tiffs_image::Inode;
using tiffs_image::RootKind;
using tiffs_image::valid_area;

// An area from the builder's options, as a byte-level Area.
Area area_of(const AreaOptions& o) {
  Area a;
  a.bytes() = valid_area(o);
  return a;
}

Inode record(uint8_t type, uint32_t dataptr) {
  Inode i;
  i.type = type;
  i.dataptr = dataptr;
  return i;
}

constexpr uint32_t kBase = 0x1F0000;
const std::string kHeader =
    "Looking for TIFFS (TI Flash File System) header at 0x1f0000, 6 sectors of 0x2000 bytes\n";
const std::string kNoIndex = "TIFFS error: no active index block found\n";
const std::string kNoRoot = "TIFFS error: no root inode found\n";

std::string found(uint32_t index_addr, const char* ino) {
  char line[64];
  std::snprintf(line, sizeof line, "Found TIFFS active index block at 0x%x\n", index_addr);
  return kHeader + line + (ino ? std::string("Found TIFFS root inode at #") + ino + "\n" : kNoRoot);
}

struct Probe {
  int result;
  std::string text;
};

// Runs the probe over the area mapped at the board's base, alone in the map unless the test
// maps neighbours itself.
Probe probe(hw::TestBus& bus, Area& area, unsigned nsectors = 6) {
  tiffs_base_addr = tiffs_sector_size = tiffs_nsectors = 0;
  tiffs_active_index = nullptr;
  tiffs_root_ino = tiffs_init_done = 0;
  bus.map(kBase, area.bytes().data(), static_cast<uint32_t>(area.bytes().size()));
  test::ConsoleCapture console(bus);
  const int rc = tiffs_init(kBase, area.sector_size(), nsectors);
  return {rc, console.text()};
}

struct Case {
  const char* what;
  std::function<Area()> build;
  int index_sector;  // -1: no active index block
  int root_ino;      // 0: no root inode
  const char* ino_text;
};

AreaOptions options(unsigned index_sector, unsigned root_inode, RootKind root = RootKind::Valid) {
  AreaOptions o;
  o.index_sector = index_sector;
  o.data_sector = index_sector == 0 ? 1 : 0;
  o.root_inode = root_inode;
  o.root = root;
  return o;
}

const Case kCases[] = {
    {"valid", [] { return area_of({}); }, 1, 1, "1"},
    {"erased", [] { return Area(); }, -1, 0, nullptr},
    {"active block in the first sector", [] { return area_of(options(0, 2)); }, 0, 2, "2"},
    {"active block in the last sector", [] { return area_of(options(5, 3)); }, 5, 3, "3"},
    {"a signed sector that is not the active index is skipped",
     [] {
       Area a = area_of(options(2, 7));
       a.sign(1, tiffs_image::kDataBlock);
       a.inode(1, 1, Inode::directory(0x300));
       a.data(0x300, "/");
       return a;
     },
     2, 7, "7"},
    {"of two active blocks the lower one wins",
     [] {
       Area a = area_of(options(4, 0x21));
       a.sign(1);
       a.inode(1, 0x1A, Inode::directory(0x2F0));
       a.data(0x2F0, "/");
       return a;
     },
     1, 0x1A, "1a"},
    {"signature with one byte wrong",
     [] {
       Area a = area_of({});
       a.sector(1)[5] = 0x03;
       return a;
     },
     -1, 0, nullptr},
    {"no root record", [] { return area_of(options(3, 1, RootKind::Missing)); }, 3, 0, nullptr},
    {"a directory not named '/'", [] { return area_of(options(2, 4, RootKind::NameNotSlash)); }, 2,
     0, nullptr},
    {"other types whose data starts with '/'",
     [] {
       Area a;
       a.sign(3);
       a.inode(3, 1, record(tiffs_image::kTypeFile, 0x100));
       a.inode(3, 2, record(0x00, 0x100));
       a.inode(3, 3, record(0xFF, 0x100));
       a.data(0x100, "/etc");
       return a;
     },
     3, 0, nullptr},
    {"the first root record wins",
     [] {
       Area a = area_of(options(0, 9));
       a.inode(0, 5, Inode::directory(0x300));
       a.data(0x300, "/");
       return a;
     },
     0, 5, "5"},
    {"the last record of the block is examined",
     [] {
       Area a;
       a.sign(0);
       a.inode(0, 511, Inode::directory(0x200));
       a.data(0x200, "/");
       return a;
     },
     0, 511, "1ff"},
    {"the record after the block is not",
     [] {
       Area a;
       a.sign(0);
       a.inode(1, 0, Inode::directory(0x200));  // record 512, in the next sector
       a.data(0x200, "/");
       return a;
     },
     0, 0, nullptr},
    {"a name in the area's very last unit",
     [] {
       Area a;
       a.sign(0);
       a.inode(0, 1, Inode::directory(tiffs_image::kUnitsPastArea - 1));
       a.data(tiffs_image::kUnitsPastArea - 1, "/");
       return a;
     },
     0, 1, "1"},
};

TEST(TiffsProbe, FindsTheActiveIndexAndTheRootInodeOrSaysWhatIsMissing) {
  for (const auto& c : kCases) {
    hw::TestBus bus;
    Area area = c.build();
    const Probe p = probe(bus, area);
    const uint32_t index_addr = kBase + c.index_sector * 0x2000;
    const std::string want =
        c.index_sector < 0 ? kHeader + kNoIndex : found(index_addr, c.ino_text);
    EXPECT_EQ(p.text, want) << c.what;
    EXPECT_EQ(p.result, c.root_ino ? 0 : -1) << c.what;

    EXPECT_EQ(tiffs_base_addr, kBase) << c.what;
    EXPECT_EQ(tiffs_sector_size, 0x2000u) << c.what;
    EXPECT_EQ(tiffs_nsectors, 6u) << c.what;
    const void* index = c.index_sector < 0 ? nullptr : area.sector(c.index_sector);
    EXPECT_EQ(tiffs_active_index, index) << c.what;
    EXPECT_EQ(tiffs_root_ino, c.root_ino) << c.what;
    EXPECT_EQ(tiffs_init_done, c.root_ino ? 1 : 0) << c.what;
  }
}

TEST(TiffsProbe, WithoutSectorsPrintsTheHeaderAndFindsNothing) {
  hw::TestBus bus;
  Area area = area_of({});
  const Probe p = probe(bus, area, 0);
  EXPECT_EQ(p.result, -1);
  EXPECT_EQ(p.text,
            "Looking for TIFFS (TI Flash File System) header at 0x1f0000, 0 sectors of 0x2000 "
            "bytes\n" +
                kNoIndex);
  EXPECT_EQ(tiffs_active_index, nullptr);
}

// Flash right before and after the area is full of '/': a name read outside the area would
// be taken for the root's (and a read outside everything mapped stops the test).
TEST(TiffsProbe, RecordsPointingOutsideTheAreaDoNotMatch) {
  constexpr uint32_t kUnits = tiffs_image::kUnitsPastArea;
  const uint32_t outside[] = {
      kUnits,                   // the first unit past the end
      kUnits + 0x100,           // the neighbour's flash
      0x0FFFF000,               // 16 x dataptr wraps to just below the base
      0x10000000 - kBase / 16,  // ... to address 0
      0xFFFFFFFF,
  };
  std::vector<uint8_t> below(0x10000, '/'), after(0x4000, '/'), low(0x100, '/');
  for (uint32_t dataptr : outside) {
    hw::TestBus bus;
    bus.map(kBase - below.size(), below.data(), static_cast<uint32_t>(below.size()));
    bus.map(kBase + 6 * 0x2000, after.data(), static_cast<uint32_t>(after.size()));
    bus.map(0, low.data(), static_cast<uint32_t>(low.size()));
    AreaOptions o = options(0, 1, RootKind::DataOutside);
    o.root_dataptr = dataptr;
    Area area = area_of(o);
    const Probe p = probe(bus, area);
    EXPECT_EQ(p.result, -1) << std::hex << dataptr;
    EXPECT_EQ(p.text, found(kBase, nullptr)) << std::hex << dataptr;
    EXPECT_EQ(tiffs_init_done, 0);
  }
}

}  // namespace
}  // namespace velmora
