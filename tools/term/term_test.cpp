// velmora-term against a scripted phone on the other end of a socket pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/system/program.h"
#include "tools/term/child_board.h"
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
  // Makes a single read, which blocks when nothing was sent, so call it only after a frame has
  // gone out.
  std::vector<uint8_t> read_phone_side() {
    std::vector<uint8_t> out(1024);
    ssize_t n = read(phone, out.data(), out.size());
    out.resize(n > 0 ? size_t(n) : 0);
    return out;
  }
};

// The phone escapes every byte between the flags.
std::vector<uint8_t> phone_frame(uint8_t dlci, const std::string& payload) {
  // The host's own frames, by contrast, carry channel and control byte plain unless they need
  // escaping, as the expected bytes further down show.
  return emu::encode_frame(dlci, std::vector<uint8_t>(payload.begin(), payload.end()),
                           emu::HeaderEscaping::Everything);
}

// "second" has no newline, so it is held back until flush() and then printed with one added.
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

// The sequences that set the title and clear the screen come out as visible text, with the escape
// byte spelled \x1b. The colour sequences pass through unchanged.
TEST(Term, ConsoleTextCannotTakeTheTerminalOver) {
  Line line;
  std::ostringstream out;
  Session s(line.host, out, {});
  auto wire = phone_frame(10, "\x1b]0;retitled\x07\x1b[2Jcleared \x1b[34;1mblue\x1b[0m\n");
  s.received(wire.data(), wire.size());
  EXPECT_EQ(out.str(), "\\x1b]0;retitled\\x07\\x1b[2Jcleared \x1b[34;1mblue\x1b[0m\n");
}

TEST(Term, OtherChannelsAreShownAsHexDumps) {
  Line line;
  std::ostringstream out;
  Session s(line.host, out, {});
  auto wire = emu::encode_frame(5, std::vector<uint8_t>{0x01, 0xFF, 0x7E, 'a'},
                                emu::HeaderEscaping::Everything);
  s.received(wire.data(), wire.size());
  // Four bytes of a row of sixteen leave twelve columns of three blanks. 0x7E is printable and
  // shows as ~, while 01 and ff become dots.
  EXPECT_EQ(out.str(), "[5] 0000  01 ff 7e 61" + std::string(12 * 3, ' ') + "  |..~a|\n");
}

TEST(Term, TypedLinesGoOutAsFramesOnTheChosenChannel) {
  using T = Session::Typed;
  struct Case {
    Session::Options opts;
    std::string typed;
    T sent;
    std::vector<uint8_t> wire;
  };
  // The largest frame allowed: flag, channel, control byte, 255 payload bytes and the closing flag
  // make 259 bytes, well within one read_phone_side().
  std::vector<uint8_t> longest = {0x7E, 0x0A, 0x03};
  longest.insert(longest.end(), 255, 'a');
  longest.push_back(0x7E);
  // 768 characters that decode to 256 bytes, one more than a frame carries.
  std::string hex_256;
  for (int i = 0; i < 256; i++) hex_256 += "41 ";
  // The options in braces are channel, hex_input and raw, in the order they are declared. An
  // escaped byte goes out as 0x7D followed by the byte XOR 0x20, so 00 7d 7e becomes 7D 20, 7D 5D,
  // 7D 5E.
  const Case cases[] = {
      {{}, "abc", T::Sent, {0x7E, 0x0A, 0x03, 'a', 'b', 'c', 0x7E}},
      {{5, true, false},
       "00 7d 7e",
       T::Sent,
       {0x7E, 0x05, 0x03, 0x7D, 0x20, 0x7D, 0x5D, 0x7D, 0x5E, 0x7E}},
      {{5, true, false}, "0g", T::NotHex, {}},
      {{5, true, false}, "012", T::NotHex, {}},
      {{128, false, false}, "", T::Sent, {0x7E, 0x80, 0x03, 0x7E}},
      {{}, std::string(255, 'a'), T::Sent, longest},
      // The phone drops a frame of more than 255 bytes without a word: not sent.
      {{}, std::string(256, 'a'), T::TooLong, {}},
      {{5, true, false}, hex_256, T::TooLong, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 20));
    Line line;
    std::ostringstream out;
    Session s(line.host, out, c.opts);
    EXPECT_EQ(s.send_line(c.typed), c.sent);
    // Nothing was written for a refused line, and reading the phone side would block.
    if (c.sent != T::Sent) continue;
    EXPECT_EQ(line.read_phone_side(), c.wire);
  }
}

