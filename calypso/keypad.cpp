// calypso/keypad.cpp
#include "calypso/keypad.h"

namespace velmora {

void keypad_init(const uint8_t*, uint8_t) {}
void keypad_set_handler(key_handler_t) {}
void keypad_poll() {}

}  // namespace velmora
