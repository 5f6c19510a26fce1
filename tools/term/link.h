// tools/term/link.h: opening the line to a phone or to the virtual board.
#pragma once
#include <stdexcept>
#include <string>

namespace velmora::term {

struct LinkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A serial device (set to 115200 baud, 8N1, raw), "tcp:HOST:PORT" or "unix:PATH".
// Returns a file descriptor; throws LinkError with a message that says what failed.
int open_link(const std::string& spec);

}  // namespace velmora::term
