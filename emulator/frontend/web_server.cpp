// emulator/frontend/web_server.cpp: the only unit that includes Boost.Beast and Boost.Asio.
//
// One thread runs the server's io_context: the acceptor, an HttpSession a connection, and a
// PageSession for each connection that became a page's WebSocket. The board's thread meets
// it in State, under State::mutex: the board publishes the newest glass and status and appends
// console lines; each page sends, one message at a time, whatever it has not sent yet (the
// newest glass and status only, so a slow page skips what it had no time for); commands from
// the pages wait in a bounded queue for the board.
#include "emulator/frontend/web_server.h"

#include <sys/random.h>

// Beast's string_view: the standard one in Boost 1.74 (Debian 12), where it is asked for; from
// 1.81 on (Debian 13: 1.83) its own, which converts to the standard one.
#include <boost/version.hpp>
#if BOOST_VERSION < 108100
#define BOOST_BEAST_USE_STD_STRING_VIEW 1
#endif

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "emulator/frontend/png.h"
#include "emulator/frontend/web_files.h"

namespace velmora::emu {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kRequestTimeout = std::chrono::seconds(30);  // to send a whole request
constexpr size_t kHeaderLimit = 8 * 1024;
constexpr auto kPageHandshakeTimeout = std::chrono::seconds(10);
// A page that has sent nothing (not even the answer to a ping) for this long is gone.
constexpr auto kPageIdleTimeout = std::chrono::seconds(30);
// A page's messages are read in pieces of this size; one longer than kMaxPageMessage is
// dropped as it comes, one longer than kPageMessageMax ends the page (close code 1009).
constexpr size_t kReadPiece = 1024;
constexpr size_t kPageMessageMax = 64 * 1024;
constexpr size_t kConsoleBatch = 200;  // lines in one console message
constexpr unsigned kDefaultPictureScale = 4;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

// Headers of every answer: nothing cached, nothing sniffed, nothing framed, no referrer, and
// only this server's own scripts, styles and connections on its pages.
void secure(http::response<http::string_body>& res) {
  res.set(http::field::server, "velmora-emu");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  res.set("Cross-Origin-Resource-Policy", "same-origin");
  res.set("X-Frame-Options", "DENY");
  res.set("Content-Security-Policy",
          "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
          "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

http::response<http::string_body> answer(http::status status, unsigned version, bool keep_alive,
                                         std::string_view type, std::string body) {
  http::response<http::string_body> res{status, version};
  secure(res);
  res.set(http::field::content_type, type);
  res.keep_alive(keep_alive);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

http::response<http::string_body> refusal(http::status status, unsigned version,
                                          std::string_view why) {
  return answer(status, version, false, "text/plain; charset=utf-8",
                "velmora-emu: " + std::string(why) + "\n");
}

// Compares a secret in time that depends on its length only.
bool same_secret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < secret.size(); i++)
    diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
  return diff == 0;
}

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw WebServerError("no random numbers for the page's token");
    got += size_t(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "host:port", "[v6]:port" -> host (without brackets) and port; nullopt when malformed.
std::optional<std::pair<std::string, std::string_view>> split_authority(std::string_view a) {
  std::string_view host, port;
  if (!a.empty() && a[0] == '[') {
    auto close = a.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = a.substr(1, close - 1);
    std::string_view rest = a.substr(close + 1);
    if (rest.empty() || rest[0] != ':') return std::nullopt;
    port = rest.substr(1);
  } else {
    auto colon = a.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = a.substr(0, colon);
    port = a.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || port.empty()) return std::nullopt;
  return std::pair{lower(host), port};
}

std::optional<unsigned> picture_scale(std::string_view query) {
  if (query.empty()) return kDefaultPictureScale;
  constexpr std::string_view kKey = "scale=";
  if (query.substr(0, kKey.size()) != kKey) return std::nullopt;
  std::string_view digits = query.substr(kKey.size());
  unsigned scale = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), scale);
  if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size() || scale < 1 ||
      scale > kMaxPngScale)
    return std::nullopt;
  return scale;
}

