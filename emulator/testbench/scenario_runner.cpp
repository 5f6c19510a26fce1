// emulator/testbench/scenario_runner.cpp
#include "emulator/testbench/scenario_runner.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velmora::emu {

// Runs scenarios on emulated boards and gathers a verdict for each. run plays one script on a
// fresh Board in the calling process. run_all forks a child for each scenario; the child calls
// run, writes the serialized result to a pipe and exits, while the parent polls the pipes,
// collects bytes until end of file, reaps the child and deserializes them. A child that leaves no
// readable result gets one made by died.
ScenarioResult ScenarioRunner::run(const Scenario& s) const {
  auto wall0 = std::chrono::steady_clock::now();
  ScenarioResult r;
  r.path = s.path;
  r.seed = board_.fault_seed;
  try {
    // A scenario that starts from a snapshot runs on a board made as the snapshot's was, with
    // this run's seed and faults.
    BoardOptions opts = board_;
    if (const StateFile* snap = s.script.starts_from()) {
      // Replaces the options as a whole, so the values kept from board_ must be assigned after it.
      opts = Board::options_of(*snap);
      opts.machine = board_.machine;
      opts.fault_seed = board_.fault_seed;
      opts.faults = board_.faults;
    }
    opts.output_kept = 0;  // a scenario judges the console and the frames from their first byte
    Board board(image_, opts);
    ScriptPlayer player(board, s.script, ScriptPlayer::Options{opts_.screenshot_scale});
    // The limit is in virtual time. Each pass offers the player only what is left of it, and the
    // loop ends early when the script finishes or the board stops.
    while (!player.finished() && !board.stopped() && board.now() < opts_.limit)
      player.advance(opts_.limit - board.now());
    Judgement j = player.judgement();
    r.verdict = j.verdict;
    r.message = j.message;
    r.outcomes = std::move(j.outcomes);
    r.console = board.console_text();
    if (r.verdict == Verdict::fault) r.fault_report = board.stop_report().text();
    r.strikes = board.faults().strikes();
    r.virtual_time = board.now();
  } catch (const std::exception& e) {
    // An event the board could not carry out (a picture that cannot be written, ...).
    r.verdict = Verdict::failed;
    r.message = e.what();
  }
  r.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  return r;
}

namespace {

// Length-prefixed fields: "<bytes> <text>" one after the other.
class Writer {
 public:
  Writer& operator<<(const std::string& s) {
    // The length in front lets a field hold spaces and newlines without escaping: "hello" and then
    // 42 are written as "5 hello2 42".
    out_ += std::to_string(s.size()) + ' ' + s;
    return *this;
  }
  Writer& operator<<(uint64_t v) { return *this << std::to_string(v); }
  std::string str() && { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& s) : s_(s) {}
  std::string text() {
    size_t space = s_.find(' ', pos_);
    if (space == std::string::npos) throw std::runtime_error("a result cut short");
    size_t n = std::stoull(s_.substr(pos_, space - pos_));
    // Bytes that end inside a field throw here, and run_all then treats the child as having died
    // without a result.
    if (space + 1 + n > s_.size()) throw std::runtime_error("a result cut short");
    std::string out = s_.substr(space + 1, n);
    pos_ = space + 1 + n;
    return out;
  }
  uint64_t number() { return std::stoull(text()); }

 private:
  // A reference, not a copy: the string must outlive the Reader.
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

std::string serialize(const ScenarioResult& r) {
  Writer w;
  // Nothing in the bytes names a field, so deserialize must read the same fields in the same
  // order. Each list is preceded by its count.
  w << r.path << uint64_t(r.verdict) << r.message << r.console << r.fault_report << r.seed
    << uint64_t(r.virtual_time) << std::to_string(r.wall_seconds) << uint64_t(r.outcomes.size());
  for (const Outcome& o : r.outcomes)
    w << uint64_t(o.state) << o.where << o.what << o.message << uint64_t(o.decided);
  w << uint64_t(r.strikes.size());
  for (const Strike& s : r.strikes) w << uint64_t(s.kind) << uint64_t(s.at) << s.what;
  return std::move(w).str();
}

ScenarioResult deserialize(const std::string& bytes) {
  Reader in(bytes);
  ScenarioResult r;
  r.path = in.text();
  r.verdict = Verdict(in.number());
  r.message = in.text();
  r.console = in.text();
  r.fault_report = in.text();
  r.seed = in.number();
  r.virtual_time = in.number();
  r.wall_seconds = std::stod(in.text());
  for (uint64_t n = in.number(); n > 0; n--) {
    Outcome o;
    o.state = Outcome::State(in.number());
    o.where = in.text();
    o.what = in.text();
    o.message = in.text();
    o.decided = in.number();
    r.outcomes.push_back(std::move(o));
  }
  for (uint64_t n = in.number(); n > 0; n--) {
    Strike s{FaultKind(in.number()), 0, {}};
    s.at = in.number();
    s.what = in.text();
    r.strikes.push_back(std::move(s));
  }
  return r;
}

namespace {

struct Child {
  size_t index;
  pid_t pid;
  int fd;
  std::string bytes;
  std::chrono::steady_clock::time_point started;
};

void write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    // Gives up without a report; the parent then finds the result cut short.
    if (n <= 0) return;
    off += size_t(n);
  }
}

// What a scenario whose process died without a result comes to.
ScenarioResult died(const std::string& path, int status, double wall) {
  ScenarioResult r;
  r.path = path;
  r.verdict = Verdict::fault;
  r.wall_seconds = wall;
  r.message = WIFSIGNALED(status)
                  ? std::string("the scenario's process died of ") + strsignal(WTERMSIG(status))
                  : "the scenario's process ended with status " +
                        std::to_string(WEXITSTATUS(status)) + " and no result";
  r.fault_report = r.message;
  return r;
}

}  // namespace

