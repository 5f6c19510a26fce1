// The host ends of the UARTs in velmora-emu: a socket client that reads slower than the phone
// sends still gets every byte, in order.
#include "emulator/link/uart_backend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace velmora::emu {
namespace {

int connect_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(SocketBackend, AClientThatReadsLateGetsEveryByteInOrder) {
  const std::string path = "/tmp/velmora-backend-test-" + std::to_string(getpid()) + ".sock";
  auto backend = make_uart_backend("unix:" + path);
  std::vector<uint8_t> sent;
  for (int i = 0; i < 300; i++) {  // before the client: kept for it
    sent.push_back(static_cast<uint8_t>(i));
    backend->write(sent.back());
  }
  int client = connect_unix(path);
  ASSERT_GE(client, 0);
  // Far more than a socket holds in single-byte sends, with nobody reading yet.
  for (int i = 0; i < 100000; i++) {
    sent.push_back(static_cast<uint8_t>(i * 7 + 3));
    backend->write(sent.back());
  }

  std::vector<uint8_t> got;
  uint8_t buf[4096];
  for (int idle = 0; got.size() < sent.size() && idle < 200;) {
    backend->poll_input();  // the board polls its backends between slices
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) {
      idle++;
      continue;
    }
    ssize_t n = ::read(client, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.insert(got.end(), buf, buf + n);
  }
  ::close(client);
  ASSERT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace velmora::emu
