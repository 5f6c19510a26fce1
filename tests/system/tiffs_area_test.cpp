// The flash file system area as the board starts with it: the built-in valid file system, erased
// flash, or the bytes of a file, at 0x1F0000 and nowhere else; the firmware's probe finding the
// built-in one; and files velmora-emu refuses at start.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/boot_support.h"
#include "tools/tiffs/tiffs_image.h"

namespace velmora::emu {
namespace {

using namespace test;
namespace ti = tiffs_image;

// Joins the strings without a separator, so TempDir() must end in one.
std::string temp_path(const std::string& name) { return ::testing::TempDir() + "velmora-" + name; }

// An existing file of that name is truncated. The stream closes when the function returns, so the
// bytes are flushed before the caller hands the path to a board or a command.
std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = temp_path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

TEST(TiffsAreaBoard, TheMachineSeesTheChosenAreaAtItsAddressAndErasedFlashAroundIt) {
  // The index sector and root inode differ from the default area's 1 and 1, so a board that
  // ignored its option and kept the built-in area would fail the file and bytes cases.
  ti::AreaOptions crafted;
  crafted.index_sector = 4;
  crafted.root_inode = 9;
  crafted.files = {{"/from-a-file", "yes"}};
  const std::vector<uint8_t> from_file = ti::valid_area(crafted);
  struct Case {
    const char* what;
    TiffsArea area;
    std::vector<uint8_t> expect;
    // Empty means list_area must find no such block, as in an area that is all 0xFF.
    std::optional<unsigned> index, root;
  };
  const Case cases[] = {
      {"default", TiffsArea{}, ti::valid_area(), 1, 1},
      {"erased", TiffsArea::erased(), std::vector<uint8_t>(kTiffsArea.size, 0xFF), {}, {}},
      {"file", TiffsArea::file(write_file("crafted.tiffs", from_file)), from_file, 4, 9},
      {"bytes", TiffsArea::of(from_file), from_file, 4, 9},
  };
  for (const auto& c : cases) {
    BoardOptions opts;
    opts.tiffs = c.area;
    Board board(test_image("count_loop"), opts);
    const Machine& m = board.machine();
    const std::vector<uint8_t> seen = m.read_bytes(kTiffsArea.base, kTiffsArea.size);
    EXPECT_TRUE(seen == c.expect) << c.what;
    ti::Listing l = ti::list_area(seen);
    EXPECT_EQ(l.index_sector, c.index) << c.what;
    EXPECT_EQ(l.root_inode, c.root) << c.what;
    // The bytes just below and just above the area must read as erased flash, so an area written
    // one byte early or late shows here.
    EXPECT_EQ(m.read8(kTiffsArea.base - 1), 0xFF) << c.what;
    EXPECT_EQ(m.read8(kTiffsArea.base + kTiffsArea.size), 0xFF) << c.what;
  }
  // The bare words choose a kind; a path such as "./valid" reaches a file that bears the same name
  // as a keyword.
  EXPECT_EQ(TiffsArea::parse("valid").kind, TiffsArea::Kind::Valid);
  EXPECT_EQ(TiffsArea::parse("erased").kind, TiffsArea::Kind::Erased);
  EXPECT_EQ(TiffsArea::parse("./valid").path, "./valid");
}

TEST(TiffsAreaBoard, TheFirmwareFindsTheBuiltInFileSystem) {
  Board board(firmware_image());
  ASSERT_TRUE(boot_from_snapshot(board)) << board.stop_report().text();
  const std::string text = board.console_text();
  // Sector 1 of the area, counted from 0: 0x1F0000 + 1 * 0x2000 = 0x1F2000.
  EXPECT_NE(text.find("Found TIFFS active index block at 0x1f2000\n"
                      "Found TIFFS root inode at #1\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(board.read_symbol32("velmora::tiffs_init_done"), 1u);
}

struct Refused {
  const char* what;
  std::string path;
  // The start of the expected error text, path first; the tests compare only this many characters,
  // so an entry may leave out the rest.
  std::string message;
};

// Each test writes its own files (tests run in parallel).
std::vector<Refused> refused_files(const std::string& test) {
  const std::string missing = temp_path(test + "-no-such.tiffs");
  const std::string shorter = write_file(test + "-short.tiffs", std::vector<uint8_t>(100, 0xFF));
  // One byte over the limit: 49152 + 1 = 49153.
  const std::string longer =
      write_file(test + "-long.tiffs", std::vector<uint8_t>(kTiffsArea.size + 1, 0xFF));
  const std::string empty = write_file(test + "-empty.tiffs", {});
  return {
      {"missing", missing, missing + ": cannot open: No such file or directory"},
      {"short", shorter,
       shorter + ": 100 bytes; a flash file system area is 49152 bytes (6 sectors of 0x2000)"},
      {"one byte long", longer, longer + ": 49153 bytes; a flash file system area is 49152 bytes"},
      {"empty", empty, empty + ": 0 bytes"},
  };
}

TEST(TiffsAreaBoard, AFileOfTheWrongSizeOrAMissingOneIsRefusedWithItsName) {
  for (const Refused& r : refused_files("board")) {
    BoardOptions opts;
    opts.tiffs = TiffsArea::file(r.path);
    try {
      Board board(test_image("count_loop"), opts);
      // Reached only if the constructor did not throw. An exception of another type is not caught
      // here and fails the test too.
      ADD_FAILURE() << "accepted: " << r.what;
    } catch (const TiffsError& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, r.message.size()), r.message) << r.what;
    }
  }
  BoardOptions opts;
  // Bytes given in memory are held to the area's size as well: one sector, 8192 bytes, is refused.
  opts.tiffs = TiffsArea::of(std::vector<uint8_t>(0x2000, 0xFF));
  EXPECT_THROW(Board(test_image("count_loop"), opts), TiffsError);
}

// velmora-emu refuses them before running: the message on stderr, exit status 2.
TEST(TiffsAreaBoard, VelmoraEmuRefusesTheFilesAtStartWithStatusTwo) {
  for (const Refused& r : refused_files("emu")) {
    const std::string err = temp_path("emu-stderr.txt");
    // The quotes keep the shell from splitting the path. Each run overwrites the stderr file, so
    // the line read below belongs to the current case.
    const std::string cmd = emu_program() + " --for 1ms --tiffs '" + r.path + "' " +
                            test_image("count_loop") + " 2>" + err;
    const int status = std::system(cmd.c_str());
    // system() returns a wait status, and WEXITSTATUS means something only after a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << r.what;
    EXPECT_EQ(WEXITSTATUS(status), 2) << r.what;
    std::ifstream in(err);
    std::string line;
    std::getline(in, line);
    // 13 is the length of the prefix "velmora-emu: ", with its space.
    EXPECT_EQ(line.substr(0, 13 + r.message.size()), "velmora-emu: " + r.message) << r.what;
  }
  // The counterpart with an accepted area: the same image and time limit exit with 0, so the
  // status 2 above comes from the refused file and not from the rest of the command.
  const std::string ok = emu_program() + " --for 1ms --tiffs erased " +
                         test_image("count_loop") + " 2>/dev/null";
  const int status = std::system(ok.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace velmora::emu
