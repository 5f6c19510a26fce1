// velmora-emu --vcd, --profile and --coverage: what the files hold after a run, after a run
// that ends by a fault, and the messages (and exit status 2, before the run) for what cannot
// be done.
#include <gtest/gtest.h>

#include <regex>

#include "emulator/observe/vcd_writer.h"
#include "tests/system/observe_support.h"
#include "tests/system/vcd_reader.h"

namespace velmora::emu {
namespace {

// The tests here run the emulator as a separate process through the shell and judge it from
// outside, by exit status, merged stdout and stderr, and the files it leaves in a temporary
// directory. Refused command lines must leave no output behind, while a run cut short by a fault
// must leave a trace, profile and coverage file that agree with the fault's cycle number.
std::string emu() { return test::emu_program(); }

TEST(OutputsCli, BadInputEndsWithStatusTwoBeforeTheRun) {
  test::TempDir dir;
  const std::string vcd = dir / "trace.vcd";
  struct Case {
    std::string args;
    std::string says;
  };
  // Several cases pair a usable --vcd path with a second option that is refused, so a trace file
  // opened too early would be left behind and noticed below.
  const Case cases[] = {
      {"--vcd " + (dir / "missing/trace.vcd"),
       "--vcd: cannot write '" + (dir / "missing/trace.vcd") + "': No such file or directory"},
      {"--vcd " + vcd + " --profile " + dir.path, "--profile: cannot write '" + dir.path + "'"},
      {"--vcd " + vcd + " --vcd-from 2s --vcd-until 1500ms",
       "--vcd-until: the window ends at 1.5s, before it starts (2s)"},
      {"--vcd " + vcd + " --vcd-signals spi,usb",
       "--vcd-signals: no scope named 'usb' (uart_modem"},
      {"--vcd-until 1s", "--vcd-until needs --vcd FILE"},
      {"--vcd " + vcd + " --scenario " + test::source_path("tests/scenarios/brown_out.scn"),
       "--vcd, --profile and --coverage watch one run, not --scenario's"},
      {"--profile " + (dir / "p") + " --gdb 0",
       "--vcd, --profile and --coverage watch one run forward, and under --gdb the debugger may "
       "go back over it"},
      {"--replay " + (dir / "r.rec") + " --gdb 0", "--replay under --gdb: the debugger runs"},
      {"--vcd " + vcd + " --coverage " + (dir / "c.info") + " " + test::test_image("count_loop"),
       "--coverage: " + test::test_image("count_loop") +
           ": no line table (DWARF .debug_line); build the image with debug information (-g)"},
      {"--profile " + (dir / "p") + " " + test::test_image("count_loop"),
       "--profile: " + test::test_image("count_loop") + ": no function symbols to profile by"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Cases that name their own .elf image keep it; the others get the firmware image, so that a
    // missing image is not what ends the run.
    std::string image =
        c.args.find(".elf") == std::string::npos ? " " + test::firmware_image() : "";
    std::string out;
    EXPECT_EQ(test::run_command(emu() + " --for 1s " + c.args + image, out), 2) << out;
    // A substring search, so an expected text may stop early, as the one ending in "(uart_modem"
    // does before the rest of the scope list.
    EXPECT_NE(out.find("velmora-emu: " + c.says), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(vcd)) << "a file made for a run that did not happen";
    EXPECT_FALSE(std::filesystem::exists(dir / "c.info"));
  }
}

// The run stops at a bus error: every file is written whole, up to the fault.
TEST(OutputsCli, ARunThatEndsByAFaultLeavesCompleteFiles) {
  // Status 3 marks a run ended by a fault, as opposed to 2 for a refused command line. The cycle
  // number in the printed report is then the reference for the other checks.
  test::TempDir dir;
  std::string out;
  ASSERT_EQ(test::run_command(emu() + " --for 1s --vcd " + (dir / "t.vcd") + " --profile " +
                                  (dir / "p.folded") + " --coverage " + (dir / "c.info") + " " +
                                  test::test_image("bus_error"),
                              out),
            3)
      << out;
  std::smatch at;
  ASSERT_TRUE(std::regex_search(out, at, std::regex("bus error: .* at cycle ([0-9]+)"))) << out;
  const Cycles fault = std::stoull(at[1]);

  test::VcdTrace trace = test::VcdTrace::parse(test::read_file(dir / "t.vcd"));
  ASSERT_FALSE(trace.stamps.empty());
  // The trace counts in nanoseconds and the report in cycles, so the fault time goes through the
  // writer's own conversion before the comparison.
  EXPECT_EQ(trace.stamps.back(), VcdWriter::ns(fault));
  // Binary 10011 is 0x13, supervisor mode.
  EXPECT_EQ(trace.at("cpu_mode", trace.stamps.back()), "10011");

  const std::string folded = test::read_file(dir / "p.folded");
  Cycles sum = 0;
  std::istringstream lines(folded);
  // The count follows the last space of each folded line. The substring still starts with that
  // space, which std::stoull skips.
  for (std::string line; std::getline(lines, line);)
    sum += std::stoull(line.substr(line.rfind(' ')));
  // Equality means that each cycle from zero to the fault is charged to exactly one stack, with
  // none lost when the run stops.
  EXPECT_EQ(sum, fault);
  EXPECT_NE(test::read_file(dir / "p.folded.functions").find(std::to_string(fault) + " cycles"),
            std::string::npos);

  std::string summary;
  // Having lcov parse the file checks its format with an independent reader, so the test needs
  // lcov on the path.
  ASSERT_EQ(test::run_command("lcov --summary " + (dir / "c.info"), summary), 0) << summary;
  // lcov 1.16 (Debian 12) and Debian 13's lcov 2 pad the label with different numbers of dots.
  EXPECT_TRUE(std::regex_search(summary, std::regex(R"(lines\.+: [0-9.]+%)"))) << summary;
}

TEST(OutputsCli, HelpNamesTheOutputs) {
  std::string out;
  ASSERT_EQ(test::run_command(emu() + " --help", out), 0);
  for (const char* opt : {"--vcd FILE.vcd", "--vcd-from TIME", "--vcd-until TIME",
                          "--vcd-signals LIST", "--profile FILE", "--coverage FILE.info"})
    EXPECT_NE(out.find(opt), std::string::npos) << opt;
}

}  // namespace
}  // namespace velmora::emu
