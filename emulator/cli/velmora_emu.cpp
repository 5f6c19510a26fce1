// velmora-emu: runs a Velmora image on the virtual Compal E88. main() is the steps of a run,
// in order: read the options, (run the scenarios, each on a board of its own, and report),
// make the board, open the UARTs' host ends and the page's server, install the traces, open
// the waveform, profile and coverage files, wire the console, serve the debugger, run (on the
// page, in the view or plainly), judge the script, write the outputs.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/cli/options.h"
#include "emulator/debug/gdb_stub.h"
#include "emulator/frontend/command_line.h"
#include "emulator/frontend/console_printer.h"
#include "emulator/frontend/curses_terminal.h"
#include "emulator/frontend/phone.h"
#include "emulator/frontend/png.h"
#include "emulator/frontend/script.h"
#include "emulator/frontend/terminal_view.h"
#include "emulator/frontend/web_server.h"
#include "emulator/frontend/web_view.h"
#include "emulator/link/uart_backend.h"
#include "emulator/observe/outputs.h"
#include "emulator/state/recording.h"
#include "emulator/testbench/junit.h"
#include "emulator/testbench/scenario_runner.h"

using namespace velmora::emu;

namespace {

constexpr const char kProgram[] = "velmora-emu";

volatile sig_atomic_t g_interrupted = 0;  // the signal that asked the program to end
void on_signal(int sig) { g_interrupted = sig; }

// The exit statuses (--help and the README say the same).
constexpr int kExitFailed = 1;     // an expectation failed (or a picture could not be written)
constexpr int kExitFault = 3;      // the board stopped on a firmware fault or a bus error
constexpr int kExitUndecided = 4;  // the run ended before an expectation was decided

// Says why the board stopped; the exit status for it.
int report_stop(const StopReport& r) {
  if (r.kind == StopKind::Halted) {
    std::fprintf(stderr, "%s: %s\n", kProgram, r.message.c_str());
    return 0;
  }
  std::fprintf(stderr, "%s: %s\n", kProgram, r.text().c_str());
  return kExitFault;
}

// The faults that struck, kind by kind, with the seed that drew them.
void print_strikes(uint64_t seed, const std::vector<Strike>& strikes) {
  if (strikes.empty()) return;
  std::printf("    seed %llu; faults that struck:\n", static_cast<unsigned long long>(seed));
  for (const auto& line : strike_summary(strikes)) std::printf("      %s\n", line.c_str());
}

// The line a scenario's result makes, and the faults that struck under it.
void print_result(const ScenarioResult& r) {
  const char* word = r.verdict == Verdict::passed   ? "PASS"
                     : r.verdict == Verdict::failed ? "FAIL"
                     : r.verdict == Verdict::fault  ? "FAULT"
                                                    : "NOT DECIDED";
  std::string why = r.verdict == Verdict::passed ? "" : ": " + r.message;
  std::printf("%s: %s %s%s (%.3f s virtual, %.3f s)\n", kProgram, word, r.path.c_str(), why.c_str(),
              to_seconds(r.virtual_time), r.wall_seconds);
  if (r.verdict == Verdict::fault && !r.fault_report.empty() && r.fault_report != r.message)
    std::printf("%s\n", r.fault_report.c_str());
  print_strikes(r.seed, r.strikes);
  std::fflush(stdout);
}

// The worst of the verdicts as an exit status: a fault, a failure, what was not decided.
int exit_status(const std::vector<ScenarioResult>& results) {
  auto any = [&](Verdict v) {
    return std::any_of(results.begin(), results.end(),
                       [v](const ScenarioResult& r) { return r.verdict == v; });
  };
  if (any(Verdict::fault)) return kExitFault;
  if (any(Verdict::failed)) return kExitFailed;
  if (any(Verdict::undecided)) return kExitUndecided;
  return 0;
}

// --scenario: every scenario on a board of its own, a line for each as it ends, a summary,
// the JUnit report.
int run_scenarios(const EmuOptions& o) {
  auto wall0 = std::chrono::steady_clock::now();
  BoardOptions board = o.board;
  board.machine.fast_forward = o.fast_forward;  // as fast as possible: never paced
  ScenarioRunner runner(o.image, board, {o.screenshot_scale, o.has_limit ? o.limit : kNever});
  try {
    Board check(o.image, board);  // an image or area that cannot be used stops it all here
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 2;
  }
  std::vector<ScenarioResult> results;
  try {
    results = runner.run_all(o.scenarios, o.jobs, print_result);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return kExitFault;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  size_t counts[5] = {};
  for (const auto& r : results) counts[unsigned(r.verdict)]++;
  std::printf(
      "%s: %zu scenarios in %.3f s (-j %u, seed %llu): %zu passed, %zu failed, %zu fault, "
      "%zu not decided\n",
      kProgram, results.size(), wall, o.jobs, static_cast<unsigned long long>(o.board.fault_seed),
      counts[0], counts[1], counts[3], counts[4]);
  if (!o.junit.empty()) {
    std::ofstream out(o.junit, std::ios::trunc);
    out << junit_xml({"velmora-emu", o.image, o.board.fault_seed, wall}, results);
    if (!out.flush()) {
      std::fprintf(stderr, "%s: %s: cannot write the report\n", kProgram, o.junit.c_str());
      return kExitFailed;
    }
  }
  return exit_status(results);
}

// The view needs a terminal on both ends; without one it is the plain console. The view runs
// in real time and shows the console itself.
bool choose_view(EmuOptions& o) {
  bool view = o.view && isatty(0) && isatty(1);
  if (o.view && !view) {
    std::fprintf(stderr, "%s: --view needs a terminal; showing the console instead\n", kProgram);
    o.console = true;
  }
  if (view) {
    o.realtime = true;
    o.console = false;
  }
  // The page's loop paces the board itself, at the speed the page asks for.
  o.board.machine.realtime = o.realtime && !o.web;
  o.board.machine.fast_forward = o.fast_forward;
  // However slowly the image runs on the host, the program looks at its ways out (signals,
  // the view's keys, the debugger's Ctrl-C) several times a second.
  o.board.machine.yield_after = std::chrono::milliseconds(50);
  // What the UARTs sent goes to their host ends and the console as it comes: the board keeps
  // only the last of it, so that a run of days holds no more memory than one of seconds. A
  // script that judges reads the console and the frames from their first byte (and ends).
  if (!o.script.judges()) o.board.output_kept = 4096;  // the view reads every 10 ms: 116 bytes
  return view;
}

[[noreturn]] void bad_input(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", kProgram, what.c_str());
  std::exit(2);
}

// Whether the command line left the board's own options as they are by default.
bool default_make(const BoardOptions& b) {
  const BoardOptions d;
  return b.battery_mv == d.battery_mv && b.charger_mv == d.charger_mv &&
         b.tiffs.kind == TiffsArea::Kind::Valid && b.modem_rx_trigger == d.modem_rx_trigger &&
         b.irda_rx_trigger == d.irda_rx_trigger && b.device_id == d.device_id &&
         b.device_version == d.device_version && b.arm_id == d.arm_id && b.cdsp_id == d.cdsp_id &&
         b.die_id[0] == d.die_id[0] && b.die_id[1] == d.die_id[1];
}

// A snapshot carries its board's options: a restore uses them, and options given on the
// command line must be the same (the board is made with them and the restore compares).
std::unique_ptr<Board> restored_board(const EmuOptions& o) {
  StateFile snap = StateFile::load(o.restore, StateFileKind::Snapshot);
  try {
    if (default_make(o.board)) return Board::from_snapshot(o.image, snap, o.board.machine);
    auto board = std::make_unique<Board>(o.image, o.board);
    board->restore(snap);
    return board;
  } catch (const SnapshotError& e) {
    throw SnapshotError(o.restore + ": " + e.what());
  }
}

// Exits 2 when the image, the flash file system area, the snapshot or the recording cannot be
// used.
std::unique_ptr<Board> make_board(const EmuOptions& o, std::optional<Recording>& replay) {
  try {
    if (!o.replay.empty()) {
      if (!default_make(o.board))
        usage_error(kProgram, "--replay makes the board as it was recorded: leave out its options");
      replay = Recording::load(o.replay);
      try {
        return replay->make_board(o.image, o.board.machine);
      } catch (const SnapshotError& e) {
        throw SnapshotError(o.replay + ": " + e.what());
      }
    }
    if (!o.restore.empty()) return restored_board(o);
    return std::make_unique<Board>(o.image, o.board);
  } catch (const std::exception& e) {
    bad_input(e.what());
  }
}

// velmora-emu --snapshot-info FILE: what a snapshot or a recording holds.
int show_state_file(const std::string& path) {
  StateFileKind kind = StateFileKind::Snapshot;
  {
    std::ifstream in(path, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    if (std::string(magic, 7) == "VELMREC") kind = StateFileKind::Recording;
  }
  try {
    StateFile f = StateFile::load(path, kind);
    std::printf("%s: %s, format %u\n", path.c_str(), kind_name(kind), kStateFormat);
    std::printf("image    %s (flash hash %016llx)\n", f.image_name.c_str(),
                static_cast<unsigned long long>(f.image_hash));
    std::printf("time     cycle %llu (%.6f s)\n", static_cast<unsigned long long>(f.time),
                to_seconds(f.time));
    if (kind == StateFileKind::Recording) {
      Recording rec;
      try {
        rec = Recording::from_file(f);
      } catch (const SnapshotError& e) {
        throw SnapshotError(path + ": " + e.what());
      }
      size_t inputs = 0;
      for (const auto& e : rec.entries) inputs += e.kind == RecordedInput::Kind::input;
      if (rec.start)
        std::printf("start    a snapshot at cycle %llu\n",
                    static_cast<unsigned long long>(rec.start->time));
      else
        std::printf("start    power-on\n");
      std::printf("inputs   %zu (and %zu checks of what the phone sent)\n", inputs,
                  rec.entries.size() - inputs);
    }
    std::printf("%-16s %10s\n", "section", "bytes");
    size_t total = 0;
    for (const auto& s : f.sections) {
      std::printf("%-16s %10zu\n", s.name.c_str(), s.bytes.size());
      total += s.bytes.size();
    }
    std::printf("%-16s %10zu (file %zu)\n", "total", total, f.bytes().size());
    return 0;
  } catch (const SnapshotError& e) {
    bad_input(e.what());
  }
}

// Snapshots, the recording and the replay over the run: what happens between slices for them,
// and the files at the end.
class TimeTravel {
 public:
  TimeTravel(Board& board, const EmuOptions& o, std::optional<Recording>& replay)
      : board_(board), o_(o), snapshot_at_(o.snapshot_at) {
    if (replay) replayer_.emplace(board, *replay);
    if (!o.record.empty()) {
      try {
        recorder_.emplace(board);
      } catch (const StateError& e) {
        bad_input("--record: " + std::string(e.what()));
      }
    }
  }
  bool replaying() const { return replayer_.has_value(); }
  // Where a run must stop next: a snapshot's time, the replay's next input.
  Cycles next_stop() const {
    Cycles t = replayer_ ? replayer_->next_at() : kNever;
    if (next_shot_ < snapshot_at_.size()) t = std::min(t, snapshot_at_[next_shot_]);
    return t;
  }
  // Between the slices of a debugger's run (live ones: the history gives its own past back).
  void between_debugger_slices() {
    if (recorder_) recorder_->mark();
  }
  // Between slices; false when the run is to end (the replay's end, or a failure: rc).
  bool between(int& rc) {
    while (next_shot_ < snapshot_at_.size() && snapshot_at_[next_shot_] <= board_.now()) {
      std::string path = numbered_path(snapshot_name(o_), ++next_shot_);
      if (!save(path)) {
        rc = 1;
        return false;
      }
    }
    if (recorder_) recorder_->mark();
    if (!replayer_) return true;
    try {
      replayer_->act_due();
    } catch (const ReplayDiverged& e) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, o_.replay.c_str(), e.what());
      rc = 2;
      return false;
    }
    return !replayer_->ended();
  }
  // At the end of the run: --snapshot and --record. A file that cannot be written makes the
  // status 1.
  int finish(int rc) {
    if (replayer_ && !replayer_->ended() && board_.stopped() && rc == 0) {
      std::fprintf(stderr, "%s: %s: the board stopped before the recording's end\n", kProgram,
                   o_.replay.c_str());
      rc = 2;
    }
    if (!o_.snapshot.empty() && !save(o_.snapshot)) rc = rc ? rc : 1;
    if (recorder_) {
      try {
        recorder_->recording().save(o_.record);
        std::fprintf(stderr, "%s: %zu inputs recorded in %s\n", kProgram, recorder_->inputs(),
                     o_.record.c_str());
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: --record: %s\n", kProgram, e.what());
        rc = rc ? rc : 1;
      }
    }
    return rc;
  }

 private:
  bool save(const std::string& path) {
    try {
      board_.snapshot().save(path);
      return true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: snapshot %s: %s\n", kProgram, path.c_str(), e.what());
      return false;
    }
  }

  Board& board_;
  const EmuOptions& o_;
  std::vector<Cycles> snapshot_at_;
  size_t next_shot_ = 0;
  std::optional<Recorder> recorder_;
  std::optional<Replayer> replayer_;
};

struct Backends {
  std::unique_ptr<UartBackend> modem, irda;
};

// The host ends of both UARTs, checked against what else wants the terminal.
Backends open_backends(const EmuOptions& o, bool view) {
  Backends b;
  try {
    b.modem = make_uart_backend(o.modem);
    b.irda = make_uart_backend(o.irda);
  } catch (const std::exception& e) {
    usage_error(kProgram, e.what());
  }
  bool on_stdin = b.modem->uses_stdin() || b.irda->uses_stdin();
  bool on_stdout = b.modem->uses_stdout() || b.irda->uses_stdout();
  if (b.modem->uses_stdin() && b.irda->uses_stdin())
    usage_error(kProgram, "only one UART can use stdio");
  if (o.console && on_stdout)
    usage_error(kProgram, "--console prints to stdout; put the UARTs elsewhere");
  if (view && (on_stdin || on_stdout))
    usage_error(kProgram, "--view draws on the terminal; put the UARTs elsewhere");
  if (view && !o.traces.empty() && isatty(2))
    usage_error(kProgram,
                "--trace prints to stderr, where --view draws; send it to a file (2>FILE)");
  for (const auto* u : {b.modem.get(), b.irda.get()}) {
    std::string d = u->description();
    if (d.rfind("pty", 0) == 0 || d.rfind("tcp", 0) == 0 || d.rfind("unix", 0) == 0)
      std::fprintf(stderr, "%s: %s UART on %s\n", kProgram, u == b.modem.get() ? "modem" : "IrDA",
                   d.c_str());
  }
  return b;
}

// The page's server, listening before anything runs: an address it cannot listen on is a bad
// command line. The page's address (with its token) is printed here and nowhere else.
std::unique_ptr<WebServer> open_web(const EmuOptions& o) {
  if (!o.web) return nullptr;
  std::unique_ptr<WebServer> web;
  try {
    web = std::make_unique<WebServer>(*o.web);
  } catch (const WebServerError& e) {
    usage_error(kProgram, "--web: " + std::string(e.what()));
  }
  if (!is_loopback(*o.web))
    std::fprintf(stderr,
                 "%s: the page is served on %s, not on loopback: anyone who can reach that "
                 "address and has the page's address below can drive the phone\n",
                 kProgram, o.web->ip.c_str());
  std::fprintf(stderr, "%s: the phone in a browser: %s\n", kProgram, web->url().c_str());
  return web;
}

// --trace list prints the devices' names (and the program ends); every other name must be a
// device's, whose register accesses then go to stderr.
void install_traces(Board& board, const std::vector<std::string>& traces) {
  Bus& bus = board.machine().bus();
  for (const auto& t : traces) {
    if (t == "list") {
      for (const auto& n : bus.device_names()) std::printf("%s\n", n.c_str());
      std::exit(0);
    }
    if (!bus.find(t)) usage_error(kProgram, "--trace: no device named '" + t + "' (--trace list)");
  }
  if (traces.empty()) return;
  bus.add_observer([traces](const Device& dev, const Access& a) {
    if (std::find(traces.begin(), traces.end(), dev.name()) == traces.end()) return;
    std::fprintf(stderr, "[%12.6f] %-10s %s 0x%08x %u-bit 0x%0*x\n", to_seconds(a.time),
                 dev.name().c_str(), a.write ? "write" : "read ", a.address, a.width * 8,
                 a.width * 2, a.value);
  });
}

// --vcd, --profile, --coverage: every file is opened, and the board watched, before the run;
// a file that cannot be written or an image that cannot give what is asked ends the program
// with status 2.
std::unique_ptr<BoardOutputs> open_outputs(Board& board, const EmuOptions& o) {
  try {
    return std::make_unique<BoardOutputs>(board, o.outputs);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    std::exit(2);
  }
}

// Writes them complete, however the run ended; one that could not be written makes the status 1.
int finish_outputs(BoardOutputs& outputs, int rc) {
  for (const auto& error : outputs.finish()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    rc = rc ? rc : 1;
  }
  return rc;
}

// What the phone sends goes to the UARTs' host ends, and with --console to a person too;
// pump() moves what arrives from the host ends (and the lines typed for channel 10) into the
// phone between slices.
class ConsoleWiring {
 public:
  ConsoleWiring(Board& board, Backends& b, const EmuOptions& o)
      : board_(board),
        b_(b),
        irda_free_(o.irda == "null"),
        outside_(o.replay.empty()),
        typed_input_(outside_ && o.console && !b.modem->uses_stdin() && !b.irda->uses_stdin()) {
    decoder_.on_frame([this](const Frame& f) { printer_.frame(f); });
    decoder_.keep_frames(false);
    // Each byte once, however often the debugger's history goes over the stretch it came in.
    board.modem().uart().add_first_transmit_listener([this](uint8_t byte, Cycles t) {
      b_.modem->write(byte);
      if (print_modem_) decoder_.feed(byte, t);
    });
    board.irda().uart().add_first_transmit_listener([this](uint8_t byte, Cycles) {
      b_.irda->write(byte);
      if (print_irda_) printer_.irda(byte);
    });
    if (o.console) print();
  }

