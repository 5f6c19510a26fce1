// The key matrix through the bus: rows for single keys, two keys in one column, a key in
// column 5, the level interrupt line, keys at virtual times, the power key's own wire and the
// key names.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "emulator/memory_map.h"
#include "emulator/core/bus.h"
#include "emulator/devices/keypad.h"

namespace velmora::emu {
namespace {

// These tests drive the keypad through bus reads and writes, as firmware would. Both registers are
// active low: a 0 bit in the column register drives that column, and a 0 in the five row bits
// means a pressed key meets a driven column, so 0x1F is the idle value. The device recomputes its
// rows on key changes, on column writes and when scheduled key events fall due, and its interrupt
// line follows them. A fixture ties one scheduler, bus, wire and keypad together.
constexpr uint32_t kRow = kKeypadBlock.base + Keypad::KEYPAD_ROW_REG;
constexpr uint32_t kCol = kKeypadBlock.base + Keypad::KEYPAD_COL_REG;
constexpr unsigned kKeypadIrq = 8;

// Stands in for the interrupt controller: it keeps the current level and counts only
// inactive-to-active changes, so a repeated report of an active level adds nothing to `rises`.
struct Wire : IrqSink {
  bool active = false;
  int rises = 0;
  void set_level(unsigned, bool a) override {
    if (a && !active) rises++;
    active = a;
  }
};

class KeypadTest : public ::testing::Test {
 protected:
  // The body runs after every member is constructed, so `keypad` is complete when the bus maps it,
  // although it is declared last.
  KeypadTest() { bus.map(kKeypadBlock.base, kKeypadBlock.size, keypad); }
  uint16_t rows() { return uint16_t(bus.read(kRow, 2).value()); }
  void drive(uint16_t cols) { ASSERT_TRUE(bus.write(kCol, 2, cols)); }

