// emulator/debug/gdb_stub.h: a GDB remote-protocol server for the virtual board, so that
// gdb-multiarch can debug the image: registers, memory, breakpoints, watchpoints on SRAM,
// single steps, continue, Ctrl-C, and the same backwards (reverse-stepi, reverse-continue and
// the commands gdb builds on them) over the history the stub keeps from the moment the
// debugger connects (history.h). It listens on loopback only. The protocol's bytes are read
// and checked in gdb_packet.h; here the commands act on the board.
#pragma once
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "emulator/board.h"
#include "emulator/debug/gdb_packet.h"
#include "emulator/debug/history.h"

namespace velmora::emu {

class GdbStub {
 public:
  // between_slices runs after every slice of a continue (the UART backends move their bytes
  // there); a continue runs slices of `slice` virtual time.
  GdbStub(Board& board, std::function<void()> between_slices, Cycles slice);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  // Listens on 127.0.0.1:port (0 picks a free port) and returns the port. Throws
  // std::runtime_error.
  uint16_t listen(uint16_t port);
  // The program's way out: a signal number its handlers store there. Once it is set, a run
  // under way stops and the debugger is told the program ended by that signal (End::Interrupted).
  void end_on(const volatile sig_atomic_t* signal) { end_on_ = signal; }
  // Waits for the debugger to connect; false when a signal (SIGINT, SIGTERM) ended the wait.
  bool accept_client();
  // Serves the debugger until it detaches, kills the target or hangs up, or a signal comes
  // while the stub waits for it (Interrupted); the board is left where the debugger left it.
  enum class End { Detached, Killed, Closed, Interrupted };
  End serve();

  // Serves one connection on an already connected socket (used by the tests).
  End serve_fd(int fd);

 private:
  std::string handle(const gdb::Command& c, End& end);
  std::string resume(bool single_step);
  std::string reverse(bool single_step);
  std::string reply_for(const DebugStop& stop);
  std::string monitor(const std::string& command);
  bool in_past() const { return history_ && history_->in_past(); }
  bool told_to_end() const { return end_on_ && *end_on_; }
  bool run_interrupts_through();
  std::string stop_reply() const;
  std::string read_registers() const;
  std::string read_memory(uint32_t addr, uint32_t len) const;
  bool write_memory(uint32_t addr, const std::vector<uint8_t>& bytes);
  bool read_more();
  bool wait_readable(int fd);
  bool send_packet(const std::string& payload);
  bool interrupted();
  bool asked_to_stop();

  Board& board_;
  Machine& m_;
  std::unique_ptr<History> history_;  // from the first connection on, when the board can be saved
  std::function<void()> between_slices_;
  Cycles slice_;
  int listen_fd_ = -1;
  int fd_ = -1;
  gdb::PacketReader reader_;
  bool hung_up_ = false;
  bool signalled_ = false;
  const volatile sig_atomic_t* end_on_ = nullptr;
  bool interrupted_by_user_ = false;
  bool no_ack_ = false;
  bool start_no_ack_ = false;
  std::string last_stop_ = "S05";
};

}  // namespace velmora::emu
