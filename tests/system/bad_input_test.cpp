// What the host programs do with input a careless or hostile user gives them: a path that is
// a device, a directory, a FIFO, an empty or an oversized file. Each is refused before the
// run, with a message that names it and status 2, holding no more than what could be of use.
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/system/program.h"
#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

using namespace std::chrono_literals;

class BadInput : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-bad-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_symlink("/dev/zero", dir_ + "/zero.elf");
    std::filesystem::create_symlink("/dev/zero", dir_ + "/zero.bin");
    std::filesystem::create_directory(dir_ + "/dir.elf");
    std::filesystem::create_directory(dir_ + "/dir.bin");
    std::ofstream(dir_ + "/empty.bin").flush();
    std::filesystem::resize_file(dir_ + "/empty.bin", 0);
    std::ofstream(dir_ + "/big.bin").flush();
    std::filesystem::resize_file(dir_ + "/big.bin", 3u << 20);  // sparse
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  struct Refusal {
    std::vector<std::string> args;  // "@" stands for the test's directory
    std::string says;               // after the program's name
  };
  // Each case, after `argv`: status 2 within a minute, and the message (`says` after
  // `prefix`, the program's "NAME: " or nothing).
  template <size_t N>
  void expect_refused(const std::vector<std::string>& argv, const std::string& prefix,
                      const Refusal (&cases)[N]) {
    for (const auto& c : cases) {
      std::vector<std::string> full = argv;
      for (const auto& a : with_dir(c.args)) full.push_back(a);
      SCOPED_TRACE(full.back());
      Program p(full);
      Program::Ended e = p.wait(60s);
      EXPECT_TRUE(e.in_time);
      EXPECT_EQ(e.status, 2) << p.output();
      EXPECT_NE(p.output().find(prefix + with_dir({c.says})[0]), std::string::npos)
          << p.output();
    }
  }
  std::vector<std::string> with_dir(std::vector<std::string> args) const {
    for (auto& a : args)
      for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, dir_);
    return args;
  }

  std::string dir_;
};

TEST_F(BadInput, AnImageAreaOrScriptThatCannotBeOneIsRefusedByName) {
  const std::string fw = firmware_image();
  const Refusal cases[] = {
      {{"@/zero.elf"}, "@/zero.elf: larger than any image for this board (67108864 bytes)"},
      {{"@/zero.bin"}, "@/zero.bin: larger than the flash from 0x2000 (2088960 bytes)"},
      {{"@/big.bin"}, "@/big.bin: 3145728 bytes, larger than the flash from 0x2000"},
      {{"@/empty.bin"}, "@/empty.bin: empty: no image to run"},
      {{"@/dir.elf"}, "@/dir.elf: is a directory"},
      {{"@/dir.bin"}, "@/dir.bin: is a directory"},
      {{"--tiffs", "/dev/zero", fw},
       "/dev/zero: more than 49152 bytes; a flash file system area is 49152 bytes"},
      {{"--tiffs", "@", fw}, "@: is a directory"},
      {{"--tiffs", "@/big.bin", fw}, "@/big.bin: 3145728 bytes; a flash file system area is"},
      {{"--script", "@", fw}, "@: is a directory"},
      {{"--script", "/dev/zero", fw}, "/dev/zero: larger than a script may be (16777216 bytes)"},
  };
  expect_refused({emu_program(), "--for", "10ms"}, "velmora-emu: ", cases);
}

TEST_F(BadInput, VelmoraTiffsListsOnlyWhatFitsTheArea) {
  const Refusal cases[] = {
      {{"/dev/zero"}, "/dev/zero: larger than the board's flash file system area (49152 bytes)"},
      {{"@"}, "@: is a directory"},
      {{"@/big.bin"}, "@/big.bin: 3145728 bytes, larger than the board's flash file system"},
      {{"@/missing"}, "@/missing: cannot open: No such file or directory"},
  };
  expect_refused({tiffs_program(), "list"}, "velmora-tiffs: ", cases);
}

