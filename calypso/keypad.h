// calypso/keypad.h: the key matrix scanner, driven from the 10 ms tick.
//
// A keymap gives, for each key code, the key's bit in the buttons word: 5 x column + row for
// the matrix (columns 0-5, rows 0-4), 30 for a key the board does not have, 31 for a power key
// read from the analog baseband. With interrupts the scanner sleeps until a key pulls a row
// low, then scans one column a tick (a whole scan every six ticks) until every key is up.
#pragma once
#include <cstdint>

namespace velmora {

// clang-format off
enum key_codes : uint8_t {
  KEY_0 = 0, KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8, KEY_9,
  KEY_STAR = 10,
  KEY_HASH = 11,
  KEY_MENU = 12,
  KEY_LEFT_SB = 13,
  KEY_RIGHT_SB = 14,
  KEY_UP = 15,
  KEY_DOWN = 16,
  KEY_LEFT = 17,
  KEY_RIGHT = 18,
  KEY_OK = 19,
  KEY_POWER = 20,
  KEY_MINUS = 21,
  KEY_PLUS = 22,
  KEY_CAMERA = 23,
  BUTTON_CNT = 24,
  KEY_INV = 255,
};
// clang-format on

enum key_states : uint8_t { PRESSED = 0, RELEASED = 1 };

using key_handler_t = void (*)(key_codes code, key_states state);

// The buttons word last dispatched, and the tick count that times a power-key hold.
extern uint32_t lastbuttons;
extern uint32_t power_hold;

void keypad_init(const uint8_t* keymap, uint8_t interrupts);
void keypad_set_handler(key_handler_t handler);
// One scan step; called by the tick interrupt on every tick. Does nothing before keypad_init.
void keypad_poll();
// Reports the changes from lastbuttons to a complete buttons word, and switches the phone off
// once the power key has been held for ten scans.
void dispatch_buttons(uint32_t buttons);
void emit_key(uint8_t key, uint8_t state);

#if defined(VELMORA_HOST)
// Host tests only: the state at start-up (no keymap, no handler, idle).
void keypad_reset();
#endif

}  // namespace velmora
