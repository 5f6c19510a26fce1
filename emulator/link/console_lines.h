// emulator/link/console_lines.h: console text as a person reads it. The phone's console comes
// in pieces (a frame's payload, a byte of the IrDA UART); every program that shows it cuts it
// into lines the same way, and shows on a terminal only what cannot take the terminal over.
//
//   ConsoleLines lines;
//   lines.feed(frame.text(), [](std::string_view line) { std::cout << terminal_safe(line); });
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::emu {

// Whole lines out of text that arrives in pieces. A newline ends a line (it is not part of
// it); a carriage return is dropped, so "\r\n" ends a line as "\n" does. A line that grows to
// kMaxLine bytes without a newline is handed on as it is, so text that never ends a line
// costs bounded memory.
class ConsoleLines {
 public:
  static constexpr size_t kMaxLine = 4096;
  using Sink = std::function<void(std::string_view line)>;

  void feed(std::string_view text, const Sink& sink);
  void feed(char c, const Sink& sink);
  // Appends the lines completed by text to out.
  void feed(std::string_view text, std::vector<std::string>& out);
  // The text after the last newline, handed on as a line of its own when there is any (at the
  // end of a session).
  void finish(const Sink& sink);
  const std::string& unfinished() const { return line_; }

 private:
  std::string line_;
};

// A line of text from the phone (or from anything on the line) as it may go to a terminal: a
// colour sequence of the kind the firmware sends (ESC [ digits and semicolons m) and tabs stay
// as they are; every other control character, and every byte outside printable ASCII, is
// shown as \xNN, so a line can neither retitle nor clear the terminal nor move its cursor.
// A backslash itself stays a backslash.
std::string terminal_safe(std::string_view line);

// The length of the colour sequence (ESC [ digits and semicolons m) at the start of text, or 0
// when there is none.
size_t colour_sequence_length(std::string_view text);

}  // namespace velmora::emu