std::vector<ScenarioResult> ScenarioRunner::run_all(
    const std::vector<Scenario>& scenarios, unsigned jobs,
    const std::function<void(const ScenarioResult&)>& done) const {
  std::vector<ScenarioResult> results(scenarios.size());
  std::vector<Child> running;
  size_t next = 0;
  // With zero jobs no child would ever start, and poll, given no descriptors and no timeout, would
  // wait forever.
  if (jobs == 0) jobs = 1;
  while (next < scenarios.size() || !running.empty()) {
    while (next < scenarios.size() && running.size() < jobs) {
      int fds[2];
      if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
      // Output still buffered at the fork would be copied into the child, which could then write
      // it a second time.
      std::fflush(nullptr);
      pid_t pid = fork();
      if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
      if (pid == 0) {
        ::close(fds[0]);
        write_all(fds[1], serialize(run(scenarios[next])));
        ::close(fds[1]);
        // Leaves without running the exit handlers and static destructors the child inherited from
        // the parent.
        _exit(0);
      }
      ::close(fds[1]);
      // The parent's write end is closed by now, before the next fork. A later child would
      // otherwise inherit it and hold off end of file on this pipe.
      running.push_back({next++, pid, fds[0], {}, std::chrono::steady_clock::now()});
    }
    std::vector<pollfd> polls;
    for (const Child& c : running) polls.push_back({c.fd, POLLIN, 0});
    // After an interrupted poll the revents are still the zeros set above, so the loop below skips
    // every child and the poll is made again.
    if (poll(polls.data(), polls.size(), -1) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    // Goes from the back so that an erase moves only entries already visited, and polls[i] still
    // belongs to running[i].
    for (size_t i = running.size(); i-- > 0;) {
      if (!(polls[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      Child& c = running[i];
      char buf[65536];
      ssize_t n = ::read(c.fd, buf, sizeof buf);
      // Draining pipes while children run matters: a result larger than the pipe's buffer would
      // otherwise block its writer. End of file, or an error other than EINTR, falls through to
      // reaping.
      if (n > 0) {
        c.bytes.append(buf, size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ::close(c.fd);
      int status = 0;
      while (waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
      }
      double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - c.started).count();
      ScenarioResult r;
      try {
        // Exit status 0 is not enough: bytes that do not parse throw, and the handler below
        // replaces the result as well.
        r = WIFEXITED(status) && WEXITSTATUS(status) == 0
                ? deserialize(c.bytes)
                : died(scenarios[c.index].path, status, wall);
      } catch (const std::exception&) {
        r = died(scenarios[c.index].path, status, wall);
      }
      // Stored by scenario index, so the returned order is that of the scenarios although done is
      // called in the order they end.
      results[c.index] = r;
      done(results[c.index]);
      // c refers into running and must not be used after this.
      running.erase(running.begin() + std::ptrdiff_t(i));
    }
  }
  return results;
}

std::vector<std::string> strike_summary(const std::vector<Strike>& strikes, size_t cycles_shown) {
  // The map orders the lines by the kind's numeric value; within a kind the cycles keep the order
  // of the strikes.
  std::map<unsigned, std::vector<Cycles>> by_kind;
  for (const Strike& s : strikes) by_kind[unsigned(s.kind)].push_back(s.at);
  std::vector<std::string> out;
  for (const auto& [kind, at] : by_kind) {
    std::string line = std::string(fault_name(FaultKind(kind))) + ": " + std::to_string(at.size()) +
                       (at.size() == 1 ? " strike at cycle " : " strikes at cycles ");
    for (size_t i = 0; i < at.size() && i < cycles_shown; i++)
      line += (i ? ", " : "") + std::to_string(at[i]);
    // Three strikes with cycles_shown 2 read "3 strikes at cycles 123, 456, and 1 more".
    if (at.size() > cycles_shown)
      line += ", and " + std::to_string(at.size() - cycles_shown) + " more";
    out.push_back(line);
  }
  return out;
}

unsigned ScenarioRunner::default_jobs() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return unsigned(CPU_COUNT(&set));
  // hardware_concurrency may return 0 when the count is unknown, hence the minimum of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velmora::emu
