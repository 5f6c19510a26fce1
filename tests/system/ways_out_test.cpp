// Every run ends within its limits however the image behaves: an image that rewrites its own
// code runs a thousand times slower than the phone on the host (a tenth of a second of its
// time takes seconds), and still each way out of velmora-emu (SIGINT, SIGTERM, a debugger's
// Ctrl-C, SIGTERM while a debugger waits) ends the program within moments.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "tests/system/program.h"
#include "tests/system/support.h"

namespace velmora::emu::test {
namespace {

using namespace std::chrono_literals;

// The board gives control back to the program several times a second of wall time; a second
// is plenty for the rest (writing outputs, reaping), even on a loaded host.
constexpr auto kPromptly = 5s;

TEST(WaysOut, ASlowImageStillEndsAtASignal) {
  struct Case {
    const char* what;
    int sig;
    std::vector<std::string> args;
  };
  const std::string slow = test_image("selfmod");
  const Case cases[] = {
      {"SIGINT", SIGINT, {"--for", "1000s", slow}},
      {"SIGTERM", SIGTERM, {"--for", "1000s", slow}},
      {"SIGTERM, with the console", SIGTERM, {"--console", "--for", "1000s", slow}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {emu_program()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Program p(argv);
    std::this_thread::sleep_for(500ms);  // into the run
    p.signal(c.sig);
    Program::Ended e = p.wait(kPromptly);
    EXPECT_TRUE(e.in_time) << "still running " << kPromptly.count() << " s after the signal";
    EXPECT_EQ(e.status, 0) << p.output();
  }
}

TEST(WaysOut, VelmoraEmuWaitingForADebuggerEndsAtASignal) {
  Program p({emu_program(), "--gdb", "0", test_image("selfmod")});
  ASSERT_TRUE(p.wait_for("waiting for gdb", 30s)) << p.output();
  p.signal(SIGTERM);
  Program::Ended e = p.wait(kPromptly);
  EXPECT_TRUE(e.in_time);
  EXPECT_EQ(e.status, 0) << p.output();
}

// gdb-multiarch continues the slow image; Ctrl-C stops it, then SIGTERM to velmora-emu ends it
// while gdb continues again, and gdb is told the program ended.
TEST(WaysOut, ADebuggersCtrlCAndASignalEndASlowImagesContinue) {
  if (system("command -v gdb-multiarch >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gdb-multiarch is not installed";
  const std::string image = test_image("selfmod");
  Program emu({emu_program(), "--gdb", "0", image});
  ASSERT_TRUE(emu.wait_for("')\n", 30s)) << emu.output();
  std::smatch port;
  ASSERT_TRUE(std::regex_search(emu.output(), port, std::regex("127\\.0\\.0\\.1:(\\d+)")));
  Program gdb({"gdb-multiarch", "-batch", "-nx", "-ex", "target remote 127.0.0.1:" + port[1].str(),
               "-ex", "continue", "-ex", "print $pc", "-ex", "continue", image},
              Program::Options{.on_terminal = true});
  std::this_thread::sleep_for(1s);  // into the continue
  gdb.type("\x03");
  EXPECT_TRUE(gdb.wait_for("Program received signal SIGINT", kPromptly)) << gdb.output();
  ASSERT_TRUE(gdb.wait_for("$1 = ", 30s)) << gdb.output();
  std::this_thread::sleep_for(1s);  // into the second continue
  emu.signal(SIGTERM);
  Program::Ended e = emu.wait(kPromptly);
  EXPECT_TRUE(e.in_time);
  EXPECT_EQ(e.status, 0) << emu.output();
  EXPECT_TRUE(gdb.wait_for("Program terminated with signal SIGTERM", 30s)) << gdb.output();
  gdb.wait(30s);
}

}  // namespace
}  // namespace velmora::emu::test
