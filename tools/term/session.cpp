// tools/term/session.cpp
#include "tools/term/session.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace velmora::term {

// Turns bytes from the line into shown text, log lines and matchable console text, and turns
// payloads into frames written to the line. Bytes given to received() go through the decoder,
// which calls show() for each whole frame; show() logs it, then captures it or keeps its console
// text, and prints what is to be shown. send_line() checks typed text and hands it to
// send_frame(), which logs, encodes and writes. run_echo_test() diverts the echo channel with
// capture() and does its own polling. The free functions do the text conversions.
std::optional<std::vector<uint8_t>> parse_hex(const std::string& text) {
  std::vector<uint8_t> out;
  int nibble = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ':') {
      if (nibble >= 0) return std::nullopt;  // odd digit count inside a byte
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    // The first digit of a pair is held and the second completes it: for "7e", 7 is held, then 7
    // << 4 | 14 gives 0x7E.
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<uint8_t>(nibble << 4 | v));
      nibble = -1;
    }
  }
  // A digit left over means half a byte: "012" gives 01 and a lone 2, and the whole text is
  // refused.
  if (nibble >= 0) return std::nullopt;
  return out;
}

std::string hex_dump(const std::vector<uint8_t>& bytes, const std::string& prefix) {
  std::string out;
  char buf[32];
  // Without this an empty frame would print nothing and go unnoticed.
  if (bytes.empty()) return prefix + "(empty)\n";
  for (size_t row = 0; row < bytes.size(); row += 16) {
    std::snprintf(buf, sizeof buf, "%04zx ", row);
    out += prefix + buf;
    for (size_t i = row; i < row + 16; i++) {
      if (i < bytes.size()) {
        std::snprintf(buf, sizeof buf, " %02x", bytes[i]);
        out += buf;
      } else {
        // Three blanks stand for each missing byte, so the text column of a short last row lines
        // up: 4 bytes are followed by 36 blanks.
        out += "   ";
      }
    }
    out += "  |";
    for (size_t i = row; i < std::min(row + 16, bytes.size()); i++)
      out += std::isprint(bytes[i]) ? char(bytes[i]) : '.';
    out += "|\n";
  }
  return out;
}

std::optional<std::bitset<256>> parse_channels(const std::string& text) {
  std::bitset<256> set;
  if (text == "all") return set.set();
  if (text == "none") return set;
  // Digits only, three at most, so std::stoul can neither throw nor take a sign or a space.
  auto number = [](const std::string& s) -> std::optional<unsigned> {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    unsigned v = unsigned(std::stoul(s));
    if (v > 255) return std::nullopt;
    return v;
  };
  size_t start = 0;
  // The <= lets an empty item at the end be looked at and refused: for "5," the second pass starts
  // at 2, the size, and finds "". After a proper last item, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    size_t comma = std::min(text.find(',', start), text.size());
    std::string item = text.substr(start, comma - start);
    size_t dash = item.find('-');
    // Without a dash this takes the whole item, and `hi` becomes the same number. "-3" and "1-"
    // leave one side empty, which number() refuses.
    auto lo = number(item.substr(0, dash));
    auto hi = dash == std::string::npos ? lo : number(item.substr(dash + 1));
    if (!lo || !hi || *lo > *hi) return std::nullopt;
    for (unsigned c = *lo; c <= *hi; c++) set.set(c);
    start = comma + 1;
  }
  return set;
}

std::string log_line(double seconds, bool received, const emu::Frame& frame) {
  char head[64];
  std::snprintf(head, sizeof head, "%12.6f %s ch=%u len=%zu \"", seconds, received ? "rx" : "tx",
                frame.dlci, frame.payload.size());
  std::string out = head;
  // Newlines, quotes and backslashes are escaped so that a frame stays on one line and its closing
  // quote can be told from one in the payload.
  for (uint8_t c : frame.payload) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += char(c);
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02x", c);
          out += esc;
        }
    }
  }
  return out + "\"\n";
}

