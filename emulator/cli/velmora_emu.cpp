// velmora-emu: runs a Velmora image on the virtual Compal E88.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/frontend/command_line.h"
#include "emulator/frontend/curses_terminal.h"
#include "emulator/frontend/phone.h"
#include "emulator/frontend/png.h"
#include "emulator/frontend/script.h"
#include "emulator/frontend/terminal_view.h"
#include "emulator/gdb_stub.h"
#include "emulator/uart_backend.h"

using namespace velmora::emu;

namespace {

constexpr const char kProgram[] = "velmora-emu";
constexpr int kMaxMillivolts = 10000;

volatile sig_atomic_t g_interrupted = 0;
void on_sigint(int) { g_interrupted = 1; }

struct Options {
  std::string image;
  std::string modem = "null", irda = "null";
  bool console = false, realtime = false, fast_forward = true, stats = false, view = false;
  bool has_limit = false;
  int gdb_port = -1;
  Cycles limit = 0;
  std::vector<std::string> traces;
  std::string screenshot;             // at the end of the run
  std::vector<Cycles> screenshot_at;  // at these virtual times, numbered files
  unsigned screenshot_scale = 4;
  Script script;       // --script
  Script timed_shots;  // the pictures of --screenshot-at
  BoardOptions board;
};

// What the numbered pictures are named after.
std::string screenshot_name(const Options& o) {
  return o.screenshot.empty() ? "velmora-screen.png" : o.screenshot;
}

// "shot.png" -> "shot-2.png": the second picture of --screenshot-at or the view's key.
std::string numbered_path(const std::string& path, size_t n) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

// "0x1234" or "4660" into a value of `bits` bits, or a usage error naming the option.
uint32_t parse_number(const CLI::App& app, const std::string& opt, const std::string& text,
                      unsigned bits) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end || errno || text[0] == '-')
    usage_error(app, opt + ": not a number: '" + text + "'");
  if (bits < 64 && v >> bits)
    usage_error(app, opt + ": " + text + " does not fit in " + std::to_string(bits) + " bits");
  return uint32_t(v);
}