TEST(Term, TheLogHasEveryFrameBothWaysALineEach) {
  Line line;
  std::ostringstream out, log;
  Session::Options opts;
  opts.log = &log;
  opts.shown.reset();  // what is shown does not limit what is logged
  Session s(line.host, out, opts);
  auto a = phone_frame(10, "Hi \"there\"\n");
  auto b =
      emu::encode_frame(5, std::vector<uint8_t>{0x01, 0x7E, '\\'}, emu::HeaderEscaping::Everything);
  a.insert(a.end(), b.begin(), b.end());
  s.received(a.data(), a.size());
  ASSERT_TRUE(s.send_frame(128, {0x00, 'x'}));
  EXPECT_EQ(out.str(), "");

  std::istringstream lines(log.str());
  // The len field counts payload bytes before escaping: the first text is 11 bytes although its
  // escaped form is longer. 0x7E is printable and is logged as a plain ~.
  const std::string tails[] = {R"(rx ch=10 len=11 "Hi \"there\"\n")", R"(rx ch=5 len=3 "\x01~\\")",
                               R"(tx ch=128 len=2 "\x00x")"};
  // The time differs from run to run, so only its form is checked and the rest of the line is
  // compared.
  std::regex time_first(R"( *[0-9]+\.[0-9]{6} (.*))");
  for (const auto& tail : tails) {
    std::string l;
    ASSERT_TRUE(std::getline(lines, l)) << log.str();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, time_first)) << l;
    EXPECT_EQ(m[1], tail);
  }
  // A fourth line would mean that something was logged twice or that a payload broke a line in
  // two.
  std::string rest;
  EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

// Frames on 10, 5 and 6 arrive together and only the one on 5 is printed.
TEST(Term, OnlyTheChosenChannelsAreShown) {
  Line line;
  std::ostringstream out;
  Session::Options opts;
  opts.shown = *parse_channels("5");
  Session s(line.host, out, opts);
  auto wire = phone_frame(10, "console\n");
  for (auto more : {phone_frame(5, "A"), phone_frame(6, "B")})
    wire.insert(wire.end(), more.begin(), more.end());
  s.received(wire.data(), wire.size());
  EXPECT_EQ(out.str(), "[5] 0000  41" + std::string(15 * 3, ' ') + "  |A|\n");
  EXPECT_TRUE(s.console_shows("console")) << "hidden console text is still watched";
}

TEST(Term, ChannelListsAreNumbersAndRanges) {
  struct Case {
    std::string text;
    std::vector<unsigned> in;
    size_t count;  // 0: refused
  };
  // The count catches channels set by mistake, which the listed members alone would not: "0-9,128"
  // must give ten plus one.
  const Case cases[] = {
      {"10", {10}, 1},
      {"5,10,128", {5, 10, 128}, 3},
      {"0-9,128", {0, 9, 128}, 11},
      {"all", {0, 255}, 256},
      {"255", {255}, 1},
  };
  for (const auto& c : cases) {
    auto set = parse_channels(c.text);
    ASSERT_TRUE(set) << c.text;
    EXPECT_EQ(set->count(), c.count) << c.text;
    for (unsigned ch : c.in) EXPECT_TRUE(set->test(ch)) << c.text << " " << ch;
  }
  EXPECT_EQ(parse_channels("none")->count(), 0u);
  // The refusals cover an empty text or item, a value above 255, a range that runs backwards or
  // lacks one end, and characters that are not digits, a trailing blank among them.
  for (const char* bad : {"", "256", "9-5", "1,,2", "x", "1-", "-3", "10 "})
    EXPECT_FALSE(parse_channels(bad)) << "'" << bad << "'";
}

// The text looked for is split between two frames. The match takes the newline with it, so exactly
// "ok\n" remains.
TEST(Term, ConsoleTextIsMatchedAcrossFramesAndUsedUp) {
  Line line;
  std::ostringstream out;
  Session s(line.host, out, {});
  auto wire = phone_frame(10, "entering int");
  auto more = phone_frame(10, "errupt loop\nok\n");
  wire.insert(wire.end(), more.begin(), more.end());
  s.received(wire.data(), wire.size());
  EXPECT_TRUE(s.console_shows("entering interrupt loop\n"));
  EXPECT_FALSE(s.console_shows("entering")) << "a match uses the text up";
  EXPECT_EQ(s.console_unmatched(), "ok\n");
}