// The callback holds `this`, so the object must stay where it was built. keep_frames(false) stops
// the decoder from storing frames that show() has dealt with already. The descriptor remains the
// caller's to close.
Session::Session(int fd, std::ostream& out, Options opts) : fd_(fd), out_(out), opts_(opts) {
  decoder_.on_frame([this](const emu::Frame& f) { show(f); });
  decoder_.keep_frames(false);
}

void Session::received(const uint8_t* bytes, size_t n) {
  if (opts_.raw) out_ << hex_dump(std::vector<uint8_t>(bytes, bytes + n), "");
  // In raw mode frames are still decoded for the log and for console_shows().
  for (size_t i = 0; i < n; i++) decoder_.feed(bytes[i]);
  out_ << std::flush;
}

void Session::log(bool received, const emu::Frame& f) {
  if (!opts_.log) return;
  double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Cleared so that an old errno is not given as the reason. The flush on the next line makes the
  // write happen now, so a full disk is noticed at this frame; only the first failure is kept.
  errno = 0;
  *opts_.log << log_line(t, received, f) << std::flush;
  if (!*opts_.log && !log_failure_)
    log_failure_ =
        std::string("cannot write") + (errno ? std::string(": ") + std::strerror(errno) : "");
}

// Drops everything up to the end of the match. With "a b c" waiting, a search for "b" leaves " c",
// so texts have to appear in the order they are asked for.
bool Session::console_shows(const std::string& text) {
  size_t at = console_seen_.find(text);
  if (at == std::string::npos) return false;
  console_seen_.erase(0, at + text.size());
  return true;
}

void Session::show(const emu::Frame& f) {
  log(true, f);
  // The start value -1 equals no channel, so nothing is captured until capture() is called.
  // Captured frames are logged but not shown.
  if (f.dlci == capture_) {
    captured_.push_back(f);
    return;
  }
  // Done before the test of what is shown, so --expect also works with the console hidden or in
  // raw mode.
  if (f.dlci == emu::kConsoleDlci) {
    constexpr size_t kSeenKept = 64 * 1024;
    console_seen_.append(f.payload.begin(), f.payload.end());
    // The oldest text goes first: at 70000 characters the first 4464 are dropped.
    if (console_seen_.size() > kSeenKept) console_seen_.erase(0, console_seen_.size() - kSeenKept);
  }
  if (opts_.raw || !opts_.shown[f.dlci]) return;
  if (f.dlci == emu::kConsoleDlci) {
    console_lines_.feed(f.text(), [this](std::string_view line) { show_line(line); });
    return;
  }
  // A console line still waiting for its newline is printed first, so the dump starts on a line of
  // its own.
  flush();
  out_ << hex_dump(f.payload, "[" + std::to_string(f.dlci) + "] ");
}

void Session::show_line(std::string_view line) { out_ << emu::terminal_safe(line) << '\n'; }

void Session::flush() {
  console_lines_.finish([this](std::string_view line) { show_line(line); });
  out_ << std::flush;
}

std::vector<emu::Frame> Session::take_captured() {
  std::vector<emu::Frame> out;
  // The swap leaves the member empty, so each captured frame is handed out once.
  out.swap(captured_);
  return out;
}