Options parse(int argc, char** argv) {
  Options o;
  CLI::App app{"Runs a Velmora image on the virtual Compal E88.\n", kProgram};
  app.set_help_flag("-h,--help", "this text");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("velmora.elf", o.image,
                 "the image: an ELF file, or a flash image from 0x2000\n"
                 "when the name ends in .bin")
      ->type_name("");

  app.add_option("--modem", o.modem, "host end of the modem UART (default null)")
      ->type_name("BACKEND");
  app.add_option("--irda", o.irda,
                 "host end of the IrDA UART (default null); BACKEND:\n"
                 "stdio, pty, tcp:127.0.0.1:PORT, unix:PATH,\n"
                 "file:PATH, null")
      ->type_name("BACKEND");
  app.add_flag("--console", o.console,
               "decode the multiplexer on the modem UART: channel-10\n"
               "text as lines, other channels in hex; lines typed on\n"
               "stdin go to channel 10. Text of the IrDA UART (when\n"
               "--irda is null) is printed too, marked [irda]");
  app.add_flag("--view", o.view,
               "show the phone in this terminal: its glass, its\n"
               "console, its keys on the keyboard, in real time\n"
               "(without a terminal: as --console, and the glass\n"
               "as text at the end)");
  app.add_option_function<std::string>(
         "--for",
         [&](const std::string& text) {
           auto d = parse_duration(text);
           if (!d) usage_error(app, "--for: not a duration: '" + text + "'");
           o.limit = *d;
           o.has_limit = true;
         },
         "run this long in virtual time (6s, 500ms, 250us),\n"
         "then stop")
      ->type_name("DURATION");
  app.add_flag("--realtime", o.realtime,
               "pace virtual time to the wall clock (default: as\n"
               "fast as possible)");
  app.add_flag_callback(
      "--no-fast-forward", [&] { o.fast_forward = false; },
      "run idle loops instruction by instruction");
  app.add_option_function<std::string>(
         "--trace", [&](const std::string& device) { o.traces.push_back(device); },
         "print every register access of a device\n"
         "(repeatable; 'list' lists the devices)")
      ->type_name("DEVICE")
      ->trigger_on_parse();
  app.add_option_function<std::string>(
         "--rx-trigger",
         [&](const std::string& text) {
           uint32_t n = parse_number(app, "--rx-trigger", text, 32);
           if (n < 1 || n > 60) usage_error(app, "--rx-trigger: must be 1..60");
           o.board.modem_rx_trigger = o.board.irda_rx_trigger = n;
         },
         "receive FIFO trigger level of both UARTs, 1..60\n"
         "(default 1)")
      ->type_name("N");
  app.add_option_function<std::string>(
         "--gdb",
         [&](const std::string& text) {
           uint32_t port = parse_number(app, "--gdb", text, 32);
           if (port > 65535) usage_error(app, "--gdb: not a port: " + std::to_string(port));
           o.gdb_port = int(port);
         },
         "wait for gdb-multiarch on 127.0.0.1:PORT before\n"
         "running (0 picks a port); breakpoints, steps and\n"
         "Ctrl-C work, timing stays exact")
      ->type_name("PORT");
  app.add_flag("--stats", o.stats, "print run counters at the end");
  app.add_option_function<std::string>(
         "--tiffs", [&](const std::string& word) { o.board.tiffs = TiffsArea::parse(word); },
         "the flash file system area at 0x1F0000: valid (a small\n"
         "file system, the default), erased, or FILE (exactly\n"
         "6 x 0x2000 bytes, as velmora-tiffs writes them)")
      ->type_name("AREA");

  struct Voltage {
    const char* option;
    const char* help;
    std::function<void(int)> set;
  };
  for (const auto& v :
       {Voltage{"--battery", "battery voltage at power-on (default 3800mV)",
                [&](int mv) { o.board.battery_mv = mv; }},
        Voltage{"--charger", "a charger of this voltage is plugged in from the\nstart",
                [&](int mv) { o.board.charger_mv = mv; }}}) {
    app.add_option_function<std::string>(
           v.option,
           [&app, option = std::string(v.option), set = v.set](const std::string& text) {
             auto mv = parse_millivolts(text);
             if (!mv || *mv > kMaxMillivolts)
               usage_error(app, option + ": not a voltage of 0 to 10000mV: '" + text + "'");
             set(*mv);
           },
           v.help)
        ->type_name("VOLTAGE")
        ->group("Battery and charger");
  }

  const char* pictures = "Pictures of the glass";
  app.add_option("--screenshot", o.screenshot,
                 "write the glass as a PNG at the end of the run, and\n"
                 "name the pictures of --screenshot-at and of the\n"
                 "view's key after it (default velmora-screen.png)")
      ->type_name("FILE.png")
      ->group(pictures);
  app.add_option_function<std::string>(
         "--screenshot-at",
         [&](const std::string& text) {
           auto t = parse_duration(text);
           if (!t) usage_error(app, "--screenshot-at: not a time: '" + text + "'");
           o.screenshot_at.push_back(*t);
         },
         "write the glass at this virtual time since power-on\n"
         "(repeatable; FILE-1.png, FILE-2.png, ... in time\n"
         "order)")
      ->type_name("TIME")
      ->trigger_on_parse()
      ->group(pictures);
  app.add_option_function<std::string>(
         "--screenshot-scale",
         [&](const std::string& text) {
           uint32_t n = parse_number(app, "--screenshot-scale", text, 32);
           if (n < 1 || n > kMaxPngScale)
             usage_error(app, "--screenshot-scale: must be 1.." + std::to_string(kMaxPngScale));
           o.screenshot_scale = n;
         },
         "picture pixels per glass pixel, each way (default 4)")
      ->type_name("N")
      ->group(pictures);

  struct IdRegister {
    const char* option;
    uint16_t* value;
  };
  for (auto [option, value] :
       {IdRegister{"--device-id", &o.board.device_id},
        IdRegister{"--device-version", &o.board.device_version},
        IdRegister{"--arm-id", &o.board.arm_id}, IdRegister{"--cdsp-id", &o.board.cdsp_id}}) {
    app.add_option_function<std::string>(
           option,
           [&app, option = std::string(option), value](const std::string& text) {
             *value = uint16_t(parse_number(app, option, text, 16));
           },
           "identification register value (16 bits)")
        ->type_name("V")
        ->group("Identification registers");
  }
  app.add_option_function<std::string>(
         "--die-id",
         [&](const std::string& text) {
           auto comma = text.find(',');
           if (comma == std::string::npos) usage_error(app, "--die-id: give two words, HI,LO");
           o.board.die_id[0] = parse_number(app, "--die-id", text.substr(0, comma), 32);
           o.board.die_id[1] = parse_number(app, "--die-id", text.substr(comma + 1), 32);
         },
         "die identification, two 32-bit words")
      ->type_name("HI,LO")
      ->group("Identification registers");

  app.add_option_function<std::string>(
         "--script",
         [&](const std::string& path) {
           try {
             o.script = Script::load(path);
           } catch (const ScriptError& e) {
             usage_error(app, e.what());
           }
         },
         "play a script of key presses, charger and battery\n"
         "changes, brown-outs, frames, screenshots and the\n"
         "end, at virtual times (see the README)")
      ->type_name("FILE");

  std::vector<std::string> extra = parse_command_line(app, argc, argv);
  std::sort(o.screenshot_at.begin(), o.screenshot_at.end());
  for (size_t i = 0; i < o.screenshot_at.size(); i++) {
    ScriptEvent shot;
    shot.at = o.screenshot_at[i];
    shot.kind = ScriptEvent::Kind::screenshot;
    shot.path = numbered_path(screenshot_name(o), i + 1);
    shot.where = "--screenshot-at " + std::to_string(to_seconds(shot.at)) + "s";
    o.timed_shots.add(std::move(shot));
  }
  if (o.image.empty()) usage_error(app, "no image given");
  if (!extra.empty())
    usage_error(app, "more than one image given ('" + o.image + "', '" + extra[0] + "')");
  return o;
}

