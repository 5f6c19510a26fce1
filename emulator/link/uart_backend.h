// emulator/link/uart_backend.h: where the host end of a UART goes in the velmora-emu program:
// stdio, a pseudo-terminal, a loopback TCP or Unix socket (one client at a time), a capture
// file, or nowhere.
#pragma once
#include <cstdint>
#include <memory>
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
};

// Specs: stdio, pty, tcp:127.0.0.1:PORT (or tcp:PORT, tcp:localhost:PORT), unix:PATH,
// file:PATH, null. Throws BackendError with a message naming the backend asked for.
std::unique_ptr<UartBackend> make_uart_backend(const std::string& spec);

}  // namespace velmora::emu
