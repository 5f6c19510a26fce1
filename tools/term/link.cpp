// tools/term/link.cpp
#include "tools/term/link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace velmora::term {
namespace {

// Turns a link specification into an open descriptor that the caller must close. The prefix
// selects TCP or a Unix socket, and anything else is opened as a serial device. Failures throw
// LinkError or, for a malformed TCP specification, LinkSpecError. Where a descriptor is closed on
// failure, the errno text is saved first, because close may overwrite errno.
std::string errno_text() { return std::strerror(errno); }

int open_serial(const std::string& path) {
  // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_CLOEXEC
  // keeps it out of programs started later.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw LinkError(path + ": " + errno_text());
  termios t{};
  // Fails for a path that opens but is no terminal, such as a regular file.
  if (tcgetattr(fd, &t) != 0) {
    std::string why = errno_text();
    ::close(fd);
    throw LinkError(path + ": not a serial line (" + why + ")");
  }
  cfmakeraw(&t);
  cfsetispeed(&t, B115200);
  cfsetospeed(&t, B115200);
  t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
  // CLOCAL ignores the modem status lines, so a missing carrier does not block or end the link.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  // With VTIME 0, a blocking read waits without limit for the first byte, then returns what is
  // there.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    std::string why = errno_text();
    ::close(fd);
    throw LinkError(path + ": cannot set 115200 8N1: " + why);
  }
  return fd;
}

int open_tcp(const std::string& spec, const std::string& hostport) {
  // Splitting at the last colon lets the host contain colons: "::1:5000" gives host "::1" and port
  // "5000".
  auto colon = hostport.rfind(':');
  if (colon == std::string::npos || colon + 1 == hostport.size())
    throw LinkSpecError(spec + ": expected tcp:HOST:PORT");
  std::string host = hostport.substr(0, colon), port = hostport.substr(colon + 1);
  // The resolver takes a number past 65535 modulo 65536 (99999 connected to 34463).
  char* end = nullptr;
  long number = std::strtol(port.c_str(), &end, 10);
  // The digit test rejects the leading blanks and signs strtol would accept, and *end rejects
  // trailing text such as "80x".
  if (!std::isdigit(static_cast<unsigned char>(port[0])) || *end || number < 1 || number > 65535)
    throw LinkSpecError(spec + ": not a port number (1..65535): '" + port + "'");
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0)
    throw LinkError(spec + ": " + gai_strerror(rc));
  std::string why = "no address";
  // Tries the addresses in resolver order; if none connects, the error reports the last failed
  // connect.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      freeaddrinfo(res);
      return fd;
    }
    why = errno_text();
    ::close(fd);
  }
  freeaddrinfo(res);
  throw LinkError(spec + ": " + why);
}

int open_unix(const std::string& spec, const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // Strictly shorter than sun_path, which leaves room for the terminating zero copied below.
  if (path.empty() || path.size() >= sizeof sa.sun_path)
    throw LinkError(spec + ": bad socket path");
  std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw LinkError(spec + ": " + errno_text());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    std::string why = errno_text();
    ::close(fd);
    throw LinkError(spec + ": " + why);
  }
  return fd;
}

}  // namespace

int open_link(const std::string& spec) {
  if (spec.rfind("tcp:", 0) == 0) return open_tcp(spec, spec.substr(4));
  if (spec.rfind("unix:", 0) == 0) return open_unix(spec, spec.substr(5));
  return open_serial(spec);
}

}  // namespace velmora::term
