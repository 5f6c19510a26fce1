// tools/term/child_board.cpp
#include "tools/term/child_board.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tools/term/link.h"

namespace velmora::term {
namespace {

// Runs an emulator as a child process and connects to it over a Unix socket. The constructor makes
// a temporary directory and forks; connect then polls until the socket accepts, and the destructor
// ends the child before removing socket and directory. They share the child's pid and the reaped
// flag: once connect has collected the child, the destructor must not signal that pid, because the
// kernel may have given it to another process.
std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::string find_emulator() {
  if (const char* env = std::getenv("VELMORA_EMU"); env && *env) return env;
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // For a program at /b/tools/x this tries /b/tools/velmora-emu, then /b/emulator/velmora-emu.
    for (auto candidate : {self.parent_path() / "velmora-emu",
                           self.parent_path().parent_path() / "emulator" / "velmora-emu"}) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return "velmora-emu";
}

ChildBoard::ChildBoard(const std::string& program, const std::string& image,
                       const std::vector<std::string>& extra) {
  char tmpl[] = "/tmp/velmora-term-XXXXXX";  // mode 0700: nobody else reaches the socket
  if (!mkdtemp(tmpl)) throw LinkError(std::string("cannot make a directory: ") + strerror(errno));
  dir_ = tmpl;
  socket_ = dir_ + "/modem.sock";

  std::vector<std::string> args = {program, "--modem=unix:" + socket_, "--realtime"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(image);
  // These pointers refer to the strings in args, so args must not change or go away before execvp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Taken before the fork so that the child can compare it with its own parent.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw LinkError(std::string("cannot start ") + program + ": " + strerror(errno));
  if (pid_ == 0) {
    // The board ends with velmora-term, however velmora-term ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal will come, so the child leaves
    // by itself.
    if (getppid() != parent) _exit(127);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "velmora-term: cannot start %s: %s\n", argv[0], strerror(errno));
    // _exit skips exit handlers and stdio buffers copied from the parent. The parent learns of a
    // failed exec in connect, as exit status 127.
    _exit(127);
  }
}

ChildBoard::~ChildBoard() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    // velmora-emu stops at the end of its current slice; give it a moment, then insist.
    for (int i = 0; i < 200 && waitpid(pid_, &status_, WNOHANG) == 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Returns 0 only if the child still runs after 200 waits of 10 ms, about 2 s. If the loop
    // already collected it, this gives -1 and the kill is skipped.
    if (waitpid(pid_, &status_, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  ::unlink(socket_.c_str());
  ::rmdir(dir_.c_str());
}

int ChildBoard::connect(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
    if (reaped_)
      throw LinkError("the virtual board ended before it listened (" + exit_text(status_) + ")");
    struct stat st;
    std::string why = "no socket yet";
    if (::stat(socket_.c_str(), &st) == 0) {
      try {
        return open_link("unix:" + socket_);
      } catch (const LinkError& e) {
        why = e.what();  // bound but not listening yet
      }
    }
    // Checked after an attempt, so even a timeout of 0 tries once.
    if (std::chrono::steady_clock::now() > deadline)
      throw LinkError("the virtual board did not listen within " +
                      std::to_string(timeout_ms / 1000) + " s (" + why + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmora::term
