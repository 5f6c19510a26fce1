// Pictures of the glass: PNG files read back through libpng's decoder, square by square.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emulator/frontend/png.h"
#include "glass_support.h"
#include "support.h"

namespace velmora::emu::test {
namespace {

// Decodes a PNG written of a glass at `scale`. Every square must be of one colour, the
// glass's dark or its light one; anything else is a failure naming the pixel.
::testing::AssertionResult read_glass_png(const std::string& path, unsigned scale, Glass& out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return ::testing::AssertionFailure() << path << ": " << image.message;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
    return ::testing::AssertionFailure() << path << ": " << image.message;
  if (image.width != Glass::kWidth * scale || image.height != Glass::kHeight * scale)
    return ::testing::AssertionFailure()
           << path << ": " << image.width << " x " << image.height << " pixels";
  for (unsigned y = 0; y < image.height; y++) {
    for (unsigned x = 0; x < image.width; x++) {
      const uint8_t* p = &rgb[(size_t(y) * image.width + x) * 3];
      GlassColour c{p[0], p[1], p[2]};
      if (c != kGlassDark && c != kGlassLight)
        return ::testing::AssertionFailure()
               << path << ": pixel " << x << "," << y << " is neither of the glass's colours";
      bool dark = c == kGlassDark;
      if (x % scale == 0 && y % scale == 0)
        out.set(int(x / scale), int(y / scale), dark);
      else if (dark != out.at(int(x / scale), int(y / scale)))
        return ::testing::AssertionFailure()
               << path << ": pixel " << x << "," << y << " differs from its square";
    }
  }
  return ::testing::AssertionSuccess();
}

Glass golden(const std::string& relative) {
  std::ifstream in(source_path(relative));
  std::stringstream text;
  text << in.rdbuf();
  return Glass::from_pbm(text.str());
}

// The rows of the start screen above the battery lines: their text, on baselines 41, 49 and
// 57, reaches up to row 34.
Glass start_screen_part(Glass g) {
  for (int y = 34; y < Glass::kHeight; y++)
    for (int x = 0; x < Glass::kWidth; x++) g.set(x, y, false);
  return g;
}

class Screenshot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velmora-shot-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(Screenshot, TheStartScreenAtTwoSecondsReadsBackAsTheGoldenPictureScaled) {
  Board board(firmware_image());
  ASSERT_TRUE(board.run_for(2_s)) << board.stop_report().text();
  const Glass shown = board.glass();
  const Glass want = golden("tests/unit/data/start_screen.pbm");
  for (unsigned scale : {1u, 4u, 7u}) {
    std::string path = dir_ + "/start-" + std::to_string(scale) + ".png";
    write_glass_png(shown, path, scale);
    Glass got;
    ASSERT_TRUE(read_glass_png(path, scale, got)) << "scale " << scale;
    EXPECT_TRUE(got == shown) << "scale " << scale << "\n" << glass_diff(shown, got);
    // From row 34 down the battery lines are drawn every 110 ms; above is the start screen.
    EXPECT_TRUE(start_screen_part(got) == start_screen_part(want))
        << "scale " << scale << "\n"
        << glass_diff(start_screen_part(want), start_screen_part(got));
  }
}

TEST_F(Screenshot, APathThatCannotBeWrittenIsAClearError) {
  Glass g;
  struct Case {
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {dir_ + "/missing/x.png", dir_ + "/missing/x.png: cannot write: No such file or directory"},
      {dir_, dir_ + ": cannot write: Is a directory"},
  };
  for (const auto& c : cases) {
    try {
      write_glass_png(g, c.path);
      ADD_FAILURE() << c.path << " was written";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << e.what();
    }
  }
  for (unsigned scale : {0u, kMaxPngScale + 1})
    EXPECT_THROW(write_glass_png(g, dir_ + "/x.png", scale), std::invalid_argument) << scale;
}

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Nothing at the path is removed or changed unless the whole picture is written: a device or
// a FIFO there is refused and left as it is, a link stays a link (the file it names is
// written), and a write that fails leaves the file there as it was, with nothing beside it.
TEST_F(Screenshot, APictureChangesNothingAtItsPathUnlessItIsWrittenWhole) {
  Glass g;
  namespace fs = std::filesystem;
  ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  std::ofstream(dir_ + "/old.png") << "the old picture";
  fs::create_symlink(dir_ + "/old.png", dir_ + "/link.png");
  fs::create_symlink("new.png", dir_ + "/dangling.png");
  struct Case {
    std::string path;
    bool written;
    fs::file_type stays;  // what the path is afterwards (through a link: the link itself)
  };
  const Case cases[] = {
      {"/dev/full", false, fs::file_type::character},
      {dir_ + "/fifo", false, fs::file_type::fifo},
      {dir_ + "/link.png", true, fs::file_type::symlink},
      {dir_ + "/dangling.png", true, fs::file_type::symlink},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      write_glass_png(g, c.path);
      EXPECT_TRUE(c.written);
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.written) << e.what();
      EXPECT_EQ(std::string(e.what()),
                c.path + ": cannot write: not a regular file; left as it is");
    }
    EXPECT_EQ(fs::symlink_status(c.path).type(), c.stays);
  }
  Glass back;
  EXPECT_TRUE(read_glass_png(dir_ + "/old.png", 4, back));
  EXPECT_TRUE(read_glass_png(dir_ + "/new.png", 4, back));