  // From now on the console goes to stdout too (the IrDA text when its UART goes nowhere).
  void print() {
    print_modem_ = true;
    print_irda_ = irda_free_;
  }

  // During a replay the recording stands for the outside world: nothing is read from it.
  void pump() {
    if (!outside_) return;
    if (auto in = b_.modem->poll_input(); !in.empty()) board_.modem().send(in);
    if (auto in = b_.irda->poll_input(); !in.empty()) board_.irda().send(in);
    if (!typed_input_) return;
    std::vector<uint8_t> in;
    if (!read_available(0, in)) typed_input_ = false;
    typed_.append(in.begin(), in.end());
    for (size_t nl; (nl = typed_.find('\n')) != std::string::npos; typed_.erase(0, nl + 1))
      board_.modem().send_frame(kConsoleDlci, typed_.substr(0, nl));
  }

  // The first write a UART's host end could not make, once what they hold is written out.
  std::optional<std::string> failure() {
    for (UartBackend* u : {b_.modem.get(), b_.irda.get()}) {
      u->flush();
      if (auto f = u->failure()) return f;
    }
    return std::nullopt;
  }

  void finish() { printer_.finish(); }

 private:
  Board& board_;
  Backends& b_;
  bool irda_free_;
  bool outside_;
  bool typed_input_;
  bool print_modem_ = false, print_irda_ = false;
  ConsolePrinter printer_;
  FrameDecoder decoder_;
  std::string typed_;
};

void install_signal_handlers(bool view) {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (view) sigaction(SIGHUP, &sa, nullptr);
}

// Serves gdb until it detaches (the run goes on) or kills the target (nullopt: go on; else
// the exit status).
std::optional<int> serve_debugger(Board& board, const EmuOptions& o,
                                  const std::function<void()>& pump, Cycles slice) {
  GdbStub gdb(board, pump, slice);
  gdb.end_on(&g_interrupted);
  uint16_t port = 0;
  try {
    port = gdb.listen(uint16_t(o.gdb_port));
  } catch (const std::exception& e) {
    usage_error(kProgram,
                e.what());  // a port in use, as a socket path in use, is the user's to change
  }
  std::fprintf(stderr,
               "%s: waiting for gdb on 127.0.0.1:%u "
               "(gdb-multiarch %s -ex 'target remote 127.0.0.1:%u')\n",
               kProgram, port, o.image.c_str(), port);
  try {
    if (!gdb.accept_client()) return 0;  // Ctrl-C before any debugger came
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
    return 1;
  }
  GdbStub::End end = gdb.serve();
  if (end == GdbStub::End::Killed || end == GdbStub::End::Interrupted) return 0;
  std::fprintf(stderr, "%s: gdb detached; running on\n", kProgram);
  return std::nullopt;
}

// The script's events and the pictures of --screenshot-at, played as the run goes. act()
// is false when the run is to end: the script's end, or an event that could not be done.
class Player {
 public:
  Player(Board& board, const EmuOptions& o) : judges_(o.script.judges()) {
    try {
      player_.emplace(board, Script::merged(o.script, o.timed_shots),
                      ScriptPlayer::Options{o.screenshot_scale});
    } catch (const ScriptError& e) {
      usage_error(kProgram, e.what());
    }
  }
  bool act(int& rc) {
    try {
      player_->act_due();
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
      rc = 1;
      return false;
    }
    return !player_->ended() && !(judges_ && player_->finished());
  }
  // Runs the board up to `span`, ending early for what the script waits for.
  void advance(Cycles span, int& rc) {
    try {
      player_->advance(span);
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
      rc = 1;
    }
  }
  Cycles next_at() const { return player_->next_at(); }
  // A script that judges: its verdict, printed as a scenario's, as the exit status.
  int judge(const Board& board, const EmuOptions& o, int rc) const {
    if (!judges_) {
      print_strikes(board.faults().seed(), board.faults().strikes());
      return rc;
    }
    Judgement j = player_->judgement();
    ScenarioResult r;
    r.path = o.script.events().empty() ? "the run" : o.script.events().front().where;
    r.path = r.path.substr(0, r.path.rfind(':'));
    r.verdict = j.verdict;
    r.message = j.message;
    r.seed = board.faults().seed();
    r.strikes = board.faults().strikes();
    r.virtual_time = board.now();
    r.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    if (r.verdict != Verdict::fault)
      print_result(r);
    else
      print_strikes(r.seed, r.strikes);  // the fault's report is out already
    if (rc || r.verdict == Verdict::fault) return rc;
    return r.verdict == Verdict::passed   ? 0
           : r.verdict == Verdict::failed ? kExitFailed
                                          : kExitUndecided;
  }

