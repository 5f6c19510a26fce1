// comm/sercomm_cons.h: console text over the multiplexer's console channel.
#pragma once

namespace velmora {

int sercomm_puts(const char* s);
int sercomm_putchar(int c);

}  // namespace velmora
