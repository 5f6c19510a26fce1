// Fuzz target: the container of snapshots and recordings, and the packed bytes of SRAM. Any
// input is either refused with a SnapshotError or StateError, or read whole; what is read
// writes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "emulator/state/state_file.h"

using namespace velmora::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (StateFileKind kind : {StateFileKind::Snapshot, StateFileKind::Recording}) {
    try {
      StateFile f = StateFile::parse(data, size, kind);
      if (f.bytes() != std::vector<uint8_t>(data, data + size)) __builtin_trap();
      for (const StateSection& s : f.sections) {
        StateReader r(s.bytes.data(), s.bytes.size(), s.name);
        std::vector<uint8_t> out(4096);
        try {
          r.packed(out.data(), out.size());
        } catch (const StateError&) {
        }
      }
    } catch (const SnapshotError&) {
    }
  }
  return 0;
}
