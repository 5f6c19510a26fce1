// A small HTTP and WebSocket client for the tests of the page's server: plain sockets, so a
// test can send anything, well-formed or not, and read exactly what comes back. Reads wait
// at most kPatience (a generous bound for a slow machine, not a measurement).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace velmora::emu::test {

class RawClient {
 public:
  static constexpr int kPatience = 10'000;  // ms

  // Connects to 127.0.0.1:port; a receive buffer of rcvbuf bytes when given (before the
  // connection, so the window stays that small).
  explicit RawClient(uint16_t port, int rcvbuf = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (rcvbuf) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }

  bool send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  // At least n more bytes into the buffer; false when the connection ends or time runs out.
  bool fill(size_t n) {
    while (buffer_.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kPatience) <= 0) return false;
      char chunk[65536];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return false;
      buffer_.append(chunk, size_t(got));
    }
    return true;
  }

  // True once the server has closed the connection (what it sent before is kept).
  bool closed_by_server() {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, kPatience) <= 0) return false;
      char chunk[4096];
      ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return true;
      buffer_.append(chunk, size_t(got));
    }
  }

  // An HTTP response: its status, headers and body (by Content-Length).
  struct Response {
    int status = 0;
    std::string headers, body;
    std::string header(const std::string& name) const {
      std::string lower_headers = lowered(headers), key = "\r\n" + lowered(name) + ": ";
      size_t at = lower_headers.find(key);
      if (at == std::string::npos) return "";
      size_t start = at + key.size(), end = headers.find("\r\n", start);
      return headers.substr(start, end - start);
    }
  };
  std::optional<Response> response() {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!fill(buffer_.size() + 1)) return std::nullopt;
    Response r;
    r.headers = buffer_.substr(0, end + 2);
    r.status = std::atoi(r.headers.c_str() + r.headers.find(' ') + 1);
    buffer_.erase(0, end + 4);
    size_t length = size_t(std::atol(r.header("Content-Length").c_str()));
    if (!fill(length)) return std::nullopt;
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // A WebSocket frame as a browser sends it (masked); a frame as the server sends it.
  bool send_frame(uint8_t opcode, const std::string& payload, bool fin = true) {
    std::string f;
    f += char((fin ? 0x80 : 0) | opcode);
    size_t n = payload.size();
    if (n < 126) {
      f += char(0x80 | n);
    } else if (n < 65536) {
      f += char(0x80 | 126);
      f += char(n >> 8);
      f += char(n & 0xFF);
    } else {
      f += char(0x80 | 127);
      for (int i = 7; i >= 0; i--) f += char((uint64_t(n) >> (8 * i)) & 0xFF);
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    f.append(mask, 4);
    for (size_t i = 0; i < n; i++) f += char(payload[i] ^ mask[i % 4]);
    return send(f);
  }
  bool send_text(const std::string& text) { return send_frame(0x1, text); }

  struct Frame {
    uint8_t opcode = 0;
    std::string payload;
  };
  // The next data or close frame (pings and pongs are skipped).
  std::optional<Frame> frame() {
    for (;;) {
      if (!fill(2)) return std::nullopt;
      uint8_t b0 = uint8_t(buffer_[0]), b1 = uint8_t(buffer_[1]);
      size_t header = 2;
      uint64_t n = b1 & 0x7F;
      if (n == 126) {
        if (!fill(4)) return std::nullopt;
        n = (uint64_t(uint8_t(buffer_[2])) << 8) | uint8_t(buffer_[3]);
        header = 4;
      } else if (n == 127) {
        if (!fill(10)) return std::nullopt;
        n = 0;
        for (int i = 0; i < 8; i++) n = (n << 8) | uint8_t(buffer_[2 + size_t(i)]);
        header = 10;
      }
      if (!fill(header + n)) return std::nullopt;
      Frame f{uint8_t(b0 & 0x0F), buffer_.substr(header, n)};
      buffer_.erase(0, header + n);
      if (f.opcode == 0x9 || f.opcode == 0xA) continue;
      return f;
    }
  }

 private:
  static std::string lowered(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// The requests a browser makes, with the headers it sends.
inline std::string http_get(const std::string& target, const std::string& host,
                            const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n";
}

inline std::string websocket_upgrade(const std::string& target, const std::string& host,
                                     const std::string& origin) {
  return http_get(target, host,
                  "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                      (origin.empty() ? std::string() : "Origin: " + origin + "\r\n"));
}

}  // namespace velmora::emu::test
