// The page's server, as a browser and as anything else on the machine meets it: the page and
// its files behind the token, every request refused that lacks it, names the server by
// another host or comes from another site; the page's WebSocket carrying the board's view out
// and the page's commands in, whatever a page sends and however slowly it reads.
#include "emulator/frontend/web_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "emulator/frontend/png.h"
#include "tests/system/support.h"
#include "tests/system/web_client.h"

namespace velmora::emu::test {
namespace {

// A server on a free port of loopback, and what a browser does with it.
class Served {
 public:
  // Helpers ask the server for its port instead of assuming one, so several servers can run at
  // once.
  explicit Served(WebServer::Limits limits = {}) : server_(WebAddress{}, limits) {}

  std::string host() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string origin() const { return "http://" + host(); }
  // "/TOKEN/", the page's path.
  std::string page() const {
    std::string url = server_.url();
    return url.substr(url.find('/', std::string("http://").size()));
  }

  // Takes the raw bytes so that a test can send what no browser would. Each request has a
  // connection of its own, closed on return; nullopt means that sending failed, or that the
  // connection ended or went silent before a whole response came.
  std::optional<RawClient::Response> request(const std::string& raw) {
    RawClient c(server_.port());
    if (!c.send(raw)) return std::nullopt;
    return c.response();
  }

  // A page's WebSocket, opened and past the hello; nullptr when refused.
  std::unique_ptr<RawClient> open_page(int rcvbuf = 0) {
    // RawClient owns its socket and cannot be copied, so the page is handed out by pointer;
    // letting go of the pointer closes the connection.
    auto c = std::make_unique<RawClient>(server_.port(), rcvbuf);
    c->send(websocket_upgrade(page() + "ws", host(), origin()));
    auto r = c->response();
    if (!r || r->status != 101) return nullptr;
    // The hello is read here so that the next frame a test reads is the first of the board's view.
    // A wrong hello fails the test but still returns the page.
    auto hello = c->frame();
    EXPECT_TRUE(hello && hello->payload.find("\"type\":\"hello\"") != std::string::npos);
    return c;
  }

