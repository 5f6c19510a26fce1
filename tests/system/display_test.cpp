// The phone's display on the virtual board: the start screen on the glass, the LCD's set-up
// message, the traffic of a full flush and of a battery-line refresh on the I2C wires, and a
// corrupt or hostile flash file system area that leaves the phone drawing as always.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/system/boot_support.h"
#include "tests/system/glass_support.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora::emu {
namespace {

using namespace test;

constexpr const char* kStartScreen = "tests/unit/data/start_screen.pbm";
constexpr uint32_t kI2c = 0xFFFE2800;

struct Message {
  uint8_t device, address;
  std::vector<uint8_t> data;
};

// The write messages the firmware started, decoded from the I2C master's register log.
std::vector<Message> messages(const Board& board) {
  std::vector<Message> out;
  Message m{};
  for (const Access& a : board.access_log("i2c")) {
    if (!a.write) continue;
    const auto v = static_cast<uint8_t>(a.value);
    switch (a.address - kI2c) {
      case 0:
        m.device = v;
        break;
      case 1:
        m.address = v;
        break;
      case 2:
        m.data.push_back(v);
        break;
      case 4:
        if (v & 0x04) {
          out.push_back(m);
          m.data.clear();
        }
        break;
    }
  }
  return out;
}

// The firmware's own pixel memory, as the glass would show it.
Glass pixel_memory(const Board& board) {
  const auto mem = board.machine().read_bytes(board.symbol("velmora::fb_st7558_mem"), 864);
  Glass g;
  for (int y = 0; y < Glass::kHeight; y++)
    for (int x = 0; x < Glass::kWidth; x++) g.set(x, y, (mem[(y / 8) * 96 + x] >> (y % 8)) & 1);
  return g;
}

// Checks that msgs, from index `from` on, are the pages first..last of a flush of the columns
// x1..x2 (exclusive), each page as runs of at most 16 bytes behind their page and column.
void expect_flush(const std::vector<Message>& msgs, size_t from, int first, int last, int x1,
                  int x2, const std::string& what) {
  size_t i = from;
  for (int page = first; page <= last; page++) {
    for (int x = x1; x < x2; x += 16) {
      ASSERT_LT(i + 1, msgs.size()) << what << ": page " << page << " column " << x;
      EXPECT_EQ(msgs[i].device, 0x3C);
      EXPECT_EQ(msgs[i].address, 0x00) << what;
      EXPECT_EQ(msgs[i].data, bytes({0x40 | page, 0x80 | x})) << what;
      EXPECT_EQ(msgs[i + 1].address, 0x40) << what;
      EXPECT_EQ(msgs[i + 1].data.size(), size_t(std::min(16, x2 - x))) << what;
      i += 2;
    }
  }
  EXPECT_EQ(i, msgs.size()) << what << ": messages beyond the flush";
}

TEST(Display, StartsWithOneSetUpMessageThenTheWholeStartScreen) {
  Board board(firmware_image());
  board.record("i2c");
  ASSERT_TRUE(boot(board)) << board.stop_report().text();

  const auto& log = board.access_log("i2c");
  ASSERT_GE(log.size(), 4u);
  const uint32_t init[][2] = {{4, 0x01}, {6, 0x00}, {7, 0x15}, {4, 0x02}};
  for (int i = 0; i < 4; i++) {
    EXPECT_TRUE(log[i].write);
    EXPECT_EQ(log[i].address, kI2c + init[i][0]) << i;
    EXPECT_EQ(log[i].value, init[i][1]) << i;
  }
  const auto msgs = messages(board);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].device, 0x3C);
  EXPECT_EQ(msgs[0].address, 0x00);
  EXPECT_EQ(msgs[0].data,
            bytes({0x2E, 0x21, 0x12, 0xC0, 0x0B, 0x20, 0x11, 0x00, 0x0C, 0x40, 0x80}));
  expect_flush(msgs, 1, 0, 8, 0, 96, "start screen");  // 54 runs: the clear damaged all

  EXPECT_EQ(board.lcd().mode(), St7558::DisplayMode::Normal);
  EXPECT_FALSE(board.lcd().extended());
  EXPECT_TRUE(glass_matches(board.glass(), kStartScreen));
}

