// The ST7558 driver: the reset line and the set-up message, and the flush of the damage box
// as page-and-column addressed runs of at most 16 data bytes.
#include "fb/fb_st7558.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "calypso/i2c.h"
#include "fb/font.h"
#include "hw/host/test_bus.h"
#include "i2c_messages.h"
#include "tests/unit/fb_fixture.h"

namespace velmora::fbtest {
namespace {

using test::I2cMessage;

// Runs the display driver against a recording bus and reads the log back as I2C messages. The
// initialisation test checks register writes and their order, while the table of boxes fixes the
// exact messages of a flush. The last test replays several flushes into Controller, whose memory
// must end up equal to the framebuffer's. The box and pixel memory come from the fixture, and a
// flush that sends something also empties the box, so each case sets it anew.
constexpr uint32_t CNTL_RST = 0xFFFFFD04;
constexpr uint8_t kLcd = 0x3C;

class St7558Test : public FbTest {
 protected:
  void SetUp() override {
    FbTest::SetUp();
    // Neighbouring bytes differ by 7 and neighbouring pages by 96 * 7 = 672, which is 160 modulo
    // 256, so data taken from the next column or page shows up.
    for (int i = 0; i < kMemBytes; i++) mem()[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  std::vector<I2cMessage> flush() {
    // Dropping earlier accesses makes the result the messages of this flush alone.
    bus.clear_log();
    fb_st7558_flush();
    return test::i2c_messages(bus);
  }
  hw::TestBus bus;
};

// The controller's picture memory as the messages leave it: commands select page and column,
// each data byte lands in the current column and moves it on.
struct Controller {
  // Nine pages cover the 65 rows, the last holding row 64 only. The contents, page and column
  // persist between apply() calls, so a partial flush lands on top of earlier ones.
  std::array<std::array<uint8_t, 102>, 9> ram{};
  unsigned page = 0, column = 0;

  void apply(const std::vector<I2cMessage>& msgs) {
    for (const auto& m : msgs) {
      ASSERT_EQ(m.device, kLcd);
      ASSERT_TRUE(m.address == 0x00 || m.address == 0x40) << m;
      // Address 0x40 marks picture data and 0x00 commands. Of the commands, 0x42 selects page 2
      // and 0x8A column 10; the rest are ignored.
      for (uint8_t b : m.data) {
        if (m.address == 0x40) {
          ASSERT_LT(column, 96u) << "data past the visible columns";
          ram[page][column++] = b;
        } else if ((b & 0xC0) == 0x40) {
          ASSERT_LE(b & 0x0F, 8) << "page command " << int(b);
          page = b & 0x0F;
        } else if (b & 0x80) {
          column = b & 0x7F;
        }
      }
    }
  }
};

TEST_F(St7558Test, InitReleasesTheResetLineThenSendsTheSetUpMessage) {
  // With all bits set beforehand, the expected 0xFB shows that bit 2 is cleared and the other bits
  // are kept.
  bus.set(CNTL_RST, 0xFF);
  fb_st7558_init();
  const auto& log = bus.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(bus.writes_to(CNTL_RST), (std::vector<uint32_t>{0xFB})) << "only the external line";
  // log.size() stands for "not found yet", so the loop keeps the first access to the I2C
  // registers, be it a read or a write.
  size_t reset_at = 0, first_i2c = log.size();
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].kind == hw::Access::WRITE && log[i].addr == CNTL_RST) reset_at = i;
    if (log[i].addr >= test::kI2cBase && log[i].addr < test::kI2cBase + 10 &&
        first_i2c == log.size())
      first_i2c = i;
  }
  EXPECT_LT(reset_at, first_i2c) << "the reset line is released before the bus is used";
  EXPECT_EQ(bus.writes_to(test::I2C_CONF_CLK_FUNC_REF), (std::vector<uint32_t>{0x15}));
  EXPECT_EQ(test::i2c_messages(bus),
            (std::vector<I2cMessage>{
                {kLcd, 0x00, {0x2E, 0x21, 0x12, 0xC0, 0x0B, 0x20, 0x11, 0x00, 0x0C, 0x40, 0x80}}}));
}

// A page's runs: column and byte count.
struct ColumnRun {
  int column, len;
};

// The box excludes x2 and y2, but last_page is included and equals y2 / 8. Rows 26 to 35 have y2 =
// 36 and end on page 4; y2 = 16 gives page 2 although row 15 is on page 1.
struct FlushCase {
  const char* what;
  Damage box;
  int first_page, last_page;
  std::vector<ColumnRun> runs;  // the same on every page
};

const std::vector<ColumnRun> kFullWidth = {{0, 16},  {16, 16}, {32, 16},
                                           {48, 16}, {64, 16}, {80, 16}};

const FlushCase kFlushCases[] = {
    {"full screen", {0, 0, 96, 65}, 0, 8, kFullWidth},
    {"one pixel's 2 x 2 damage", {10, 20, 12, 22}, 2, 2, {{10, 2}}},
    {"one character cell", {8, 26, 15, 36}, 3, 4, {{8, 7}}},
    {"rows up to 15 also send page 2", {0, 8, 5, 16}, 1, 2, {{0, 5}}},
    {"17 columns: a run of 16 and a run of 1", {3, 0, 20, 1}, 0, 0, {{3, 16}, {19, 1}}},
    {"exactly 32 columns: no empty run", {0, 0, 32, 8}, 0, 1, {{0, 16}, {16, 16}}},
    {"left column", {0, 0, 1, 65}, 0, 8, {{0, 1}}},
    {"bottom right corner", {90, 60, 96, 65}, 7, 8, {{90, 6}}},
    {"bottom row alone", {0, 64, 96, 65}, 8, 8, kFullWidth},
    {"right edge run after a full one", {79, 0, 96, 3}, 0, 0, {{79, 16}, {95, 1}}},
};

TEST_F(St7558Test, FlushSendsEachPageOfTheBoxAsAddressedRuns) {
  for (const auto& c : kFlushCases) {
    set_damage(c.box);
    std::vector<I2cMessage> want;
    for (int page = c.first_page; page <= c.last_page; page++) {
      for (const ColumnRun& r : c.runs) {
        want.push_back(
            {kLcd,
             0x00,
             {static_cast<uint8_t>(0x40 | page), static_cast<uint8_t>(0x80 | r.column)}});
        // The expected bytes come straight from pixel memory: page 2, column 10 starts at 2 * 96 +
        // 10 = 202. Each run is a command message followed by its data message.
        const uint8_t* p = mem() + page * kWidth + r.column;
        want.push_back({kLcd, 0x40, std::vector<uint8_t>(p, p + r.len)});
      }
    }
    EXPECT_EQ(flush(), want) << c.what;
    EXPECT_EQ(damage(), (Damage{0, 0, 0, 0})) << c.what;
  }
}

TEST_F(St7558Test, FlushOfAnEmptyBoxSendsNothingAndKeepsTheBox) {
  // No area at all, no width and no height: any one of these must keep the driver off the bus
  // entirely.
  for (Damage d : {Damage{0, 0, 0, 0}, Damage{5, 5, 5, 20}, Damage{5, 5, 20, 5}}) {
    set_damage(d);
    EXPECT_TRUE(flush().empty()) << d;
    EXPECT_TRUE(bus.log().empty()) << d;
    EXPECT_EQ(damage(), d);
  }
}

TEST_F(St7558Test, FlushesKeepTheControllerEqualToThePixelMemory) {
  Controller lcd;
  framebuffer->font = FB_FONT_HELVB14;
  fb_bw8_clear();
  lcd.apply(flush());
  framebuffer->cursor_x = 40;
  framebuffer->cursor_y = 30;
  fb_bw8_putstr("W", 50);  // one character: only its cell goes out
  // Has to be read before the flush, which resets the box; it is used in the failure text below.
  const Damage cell = damage();
  const auto msgs = flush();
  // Baseline 30 gives rows 18 to 33, so pages 2, 3 and 4 are sent with two messages each.
  EXPECT_LE(msgs.size(), 2u * 3);  // a 16-row cell spans at most three pages, one run each
  lcd.apply(msgs);
  // Row 64 is bit 0 of page 8, so this changes byte 8 * 96 + 95 = 863, the last one of the memory.
  fb_bw8_set_p(95, 64);  // the corner pixel, on the last page
  lcd.apply(flush());
  for (int page = 0; page < 9; page++) {
    for (int x = 0; x < kWidth; x++) {
      ASSERT_EQ(lcd.ram[page][x], mem()[page * kWidth + x])
          << "page " << page << " column " << x << " (cell " << cell << ")";
    }
  }
}

}  // namespace
}  // namespace velmora::fbtest
