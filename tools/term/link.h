// tools/term/link.h: opening the line to a phone or to the virtual board.
#pragma once
#include <stdexcept>
#include <string>

namespace velmora::term {

struct LinkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The line asked for is not one (a port outside 1..65535): a bad command line.
struct LinkSpecError : LinkError {
  using LinkError::LinkError;
};

// A serial device (set to 115200 baud, 8N1, raw), "tcp:HOST:PORT" (PORT in decimal,
// 1..65535) or "unix:PATH". Returns a file descriptor; throws LinkError with a message that
// says what failed (LinkSpecError for a line that cannot be one).
int open_link(const std::string& spec);

}  // namespace velmora::term
