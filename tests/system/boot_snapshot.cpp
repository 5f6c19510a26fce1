// A booted phone from a snapshot: the first test of a binary that asks for one boots the board
// and keeps a snapshot of it, in memory and in the build tree's test cache; every later one
// (in this process or in another, as ctest runs each test alone) restores it instead of
// booting. A snapshot is keyed by everything the board held before the boot (image, options,
// inputs already given), so a board that differs boots for itself.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "tests/system/boot_support.h"

namespace velmora::emu::test {

bool boot_from_snapshot(Board& board) {
  if (board.now() != 0) return boot(board);
  std::vector<uint8_t> before = board.snapshot().bytes();
  const uint64_t key = fnv1a64(before.data(), before.size());
  static std::map<uint64_t, StateFile> booted;
  if (auto it = booted.find(key); it != booted.end()) {
    board.restore(it->second);
    return true;
  }
  char name[40];
  std::snprintf(name, sizeof name, "booted-%016llx.snap", static_cast<unsigned long long>(key));
  const std::filesystem::path dir = test_cache_dir();
  const std::filesystem::path path = dir / name;
  if (std::filesystem::exists(path)) {
    std::optional<StateFile> snap;
    try {
      snap = StateFile::load(path.string(), StateFileKind::Snapshot);
    } catch (const SnapshotError&) {
      // Of an older format, or torn: the board boots, and the file is written anew.
    }
    if (snap) {
      board.restore(*snap);
      booted.emplace(key, std::move(*snap));
      return true;
    }
  }
  if (!boot(board)) return false;
  StateFile snap = board.snapshot();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path tmp = path.string() + "." + std::to_string(getpid());
  try {
    snap.save(tmp.string());
    std::filesystem::rename(tmp, path, ec);  // whole or not at all, for tests running alongside
  } catch (const SnapshotError&) {
    std::filesystem::remove(tmp, ec);
  }
  booted.emplace(key, std::move(snap));
  return true;
}

}  // namespace velmora::emu::test