// Prints the multiplexer's channel-10 text as lines, other channels in hex.
class ConsolePrinter {
 public:
  void irda(uint8_t c) {
    if (c == '\n') {
      std::printf("[irda] %s\n", irda_line_.c_str());
      std::fflush(stdout);
      irda_line_.clear();
    } else if (c != '\r') {
      irda_line_ += char(c);
    }
  }
  void frame(const Frame& f) {
    if (f.dlci == kConsoleDlci) {
      for (uint8_t c : f.payload) {
        if (c == '\n') {
          std::printf("%s\n", line_.c_str());
          line_.clear();
        } else if (c != '\r') {
          line_ += char(c);
        }
      }
    } else {
      std::printf("[channel %u]", f.dlci);
      for (uint8_t c : f.payload) std::printf(" %02x", c);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  void finish() {
    if (!line_.empty()) std::printf("%s\n", line_.c_str());
    if (!irda_line_.empty()) std::printf("[irda] %s\n", irda_line_.c_str());
    line_.clear();
    irda_line_.clear();
    std::fflush(stdout);
  }

 private:
  std::string line_;
  std::string irda_line_;
};

// Says why the board stopped; the exit status for it.
int report_stop(const StopReport& r) {
  if (r.kind == StopKind::Halted) {
    std::fprintf(stderr, "velmora-emu: %s\n", r.message.c_str());
    return 0;
  }
  std::fprintf(stderr, "velmora-emu: %s\n", r.text().c_str());
  return 1;
}

// The phone in the terminal until the person quits, a signal comes, the time limit is reached
// or the board stops. The terminal is given back before anything is printed. Nullopt when
// the terminal cannot be driven (the caller shows the plain console instead).
std::optional<int> show_view(Board& board, const Options& o, const std::function<void()>& pump) {
  std::unique_ptr<Terminal> term;
  try {
    term = open_curses_terminal();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-emu: %s; showing the console instead\n", e.what());
    return std::nullopt;
  }
  Phone phone(board);
  ViewRun run;
  if (o.has_limit) run.limit = o.limit;
  run.between_slices = pump;
  run.interrupted = &g_interrupted;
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
    std::fprintf(stderr, "velmora-emu: the view: %s\n", e.what());
    return 1;
  } catch (...) {
    term.reset();
    std::fprintf(stderr, "velmora-emu: the view: stopped by an unknown exception\n");
    return 1;
  }
  return board.stopped() ? report_stop(board.stop_report()) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  // The view needs a terminal on both ends; without one it is the plain console.
  bool view = o.view && isatty(0) && isatty(1);
  if (o.view && !view) {
    std::fprintf(stderr, "velmora-emu: --view needs a terminal; showing the console instead\n");
    o.console = true;
  }
  if (view) {
    o.realtime = true;
    o.console = false;  // the view shows the console itself
  }
  o.board.machine.realtime = o.realtime;
  o.board.machine.fast_forward = o.fast_forward;

  std::unique_ptr<Board> board;
  try {
    board = std::make_unique<Board>(o.image, o.board);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-emu: %s\n", e.what());
    return 2;
  }

  std::unique_ptr<UartBackend> modem, irda;
  try {
    modem = make_uart_backend(o.modem);
    irda = make_uart_backend(o.irda);
  } catch (const std::exception& e) {
    usage_error(kProgram, e.what());
  }
  if (modem->uses_stdin() && irda->uses_stdin())
    usage_error(kProgram, "only one UART can use stdio");
  if (o.console && (modem->uses_stdout() || irda->uses_stdout()))
    usage_error(kProgram, "--console prints to stdout; put the UARTs elsewhere");
  if (view &&
      (modem->uses_stdin() || irda->uses_stdin() || modem->uses_stdout() || irda->uses_stdout()))
    usage_error(kProgram, "--view draws on the terminal; put the UARTs elsewhere");
  if (view && !o.traces.empty() && isatty(2))
    usage_error(kProgram,
                "--trace prints to stderr, where --view draws; send it to a file (2>FILE)");
  for (const auto* b : {modem.get(), irda.get()}) {
    std::string d = b->description();
    if (d.rfind("pty", 0) == 0 || d.rfind("tcp", 0) == 0 || d.rfind("unix", 0) == 0)
      std::fprintf(stderr, "velmora-emu: %s UART on %s\n", b == modem.get() ? "modem" : "IrDA",
                   d.c_str());
  }

  Bus& bus = board->machine().bus();
  for (const auto& t : o.traces) {
    if (t == "list") {
      for (const auto& n : bus.device_names()) std::printf("%s\n", n.c_str());
      return 0;
    }
    if (!bus.find(t)) usage_error(kProgram, "--trace: no device named '" + t + "' (--trace list)");
  }
  if (!o.traces.empty()) {
    bus.add_observer([traces = o.traces](const Device& dev, const Access& a) {
      for (const auto& t : traces) {
        if (t != dev.name()) continue;
        std::fprintf(stderr, "[%12.6f] %-10s %s 0x%08x %u-bit 0x%0*x\n", to_seconds(a.time),
                     dev.name().c_str(), a.write ? "write" : "read ", a.address, a.width * 8,
                     a.width * 2, a.value);
      }
    });
  }

  ConsolePrinter printer;
  FrameDecoder decoder;
  decoder.on_frame([&](const Frame& f) { printer.frame(f); });
  decoder.keep_frames(false);
  board->modem().uart().add_transmit_listener([&](uint8_t b, Cycles t) {
    modem->write(b);
    if (o.console) decoder.feed(b, t);
  });
  bool print_irda = o.console && o.irda == "null";
  board->irda().uart().add_transmit_listener([&](uint8_t b, Cycles) {
    irda->write(b);
    if (print_irda) printer.irda(b);
  });
  bool console_input = o.console && !modem->uses_stdin() && !irda->uses_stdin();
  if (console_input) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string typed;

  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  if (view) sigaction(SIGHUP, &sa, nullptr);

  // Host input between slices: bytes from the UART backends, lines typed for channel 10.
  auto pump = [&] {
    if (auto in = modem->poll_input(); !in.empty()) board->modem().send(in);
    if (auto in = irda->poll_input(); !in.empty()) board->irda().send(in);
    if (console_input) {
      char buf[256];
      ssize_t n;
      while ((n = ::read(0, buf, sizeof buf)) > 0) typed.append(buf, size_t(n));
      for (size_t nl; (nl = typed.find('\n')) != std::string::npos; typed.erase(0, nl + 1))
        board->modem().send_frame(kConsoleDlci, typed.substr(0, nl));
    }
  };

  auto wall0 = std::chrono::steady_clock::now();
  Cycles slice = o.realtime ? 10_ms : 100_ms;
  if (o.gdb_port >= 0) {
    GdbStub gdb(board->machine(), pump, slice);
    try {
      uint16_t port = gdb.listen(uint16_t(o.gdb_port));
      std::fprintf(stderr,
                   "velmora-emu: waiting for gdb on 127.0.0.1:%u "
                   "(gdb-multiarch %s -ex 'target remote 127.0.0.1:%u')\n",
                   port, o.image.c_str(), port);
      gdb.accept_client();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-emu: %s\n", e.what());
      return 1;
    }
    if (gdb.serve() == GdbStub::End::Killed) {
      printer.finish();
      return 0;
    }
    std::fprintf(stderr, "velmora-emu: gdb detached; running on\n");
  }
  // The script's events and the pictures of --screenshot-at, played as the run goes.
  std::optional<ScriptPlayer> player;
  try {
    player.emplace(*board, Script::merged(o.script, o.timed_shots),
                   ScriptPlayer::Options{o.screenshot_scale});
  } catch (const ScriptError& e) {
    usage_error(kProgram, e.what());
  }
  int rc = 0;
  // False when the run is to end: the script's end, or an event that could not be done.
  auto play = [&] {
    try {
      player->act_due();
    } catch (const ScriptError& e) {
      std::fprintf(stderr, "velmora-emu: %s\n", e.what());
      rc = 1;
      return false;
    }
    return !player->ended();
  };

  Cycles start = board->now();
  if (view) {
    auto between = [&] {
      pump();
      if (!play()) g_interrupted = 1;
    };
    if (auto shown = show_view(*board, o, between)) {
      rc = rc ? rc : *shown;
    } else {
      view = false;
      o.console = true;
    }
  }
  while (!view && !g_interrupted && play()) {
    Cycles ran = board->now() - start;
    if (o.has_limit && ran >= o.limit) break;
    Cycles span = o.has_limit ? std::min(slice, o.limit - ran) : slice;
    span = std::min(span, player->next_at() - board->now());
    board->run_for(span);
    if (board->stopped()) {
      printer.finish();
      rc = report_stop(board->stop_report());
      break;
    }
    pump();
  }
  printer.finish();
  if (o.view && !view) std::fputs(glass_text(board->glass()).c_str(), stdout);
  if (!o.screenshot.empty()) {
    try {
      write_glass_png(board->glass(), o.screenshot, o.screenshot_scale);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-emu: %s\n", e.what());
      rc = 1;
    }
  }
  if (o.stats) {
    const Counters& c = board->machine().counters();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::fprintf(stderr,
                 "velmora-emu: %.6f s virtual in %.3f s wall, %llu instructions, %llu IRQs, "
                 "%llu FIQs, %.6f s fast-forwarded\n",
                 to_seconds(c.cycles), wall, static_cast<unsigned long long>(c.instructions),
                 static_cast<unsigned long long>(c.irqs), static_cast<unsigned long long>(c.fiqs),
                 to_seconds(c.idle_skipped));
  }
  return rc;
}