TEST(Display, ARefreshOfTheBatteryLinesSendsOnlyTheirPages) {
  Board board(firmware_image());
  ASSERT_TRUE(boot(board));
  board.record("i2c");
  // The three lines are rows 34 to 57 from column 8 to the right edge: pages 4 to 7.
  ASSERT_TRUE(board.run_until([&] { return messages(board).size() >= 48; }, 300_ms));
  ASSERT_TRUE(board.run_for(20_ms));  // the refresh has ended; the next is 100 ms away
  expect_flush(messages(board), 0, 4, 7, 8, 96, "battery lines");

  const Glass glass = board.glass();
  EXPECT_TRUE(glass == pixel_memory(board)) << glass_diff(pixel_memory(board), glass);
  // Above and below the lines the start screen stands as it was.
  const Glass start = Glass::from_pbm([] {
    std::ifstream in(source_path(kStartScreen));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }());
  for (int y = 0; y < Glass::kHeight; y++) {
    if (y >= 34 && y <= 57) continue;
    for (int x = 0; x < Glass::kWidth; x++)
      ASSERT_EQ(glass.at(x, y), start.at(x, y)) << x << ", " << y;
  }
}

int battery_line_mv(const Board& board) {
  return static_cast<int>(board.read32(board.symbol("velmora::battery_info") + 8));  // bat_volt_mV
}

// The battery line is redrawn from each measurement: after the first one (5 s after start-up)
// the glass shows the model's voltage, and after a change of the battery the next measurement
// changes that line and nothing else.
TEST(Display, TheBatteryLineFollowsTheBatteryVoltage) {
  BoardOptions opts;
  opts.battery_mv = 3650;
  Board board(firmware_image(), opts);
  ASSERT_TRUE(boot(board));
  ASSERT_TRUE(board.run_until([&] { return battery_line_mv(board) != 0; }, 6_s));
  EXPECT_EQ(battery_line_mv(board), 3650);
  ASSERT_TRUE(board.run_for(200_ms));  // the next refresh of the lines
  const Glass before = board.glass();
  EXPECT_TRUE(glass_matches(before, "tests/system/data/battery_3650mV.pbm"));
  EXPECT_TRUE(before == pixel_memory(board));

  board.set_battery_mv(3900);
  ASSERT_TRUE(board.run_until([&] { return battery_line_mv(board) != 3650; }, 6_s));
  EXPECT_NEAR(battery_line_mv(board), 3900, 8);
  ASSERT_TRUE(board.run_for(200_ms));
  const Glass after = board.glass();
  EXPECT_TRUE(glass_matches(after, "tests/system/data/battery_3900mV.pbm"));
  int changed = 0;
  for (int y = 0; y < Glass::kHeight; y++) {
    for (int x = 0; x < Glass::kWidth; x++) {
      if (before.at(x, y) == after.at(x, y)) continue;
      changed++;
      EXPECT_TRUE(y >= 34 && y <= 41 && x >= 8) << "pixel " << x << ", " << y << " changed";
    }
  }
  EXPECT_GT(changed, 0) << "the battery line did not change";
}

// Whatever the flash file system area holds, the phone starts, shows its start screen and
// keeps refreshing the battery lines.
TEST(Display, ACorruptOrHostileFlashAreaLeavesThePhoneDrawing) {
  std::mt19937 rng(7);
  for (int round = 0; round < 3; round++) {
    tiffs_image::Area area;
    for (auto& b : area.bytes()) b = static_cast<uint8_t>(round == 0 ? 0x00 : rng());
    for (unsigned i = 0; i < 6; i += round + 1) area.sign(i);
    for (unsigned n = 1; n < 512 && round == 2; n++)
      area.inode(0, n, tiffs_image::Inode::directory(rng()));
    BoardOptions opts;
    opts.tiffs = TiffsArea::of(area.bytes());
    Board board(firmware_image(), opts);
    ASSERT_TRUE(boot(board)) << "round " << round << ": " << board.stop_report().text();
    EXPECT_TRUE(glass_matches(board.glass(), kStartScreen)) << "round " << round;
    board.record("i2c");
    ASSERT_TRUE(board.run_for(300_ms)) << board.stop_report().text();
    EXPECT_GE(messages(board).size(), 48u) << "round " << round;
    EXPECT_TRUE(board.glass() == pixel_memory(board)) << "round " << round;
  }
}

}  // namespace
}  // namespace velmora::emu
