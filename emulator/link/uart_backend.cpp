// emulator/link/uart_backend.cpp
#include "emulator/link/uart_backend.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora::emu {
namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

bool read_available(int fd, std::vector<uint8_t>& out) {
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 0);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return rc == 0;
    if (p.revents & POLLNVAL) return false;
    uint8_t buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.insert(out.end(), buf, buf + n);
  }
}

namespace {

// Reads what is there on a descriptor of our own, made non-blocking; false at end of file or
// on an error.
bool drain(int fd, std::vector<uint8_t>& out) {
  uint8_t buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

// False with errno when the bytes could not all be written.
bool write_all(int fd, const uint8_t* bytes, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    bytes += w;
    n -= size_t(w);
  }
  return true;
}

class NullBackend final : public UartBackend {
 public:
  void write(uint8_t) override {}
  std::vector<uint8_t> poll_input() override { return {}; }
  std::string description() const override { return "null"; }
};

// Standard input is read as it comes (read_available: its flags stay as they were), standard
// output written byte by byte, as a serial line would carry them.
class StdioBackend final : public UartBackend {
 public:
  void write(uint8_t b) override {
    if (!failure_ && !write_all(1, &b, 1)) failure_ = sys_error("stdio: cannot write");
  }
  std::vector<uint8_t> poll_input() override {
    std::vector<uint8_t> in;
    if (open_ && !read_available(0, in)) open_ = false;
    return in;
  }
  std::string description() const override { return "stdio"; }
  bool uses_stdin() const override { return true; }
  bool uses_stdout() const override { return true; }
  std::optional<std::string> failure() const override { return failure_; }

 private:
  bool open_ = true;
  std::optional<std::string> failure_;
};

// What the phone sends, kept and written out between slices (and at the end).
class FileBackend final : public UartBackend {
 public:
  explicit FileBackend(const std::string& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw BackendError(sys_error("file:" + path));
  }
  ~FileBackend() override {
    flush();
    ::close(fd_);
  }
  void write(uint8_t b) override {
    held_.push_back(b);
    if (held_.size() >= kHeld) flush();
  }
  std::vector<uint8_t> poll_input() override {
    flush();
    return {};
  }
  std::string description() const override { return "file " + path_; }
  void flush() override {
    if (!failure_ && !held_.empty() && !write_all(fd_, held_.data(), held_.size()))
      failure_ = sys_error("file:" + path_ + ": cannot write");
    held_.clear();
  }
  std::optional<std::string> failure() const override { return failure_; }

 private:
  static constexpr size_t kHeld = 65536;
  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> held_;
  std::optional<std::string> failure_;
};

class PtyBackend final : public UartBackend {
 public:
  PtyBackend() {
    char name[256] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) < 0)
      throw BackendError(sys_error("pty"));
    name_ = name;
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    set_nonblocking(master_);
  }
  ~PtyBackend() override {
    ::close(master_);
    ::close(slave_);
  }
  void write(uint8_t b) override {
    // A full pty buffer (nobody reading) drops the byte, as a line with nobody listening.
    if (::write(master_, &b, 1) < 0) dropped_++;
  }
  std::vector<uint8_t> poll_input() override {
    std::vector<uint8_t> in;
    drain(master_, in);
    return in;
  }
  std::string description() const override { return "pty " + name_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
  uint64_t dropped_ = 0;
};

// A listening socket with at most one client; a new client replaces a closed one.
class SocketBackend final : public UartBackend {
 public:
  SocketBackend(int listen_fd, std::string desc) : listen_(listen_fd), desc_(std::move(desc)) {
    set_nonblocking(listen_);
  }
  ~SocketBackend() override {
    if (client_ >= 0) ::close(client_);
    ::close(listen_);
    struct stat st {};
    if (!unlink_path_.empty() && ::lstat(unlink_path_.c_str(), &st) == 0 &&
        st.st_dev == made_.st_dev && st.st_ino == made_.st_ino)
      ::unlink(unlink_path_.c_str());
  }
  // The socket file this backend made, removed at the end if it is still the one there.
  void set_unlink(std::string path, const struct stat& made) {
    unlink_path_ = std::move(path);
    made_ = made;
  }
  // Until the first client comes, what the phone sends is kept (up to 64 KiB) and handed to
  // it on connection, so a client started after the board still sees the boot messages.
  // A client that reads slower than the phone sends (a loaded host) finds the socket's buffer
  // full after a few hundred single-byte sends: what does not fit waits here, up to 1 MiB,
  // and goes on the next write or poll, so a slow client loses nothing.
  void write(uint8_t b) override {
    accept_client();
    if (client_ < 0) {
      if (!had_client_ && early_.size() < kKeep) early_.push_back(b);
      return;
    }
    if (pending_.size() < kPendingMax) pending_.push_back(b);
    flush();
  }
  std::vector<uint8_t> poll_input() override {
    accept_client();
    flush();
    std::vector<uint8_t> in;
    if (client_ >= 0 && !drain(client_, in)) drop_client();
    return in;
  }
  std::string description() const override { return desc_; }