TEST(Term, ParseHexAcceptsSeparatorsAndRejectsHalfBytes) {
  EXPECT_EQ(parse_hex("01ff 7E,00:10"), (std::vector<uint8_t>{0x01, 0xFF, 0x7E, 0x00, 0x10}));
  EXPECT_EQ(parse_hex(""), std::vector<uint8_t>{});
  // The blank falls between the two digits of a byte, which is refused rather than read as 00 01.
  EXPECT_FALSE(parse_hex("0 1"));
  EXPECT_FALSE(parse_hex("xyz"));
}

// A phone that echoes channel-128 frames, optionally spoiling one.
void echo_phone(int fd, unsigned frames, int spoil_index) {
  // This decoder keeps its frames, unlike the one in Session, and `seen` is the index of the next
  // to answer.
  emu::FrameDecoder dec;
  uint8_t b;
  size_t seen = 0;
  // Stops after the agreed number of frames, so that the test can join the thread while the line
  // is still open.
  while (seen < frames && read(fd, &b, 1) == 1) {
    dec.feed(b);
    while (seen < dec.frames().size()) {
      auto payload = dec.frames()[seen].payload;
      // Flips one bit of the first byte: 0x00, as the echo test sends it, comes back as 0x01.
      if (int(seen) == spoil_index) payload[0] ^= 1;
      auto wire = emu::encode_frame(128, payload, emu::HeaderEscaping::Everything);
      ASSERT_EQ(write(fd, wire.data(), wire.size()), ssize_t(wire.size()));
      seen++;
    }
  }
}