class PageSession;

// What the board's thread and the server's share; sessions keep it alive as long as they
// live, so the server can go while the io_context still holds some of them.
struct State {
  State(WebServer::Limits l, net::ip::address a, uint16_t p)
      : limits(l), address(a), port(p), token(random_token()) {}

  const WebServer::Limits limits;
  const net::ip::address address;
  const uint16_t port;
  const std::string token;

  std::mutex mutex;  // guards what follows, up to the counters
  std::condition_variable command_ready;
  std::deque<PageCommand> commands;
  Glass glass;
  std::string glass_message;
  uint64_t glass_version = 0;
  std::string status;
  uint64_t status_version = 0;
  std::deque<std::string> console;
  uint64_t console_end = 0;  // the number of lines ever published
  std::optional<std::string> end;

  std::atomic<size_t> connections{0};
  std::atomic<size_t> pages{0};
  std::atomic<bool> pump_posted{false};
  std::vector<std::weak_ptr<PageSession>> page_list;  // the server's thread only

  // The Host header names this server: an IP address of it (a name could be anyone's: DNS
  // rebinding), or localhost when it listens on loopback, and its port.
  bool host_allowed(std::string_view host_header) const {
    auto a = split_authority(host_header);
    if (!a || a->second != std::to_string(port)) return false;
    bool any = address.is_unspecified();
    if (a->first == "localhost") return any || address.is_loopback();
    boost::system::error_code ec;
    net::ip::address named = net::ip::make_address(a->first, ec);
    return !ec && (any || named == address);
  }

  void push_command(const PageCommand& c) {
    {
      std::lock_guard lock(mutex);
      if (commands.size() >= limits.commands) return;
      commands.push_back(c);
    }
    command_ready.notify_one();
  }

  std::string picture(unsigned scale) {
    Glass g;
    {
      std::lock_guard lock(mutex);
      g = glass;
    }
    std::vector<uint8_t> png = glass_png(g, scale);
    return std::string(png.begin(), png.end());
  }
};

