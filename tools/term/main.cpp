// velmora-term: talks the framed multiplexer protocol to a phone over a serial line, or to the
// virtual board over a pty or a socket.
#include <getopt.h>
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

#include "tools/term/link.h"
#include "tools/term/session.h"

using namespace velmora::term;

namespace {

volatile sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

const char kUsage[] =
    "usage: velmora-term [options] LINE\n"
    "\n"
    "Talks to a Velmora phone: shows its console text (channel 10) line by line and what it\n"
    "sends on other channels as hex dumps; every line you type is sent as one frame.\n"
    "\n"
    "LINE is a serial device (/dev/ttyUSB0, a pty of velmora-emu; set to 115200 8N1),\n"
    "tcp:HOST:PORT or unix:PATH.\n"
    "\n"
    "options:\n"
    "  -c, --channel N        channel for typed lines (default 10, the console)\n"
    "  -x, --hex              typed lines are hex bytes (\"01 ff 7e\")\n"
    "  -s, --send N:TEXT      send TEXT as one frame on channel N at start (repeatable)\n"
    "  -S, --send-hex N:HEX   the same with hex bytes\n"
    "  -e, --echo COUNT       echo test on channel 128: COUNT frames, then a summary;\n"
    "                         exits 0 when every frame came back intact\n"
    "      --size BYTES       payload of each echo frame (1..255, default 64)\n"
    "  -r, --raw              hex dump of every byte received, nothing decoded\n"
    "  -t, --for SECONDS      stop after this long (default: at Ctrl-C or when the line closes)\n"
    "  -h, --help             this text\n";

[[noreturn]] void usage_error(const std::string& why) {
  std::cerr << "velmora-term: " << why << "\n"
            << "Try 'velmora-term --help'.\n";
  std::exit(2);
}

long parse_number(const std::string& s, long lo, long hi, const char* what) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 0);
  if (s.empty() || *end || errno || v < lo || v > hi)
    usage_error(std::string("bad ") + what + " '" + s + "' (" + std::to_string(lo) + ".." +
                std::to_string(hi) + ")");
  return v;
}

struct Send {
  uint8_t dlci;
  std::vector<uint8_t> payload;
};

Send parse_send(const std::string& arg, bool hex) {
  auto colon = arg.find(':');
  if (colon == std::string::npos) usage_error("expected N:PAYLOAD, got '" + arg + "'");
  Send s{uint8_t(parse_number(arg.substr(0, colon), 0, 255, "channel")), {}};
  std::string rest = arg.substr(colon + 1);
  if (hex) {
    auto bytes = parse_hex(rest);
    if (!bytes) usage_error("bad hex bytes '" + rest + "'");
    s.payload = *bytes;
  } else {
    s.payload.assign(rest.begin(), rest.end());
  }
  if (s.payload.size() > 255) usage_error("a frame carries at most 255 payload bytes");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Session::Options opts;
  std::vector<Send> sends;
  long echo_count = 0, echo_size = 64;
  double run_for = -1;

  enum { OPT_SIZE = 1000 };
  static const option long_opts[] = {
      {"channel", required_argument, nullptr, 'c'}, {"hex", no_argument, nullptr, 'x'},
      {"send", required_argument, nullptr, 's'},    {"send-hex", required_argument, nullptr, 'S'},
      {"echo", required_argument, nullptr, 'e'},    {"size", required_argument, nullptr, OPT_SIZE},
      {"raw", no_argument, nullptr, 'r'},           {"for", required_argument, nullptr, 't'},
      {"help", no_argument, nullptr, 'h'},          {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "c:xs:S:e:rt:h", long_opts, nullptr)) != -1;) {
    switch (c) {
      case 'c':
        opts.channel = uint8_t(parse_number(optarg, 0, 128, "channel"));
        break;
      case 'x':
        opts.hex_input = true;
        break;
      case 's':
        sends.push_back(parse_send(optarg, false));
        break;
      case 'S':
        sends.push_back(parse_send(optarg, true));
        break;
      case 'e':
        echo_count = parse_number(optarg, 1, 1000000, "echo count");
        break;
      case OPT_SIZE:
        echo_size = parse_number(optarg, 1, 255, "echo size");
        break;
      case 'r':
        opts.raw = true;
        break;
      case 't':
        run_for = double(parse_number(optarg, 0, 86400 * 365, "duration"));
        break;
      case 'h':
        std::cout << kUsage;
        return 0;
      default:
        usage_error(optopt ? std::string("unknown option '-") + char(optopt) + "'"
                           : std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  if (optind + 1 != argc) usage_error(optind == argc ? "no LINE given" : "more than one LINE");

  int fd;
  try {
    fd = open_link(argv[optind]);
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
