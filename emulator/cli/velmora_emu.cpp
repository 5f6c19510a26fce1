// velmora-emu: runs a Velmora image on the virtual Compal E88.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/gdb_stub.h"
#include "emulator/uart_backend.h"

using namespace velmora::emu;

namespace {

constexpr const char kUsage[] =
    "usage: velmora-emu [options] velmora.elf\n"
    "Runs a Velmora image (ELF, or a flash image from 0x2000 if the name ends in .bin) on\n"
    "the virtual Compal E88.\n"
    "\n"
    "  --modem=BACKEND     host end of the modem UART (default null)\n"
    "  --irda=BACKEND      host end of the IrDA UART (default null)\n"
    "                      BACKEND: stdio, pty, tcp:127.0.0.1:PORT, unix:PATH, file:PATH, null\n"
    "  --console           decode the multiplexer on the modem UART: print channel-10 text as\n"
    "                      lines and other channels in hex; lines typed on stdin go to\n"
    "                      channel 10. Text of the IrDA UART (when --irda is null) is\n"
    "                      printed too, its lines marked [irda]\n"
    "  --for DURATION      run this long in virtual time (6s, 500ms, 250us), then stop\n"
    "  --realtime          pace virtual time to the wall clock (default: as fast as possible)\n"
    "  --no-fast-forward   run idle loops instruction by instruction\n"
    "  --trace DEVICE      print every register access of a device (repeatable; 'list' lists\n"
    "                      the devices)\n"
    "  --rx-trigger=N      receive FIFO trigger level of both UARTs, 1..60 (default 1)\n"
    "  --device-id=V --device-version=V --arm-id=V --cdsp-id=V --die-id=HI,LO\n"
    "                      identification register values\n"
    "  --gdb PORT          wait for gdb-multiarch on 127.0.0.1:PORT before running (0 picks a\n"
    "                      port); breakpoints, steps and Ctrl-C work, timing stays exact\n"
    "  --stats             print run counters at the end\n"
    "  --help              this text\n";

volatile sig_atomic_t g_interrupted = 0;
void on_sigint(int) { g_interrupted = 1; }

[[noreturn]] void usage_error(const std::string& msg) {
  std::fprintf(stderr, "velmora-emu: %s\n(velmora-emu --help for the options)\n", msg.c_str());
  std::exit(2);
}

bool parse_duration(const std::string& text, Cycles& out) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || v < 0 || !std::isfinite(v)) return false;
  std::string unit = end;
  double scale;
  if (unit == "s" || unit.empty())
    scale = double(kCpuHz);
  else if (unit == "ms")
    scale = double(kCpuHz) / 1e3;
  else if (unit == "us")
    scale = double(kCpuHz) / 1e6;
  else if (unit == "min")
    scale = 60.0 * double(kCpuHz);
  else
    return false;
  out = Cycles(std::llround(v * scale));
  return true;
}

uint32_t parse_number(const std::string& opt, const std::string& text) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end) usage_error(opt + ": not a number: '" + text + "'");
  return uint32_t(v);
}

