// make coverage: with VELMORA_COVERAGE_DIR set, every board of the system tests that runs an
// image with line tables counts the lines it runs, into one Coverage per image for the whole
// process, and the process leaves one lcov tracefile per image in that directory as it ends
// (IMAGE-PID.info; scripts/coverage merges them). Without it this does nothing.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "emulator/board.h"
#include "emulator/observe/coverage.h"

namespace velmora::emu {
namespace {

class TestRunCoverage {
 public:
  explicit TestRunCoverage(std::string dir) : dir_(std::move(dir)), pid_(getpid()) {
    Board::attach_to_every_board([this](Board& board) { return watch(board); });
  }
  // Written as the process ends (not by a child it forked).
  ~TestRunCoverage() {
    Board::attach_to_every_board(nullptr);
    if (getpid() != pid_) return;
    for (const auto& [path, coverage] : by_image_) {
      if (!coverage) continue;
      std::string name = std::filesystem::path(path).stem().string();
      std::ofstream out(dir_ + "/" + name + "-" + std::to_string(pid_) + ".info");
      coverage->write(out);
    }
  }

 private:
  std::shared_ptr<void> watch(Board& board) {
    const ElfImage* elf = board.machine().elf();
    if (!elf) return nullptr;
    auto [it, added] = by_image_.try_emplace(elf->path());
    if (added) {
      try {
        it->second = std::make_unique<Coverage>(*elf);
      } catch (const LineTableError&) {  // an image without line tables: nothing to count
      }
    }
    if (!it->second) return nullptr;
    return it->second->watch(board.machine());
  }

  std::string dir_;
  pid_t pid_;
  std::map<std::string, std::unique_ptr<Coverage>> by_image_;
};

const char* const kDir = std::getenv("VELMORA_COVERAGE_DIR");
const std::unique_ptr<TestRunCoverage> kTestRunCoverage =
    kDir && *kDir ? std::make_unique<TestRunCoverage>(kDir) : nullptr;

}  // namespace
}  // namespace velmora::emu
