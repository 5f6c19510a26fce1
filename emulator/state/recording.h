// emulator/state/recording.h: record and replay. A recording is where a session started (the
// board at power-on, or a snapshot of it, embedded) and every input that reached the board
// from outside (Board::apply), each with the cycle and the instruction count at which it came,
// between two runs. The board is deterministic, so a replay that gives each input back at the
// same point of the run loop gives the same bytes at the same cycles.
//
// A recording also keeps, at each input and at marks in between, a digest of everything the
// phone has sent on both UARTs since the start: a replay checks it there and stops with the
// cycle where the run no longer fits the recording.
//
// File (.rec): a StateFile of kind Recording (state_file.h) with the sections "options" (the
// board's make), "start" (an embedded snapshot, or nothing for power-on) and "inputs".
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/board.h"
#include "emulator/state/state_file.h"

namespace velmora::emu {

struct RecordedInput {
  enum class Kind : uint8_t { input, mark, end };
  Kind kind = Kind::input;
  Cycles cycle = 0;
  uint64_t instructions = 0;
  uint32_t digest = 0;  // CRC-32 of what the phone sent on both UARTs since the start
  uint64_t sent = 0;    // how many bytes that was
  // Where the debugger had stopped the run (a breakpoint, a step), inside a block: a replay
  // runs to the instruction count there instead of to the cycle.
  bool off_boundary = false;
  // The work due there (Machine::work_due()) had not been done yet: a step had stopped before
  // it. A replay that gets there otherwise does it first.
  bool work_due = false;
  BoardInput input;  // Kind::input
};

struct Recording {
  uint64_t image_hash = 0;
  std::string image_name;
  StateSection options;
  std::optional<StateFile> start;  // none: the board at power-on
  std::vector<RecordedInput> entries;

  StateFile to_file() const;
  // SnapshotError for a file that is not a whole recording.
  static Recording from_file(const StateFile& f);
  static Recording load(const std::string& path);  // the message names the file
  void save(const std::string& path) const;

  // A board as the recording's started: made as it was (its options), from the start's snapshot
  // when it has one. SnapshotError when the image is not the one recorded.
  std::unique_ptr<Board> make_board(const std::string& image_path, Machine::Options machine) const;
};

// What the phone sent, as a running digest (both UARTs, in the order the bytes left).
// The UARTs keep their listeners as long as the board lives; the digest may go before.
class SentDigest {
 public:
  // Counts each byte once, by its cycle: a stretch of the run gone over again (the debugger's
  // history) adds nothing.
  explicit SentDigest(Board& board);
  uint32_t digest() const { return sums_->crc; }
  uint64_t sent() const { return sums_->sent; }

 private:
  struct Sums {
    uint32_t crc = 0;
    uint64_t sent = 0;
  };
  std::shared_ptr<Sums> sums_ = std::make_shared<Sums>();
};

// Records a session from now on: from power-on when the board is still at cycle 0, else from a
// snapshot of it taken now.
class Recorder {
 public:
  // How far apart marks are at least (mark()).
  static constexpr Cycles kMarkEvery = 100_ms;

  explicit Recorder(Board& board);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Between runs: a point where a replay checks what the phone has sent (at most one every
  // kMarkEvery).
  void mark();
  // The recording up to now (the session may go on). std::logic_error when an input came from
  // inside a run (a listener called by the run made it), which a replay could not give back at
  // its place.
  Recording recording() const;
  size_t inputs() const;

 private:
  RecordedInput point(RecordedInput::Kind kind) const;
  Board& board_;
  int listener_ = 0;
  SentDigest digest_;
  Recording rec_;
  Cycles last_mark_ = 0;
  std::string spoilt_;
};

// The run no longer fits the recording (another image, a changed emulator): where and how.
struct ReplayDiverged : std::runtime_error {
  ReplayDiverged(Cycles at, const std::string& what) : std::runtime_error(what), cycle(at) {}
  Cycles cycle;
};

// Plays a recording back on the board make_board() made: every input is applied once the board
// has run to exactly its cycle, as it was in the recorded session (or, where the debugger had
// stopped it inside a block, to exactly its instruction, by single steps at the end).
class Replayer {
 public:
  Replayer(Board& board, const Recording& rec);

  // The cycle the board must be run to next; kNever after the end. For an input where the
  // debugger had stopped the run, a cycle before it, from which act_due() steps on.
  Cycles next_at() const;
  // Checks and applies what is due at the board's time now. ReplayDiverged when the board is
  // not where the recording says it was.
  void act_due();
  bool ended() const { return next_ >= entries_.size(); }
  // The whole recording. False when the board stopped first (see its stop report).
  bool run();

 private:
  Board& board_;
  SentDigest digest_;
  std::vector<RecordedInput> entries_;
  size_t next_ = 0;
};

}  // namespace velmora::emu