struct Options {
  std::string image;
  std::string modem = "null", irda = "null";
  bool console = false, realtime = false, fast_forward = true, stats = false;
  bool has_limit = false;
  int gdb_port = -1;
  Cycles limit = 0;
  std::vector<std::string> traces;
  BoardOptions board;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](const std::string& name) -> std::string {
      if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
      if (a == name) {
        if (i + 1 >= argc) usage_error(name + " needs a value");
        return argv[++i];
      }
      return {};
    };
    auto is = [&](const std::string& name) { return a == name || a.rfind(name + "=", 0) == 0; };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (is("--modem")) {
      o.modem = value("--modem");
    } else if (is("--irda")) {
      o.irda = value("--irda");
    } else if (a == "--console") {
      o.console = true;
    } else if (a == "--realtime") {
      o.realtime = true;
    } else if (a == "--no-fast-forward") {
      o.fast_forward = false;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (is("--for")) {
      std::string d = value("--for");
      if (!parse_duration(d, o.limit)) usage_error("--for: not a duration: '" + d + "'");
      o.has_limit = true;
    } else if (is("--gdb")) {
      uint32_t port = parse_number("--gdb", value("--gdb"));
      if (port > 65535) usage_error("--gdb: not a port: " + std::to_string(port));
      o.gdb_port = int(port);
    } else if (is("--trace")) {
      o.traces.push_back(value("--trace"));
    } else if (is("--rx-trigger")) {
      uint32_t n = parse_number("--rx-trigger", value("--rx-trigger"));
      if (n < 1 || n > 60) usage_error("--rx-trigger: must be 1..60");
      o.board.modem_rx_trigger = o.board.irda_rx_trigger = n;
    } else if (is("--device-id")) {
      o.board.device_id = uint16_t(parse_number("--device-id", value("--device-id")));
    } else if (is("--device-version")) {
      o.board.device_version =
          uint16_t(parse_number("--device-version", value("--device-version")));
    } else if (is("--arm-id")) {
      o.board.arm_id = uint16_t(parse_number("--arm-id", value("--arm-id")));
    } else if (is("--cdsp-id")) {
      o.board.cdsp_id = uint16_t(parse_number("--cdsp-id", value("--cdsp-id")));
    } else if (is("--die-id")) {
      std::string v = value("--die-id");
      auto comma = v.find(',');
      if (comma == std::string::npos) usage_error("--die-id: give two words, HI,LO");
      o.board.die_id[0] = parse_number("--die-id", v.substr(0, comma));
      o.board.die_id[1] = parse_number("--die-id", v.substr(comma + 1));
    } else if (a.size() > 1 && a[0] == '-') {
      usage_error("unknown option '" + a + "'");
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      usage_error("more than one image given ('" + o.image + "', '" + a + "')");
    }
  }
  if (o.image.empty()) usage_error("no image given");
  return o;
}

// Prints the multiplexer's channel-10 text as lines, other channels in hex.
class ConsolePrinter {
 public:
  void irda(uint8_t c) {
    if (c == '\n') {
      std::printf("[irda] %s\n", irda_line_.c_str());
      std::fflush(stdout);
      irda_line_.clear();
    } else if (c != '\r') {
      irda_line_ += char(c);
    }
  }
  void frame(const Frame& f) {
    if (f.dlci == kConsoleDlci) {
      for (uint8_t c : f.payload) {
        if (c == '\n') {
          std::printf("%s\n", line_.c_str());
          line_.clear();
        } else if (c != '\r') {
          line_ += char(c);
        }
      }
    } else {
      std::printf("[channel %u]", f.dlci);
      for (uint8_t c : f.payload) std::printf(" %02x", c);
      std::printf("\n");
    }
    std::fflush(stdout);
  }
  void finish() {
    if (!line_.empty()) std::printf("%s\n", line_.c_str());
    if (!irda_line_.empty()) std::printf("[irda] %s\n", irda_line_.c_str());
    line_.clear();
    irda_line_.clear();
    std::fflush(stdout);
  }

 private:
  std::string line_;
  std::string irda_line_;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  o.board.machine.realtime = o.realtime;
  o.board.machine.fast_forward = o.fast_forward;

  std::unique_ptr<Board> board;
  try {
    board = std::make_unique<Board>(o.image, o.board);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora-emu: %s\n", e.what());
    return 2;
  }

  std::unique_ptr<UartBackend> modem, irda;
  try {
    modem = make_uart_backend(o.modem);
    irda = make_uart_backend(o.irda);
  } catch (const std::exception& e) {
    usage_error(e.what());
  }
  if (modem->uses_stdin() && irda->uses_stdin()) usage_error("only one UART can use stdio");
  if (o.console && (modem->uses_stdout() || irda->uses_stdout()))
    usage_error("--console prints to stdout; put the UARTs elsewhere");
  for (const auto* b : {modem.get(), irda.get()}) {
    std::string d = b->description();
    if (d.rfind("pty", 0) == 0 || d.rfind("tcp", 0) == 0 || d.rfind("unix", 0) == 0)
      std::fprintf(stderr, "velmora-emu: %s UART on %s\n", b == modem.get() ? "modem" : "IrDA",
                   d.c_str());
  }

