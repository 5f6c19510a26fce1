// emulator/frontend/console_printer.h: the phone's console for a person reading a stream
// (velmora-emu --console): the multiplexer's channel-10 text as lines, other channels as hex,
// and the IrDA UART's plain text marked "[irda]". Text from the phone reaches the stream made
// safe for a terminal (terminal_safe).
#pragma once
#include <cstdint>
#include <cstdio>

#include "emulator/link/console_lines.h"
#include "emulator/link/sercomm_codec.h"

namespace velmora::emu {

class ConsolePrinter {
 public:
  explicit ConsolePrinter(std::FILE* out = stdout) : out_(out) {}

  void frame(const Frame& f);
  void irda(uint8_t byte);
  // Prints the text still waiting for its newline (at the end of the run).
  void finish();

 private:
  void line(const char* prefix, std::string_view text);

  std::FILE* out_;
  ConsoleLines console_;
  ConsoleLines irda_;
};

}  // namespace velmora::emu
