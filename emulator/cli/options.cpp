// emulator/cli/options.cpp: the velmora-emu command line, one group of options a function.
#include "emulator/cli/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

#include "emulator/frontend/command_line.h"
#include "emulator/frontend/png.h"

namespace velmora::emu {
namespace {

constexpr const char kProgram[] = "velmora-emu";
constexpr int kMaxMillivolts = 10000;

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

void add_image(CLI::App& app, EmuOptions& o) {
  app.add_option("velmora.elf", o.image,
                 "the image: an ELF file, or a flash image from 0x2000\n"
                 "when the name ends in .bin")
      ->type_name("");
}

void add_uarts_and_console(CLI::App& app, EmuOptions& o) {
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
         "--rx-trigger",
         [&](const std::string& text) {
           uint32_t n = parse_number(app, "--rx-trigger", text, 32);
           if (n < 1 || n > 60) usage_error(app, "--rx-trigger: must be 1..60");
           o.board.modem_rx_trigger = o.board.irda_rx_trigger = n;
         },
         "receive FIFO trigger level of both UARTs, 1..60\n"
         "(default 1)")
      ->type_name("N");
}

void add_run(CLI::App& app, EmuOptions& o) {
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
  app.add_flag("--stats", o.stats, "print run counters at the end");
  app.add_option_function<std::string>(
         "--tiffs", [&](const std::string& word) { o.board.tiffs = TiffsArea::parse(word); },
         "the flash file system area at 0x1F0000: valid (a small\n"
         "file system, the default), erased, or FILE (exactly\n"
         "6 x 0x2000 bytes, as velmora-tiffs writes them)")
      ->type_name("AREA");
}

void add_debugging(CLI::App& app, EmuOptions& o) {
  app.add_option_function<std::string>(
         "--trace", [&](const std::string& device) { o.traces.push_back(device); },
         "print every register access of a device\n"
         "(repeatable; 'list' lists the devices)")
      ->type_name("DEVICE")
      ->trigger_on_parse();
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
}

void add_battery_and_charger(CLI::App& app, EmuOptions& o) {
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
}

void add_pictures(CLI::App& app, EmuOptions& o) {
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
}

void add_identification(CLI::App& app, EmuOptions& o) {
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
}

void add_script(CLI::App& app, EmuOptions& o) {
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
}

void add_time_travel(CLI::App& app, EmuOptions& o) {
  const char* group = "Going back in time";
  app.add_option("--snapshot", o.snapshot,
                 "save the whole board in FILE at the end of the run;\n"
                 "also names the files of --snapshot-at")
      ->type_name("FILE.snap")
      ->group(group);
  app.add_option_function<std::string>(
         "--snapshot-at",
         [&](const std::string& text) {
           auto t = parse_duration(text);
           if (!t) usage_error(app, "--snapshot-at: not a time: '" + text + "'");
           o.snapshot_at.push_back(*t);
         },
         "... at a virtual time since power-on (repeatable:\n"
         "FILE-1.snap, FILE-2.snap, ... in time order)")
      ->type_name("TIME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->trigger_on_parse()
      ->group(group);
  app.add_option("--restore", o.restore,
                 "start from a snapshot instead of from reset (the\n"
                 "image must be the one it was taken of; --for counts\n"
                 "from the snapshot's time)")
      ->type_name("FILE.snap")
      ->group(group);
  app.add_option("--record", o.record,
                 "record every input from outside (UART bytes, keys,\n"
                 "charger, battery, brown-out, debugger writes) with\n"
                 "its cycle; with --restore the snapshot goes in too")
      ->type_name("FILE.rec")
      ->group(group);
  app.add_option("--replay", o.replay,
                 "run a recorded session again, the recording in\n"
                 "place of the outside world (with --view in real\n"
                 "time); stops where the run no longer fits it")
      ->type_name("FILE.rec")
      ->group(group);
  app.add_option("--snapshot-info", o.snapshot_info,
                 "list the header and the sections of a snapshot or a\n"
                 "recording, then end (no image needed)")
      ->type_name("FILE")
      ->group(group);
}

// The pictures of --screenshot-at as script events, numbered in time order.
void schedule_timed_shots(EmuOptions& o) {
  std::sort(o.screenshot_at.begin(), o.screenshot_at.end());
  for (size_t i = 0; i < o.screenshot_at.size(); i++) {
    ScriptEvent shot;
    shot.at = o.screenshot_at[i];
    shot.kind = ScriptEvent::Kind::screenshot;
    shot.path = numbered_path(screenshot_name(o), i + 1);
    shot.where = "--screenshot-at " + std::to_string(to_seconds(shot.at)) + "s";
    o.timed_shots.add(std::move(shot));
  }
}

}  // namespace

std::string screenshot_name(const EmuOptions& o) {
  return o.screenshot.empty() ? "velmora-screen.png" : o.screenshot;
}

std::string snapshot_name(const EmuOptions& o) {
  return o.snapshot.empty() ? "velmora.snap" : o.snapshot;
}

std::string numbered_path(const std::string& path, size_t n) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

EmuOptions parse_options(int argc, char** argv) {
  EmuOptions o;
  CLI::App app{"Runs a Velmora image on the virtual Compal E88.\n", kProgram};
  app.set_help_flag("-h,--help", "this text");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  add_image(app, o);
  add_uarts_and_console(app, o);
  add_run(app, o);
  add_debugging(app, o);
  add_battery_and_charger(app, o);
  add_pictures(app, o);
  add_identification(app, o);
  add_script(app, o);
  add_time_travel(app, o);

  std::vector<std::string> extra = parse_command_line(app, argc, argv);
  if (!o.snapshot_info.empty()) return o;
  if (o.image.empty()) usage_error(app, "no image given");
  if (!o.replay.empty() && (!o.restore.empty() || !o.record.empty()))
    usage_error(app,
                "--replay starts where its recording starts: leave out --restore and --record");
  if (!o.replay.empty() && !o.script.events().empty())
    usage_error(app, "--replay plays the recorded inputs: leave out --script");
  std::sort(o.snapshot_at.begin(), o.snapshot_at.end());
  if (!extra.empty())
    usage_error(app, "more than one image given ('" + o.image + "', '" + extra[0] + "')");
  schedule_timed_shots(o);
  return o;
}

}  // namespace velmora::emu
