// tools/term/session.h: the host end of the framed multiplexer line: what the phone sends is
// shown as console lines (channel 10) and hex dumps (other channels); what the user types is
// sent as frames.
#pragma once
#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/link/console_lines.h"
#include "emulator/link/sercomm_codec.h"

namespace velmora::term {

// "01 ff 7e" or "01ff7e" -> bytes; nullopt on anything else.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text);

// Classic hex dump rows: offset, 16 bytes, their printable characters.
std::string hex_dump(const std::vector<uint8_t>& bytes, const std::string& prefix);

// A set of channels: "10", "5,10,128", "0-9,128", "all" or "none". Nullopt on anything else.
std::optional<std::bitset<256>> parse_channels(const std::string& text);

// One frame as a line of the log: seconds since the session began, "rx" (from the phone) or
// "tx" (to it), the channel, the payload's length and the payload as a C string:
//       1.250000 rx ch=10 len=6 "Hello\n"
std::string log_line(double seconds, bool received, const emu::Frame& frame);

class Session {
 public:
  struct Options {
    uint8_t channel = emu::kConsoleDlci;           // for typed lines
    bool hex_input = false;                        // typed lines are hex bytes
    bool raw = false;                              // dump every received byte, decode nothing
    std::bitset<256> shown = ~std::bitset<256>{};  // channels whose frames are shown
    std::ostream* log = nullptr;                   // every frame both ways, a line each (log_line)
  };

  Session(int fd, std::ostream& out, Options opts);

  // Bytes that arrived from the phone.
  void received(const uint8_t* bytes, size_t n);
  // Sends one frame; false when the line is closed.
  bool send_frame(uint8_t dlci, const std::vector<uint8_t>& payload);
  // A line the user typed: a frame on the chosen channel, unless it is not one.
  enum class Typed { Sent, NotHex, TooLong, Closed };
  Typed send_line(const std::string& line);
  // Prints console text that is still waiting for its newline.
  void flush();

  // True when the console text (channel 10) received since the last match holds `text`;
  // the match and what came before it are then used up.
  bool console_shows(const std::string& text);
  // Console text received since the last match (its last 64 KiB).
  const std::string& console_unmatched() const { return console_seen_; }
  // Why the log lost a line ("cannot write: No space left on device"), from the first one on.
  const std::optional<std::string>& log_failure() const { return log_failure_; }

  // Frames on this channel are kept for the caller (taken_frames) instead of being shown.
  void capture(int dlci) { capture_ = dlci; }
  std::vector<emu::Frame> take_captured();

 private:
  void show(const emu::Frame& f);
  void show_line(std::string_view line);
  void log(bool received, const emu::Frame& f);

  int fd_;
  std::ostream& out_;
  Options opts_;
  emu::FrameDecoder decoder_;
  emu::ConsoleLines console_lines_;
  std::string console_seen_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  int capture_ = -1;
  std::vector<emu::Frame> captured_;
  std::optional<std::string> log_failure_;
};

// Sends `count` frames of `size` bytes (escaped bytes included) on the echo channel, one at a
// time, and checks that each comes back intact within `timeout_ms`. Prints a summary; returns
// true when every frame came back intact.
bool run_echo_test(int fd, Session& session, unsigned count, unsigned size, int timeout_ms,
                   std::ostream& out);

}  // namespace velmora::term
