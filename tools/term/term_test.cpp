// velmora-term against a scripted phone on the other end of a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "tools/term/session.h"

namespace velmora::term {
namespace {

struct Line {
  int host = -1, phone = -1;
  Line() {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    host = sv[0];
    phone = sv[1];
  }
  ~Line() {
    if (host >= 0) close(host);
    if (phone >= 0) close(phone);
  }
  std::vector<uint8_t> read_phone_side() {
    std::vector<uint8_t> out(1024);
    ssize_t n = read(phone, out.data(), out.size());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }
};

// The phone escapes every byte between the flags.
std::vector<uint8_t> phone_frame(uint8_t dlci, const std::string& payload) {
  return emu::encode_frame(dlci, std::vector<uint8_t>(payload.begin(), payload.end()),
                           emu::HeaderEscaping::Everything);
}

TEST(Term, ConsoleFramesBecomeLinesEvenWhenSplitAcrossFramesAndReads) {
  Line line;
  std::ostringstream out;
  Session s(line.host, out, {});
  std::vector<uint8_t> wire = phone_frame(10, "Hello ");
  auto more = phone_frame(10, "World\nsecond");
  wire.insert(wire.end(), more.begin(), more.end());
  for (uint8_t b : wire) s.received(&b, 1);  // byte by byte, as a slow line delivers them
  EXPECT_EQ(out.str(), "Hello World\n");
  s.flush();
  EXPECT_EQ(out.str(), "Hello World\nsecond\n");
}

TEST(Term, OtherChannelsAreShownAsHexDumps) {
  Line line;
  std::ostringstream out;
  Session s(line.host, out, {});
  auto wire = emu::encode_frame(5, std::vector<uint8_t>{0x01, 0xFF, 0x7E, 'a'},
                                emu::HeaderEscaping::Everything);
  s.received(wire.data(), wire.size());
  EXPECT_EQ(out.str(), "[5] 0000  01 ff 7e 61" + std::string(12 * 3, ' ') + "  |..~a|\n");
}

TEST(Term, TypedLinesGoOutAsFramesOnTheChosenChannel) {
  struct Case {
    Session::Options opts;
    std::string typed;
    bool ok;
    std::vector<uint8_t> wire;
  };
  const Case cases[] = {
      {{}, "abc", true, {0x7E, 0x0A, 0x03, 'a', 'b', 'c', 0x7E}},
      {{5, true, false},
       "00 7d 7e",
       true,
       {0x7E, 0x05, 0x03, 0x7D, 0x20, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}},
      {{5, true, false}, "0g", false, {}},
      {{5, true, false}, "012", false, {}},
      {{128, false, false}, "", true, {0x7E, 0x80, 0x03, 0x7E}},
  };
  for (const auto& c : cases) {
    Line line;
    std::ostringstream out;
    Session s(line.host, out, c.opts);
    EXPECT_EQ(s.send_line(c.typed), c.ok) << c.typed;
    if (!c.ok) continue;
    EXPECT_EQ(line.read_phone_side(), c.wire) << c.typed;
  }
}

TEST(Term, ParseHexAcceptsSeparatorsAndRejectsHalfBytes) {
  EXPECT_EQ(parse_hex("01ff 7E,00:10"), (std::vector<uint8_t>{0x01, 0xFF, 0x7E, 0x00, 0x10}));
  EXPECT_EQ(parse_hex(""), std::vector<uint8_t>{});
  EXPECT_FALSE(parse_hex("0 1"));
  EXPECT_FALSE(parse_hex("xyz"));
}

// A phone that echoes channel-128 frames, optionally spoiling one.
void echo_phone(int fd, unsigned frames, int spoil_index) {
  emu::FrameDecoder dec;
  uint8_t b;
  size_t seen = 0;
  while (seen < frames && read(fd, &b, 1) == 1) {
    dec.feed(b);
    while (seen < dec.frames().size()) {
      auto payload = dec.frames()[seen].payload;
      if (int(seen) == spoil_index) payload[0] ^= 1;
      auto wire = emu::encode_frame(128, payload, emu::HeaderEscaping::Everything);
      ASSERT_EQ(write(fd, wire.data(), wire.size()), ssize_t(wire.size()));
      seen++;
    }
  }
}

TEST(Term, EchoTestPassesOnlyWhenEveryFrameComesBackIntact) {
  for (int spoil : {-1, 2}) {
    Line line;
    std::ostringstream out;
    Session s(line.host, out, {});
    std::thread phone(echo_phone, line.phone, 5, spoil);
    bool ok = run_echo_test(line.host, s, 5, 40, 2000, out);
    phone.join();
    EXPECT_EQ(ok, spoil < 0) << out.str();
    EXPECT_NE(out.str().find(spoil < 0 ? "5 of 5 frames of 40 bytes came back intact"
                                       : "4 of 5 frames of 40 bytes came back intact, 1 corrupted"),
              std::string::npos)
        << out.str();
  }
}

TEST(Term, EchoTestCountsFramesThatNeverComeBack) {
  Line line;
  std::ostringstream out;
  Session s(line.host, out, {});
  EXPECT_FALSE(run_echo_test(line.host, s, 2, 8, 50, out));
  EXPECT_NE(out.str().find("0 of 2 frames of 8 bytes came back intact, 2 lost"), std::string::npos);
}

TEST(Term, TheProgramExplainsBadUse) {
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"", 2, "no LINE given"},
      {"--bogus x", 2, "unknown option '--bogus'"},
      {"--channel 200 x", 2, "bad channel '200'"},
      {"--channel=300 x", 2, "bad channel '300'"},
      {"-c400 x", 2, "bad channel '400'"},
      {"--send 5 x", 2, "expected N:PAYLOAD, got '5'"},
      {"x y", 2, "more than one LINE"},
      {"--help", 0, "-S,--send-hex N:HEX"},
      {"unix:/nonexistent/velmora.sock", 1, "unix:/nonexistent/velmora.sock: No such file"},
      {"/nonexistent-tty", 1, "/nonexistent-tty: No such file"},
  };
  for (const auto& c : cases) {
    std::string cmd = std::string(VELMORA_TERM_BIN) + " " + c.args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) text += buf;
    int rc = pclose(p);
    EXPECT_EQ(WEXITSTATUS(rc), c.status) << c.args << ": " << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << c.args << ": " << text;
  }
}

}  // namespace
}  // namespace velmora::term