// A page's WebSocket: its commands in, the board's view out.
class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(tcp::socket socket, std::shared_ptr<State> state)
      : ws_(std::move(socket)),
        state_(std::move(state)),
        tokens_(state_->limits.commands_per_second) {
    state_->connections++;
    state_->pages++;
  }
  ~PageSession() {
    state_->connections--;
    state_->pages--;
  }

  void start(http::request<http::empty_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = kPageHandshakeTimeout;
    t.idle_timeout = kPageIdleTimeout;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "velmora-emu"); }));
    ws_.read_message_max(kPageMessageMax);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->opened();
    });
  }

  // Sends the next thing this page has not had, unless a message is on its way already.
  void pump() {
    if (!open_ || writing_) return;
    bool text = true;
    {
      std::lock_guard lock(state_->mutex);
      if (!next_message(text)) return;
    }
    writing_ = true;
    ws_.text(text);
    ws_.async_write(net::buffer(out_), [self = shared_from_this()](beast::error_code ec, size_t) {
      self->written(ec);
    });
  }

  bool done() const { return !open_ || (ended_ && !writing_); }

 private:
  void opened() {
    open_ = true;
    {
      std::lock_guard lock(state_->mutex);
      next_line_ = state_->console_end - state_->console.size();
    }
    state_->page_list.push_back(weak_from_this());
    read();
    pump();
  }

  // The next message, into out_ (under the state's mutex): the hello, console lines, the
  // glass, the status, the end.
  bool next_message(bool& text) {
    State& s = *state_;
    if (!hello_sent_) {
      out_ = hello_message();
      hello_sent_ = true;
      return true;
    }
    uint64_t first = s.console_end - s.console.size();
    if (next_line_ < s.console_end) {
      size_t skipped = next_line_ < first ? size_t(first - next_line_) : 0;
      next_line_ = std::max(next_line_, first);
      std::vector<std::string> lines;
      for (; next_line_ < s.console_end && lines.size() < kConsoleBatch; next_line_++)
        lines.push_back(s.console[size_t(next_line_ - first)]);
      out_ = console_message(lines, skipped);
      return true;
    }
    if (glass_sent_ != s.glass_version) {
      out_ = s.glass_message;
      glass_sent_ = s.glass_version;
      text = false;
      return true;
    }
    if (status_sent_ != s.status_version) {
      out_ = s.status;
      status_sent_ = s.status_version;
      return true;
    }
    if (s.end && !ended_) {
      out_ = *s.end;
      ended_ = true;
      return true;
    }
    return false;
  }

  void written(beast::error_code ec) {
    writing_ = false;
    if (ec) {
      open_ = false;
      return;
    }
    if (ended_) {
      ws_.async_close(websocket::close_code::normal,
                      [self = shared_from_this()](beast::error_code) {});
      return;
    }
    pump();
  }

  void read() {
    ws_.async_read_some(in_, kReadPiece, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->got(ec);
    });
  }

  void got(beast::error_code ec) {
    if (ec) {
      open_ = false;
      return;
    }
    if (in_.size() > kMaxPageMessage) {
      too_long_ = true;
      in_.consume(in_.size());
    }
    if (ws_.is_message_done()) {
      if (!too_long_ && ws_.got_text()) take(beast::buffers_to_string(in_.data()));
      in_.consume(in_.size());
      too_long_ = false;
    }
    read();
  }

  // A command for the board, unless the page has sent more than a person could.
  void take(const std::string& message) {
    auto now = Clock::now();
    double rate = state_->limits.commands_per_second;
    tokens_ =
        std::min(rate, tokens_ + rate * std::chrono::duration<double>(now - refilled_).count());
    refilled_ = now;
    if (tokens_ < 1) return;
    tokens_ -= 1;
    if (auto c = parse_page_command(message)) state_->push_command(*c);
  }

  websocket::stream<beast::tcp_stream> ws_;
  std::shared_ptr<State> state_;
  beast::flat_buffer in_;
  bool too_long_ = false;
  std::string out_;
  bool open_ = false, writing_ = false;
  bool hello_sent_ = false, ended_ = false;
  uint64_t glass_sent_ = 0, status_sent_ = 0, next_line_ = 0;
  double tokens_;
  Clock::time_point refilled_ = Clock::now();
};

