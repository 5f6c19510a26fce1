// velmora-term: talks the framed multiplexer protocol to a phone over a serial line, or to the
// virtual board over a pty or a socket.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "emulator/frontend/command_line.h"
#include "tools/term/link.h"
#include "tools/term/session.h"

using namespace velmora::term;
using velmora::emu::parse_command_line;
using velmora::emu::usage_error;

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

constexpr const char kProgram[] = "velmora-term";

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
  if (s.payload.size() > 255) usage_error(kProgram, "a frame carries at most 255 payload bytes");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Session::Options opts;
  std::vector<Send> sends;
  long echo_count = 0, echo_size = 64;
  double run_for = -1;

  std::string line;
  CLI::App app{
      "Talks to a Velmora phone: shows its console text (channel 10) line by line and what\n"
      "it sends on other channels as hex dumps; every line you type is sent as one frame.\n",
      kProgram};
  app.set_help_flag("-h,--help", "this text");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("LINE", line,
                 "a serial device (/dev/ttyUSB0, a pty of velmora-emu;\n"
                 "set to 115200 8N1), tcp:HOST:PORT or unix:PATH")
      ->type_name("");
  app.add_option_function<std::string>(
         "-c,--channel",
         [&](const std::string& v) { opts.channel = uint8_t(parse_number(v, 0, 128, "channel")); },
         "channel for typed lines (default 10, the console)")
      ->type_name("N");
  app.add_flag("-x,--hex", opts.hex_input, "typed lines are hex bytes (\"01 ff 7e\")");
  app.add_option_function<std::string>(
         "-s,--send", [&](const std::string& v) { sends.push_back(parse_send(v, false)); },
         "send TEXT as one frame on channel N at start\n"
         "(repeatable)")
      ->type_name("N:TEXT")
      ->trigger_on_parse();
  app.add_option_function<std::string>(
         "-S,--send-hex", [&](const std::string& v) { sends.push_back(parse_send(v, true)); },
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

  std::vector<std::string> extra = parse_command_line(app, argc, argv);
  if (line.empty()) usage_error(kProgram, "no LINE given");
  if (!extra.empty()) usage_error(kProgram, "more than one LINE");

  int fd;
  try {
    fd = open_link(line);
  } catch (const LinkError& e) {
    std::cerr << "velmora-term: " << e.what() << "\n";
    return 1;
  }
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);
  signal(SIGPIPE, SIG_IGN);

  Session session(fd, std::cout, opts);
  for (const auto& s : sends) {
    if (!session.send_frame(s.dlci, s.payload)) {
      std::cerr << "velmora-term: the line closed\n";
      return 1;
    }
  }
  if (echo_count > 0) {
    bool ok =
        run_echo_test(fd, session, unsigned(echo_count), unsigned(echo_size), 2000, std::cout);
    session.flush();
    return ok ? 0 : 1;
  }

  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::milliseconds(run_for < 0 ? 0 : long(run_for * 1000));
  bool stdin_open = true;
  std::string typed;
  uint8_t buf[4096];
  while (!g_stop) {
    int timeout = -1;
    if (run_for >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = int(left.count());
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    int rc = ::poll(p, stdin_open ? 2 : 1, timeout);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) {
        std::cerr << "velmora-term: the line closed\n";
        break;
      }
      session.received(buf, size_t(n));
    }
    if (stdin_open && (p[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) {
        stdin_open = false;
        continue;
      }
      typed.append(reinterpret_cast<char*>(buf), size_t(n));
      for (size_t nl; (nl = typed.find('\n')) != std::string::npos; typed.erase(0, nl + 1)) {
        std::string line = typed.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!session.send_line(line))
          std::cerr << "velmora-term: not hex bytes (or line closed): " << line << "\n";
      }
    }
  }
  session.flush();
  ::close(fd);
  return 0;
}
