// emulator/link/uart_backend.h: where the host end of a UART goes in the velmora-emu program:
// stdio, a pseudo-terminal, a loopback TCP or Unix socket (one client at a time), a capture
// file, or nowhere.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::emu {

struct BackendError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class UartBackend {
 public:
  virtual ~UartBackend() = default;
  // A byte the phone sent.
  virtual void write(uint8_t byte) = 0;
  // Bytes for the phone that have arrived since the last call; never blocks.
  virtual std::vector<uint8_t> poll_input() = 0;
  // Where the line is, for people ("pty /dev/pts/3", "tcp 127.0.0.1:5000").
  virtual std::string description() const = 0;
  virtual bool uses_stdin() const { return false; }
  virtual bool uses_stdout() const { return false; }
  // Writes out what it holds (a file backend writes between slices).
  virtual void flush() {}
  // The first write the host end could not make ("file:out.bin: cannot write: No space left
  // on device"): what the phone sent from then on is lost, so the run should end.
  virtual std::optional<std::string> failure() const { return std::nullopt; }
};

// Reads what has arrived on fd without waiting and without touching the flags of its open
// file, which a terminal's shell shares (a non-blocking stdin left behind makes the next
// program's reads fail). False at the end of input.
bool read_available(int fd, std::vector<uint8_t>& out);

// Specs: stdio, pty, tcp:127.0.0.1:PORT (or tcp:PORT, tcp:localhost:PORT), unix:PATH,
// file:PATH, null. Throws BackendError with a message naming the backend asked for. A Unix
// socket's path is the user's: only a socket nobody answers on (one a board left behind) is
// removed to make room, anything else there is refused; at the end the backend removes the
// socket it made, and only that.
std::unique_ptr<UartBackend> make_uart_backend(const std::string& spec);

}  // namespace velmora::emu
