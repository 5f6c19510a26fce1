// emulator/cli/options.h: what the velmora-emu command line asks for. Each group of options is
// declared in options.cpp next to its help text; main() in velmora_emu.cpp acts on the result.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/frontend/script.h"
#include "emulator/frontend/web_server.h"
#include "emulator/observe/outputs.h"
#include "emulator/testbench/scenario_runner.h"

namespace velmora::emu {

struct EmuOptions {
  std::string image;
  // The host ends of the UARTs and how the console is shown.
  std::string modem = "null", irda = "null";
  bool console = false, view = false;
  // The run.
  bool realtime = false, fast_forward = true, stats = false;
  bool has_limit = false;
  Cycles limit = 0;
  int gdb_port = -1;
  std::vector<std::string> traces;
  // Pictures of the glass.
  std::string screenshot;             // at the end of the run
  std::vector<Cycles> screenshot_at;  // at these virtual times, numbered files
  unsigned screenshot_scale = 4;
  // Going back in time: snapshots of the board (at the end, at virtual times), a start from
  // one, a recording of the inputs, a replay of one, and a look inside either kind of file.
  std::string snapshot;
  std::vector<Cycles> snapshot_at;
  std::string restore, record, replay, snapshot_info;
  // The phone on a page in a browser: where it is served, and whether the board waits there.
  std::optional<WebAddress> web;
  bool paused = false;
  // What a person does, played at its times.
  Script script;       // --script
  Script timed_shots;  // the pictures of --screenshot-at
  BoardOptions board;  // with the seed and the faults of --seed and --fault
  // Scenarios that judge, each on a board of its own, up to `jobs` at once.
  std::vector<Scenario> scenarios;
  unsigned jobs = 1;
  std::string junit;  // the JUnit report, checked writable before any board runs
  // What the run leaves for the tools of the field: waveforms, a profile, coverage.
  OutputOptions outputs;
};

// Reads the command line; --help prints the options and exits 0, anything wrong exits 2 with a
// message that names it.
EmuOptions parse_options(int argc, char** argv);

// What the numbered pictures are named after: --screenshot, else velmora-screen.png.
std::string screenshot_name(const EmuOptions& o);
// What the snapshots of --snapshot-at are named after: --snapshot, else velmora.snap.
std::string snapshot_name(const EmuOptions& o);
// "shot.png" -> "shot-2.png": the second picture of --screenshot-at or of the view's key.
std::string numbered_path(const std::string& path, size_t n);

}  // namespace velmora::emu
