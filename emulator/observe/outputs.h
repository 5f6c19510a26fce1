// emulator/observe/outputs.h: the files velmora-emu writes of a run (--vcd, --profile,
// --coverage): all opened, and their observers attached, before the run starts; all written
// complete when it ends, however it ends (a fault included).
#pragma once
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "emulator/observe/coverage.h"
#include "emulator/observe/profiler.h"
#include "emulator/observe/waveform.h"

namespace velmora::emu {

class Board;

struct OutputOptions {
  std::string vcd;  // the waveform's file, with its window and scopes
  Waveform::Options waveform;
  // The folded stacks; the table of functions goes to profile + ".functions".
  std::string profile;
  std::string coverage;  // an lcov tracefile
};

struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class BoardOutputs {
 public:
  // Opens the files and starts watching the board. Throws OutputError for a file that cannot
  // be written, an image without function symbols (a profile) or without line tables
  // (coverage), with a message that names the option and the file.
  BoardOutputs(Board& board, const OutputOptions& o);
  ~BoardOutputs();
  BoardOutputs(const BoardOutputs&) = delete;
  BoardOutputs& operator=(const BoardOutputs&) = delete;

  // Writes every file complete, up to the board's time now; the messages of those that could
  // not be written (none: all went well). Once only.
  std::vector<std::string> finish();

  static std::string functions_path(const std::string& profile) { return profile + ".functions"; }

 private:
  struct File {
    std::string option, path;
    std::ofstream out;
  };
  static void check_writable(const std::vector<std::pair<std::string, std::string>>& files);
  File& open(const std::string& option, const std::string& path);

  Board& board_;
  std::vector<std::unique_ptr<File>> files_;
  File* vcd_file_ = nullptr;
  File* folded_file_ = nullptr;
  File* functions_file_ = nullptr;
  File* coverage_file_ = nullptr;
  std::unique_ptr<Waveform> waveform_;
  std::unique_ptr<Profiler> profiler_;
  std::unique_ptr<Coverage> coverage_;
  std::unique_ptr<Coverage::Watch> coverage_watch_;
  bool finished_ = false;
};

}  // namespace velmora::emu
