// calypso/keypad.cpp
//
// The rows read in a scan step belong to the column driven at the end of the step before, so
// a complete scan takes six steps: columns 0 to 4 driven one at a time, then none, which shows
// the keys of column 5 (they pull their row low by themselves). Releases are reported as the
// scan reads them, without debouncing: each key is sampled once a scan, 60 ms apart, far
// longer than a contact bounces.
#include "calypso/keypad.h"

#include "abb/twl3025.h"
#include "calypso/irq.h"
#include "comm/timer.h"
#include "hw/cpsr.h"
#include "hw/mmio.h"
#include "lib/printf.h"

namespace velmora {

uint32_t lastbuttons;
uint32_t power_hold;

namespace {

constexpr uint32_t KEYPAD_ROW_REG = 0xFFFE480A;
constexpr uint32_t KEYPAD_COL_REG = 0xFFFE480C;
constexpr uint32_t KEYPAD_CTRL_REG = 0xFFFE4818;  // written 0 once at start

constexpr uint16_t kAllColumns = 0x00;  // every column driven: any key press shows
constexpr uint16_t kNoColumn = 0xFF;
constexpr uint16_t kRowBits = 0x1F;
constexpr unsigned kRows = 5;
constexpr unsigned kPasses = 6;       // columns 0-4, then none driven
constexpr uint8_t kAbbPowerKey = 31;  // keymap value: the analog baseband's power-on key
constexpr uint32_t kPowerHoldTicks = 50;

enum scan_state : uint8_t { IDLE = 0, START = 1, SCANNING = 2, FINISHED = 3 };

const uint8_t* btn_map;
key_handler_t key_handler;
uint8_t polling;
uint8_t with_interrupts;
uint32_t buttons;
uint16_t col;

constexpr uint16_t drive_column(unsigned c) {
  return c == kPasses - 1 ? kNoColumn : static_cast<uint16_t>(~(1u << c) & kRowBits);
}

void keypad_irq(irq_nr) {
  polling = START;
  irq_disable(IRQ_KEYPAD_GPIO);
}

// Reads the rows of the column driven last; true when the scan is complete.
bool scan_step() {
  const unsigned shift = kRows * col;
  const uint32_t pressed = ~hw::read16(KEYPAD_ROW_REG) & kRowBits;
  buttons = (buttons & ~(kRowBits << shift)) | pressed << shift;
  return ++col == kPasses;
}

// While the power key is down, and on the scan that sees it released, the other keys keep the
// state they were last reported in.
void apply_power_key_override(uint32_t pwr_mask) {
  if (buttons & pwr_mask)
    buttons = lastbuttons | pwr_mask;
  else if (lastbuttons & pwr_mask)
    buttons = lastbuttons & ~pwr_mask;
}

}  // namespace

void keypad_init(const uint8_t* keymap, uint8_t interrupts) {
  // The tick already calls keypad_poll: with IRQs open, one taken once the keymap is set but
  // before with_interrupts would run a scan step and leave a single column driven, so presses
  // in the other columns would never raise the keypad interrupt.
  hw::InterruptMask irq_off(hw::CPSR_I);
  btn_map = keymap;
  lastbuttons = 0;
  polling = IDLE;
  hw::write16(KEYPAD_CTRL_REG, 0);
  hw::write16(KEYPAD_COL_REG, kAllColumns);
  if (interrupts) {
    with_interrupts = 1;
    irq_register_handler(IRQ_KEYPAD_GPIO, keypad_irq);
    irq_config(IRQ_KEYPAD_GPIO, 0, 0, 0);  // IRQ, level, priority 0
    irq_enable(IRQ_KEYPAD_GPIO);
  }
}

void keypad_set_handler(key_handler_t handler) { key_handler = handler; }

void keypad_poll() {
  if (!btn_map) return;  // the tick runs before board initialisation sets the keymap
  const uint8_t p = btn_map[KEY_POWER];
  const uint32_t abb_key = 1u << kAbbPowerKey;

  if (p == kAbbPowerKey && !(buttons & abb_key) && twl3025_get_pwon()) {
    buttons |= abb_key;
    if (polling == IDLE) polling = START;
  }
  if (with_interrupts && polling == IDLE) return;
  if (polling == START) {
    hw::write16(KEYPAD_COL_REG, drive_column(0));
    col = 0;
    polling = SCANNING;
    return;
  }
  if (polling == FINISHED) {
    if (with_interrupts) {
      irq_enable(IRQ_KEYPAD_GPIO);
      polling = IDLE;
    } else {
      polling = START;
    }
    return;
  }

  if (scan_step()) {
    col = 0;
    apply_power_key_override(1u << p);
    dispatch_buttons(buttons);
    if (p == kAbbPowerKey && (buttons & abb_key) && !twl3025_get_pwon()) {
      buttons &= ~abb_key;
      dispatch_buttons(buttons);
    }
    if (buttons == 0) {
      hw::write16(KEYPAD_COL_REG, kAllColumns);
      polling = FINISHED;
      return;
    }
  }
  hw::write16(KEYPAD_COL_REG, drive_column(col));
}

void dispatch_buttons(uint32_t new_buttons) {
  const uint32_t pwr_mask = 1u << btn_map[KEY_POWER];
  if (new_buttons & pwr_mask) {
    if (lastbuttons & pwr_mask) {
      // power_hold gains one a scan while jiffies gains six: off at the tenth scan held.
      if (jiffies - power_hold > kPowerHoldTicks) twl3025_power_off();
      power_hold = power_hold + 1;
    } else {
      power_hold = jiffies;
    }
  }
  if (new_buttons == lastbuttons) return;

  const uint32_t changed = lastbuttons ^ new_buttons;
  for (uint8_t i = 0; i < BUTTON_CNT; i++) {
    const uint32_t mask = 1u << btn_map[i];
    if (changed & mask) emit_key(i, new_buttons & mask ? PRESSED : RELEASED);
  }
  lastbuttons = new_buttons;
}

void emit_key(uint8_t key, uint8_t state) {
  printf("key=%u %s\n", key, state == PRESSED ? "pressed" : "released");
  if (key_handler) key_handler(static_cast<key_codes>(key), static_cast<key_states>(state));
}

#if defined(VELMORA_HOST)
void keypad_reset() {
  btn_map = nullptr;
  key_handler = nullptr;
  polling = IDLE;
  with_interrupts = 0;
  buttons = 0;
  col = 0;
  lastbuttons = 0;
  power_hold = 0;
}
#endif

}  // namespace velmora
