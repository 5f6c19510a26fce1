// emulator/devices/keypad.h: the key matrix on the Calypso's keypad port (KEYPAD_ROW_REG at
// 0xFFFE480A, KEYPAD_COL_REG at 0xFFFE480C, 16-bit). Columns 0-4 are driven by writing 0 to
// their bits of KEYPAD_COL_REG; a row reads 0 while a pressed key connects it to a driven
// column, or while a key of column 5 is pressed (those pull their row low by themselves).
// IRQ_KEYPAD_GPIO is a level, active while any row reads 0.
//
// Keys are named as the firmware's key codes; each sits at its matrix bit (5 x column + row)
// of the Compal E88's keymap. The power key also goes to the TWL3025 (a listener).
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/scheduler.h"
#include "emulator/devices/device.h"
#include "emulator/testbench/fault_plan.h"

namespace velmora::emu {

enum class PhoneKey : uint8_t {
  KEY_0 = 0,
  KEY_1,
  KEY_2,
  KEY_3,
  KEY_4,
  KEY_5,
  KEY_6,
  KEY_7,
  KEY_8,
  KEY_9,
  KEY_STAR,
  KEY_HASH,
  KEY_MENU,
  KEY_LEFT_SB,
  KEY_RIGHT_SB,
  KEY_UP,
  KEY_DOWN,
  KEY_LEFT,
  KEY_RIGHT,
  KEY_OK,
  KEY_POWER = 20,
};
constexpr unsigned kPhoneKeys = 21;

// "KEY_5" -> PhoneKey::KEY_5; nullopt for a name the phone has no key for.
std::optional<PhoneKey> phone_key(std::string_view name);
const char* key_name(PhoneKey key);
// The key's bit in the matrix (5 x column + row) on the Compal E88.
unsigned matrix_bit(PhoneKey key);

class Keypad final : public Device {
 public:
  enum Reg : uint32_t { KEYPAD_ROW_REG = 0, KEYPAD_COL_REG = 2 };
  static constexpr unsigned kColumns = 6, kRows = 5;

  Keypad(Scheduler& sched, IrqLine irq);
  const std::string& name() const override { return name_; }
  std::optional<uint32_t> read(uint32_t offset, unsigned width) override;
  bool write(uint32_t offset, unsigned width, uint32_t value) override;
  // Snapshots: the registers and everything in flight, with the pending events.
  void save(StateWriter& w) const override;
  void restore(StateReader& r) override;
  void reset() override;

  void press(PhoneKey key) { set_position(matrix_bit(key), true); }
  void release(PhoneKey key) { set_position(matrix_bit(key), false); }
  bool pressed(PhoneKey key) const { return matrix_ & (1u << matrix_bit(key)); }
  // At a virtual time (now or later: throws std::invalid_argument for the past).
  void press_at(Cycles when, PhoneKey key);
  void release_at(Cycles when, PhoneKey key);
  // Any matrix position, also those the E88 has no key at (column 5, for one).
  void press_position(unsigned column, unsigned row) { set_position(5 * column + row, true); }
  void release_position(unsigned column, unsigned row) { set_position(5 * column + row, false); }

  // Told when the power key goes down or up.
  void on_power_key(std::function<void(bool pressed)> cb) { on_power_key_ = std::move(cb); }
  // Told after the columns are written or a key changes (waveforms): columns() and rows() may
  // read otherwise now.
  void add_line_listener(std::function<void()> l) { line_listeners_.push_back(std::move(l)); }

  uint32_t matrix() const { return matrix_; }  // bit 5 x column + row per pressed position
  uint16_t rows() const;                       // KEYPAD_ROW_REG as it reads now
  uint16_t columns() const { return col_; }
  bool irq_active() const { return (rows() & 0x1F) != 0x1F; }

  // Faults on purpose: a key's contact bounces as it is pressed or released (key-bounce), or
  // it is stuck closed (key-stuck). contacts() is the matrix as the rows see it.
  void set_fault_plan(FaultPlan* plan);
  uint32_t contacts() const { return (matrix_ ^ flips_) | stuck_; }

 private:
  void set_position(unsigned bit, bool down);
  void at(Cycles when, unsigned bit, bool down);
  // A key pressed or released at a time to come: the keypad's own event, so it is saved.
  struct TimedKey {
    unsigned bit;
    bool down;
    EventId id;
  };
  void timed_key(std::list<TimedKey>::iterator it);
  void update_irq() { irq_.set(irq_active()); }

  std::string name_ = "keypad";
  Scheduler& sched_;
  IrqLine irq_;
  uint32_t matrix_ = 0;
  uint16_t col_ = 0;
  std::function<void(bool)> on_power_key_;
  std::list<TimedKey> timed_;  // in the order they were scheduled
  std::vector<std::function<void()>> line_listeners_;
  void tell_lines() const {
    for (const auto& l : line_listeners_) l();
  }

  // Faults on purpose.
  void contacts_changed(uint32_t before);
  void bounce(unsigned bit, bool down);
  FaultPlan* plan_ = nullptr;
  uint32_t flips_ = 0;  // contacts open or closed against the key, while they bounce
  uint32_t stuck_ = 0;
  std::array<std::vector<EventId>, 5 * kColumns> bounces_{};
};

}  // namespace velmora::emu
