// velmora-term: talks the framed multiplexer protocol to a phone over a serial line, or to the
// virtual board over a pty or a socket.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "emulator/frontend/command_line.h"
#include "tools/term/child_board.h"
#include "tools/term/link.h"
#include "tools/term/session.h"

using namespace velmora::term;
using velmora::emu::parse_command_line;
using velmora::emu::usage_error;

namespace {

// Runs one terminal session: the options fill Session::Options and a list of steps, the line or a
// child board is opened, and a poll loop carries bytes between that line, standard input and the
// Session. Sends and expected texts share one list, which advance() walks before the loop and
// again on each pass while texts are expected. An echo run goes its own way and returns before the
// loop. The signal handler only sets this flag; the signal also breaks off poll() with EINTR, so
// the loop comes round to test it.
volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr const char kProgram[] = "velmora-term";

// Base 0 lets strtol take prefixes: "0x0a" is 10 and "010" is 8. The empty string needs its own
// test, because strtol would give 0 for it with nothing left over, and errno is cleared first so
// that a value set here means overflow. Callers cast the result to narrower types, which is sound
// only because lo and hi are checked here.
long parse_number(const std::string& s, long lo, long hi, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end || errno || v < lo || v > hi)
    usage_error(kProgram, std::string("bad ") + what + " '" + s + "' (" + std::to_string(lo) +
                              ".." + std::to_string(hi) + ")");
  return v;
}

struct Send {
  uint8_t dlci;
  std::vector<uint8_t> payload;
};

// The sends and the waits of the command line, in their order.
struct Step {
  std::optional<Send> send;
  std::string expect;  // when not a send
};

