// emulator/frontend/console_colours.cpp
#include "emulator/frontend/console_colours.h"

#include "emulator/link/console_lines.h"

namespace velmora::emu {
namespace {

// The parameters of a colour sequence (between "ESC [" and "m"); an empty one is 0.
std::vector<int> parameters(std::string_view sequence) {
  // Drops the two bytes of "ESC [" and the final "m", so the sequence must have at least three
  // characters.
  std::string_view body = sequence.substr(2, sequence.size() - 3);
  // Starting with one 0 makes an empty body a reset, while "34;1" gives 34 and 1.
  std::vector<int> out{0};
  for (char c : body) {
    if (c == ';') {
      out.push_back(0);
    } else if (out.back() < 1000) {
      // Digits are dropped once the value reaches 1000, so it stays at 9999 or below and cannot
      // overflow.
      out.back() = out.back() * 10 + (c - '0');
    }
  }
  return out;
}

// Works from left to right on the colour already in force. In 38;5;196;1 the 38 skips 5 and 196,
// so that 196 is not read as a parameter and the 1 still sets bold.
void apply_parameters(ConsoleColour& colour, const std::vector<int>& params) {
  for (size_t i = 0; i < params.size(); i++) {
    int p = params[i];
    if (p == 0) {
      colour = {};
    } else if (p == 1) {
      colour.bold = true;
    } else if (p == 22) {
      colour.bold = false;
    } else if (p >= 30 && p <= 37) {
      colour.fg = int8_t(p - 30);
    } else if (p >= 90 && p <= 97) {
      colour.fg = int8_t(p - 90 + 8);
    } else if (p == 39) {
      colour.fg = ConsoleColour::kDefault;
    } else if (p >= 40 && p <= 47) {
      colour.bg = int8_t(p - 40);
    } else if (p >= 100 && p <= 107) {
      colour.bg = int8_t(p - 100 + 8);
    } else if (p == 49) {
      colour.bg = ConsoleColour::kDefault;
    } else if (p == 38 || p == 48) {
      // A colour by number: 5;N or 2;R;G;B, which this palette of sixteen does not show.
      if (i + 1 < params.size()) i += params[i + 1] == 5 ? 2 : params[i + 1] == 2 ? 4 : 1;
    }
  }
}

}  // namespace

std::vector<ConsoleSpan> console_spans(std::string_view line) {
  // text is a view into this string, which has to live as long as the loop.
  const std::string safe = terminal_safe(line);
  std::string_view text(safe);
  std::vector<ConsoleSpan> spans;
  ConsoleColour colour;
  std::string run;
  auto end_run = [&] {
    if (run.empty()) return;
    // A sequence that leaves the colour as it was does not split the text: the run joins the
    // previous span.
    if (!spans.empty() && spans.back().colour == colour)
      spans.back().text += run;
    else
      spans.push_back({run, colour});
    run.clear();
  };
  for (size_t i = 0; i < text.size();) {
    if (size_t n = colour_sequence_length(text.substr(i))) {
      // The run is closed before the colour changes, or the text already gathered would take the
      // new colour.
      end_run();
      apply_parameters(colour, parameters(text.substr(i, n)));
      i += n;
      continue;
    }
    run += text[i++];
  }
  end_run();
  return spans;
}

}  // namespace velmora::emu
