// Fuzz target: the reader of scripts (velmora-emu --script, scenarios), over any text. Checked:
// a script it takes has its events in time order, none with a payload larger than a frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "emulator/frontend/script.h"

using namespace velmora::emu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    Script s = Script::parse(std::string_view(reinterpret_cast<const char*>(data), size), "f");
    Cycles last = 0;
    for (const ScriptEvent& e : s.events()) {
      if (e.at < last) abort();
      if (e.payload.size() > Script::kMaxPayload) abort();
      last = e.at;
    }
  } catch (const ScriptError&) {
  }
  return 0;
}
