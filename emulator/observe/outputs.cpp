// emulator/observe/outputs.cpp
#include "emulator/observe/outputs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "emulator/board.h"

namespace velmora::emu {

// Every file can be written, or none is touched: a file that was not there before is removed
// again, one that was is left as it was.
void BoardOutputs::check_writable(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::string> made;
  for (const auto& [option, path] : files) {
    // Must be asked before the probe, which creates a missing file.
    bool existed = std::filesystem::exists(path);
    errno = 0;
    // Append mode leaves the contents of an existing file alone, where truncation would already
    // have lost them if a later path failed.
    std::ofstream probe(path, std::ios::binary | std::ios::app);
    if (!probe) {
      std::string why = errno ? std::strerror(errno) : "cannot open";
      for (const auto& m : made) std::filesystem::remove(m);
      throw OutputError(option + ": cannot write '" + path + "': " + why);
    }
    if (!existed) made.push_back(path);
  }
}

BoardOutputs::File& BoardOutputs::open(const std::string& option, const std::string& path) {
  // Each File has its own allocation, so the references returned here, kept as plain pointers by
  // the constructor, stay valid when files_ grows.
  auto f = std::make_unique<File>();
  f->option = option;
  f->path = path;
  // Cleared so that an error left by an earlier call is not reported as the reason.
  errno = 0;
  f->out.open(path, std::ios::binary | std::ios::trunc);
  if (!f->out)
    throw OutputError(option + ": cannot write '" + path +
                      "': " + (errno ? std::strerror(errno) : "cannot open"));
  files_.push_back(std::move(f));
  return *files_.back();
}

BoardOutputs::BoardOutputs(Board& board, const OutputOptions& o) : board_(board) {
  Machine& m = board.machine();
  // What the image must offer first, so that no file is made for a run that cannot be.
  if (!o.profile.empty() || !o.coverage.empty()) {
    if (!m.elf())
      throw OutputError(std::string(o.profile.empty() ? "--coverage" : "--profile") +
                        ": needs the ELF image (with symbols), not a flash image");
  }
  if (!o.coverage.empty()) {
    try {
      coverage_ = std::make_unique<Coverage>(*m.elf());
    } catch (const LineTableError& e) {
      throw OutputError(std::string("--coverage: ") + e.what());
    }
  }
  if (!o.profile.empty()) {
    try {
      // The profiler registers itself with the machine as it is constructed. If a later step
      // throws, destroying this member detaches it again.
      profiler_ = std::make_unique<Profiler>(m);
    } catch (const ProfileError& e) {
      throw OutputError(std::string("--profile: ") + e.what());
    }
  }
  std::vector<std::pair<std::string, std::string>> paths;
  if (!o.vcd.empty()) paths.emplace_back("--vcd", o.vcd);
  if (profiler_) paths.emplace_back("--profile", o.profile);
  if (profiler_) paths.emplace_back("--profile", functions_path(o.profile));
  if (coverage_) paths.emplace_back("--coverage", o.coverage);
  // All paths are probed before the first one is opened, because open() truncates: a bad coverage
  // path must not cost the user an existing waveform file.
  check_writable(paths);
  if (!o.vcd.empty()) vcd_file_ = &open("--vcd", o.vcd);
  if (profiler_) {
    folded_file_ = &open("--profile", o.profile);
    functions_file_ = &open("--profile", functions_path(o.profile));
  }
  if (coverage_) coverage_file_ = &open("--coverage", o.coverage);

  // The waveform takes its stream at construction, so its file has to be open by now.
  if (vcd_file_) waveform_ = std::make_unique<Waveform>(board, vcd_file_->out, o.waveform);
  if (coverage_) coverage_watch_ = coverage_->watch(m);
}

// Covers a run whose owner never called finish(); the error messages are lost then. The board must
// still be alive, as finish() reads its machine. A constructor that threw does not get here.
BoardOutputs::~BoardOutputs() { finish(); }

std::vector<std::string> BoardOutputs::finish() {
  if (finished_) return {};
  // Set before any writing, so a second call, the destructor's included, returns no messages and
  // writes nothing.
  finished_ = true;
  if (waveform_) waveform_->finish();
  if (profiler_) {
    // Observation ends before the results are written; the coverage watch below is likewise
    // dropped first.
    profiler_->detach();
    profiler_->write_folded(folded_file_->out);
    // The ELF image is there whenever a profiler is, since the constructor refuses a profile
    // without one.
    profiler_->write_functions(functions_file_->out, board_.machine().elf()->path());
  }
  if (coverage_) {
    coverage_watch_.reset();
    coverage_->write(coverage_file_->out);
  }
  std::vector<std::string> errors;
  for (auto& f : files_) {
    // Closing flushes what is still buffered, so a full disk may only show here. The stream is
    // therefore tested afterwards, which also catches failures of earlier writes.
    f->out.close();
    if (!f->out) errors.push_back(f->option + ": could not write '" + f->path + "'");
  }
  return errors;
}

}  // namespace velmora::emu
