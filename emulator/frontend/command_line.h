// emulator/frontend/command_line.h: how the host programs read their command lines (CLI11)
// and report what they cannot use. A program that declares options includes <CLI/CLI.hpp>
// itself; this header leaves it out, so that the units that only read durations or voltages
// do not compile CLI11.
//
//   CLI::App app{"Runs a Velmora image ...", "velmora-emu"};
//   app.add_option("--modem", o.modem, "host end of the modem UART")->type_name("BACKEND");
//   std::vector<std::string> operands = parse_command_line(app, argc, argv);
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/core/time.h"

namespace CLI {
class App;
}  // namespace CLI

namespace velmora::emu {

// Prints "PROGRAM: message" and a pointer to --help on stderr and exits with status 2.
[[noreturn]] void usage_error(const std::string& program, const std::string& message);
[[noreturn]] void usage_error(const CLI::App& app, const std::string& message);

// Parses the command line into the declared options. --help prints the text generated from
// the declarations and exits 0; anything wrong ends in usage_error, an unknown option named
// as "unknown option '--frobnicate'". Returns the operands no declared positional took, in
// their order, for the caller to judge.
std::vector<std::string> parse_command_line(CLI::App& app, int argc, char** argv);

// A span of virtual time: "6s", "500ms", "250us", "1min", "1.5" (seconds). Nullopt for
// anything else, a negative or an endless value included.
std::optional<Cycles> parse_duration(std::string_view text);

// A voltage in millivolts: "3700mV", "3.7V", "3700" (millivolts). Nullopt for anything else,
// a negative value included.
std::optional<int> parse_millivolts(std::string_view text);

}  // namespace velmora::emu
