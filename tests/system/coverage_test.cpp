// Which source lines ran: a test image whose lines say whether they run, its counts with and
// without idle fast-forward, the tracefile genhtml makes its report from, and an image without
// line tables.
#include "emulator/observe/coverage.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "tests/system/observe_support.h"

namespace velmora::emu {
namespace {

const std::string kSharesSource = test::source_path("tests/system/images/shares.S");

// The lines of shares.S that say "ran" (true) or "never" (false).
std::map<uint32_t, bool> marked_lines() {
  std::map<uint32_t, bool> marks;
  std::istringstream in(test::read_file(kSharesSource));
  uint32_t n = 0;
  for (std::string line; std::getline(in, line);) {
    n++;
    if (line.find("/* ran */") != std::string::npos) marks[n] = true;
    if (line.find("/* never */") != std::string::npos) marks[n] = false;
  }
  return marks;
}

std::map<uint32_t, uint64_t> counts_of(const Coverage& c, const std::string& file) {
  std::map<uint32_t, uint64_t> counts;
  for (const auto& l : c.lines())
    if (l.file == file) counts[l.line] = l.count;
  return counts;
}

std::map<uint32_t, uint64_t> run_shares(bool fast_forward) {
  BoardOptions o;
  o.machine.fast_forward = fast_forward;
  Board board(test::test_image("shares"), o);
  Coverage coverage(*board.machine().elf());
  auto watch = coverage.watch(board.machine());
  EXPECT_TRUE(board.run_for(100_ms));
  EXPECT_EQ(board.machine().counters().idle_skipped > 0, fast_forward);
  return counts_of(coverage, kSharesSource);
}

// The line of the source that `text` starts.
uint32_t line_of(const std::string& text) {
  std::istringstream in(test::read_file(kSharesSource));
  uint32_t n = 0;
  for (std::string line; std::getline(in, line);) {
    n++;
    if (line.find(text) != std::string::npos) return n;
  }
  return 0;
}

// Every instruction line of the image's own source has a count, the lines that run a count
// above 0 and those that never run 0; each function's lines run once for each call of it, and
// the counts are the same with idle fast-forward skipping rounds of the main loop as without.
TEST(Coverage, TheLinesThatRanAndThoseThatNeverDid) {
  const auto marks = marked_lines();
  ASSERT_GT(marks.size(), 20u);
  const auto counts = run_shares(true);
  ASSERT_FALSE(counts.empty()) << "no lines of " << kSharesSource;
  for (const auto& [line, count] : counts)
    EXPECT_TRUE(marks.count(line)) << "line " << line << " has code but no mark";
  for (const auto& [line, ran] : marks) {
    ASSERT_TRUE(counts.count(line)) << "line " << line << " has no count";
    EXPECT_EQ(counts.at(line) > 0, ran) << "line " << line << ": " << counts.at(line);
  }
  const uint32_t call = line_of("bl\tquarter"), body = line_of("quarter:") + 2;
  const uint32_t call3 = line_of("bl\tthree_quarters"), body3 = line_of("three_quarters:") + 2;
  ASSERT_TRUE(call && body && call3 && body3);
  EXPECT_GT(counts.at(call), 100u);
  EXPECT_EQ(counts.at(body), counts.at(call));
  EXPECT_EQ(counts.at(body3), counts.at(call3));
  // The run may end inside either function, before it returns.
  EXPECT_LE(counts.at(call) - counts.at(body + 2), 1u);  // quarter's bx
  EXPECT_LE(counts.at(call) - counts.at(call3), 1u);
  EXPECT_LE(counts.at(call3) - counts.at(body3 + 2), 1u);
  EXPECT_EQ(run_shares(false), counts);
}

// The tracefile: a record for each source file with its functions and their calls, its lines
// and their counts, as lcov's geninfo documents them; genhtml makes the report of it.
TEST(Coverage, TheTracefileMakesGenhtmlsReport) {
  Board board(test::test_image("shares"));
  Coverage coverage(*board.machine().elf());
  auto watch = coverage.watch(board.machine());
  ASSERT_TRUE(board.run_for(30_ms));
  watch.reset();
  test::TempDir dir;
  {
    std::ofstream out(dir / "shares.info");
    coverage.write(out);
  }
  const std::string info = test::read_file(dir / "shares.info");
  EXPECT_NE(info.find("SF:" + kSharesSource + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("FNDA:0,never\n"), std::string::npos) << info;
  EXPECT_NE(info.find("FNDA:1,main\n"), std::string::npos) << info;
  std::string out;
  ASSERT_EQ(test::run_command("genhtml -q -o " + (dir / "html") + " " + (dir / "shares.info"), out),
            0)
      << "genhtml (scripts/setup-deps installs lcov): " << out;
  const std::string index = test::read_file(dir / "html/index.html");
  EXPECT_NE(index.find("images"), std::string::npos);
  const std::string page = test::read_file(dir / "html/images/shares.S.gcov.html");
  EXPECT_NE(page.find("three_quarters"), std::string::npos);
}

// The number of the line of `file` that holds `text`, 0 when none does.
uint32_t line_of(const std::string& file, const std::string& text) {
  std::istringstream in(test::read_file(file));
  uint32_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (n++, line.find(text) != std::string::npos) return n;
  return 0;
}

// The real image's code comes from C++ with functions inlined into others and from the
// toolchain's libraries, whose sources are not here: lcov 1.16 and 2 both read its tracefile
// and make the report without being told to pass over anything. A function stands at its own
// first line (its first instruction may be another's, inlined there), and one that is only
// ever inlined has a record with its entries, so that lcov 2 does not take its lines for the
// function's before it.
TEST(Coverage, TheRealImagesTracefileMakesTheReportWithEitherLcov) {
  Board board(test::firmware_image());
  Coverage coverage(*board.machine().elf());
  auto watch = coverage.watch(board.machine());
  ASSERT_TRUE(board.run_for(2_s));
  watch.reset();
  test::TempDir dir;
  {
    std::ofstream out(dir / "run.info");
    coverage.write(out);
  }
  const std::string info = test::read_file(dir / "run.info");
  EXPECT_EQ(info.find("SF:/libgcc/"), std::string::npos) << "a source not on this machine";
  const std::string exceptions = test::source_path("board/compal_e88/exceptions.cpp");
  const uint32_t install = line_of(exceptions, "void exception_entries_install() {");
  ASSERT_GT(install, 0u);
  EXPECT_NE(
      info.find("FN:" + std::to_string(install) + ",_ZN7velmora25exception_entries_installEv\n"),
      std::string::npos)
      << info;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("\nFNDA:([0-9]+),send_pending\n"))) << info;
  EXPECT_GT(std::stoull(m[1]), 0u) << "the UART's send loop, inlined into its interrupt";

  std::string out;
  ASSERT_EQ(test::run_command("lcov --summary " + (dir / "run.info"), out), 0) << out;
  ASSERT_EQ(test::run_command("genhtml -q -o " + (dir / "html") + " " + (dir / "run.info"), out), 0)
      << out;
  EXPECT_NE(test::read_file(dir / "html/index.html").find("calypso"), std::string::npos);
}

TEST(Coverage, AnImageWithoutLineTablesIsToBeBuiltWithDebugInformation) {
  Board board(test::test_image("count_loop"));
  try {
    Coverage c(*board.machine().elf());
    ADD_FAILURE() << "no error";
  } catch (const LineTableError& e) {
    EXPECT_NE(std::string(e.what()).find("count_loop.elf: no line table"), std::string::npos)
        << e.what();
    EXPECT_NE(std::string(e.what()).find("debug information (-g)"), std::string::npos);
  }
}

}  // namespace
}  // namespace velmora::emu