 private:
  bool judges_;
  std::chrono::steady_clock::time_point wall0_ = std::chrono::steady_clock::now();
  std::optional<ScriptPlayer> player_;
};

// How either view runs the phone: the time limit, the host ends, a replay's stops, the signal.
PhoneRun phone_run(const EmuOptions& o, const std::function<void()>& between_slices,
                   TimeTravel& travel) {
  PhoneRun run;
  if (o.has_limit) run.limit = o.limit;
  run.between_slices = between_slices;
  run.next_stop = [&travel] { return travel.next_stop(); };
  run.watch_only = travel.replaying();
  run.interrupted = &g_interrupted;
  return run;
}

// The phone in the terminal until the person quits, a signal comes, the time limit is reached
// or the board stops. The terminal is given back before anything is printed. Nullopt when
// the terminal cannot be driven (the caller shows the plain console instead).
std::optional<int> run_in_view(Board& board, const EmuOptions& o,
                               const std::function<void()>& between_slices, TimeTravel& travel) {
  std::unique_ptr<Terminal> term;
  try {
    term = open_curses_terminal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s; showing the console instead\n", kProgram, e.what());
    return std::nullopt;
  }
  Phone phone(board);
  ViewRun run;
  static_cast<PhoneRun&>(run) = phone_run(o, between_slices, travel);
  run.screenshot = [&o, taken = o.screenshot_at.size()](const Glass& g) mutable {
    // The next number with no file yet: pictures of an earlier run stay.
    std::string path;
    do {
      path = numbered_path(screenshot_name(o), ++taken);
    } while (std::filesystem::exists(path));
    write_glass_png(g, path, o.screenshot_scale);
    return path;
  };
  try {
    run_terminal_view(phone, *term, run);
    term.reset();
  } catch (const std::exception& e) {
    term.reset();
    std::fprintf(stderr, "%s: the view: %s\n", kProgram, e.what());
    return 1;
  } catch (...) {
    term.reset();
    std::fprintf(stderr, "%s: the view: stopped by an unknown exception\n", kProgram);
    return 1;
  }
  return board.stopped() ? report_stop(board.stop_report()) : 0;
}

// The phone on its page until a signal comes, the time limit is reached or the board stops;
// the pages are given the end before the server goes.
int run_on_web(Board& board, WebServer& web, const EmuOptions& o,
               const std::function<void()>& between_slices, TimeTravel& travel) {
  Phone phone(board);
  WebRun run;
  static_cast<PhoneRun&>(run) = phone_run(o, between_slices, travel);
  run.paused = o.paused;
  run_web_view(phone, web, run);
  web.flush(std::chrono::seconds(1));
  return board.stopped() ? report_stop(board.stop_report()) : 0;
}

// Without the view: slices of virtual time until the limit, a signal, the script's end or
// the board's stop.
int run_plainly(Board& board, const EmuOptions& o, ConsoleWiring& console, Player& player,
                TimeTravel& travel, Cycles slice) {
  int rc = 0;
  Cycles start = board.now();
  while (!g_interrupted && player.act(rc) && travel.between(rc)) {
    Cycles ran = board.now() - start;
    if (o.has_limit && ran >= o.limit) break;
    Cycles span = o.has_limit ? std::min(slice, o.limit - ran) : slice;
    span = std::min(span, travel.next_stop() - board.now());
    player.advance(span, rc);
    if (rc) break;
    if (board.stopped()) {
      console.finish();
      return report_stop(board.stop_report());
    }
    console.pump();
    if (console.failure()) break;  // what the phone sends from now on would be lost
  }
  return rc;
}

// What the run leaves: the glass as text (a view without a terminal), the final picture, the
// counters. A picture that cannot be written makes the status 1.
int write_outputs(Board& board, const EmuOptions& o, bool shown_in_view,
                  std::chrono::steady_clock::time_point wall0, int rc) {
  if (o.view && !shown_in_view) std::fputs(glass_text(board.glass()).c_str(), stdout);
  if (!o.screenshot.empty()) {
    try {
      write_glass_png(board.glass(), o.screenshot, o.screenshot_scale);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", kProgram, e.what());
      rc = 1;
    }
  }
  if (o.stats) {
    const Counters& c = board.machine().counters();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::fprintf(stderr,
                 "%s: %.6f s virtual in %.3f s wall, %llu instructions, %llu IRQs, "
                 "%llu FIQs, %.6f s fast-forwarded\n",
                 kProgram, to_seconds(c.cycles), wall,
                 static_cast<unsigned long long>(c.instructions),
                 static_cast<unsigned long long>(c.irqs), static_cast<unsigned long long>(c.fiqs),
                 to_seconds(c.idle_skipped));
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  EmuOptions o = parse_options(argc, argv);
  if (!o.snapshot_info.empty()) return show_state_file(o.snapshot_info);
  if (!o.scenarios.empty()) return run_scenarios(o);
  bool view = choose_view(o);
  std::optional<Recording> replay;
  std::unique_ptr<Board> board = make_board(o, replay);
  Backends backends = open_backends(o, view);
  std::unique_ptr<WebServer> web = open_web(o);
  install_traces(*board, o.traces);
  std::unique_ptr<BoardOutputs> outputs = open_outputs(*board, o);
  ConsoleWiring console(*board, backends, o);
  install_signal_handlers(view);

  auto wall0 = std::chrono::steady_clock::now();
  Cycles slice = o.realtime ? 10_ms : 100_ms;
  // From the start: a recording holds the debugger's session (its writes among the inputs).
  TimeTravel travel(*board, o, replay);
  if (o.gdb_port >= 0) {
    const auto debugger_pump = [&] {
      console.pump();
      travel.between_debugger_slices();
    };
    if (std::optional<int> ended = serve_debugger(*board, o, debugger_pump, slice)) {
      console.finish();
      int rc = travel.finish(*ended);
      if (std::optional<std::string> failed = console.failure()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, failed->c_str());
        rc = 1;
      }
      return finish_outputs(*outputs, rc);
    }
  }
  Player player(*board, o);
  int rc = 0;
  auto between = [&] {
    console.pump();
    if (!player.act(rc) || !travel.between(rc) || console.failure()) g_interrupted = 1;
  };
  if (web) {
    int shown = run_on_web(*board, *web, o, between, travel);
    rc = rc ? rc : shown;
  } else if (view) {
    if (std::optional<int> shown = run_in_view(*board, o, between, travel))
      rc = rc ? rc : *shown;
    else
      view = false;  // no terminal to draw on after all: the plain console
  }
  if (!view && !web) {
    if (o.view) console.print();
    rc = run_plainly(*board, o, console, player, travel, slice);
  }
  console.finish();
  rc = player.judge(*board, o, rc);
  rc = travel.finish(rc);
  if (std::optional<std::string> failed = console.failure()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, failed->c_str());
    rc = 1;
  }
  rc = write_outputs(*board, o, view, wall0, rc);
  return finish_outputs(*outputs, rc);
}
