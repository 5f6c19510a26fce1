// The debugger's view of the virtual board: the GDB remote protocol spoken by a small client
// here, and by the real gdb-multiarch against velmora-emu.
#include "emulator/debug/gdb_stub.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "tests/system/program.h"
#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

using namespace std::chrono_literals;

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
  // The stub's answer to a packet before any reply: '+' taken, '-' asked for again.
  char ack() {
    char c = 0;
    return ::read(fd_, &c, 1) == 1 ? c : '?';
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

std::string frame(const std::string& p) {
  unsigned sum = 0;
  for (unsigned char c : p) sum += c;
  char cs[4];
  std::snprintf(cs, sizeof cs, "#%02x", sum & 0xFF);
  return "$" + p + cs;
}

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
  Board board;
  GdbStub stub{board, nullptr, 10_ms};
  int fds[2] = {-1, -1};
  std::thread server;
  GdbStub::End end = GdbStub::End::Closed;
  std::unique_ptr<Client> client;

  explicit Session(const std::string& image = firmware_image()) : board(image) {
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

// A packet damaged on the way is asked for again ('-') and not acted on; a packet whose
// arguments are not what the command takes is refused (E01) and changes nothing.
TEST(GdbStub, BadPacketsAreAskedForAgainOrRefusedAndChangeNothing) {
  struct Case {
    const char* what;
    std::string bytes;  // as sent
    char ack;           // the stub's first answer
    const char* reply;  // the reply packet after a '+'
  };
  const std::string bad_regs = "G" + std::string(8 * 17, 'z');
  const Case cases[] = {
      {"a wrong checksum", "$M800200,4:01020304#00", '-', nullptr},
      {"a checksum that is not hex", "$M800200,4:01020304#zz", '-', nullptr},
      {"registers that are not hex", frame(bad_regs), '+', "E01"},
      {"too few registers", frame("G" + std::string(8 * 16, '0')), '+', "E01"},
      {"a register value that is not hex", frame("Pf=zzzzzzzz"), '+', "E01"},
      {"a register value too short", frame("P3=1234"), '+', "E01"},
      {"a register that does not exist", frame("P11=00000000"), '+', "E01"},
      {"fewer bytes than the length", frame("M800200,4:0102"), '+', "E01"},
      {"bytes that are not hex", frame("M800200,4:0102030z"), '+', "E01"},
      {"an address that is not hex", frame("M80020g,4:01020304"), '+', "E01"},
      {"a length that is not hex", frame("m800200,zz"), '+', "E01"},
      {"too long a read", frame("m800200,2000"), '+', "E01"},
      {"a breakpoint address that is not hex", frame("Z0,zz,4"), '+', "E01"},
      {"a continue address that is not hex", frame("cxyz"), '+', "E01"},
      {"a step address that is not hex", frame("s12345678z"), '+', "E01"},
      {"a watchpoint of no length", frame("Z2,800200,0"), '+', "E01"},
      {"a watchpoint outside SRAM", frame("Z2,200,4"), '+', "E01"},
      {"a watchpoint on a peripheral", frame("Z4,fffe2800,4"), '+', "E01"},
      {"a watchpoint length that is not hex", frame("Z3,800200,q"), '+', "E01"},
      {"a breakpoint of a type there is not", frame("Z7,800200,4"), '+', ""},
      {"a backwards packet there is not", frame("bx"), '+', ""},
      {"a monitor command that is not hex", frame("qRcmd,7469z0"), '+', "E01"},
      {"a monitor command there is not",
       frame("qRcmd,6d656c74"),  // "melt"
       '+', "6d6f6e69746f7220636f6d6d616e64733a2074696d652c20736e617073686f742046494c450a"},
      {"a reverse step at the start of the history", frame("bs"), '+', "T05replaylog:begin;"},
      {"a reverse continue at the start of the history", frame("bc"), '+', "T05replaylog:begin;"},
  };
  Session s;
  const std::string regs = s.client->request("g");
  const std::string mem = s.client->request("m800200,4");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.client->send_raw(c.bytes);
    EXPECT_EQ(s.client->ack(), c.ack);
    if (c.reply) {
      EXPECT_EQ(s.client->reply(), c.reply);
    }
    EXPECT_EQ(s.client->request("g"), regs);
    EXPECT_EQ(s.client->request("m800200,4"), mem);
  }
  s.finish();
  EXPECT_EQ(s.board.now(), 0u) << "nothing ran";
}

// The debugger's bytes cut into pieces: packets checked against their checksums, and what
// comes between them.
TEST(GdbPacket, TheReaderCutsTheStreamIntoCheckedPieces) {
  using K = gdb::Input::Kind;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::pair<K, std::string>> pieces;
  };
  const Case cases[] = {
      {"a packet", "$g#67", {{K::Packet, "g"}}},
      {"acks, a Ctrl-C and noise between packets",
       "+x-\x03$?#3f",
       {{K::Ack, ""}, {K::Nak, ""}, {K::Interrupt, ""}, {K::Packet, "?"}}},
      {"upper-case checksum digits", "$m0,4#FD", {{K::Packet, "m0,4"}}},
      {"a wrong checksum", "$g#68", {{K::BadPacket, ""}}},
      {"a checksum that is not hex", "$g#6x", {{K::BadPacket, ""}}},
      {"a packet cut short by the next", "$M0,1:00$g#67", {{K::BadPacket, ""}, {K::Packet, "g"}}},
      {"a packet longer than the stub keeps",
       "$" + std::string(gdb::PacketReader::kMaxPacket + 1, '-') + "#00$g#67",
       {{K::BadPacket, ""}, {K::Packet, "g"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Whole, and a byte at a time: the pieces do not depend on how the bytes arrive.
    for (size_t chunk : {c.bytes.size(), size_t(1)}) {
      gdb::PacketReader r;
      for (size_t at = 0; at < c.bytes.size(); at += chunk)
        r.feed(std::string_view(c.bytes).substr(at, chunk));
      std::vector<std::pair<K, std::string>> got;
      while (auto in = r.next()) got.emplace_back(in->kind, in->payload);
      EXPECT_EQ(got, c.pieces);
    }
  }
}

// A step of the protocol over an instruction after which an interrupt is due: the handler
// runs to its return and the step ends after the next instruction, as gdb's own steps (a
// breakpoint after the instruction, then a continue) do.
TEST(GdbStub, AStepWithAnInterruptDueRunsTheHandlerToItsReturn) {
  Session s(test_image("unmask"));
  const std::string unmask = hex_addr(s.board.symbol("unmask"));
  EXPECT_EQ(s.client->request("Z0," + unmask + ",4"), "OK");
  EXPECT_EQ(s.client->request("c"), "S05");
  EXPECT_EQ(s.client->request("z0," + unmask + ",4"), "OK");
  EXPECT_EQ(s.client->request("s"), "S05");
  EXPECT_EQ(le32(s.client->request("pf")), s.board.symbol("after"));
  EXPECT_EQ(s.client->request("s"), "S05");
  EXPECT_EQ(le32(s.client->request("pf")), s.board.symbol("done"));
  EXPECT_EQ(le32(s.client->request("m" + hex_addr(s.board.symbol("ticks")) + ",4")), 1u);
  EXPECT_EQ(le32(s.client->request("p10")) & 0x1F, kModeSvc);
  // Back to the breakpoint and the same two steps again, in the past: the same stops.
  EXPECT_EQ(s.client->request("Z0," + unmask + ",4"), "OK");
  EXPECT_EQ(s.client->request("bc"), "S05");
  EXPECT_EQ(le32(s.client->request("pf")), s.board.symbol("unmask"));
  EXPECT_EQ(s.client->request("z0," + unmask + ",4"), "OK");
  EXPECT_EQ(s.client->request("s"), "S05");
  EXPECT_EQ(le32(s.client->request("pf")), s.board.symbol("after"));
  EXPECT_EQ(le32(s.client->request("m" + hex_addr(s.board.symbol("ticks")) + ",4")), 0u);
  EXPECT_EQ(s.client->request("s"), "S05");
  EXPECT_EQ(le32(s.client->request("pf")), s.board.symbol("done"));
  EXPECT_EQ(le32(s.client->request("m" + hex_addr(s.board.symbol("ticks")) + ",4")), 1u);
  s.finish();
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

// velmora-emu --gdb 0 with an image, and gdb-multiarch in batch mode on a terminal of its own,
// as a developer runs them: Ctrl-C is typed on that terminal. The modem UART goes to a file,
// where the phone's console shows when it has gone idle.
class GdbOnVelmoraEmu {
 public:
  // `record`: the session is recorded in dir()/session.rec.
  explicit GdbOnVelmoraEmu(const std::string& image, bool record = false) : image_(image) {
    char tmpl[] = "/tmp/velmora-gdb-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::vector<std::string> argv = {emu_program(), "--gdb", "0",
                                     "--modem=file:" + dir_ + "/modem"};
    if (record) argv.push_back("--record=" + dir_ + "/session.rec");
    argv.push_back(image);
    emu_ = std::make_unique<Program>(argv);
    if (!emu_->wait_for("')\n", std::chrono::seconds(30))) return;
    auto at = emu_->output().find("127.0.0.1:");
    if (at != std::string::npos) port_ = std::stoi(emu_->output().substr(at + 10));
  }
  ~GdbOnVelmoraEmu() { std::filesystem::remove_all(dir_); }

  bool listening() const { return port_ > 0; }
  const std::string& dir() const { return dir_; }

  // gdb's output for the commands. Each Ctrl-C is typed once the phone is idle and gdb has
  // shown the stop before it, a moment into the continue after that.
  std::string gdb(const std::vector<std::string>& commands, int ctrl_c = 0) {
    std::vector<std::string> argv = {"gdb-multiarch", "-batch", "-nx", "-ex", "set confirm off",
                                     // the sources, wherever the debug information names them
                                     "-ex", "directory " + source_path(""), "-ex",
                                     "target remote 127.0.0.1:" + std::to_string(port_)};
    for (const auto& c : commands) {
      argv.push_back("-ex");
      argv.push_back(c);
    }
    argv.push_back(image_);
    Program gdb(argv, Program::Options{.on_terminal = true});
    for (int i = 0; i < ctrl_c; i++) {
      for (int wait = 0; wait < 300 && !phone_idle(); wait++) gdb.wait_for("\x01", 100ms);
      size_t shown = count(gdb.output(), "Program received signal SIGINT");
      if (size_t(i) != shown) break;
      gdb.wait_for("\x01", 300ms);
      gdb.type("\x03");
      gdb.wait_for("Program received signal SIGINT", 30s, nth(gdb.output(), i));
    }
    Program::Ended e = gdb.wait(std::chrono::seconds(120));
    EXPECT_TRUE(e.in_time) << "gdb-multiarch did not end\n" << gdb.output();
    return gdb.output();
  }
  // How velmora-emu ended after gdb's kill.
  Program::Ended emu_end() { return emu_->wait(std::chrono::seconds(30)); }

  static size_t count(const std::string& s, std::string_view what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
  }

 private:
  bool phone_idle() const {
    std::ifstream in(dir_ + "/modem", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return got.find("entering interrupt loop") != std::string::npos;
  }
  // Where the output after the n-th Ctrl-C's stop begins.
  static size_t nth(const std::string& s, int n) {
    size_t at = 0;
    for (int i = 0; i < n; i++) at = s.find("Program received signal SIGINT", at) + 1;
    return at;
  }

  std::string dir_;
  std::string image_;
  std::unique_ptr<Program> emu_;
  int port_ = -1;
};

// The values gdb printed ("$1 = 15"), in order.
std::vector<long> printed_values(const std::string& out) {
  std::vector<long> v;
  std::regex value(R"(\$\d+ = (-?\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), value), e; it != e; ++it)
    v.push_back(std::stol((*it)[1]));
  return v;
}

bool gdb_installed() { return system("command -v gdb-multiarch >/dev/null 2>&1") == 0; }

// velmora-emu --gdb with the real debugger, as a developer would use them.
TEST(GdbStub, GdbMultiarchDebugsTheImageOnVelmoraEmu) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  GdbOnVelmoraEmu s(firmware_image());
  ASSERT_TRUE(s.listening());
  std::string out = s.gdb(
      {"break velmora::timer_init", "continue", "print/x $pc", "print velmora::jiffies", "kill"});
  EXPECT_NE(out.find("Breakpoint 1, "), std::string::npos) << out;
  EXPECT_NE(out.find("velmora::timer_init"), std::string::npos) << out;
  EXPECT_NE(out.find("= 0\r\n"), std::string::npos) << out;  // no tick before the tick starts
  Program::Ended e = s.emu_end();
  EXPECT_TRUE(e.in_time && e.status == 0) << "velmora-emu did not end with the debugger's kill";
}

// What a developer does with the phone's main loop, its timers and its interrupts: each
// breakpoint stops again and again, with the phone's time going on between the stops (the
// tick count printed after each stop goes up).
struct GdbSession {
  const char* what;
  std::vector<std::string> commands;
  std::vector<std::string> shown;  // in gdb's output, in this order
  size_t rising;                   // this many printed values, each above the one before
  int ctrl_c = 0;
};

const GdbSession kSessions[] = {
    {"a breakpoint in the main loop (ARM code in flash)",
     {"break velmora::velmora_timers_update", "continue", "print velmora::jiffies", "continue 1500",
      "print velmora::jiffies", "continue 1500", "print velmora::jiffies", "info breakpoints",
      "kill"},
     {"Breakpoint 1, velmora::velmora_timers_update",
      "Breakpoint 1, velmora::velmora_timers_update",
      "Breakpoint 1, velmora::velmora_timers_update", "breakpoint already hit 3001 times"},
     3},
    {"a breakpoint in a timer callback (Thumb code in flash)",
     {"break write_battery_info", "continue", "print velmora::jiffies", "continue",
      "print velmora::jiffies", "continue", "print velmora::jiffies", "kill"},
     {"Breakpoint 1, velmora::(anonymous namespace)::write_battery_info",
      "Breakpoint 1, velmora::(anonymous namespace)::write_battery_info",
      "Breakpoint 1, velmora::(anonymous namespace)::write_battery_info"},
     3},
    {"a breakpoint in the tick's interrupt handler (Thumb code in flash)",
     {"break velmora::keypad_poll", "continue", "print velmora::jiffies", "continue",
      "print velmora::jiffies", "continue", "print velmora::jiffies", "kill"},
     {"Breakpoint 1, velmora::keypad_poll", "Breakpoint 1, velmora::keypad_poll",
      "Breakpoint 1, velmora::keypad_poll"},
     3},
    {"a breakpoint in the interrupt dispatcher (ARM code in SRAM)",
     {"break velmora_irq_dispatch", "continue", "print ($cpsr & 0x1f) == 0x12",
      "print velmora::jiffies", "continue 40", "print velmora::jiffies", "continue 40",
      "print velmora::jiffies", "kill"},
     {"Breakpoint 1, velmora_irq_dispatch", "$1 = true", "Breakpoint 1, velmora_irq_dispatch",
      "Breakpoint 1, velmora_irq_dispatch"},
     3},
    {"next over a call during which the tick comes",
     {"break write_battery_info", "continue", "print velmora::jiffies", "next",
      "print velmora::jiffies", "bt 1", "kill"},
     {"Breakpoint 1, velmora::(anonymous namespace)::write_battery_info", "velmora_timer_schedule(",
      "#0  velmora::(anonymous namespace)::write_battery_info"},
     2},
    {"finish from a function during which the tick comes",
     {"break velmora::draw_battery_info", "continue", "print velmora::jiffies", "finish",
      "print velmora::jiffies", "kill"},
     {"Breakpoint 1, velmora::draw_battery_info",
      "velmora::(anonymous namespace)::write_battery_info (", "velmora_timer_schedule("},
     2},
    {"Ctrl-C while the phone is idle, twice",
     {"continue", "print velmora::jiffies", "continue", "print velmora::jiffies", "kill"},
     {"Program received signal SIGINT", "Program received signal SIGINT"},
     2,
     2},
};

void PrintTo(const GdbSession& s, std::ostream* os) { *os << s.what; }

class GdbDeveloper : public testing::TestWithParam<GdbSession> {};

TEST_P(GdbDeveloper, StopsWhereAskedAndThePhoneRunsOnBetween) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  const GdbSession& c = GetParam();
  GdbOnVelmoraEmu s(firmware_image());
  ASSERT_TRUE(s.listening());
  std::string out = s.gdb(c.commands, c.ctrl_c);
  size_t at = 0;
  for (const auto& text : c.shown) {
    at = out.find(text, at);
    ASSERT_NE(at, std::string::npos) << "no '" << text << "' (in order)\n" << out;
    at += text.size();
  }
  std::vector<long> v = printed_values(out);
  std::vector<long> rising(v.end() - std::min(v.size(), c.rising), v.end());
  ASSERT_EQ(rising.size(), c.rising) << out;
  for (size_t i = 1; i < rising.size(); i++) EXPECT_GT(rising[i], rising[i - 1]) << out;
  EXPECT_EQ(out.find("0x00000018 in ??"), std::string::npos) << "stopped in a vector\n" << out;
  Program::Ended e = s.emu_end();
  EXPECT_TRUE(e.in_time && e.status == 0) << "velmora-emu did not end with the debugger's kill";
}

INSTANTIATE_TEST_SUITE_P(Sessions, GdbDeveloper, testing::ValuesIn(kSessions),
                         [](const testing::TestParamInfo<GdbSession>& p) {
                           return "Session" + std::to_string(p.index);
                         });

// What gdb printed with `printf "regs ..."` and `monitor time`, in order.
std::vector<std::string> lines_starting(const std::string& out, const std::string& with) {
  std::vector<std::string> found;
  for (size_t at = out.find(with); at != std::string::npos; at = out.find(with, at + 1)) {
    if (at > 0 && out[at - 1] != '\n') continue;
    found.push_back(out.substr(at, out.find_first_of("\r\n", at) - at));
  }
  return found;
}

const std::string kPrintRegisters =
    "printf \"regs %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x %x\\n\", $r0, $r1, $r2, $r3, "
    "$r4, $r5, $r6, $r7, $r8, $r9, $r10, $r11, $r12, $sp, $lr, $pc, $cpsr";

// Going back with the real debugger: reverse-stepi to the instructions before with every
// register as it was, reverse-continue to each earlier hit of a breakpoint at its cycle, the
// start of the history said as gdb says it, and forward again the same hits at the same cycles.
TEST(GdbStub, GdbMultiarchStepsAndRunsBackwardsAndForwardAgain) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  GdbOnVelmoraEmu s(firmware_image());
  ASSERT_TRUE(s.listening());
  std::vector<std::string> commands = {"break velmora::velmora_timers_update"};
  for (int hit = 0; hit < 3; hit++) commands.insert(commands.end(), {"continue", "monitor time"});
  commands.insert(
      commands.end(),
      {kPrintRegisters, "stepi", kPrintRegisters, "stepi", kPrintRegisters, "reverse-stepi",
       kPrintRegisters, "reverse-stepi", kPrintRegisters, "reverse-continue", "monitor time",
       "reverse-continue", "monitor time", "reverse-continue", "monitor time", "reverse-stepi"});
  for (int hit = 0; hit < 4; hit++) commands.insert(commands.end(), {"continue", "monitor time"});
  commands.push_back("kill");
  const std::string out = s.gdb(commands);

  const std::vector<std::string> regs = lines_starting(out, "regs ");
  ASSERT_EQ(regs.size(), 5u) << out;
  EXPECT_NE(regs[0], regs[1]);
  EXPECT_NE(regs[1], regs[2]);
  EXPECT_EQ(regs[3], regs[1]) << "one instruction back";
  EXPECT_EQ(regs[4], regs[0]) << "two instructions back";

  const std::vector<std::string> t = lines_starting(out, "virtual time ");
  ASSERT_EQ(t.size(), 10u) << out;
  auto cycle = [](const std::string& line) {
    const size_t at = line.find("cycle ");
    return line.substr(at, line.find(',', at) - at);
  };
  // Hits 1-3, then back: 2, 1, the start of the history; forward: 1, 2, 3 and a new one.
  EXPECT_EQ(cycle(t[3]), cycle(t[1]));
  EXPECT_EQ(cycle(t[4]), cycle(t[0]));
  EXPECT_NE(t[5].find("cycle 0,"), std::string::npos) << t[5];
  EXPECT_EQ(cycle(t[6]), cycle(t[0]));
  EXPECT_EQ(cycle(t[7]), cycle(t[1]));
  EXPECT_EQ(cycle(t[8]), cycle(t[2]));
  EXPECT_NE(t[8].find("in the past"), std::string::npos) << "short of the steps after hit 3";
  EXPECT_NE(cycle(t[9]), cycle(t[2]));
  EXPECT_EQ(t[9].find("in the past"), std::string::npos) << "beyond the present: live\n" << t[9];
  // gdb 13 (Debian 12) and gdb 16 (Debian 13) say it in their own words.
  EXPECT_EQ(GdbOnVelmoraEmu::count(out, "No more reverse-execution history.") +
                GdbOnVelmoraEmu::count(out, "Reached end of recorded history; stopping."),
            2u)
      << out;
  Program::Ended e = s.emu_end();
  EXPECT_TRUE(e.in_time && e.status == 0);
}

// The source-level commands backwards, built by gdb on bs and bc: reverse-next to the line
// before, reverse-step into it, reverse-finish out of the function to its call, reverse-nexti.
TEST(GdbStub, GdbMultiarchStepsBackBySourceLinesAndOutOfAFunction) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  GdbOnVelmoraEmu s(firmware_image());
  ASSERT_TRUE(s.listening());
  const std::string out =
      s.gdb({"break velmora::keypad_poll", "continue", "continue", "next", "next", "reverse-next",
             "reverse-step", "delete", "reverse-finish", "reverse-nexti", "x/i $pc", "kill"});
  // From the second stop on. (gdb 13 shows reverse-step's stop in line 94 by its address,
  // gdb 16 as the breakpoint at the function's start.)
  size_t at = out.find("Breakpoint 1, velmora::keypad_poll");
  at = out.find("Breakpoint 1, velmora::keypad_poll", at + 1);
  ASSERT_NE(at, std::string::npos) << out;
  for (const char* text : {"\n95\t", "\n98\t", "\n95\t", "94\t", "timer_irq () at",
                           "\n43\t  keypad_poll();", "42\t  jiffies = jiffies + 1;", "str\tr3"}) {
    at = out.find(text, at);
    ASSERT_NE(at, std::string::npos) << "no '" << text << "' (in order)\n" << out;
  }
  Program::Ended e = s.emu_end();
  EXPECT_TRUE(e.in_time && e.status == 0);
}

// A session that writes a variable, goes back over it and forward again: the modem UART's
// backend has every byte once, in order, and the recording of the session (the write among its
// inputs) replays to the very same bytes.
TEST(GdbStub, ASessionThatGoesBackSendsEachByteOnceAndReplaysAsItWent) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  GdbOnVelmoraEmu s(firmware_image(), true);
  ASSERT_TRUE(s.listening());
  const std::string out = s.gdb({"break velmora::keypad_poll", "continue", "continue",
                                 "set var velmora::jiffies = 100", "reverse-continue",
                                 "set var velmora::jiffies = 7", "continue", "continue",
                                 "print velmora::jiffies", "kill"});
  EXPECT_NE(out.find("Cannot access memory"), std::string::npos) << "no writes in the past\n"
                                                                  << out;
  EXPECT_EQ(printed_values(out), std::vector<long>{101}) << out;
  Program::Ended e = s.emu_end();
  ASSERT_TRUE(e.in_time && e.status == 0);
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string live = read(s.dir() + "/modem");
  Program replay({emu_program(), "--replay", s.dir() + "/session.rec",
                  "--modem=file:" + s.dir() + "/replayed", firmware_image()});
  Program::Ended r = replay.wait(std::chrono::seconds(60));
  ASSERT_TRUE(r.in_time && r.status == 0) << replay.output();
  EXPECT_EQ(read(s.dir() + "/replayed"), live);
  EXPECT_NE(live.find("Found TIFFS active index block"), std::string::npos);
}

