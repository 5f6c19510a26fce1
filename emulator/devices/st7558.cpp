// emulator/devices/st7558.cpp
#include "emulator/devices/st7558.h"

namespace velmora::emu {
namespace {

// Decodes the bytes of I2C messages into display memory and draws the glass from it. receive() is
// a small state machine on expect_: a control byte decides whether what follows goes to command()
// or data(). Commands move the page and column that data() writes at, and glass() combines the
// memory with the display mode. Page, column and instruction set carry over from one message to
// the next.
constexpr uint8_t kContinuation = 0x80;  // control byte: only the next byte is of this kind
constexpr uint8_t kDataSelect = 0x40;    // control byte: display data, not commands

}  // namespace

// Reset here as well as in stop(), so a message begun without a stop before it still opens with a
// control byte.
void St7558::start() { expect_ = Expect::Control; }

void St7558::stop() { expect_ = Expect::Control; }

void St7558::receive(uint8_t byte) {
  switch (expect_) {
    case Expect::Control: {
      bool data_select = byte & kDataSelect;
      // With H = 0, the bytes 80 42 40 FF select page 2 by a single command, then write FF as
      // data, as would be every byte after it.
      if (byte & kContinuation)
        expect_ = data_select ? Expect::OneData : Expect::OneCommand;
      else
        expect_ = data_select ? Expect::Data : Expect::Commands;
      return;
    }
    case Expect::Commands:
      command(byte);
      return;
    case Expect::Data:
      data(byte);
      return;
    case Expect::OneCommand:
      command(byte);
      expect_ = Expect::Control;
      return;
    case Expect::OneData:
      data(byte);
      expect_ = Expect::Control;
      return;
  }
}

void St7558::command(uint8_t c) {
  commands_++;
  // Tested before the extended_ return below, or H could never be cleared again.
  if ((c & 0xF8) == 0x20) {  // function set, in either instruction set
    extended_ = c & 0x01;
    return;
  }
  if (extended_) return;
  if (c & 0x80) {
    // The range checks keep the indexes into ram_ valid: 0xE5 selects column 101, while 0xE6
    // leaves the column alone.
    if ((c & 0x7F) < kColumns) column_ = c & 0x7F;
  } else if ((c & 0xC0) == 0x40) {
    if ((c & 0x3F) < kPages) page_ = c & 0x3F;
  } else if ((c & 0xF8) == 0x08) {
    static constexpr DisplayMode kModes[4] = {DisplayMode::Blank, DisplayMode::AllOn,
                                              DisplayMode::Normal, DisplayMode::Inverse};
    // Bits 2 and 0 form the index and bit 1 is ignored: 0x0D gives 3, Inverse, and 0x0E gives 2,
    // Normal.
    DisplayMode m = kModes[((c >> 1) & 0x02) | (c & 0x01)];
    if (m != mode_) changes_++;
    mode_ = m;
  }
}

void St7558::data(uint8_t d) {
  data_bytes_++;
  // Counted even when the byte equals the one already there, unlike a repeated display mode.
  changes_++;
  ram_[page_][column_] = d;
  if (++column_ < kColumns) return;
  column_ = 0;
  page_ = (page_ + 1) % kPages;
}

Glass St7558::glass() const {
  settle();
  Glass g;
  for (int y = 0; y < Glass::kHeight; y++) {
    for (int x = 0; x < Glass::kWidth; x++) {
      // Row 20 is bit 4 of page 2.
      bool bit = (ram_[y / 8][x] >> (y % 8)) & 1;
      bool dark = mode_ == DisplayMode::AllOn     ? true
                  : mode_ == DisplayMode::Normal  ? bit
                  : mode_ == DisplayMode::Inverse ? !bit
                                                  : false;
      g.set(x, y, dark);
    }
  }
  return g;
}

// ---- snapshots ----------------------------------------------------------------------------

// As far as the chip has taken its bytes (no settle: the I2C master's section has the rest of
// the wire).
void St7558::save(StateWriter& w) const {
  for (const auto& page : ram_) w.raw(page.data(), page.size());
  w.u32(uint32_t(page_));
  w.u32(uint32_t(column_));
  w.boolean(extended_);
  w.u8(uint8_t(mode_));
  // Kept so that a message cut by the snapshot goes on with the right kind of byte.
  w.u8(uint8_t(expect_));
  w.u64(changes_);
  w.u64(commands_);
  w.u64(data_bytes_);
}

void St7558::restore(StateReader& r) {
  for (auto& page : ram_) r.raw(page.data(), page.size());
  page_ = int(r.below(kPages, "the page"));
  column_ = int(r.below(kColumns, "the column"));
  extended_ = r.boolean();
  mode_ = DisplayMode(r.u8());
  expect_ = Expect(r.u8());
  // An unknown expect_ would match no case in receive(), and bytes would be dropped until the next
  // start or stop.
  if (mode_ > DisplayMode::Inverse || expect_ > Expect::OneData) r.fail("a mode the chip lacks");
  changes_ = r.u64();
  commands_ = r.u64();
  data_bytes_ = r.u64();
}

void St7558::reset() {
  for (auto& page : ram_) page.fill(0);
  page_ = column_ = 0;
  extended_ = false;
  mode_ = DisplayMode::Blank;
  expect_ = Expect::Control;
  changes_ = commands_ = data_bytes_ = 0;
}

// Faults on purpose --------------------------------------------------------------------------

bool St7558::acknowledges(Cycles at) {
  const Fault* f = plan_ ? plan_->find(FaultKind::lcd_nack) : nullptr;
  // Without a planned fault the address is acknowledged and no chance is drawn.
  if (!f || !plan_->chance(*f)) return true;
  plan_->struck(f->kind, at, "address 0x3c not acknowledged");
  return false;
}

}  // namespace velmora::emu