  Bus& bus = board->machine().bus();
  for (const auto& t : o.traces) {
    if (t == "list") {
      for (const auto& n : bus.device_names()) std::printf("%s\n", n.c_str());
      return 0;
    }
    if (!bus.find(t)) usage_error("--trace: no device named '" + t + "' (--trace list)");
  }
  if (!o.traces.empty()) {
    bus.add_observer([traces = o.traces](const Device& dev, const Access& a) {
      for (const auto& t : traces) {
        if (t != dev.name()) continue;
        std::fprintf(stderr, "[%12.6f] %-10s %s 0x%08x %u-bit 0x%0*x\n", to_seconds(a.time),
                     dev.name().c_str(), a.write ? "write" : "read ", a.address, a.width * 8,
                     a.width * 2, a.value);
      }
    });
  }

  ConsolePrinter printer;
  FrameDecoder decoder;
  decoder.on_frame([&](const Frame& f) { printer.frame(f); });
  decoder.keep_frames(false);
  board->modem().uart().add_transmit_listener([&](uint8_t b, Cycles t) {
    modem->write(b);
    if (o.console) decoder.feed(b, t);
  });
  bool print_irda = o.console && o.irda == "null";
  board->irda().uart().add_transmit_listener([&](uint8_t b, Cycles) {
    irda->write(b);
    if (print_irda) printer.irda(b);
  });
  bool console_input = o.console && !modem->uses_stdin() && !irda->uses_stdin();
  if (console_input) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  std::string typed;

  struct sigaction sa {};
  sa.sa_handler = on_sigint;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // Host input between slices: bytes from the UART backends, lines typed for channel 10.
  auto pump = [&] {
    if (auto in = modem->poll_input(); !in.empty()) board->modem().send(in);
    if (auto in = irda->poll_input(); !in.empty()) board->irda().send(in);
    if (console_input) {
      char buf[256];
      ssize_t n;
      while ((n = ::read(0, buf, sizeof buf)) > 0) typed.append(buf, size_t(n));
      for (size_t nl; (nl = typed.find('\n')) != std::string::npos; typed.erase(0, nl + 1))
        board->modem().send_frame(kConsoleDlci, typed.substr(0, nl));
    }
  };

  auto wall0 = std::chrono::steady_clock::now();
  Cycles slice = o.realtime ? 10_ms : 100_ms;
  if (o.gdb_port >= 0) {
    GdbStub gdb(board->machine(), pump, slice);
    try {
      uint16_t port = gdb.listen(uint16_t(o.gdb_port));
      std::fprintf(stderr,
                   "velmora-emu: waiting for gdb on 127.0.0.1:%u "
                   "(gdb-multiarch %s -ex 'target remote 127.0.0.1:%u')\n",
                   port, o.image.c_str(), port);
      gdb.accept_client();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora-emu: %s\n", e.what());
      return 1;
    }
    if (gdb.serve() == GdbStub::End::Killed) {
      printer.finish();
      return 0;
    }
    std::fprintf(stderr, "velmora-emu: gdb detached; running on\n");
  }
  Cycles start = board->now();
  int rc = 0;
  while (!g_interrupted) {
    Cycles ran = board->now() - start;
    if (o.has_limit && ran >= o.limit) break;
    Cycles span = o.has_limit ? std::min(slice, o.limit - ran) : slice;
    board->run_for(span);
    if (board->stopped()) {
      const StopReport& r = board->stop_report();
      printer.finish();
      if (r.kind == StopKind::Halted) {
        std::fprintf(stderr, "velmora-emu: %s\n", r.message.c_str());
      } else {
        std::fprintf(stderr, "velmora-emu: %s\n", r.text().c_str());
        rc = 1;
      }
      break;
    }
    pump();
  }
  printer.finish();
  if (o.stats) {
    const Counters& c = board->machine().counters();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    std::fprintf(stderr,
                 "velmora-emu: %.6f s virtual in %.3f s wall, %llu instructions, %llu IRQs, "
                 "%llu FIQs, %.6f s fast-forwarded\n",
                 to_seconds(c.cycles), wall, static_cast<unsigned long long>(c.instructions),
                 static_cast<unsigned long long>(c.irqs), static_cast<unsigned long long>(c.fiqs),
                 to_seconds(c.idle_skipped));
  }
  return rc;
}
