// emulator/cli/options.cpp: the velmora-emu command line, one group of options a function.
#include "emulator/cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <variant>

#include "emulator/frontend/command_line.h"
#include "emulator/frontend/png.h"
#include "emulator/testbench/fault_syntax.h"

namespace velmora::emu {
namespace {

// Turns the command line into an EmuOptions. parse_options() builds a CLI11 parser, lets one
// function for each group of options bind fields or callbacks to it, parses, and then checks the
// combinations that no single option can judge alone. The bound fields and callbacks refer to the
// EmuOptions and the parser in parse_options() by reference, so both must live until parsing is
// over. A bad value goes to usage_error(), and the callbacks rely on it not returning. Sorting and
// numbering of timed pictures wait until the whole line is known, since options may come in any
// order.
constexpr const char kProgram[] = "velmora-emu";
// Upper limit for --battery and --charger. The error text in add_battery_and_charger() spells the
// same number out, so the two change together.
constexpr int kMaxMillivolts = 10000;

// "0x1234" or "4660" into a value of `bits` bits, or a usage error naming the option.
uint32_t parse_number(const CLI::App& app, const std::string& opt, const std::string& text,
                      unsigned bits) {
  // strtoull() reports a value out of range only through errno, which it does not reset, so errno
  // is cleared first. Base 0 takes the base from the prefix: "0x10" is 16, "16" is 16, and "010"
  // is octal, 8.
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // An empty text would leave end at the terminator and look like a good 0, so it is tested apart.
  // A non-zero *end means trailing characters, as in "12abc". The leading minus is refused here
  // because strtoull() accepts it and wraps the value round to a huge one.
  if (text.empty() || *end || errno || text[0] == '-')
    usage_error(app, opt + ": not a number: '" + text + "'");
  // Whatever is left after shifting out the allowed bits is too much: for 16 bits, 0xFFFF >> 16 is
  // 0 and passes, 0x10000 >> 16 is 1 and is refused. The test on bits comes first because shifting
  // a 64-bit value by 64 is undefined.
  if (bits < 64 && v >> bits)
    usage_error(app, opt + ": " + text + " does not fit in " + std::to_string(bits) + " bits");
  return uint32_t(v);
}

// A name without dashes makes this a positional argument. It is not marked as required:
// --snapshot-info needs no image, and --scenario may swallow it as the last of its files, so
// parse_options() checks for it after both cases are settled. The empty type name keeps CLI11's
// own type word out of the help.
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
  // One number sets the trigger level of both UARTs; the command line has no way to set them
  // apart, though BoardOptions keeps two fields.
  app.add_option_function<std::string>(
         "--rx-trigger",
         [&](const std::string& text) {
           // Parsed as 32 bits so that a number such as 300 gets the message about the range 1..60
           // instead of one about bits.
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
           // The limit is stored together with has_limit, so that a reader of the options can tell
           // a given duration from the field's initial value.
           o.limit = *d;
           o.has_limit = true;
         },
         "run this long in virtual time (6s, 500ms, 250us),\n"
         "then stop")
      ->type_name("DURATION");
  app.add_flag("--realtime", o.realtime,
               "pace virtual time to the wall clock (default: as\n"
               "fast as possible)");
  // The flag is a negative one, so a callback clears fast_forward; binding the field directly
  // would set it to true.
  app.add_flag_callback(
      "--no-fast-forward", [&] { o.fast_forward = false; },
      "run idle loops instruction by instruction");
  app.add_flag("--stats", o.stats, "print run counters at the end");
  // The word is turned into a TiffsArea here. Reading a file and checking its size belong to
  // TiffsArea::contents(), which throws TiffsError.
  app.add_option_function<std::string>(
         "--tiffs", [&](const std::string& word) { o.board.tiffs = TiffsArea::parse(word); },
         "the flash file system area at 0x1F0000: valid (a small\n"
         "file system, the default), erased, or FILE (exactly\n"
         "6 x 0x2000 bytes, as velmora-tiffs writes them)")
      ->type_name("AREA");
}

void add_debugging(CLI::App& app, EmuOptions& o) {
  // trigger_on_parse() runs the callback at each occurrence with just that occurrence's value.
  // Without it the parser's TakeLast default would hand over only the last one, and "--trace inth
  // --trace timer2" would lose inth.
  app.add_option_function<std::string>(
         "--trace", [&](const std::string& device) { o.traces.push_back(device); },
         "print every register access of a device\n"
         "(repeatable; 'list' lists the devices)")
      ->type_name("DEVICE")
      ->trigger_on_parse();
  app.add_option_function<std::string>(
         "--gdb",
         [&](const std::string& text) {
           // Parsed as 32 bits so that 70000 is reported as not being a port. Port 0 is a valid
           // request to pick one, which is why the later checks for --gdb test gdb_port >= 0 and
           // not whether it is non-zero.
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
  // The two voltage options differ only in name, help and destination, so a small table feeds one
  // loop. Each set function holds a reference to the caller's EmuOptions, not to anything in the
  // table.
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
  // Times are only collected here, in the order given. schedule_timed_shots() sorts and names them
  // after parsing, because --screenshot, which supplies the file name, may come later on the line.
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
  // The pointers lead into o.board, which outlives the loop and the parsing, so the callbacks may
  // keep them. The option name is copied into a string of the callback's own for its error
  // messages.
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
           // Splits at the first comma, high word first: "0x1,0x2" gives die_id[0] = 1 and
           // die_id[1] = 2. An empty half, or a third word as in "1,2,3", is refused by
           // parse_number(), which sees "" or "2,3".
           auto comma = text.find(',');
           if (comma == std::string::npos) usage_error(app, "--die-id: give two words, HI,LO");
           o.board.die_id[0] = parse_number(app, "--die-id", text.substr(0, comma), 32);
           o.board.die_id[1] = parse_number(app, "--die-id", text.substr(comma + 1), 32);
         },
         "die identification, two 32-bit words")
      ->type_name("HI,LO")
      ->group("Identification registers");
}

void add_web(CLI::App& app, EmuOptions& o) {
  const char* web = "The phone in a browser";
  app.add_option_function<std::string>(
         "--web",
         [&](const std::string& text) {
           // parse_web_address() gives back either an address or a text saying why there is none.
           // The text is handled first, so the std::get() after it finds a WebAddress.
           auto a = parse_web_address(text);
           if (auto* why = std::get_if<std::string>(&a)) usage_error(app, "--web: " + *why);
           o.web = std::get<WebAddress>(a);
         },
         "serve the phone on a page at http://ADDR:PORT/TOKEN/\n"
         "(ADDR 127.0.0.1 unless given; PORT 0 picks one): its\n"
         "glass, keys, console, charger and speed, in real time;\n"
         "the address with its token is printed at the start")
      ->type_name("[ADDR:]PORT")
      ->group(web);
  // Only the flag is stored here. parse_options() refuses it without --web, since nothing else
  // would resume the board.
  app.add_flag("--paused", o.paused,
               "with --web: the board waits at power-on until a page\n"
               "resumes it")
      ->group(web);
}

void add_script(CLI::App& app, EmuOptions& o) {
  app.add_option_function<std::string>(
         "--script",
         [&](const std::string& path) {
           // The script is read while the command line is parsed, so a bad script is a usage error
           // and no board is started for it.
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

void add_outputs(CLI::App& app, EmuOptions& o) {
  const char* group = "Waveforms, profile, coverage";
  OutputOptions& out = o.outputs;
  // Defines an option that stores a time in a field of the caller's choice. The callback outlives
  // this function, so `into` must refer to something that lasts through parsing, here fields of
  // o.outputs, and `name` must be a string literal.
  auto time_option = [&app](const char* name, Cycles& into, const char* help) {
    app.add_option_function<std::string>(
           name,
           [&app, name, &into](const std::string& text) {
             auto t = parse_duration(text);
             if (!t) usage_error(app, std::string(name) + ": not a time: '" + text + "'");
             into = *t;
           },
           help)
        ->type_name("TIME");
  };
  app.add_option("--vcd", out.vcd,
                 "write the board's signals over the run as a Value\n"
                 "Change Dump (GTKWave, PulseView/sigrok; 1 ns steps)")
      ->type_name("FILE.vcd")
      ->group(group);
  time_option("--vcd-from", out.waveform.from, "the trace starts at this virtual time (default 0)");
  time_option("--vcd-until", out.waveform.until,
              "the trace ends at this virtual time (default: the\nrun's end)");
  // time_option() does not set a group, so the two options are looked up by name and moved beside
  // the other output options.
  app.get_option("--vcd-from")->group(group);
  app.get_option("--vcd-until")->group(group);
  // The help lists the names from Waveform::scope_names(), the same list the callback checks
  // against, so the two cannot drift apart.
  std::string scopes;
  for (const auto& s : Waveform::scope_names()) scopes += (scopes.empty() ? "" : ",") + s;
  app.add_option_function<std::string>(
         "--vcd-signals",
         [&app, &out](const std::string& list) {
           // The given list replaces what was in scopes; it does not add to it.
           out.waveform.scopes.clear();
           size_t from = 0;
           // The bound is <= so that the place after a trailing comma is still looked at. For
           // "a,b" (size 3) from goes 0, 2, 4 and the loop ends after two names; for "a," (size 2)
           // it reaches 2 and yields an empty name, which is looked up like any other.
           while (from <= list.size()) {
             // find() gives npos when no comma is left, and min() turns that into the end of the
             // list, so the last name needs no case of its own.
             size_t comma = std::min(list.find(',', from), list.size());
             std::string scope = list.substr(from, comma - from);
             const auto& all = Waveform::scope_names();
             if (std::find(all.begin(), all.end(), scope) == all.end()) {
               std::string names;
               for (const auto& s : all) names += (names.empty() ? "" : ", ") + s;
               usage_error(app, "--vcd-signals: no scope named '" + scope + "' (" + names + ")");
             }
             out.waveform.scopes.push_back(scope);
             from = comma + 1;
           }
         },
         "the scopes to trace, by name (default all):\n" + scopes)
      ->type_name("LIST")
      ->group(group);
  app.add_option("--profile", out.profile,
                 "write where the cycles went: the call stacks as\n"
                 "folded lines (flame graphs, speedscope), and each\n"
                 "function's own and inclusive cycles in\n"
                 "FILE.functions")
      ->type_name("FILE")
      ->group(group);
  app.add_option("--coverage", out.coverage,
                 "write the source lines the run executed as an lcov\n"
                 "tracefile (genhtml); the image needs debug\n"
                 "information")
      ->type_name("FILE.info")
      ->group(group);
}

// The waveform's options mean nothing without --vcd, and its window must not end first.
void check_outputs(const CLI::App& app, const EmuOptions& o) {
  const OutputOptions& out = o.outputs;
  // Asks the parser whether the option was given. Comparing values would not do: "--vcd-from 0"
  // gives the same value as leaving it out.
  for (const char* opt : {"--vcd-from", "--vcd-until", "--vcd-signals"})
    if (app.count(opt) && out.vcd.empty()) usage_error(app, std::string(opt) + " needs --vcd FILE");
  if (!o.scenarios.empty() && (!out.vcd.empty() || !out.profile.empty() || !out.coverage.empty()))
    usage_error(app, "--vcd, --profile and --coverage watch one run, not --scenario's");
  // Equal times are refused too, since a window from 2s until 2s would be empty.
  if (out.waveform.until <= out.waveform.from) {
    char why[120];
    std::snprintf(why, sizeof why, "--vcd-until: the window ends at %gs, before it starts (%gs)",
                  to_seconds(out.waveform.until), to_seconds(out.waveform.from));
    usage_error(app, why);
  }
}

void add_time_travel(CLI::App& app, EmuOptions& o) {
  const char* group = "Going back in time";
  app.add_option("--snapshot", o.snapshot,
                 "save the whole board in FILE at the end of the run;\n"
                 "also names the files of --snapshot-at")
      ->type_name("FILE.snap")
      ->group(group);
  // As with --trace, the callback runs for each occurrence, so the times add up. parse_options()
  // sorts them afterwards, which makes the file numbers follow time and not the order on the
  // command line.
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

// Scenarios that judge, and faults on purpose.
void add_scenarios_and_faults(CLI::App& app, EmuOptions& o, std::vector<std::string>& files) {
  const char* bench = "Scenarios and faults on purpose";
  // Takes one or more words after a single --scenario and also gathers repeated uses, so TakeAll
  // has to replace the parser's TakeLast default. Being greedy, it also takes an image that
  // follows: "--scenario a b velmora.elf" puts three names in files, and read_scenarios() sorts
  // that out.
  app.add_option("--scenario", files,
                 "run each scenario (a script that judges, see the\n"
                 "README) on a board of its own and report: exit 0\n"
                 "when all passed; the image may end the list")
      ->type_name("FILE")
      ->expected(1, -1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->group(bench);
  // The default is set before parsing; the callback below overwrites it only when -j is given.
  o.jobs = ScenarioRunner::default_jobs();
  app.add_option_function<std::string>(
         "-j,--jobs",
         [&](const std::string& text) {
           uint32_t n = parse_number(app, "--jobs", text, 32);
           if (n < 1 || n > 1024) usage_error(app, "--jobs: must be 1..1024");
           o.jobs = n;
         },
         "scenarios at once (default: the processors it may\nrun on)")
      ->type_name("N")
      ->group(bench);
  app.add_option_function<std::string>(
         "--junit",
         [&](const std::string& path) {
           // Opens the report to find out early whether it can be written, before a long run is
           // spent on it. Append mode leaves the contents of an existing report alone at this
           // point; a missing file is created.
           std::ofstream f(path, std::ios::app);
           if (!f) usage_error(app, "--junit: " + path + ": cannot write: " + std::strerror(errno));
           o.junit = path;
         },
         "write a JUnit XML report of the scenarios")
      ->type_name("FILE.xml")
      ->group(bench);
  app.add_option_function<std::string>(
         "--seed",
         [&](const std::string& text) {
           o.board.fault_seed = parse_number(app, "--seed", text, 64);
         },
         "seed of the faults' draws (default 1; in every report)")
      ->type_name("N")
      ->group(bench);
  app.add_option_function<std::string>(
         "--fault",
         [&](const std::string& text) {
           // parse_fault() takes words separated by spaces, so both separators become spaces:
           // "adc-stuck=CHANNEL,VALUE" turns into "adc-stuck CHANNEL VALUE". The work is done on a
           // copy because the error message quotes the text as it was typed.
           std::string words = text;
           std::replace(words.begin(), words.end(), '=', ' ');
           std::replace(words.begin(), words.end(), ',', ' ');
           try {
             o.board.faults.push_back(parse_fault(words));
           } catch (const FaultError& e) {
             usage_error(app, "--fault " + text + ": " + e.what());
           }
         },
         "a fault on purpose from power-on (repeatable):\n"
         "serial-bit-errors=RATE, serial-framing-errors=RATE,\n"
         "serial-break, serial-drop=RATE, serial-duplicate=RATE,\n"
         "spi-corrupt=RATE, adc-stuck=CHANNEL,VALUE,\n"
         "adc-noise=CHANNEL,LSB, charger-sag=MV,\n"
         "brown-out[=random[,SPAN]], lcd-nack=RATE,\n"
         "key-bounce=KEY,RATE, key-stuck=KEY, flash-bitflips=N")
      ->type_name("KIND[=ARGS]")
      ->trigger_on_parse()
      ->group(bench);
}

// The scenario files, read before any board runs (a bad one exits 2 naming its line); the
// image may have ended up as the last of them.
void read_scenarios(CLI::App& app, EmuOptions& o, std::vector<std::string> files) {
  // Goes by the name alone: a file counts as an image when it ends in .elf or .bin with at least
  // one character before that.
  auto is_image = [](const std::string& f) {
    auto ends = [&](const char* t) { return f.size() > 4 && f.compare(f.size() - 4, 4, t) == 0; };
    return ends(".elf") || ends(".bin");
  };
  // The last file is taken as the image only when none was given by itself and at least one
  // scenario would remain. A lone "--scenario x.elf" therefore stays a scenario, and so does a
  // last .elf file when the image is already known.
  if (o.image.empty() && files.size() > 1 && is_image(files.back())) {
    o.image = files.back();
    files.pop_back();
  }
  for (const std::string& f : files) {
    try {
      o.scenarios.push_back({f, Script::load(f)});
    } catch (const ScriptError& e) {
      usage_error(app, e.what());
    }
  }
  // A --script is noticed by its events, so a script without any does not conflict here.
  if (!o.scenarios.empty() && (o.view || o.web || o.gdb_port >= 0 || !o.script.events().empty()))
    usage_error(app,
                "--scenario runs boards of its own: not with --view, --web, --gdb or --script");
  // A recording keeps the inputs from outside; the faults' draws are not among them.
  bool faults =
      !o.board.faults.empty() ||
      std::any_of(o.script.events().begin(), o.script.events().end(),
                  [](const ScriptEvent& e) { return e.kind == ScriptEvent::Kind::fault; });
  if (faults && (!o.record.empty() || !o.replay.empty()))
    usage_error(app, "faults on purpose are not recorded: not with --record or --replay");
}

// The pictures of --screenshot-at as script events, numbered in time order.
void schedule_timed_shots(EmuOptions& o) {
  // Sorting comes before numbering, so number 1 is the earliest. With the default name,
  // "--screenshot-at 2s --screenshot-at 500ms" writes velmora-screen-1.png at 500ms and
  // velmora-screen-2.png at 2s. Two equal times still get a number, and so a file, each.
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

// The default name is supplied here and not stored in the options, so o.screenshot stays empty
// when --screenshot was not given, and that remains visible to others.
std::string screenshot_name(const EmuOptions& o) {
  return o.screenshot.empty() ? "velmora-screen.png" : o.screenshot;
}

std::string snapshot_name(const EmuOptions& o) {
  return o.snapshot.empty() ? "velmora.snap" : o.snapshot;
}

// Puts the number before the extension: "out/a.png" with 2 becomes "out/a-2.png", and "a.tar.gz"
// becomes "a.tar-2.gz".
std::string numbered_path(const std::string& path, size_t n) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // The cases where the last dot starts no extension, so the number goes at the end: no dot at
  // all, a dot in a directory name ("run.d/shot" becomes "run.d/shot-2"), or a dot that begins the
  // file name (".snap" becomes ".snap-2", and likewise "out/.snap").
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 ||
      (slash != std::string::npos && dot == slash + 1))
    return path + "-" + std::to_string(n);
  return path.substr(0, dot) + "-" + std::to_string(n) + path.substr(dot);
}

EmuOptions parse_options(int argc, char** argv) {
  EmuOptions o;
  CLI::App app{"Runs a Velmora image on the virtual Compal E88.\n", kProgram};
  app.set_help_flag("-h,--help", "this text");
  app.footer(
      "Exit status: 0 the run ended (switched off, its time up, the script's end) and every\n"
      "expectation held; 1 an expectation failed (or a picture could not be written); 2 a bad\n"
      "command line, image, script, scenario or report path (before any board runs), or a\n"
      "snapshot or recording that cannot be used (or a replay that parts from its recording); 3 "
      "the\n"
      "board stopped on a firmware fault or a bus error (the report is printed); 4 the run\n"
      "ended before an expectation could be decided. With --scenario: the worst of the\n"
      "scenarios' (3, then 1, then 4).");
  // An option copies these defaults when it is created, so this has to come before the add_
  // functions. With TakeLast a repeated option is not an error: "--battery 3600mV --battery
  // 3900mV" uses the second.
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
  add_web(app, o);
  // --scenario is bound to this list by reference, so it is declared before the option is added
  // and lives on past parsing.
  std::vector<std::string> scenario_files;
  add_scenarios_and_faults(app, o, scenario_files);
  add_outputs(app, o);

  // The callbacks run in here and fill o. What comes back are the words no option or positional
  // took; they are judged further down, when the image is known and can be named in the message.
  std::vector<std::string> extra = parse_command_line(app, argc, argv);
  // Listing a snapshot or recording runs no board, so the check for an image and those on
  // combinations are passed over. Errors in the values of single options have already been
  // reported by then.
  if (!o.snapshot_info.empty()) return o;
  // Comes before the two checks that follow: it may take the image from the end of the scenario
  // list, and it fills o.scenarios, which check_outputs() looks at.
  read_scenarios(app, o, scenario_files);
  check_outputs(app, o);
  if (o.image.empty()) usage_error(app, "no image given");
  // A replay and a restore would each set the board's starting point, and a replay takes its
  // inputs from a recording that exists already.
  if (!o.replay.empty() && (!o.restore.empty() || !o.record.empty()))
    usage_error(app,
                "--replay starts where its recording starts: leave out --restore and --record");
  if (!o.replay.empty() && !o.script.events().empty())
    usage_error(app, "--replay plays the recorded inputs: leave out --script");
  if (o.gdb_port >= 0 && (!o.outputs.vcd.empty() || !o.outputs.profile.empty() ||
                          !o.outputs.coverage.empty()))
    usage_error(app,
                "--vcd, --profile and --coverage watch one run forward, and under --gdb the "
                "debugger may go back over it: record the session (--record FILE) and replay it "
                "with them (--replay FILE --vcd ...)");
  if (!o.replay.empty() && o.gdb_port >= 0)
    usage_error(app,
                "--replay under --gdb: the debugger runs the board without the recording's "
                "inputs; replay to a snapshot (--replay FILE --snapshot S.snap), then debug "
                "that (--restore S.snap --gdb PORT)");
  // Puts the snapshot times in order, so that their place in the list can serve as the number in
  // the file name, as the help promises.
  std::sort(o.snapshot_at.begin(), o.snapshot_at.end());
  // The image positional holds one name, so a second one is left over in extra. The message shows
  // both, as it may be a mistyped option's value that ended up as an image.
  if (!extra.empty())
    usage_error(app, "more than one image given ('" + o.image + "', '" + extra[0] + "')");
  if (o.web && o.view) usage_error(app, "--web and --view: one view at a time");
  if (o.paused && !o.web) usage_error(app, "--paused: only with --web, whose page resumes it");
  // Done last, when --screenshot has its final value and the command line has passed the checks
  // above.
  schedule_timed_shots(o);
  return o;
}

}  // namespace velmora::emu