// A connection's requests: the built-in files, the picture of the glass, and the upgrade to
// a page's WebSocket.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<State> state)
      : stream_(std::move(socket)), state_(std::move(state)) {
    state_->connections++;
  }
  ~HttpSession() { state_->connections--; }

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->got(ec); });
  }

  void got(beast::error_code ec) {
    if (ec == http::error::end_of_stream) {
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
      return;
    }
    if (ec) {
      // A request that is not HTTP, too large, or has a body: said so, and the connection
      // closed. A connection that went away or timed out just ends.
      if (ec.category() == http::make_error_code(http::error::bad_target).category())
        send(refusal(http::status::bad_request, 11, "not a request this server takes"));
      return;
    }
    http::request<http::empty_body> req = parser_->release();
    if (websocket::is_upgrade(req) && admitted(req) && page_path(req)) {
      upgrade(std::move(req));
      return;
    }
    send(respond(req));
  }

  // The checks every request passes: a GET, to this server by its address, from no page or
  // from this server's own.
  std::optional<http::response<http::string_body>> refused(
      const http::request<http::empty_body>& req) const {
    unsigned v = req.version();
    if (req.method() != http::verb::get) {
      auto res = refusal(http::status::method_not_allowed, v, "only GET requests are served");
      res.set(http::field::allow, "GET");
      return res;
    }
    std::string_view host = req[http::field::host];
    if (!state_->host_allowed(host))
      return refusal(http::status::forbidden, v,
                     "the Host of the request is not this server's address; use the address "
                     "velmora-emu printed");
    auto origin = req.find(http::field::origin);
    if (origin != req.end() && lower(origin->value()) != "http://" + lower(host))
      return refusal(http::status::forbidden, v, "requests from other sites are refused");
    return std::nullopt;
  }
  bool admitted(const http::request<http::empty_body>& req) const { return !refused(req); }

  // The path after the token, or nullopt without the right token.
  std::optional<std::string_view> after_token(std::string_view target) const {
    if (target.empty() || target[0] != '/') return std::nullopt;
    target.remove_prefix(1);
    size_t slash = target.find_first_of("/?");
    if (!same_secret(target.substr(0, slash), state_->token)) return std::nullopt;
    return slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
  }

  bool page_path(const http::request<http::empty_body>& req) const {
    auto rest = after_token(req.target());
    return rest && *rest == "/ws" && state_->pages < state_->limits.pages;
  }

  http::response<http::string_body> respond(const http::request<http::empty_body>& req) const {
    if (auto r = refused(req)) return *r;
    unsigned v = req.version();
    auto rest = after_token(req.target());
    if (!rest)
      return refusal(http::status::forbidden, v,
                     "this page needs the address velmora-emu printed when it started (with its "
                     "token)");
    if (rest->empty() || (*rest)[0] == '?') {  // the page without its final slash
      auto res = refusal(http::status::moved_permanently, v, "the page is one level down");
      res.set(http::field::location, "/" + state_->token + "/");
      return res;
    }
    std::string_view path = rest->substr(1);
    std::string_view query;
    if (auto q = path.find('?'); q != std::string_view::npos) {
      query = path.substr(q + 1);
      path = path.substr(0, q);
    }
    if (path == "ws") {
      if (websocket::is_upgrade(req))
        return refusal(http::status::service_unavailable, v, "too many pages are open");
      return refusal(http::status::upgrade_required, v, "the page's WebSocket");
    }
    if (path == "glass.png") {
      auto scale = picture_scale(query);
      if (!scale) return refusal(http::status::bad_request, v, "scale=1 to scale=64");
      auto res =
          answer(http::status::ok, v, req.keep_alive(), "image/png", state_->picture(*scale));
      res.set(http::field::content_disposition, "attachment; filename=\"velmora-glass.png\"");
      return res;
    }
    if (path.empty()) path = "index.html";
    for (const WebFile& f : web_files())
      if (f.name == path)
        return answer(http::status::ok, v, req.keep_alive(), f.content_type,
                      std::string(f.content));
    return refusal(http::status::not_found, v, "no such page");
  }

  void upgrade(http::request<http::empty_body> req) {
    stream_.expires_never();
    std::make_shared<PageSession>(stream_.release_socket(), state_)->start(std::move(req));
  }

  void send(http::response<http::string_body> res) {
    response_ = std::move(res);
    http::async_write(stream_, response_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return;
                        if (!self->response_.keep_alive()) {
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
                          return;
                        }
                        self->read();
                      });
  }

  beast::tcp_stream stream_;
  std::shared_ptr<State> state_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
};

}  // namespace

std::variant<WebAddress, std::string> parse_web_address(std::string_view text) {
  std::string_view host, port = text;
  if (!text.empty() && text[0] == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return "an IPv6 address goes in brackets: [::1]:8080";
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return "an IPv6 address goes in brackets: [::1]:8080";
  }
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535)
    return "not a port: '" + std::string(port) + "' (0 to 65535)";
  WebAddress a;
  a.port = uint16_t(value);
  if (host.empty()) return a;
  if (lower(host) == "localhost") return a;
  boost::system::error_code bad;
  net::ip::address ip = net::ip::make_address(std::string(host), bad);
  if (bad) return "not an IP address: '" + std::string(host) + "'";
  a.ip = ip.to_string();
  return a;
}

bool is_loopback(const WebAddress& a) {
  boost::system::error_code bad;
  net::ip::address ip = net::ip::make_address(a.ip, bad);
  return !bad && ip.is_loopback();
}

