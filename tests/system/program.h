// tests/system/program.h: a program the tests start (velmora-emu, gdb-multiarch), with its
// output gathered, optionally on a terminal of its own, and never waited for without a limit:
// one that has not ended by then is killed and the test says so.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::emu::test {

class Program {
 public:
  struct Options {
    std::string input = "/dev/null";  // standard input (when not on a terminal)
    int input_fd = -1;                // or this descriptor of the test's, shared with it
    bool on_terminal = false;         // stdin, stdout and stderr a pseudo-terminal
  };
  struct Ended {
    bool in_time = false;  // false: killed at the limit
    int status = -1;       // the exit status, or 128 + the signal that ended it
  };

  explicit Program(const std::vector<std::string>& argv) : Program(argv, Options{}) {}
  Program(const std::vector<std::string>& argv, const Options& o) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (o.on_terminal) {
      pid_ = forkpty(&out_fd_, nullptr, nullptr, nullptr);
      if (pid_ == 0) {
        execvp(args[0], args.data());
        _exit(127);
      }
    } else {
      int p[2];
      if (pipe(p) != 0) return;
      pid_ = fork();
      if (pid_ == 0) {
        int in = o.input_fd >= 0 ? o.input_fd : open(o.input.c_str(), O_RDONLY);
        if (in >= 0) dup2(in, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        close(p[0]);
        execvp(args[0], args.data());
        _exit(127);
      }
      close(p[1]);
      out_fd_ = p[0];
    }
    if (out_fd_ >= 0) fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const std::string& output() const { return out_; }

  // Gathers output for up to `span`; true as soon as it holds text (from `from` on).
  bool wait_for(std::string_view text, std::chrono::milliseconds span, size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + span;
    for (;;) {
      if (out_.find(text, from) != std::string::npos) return true;
      auto left = end - std::chrono::steady_clock::now();
      if (left <= left.zero() ||
          !gather(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
        return out_.find(text, from) != std::string::npos;
    }
  }
  // Bytes typed on the program's terminal (Options::on_terminal).
  void type(std::string_view bytes) { (void)!::write(out_fd_, bytes.data(), bytes.size()); }
  void signal(int sig) { kill(pid_, sig); }

  // Waits for the end, gathering output, for at most `limit`; then kills.
  Ended wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    int st = 0;
    while (!ended_) {
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        ended_ = true;
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &st, 0);
        ended_ = true;
        killed_ = true;
        break;
      }
      gather(std::chrono::milliseconds(20));
    }
    while (gather(std::chrono::milliseconds(0))) {
    }
    if (ended_status_ < 0) ended_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return Ended{!killed_, ended_status_};
  }

 private:
  // Reads what is there, waiting up to `span` for the first byte; false at the end of output.
  bool gather(std::chrono::milliseconds span) {
    if (out_fd_ < 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, int(span.count())) <= 0) return true;
    char buf[4096];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n > 0) {
      out_.append(buf, size_t(n));
      return true;
    }
    return n < 0 && errno == EAGAIN;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string out_;
  bool ended_ = false, killed_ = false;
  int ended_status_ = -1;
};

}  // namespace velmora::emu::test
