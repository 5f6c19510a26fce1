// emulator/state/state_file.h: the container of snapshots (.snap) and recordings (.rec).
//
//   magic          8 bytes: "VELMSNAP" or "VELMREC" and a 0
//   format         u32: the format version (kStateFormat); any other is refused
//   header         u32 length, then: u64 image hash, image name (u32 length + bytes), u64 the
//                  board's cycle when it was written; then u32 CRC-32 of the header's bytes
//   sections       u32 count, then for each: u16 name length, name, u32 length, u32 CRC-32 of
//                  the bytes, the bytes
//
// Integers are little-endian. A section is one part of the board (snapshot.h lists them) or
// of the recording; a board that does not know a section, or misses one, refuses the file.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/core/time.h"
#include "emulator/state/state_io.h"

namespace velmora::emu {

// The file's format version: a change to any section's layout makes a new one.
constexpr uint32_t kStateFormat = 2;

// What is wrong with a snapshot or a recording (truncated, corrupt, another format, another
// image, a part the board does not know); the message does not name the file.
struct SnapshotError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class StateFileKind : uint8_t { Snapshot, Recording };

struct StateFile {
  StateFileKind kind = StateFileKind::Snapshot;
  uint64_t image_hash = 0;
  std::string image_name;  // the file the image came from, for people
  Cycles time = 0;
  std::vector<StateSection> sections;

  const StateSection* find(const std::string& name) const;
  std::vector<uint8_t> bytes() const;
  void write(std::ostream& out) const;
  // SnapshotError for anything but a whole, intact file of this format and the kind asked for.
  static StateFile parse(const uint8_t* data, size_t n, StateFileKind kind);
  static StateFile read(std::istream& in, StateFileKind kind);
  static StateFile load(const std::string& path, StateFileKind kind);  // message names the file
  void save(const std::string& path) const;                            // SnapshotError
};

const char* kind_name(StateFileKind kind);

}  // namespace velmora::emu
