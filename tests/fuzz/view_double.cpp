// The terminal view's key bindings, as none: the fuzz targets of the page's protocol read and
// write messages, and the hello that lists the bindings is not among them.
#include "emulator/frontend/terminal_view.h"

namespace velmora::emu {

std::vector<BoundKey> key_bindings() { return {}; }

}  // namespace velmora::emu