// Splits at the first colon only, so "10:a:b" sends "a:b" on channel 10, and "5:" sends an empty
// frame. The code after each usage_error() call counts on that call not returning: `*bytes` below
// is read without another test.
Send parse_send(const std::string& arg, bool hex) {
  auto colon = arg.find(':');
  if (colon == std::string::npos) usage_error(kProgram, "expected N:PAYLOAD, got '" + arg + "'");
  Send s{uint8_t(parse_number(arg.substr(0, colon), 0, 255, "channel")), {}};
  std::string rest = arg.substr(colon + 1);
  if (hex) {
    auto bytes = parse_hex(rest);
    if (!bytes) usage_error(kProgram, "bad hex bytes '" + rest + "'");
    s.payload = *bytes;
  } else {
    s.payload.assign(rest.begin(), rest.end());
  }
  // Measured after hex decoding, so the limit is on bytes sent and not on characters typed.
  if (s.payload.size() > velmora::emu::kMaxPayload)
    usage_error(kProgram, "a frame carries at most 255 payload bytes");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Session::Options opts;
  std::vector<Step> steps;
  size_t expect_count = 0;
  long echo_count = 0, echo_size = 64;
  // Negative means no --for was given; 0 is a real value and ends the run at once.
  double run_for = -1;

  std::string line, log_path, emu_image;
  std::vector<std::string> emu_options;
  long timeout_ms = 10000;
  CLI::App app{
      "Talks to a Velmora phone: shows its console text (channel 10) line by line and what\n"
      "it sends on other channels as hex dumps; every line you type is sent as one frame.\n",
      kProgram};
  app.set_help_flag("-h,--help", "this text");
  // A repeated option takes its last value. The options that collect values use trigger_on_parse()
  // instead, which runs their callback at each occurrence.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("LINE", line,
                 "a serial device (/dev/ttyUSB0, a pty of velmora-emu;\n"
                 "set to 115200 8N1), tcp:HOST:PORT or unix:PATH")
      ->type_name("");
  // Typed lines may go to channels 0 to 128, while parse_send() takes 0 to 255.
  app.add_option_function<std::string>(
         "-c,--channel",
         [&](const std::string& v) { opts.channel = uint8_t(parse_number(v, 0, 128, "channel")); },
         "channel for typed lines (default 10, the console)")
      ->type_name("N");
  app.add_flag("-x,--hex", opts.hex_input, "typed lines are hex bytes (\"01 ff 7e\")");
  // trigger_on_parse() makes the callback run as the argument is read. --send, --send-hex and
  // --expect all append to `steps`, so without it their relative order on the command line would
  // be lost.
  app.add_option_function<std::string>(
         "-s,--send",
         [&](const std::string& v) {
           steps.push_back({parse_send(v, false), {}});
         },
         "send TEXT as one frame on channel N at start, or\n"
         "after the --expect before it (repeatable)")
      ->type_name("N:TEXT")
      ->trigger_on_parse();
  app.add_option_function<std::string>(
         "-S,--send-hex",
         [&](const std::string& v) {
           steps.push_back({parse_send(v, true), {}});
         },
         "the same with hex bytes")
      ->type_name("N:HEX")
      ->trigger_on_parse();
  app.add_option_function<std::string>(
         "-e,--echo",
         [&](const std::string& v) { echo_count = parse_number(v, 1, 1000000, "echo count"); },
         "echo test on channel 128: COUNT frames, then a\n"
         "summary; exits 0 when every frame came back intact")
      ->type_name("COUNT");
  app.add_option_function<std::string>(
         "--size", [&](const std::string& v) { echo_size = parse_number(v, 1, 255, "echo size"); },
         "payload of each echo frame (1..255, default 64)")
      ->type_name("BYTES");
  app.add_flag("-r,--raw", opts.raw, "hex dump of every byte received, nothing decoded");
  app.add_option_function<std::string>(
         "-t,--for",
         [&](const std::string& v) {
           run_for = double(parse_number(v, 0, 86400 * 365, "duration"));
         },
         "stop after this long (default: at Ctrl-C or when\n"
         "the line closes)")
      ->type_name("SECONDS");

  app.add_option_function<std::string>(
         "--channels",
         [&](const std::string& v) {
           auto set = parse_channels(v);
           if (!set) usage_error(kProgram, "--channels: not a list of channels: '" + v + "'");
           opts.shown = *set;
         },
         "channels whose frames are shown: 10, 5,10, 0-9,128,\n"
         "all (default) or none; the log has every frame")
      ->type_name("LIST");
  app.add_option("--log", log_path,
                 "write every frame both ways to FILE, a line each:\n"
                 "time, rx or tx, channel, length, payload")
      ->type_name("FILE");

  auto* scripts = "For scripts";
  app.add_option_function<std::string>(
         "--expect",
         [&](const std::string& v) {
           steps.push_back({std::nullopt, v});
           // Counted apart from steps.size(), since sends alone do not make the run end by itself.
           expect_count++;
         },
         "wait until the console shows TEXT, then go on with\n"
         "the next --send or --expect; exit 0 after the last,\n"
         "1 with what the console showed at the time-out or\n"
         "when the line closes")
      ->type_name("TEXT")
      ->trigger_on_parse()
      ->group(scripts);
  // The option is kept so that its count() can tell later whether --timeout was given, even with
  // the default value.
  auto* timeout_opt = app.add_option_function<std::string>(
                             "--timeout",
                             [&](const std::string& v) {
                               timeout_ms = parse_number(v, 1, 86400, "time-out") * 1000;
                             },
                             "how long --expect waits (default 10)")
                          ->type_name("SECONDS")
                          ->group(scripts);
  app.add_option("--emu", emu_image,
                 "start a virtual board of its own on this image\n"
                 "(velmora-emu in real time, as a child on a Unix\n"
                 "socket of its own) and talk to it instead of LINE")
      ->type_name("velmora.elf")
      ->group(scripts);
  app.add_option_function<std::string>(
         "--emu-option", [&](const std::string& v) { emu_options.push_back(v); },
         "an option for that velmora-emu (repeatable):\n"
         "--emu-option=--battery=3600mV")
      ->type_name("OPTION")
      ->trigger_on_parse()
      ->group(scripts);

  std::vector<std::string> extra = parse_command_line(app, argc, argv);
  if (!extra.empty()) usage_error(kProgram, "more than one LINE");
  if (line.empty() && emu_image.empty()) usage_error(kProgram, "no LINE given (or --emu IMAGE)");
  if (!line.empty() && !emu_image.empty())
    usage_error(kProgram, "give a LINE or --emu IMAGE, not both");
  if (!emu_options.empty() && emu_image.empty())
    usage_error(kProgram, "--emu-option goes with --emu");
  if (timeout_opt->count() && !expect_count) usage_error(kProgram, "--timeout goes with --expect");
  // run_for is compared with >= 0 so that "--for 0" counts as given too.
  if (expect_count && (run_for >= 0 || echo_count > 0))
    usage_error(kProgram, "--expect ends the run by itself: leave out --for and --echo");

  std::ofstream log;
  // The log is opened before the line or the child board, so a bad path ends the program with
  // nothing started. opts.log has to be set before the Session is built, because the Session keeps
  // its own copy of the options.
  if (!log_path.empty()) {
    log.open(log_path, std::ios::trunc);
    if (!log) {
      std::cerr << "velmora-term: " << log_path << ": cannot write: " << std::strerror(errno)
                << "\n";
      return 1;
    }
    opts.log = &log;
  }

  // Lives in main's scope because destroying it ends the child; it must outlast the session that
  // talks to it.
  std::optional<ChildBoard> board;
  int fd;
  try {
    if (!emu_image.empty()) {
      board.emplace(find_emulator(), emu_image, emu_options);
      fd = board->connect(10000);
    } else {
      fd = open_link(line);
    }
  } catch (const LinkSpecError& e) {
    usage_error(kProgram, e.what());
  } catch (const LinkError& e) {
    std::cerr << "velmora-term: " << e.what() << "\n";
    return 1;
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  // With SIGPIPE ignored, writing to a closed socket fails with EPIPE, send_frame() returns false
  // and the program can report the closed line. By default the signal would kill it without a
  // word.
  signal(SIGPIPE, SIG_IGN);

  Session session(fd, std::cout, opts);
  // The status to end with, 1 when the log lost a line on the way (said once).
  auto ending = [&](int status) {
    if (!session.log_failure()) return status;
    std::cerr << "velmora-term: " << log_path << ": " << *session.log_failure()
              << "; the log is not whole\n";
    return 1;
  };
  // Sends the steps up to the next --expect still to show; true when every step is done.
  size_t step = 0;
  bool closed = false;
  // False means either that a text is still awaited or that the line closed; `closed` tells them
  // apart. With the steps expect A, send, expect B, the first call stops at 0; once A has shown,
  // one call passes A, sends the frame and stops at 2. A match uses up console text, so a step
  // passed is not looked at again.
  auto advance = [&] {
    for (; step < steps.size(); step++) {
      if (steps[step].send) {
        if (!session.send_frame(steps[step].send->dlci, steps[step].send->payload)) {
          std::cerr << "velmora-term: the line closed\n";
          closed = true;
          return false;
        }
      } else if (!session.console_shows(steps[step].expect)) {
        return false;
      }
    }
    return true;
  };
  // Sends that come before the first --expect go out here, before anything is read from the line.
  // A false result without `closed` is just a text still to come, and the loop below waits for it.
  if (!advance() && closed) return ending(1);
  if (echo_count > 0) {
    // --expect was refused together with --echo, so by now the --send frames are all out. Each
    // echo has 2000 ms to come back.
    bool ok =
        run_echo_test(fd, session, unsigned(echo_count), unsigned(echo_size), 2000, std::cout);
    session.flush();
    return ending(ok ? 0 : 1);
  }

  // The run ends after the last --expect (or at its time-out), at --for, at Ctrl-C or when
  // the line closes.
  using Clock = std::chrono::steady_clock;
  // With --expect the limit is the time-out, otherwise --for 3 gives 3000, and -1 means none. The
  // deadline is set once, so several --expect texts share one time-out and do not get a fresh one
  // each.
  long limit_ms = expect_count ? timeout_ms : run_for >= 0 ? long(run_for * 1000) : -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms < 0 ? 0 : limit_ms);
  bool stdin_open = true;
  // Typed text that has no newline yet; it stays here until a later read completes the line.
  std::string typed;
  uint8_t buf[4096];
  // advance() is tried before the deadline and before poll(), so text that came in the last read
  // still counts even if time has just run out. Without an --expect it is skipped, as the sends
  // are done already.
  while (!g_stop && !closed && !session.log_failure() && !(expect_count && advance())) {
    int timeout = -1;
    if (limit_ms >= 0) {
      // Worked out anew on each pass, so traffic and interrupted polls do not lengthen the run.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) break;
      timeout = int(left.count());
    }
    // The line comes first so that a count of 1 leaves standard input out. Once that is at its end
    // it would be readable without pause, and polling it would make the loop spin.
    pollfd p[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int rc = ::poll(p, stdin_open ? 2 : 1, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Hang-up and error lead to a read as well: bytes still waiting are delivered first, and then
    // the read itself reports the end.
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        std::cerr << "velmora-term: the line closed\n";
        closed = true;
        break;
      }
      session.received(buf, size_t(n));
    }
    if (stdin_open && (p[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      // The end of typed input does not end the session; the line is still read until another
      // condition stops the loop.
      if (n <= 0) {
        stdin_open = false;
        continue;
      }
      typed.append(reinterpret_cast<char*>(buf), size_t(n));
      // One read may bring several lines or part of one. Each whole line is sent and erased with
      // its newline, and the rest stays for the next read.
      for (size_t nl; (nl = typed.find('\n')) != std::string::npos; typed.erase(0, nl + 1)) {
        std::string text = typed.substr(0, nl);
        // Input with CR LF endings would otherwise send the carriage return as payload.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        switch (session.send_line(text)) {
          case Session::Typed::Sent:
            break;
          case Session::Typed::NotHex:
            std::cerr << "velmora-term: not hex bytes, not sent: " << text << "\n";
            break;
          case Session::Typed::TooLong:
            // In hex mode the bytes are counted, not the characters: 256 groups of "41 " are
            // reported as 256. Reading through parse_hex() is sound here, since TooLong is
            // returned only after the same text was parsed.
            std::cerr << "velmora-term: a frame carries at most 255 payload bytes; this line has "
                      << (opts.hex_input ? parse_hex(text)->size() : text.size()) << ": not sent\n";
            break;
          case Session::Typed::Closed:
            std::cerr << "velmora-term: the line closed\n";
            closed = true;
            break;
        }
      }
    }
  }
  // Prints a console line still lacking its newline, so that it comes out before the messages
  // below.
  session.flush();
  ::close(fd);
  // Only a text that was still awaited is reported here; a send that failed has had its message
  // already.
  if (step < steps.size() && !steps[step].send) {
    std::string seen = session.console_unmatched();
    // True when an earlier --expect was matched. The text shown then starts after that match, and
    // the message says so.
    bool after = std::any_of(steps.begin(), steps.begin() + long(step),
                             [](const Step& s) { return !s.send; });
    std::cerr << "velmora-term: '" << steps[step].expect << "' not seen "
              << (closed ? "before the line closed"
                         : "within " + std::to_string(timeout_ms / 1000) + " s")
              << "; the console showed" << (after ? " after the text seen before it" : "")
              << (seen.empty() ? ": nothing\n" : ":\n" + seen + (seen.back() == '\n' ? "" : "\n"));
    return ending(1);
  }
  // Steps are left here only when a send failed. A line that closes with no step outstanding still
  // ends with 0.
  return ending(step < steps.size() ? 1 : 0);
}