// A copy of the image with its last loaded segment moved to `at` in flash.
std::string image_moved_to(const std::string& dir, uint32_t at) {
  std::ifstream in(firmware_image(), std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf32_Ehdr eh;
  std::memcpy(&eh, bytes.data(), sizeof eh);
  for (int i = eh.e_phnum - 1; i >= 0; i--) {
    Elf32_Phdr ph;
    std::memcpy(&ph, bytes.data() + eh.e_phoff + i * eh.e_phentsize, sizeof ph);
    if (ph.p_type != PT_LOAD || ph.p_filesz == 0) continue;
    ph.p_paddr = at;
    std::memcpy(bytes.data() + eh.e_phoff + i * eh.e_phentsize, &ph, sizeof ph);
    break;
  }
  const std::string path = dir + "/moved.elf";
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  return path;
}

// A listening socket on a loopback port of its own; the port.
int busy_port(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// What the command line asks for that cannot be: status 2 and the reason, before any run.
TEST_F(BadInput, ACommandLineThatCannotBeFollowedIsRefusedWithStatusTwo) {
  const std::string fw = firmware_image();
  int busy = -1;
  const std::string port = std::to_string(busy_port(busy));
  std::ofstream(dir_ + "/notes") << "the user's notes";
  std::ofstream(dir_ + "/reaching.bin").flush();
  std::filesystem::resize_file(dir_ + "/reaching.bin", 0x1F0000 - 0x2000 + 1);
  const std::string moved = image_moved_to(dir_, 0x1F0000 - 0x10);
  const Refusal cases[] = {
      {{"--for=", "3s", fw}, "--for=: no value after the '='"},
      {{"--gdb", port, fw}, "gdb: cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"--modem=unix:@/notes", fw}, "unix:@/notes: @/notes is there and is not a socket"},
      {{moved}, "reach into the flash file system area 0x001f0000-0x001fbfff, which --tiffs fills"},
      {{"@/reaching.bin"},
       "@/reaching.bin: its bytes at 0x00002000-0x001f0000 reach into the flash file system area"},
  };
  expect_refused({emu_program()}, "", cases);
  std::ifstream notes(dir_ + "/notes");
  std::string text((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "the user's notes");
  ::close(busy);
}

// A script FIFO that nobody writes to yet: the program says it waits, and plays the script
// once a writer comes.
TEST_F(BadInput, AScriptFifoWithoutAWriterIsWaitedForAndSaidSo) {
  Program p({emu_program(), "--stats", "--script", dir_ + "/fifo", firmware_image()});
  ASSERT_TRUE(p.wait_for(dir_ + "/fifo: a FIFO with no writer; waiting for one", 30s))
      << p.output();
  std::ofstream(dir_ + "/fifo") << "0.25s end\n";
  Program::Ended e = p.wait(60s);
  EXPECT_TRUE(e.in_time);
  EXPECT_EQ(e.status, 0) << p.output();
  EXPECT_NE(p.output().find("velmora-emu: 0.25"), std::string::npos) << p.output();
}

}  // namespace
}  // namespace velmora::emu::test

namespace velmora::emu::test {
namespace {

// velmora-emu reads its standard input between slices for --console (lines for channel 10)
// and --modem=stdio. The file behind it is shared with the shell that started it (a
// terminal's, usually): whichever way the program ends, its flags are as they were (a
// non-blocking stdin left behind made the next program's reads fail).
TEST(StandardInput, IsGivenBackAsItWasOnEveryWayOut) {
  enum class Out { End, Term, Kill, Fault, BadCommandLine };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Out out;
  };
  const std::string fw = firmware_image(), faulty = test_image("bus_error");
  const Case cases[] = {
      {"--console, to the end of --for", {"--console", "--for", "50ms", fw}, Out::End},
      {"--console, SIGTERM", {"--console", fw}, Out::Term},
      {"--console, SIGKILL", {"--console", fw}, Out::Kill},
      {"--console, a fault", {"--console", "--for", "1s", faulty}, Out::Fault},
      {"--modem=stdio, to the end of --for", {"--modem=stdio", "--for", "50ms", fw}, Out::End},
      {"--modem=stdio, SIGTERM", {"--modem=stdio", fw}, Out::Term},
      {"--modem=stdio, SIGKILL", {"--modem=stdio", fw}, Out::Kill},
      {"--modem=stdio, a fault", {"--modem=stdio", "--for", "1s", faulty}, Out::Fault},
      {"--modem=stdio with --console", {"--modem=stdio", "--console", fw}, Out::BadCommandLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    const int flags = fcntl(in[0], F_GETFL);
    std::vector<std::string> argv = {emu_program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Program p(argv, Program::Options{.input_fd = in[0]});
    if (c.out == Out::Term || c.out == Out::Kill) {
      std::this_thread::sleep_for(300ms);  // into the run
      p.signal(c.out == Out::Term ? SIGTERM : SIGKILL);
    }
    Program::Ended e = p.wait(60s);
    EXPECT_TRUE(e.in_time);
    const int expected[] = {0, 0, 128 + SIGKILL, 3, 2};  // a fault: status 3
    EXPECT_EQ(e.status, expected[int(c.out)]) << p.output();
    EXPECT_EQ(fcntl(in[0], F_GETFL), flags) << "the shared input's flags changed";
    close(in[0]);
    close(in[1]);
  }
}

// A capture that cannot be written is said, and the run ends with status 1.
TEST(CaptureFile, AWriteThatFailsEndsTheRunWithStatusOne) {
  Program p({emu_program(), "--for", "2s", "--modem=file:/dev/full", firmware_image()});
  Program::Ended e = p.wait(60s);
  EXPECT_TRUE(e.in_time);
  EXPECT_EQ(e.status, 1) << p.output();
  EXPECT_NE(p.output().find("velmora-emu: file:/dev/full: cannot write: No space left on device"),
            std::string::npos)
      << p.output();
}

}  // namespace
}  // namespace velmora::emu::test
