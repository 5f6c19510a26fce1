// The host ends of the UARTs in velmora-emu: a socket client that reads slower than the phone
// sends still gets every byte, in order; a socket's path is the user's, and only what the
// backend made there is removed; a write the host end cannot make is reported.
#include "emulator/link/uart_backend.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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

class UnixSocketPath : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-sock-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// A listening socket at a path, as another program (a board) holds one.
int listen_unix(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::listen(fd, 1), 0);
  return fd;
}

TEST_F(UnixSocketPath, OnlyAStaleSocketIsRemovedToMakeRoomAndOnlyItsOwnAtTheEnd) {
  namespace fs = std::filesystem;
  enum class There { Nothing, File, Directory, StaleSocket, LiveSocket };
  struct Case {
    const char* what;
    There there;
    const char* refusal;  // nullptr: the backend listens there
  };
  const Case cases[] = {
      {"nothing", There::Nothing, nullptr},
      {"a socket a board left behind", There::StaleSocket, nullptr},
      {"a regular file given by mistake", There::File, "is there and is not a socket"},
      {"a directory", There::Directory, "is there and is not a socket"},
      {"a socket another board listens on", There::LiveSocket, "another program listens on"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir_ + "/phone.sock";
    fs::remove_all(path);
    int other = -1;
    switch (c.there) {
      case There::Nothing:
        break;
      case There::File:
        std::ofstream(path) << "the user's notes";
        break;
      case There::Directory:
        fs::create_directory(path);
        break;
      case There::StaleSocket:
        ::close(listen_unix(path));
        break;
      case There::LiveSocket:
        other = listen_unix(path);
        break;
    }
    try {
      auto backend = make_uart_backend("unix:" + path);
      EXPECT_EQ(c.refusal, nullptr);
      int client = connect_unix(path);
      EXPECT_GE(client, 0) << "nobody listens";
      if (client >= 0) ::close(client);
    } catch (const BackendError& e) {
      ASSERT_NE(c.refusal, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    switch (c.there) {
      case There::Nothing:
      case There::StaleSocket:
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "its own socket left behind";
        break;
      case There::File: {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "the user's notes");
        break;
      }
      case There::Directory:
        EXPECT_TRUE(fs::is_directory(path));
        break;
      case There::LiveSocket: {
        EXPECT_TRUE(fs::is_socket(path));
        int client = connect_unix(path);
        EXPECT_GE(client, 0) << "the other board lost its socket";
        if (client >= 0) ::close(client);
        ::close(other);
        break;
      }
    }
  }
}

// Something else took the path while the backend ran: it is not removed at the end.
TEST_F(UnixSocketPath, WhatTookThePathSinceStaysAtTheEnd) {
  const std::string path = dir_ + "/phone.sock";
  {
    auto backend = make_uart_backend("unix:" + path);
    std::filesystem::remove(path);
    std::ofstream(path) << "another";
  }
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(FileBackend, AWriteThatFailsIsReportedOnce) {
  auto backend = make_uart_backend("file:/dev/full");
  for (int i = 0; i < 100; i++) backend->write(uint8_t(i));
  EXPECT_FALSE(backend->failure()) << "bytes are written between slices";
  backend->poll_input();
  ASSERT_TRUE(backend->failure());
  EXPECT_EQ(*backend->failure(), "file:/dev/full: cannot write: No space left on device");
}

}  // namespace
}  // namespace velmora::emu
