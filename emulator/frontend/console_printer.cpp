// emulator/frontend/console_printer.cpp
#include "emulator/frontend/console_printer.h"

namespace velmora::emu {

// Prints phone output to a stream, gathering console and IrDA bytes into lines in separate buffers
// so that the two never mix within a line, and dumping other channels as hex.
void ConsolePrinter::line(const char* prefix, std::string_view text) {
  std::fprintf(out_, "%s%s\n", prefix, terminal_safe(text).c_str());
}

void ConsolePrinter::frame(const Frame& f) {
  if (f.dlci == kConsoleDlci) {
    console_.feed(f.text(), [this](std::string_view l) { line("", l); });
  } else {
    std::fprintf(out_, "[channel %u]", f.dlci);
    for (uint8_t c : f.payload) std::fprintf(out_, " %02x", c);
    std::fprintf(out_, "\n");
  }
  std::fflush(out_);
}

void ConsolePrinter::irda(uint8_t byte) {
  bool ended = false;
  irda_.feed(char(byte), [&](std::string_view l) {
    line("[irda] ", l);
    ended = true;
  });
  // Bytes arrive singly, so the stream is flushed only when one completes a line.
  if (ended) std::fflush(out_);
}

void ConsolePrinter::finish() {
  // Console leftovers come out before IrDA ones, whichever arrived first.
  console_.finish([this](std::string_view l) { line("", l); });
  irda_.finish([this](std::string_view l) { line("[irda] ", l); });
  std::fflush(out_);
}

}  // namespace velmora::emu