TEST(Term, EchoTestPassesOnlyWhenEveryFrameComesBackIntact) {
  // With -1 no index matches and all frames come back whole; with 2 the third one is spoiled.
  for (int spoil : {-1, 2}) {
    Line line;
    std::ostringstream out;
    Session s(line.host, out, {});
    // The phone expects the same 5 frames that run_echo_test() sends, so both sides finish
    // together.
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

// Nobody reads the phone's end. The two small frames fit in the socket's buffer, so sending
// succeeds and each one then waits out its 50 ms.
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
  // Status 2 is a command line that cannot be right, 1 a failure met while running, and 0 the
  // help. The channel is tried in three spellings, as separate word, after '=' and joined to -c,
  // and each must be refused the same way.
  const Case cases[] = {
      {"", 2, "no LINE given"},
      {"--bogus x", 2, "unknown option '--bogus'"},
      {"--channel 200 x", 2, "bad channel '200'"},
      {"--channel=300 x", 2, "bad channel '300'"},
      {"-c400 x", 2, "bad channel '400'"},
      {"--send 5 x", 2, "expected N:PAYLOAD, got '5'"},
      {"x y", 2, "more than one LINE"},
      {"--emu a.elf x", 2, "give a LINE or --emu IMAGE, not both"},
      {"--timeout 3 x", 2, "--timeout goes with --expect"},
      {"--expect a --for 3 x", 2, "--expect ends the run by itself"},
      {"--channels 300 x", 2, "--channels: not a list of channels: '300'"},
      {"--log /nonexistent/dir/log x", 1, "/nonexistent/dir/log: cannot write"},
      {"--emu /nonexistent/velmora.elf", 1, "the virtual board ended before it listened"},
      {"--help", 0, "-S,--send-hex N:HEX"},
      {"unix:/nonexistent/velmora.sock", 1, "unix:/nonexistent/velmora.sock: No such file"},
      {"tcp:127.0.0.1:99999", 2, "tcp:127.0.0.1:99999: not a port number (1..65535): '99999'"},
      {"tcp:127.0.0.1:0", 2, "tcp:127.0.0.1:0: not a port number (1..65535): '0'"},
      {"tcp:127.0.0.1:-1", 2, "tcp:127.0.0.1:-1: not a port number (1..65535): '-1'"},
      {"tcp:127.0.0.1:http", 2, "tcp:127.0.0.1:http: not a port number (1..65535): 'http'"},
      {"tcp:127.0.0.1:", 2, "tcp:127.0.0.1:: expected tcp:HOST:PORT"},
      {"--for= 3 x", 2, "--for=: no value after the '='"},
      {"/nonexistent-tty", 1, "/nonexistent-tty: No such file"},
  };
  for (const auto& c : cases) {
    // The messages go to stderr, which popen() does not capture, so it is joined to stdout.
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

// A status of -1 means the program could not be started at all.
struct TermRun {
  int status;
  std::string out;  // stdout and stderr
};

TermRun run_term(const std::string& args) {
  // With /dev/null as input the program meets the end of typed text at once and cannot take input
  // from the terminal the tests run in.
  std::string cmd = std::string(VELMORA_TERM_BIN) + " " + args + " </dev/null 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {-1, "popen failed"};
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) text += buf;
  int rc = pclose(p);
  return {WEXITSTATUS(rc), text};
}

// Start of the arguments for tests that let the program run its own board; they append their
// options to it.
const std::string kBoard = std::string("--emu ") + VELMORA_FIRMWARE_ELF;

// The inner scope ends the board, whose destructor has to stop the child. pid and fd are declared
// outside so that both can be looked at afterwards.
TEST(TermOnTheVirtualBoard, TheChildBoardEndsWithTheSession) {
  pid_t pid;
  int fd;
  {
    ChildBoard board(find_emulator(), VELMORA_FIRMWARE_ELF, {});
    fd = board.connect(30000);
    pid = board.pid();
    ASSERT_EQ(kill(pid, 0), 0) << "running while the session lasts";
  }
  // Signal 0 only asks whether the process exists. ESRCH also shows that the child was waited for,
  // since a zombie would still be found.
  EXPECT_EQ(kill(pid, 0), -1) << "velmora-emu " << pid << " still there";
  EXPECT_EQ(errno, ESRCH);
  uint8_t buf[4096];
  ssize_t n;
  // Reads away the output sent before the end, so that the last result shows how the line closed.
  while ((n = read(fd, buf, sizeof buf)) > 0) {
  }
  // Closed: at its end, or reset when the board ended before it took the connection.
  EXPECT_TRUE(n == 0 || (n == -1 && errno == ECONNRESET)) << "the line: " << strerror(errno);
  close(fd);
}

// The frame stands between the two texts, so it is sent only after the firmware has reached its
// loop. The second text quotes its payload and so proves that it arrived.
TEST(TermOnTheVirtualBoard, ExpectSucceedsWhenTheConsoleShowsEachTextInTurn) {
  TermRun r = run_term(kBoard +
                       " --expect 'entering interrupt loop' -s 10:abc"
                       " --expect \"Message on console DLCI: 'abc'\" --timeout 60");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Velmora Hello World"), std::string::npos) << r.out;
}

// The console is hidden, so its text can reach the output only through the failure report. The
// greeting comes before the first match and must therefore be missing there.
TEST(TermOnTheVirtualBoard, ExpectFailsAtItsTimeOutAndShowsWhatItSaw) {
  TermRun r = run_term(kBoard +
                       " --channels none --expect 'entering interrupt loop'"
                       " --expect 'never printed' --timeout 2");
  EXPECT_EQ(r.status, 1) << r.out;
  auto said = r.out.find("velmora-term: 'never printed' not seen within 2 s; the console showed");
  ASSERT_NE(said, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Velmora Hello World"), std::string::npos)
      << "the text before the first match is used up\n"
      << r.out;
}

TEST(TermOnTheVirtualBoard, TheLogReadsBackAsTheSessionWent) {
  // mkdtemp() writes the chosen name over the X's, so this has to be an array that can be changed.
  char dir[] = "/tmp/velmora-term-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string log = std::string(dir) + "/session.log";
  TermRun r = run_term(kBoard + " --log " + log +
                       " --expect 'entering interrupt loop' -S 5:01ff"
                       " --expect 'l1a_l23_rx_cb: 01 ff' --timeout 60");
  ASSERT_EQ(r.status, 0) << r.out;

  std::ifstream in(log);
  std::regex entry(R"re( *([0-9]+\.[0-9]{6}) (rx|tx) ch=([0-9]+) len=([0-9]+) "(.*)")re");
  std::string line, console;
  // Times in the log may repeat but must not go back.
  double last = 0;
  std::vector<std::string> order;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
    double t = std::stod(m[1]);
    EXPECT_GE(t, last) << line;
    last = t;
    // Console text may be cut at any point between frames, so the payloads are joined before
    // searching. They are still in escaped form, which is why the raw strings below look for a
    // backslash and an n.
    if (m[2] == "rx" && m[3] == "10") console += m[5];
    // Collects everything but console output, so the first entry has to be the frame sent by -S.
    if (m[2] == "tx" || m[3] != "10")
      order.push_back(std::string(m[2]) + " " + std::string(m[3]) + " " + std::string(m[5]));
  }
  EXPECT_NE(console.find(R"(Velmora Hello World)"), std::string::npos) << console;
  EXPECT_NE(console.find(R"(entering interrupt loop\n)"), std::string::npos) << console;
  ASSERT_GE(order.size(), 1u);
  EXPECT_EQ(order.front(), R"(tx 5 \x01\xff)");
  unlink(log.c_str());
  rmdir(dir);
}

// /dev/full opens normally but fails each write with "No space left on device", so the failure
// shows only once a frame is logged. The status has to be 1 whether or not the awaited text was
// seen by then.
TEST(TermOnTheVirtualBoard, ALogThatCannotBeWrittenIsSaidAndTheStatusIsOne) {
  TermRun r = run_term(kBoard +
                       " --log /dev/full --channels none"
                       " --expect 'entering interrupt loop' --timeout 60");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("velmora-term: /dev/full: cannot write: No space left on device; the log "
                       "is not whole"),
            std::string::npos)
      << r.out;
}

// A typed line longer than a frame carries is refused with a word, and the session goes on:
// the phone gets the next line.
TEST(Term, ATypedLineTooLongForAFrameIsRefusedAndTheNextGoesOut) {
  char dir[] = "/tmp/velmora-term-test-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/phone.sock";
  // Bound and listening before the program starts, so its connection is accepted at the first try.
  int phone_listen = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(phone_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(phone_listen, 1), 0);
  int typed[2];
  ASSERT_EQ(pipe(typed), 0);
  // --for 30 bounds the run should the signal at the end not arrive. The read end of the pipe
  // becomes the program's standard input.
  emu::test::Program term({VELMORA_TERM_BIN, "--for", "30", "unix:" + path},
                          emu::test::Program::Options{.input_fd = typed[0]});
  int phone = ::accept(phone_listen, nullptr, nullptr);
  ASSERT_GE(phone, 0);
  // Both lines go in with one write, so they can reach the program in a single read; refusing the
  // first must not lose the second.
  const std::string lines = std::string(300, 'x') + "\nshort\n";
  ASSERT_EQ(::write(typed[1], lines.data(), lines.size()), ssize_t(lines.size()));
  std::vector<uint8_t> got;
  const std::vector<uint8_t> short_frame = {0x7E, 0x0A, 0x03, 's', 'h', 'o', 'r', 't', 0x7E};
  // Up to 100 waits of 100 ms, about ten seconds, and it stops once the 9 bytes of the short frame
  // are there. Had the long line been sent, its bytes would come first and the comparison would
  // fail.
  for (int i = 0; i < 100 && got.size() < short_frame.size(); i++) {
    pollfd p{phone, POLLIN, 100};
    if (::poll(&p, 1, 100) <= 0) continue;
    uint8_t buf[512];
    ssize_t n = ::read(phone, buf, sizeof buf);
    if (n <= 0) break;
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, short_frame) << "only the short line goes out";
  EXPECT_TRUE(
      term.wait_for("velmora-term: a frame carries at most 255 payload bytes; this line "
                    "has 300: not sent",
                    std::chrono::seconds(10)))
      << term.output();
  // Sent after the refusal was seen, by which time the program has its handler in place. It then
  // leaves its loop in the normal way and ends with status 0, not killed by the signal.
  term.signal(SIGTERM);
  EXPECT_EQ(term.wait(std::chrono::seconds(30)).status, 0) << term.output();
  ::close(phone);
  ::close(phone_listen);
  ::close(typed[0]);
  ::close(typed[1]);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velmora::term