struct WebServer::Impl {
  Impl(const WebAddress& where, Limits limits) {
    boost::system::error_code ec;
    net::ip::address ip = net::ip::make_address(where.ip, ec);
    if (ec) throw WebServerError(where.ip + ": not an IP address");
    tcp::endpoint endpoint(ip, where.port);
    std::string name =
        (ip.is_v6() ? "[" + where.ip + "]" : where.ip) + ":" + std::to_string(where.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) throw WebServerError("cannot listen on " + name + ": " + ec.message());
    state = std::make_shared<State>(limits, ip, acceptor.local_endpoint().port());
    accept();
    thread = std::thread([this] { serve(); });
  }
  ~Impl() {
    ioc.stop();
    thread.join();
  }

  // A handler that throws (out of memory for a picture, say) loses its connection; the
  // server goes on.
  void serve() {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception&) {
      }
    }
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;  // the server is going
      if (ec) {
        // Out of descriptors, say: a moment for connections to end, then on.
        retry.expires_after(kAcceptRetry);
        retry.async_wait([this](beast::error_code e) {
          if (!e) accept();
        });
        return;
      }
      if (state->connections >= state->limits.connections) {
        socket.close(ec);
      } else {
        std::make_shared<HttpSession>(std::move(socket), state)->start();
      }
      accept();
    });
  }

  // On the server's thread: every page sends what it has not had yet.
  void pump_pages() {
    state->pump_posted = false;
    auto& list = state->page_list;
    std::erase_if(list, [](const std::weak_ptr<PageSession>& p) { return p.expired(); });
    for (auto& p : list)
      if (auto page = p.lock()) page->pump();
  }

  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer retry{ioc};
  std::shared_ptr<State> state;
  std::thread thread;
};

WebServer::WebServer(const WebAddress& address, Limits limits)
    : impl_(std::make_unique<Impl>(address, limits)) {}

WebServer::~WebServer() = default;

uint16_t WebServer::port() const { return impl_->state->port; }

std::string WebServer::url() const {
  const State& s = *impl_->state;
  net::ip::address shown = s.address;
  if (shown.is_unspecified())
    shown = shown.is_v6() ? net::ip::address(net::ip::address_v6::loopback())
                          : net::ip::address(net::ip::address_v4::loopback());
  std::string host = shown.is_v6() ? "[" + shown.to_string() + "]" : shown.to_string();
  return "http://" + host + ":" + std::to_string(s.port) + "/" + s.token + "/";
}

size_t WebServer::pages() const { return impl_->state->pages; }

std::vector<PageCommand> WebServer::take_commands() {
  State& s = *impl_->state;
  std::lock_guard lock(s.mutex);
  std::vector<PageCommand> out(s.commands.begin(), s.commands.end());
  s.commands.clear();
  return out;
}

void WebServer::wait_for_command(Clock::time_point until) {
  State& s = *impl_->state;
  std::unique_lock lock(s.mutex);
  s.command_ready.wait_until(lock, until, [&] { return !s.commands.empty(); });
}

void WebServer::publish(PageUpdate u) {
  State& s = *impl_->state;
  {
    std::lock_guard lock(s.mutex);
    if (u.glass) {
      s.glass = *u.glass;
      s.glass_message = glass_message(*u.glass);
      s.glass_version++;
    }
    if (u.status) {
      s.status = std::move(*u.status);
      s.status_version++;
    }
    for (auto& line : u.console) {
      s.console.push_back(std::move(line));
      s.console_end++;
    }
    while (s.console.size() > s.limits.scrollback) s.console.pop_front();
    if (u.end) s.end = std::move(u.end);
  }
  if (!s.pump_posted.exchange(true))
    net::post(impl_->ioc, [impl = impl_.get()] { impl->pump_pages(); });
}

void WebServer::flush(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    net::post(impl_->ioc, [state = impl_->state, done] {
      bool all = true;
      for (auto& p : state->page_list)
        if (auto page = p.lock(); page && !page->done()) all = false;
      done->set_value(all);
    });
    if (answer.wait_until(deadline) != std::future_status::ready || answer.get()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmora::emu
