// emulator/devices/st7558.h: the ST7558 LCD controller at I2C address 0x3C and the glass it
// drives.
//
// The address byte of a message is the control byte: bit 6 set means the bytes after it are
// display data, clear means commands; with bit 7 (continuation) set only the next byte is of
// that kind and the byte after it is a control byte again (so 0x00 and 0x40 govern the whole
// message). Commands: 0x20-0x27 function set (bit 0 = H, the extended instruction set; the
// power-down and vertical-addressing bits are not modelled); with H = 0, 0x40 | page (0-8)
// selects the page, 0x80 | column (0-101) the column, 0x08-0x0F display control (bits 2 and 0:
// 0x08 blank, 0x09 all on, 0x0C normal, 0x0D inverse). Every other command, every command
// while H = 1, and page or column values out of range are accepted and change nothing.
//
// Display memory: 102 columns x 9 pages. A data byte is one column of eight rows of the
// current page (bit 0 the top row) and moves the column on; after column 101 the column goes
// back to 0 on the next page, and after page 8 back to page 0. After reset the memory is
// clear, the address page 0 column 0, H = 0 and the display blank. The glass shows columns
// 0-95 of pages 0-8, rows 0-64 (page 8 gives row 64 from its bit 0).
//
// The controller takes its bytes late (I2cDevice): every accessor first settles the wire, so
// what it shows is what the bytes completed by now have made of it.
#pragma once
#include <array>
#include <cstdint>

#include "emulator/devices/glass.h"
#include "emulator/devices/i2c_bus.h"
#include "emulator/state/state_io.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

class St7558 final : public I2cDevice, public StatePart {
 public:
  static constexpr uint8_t kAddress = 0x3C;
  static constexpr int kColumns = 102;
  static constexpr int kPages = 9;

  enum class DisplayMode : uint8_t { Blank, AllOn, Normal, Inverse };

  void start() override;
  void receive(uint8_t byte) override;
  void stop() override;
  bool takes_bytes_late() const override { return true; }
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  // What the glass shows now.
  Glass glass() const;

  // The controller's state, for tests and views.
  uint8_t memory(int page, int column) const {
    settle();
    return ram_[page][column];
  }
  int page() const {
    settle();
    return page_;
  }
  int column() const {
    settle();
    return column_;
  }
  bool extended() const {
    settle();
    return extended_;
  }
  DisplayMode mode() const {
    settle();
    return mode_;
  }
  // Counts every change of what the glass may show (data bytes and display control), so a
  // view can tell when to draw again.
  uint64_t changes() const {
    settle();
    return changes_;
  }
  uint64_t commands() const {
    settle();
    return commands_;
  }
  uint64_t data_bytes() const {
    settle();
    return data_bytes_;
  }

  // Faults on purpose: the chip leaves its address unacknowledged for a message (lcd-nack).
  void set_fault_plan(FaultPlan* plan) { plan_ = plan; }
  bool acknowledges(Cycles at) override;

 private:
  enum class Expect : uint8_t { Control, Commands, Data, OneCommand, OneData };

  void command(uint8_t c);
  void data(uint8_t d);

  std::array<std::array<uint8_t, kColumns>, kPages> ram_{};
  int page_ = 0;
  int column_ = 0;
  bool extended_ = false;
  DisplayMode mode_ = DisplayMode::Blank;
  Expect expect_ = Expect::Control;
  uint64_t changes_ = 0;
  uint64_t commands_ = 0;
  uint64_t data_bytes_ = 0;

  // Faults on purpose.
  FaultPlan* plan_ = nullptr;
};

}  // namespace velmora::emu