  // Declaration order matters: the bus and keypad are built on `sched`, and the keypad's line on
  // `wire`, so both must come first.
  Scheduler sched;
  Bus bus{sched};
  Wire wire;
  Keypad keypad{sched, IrqLine(&wire, kKeypadIrq)};
};

TEST_F(KeypadTest, RowsReadZeroWhereAPressedKeyMeetsADrivenColumn) {
  using K = PhoneKey;
  struct Position {
    unsigned column, row;
  };
  struct Case {
    const char* what;
    std::vector<K> keys;
    std::vector<Position> positions;  // pressed by matrix position
    uint16_t cols;
    uint16_t rows;
  };
  // Read the values bit by bit. KEY_5 and KEY_0 sit at rows 1 and 3 of column 2: cols 0x1B (11011)
  // drives column 2 alone, and the rows read 0x1F - 0x02 - 0x08 = 0x15. Column 5 has no drive bit
  // among the low five and pulls its row low whatever is written, as 0xFF with row 2 giving 0x1B
  // shows.
  const Case cases[] = {
      {"nothing pressed, all driven", {}, {}, 0x00, 0x1F},
      {"KEY_5 (column 2, row 1), all driven", {K::KEY_5}, {}, 0x00, 0x1D},
      {"KEY_5, its column driven", {K::KEY_5}, {}, 0x1B, 0x1D},
      {"KEY_5, another column driven", {K::KEY_5}, {}, 0x1E, 0x1F},
      {"KEY_5, no column driven", {K::KEY_5}, {}, 0xFF, 0x1F},
      {"KEY_OK (column 0, row 0)", {K::KEY_OK}, {}, 0x1E, 0x1E},
      {"KEY_RIGHT_SB (column 1, row 4)", {K::KEY_RIGHT_SB}, {}, 0x1D, 0x0F},
      {"KEY_POWER (column 4, row 4)", {K::KEY_POWER}, {}, 0x0F, 0x0F},
      {"KEY_POWER, column 3 driven", {K::KEY_POWER}, {}, 0x17, 0x1F},
      {"two keys in column 2", {K::KEY_5, K::KEY_0}, {}, 0x1B, 0x15},
      {"two keys in column 2, column 1 driven", {K::KEY_5, K::KEY_0}, {}, 0x1D, 0x1F},
      {"keys in columns 2 and 3, column 3 driven", {K::KEY_5, K::KEY_1}, {}, 0x17, 0x1E},
      {"keys in columns 2 and 3, both driven", {K::KEY_5, K::KEY_1}, {}, 0x13, 0x1C},
      {"a key in column 5, no column driven", {}, {{5, 2}}, 0xFF, 0x1B},
      {"a key in column 5, column 0 driven", {}, {{5, 2}}, 0x1E, 0x1B},
      {"column 5 and KEY_UP (column 0, row 1)", {K::KEY_UP}, {{5, 2}}, 0x1E, 0x19},
      {"column 5 and KEY_UP, column 0 not driven", {K::KEY_UP}, {{5, 2}}, 0x1D, 0x1B},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scheduler, bus and keypad for each case, so that no key stays down into the next
    // one.
    Scheduler s;
    Bus b(s);
    Keypad k(s, {});
    b.map(kKeypadBlock.base, kKeypadBlock.size, k);
    // Keys go down before the columns are written, so the expected rows depend on the column write
    // taking effect on keys already held.
    for (K key : c.keys) k.press(key);
    for (auto p : c.positions) k.press_position(p.column, p.row);
    b.write(kCol, 2, c.cols);
    EXPECT_EQ(b.read(kRow, 2).value(), c.rows);
    EXPECT_EQ(b.read(kCol, 2).value(), c.cols) << "the column register reads back";
  }
}

TEST_F(KeypadTest, TheInterruptLineIsActiveWhileAnyRowReadsZero) {
  drive(0x00);
  EXPECT_FALSE(wire.active);
  keypad.press(PhoneKey::KEY_9);
  EXPECT_TRUE(wire.active);
  EXPECT_EQ(wire.rises, 1);
  drive(0xFF);
  EXPECT_FALSE(wire.active) << "no column driven: no row low";
  drive(0x1D);  // column 1: KEY_9's
  EXPECT_TRUE(wire.active);
  // KEY_3 goes down before KEY_9 comes up, both in driven column 1, so the line never drops and no
  // rise is counted.
  keypad.press(PhoneKey::KEY_3);
  keypad.release(PhoneKey::KEY_9);
  EXPECT_TRUE(wire.active) << "KEY_3 holds row 0 low";
  keypad.release(PhoneKey::KEY_3);
  EXPECT_FALSE(wire.active);
  keypad.press_position(5, 0);
  drive(0xFF);
  EXPECT_TRUE(wire.active) << "column 5 pulls its row low by itself";
  keypad.release_position(5, 0);
  EXPECT_FALSE(wire.active);
  // The three rises are the KEY_9 press, column 1 driven again, and the column 5 press.
  EXPECT_EQ(wire.rises, 3);
}

TEST_F(KeypadTest, KeysGoDownAndUpAtTheirVirtualTimes) {
  keypad.press_at(10_ms, PhoneKey::KEY_STAR);
  keypad.release_at(70_ms, PhoneKey::KEY_STAR);
  keypad.press_at(70_ms, PhoneKey::KEY_HASH);
  // One cycle before the press is due, running the scheduler must change nothing.
  sched.set_now(10_ms - 1);
  sched.run_due();
  EXPECT_EQ(rows(), 0x1F);
  sched.set_now(10_ms);
  EXPECT_EQ(rows(), 0x17) << "KEY_STAR: row 3; the bus brings time up to date";
  // The release of KEY_STAR and the press of KEY_HASH are both due now. They share row 3, so the
  // row value can't tell them apart and the `pressed` checks below have to.
  sched.set_now(70_ms);
  EXPECT_EQ(rows(), 0x17) << "KEY_HASH: row 3 as well, column 1";
  EXPECT_FALSE(keypad.pressed(PhoneKey::KEY_STAR));
  EXPECT_TRUE(keypad.pressed(PhoneKey::KEY_HASH));
  // Virtual time already stands at 70 ms, so an event at 69 ms lies in the past and is refused.
  EXPECT_THROW(keypad.press_at(69_ms, PhoneKey::KEY_1), std::invalid_argument);
}

TEST_F(KeypadTest, ThePowerKeyAlsoGoesToItsOwnWire) {
  std::vector<bool> seen;
  keypad.on_power_key([&](bool down) { seen.push_back(down); });
  keypad.press(PhoneKey::KEY_1);
  keypad.press(PhoneKey::KEY_POWER);
  keypad.press(PhoneKey::KEY_POWER);
  keypad.release(PhoneKey::KEY_1);
  keypad.release(PhoneKey::KEY_POWER);
  // KEY_1 never reaches the callback, and the second press of a key already down is not reported
  // again, which leaves one down and one up.
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(KeypadTest, KeysAreNamedAsTheFirmwaresKeyCodesAtTheBoardsMatrixBits) {
  // Each name maps to its key code and its matrix bit, which is column * 5 + row: KEY_5 at column
  // 2, row 1 gives 11, and KEY_POWER at column 4, row 4 gives 24.
  const std::map<std::string, std::pair<unsigned, unsigned>> expected = {
      {"KEY_0", {0, 13}},     {"KEY_1", {1, 15}},        {"KEY_2", {2, 10}},
      {"KEY_3", {3, 5}},      {"KEY_4", {4, 16}},        {"KEY_5", {5, 11}},
      {"KEY_6", {6, 6}},      {"KEY_7", {7, 17}},        {"KEY_8", {8, 12}},
      {"KEY_9", {9, 7}},      {"KEY_STAR", {10, 18}},    {"KEY_HASH", {11, 8}},
      {"KEY_MENU", {12, 14}}, {"KEY_LEFT_SB", {13, 19}}, {"KEY_RIGHT_SB", {14, 9}},
      {"KEY_UP", {15, 1}},    {"KEY_DOWN", {16, 2}},     {"KEY_LEFT", {17, 3}},
      {"KEY_RIGHT", {18, 4}}, {"KEY_OK", {19, 0}},       {"KEY_POWER", {20, 24}},
  };
  for (const auto& [name, code_bit] : expected) {
    auto key = phone_key(name);
    ASSERT_TRUE(key.has_value()) << name;
    EXPECT_EQ(unsigned(*key), code_bit.first) << name;
    EXPECT_EQ(matrix_bit(*key), code_bit.second) << name;
    EXPECT_EQ(key_name(*key), name);
  }
  for (const char* bad : {"KEY_MINUS", "KEY_CAMERA", "key_5", "5", ""})
    EXPECT_FALSE(phone_key(bad).has_value()) << bad;
}

TEST_F(KeypadTest, EveryOffsetAndWidthOfTheBlockHasADefinedAnswer) {
  for (uint32_t off = 0; off < kKeypadBlock.size; off++) {
    for (unsigned width : {1u, 2u, 4u}) {
      // Only 16-bit accesses at offsets 0 and 2 are answered; bytes, words, odd offsets and
      // accesses running past the block's end must be refused.
      bool reg = width == 2 && (off == 0 || off == 2);
      EXPECT_EQ(bus.read(kKeypadBlock.base + off, width).has_value(), reg) << off << "/" << width;
      EXPECT_EQ(bus.write(kKeypadBlock.base + off, width, 0x1234), reg) << off << "/" << width;
    }
  }
  EXPECT_EQ(rows(), 0x1F) << "a write to the rows is ignored";
}

}  // namespace
}  // namespace velmora::emu
