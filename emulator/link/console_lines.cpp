// emulator/link/console_lines.cpp
#include "emulator/link/console_lines.h"

#include <cstdio>

namespace velmora::emu {

// Cuts console text into lines and makes lines fit to print. The other feed overloads end up here,
// byte by byte, and line_ carries the unfinished line from one call to the next until a newline,
// the length limit or finish hands it on. Separately, terminal_safe walks a line and asks
// colour_sequence_length at each position what may pass unchanged.
void ConsoleLines::feed(char c, const Sink& sink) {
  if (c == '\n') {
    sink(line_);
    line_.clear();
    return;
  }
  if (c == '\r') return;
  line_ += c;
  if (line_.size() >= kMaxLine) {
    sink(line_);
    line_.clear();
  }
}

void ConsoleLines::feed(std::string_view text, const Sink& sink) {
  for (char c : text) feed(c, sink);
}

void ConsoleLines::feed(std::string_view text, std::vector<std::string>& out) {
  feed(text, [&out](std::string_view line) { out.emplace_back(line); });
}

void ConsoleLines::finish(const Sink& sink) {
  if (line_.empty()) return;
  sink(line_);
  line_.clear();
}

size_t colour_sequence_length(std::string_view text) {
  if (text.size() < 3 || text[0] != '\x1b' || text[1] != '[') return 0;
  for (size_t i = 2; i < text.size(); i++) {
    char c = text[i];
    if (c == 'm') return i + 1;
    if (!(c == ';' || (c >= '0' && c <= '9'))) return 0;
  }
  return 0;  // unfinished: not a colour sequence (yet)
}

std::string terminal_safe(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    if (size_t n = colour_sequence_length(line.substr(i))) {
      out.append(line.substr(i, n));
      i += n;
      continue;
    }
    // Unsigned, so that byte 0x9b prints as \x9b; a negative char would widen to ffffff9b and be
    // cut short in esc.
    unsigned char c = static_cast<unsigned char>(line[i++]);
    if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
      out += char(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

}  // namespace velmora::emu