  // A file size limit makes the write fail halfway.
  std::ofstream(dir_ + "/kept.png") << "the old picture";
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  auto xfsz = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(write_glass_png(g, dir_ + "/kept.png"), std::runtime_error);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, xfsz);
  EXPECT_EQ(contents(dir_ + "/kept.png"), "the old picture");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) files++;
  EXPECT_EQ(files, 6u) << "a file left beside the picture";
}

int run_emu(const std::string& args, std::string& out) {
  std::string cmd = emu_program() + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  return WEXITSTATUS(pclose(p));
}

TEST_F(Screenshot, VelmoraEmuTakesThemAtTheEndAndAtVirtualTimesNumbered) {
  std::string out;
  int rc = run_emu("--for 2s --screenshot " + dir_ + "/shot.png --screenshot-at 2s" +
                       " --screenshot-at 1s --screenshot-scale 2 " + firmware_image(),
                   out);
  ASSERT_EQ(rc, 0) << out;

  Board board(firmware_image());
  struct Shot {
    std::string file;
    Cycles at;
  };
  for (const Shot& s : {Shot{"shot-1.png", 1_s}, Shot{"shot-2.png", 2_s}, Shot{"shot.png", 2_s}}) {
    if (board.now() < s.at) {
      ASSERT_TRUE(board.run_for(s.at - board.now()));
    }
    Glass got;
    ASSERT_TRUE(read_glass_png(dir_ + "/" + s.file, 2, got)) << s.file;
    EXPECT_TRUE(got == board.glass()) << s.file << "\n" << glass_diff(board.glass(), got);
  }
}

TEST_F(Screenshot, VelmoraEmuLeavesADeviceItCannotWriteAPictureTo) {
  std::string out;
  EXPECT_EQ(run_emu("--for 10ms --screenshot /dev/full " + firmware_image(), out), 1) << out;
  EXPECT_NE(out.find("velmora-emu: /dev/full: cannot write: not a regular file"), std::string::npos)
      << out;
  EXPECT_EQ(std::filesystem::status("/dev/full").type(), std::filesystem::file_type::character);
}

TEST_F(Screenshot, VelmoraEmuSaysWhenAPictureCannotBeWritten) {
  std::string out;
  int rc =
      run_emu("--for 10ms --screenshot " + dir_ + "/missing/shot.png " + firmware_image(), out);
  EXPECT_EQ(rc, 1) << out;
  EXPECT_NE(out.find("velmora-emu: " + dir_ + "/missing/shot.png: cannot write: No such file"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace velmora::emu::test
