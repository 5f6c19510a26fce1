// emulator/frontend/command_line.cpp
#include "emulator/frontend/command_line.h"

#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string_view>

namespace velmora::emu {
namespace {

// Option descriptions start in this column of --help.
constexpr size_t kHelpColumn = 30;

}  // namespace

void usage_error(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n(%s --help for the options)\n", program.c_str(), message.c_str(),
               program.c_str());
  std::exit(2);
}

void usage_error(const CLI::App& app, const std::string& message) {
  usage_error(app.get_name(), message);
}

std::vector<std::string> parse_command_line(CLI::App& app, int argc, char** argv) {
  // Undeclared arguments are kept rather than refused, so that an unknown option is named
  // plainly and a spare operand is the caller's to explain.
  app.allow_extras();
  app.get_formatter()->column_width(kHelpColumn);
  // "--for=" would take the next argument for its value.
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.size() > 3 && arg.substr(0, 2) == "--" && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1)
      usage_error(app, std::string(arg) + ": no value after the '='");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    std::exit(0);
  } catch (const CLI::ParseError& e) {
    usage_error(app, e.what());
  }
  std::vector<std::string> operands;
  for (const std::string& arg : app.remaining()) {
    if (arg.size() > 1 && arg[0] == '-') usage_error(app, "unknown option '" + arg + "'");
    operands.push_back(arg);
  }
  return operands;
}

namespace {

struct Unit {
  std::string_view name;  // "" for a bare number
  double scale;
};

// A non-negative number followed by one of the units, scaled by it.
std::optional<double> parse_scaled(std::string_view text, std::initializer_list<Unit> units) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  const std::string_view unit(end);
  for (const Unit& u : units)
    if (unit == u.name) return v * u.scale;
  return std::nullopt;
}

}  // namespace

std::optional<Cycles> parse_duration(std::string_view text) {
  const double hz = double(kCpuHz);
  auto cycles = parse_scaled(
      text, {{"s", hz}, {"", hz}, {"ms", hz / 1e3}, {"us", hz / 1e6}, {"min", 60.0 * hz}});
  if (!cycles || *cycles >= 9e18) return std::nullopt;  // beyond what llround can give
  return Cycles(std::llround(*cycles));
}

std::optional<int> parse_millivolts(std::string_view text) {
  auto mv = parse_scaled(text, {{"mV", 1}, {"", 1}, {"V", 1000}});
  if (!mv || *mv > 1e9) return std::nullopt;
  return int(std::lround(*mv));
}

}  // namespace velmora::emu
