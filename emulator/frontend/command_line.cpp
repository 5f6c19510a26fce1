// emulator/frontend/command_line.cpp
#include "emulator/frontend/command_line.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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

std::optional<Cycles> parse_duration(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  std::string_view unit(end);
  double scale;
  if (unit == "s" || unit.empty())
    scale = double(kCpuHz);
  else if (unit == "ms")
    scale = double(kCpuHz) / 1e3;
  else if (unit == "us")
    scale = double(kCpuHz) / 1e6;
  else if (unit == "min")
    scale = 60.0 * double(kCpuHz);
  else
    return std::nullopt;
  double cycles = v * scale;
  if (cycles >= 9e18) return std::nullopt;  // beyond what llround can give
  return Cycles(std::llround(cycles));
}

std::optional<int> parse_millivolts(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !(v >= 0) || !std::isfinite(v)) return std::nullopt;
  std::string_view unit(end);
  double scale;
  if (unit == "mV" || unit.empty())
    scale = 1;
  else if (unit == "V")
    scale = 1000;
  else
    return std::nullopt;
  double mv = v * scale;
  if (mv > 1e9) return std::nullopt;
  return int(std::lround(mv));
}

}  // namespace velmora::emu