 private:
  void accept_client() {
    if (client_ >= 0) return;
    int fd = ::accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    set_nonblocking(fd);
    client_ = fd;
    had_client_ = true;
    pending_.swap(early_);
    early_.clear();
    flush();
  }
  // Sends what waits, as much as the socket takes now.
  void flush() {
    while (client_ >= 0 && sent_ < pending_.size()) {
      ssize_t n = ::send(client_, pending_.data() + sent_, pending_.size() - sent_, MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        drop_client();
        return;
      }
    }
    pending_.clear();
    sent_ = 0;
  }
  void drop_client() {
    ::close(client_);
    client_ = -1;
    pending_.clear();
    sent_ = 0;
  }
  static constexpr size_t kKeep = 65536;
  static constexpr size_t kPendingMax = 1 << 20;
  int listen_;
  int client_ = -1;
  bool had_client_ = false;
  std::vector<uint8_t> early_;
  std::vector<uint8_t> pending_;  // for the client, from sent_ on
  size_t sent_ = 0;
  std::string desc_;
  std::string unlink_path_;
  struct stat made_ {};
};

std::unique_ptr<UartBackend> make_tcp(const std::string& spec, const std::string& rest) {
  std::string host = "127.0.0.1", port_text = rest;
  if (auto colon = rest.rfind(':'); colon != std::string::npos) {
    host = rest.substr(0, colon);
    port_text = rest.substr(colon + 1);
  }
  if (host == "localhost") host = "127.0.0.1";
  if (host != "127.0.0.1")
    throw BackendError(spec + ": sockets listen on the loopback address 127.0.0.1 only");
  char* end = nullptr;
  long port = std::strtol(port_text.c_str(), &end, 10);
  if (port_text.empty() || *end || port <= 0 || port > 65535)
    throw BackendError(spec + ": not a port number: '" + port_text + "'");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw BackendError(sys_error(spec));
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 1) < 0) {
    std::string msg = sys_error(spec);
    ::close(fd);
    throw BackendError(msg);
  }
  return std::make_unique<SocketBackend>(fd, "tcp 127.0.0.1:" + std::to_string(port));
}

// Makes room at the path for a new socket: nothing there, or a socket that nobody answers on
// (what a board that ended without removing it leaves), which is removed. Anything else there
// belongs to someone: a file, or a socket another program (a second board) listens on.
void clear_stale_socket(const std::string& spec, const std::string& path, const sockaddr_un& a) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw BackendError(sys_error(spec));
  }
  if (!S_ISSOCK(st.st_mode))
    throw BackendError(spec + ": " + path + " is there and is not a socket; it is left alone");
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (probe < 0) throw BackendError(sys_error(spec));
  int rc = ::connect(probe, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  int err = rc == 0 ? 0 : errno;
  ::close(probe);
  if (err == ECONNREFUSED) {
    ::unlink(path.c_str());
    return;
  }
  if (err == 0 || err == EAGAIN || err == EINPROGRESS)
    throw BackendError(spec + ": another program listens on " + path +
                       " (a board already running?)");
  throw BackendError(spec + ": " + path + ": " + std::strerror(err));
}

std::unique_ptr<UartBackend> make_unix(const std::string& spec, const std::string& path) {
  sockaddr_un a{};
  if (path.empty() || path.size() >= sizeof a.sun_path)
    throw BackendError(spec + ": bad socket path");
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  clear_stale_socket(spec, path, a);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw BackendError(sys_error(spec));
  struct stat made {};
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd, 1) < 0 ||
      ::lstat(path.c_str(), &made) != 0) {
    std::string msg = sys_error(spec);
    ::close(fd);
    throw BackendError(msg);
  }
  auto b = std::make_unique<SocketBackend>(fd, "unix " + path);
  b->set_unlink(path, made);
  return b;
}

}  // namespace

std::unique_ptr<UartBackend> make_uart_backend(const std::string& spec) {
  auto colon = spec.find(':');
  std::string kind = spec.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
  if (kind == "null" && rest.empty()) return std::make_unique<NullBackend>();
  if (kind == "stdio" && rest.empty()) return std::make_unique<StdioBackend>();
  if (kind == "pty" && rest.empty()) return std::make_unique<PtyBackend>();
  if (kind == "tcp" && !rest.empty()) return make_tcp(spec, rest);
  if (kind == "unix" && !rest.empty()) return make_unix(spec, rest);
  if (kind == "file" && !rest.empty()) return std::make_unique<FileBackend>(rest);
  throw BackendError("unknown UART backend '" + spec +
                     "' (stdio, pty, tcp:127.0.0.1:PORT, unix:PATH, file:PATH, null)");
}

}  // namespace velmora::emu