bool Session::send_frame(uint8_t dlci, const std::vector<uint8_t>& payload) {
  // Logged before the write, so a frame whose write fails is in the log as well.
  log(false, emu::Frame{dlci, emu::kFrameControl, payload});
  std::vector<uint8_t> wire = emu::encode_frame(dlci, payload);
  size_t done = 0;
  // write() may take only part of the frame; the loop goes on from there, and an interrupted call
  // is tried again. Any other failure is reported as a closed line.
  while (done < wire.size()) {
    ssize_t n = ::write(fd_, wire.data() + done, wire.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

Session::Typed Session::send_line(const std::string& line) {
  std::vector<uint8_t> payload(line.begin(), line.end());
  if (opts_.hex_input) {
    auto bytes = parse_hex(line);
    // Tested before the length, so TooLong implies text that parses. An empty line passes both
    // tests and goes out as an empty frame.
    if (!bytes) return Typed::NotHex;
    payload = std::move(*bytes);
  }
  // The frame's length is one byte on the phone's side: it would drop a longer one unseen.
  if (payload.size() > emu::kMaxPayload) return Typed::TooLong;
  return send_frame(opts_.channel, payload) ? Typed::Sent : Typed::Closed;
}

namespace {

using Clock = std::chrono::steady_clock;

// Reads from the line into the session until `done` holds or the deadline passes.
template <class Done>
bool pump_until(int fd, Session& session, Clock::time_point deadline, Done done) {
  uint8_t buf[512];
  // `done` is asked before the clock, so a frame that came with the last read counts even at the
  // deadline. A closed line also gives false, just like a time-out.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, int(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) continue;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    session.received(buf, size_t(n));
  }
  return true;
}

}  // namespace

bool run_echo_test(int fd, Session& session, unsigned count, unsigned size, int timeout_ms,
                   std::ostream& out) {
  // From here on echo frames go to the captured list instead of being shown as hex dumps.
  session.capture(emu::kEchoDlci);
  unsigned intact = 0, lost = 0, corrupt = 0;
  double min_ms = 1e9, max_ms = 0, sum_ms = 0;
  auto started = Clock::now();
  for (unsigned i = 0; i < count; i++) {
    // Every frame carries the bytes that need escaping and a counter.
    std::vector<uint8_t> payload(size);
    // Consecutive frames differ: byte 3 is 21 in frame 0 and 22 in frame 1. The sum wraps at 256,
    // so byte 37 of frame 0 is 259 - 256 = 3.
    for (unsigned j = 0; j < size; j++) payload[j] = uint8_t(j * 7 + i);
    if (size >= 3) {
      payload[0] = 0x00;
      payload[1] = 0x7D;
      payload[2] = 0x7E;
    }
    // Taken before the write, so the round trip includes the time spent sending, and the time-out
    // runs from here too.
    auto sent = Clock::now();
    if (!session.send_frame(emu::kEchoDlci, payload)) {
      out << "echo: the line closed\n";
      return false;
    }
    std::vector<emu::Frame> got;
    bool back = pump_until(fd, session, sent + std::chrono::milliseconds(timeout_ms), [&] {
      for (auto& f : session.take_captured()) got.push_back(std::move(f));
      return !got.empty();
    });
    if (!back) {
      lost++;
      continue;
    }
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
    min_ms = std::min(min_ms, ms);
    max_ms = std::max(max_ms, ms);
    sum_ms += ms;
    // The control byte has to match too; a frame with the right payload but another control byte
    // counts as corrupted.
    if (got.front().payload == payload && got.front().control == emu::kFrameControl)
      intact++;
    else
      corrupt++;
  }
  double secs = std::chrono::duration<double>(Clock::now() - started).count();
  char line[200];
  std::snprintf(line, sizeof line, "echo: %u of %u frames of %u bytes came back intact", intact,
                count, size);
  out << line;
  if (lost) out << ", " << lost << " lost";
  if (corrupt) out << ", " << corrupt << " corrupted";
  out << '\n';
  // With no frame back, min_ms would still be its start value and the average would divide by
  // zero. The rate counts intact payload one way: 5 frames of 40 bytes in 0.1 s give 2000 bytes/s.
  if (intact + corrupt > 0) {
    std::snprintf(line, sizeof line,
                  "echo: round trip min %.1f ms, avg %.1f ms, max %.1f ms; %.0f payload bytes/s\n",
                  min_ms, sum_ms / (intact + corrupt), max_ms, double(intact) * size / secs);
    out << line;
  }
  return intact == count;
}

}  // namespace velmora::term
