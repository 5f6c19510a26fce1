// The debugger's view of the virtual board: the GDB remote protocol spoken by a small client
// here, and by the real gdb-multiarch against velmora-emu.
#include "emulator/debug/gdb_stub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

// The debugger's end of the connection.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}
  std::string request(const std::string& payload) {
    send_raw(frame(payload));
    return reply();
  }
  void send_raw(const std::string& bytes) {
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  std::string reply() {
    std::string buf;
    char c;
    while (::read(fd_, &c, 1) == 1) {
      if (buf.empty() && c == '+') continue;  // the stub's acknowledgement
      buf += c;
      size_t hash = buf.find('#');
      if (hash != std::string::npos && buf.size() == hash + 3) {
        EXPECT_EQ(buf[0], '$');
        EXPECT_EQ(buf.substr(hash + 1), checksum(buf.substr(1, hash - 1)));
        EXPECT_EQ(::write(fd_, "+", 1), 1);
        return buf.substr(1, hash - 1);
      }
    }
    return "<closed>";
  }

 private:
  static std::string checksum(const std::string& p) {
    unsigned sum = 0;
    for (unsigned char c : p) sum += c;
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02x", sum & 0xFF);
    return cs;
  }
  static std::string frame(const std::string& p) { return "$" + p + "#" + checksum(p); }
  int fd_;
};

std::string hex_addr(uint32_t a) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", a);
  return buf;
}

uint32_t le32(const std::string& hex, size_t at = 0) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; i--)
    v = v << 8 | uint32_t(std::stoul(hex.substr(at + 2 * i, 2), nullptr, 16));
  return v;
}

// A board served by the stub on one end of a socket pair, the client on the other.
struct Session {
  Board board{firmware_image()};
  GdbStub stub{board.machine(), nullptr, 10_ms};
  int fds[2] = {-1, -1};
  std::thread server;
  GdbStub::End end = GdbStub::End::Closed;
  std::unique_ptr<Client> client;

  Session() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server = std::thread([this] { end = stub.serve_fd(fds[1]); });
    client = std::make_unique<Client>(fds[0]);
  }
  ~Session() {
    if (!server.joinable()) return;
    ::shutdown(fds[0], SHUT_RDWR);  // a failed test: let the stub see the hang-up
    server.join();
    ::close(fds[0]);
  }
  // Detaches; afterwards the test may look at the board again.
  void finish() {
    EXPECT_EQ(client->request("D"), "OK");
    server.join();
    ::close(fds[0]);
  }
};

TEST(GdbStub, StopsAtABreakpointAtTheCycleARunToWouldReach) {
  Board reference(firmware_image());
  uint32_t main_at = reference.symbol("velmora_main");
  ASSERT_EQ(reference.machine().run_to(main_at, 1_s), RunResult::Condition);

  Session s;
  EXPECT_NE(s.client->request("qSupported:swbreak+").find("qXfer:features:read+"),
            std::string::npos);
  EXPECT_EQ(s.client->request("?"), "S05");
  EXPECT_EQ(s.client->request("Z0," + hex_addr(main_at) + ",4"), "OK");
  EXPECT_EQ(s.client->request("c"), "S05");
  std::string regs = s.client->request("g");
  ASSERT_EQ(regs.size(), 17u * 8);
  EXPECT_EQ(le32(regs, 15 * 8), main_at);
  EXPECT_EQ(le32(regs, 13 * 8), reference.machine().reg(13));
  EXPECT_EQ(le32(regs, 16 * 8), reference.machine().cpsr());
  EXPECT_EQ(s.client->request("z0," + hex_addr(main_at) + ",4"), "OK");
  s.finish();
  EXPECT_EQ(s.end, GdbStub::End::Detached);
  EXPECT_EQ(s.board.now(), reference.now());
  EXPECT_EQ(s.board.machine().counters().instructions, reference.machine().counters().instructions);
}

TEST(GdbStub, StepsOneInstructionAtATime) {
  Session s;
  // The first instruction of _start is in flash: one step is one instruction, 8 cycles.
  s.client->request("Z0,20f8,4");
  EXPECT_EQ(s.client->request("c"), "S05");
  s.client->request("z0,20f8,4");
  for (uint32_t pc = 0x20FC; pc <= 0x2104; pc += 4) {
    EXPECT_EQ(s.client->request("s"), "S05");
    EXPECT_EQ(le32(s.client->request("pf")), pc);
  }
  s.finish();
  Board reference(firmware_image());
  reference.machine().run_to(0x20F8, 1_s);
  EXPECT_EQ(s.board.now(), reference.now() + 3 * 8);
}

