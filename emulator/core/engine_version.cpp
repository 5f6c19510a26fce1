// emulator/core/engine_version.cpp
#include "emulator/core/engine_version.h"

#include <unicorn/unicorn.h>

#include <stdexcept>

#if UC_API_MAJOR < 2 || (UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH < 1)
#error \
    "the virtual board needs Unicorn 2.0.1 or later (Debian's libunicorn-dev: scripts/setup-deps)"
#endif

namespace velmora::emu {

// Finds out which Unicorn is running and which one the code was compiled against, refuses pairs
// the board cannot work with, and derives from the version what the board must do around the
// engine. Versions compare by major, then minor, then patch.
std::string EngineVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

EngineVersion running_engine() {
  unsigned major = 0, minor = 0;
  // For example, 0x02010100 becomes 2.1.1.
  unsigned v = uc_version(&major, &minor);
  // 2.x encodes major, minor, patch and extra a byte each; 1.x only major << 8 | minor.
  if (major >= 2) return {(v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF};
  // The patch is not known here, but any 1.x is below kOldestEngine whatever it is.
  return {major, minor, 0};
}

EngineVersion built_engine() { return {UC_API_MAJOR, UC_API_MINOR, UC_API_PATCH}; }

void check_engine(EngineVersion running, EngineVersion built) {
  // Tested first, so that an engine that is too old is reported as such and not as a build
  // mismatch.
  if (running < kOldestEngine)
    throw std::runtime_error("velmora-emu: the CPU engine is Unicorn " + running.text() +
                             ", older than the virtual board supports: it needs " +
                             kOldestEngine.text() +
                             " or later (Debian 12 and 13 have it: scripts/setup-deps)");
  // The patch may differ: built for 2.1.0, the board runs on 2.1.1 but not on 2.0.1.
  if (running.major != built.major || running.minor != built.minor)
    throw std::runtime_error("velmora-emu: built for Unicorn " + built.text() +
                             ", running with Unicorn " + running.text() +
                             ": the board's work around the engine depends on its release; "
                             "build the host tree again (make clean; make host)");
}

EngineNeeds EngineNeeds::of(EngineVersion v) {
  EngineNeeds needs;
  // The two needs exclude each other, split at 2.1.0.
  const bool from_2_1 = v >= EngineVersion{2, 1, 0};
  needs.flush_tlb_after_memory_hook = from_2_1;
  needs.machine_takes_vector_links = !from_2_1;
  return needs;
}

}  // namespace velmora::emu