// "Who last wrote the tick count": a watchpoint stops backwards at the store that last changed
// it, before it, with the value from before; forwards, after the store, with the new value.
TEST(GdbStub, GdbMultiarchFindsTheLastStoreToAVariableBackwards) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  GdbOnVelmoraEmu s(firmware_image());
  ASSERT_TRUE(s.listening());
  const std::string snap = s.dir() + "/then.snap";
  const std::string out =
      s.gdb({"break velmora::keypad_poll", "continue", "continue", "continue", "delete",
             "print velmora::jiffies", "watch velmora::jiffies", "reverse-continue",
             "print velmora::jiffies", "x/i $pc", "reverse-continue", "print velmora::jiffies",
             "monitor snapshot " + snap, "continue", "print velmora::jiffies", "x/i $pc", "kill"});
  const std::vector<long> v = printed_values(out);
  ASSERT_EQ(v.size(), 4u) << out;
  EXPECT_EQ(v[1], v[0] - 1) << out;
  EXPECT_EQ(v[2], v[0] - 2) << out;
  EXPECT_EQ(v[3], v[0] - 1) << out;
  const size_t back = out.find("Old value = " + std::to_string(v[0]) +
                               "\r\nNew value = " + std::to_string(v[0] - 1));
  ASSERT_NE(back, std::string::npos) << out;
  const size_t at = out.find("=> ", back);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("timer_irq"), std::string::npos) << out;
  EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("str\t"), std::string::npos)
      << "at the store\n"
      << out;
  EXPECT_NE(out.find("Old value = " + std::to_string(v[0] - 2) +
                     "\r\nNew value = " + std::to_string(v[0] - 1)),
            std::string::npos)
      << out;
  // The moment in the past, saved: a board started from it stands there.
  EXPECT_NE(out.find("to " + snap), std::string::npos) << out;
  std::unique_ptr<Board> then =
      Board::from_snapshot(firmware_image(), StateFile::load(snap, StateFileKind::Snapshot), {});
  EXPECT_EQ(long(then->read_symbol32("velmora::jiffies")), v[2]);
  Program::Ended e = s.emu_end();
  EXPECT_TRUE(e.in_time && e.status == 0);
}

