// tools/term/child_board.h: a virtual board of velmora-term's own: velmora-emu started as a
// child process with its modem UART on a Unix socket in a private directory, ended with the
// session.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace velmora::term {

class ChildBoard {
 public:
  // Starts `program` (velmora-emu) on `image` in real time, with `extra` options added.
  // Throws LinkError when it cannot be started.
  ChildBoard(const std::string& program, const std::string& image,
             const std::vector<std::string>& extra);
  ~ChildBoard();
  ChildBoard(const ChildBoard&) = delete;
  ChildBoard& operator=(const ChildBoard&) = delete;

  // Connects to the board's modem UART once it listens; returns the file descriptor. Throws
  // LinkError when the child ends first or does not listen within `timeout_ms`.
  int connect(int timeout_ms);
  pid_t pid() const { return pid_; }

 private:
  std::string dir_;
  std::string socket_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

// Where velmora-emu is: $VELMORA_EMU, else next to this program or in the build tree beside
// it (../emulator/), else by its name on PATH.
std::string find_emulator();

}  // namespace velmora::term