TEST(GdbStub, ReadsAndWritesMemoryAndRegisters) {
  Session s;
  EXPECT_EQ(s.client->request("m2000,7"), "56454c4d4f5241");  // "VELMORA" in the header
  EXPECT_EQ(s.client->request("M800200,4:deadbeef"), "OK");
  EXPECT_EQ(s.client->request("m800200,4"), "deadbeef");
  EXPECT_EQ(s.client->request("mfffffa10,2"), "E0e");  // reading IRQ_NUM would acknowledge
  EXPECT_EQ(s.client->request("M2000,1:00"), "E0e");   // flash holds the image as loaded
  EXPECT_EQ(s.client->request("P3=78563412"), "OK");
  EXPECT_EQ(s.client->request("p3"), "78563412");
  EXPECT_EQ(s.client->request("p11"), "E01");  // no register 17
  std::string xml = s.client->request("qXfer:features:read:target.xml:0,fff");
  EXPECT_EQ(xml[0], 'l');
  EXPECT_NE(xml.find("org.gnu.gdb.arm.core"), std::string::npos);
  EXPECT_EQ(s.client->request("vMustReplyEmpty"), "");
  s.finish();
  EXPECT_EQ(s.board.machine().read32(0x800200), 0xEFBEADDEu);
  EXPECT_EQ(s.board.machine().reg(3), 0x12345678u);
}

TEST(GdbStub, CtrlCInterruptsARunningBoard) {
  Session s;
  // However slow the host, the board runs on between interrupts until it has booted.
  bool booted = false;
  for (int round = 0; round < 200 && !booted; round++) {
    s.client->send_raw("$c#63");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s.client->send_raw("\x03");
    ASSERT_EQ(s.client->reply(), "S02");
    booted = s.board.console_text().find("entering interrupt loop") != std::string::npos;
  }
  s.finish();
  EXPECT_GT(s.board.now(), 0u);
  EXPECT_TRUE(booted) << s.board.console_text();
}

// velmora-emu --gdb with the real debugger, as a developer would use them.
TEST(GdbStub, GdbMultiarchDebugsTheImageOnVelmoraEmu) {
  if (system("command -v gdb-multiarch >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdb-multiarch is not installed";
  const std::string program = emu_program(), image = firmware_image();
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  pid_t emu = fork();
  if (emu == 0) {
    dup2(err[1], 2);
    execl(program.c_str(), program.c_str(), "--gdb", "0", image.c_str(), nullptr);
    _exit(127);
  }
  close(err[1]);
  std::string said;
  char c;
  while (said.find(")\n") == std::string::npos && read(err[0], &c, 1) == 1) said += c;
  auto at = said.find("127.0.0.1:");
  ASSERT_NE(at, std::string::npos) << said;
  unsigned port = unsigned(std::stoul(said.substr(at + 10)));

  std::string cmd = "gdb-multiarch -batch -nx " + image + " -ex 'target remote 127.0.0.1:" +
                    std::to_string(port) +
                    "'"
                    " -ex 'break velmora::timer_init' -ex continue"
                    " -ex 'print/x $pc' -ex 'print velmora::jiffies' -ex kill 2>&1";
  FILE* gdb = popen(cmd.c_str(), "r");
  ASSERT_NE(gdb, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, gdb)) out += buf;
  pclose(gdb);
  // gdb's kill ends velmora-emu; if gdb never got there, do not wait for ever.
  int status = 0;
  for (int i = 0; i < 300 && waitpid(emu, &status, WNOHANG) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (waitpid(emu, &status, WNOHANG) == 0) {
    kill(emu, SIGKILL);
    waitpid(emu, &status, 0);
    ADD_FAILURE() << "velmora-emu did not end with the debugger's kill\n" << out;
  }
  close(err[0]);

  EXPECT_NE(out.find("Breakpoint 1, "), std::string::npos) << out;
  EXPECT_NE(out.find("velmora::timer_init"), std::string::npos) << out;
  EXPECT_NE(out.find("= 0\n"), std::string::npos) << out;  // no tick before the tick starts
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
}

}  // namespace
}  // namespace velmora::emu::test
