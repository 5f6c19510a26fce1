// emulator/core/input_file.cpp
#include "emulator/core/input_file.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace velmora::emu {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void fail(const std::string& path, const std::string& why) {
  throw InputFileError(path + ": " + why);
}

// "larger than the flash from 0x2000 (2088960 bytes)", after the size when it is known.
[[noreturn]] void too_large(const std::string& path, size_t limit, const std::string& what,
                            std::optional<uint64_t> size = std::nullopt) {
  throw InputFileTooLarge(path + ": " + (size ? std::to_string(*size) + " bytes, " : "") +
                              "larger than " + what + " (" + std::to_string(limit) + " bytes)",
                          size);
}

// Reads until the end, or one byte past the limit; waits for data that a writer has yet to
// send (the descriptor may be non-blocking).
void read_all(int fd, const std::string& path, size_t limit, const std::string& what,
              std::vector<uint8_t>& out) {
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      fail(path, std::string("cannot read: ") + std::strerror(errno));
    }
    if (out.size() + size_t(n) > limit) too_large(path, limit, what);
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

std::vector<uint8_t> read_input_file(const std::string& path, size_t limit,
                                     const std::string& what) {
  // Non-blocking, so that a FIFO opens at once whether or not anyone writes to it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) fail(path, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail(path, std::string("cannot read: ") + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail(path, "is a directory");
  std::vector<uint8_t> out;
  if (S_ISREG(st.st_mode)) {
    if (uint64_t(st.st_size) > limit) too_large(path, limit, what, uint64_t(st.st_size));
    out.reserve(size_t(st.st_size));
    read_all(fd.get(), path, limit, what, out);
    return out;
  }
  read_all(fd.get(), path, limit, what, out);
  if (!out.empty() || !S_ISFIFO(st.st_mode)) return out;
  // A FIFO that gave nothing had no writer yet: say so, then wait on it (held open, it keeps
  // what a writer sends, however soon the writer leaves) for bytes, or for a writer that came
  // and left without any.
  std::fprintf(stderr, "%s: %s: a FIFO with no writer; waiting for one (Ctrl-C gives up)\n",
               program_invocation_short_name, path.c_str());
  for (;;) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      fail(path, std::string("cannot read: ") + std::strerror(errno));
    }
    if (p.revents & POLLIN) {
      read_all(fd.get(), path, limit, what, out);
      return out;
    }
    if (p.revents & (POLLHUP | POLLERR)) return out;
  }
}

}  // namespace velmora::emu