// A step over the instruction that unmasks IRQ while the timer's interrupt waits: the
// handler runs to its return within the step, which ends after the next instruction, where
// the code being stepped goes on (not at the IRQ vector).
TEST(GdbStub, GdbMultiarchStepsOverAnInterruptThatComesDuringTheStep) {
  if (!gdb_installed()) GTEST_SKIP() << "gdb-multiarch is not installed";
  GdbOnVelmoraEmu s(test_image("unmask"));
  ASSERT_TRUE(s.listening());
  std::string out = s.gdb({"break unmask", "continue", "print (int)ticks", "stepi", "stepi",
                           "print (int)ticks", "print $r0", "kill"});
  const size_t unmasked = out.find("in after ()");
  EXPECT_NE(out.find("Breakpoint 1, "), std::string::npos) << out;
  EXPECT_NE(unmasked, std::string::npos) << out;
  EXPECT_NE(out.find("in done ()", unmasked), std::string::npos) << out;
  EXPECT_EQ(printed_values(out), (std::vector<long>{0, 1, 1})) << "ticks, ticks, r0\n" << out;
  EXPECT_EQ(out.find("0x00000018 in ??"), std::string::npos) << out;
  Program::Ended e = s.emu_end();
  EXPECT_TRUE(e.in_time && e.status == 0);
}

}  // namespace
}  // namespace velmora::emu::test
