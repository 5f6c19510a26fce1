// emulator/frontend/web_server.h: the phone's page served to browsers (velmora-emu --web): its
// built-in files over HTTP and the board's side of the page over a WebSocket, on a thread of
// its own, through Boost.Beast (whose headers only web_server.cpp includes).
//
// Safe by default: it listens on loopback unless told otherwise; every request must carry the
// page's token (128 random bits, the first part of every path: http://127.0.0.1:8080/TOKEN/),
// name this server by its IP address or as localhost in its Host header (a DNS name is refused,
// against DNS rebinding), and, when it has an Origin, come from the page's own origin; only the
// built-in files are served. A page that is slow or gone gets the newest glass and status
// when it can take them (older ones are dropped); its commands are rate-limited and bounded.
//
//   WebServer server(WebAddress{"127.0.0.1", 8080});   // throws WebServerError
//   std::puts(server.url().c_str());
//   run_web_view(phone, server, WebRun{});
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include "emulator/frontend/web_view.h"

namespace velmora::emu {

// Where the server listens: an IP address and a port (0: a free one).
struct WebAddress {
  std::string ip = "127.0.0.1";
  uint16_t port = 0;
  bool operator==(const WebAddress&) const = default;
};
// "PORT", "ADDR:PORT" or "[ADDR]:PORT" (IPv6 in brackets), ADDR an IP address or localhost
// (127.0.0.1); the address, or a message saying what is wrong.
std::variant<WebAddress, std::string> parse_web_address(std::string_view text);
// Whether only this machine can reach the address.
bool is_loopback(const WebAddress& a);

class WebServerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class WebServer final : public PageLink {
 public:
  struct Limits {
    size_t pages = 16;                // pages (WebSockets) at once; more are refused (503)
    size_t connections = 64;          // connections at once, pages among them; more are closed
    size_t scrollback = 1000;         // console lines kept for a page that comes later
    size_t commands = 256;            // commands waiting for the board; more are dropped
    double commands_per_second = 50;  // of one page, in bursts of as many; more are dropped
  };

  // Listens at once and serves from a thread of its own. Throws WebServerError naming the
  // address when it cannot listen there (in use, not an address of this machine).
  explicit WebServer(const WebAddress& address, Limits limits);
  explicit WebServer(const WebAddress& address) : WebServer(address, Limits{}) {}
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  uint16_t port() const;
  // The page's address, with its token: the one thing to show the user, and nowhere else.
  std::string url() const;
  size_t pages() const;  // pages connected now

  std::vector<PageCommand> take_commands() override;
  void wait_for_command(Clock::time_point until) override;
  void publish(PageUpdate update) override;
  // Once the end is published: waits until every page has been sent everything, at most
  // `limit`.
  void flush(std::chrono::milliseconds limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::emu