  // The commands the board is given, once as many as expected have come or time runs out.
  std::vector<PageCommand> commands(size_t expected) {
    // May return more than expected, since one take can bring several commands; tests that compare
    // the size notice a surplus taken by then.
    std::vector<PageCommand> got;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (got.size() < expected && std::chrono::steady_clock::now() < end) {
      // The short wait brings the loop back to its own deadline even when no command comes.
      server_.wait_for_command(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
      for (auto& c : server_.take_commands()) got.push_back(c);
    }
    return got;
  }

  // Public, because tests outside the fixture publish, take commands and read the port directly.
  WebServer server_;
};

// GoogleTest builds a new fixture for each test, so each one starts with its own server, token and
// default limits.
class WebServerTest : public testing::Test, public Served {};

// Gives each number its own picture: row 0 holds the bits of n, lowest at the left, and one more
// pixel moves with n through rows 10 to 59. For 7, pixels 0, 1 and 2 of row 0 are dark, and pixel
// 7 of row 17.
Glass pattern(int n) {
  Glass g;
  for (int i = 0; i < 32; i++) g.set(i, 0, (n >> (i % 32)) & 1);
  g.set(n % Glass::kWidth, 10 + n % 50, true);
  return g;
}

TEST_F(WebServerTest, ServesThePageBehindItsTokenAndNothingElse) {
  struct Case {
    const char* what;
    std::string request;
    int status;
    // Left empty where the type is not checked.
    std::string type = "";
  };
  // p ends in a slash, so file names are appended as they are. Cutting one character removes that
  // slash; cutting two also removes the token's last character, which makes a token that is almost
  // right.
  const std::string p = page(), h = host();
  // The requests go out as written: no client library tidies the ".." out of a path or adds a
  // missing Host, so the server itself has to deal with them.
  const Case cases[] = {
      {"the page", http_get(p, h), 200, "text/html; charset=utf-8"},
      {"its script", http_get(p + "phone.js", h), 200, "text/javascript; charset=utf-8"},
      {"its styles", http_get(p + "phone.css", h), 200, "text/css; charset=utf-8"},
      {"the picture of the glass", http_get(p + "glass.png?scale=2", h), 200, "image/png"},
      {"the page without its last slash", http_get(p.substr(0, p.size() - 1), h), 301},
      {"no token", http_get("/", h), 403},
      {"no token, a file", http_get("/phone.js", h), 403},
      {"a wrong token", http_get("/0123456789abcdef0123456789abcdef/", h), 403},
      {"the token shortened", http_get(p.substr(0, p.size() - 2) + "/", h), 403},
      {"a file that is not the page's", http_get(p + "etc/passwd", h), 404},
      {"a way out of the files", http_get(p + "../../etc/passwd", h), 404},
      {"a way out, encoded", http_get(p + "%2e%2e/%2e%2e/etc/passwd", h), 404},
      {"a picture too small", http_get(p + "glass.png?scale=0", h), 400},
      {"a picture too large", http_get(p + "glass.png?scale=65", h), 400},
      {"the WebSocket's path, plainly", http_get(p + "ws", h), 426},
      {"a POST", "POST " + p + " HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"a body with a GET",
       "GET " + p + " HTTP/1.1\r\nHost: " + h + "\r\nContent-Length: 3\r\n\r\nabc", 400},
      {"the server by a name (DNS rebinding)",
       http_get(p, "attacker.example:" + std::to_string(server_.port())), 403},
      {"the server as localhost", http_get(p, "localhost:" + std::to_string(server_.port())), 200},
      {"another port", http_get(p, "127.0.0.1:1"), 403},
      {"no Host", "GET " + p + " HTTP/1.0\r\n\r\n", 403},
      {"another site's page", http_get(p, h, "Origin: http://attacker.example\r\n"), 403},
      {"a page of no origin", http_get(p, h, "Origin: null\r\n"), 403},
      {"the page's own origin", http_get(p, h, "Origin: " + origin() + "\r\n"), 200},
      {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400},
      {"a header too large", http_get(p, h, "X-Big: " + std::string(20000, 'x') + "\r\n"), 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = request(c.request);
    // Even a refused or malformed request must get a complete HTTP response, not just a closed
    // connection.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (!c.type.empty()) {
      EXPECT_EQ(r->header("Content-Type"), c.type);
    }
    if (c.status >= 400) {
      EXPECT_EQ(r->body.find(server_.url()), std::string::npos);  // no token in a refusal
    }
  }
}

TEST_F(WebServerTest, EveryAnswerKeepsThePageToItself) {
  auto r = request(http_get(page(), host()));
  ASSERT_TRUE(r);
  // The token is part of the page's path, so no-referrer keeps it out of the Referer header of
  // requests to elsewhere, and no-store keeps the answers out of caches. nosniff holds the browser
  // to the declared type, and DENY stops other pages from framing this one.
  EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r->header("X-Frame-Options"), "DENY");
  EXPECT_EQ(r->header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(r->header("Cache-Control"), "no-store");
  // Only this part of the policy is fixed here; other directives may stand beside it.
  EXPECT_NE(r->header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
}

TEST_F(WebServerTest, ThePicturesAreTheGlassAsPublished) {
  // The four values are the glass, the status message, the console lines and the end message. An
  // empty one publishes nothing of its kind.
  server_.publish({pattern(7), std::nullopt, {}, std::nullopt});
  auto r = request(http_get(page() + "glass.png", host()));
  ASSERT_TRUE(r);
  // The request names no scale, so this also fixes the default at 4. PNG data may hold zero bytes,
  // which is why the string is built from the whole range.
  std::vector<uint8_t> want = glass_png(pattern(7), 4);
  EXPECT_EQ(r->body, std::string(want.begin(), want.end()));
  EXPECT_EQ(r->header("Content-Disposition"), "attachment; filename=\"velmora-glass.png\"");
}

TEST_F(WebServerTest, APageOfAnotherSiteGetsNoWebSocket) {
  struct Case {
    const char* what;
    std::string target, origin;
    int status;
  };
  const Case cases[] = {
      {"another site", page() + "ws", "http://attacker.example", 403},
      {"another port of this machine", page() + "ws", "http://127.0.0.1:1", 403},
      {"a page of no origin", page() + "ws", "null", 403},
      {"no token", "/ws", origin(), 403},
      {"a wrong token", "/0123456789abcdef0123456789abcdef/ws", origin(), 403},
      {"the page's own origin", page() + "ws", origin(), 101},
  };
  // The Host is right in every case, so only the path or the origin decides. The last case shows
  // that the same request succeeds when both are right.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server_.port());
    client.send(websocket_upgrade(c.target, host(), c.origin));
    auto r = client.response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
  }
}

TEST_F(WebServerTest, APageGetsTheBoardsViewAndGivesItCommands) {
  PhoneStatus s;
  s.time = 3_s;
  // Published before any page is connected: a page that opens later must still be given the
  // current glass and status and the earlier console lines.
  server_.publish({pattern(1),
                   status_message(s, false, Pace::realtime, 1.5),
                   {console_line_json("key=5 pressed")},
                   std::nullopt});
  auto c = open_page();
  ASSERT_TRUE(c);
  // The declarations are evaluated from left to right, so this reads three frames in the order the
  // server must send them: console, glass, status.
  auto console = c->frame(), glass = c->frame(), status = c->frame();
  ASSERT_TRUE(console && glass && status);
  EXPECT_EQ(console->payload, console_message({console_line_json("key=5 pressed")}, 0));
  EXPECT_EQ(glass->opcode, 0x2);
  EXPECT_EQ(glass->payload, glass_message(pattern(1)));
  EXPECT_EQ(status->payload, status_message(s, false, Pace::realtime, 1.5));

  // The messages to be dropped lie between two good ones, which shows that a dropped message does
  // not cost the page its connection.
  c->send_text("key KEY_5 down");
  c->send_text("key KEY_99 down");                                   // no such key: dropped
  c->send_frame(0x2, "key KEY_5 up");                                // binary: dropped
  c->send_text("line " + std::string(kMaxPageMessage + 1000, 'x'));  // too long: dropped
  c->send_frame(0x1, "key KEY_5", false);                            // in two frames
  c->send_frame(0x0, " up");
  // The good message in two frames was sent last, so once it arrives the server has already dealt
  // with those before it.
  auto got = commands(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, PageCommand::Kind::key_down);
  EXPECT_EQ(got[1].kind, PageCommand::Kind::key_up);
  EXPECT_EQ(got[1].key, PhoneKey::KEY_5);

  // The end message must come first and the close frame (opcode 0x8) after it, so the page learns
  // the reason before the connection goes.
  server_.publish({std::nullopt, std::nullopt, {}, end_message("switched off")});
  auto end = c->frame();
  ASSERT_TRUE(end);
  EXPECT_EQ(end->payload, end_message("switched off"));
  auto close = c->frame();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 0x8);
}

// A page that does not read holds the board up in nothing: each publish returns at once, the
// glasses it had no time for are dropped, and the newest one comes when it reads again.
TEST_F(WebServerTest, ASlowPageGetsTheNewestGlassAndNeverHoldsTheBoardUp) {
  // The small receive buffer makes the server's sends back up early while the test is not reading.
  auto slow = open_page(4096);
  ASSERT_TRUE(slow);
  constexpr int kGlasses = 100'000;  // 78 MB of glass, far more than the sockets hold
  // The same thread publishes here and reads below, so a publish that waited for this page would
  // never get to the reading. At 780 bytes a glass, 100,000 of them make the 78 MB.
  for (int i = 1; i <= kGlasses; i++) server_.publish({pattern(i), std::nullopt, {}, std::nullopt});
  server_.publish({std::nullopt, std::nullopt, {}, end_message("done")});
  int glasses = 0;
  std::string last;
  for (;;) {
    // A glass is a binary frame and the end message a text frame, which is how the loop tells them
    // apart. A closed connection or a long silence gives no frame and fails the test.
    auto f = slow->frame();
    ASSERT_TRUE(f);
    if (f->opcode == 0x1) break;  // the end
    glasses++;
    last = f->payload;
  }
  // Fewer glasses than were published shows that some were dropped. The last one before the end
  // must still be the newest, so dropping may not lose the final picture.
  EXPECT_LT(glasses, kGlasses);
  EXPECT_EQ(last, glass_message(pattern(kGlasses)));
}

TEST_F(WebServerTest, ManyPagesEachGetThePhoneAndABrokenOneLeavesTheOthersBe) {
  std::vector<std::unique_ptr<RawClient>> pages;
  for (int i = 0; i < 5; i++) {
    pages.push_back(open_page());
    ASSERT_TRUE(pages.back());
  }
  auto broken = open_page();
  ASSERT_TRUE(broken);
  // 0xf1 is the final-frame bit, the three reserved bits and opcode 1; 0x80 is the mask bit with
  // length 0, and four mask bytes follow. The length is given because the literal holds zero
  // bytes.
  broken->send(std::string("\xf1\x80\0\0\0\0", 6));  // reserved bits set: not a frame
  // Waiting for the close makes sure the server has dropped this page before it publishes to the
  // others.
  EXPECT_TRUE(broken->closed_by_server());

  server_.publish({pattern(3), std::nullopt, {console_note_json("» hello")}, std::nullopt});
  for (auto& p : pages) {
    auto console = p->frame(), glass = p->frame();
    ASSERT_TRUE(console && glass);
    EXPECT_NE(console->payload.find("hello"), std::string::npos);
    EXPECT_EQ(glass->payload, glass_message(pattern(3)));
  }
  for (auto& p : pages) p->send_text("pause");
  // All pages drive the same phone, so their commands arrive together: one from each of the five.
  EXPECT_EQ(commands(5).size(), 5u);
}

// Pages beyond the limit are refused; so are commands beyond a person's pace and beyond what
// the board has yet to take.
TEST(WebServerLimits, PagesBeyondTheLimitAreRefused) {
  Served s(WebServer::Limits{.pages = 2});
  auto first = s.open_page(), second = s.open_page();
  ASSERT_TRUE(first && second);
  // Uses a plain client because open_page returns only nullptr for a refusal and would hide the
  // 503.
  RawClient third(s.server_.port());
  third.send(websocket_upgrade(s.page() + "ws", s.host(), s.origin()));
  auto r = third.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  first.reset();  // a page closed makes room for another
  std::unique_ptr<RawClient> again;
  // The server notices the closed connection in its own time, so a refusal at first is no failure.
  // A hundred tries 50 ms apart allow about five seconds.
  for (int tries = 0; tries < 100 && !again; tries++) {
    again = s.open_page();
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(again);
}

TEST(WebServerLimits, CommandsFasterThanAPersonAreDropped) {
  Served s(WebServer::Limits{.commands_per_second = 20});
  auto page = s.open_page();
  ASSERT_TRUE(page);
  // Sent without a pause, so that nearly all of them come faster than the limit allows.
  for (int i = 0; i < 100; i++) page->send_text("key KEY_1 down");
  auto burst = s.commands(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what else would come
  // At 20 a second, 300 ms would let through about 6 more after the first 20, well under the bound
  // of 40. Without the limit the count could reach 100.
  size_t taken = burst.size() + s.server_.take_commands().size();
  EXPECT_GE(taken, 20u);
  EXPECT_LT(taken, 40u);  // the burst, and a second's pace at most besides
}

TEST(WebServerLimits, CommandsTheBoardHasNotTakenAreBounded) {
  Served s(WebServer::Limits{.commands = 8});
  auto page = s.open_page();
  ASSERT_TRUE(page);
  // Nothing is taken while these are sent, so they pile up: of the 20, 8 are kept and the rest
  // dropped.
  for (int i = 0; i < 20; i++) page->send_text("brown-out");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them read
  EXPECT_EQ(s.server_.take_commands().size(), 8u);
}

TEST(WebAddress, IsLoopbackUnlessAnAddressIsGiven) {
  struct Case {
    std::string text;
    // Empty where the text must be refused.
    std::optional<WebAddress> address;
  };
  // A port alone means loopback, and 0 is accepted as a port. An IPv6 address needs its brackets,
  // because without them its last group and the port look alike; the result holds it without them.
  // 65536 is one more than a port can be, and host names other than localhost are refused.
  const Case cases[] = {
      {"8080", WebAddress{"127.0.0.1", 8080}},
      {"0", WebAddress{"127.0.0.1", 0}},
      {"localhost:8080", WebAddress{"127.0.0.1", 8080}},
      {"127.0.0.1:80", WebAddress{"127.0.0.1", 80}},
      {"0.0.0.0:8080", WebAddress{"0.0.0.0", 8080}},
      {"[::1]:8080", WebAddress{"::1", 8080}},
      {"[::]:8080", WebAddress{"::", 8080}},
      {"", std::nullopt},
      {"http", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"8080 ", std::nullopt},
      {"::1:8080", std::nullopt},
      {"phone.example:8080", std::nullopt},
      {"[::1]8080", std::nullopt},
      {"999.1.1.1:80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parse_web_address(c.text);
    if (!c.address) {
      // A refusal is returned as text in the variant, not thrown.
      EXPECT_TRUE(std::holds_alternative<std::string>(got));
      continue;
    }
    // The message after << is evaluated only when the check fails. The variant then holds the
    // text, so std::get does not throw.
    ASSERT_TRUE(std::holds_alternative<WebAddress>(got)) << std::get<std::string>(got);
    EXPECT_EQ(std::get<WebAddress>(got), *c.address);
  }
  EXPECT_TRUE(is_loopback(std::get<WebAddress>(parse_web_address("8080"))));
  EXPECT_FALSE(is_loopback(WebAddress{"0.0.0.0", 8080}));
}

TEST(WebServerStart, SaysWhyItCannotListen) {
  // Lives to the end of the test, so its port stays in use while the second server tries to listen
  // on it.
  WebServer taken(WebAddress{});
  try {
    WebServer second(WebAddress{"127.0.0.1", taken.port()});
    // Reached only if the constructor did not throw.
    FAIL() << "listened on a port in use";
  } catch (const WebServerError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" +
                                         std::to_string(taken.port()) + ": Address already in use"),
              std::string::npos)
        << e.what();
  }
}

// velmora-emu with a port in use or an address it cannot listen on: a bad command line.
TEST(WebServerStart, VelmoraEmuExitsWithTwoWhenItCannotListen) {
  WebServer taken(WebAddress{});
  // The second address is from a range reserved for documentation, which a host does not normally
  // have, so listening on it fails even with port 0.
  for (const std::string& where : {std::to_string(taken.port()), std::string("192.0.2.1:0")}) {
    SCOPED_TRACE(where);
    // popen reads only standard output, so standard error is sent there too and the message is
    // caught on either.
    std::string cmd = emu_program() + " --web " + where + " --for 1s " + firmware_image() + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose returns a wait status, not the exit code: WEXITSTATUS means something only once
    // WIFEXITED has shown that the program was not ended by a signal.
    int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find("velmora-emu: --web: cannot listen on "), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace velmora::emu::test
