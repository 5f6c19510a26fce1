// calypso/keypad.h: the key matrix scanner, driven from the 10 ms tick.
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

void keypad_init(const uint8_t* keymap, uint8_t interrupts);
void keypad_set_handler(key_handler_t handler);
void keypad_poll();

}  // namespace velmora
