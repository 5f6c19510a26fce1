// The flash file system probe at start-up, over the area the phone's flash holds: its lines
// on the console, what it leaves in its globals, and a corrupt or hostile area that leaves
// the phone starting up as always.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/system/boot_support.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora::emu {
namespace {

using namespace test;
using tiffs_image::Area;
using tiffs_image::AreaOptions;
using tiffs_image::Inode;
using tiffs_image::RootKind;

constexpr uint32_t kBase = tiffs_image::kAreaBase;
const std::string kHeader =
    "Looking for TIFFS (TI Flash File System) header at 0x1f0000, 6 sectors of 0x2000 bytes\n";

struct ProbeRun {
  std::string text;  // the start-up text before the banner
  uint32_t init_done, root_ino, active_index;
};

// Boots with the area (and flash around it as given) and keeps what the probe left.
ProbeRun boot_with(TiffsArea area,
                   const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& around = {}) {
  BoardOptions opts;
  opts.tiffs = std::move(area);
  Board board(firmware_image(), opts);
  for (const auto& [addr, bytes] : around) board.machine().load_flash(addr, bytes);
  EXPECT_TRUE(boot(board)) << board.stop_report().text() << "\n" << board.console_text();
  const std::string text = board.console_text();
  return {text.substr(0, text.find("\n\nVelmora Hello World")),
          board.read_symbol32("velmora::tiffs_init_done"),
          board.read_symbol32("velmora::tiffs_root_ino"),
          board.read_symbol32("velmora::tiffs_active_index")};
}

ProbeRun boot_with(const AreaOptions& o) { return boot_with(TiffsArea::of(valid_area(o))); }

// The probe's lines are the last thing board initialisation prints.
void expect_probe_lines(const ProbeRun& run, const std::string& lines) {
  const auto at = run.text.find(kHeader);
  ASSERT_NE(at, std::string::npos) << run.text;
  EXPECT_EQ(run.text.substr(at), kHeader + lines);
}

TEST(FlashFileSystem, TheBoardsOwnAreaIsFoundAndRecorded) {
  const ProbeRun run = boot_with(TiffsArea::valid());
  expect_probe_lines(run,
                     "Found TIFFS active index block at 0x1f2000\n"
                     "Found TIFFS root inode at #1\n");
  EXPECT_EQ(run.init_done, 1u);
  EXPECT_EQ(run.root_ino, 1u);
  EXPECT_EQ(run.active_index, 0x1F2000u);
}

TEST(FlashFileSystem, AnAreaWithItsIndexAndRootElsewhereIsFoundThere) {
  AreaOptions o;
  o.index_sector = 4;
  o.second_index_sector = 5;  // the lower of two active blocks wins
  o.root_inode = 0x13;
  const ProbeRun run = boot_with(o);
  expect_probe_lines(run,
                     "Found TIFFS active index block at 0x1f8000\n"
                     "Found TIFFS root inode at #13\n");
  EXPECT_EQ(run.root_ino, 0x13u);
  EXPECT_EQ(run.active_index, 0x1F8000u);
}

TEST(FlashFileSystem, AnErasedAreaHasNoActiveIndexBlock) {
  const ProbeRun run = boot_with(TiffsArea::erased());
  expect_probe_lines(run, "TIFFS error: no active index block found\n");
  EXPECT_EQ(run.init_done, 0u);
  EXPECT_EQ(run.active_index, 0u);
}

TEST(FlashFileSystem, AnAreaWithoutARootDirectoryIsReportedSo) {
  for (RootKind kind : {RootKind::Missing, RootKind::NameNotSlash}) {
    AreaOptions o;
    o.root = kind;
    const ProbeRun run = boot_with(o);
    expect_probe_lines(run,
                       "Found TIFFS active index block at 0x1f2000\n"
                       "TIFFS error: no root inode found\n");
    EXPECT_EQ(run.init_done, 0u);
    EXPECT_EQ(run.active_index, 0x1F2000u);
  }
}

// The flash next to the area (after it, and below it through a wrapped pointer) holds '/'
// where the records point: none of it may be taken for the root's name.
TEST(FlashFileSystem, RecordsPointingOutsideTheAreaFindNoRoot) {
  constexpr uint32_t kPastEnd = tiffs_image::kUnitsPastArea;
  Area area;
  area.sign(0);
  area.inode(0, 1, Inode::directory(kPastEnd));
  area.inode(0, 2, Inode::directory(kPastEnd + 0x200));
  area.inode(0, 3, Inode::directory(0x0FFFF000));  // 16 x that wraps to 0x1E0000
  area.inode(0, 4, Inode::directory(0xFFFFFFFF));
  const std::vector<uint8_t> slash(0x2000, '/');
  const uint32_t end = kBase + tiffs_image::kAreaSize;
  const ProbeRun run = boot_with(TiffsArea::of(area.bytes()),
                                 {{end, slash}, {end + 0x2000, slash}, {0x1E0000, slash}});
  expect_probe_lines(run,
                     "Found TIFFS active index block at 0x1f0000\n"
                     "TIFFS error: no root inode found\n");
  EXPECT_EQ(run.init_done, 0u);

  AreaOptions o;
  o.root = RootKind::DataOutside;
  expect_probe_lines(boot_with(o),
                     "Found TIFFS active index block at 0x1f2000\n"
                     "TIFFS error: no root inode found\n");
}

// Random bytes, with signatures planted so the record search runs over them: whatever the
// probe decides, it finishes and the phone starts up as always.
TEST(FlashFileSystem, AHostileAreaLeavesThePhoneStartingUp) {
  std::mt19937 rng(10);
  for (int round = 0; round < 4; round++) {
    Area area;
    for (auto& b : area.bytes()) b = static_cast<uint8_t>(rng());
    for (unsigned i = round % 2; i < 6; i += 2) area.sign(i);
    for (unsigned n = 1; n < 512; n += 7) area.inode(round % 2, n, Inode::directory(rng()));
    const ProbeRun run = boot_with(TiffsArea::of(area.bytes()));
    const auto at = run.text.find(kHeader);
    ASSERT_NE(at, std::string::npos) << "round " << round;
    EXPECT_NE(run.text.find("Found TIFFS active index block at 0x1f", at), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::emu
