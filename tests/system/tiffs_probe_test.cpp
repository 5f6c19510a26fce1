// The flash file system probe at start-up, over the area the phone's flash holds: its lines
// on the console, what it leaves in its globals, and a corrupt or hostile area that leaves
// the phone starting up as always.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/system/boot_support.h"
#include "tests/unit/tiffs_area.h"

namespace velmora::emu {
namespace {

using namespace test;
using velmora::test::TiffsArea;

constexpr uint32_t kBase = 0x1F0000;
constexpr uint32_t kAreaSize = 6 * 0x2000;
const std::string kHeader =
    "Looking for TIFFS (TI Flash File System) header at 0x1f0000, 6 sectors of 0x2000 bytes\n";

struct ProbeRun {
  std::string text;  // the start-up text before the banner
  uint32_t init_done, root_ino, active_index;
};

ProbeRun boot_with(const TiffsArea* area,
                   const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& around = {}) {
  BoardOptions opts;
  opts.tiffs = emu::TiffsArea::erased();  // the board's own valid area would be found
  Board board(firmware_image(), opts);
  if (area) board.machine().load_flash(kBase, area->bytes);
  for (const auto& [addr, bytes] : around) board.machine().load_flash(addr, bytes);
  EXPECT_TRUE(boot(board)) << board.stop_report().text() << "\n" << board.console_text();
  const std::string text = board.console_text();
  return {text.substr(0, text.find("\n\nVelmora Hello World")),
          board.read_symbol32("velmora::tiffs_init_done"),
          board.read_symbol32("velmora::tiffs_root_ino"),
          board.read_symbol32("velmora::tiffs_active_index")};
}

// The probe's lines are the last thing board initialisation prints.
void expect_probe_lines(const ProbeRun& run, const std::string& lines) {
  const auto at = run.text.find(kHeader);
  ASSERT_NE(at, std::string::npos) << run.text;
  EXPECT_EQ(run.text.substr(at), kHeader + lines);
}

TEST(FlashFileSystem, AValidAreaIsFoundAndRecorded) {
  const TiffsArea area = TiffsArea::valid(2, 0x13);
  const ProbeRun run = boot_with(&area);
  expect_probe_lines(run,
                     "Found TIFFS active index block at 0x1f4000\n"
                     "Found TIFFS root inode at #13\n");
  EXPECT_EQ(run.init_done, 1u);
  EXPECT_EQ(run.root_ino, 0x13u);
  EXPECT_EQ(run.active_index, 0x1F4000u);
}

TEST(FlashFileSystem, AnErasedAreaHasNoActiveIndexBlock) {
  const ProbeRun run = boot_with(nullptr);
  expect_probe_lines(run, "TIFFS error: no active index block found\n");
  EXPECT_EQ(run.init_done, 0u);
  EXPECT_EQ(run.active_index, 0u);
}

TEST(FlashFileSystem, AnAreaWithoutARootDirectoryIsReportedSo) {
  TiffsArea area;
  area.sign(0, 0x4A);  // a data sector
  area.sign(1);
  area.inode(1, 1, 0xE1, 0x10);  // a file named "/x"
  area.data(0x10, "/x");
  area.inode(1, 2, TiffsArea::kDirectory, 0x20);  // a directory not named "/"
  area.data(0x20, "gsm");
  const ProbeRun run = boot_with(&area);
  expect_probe_lines(run,
                     "Found TIFFS active index block at 0x1f2000\n"
                     "TIFFS error: no root inode found\n");
  EXPECT_EQ(run.init_done, 0u);
  EXPECT_EQ(run.active_index, 0x1F2000u);
}

// The flash next to the area (below it, after it, and at address 0's neighbourhood through a
// wrapped pointer) holds '/' where the records point: none of it may be taken for the root.
TEST(FlashFileSystem, RecordsPointingOutsideTheAreaFindNoRoot) {
  TiffsArea area;
  area.sign(0);
  const uint32_t past_end = kAreaSize / 16;
  area.inode(0, 1, TiffsArea::kDirectory, past_end);
  area.inode(0, 2, TiffsArea::kDirectory, past_end + 0x200);
  area.inode(0, 3, TiffsArea::kDirectory, 0x0FFFF000);  // 16 x that wraps to 0x1E0000
  area.inode(0, 4, TiffsArea::kDirectory, 0xFFFFFFFF);
  const std::vector<uint8_t> slash(0x2000, '/');
  const ProbeRun run = boot_with(
      &area, {{kBase + kAreaSize, slash}, {kBase + kAreaSize + 0x2000, slash}, {0x1E0000, slash}});
  expect_probe_lines(run,
                     "Found TIFFS active index block at 0x1f0000\n"
                     "TIFFS error: no root inode found\n");
  EXPECT_EQ(run.init_done, 0u);
}

// Random bytes, with signatures planted so the record search runs over them: whatever the
// probe decides, it finishes and the phone starts up as always.
TEST(FlashFileSystem, AHostileAreaLeavesThePhoneStartingUp) {
  std::mt19937 rng(10);
  for (int round = 0; round < 4; round++) {
    TiffsArea area;
    for (auto& b : area.bytes) b = static_cast<uint8_t>(rng());
    for (unsigned i = round % 2; i < 6; i += 2) area.sign(i);
    for (unsigned n = 1; n < 512; n += 7) area.inode(round % 2, n, TiffsArea::kDirectory, rng());
    const ProbeRun run = boot_with(&area);
    const auto at = run.text.find(kHeader);
    ASSERT_NE(at, std::string::npos) << "round " << round;
    EXPECT_NE(run.text.find("Found TIFFS active index block at 0x1f", at), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::emu
