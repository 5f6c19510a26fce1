// emulator/frontend/curses_terminal.h: the terminal under the view, through ncurses (wide
// characters). The only unit that includes curses.h: its KEY_ macros would clash with the
// phone's key names.
#pragma once
#include <memory>

#include "emulator/frontend/terminal_view.h"

namespace velmora::emu {

// Takes over the terminal on stdin/stdout (alternate screen, raw keys, no echo) until the
// object is destroyed, which gives the terminal back as it was. Throws std::runtime_error
// when the terminal cannot be driven. Only one can exist at a time.
std::unique_ptr<Terminal> open_curses_terminal();

}  // namespace velmora::emu
