// emulator/state/recording.cpp
#include "emulator/state/recording.h"

#include <algorithm>
#include <cstdio>

namespace velmora::emu {
namespace {

// Logs what is done to a board from outside and plays it back on another board, checking that both
// runs agree. A Recorder notes each input with its cycle, instruction count and a digest of the
// bytes sent, and adds marks in between. A Recording keeps these entries with the board's options
// and, unless it began at cycle 0, a snapshot, and converts to and from a StateFile. A Replayer
// runs a board to each entry, compares the figures and applies the input. Both count sent bytes
// from their own construction, so the Replayer must exist before the new board runs.
constexpr const char kOptions[] = "options";
constexpr const char kStart[] = "start";
constexpr const char kInputs[] = "inputs";
// 16,777,216 entries; from_file refuses a larger count before it reads the first entry.
constexpr size_t kMaxEntries = 1u << 24;

std::string at_text(Cycles t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "cycle %llu (%.6f s)", static_cast<unsigned long long>(t),
                to_seconds(t));
  return buf;
}

void write_entry(StateWriter& w, const RecordedInput& e) {
  w.u8(uint8_t(e.kind));
  w.u64(e.cycle);
  w.u64(e.instructions);
  w.u32(e.digest);
  w.u64(e.sent);
  w.boolean(e.off_boundary);
  w.boolean(e.work_due);
  // Marks and the end consist of the check values alone; read_entry returns at the same place.
  if (e.kind != RecordedInput::Kind::input) return;
  const BoardInput& in = e.input;
  w.u8(uint8_t(in.kind));
  w.u8(uint8_t(in.key));
  w.boolean(in.down);
  w.u64(in.at);
  w.u8(in.uart);
  w.u8(in.line_errors);
  w.u32(in.number);
  // The sign survives the trip through the unsigned type: -5 is written as 2^64 - 5, and
  // read_entry's cast gives -5 again.
  w.u64(uint64_t(in.value));
  w.bytes(in.bytes);
}

RecordedInput read_entry(StateReader& r) {
  RecordedInput e;
  e.kind = RecordedInput::Kind(r.u8());
  // This test relies on end having the highest value in the enumeration: a kind numbered above it
  // would be written but refused here.
  if (e.kind > RecordedInput::Kind::end) r.fail("an entry of an unknown kind");
  e.cycle = r.u64();
  e.instructions = r.u64();
  e.digest = r.u32();
  e.sent = r.u64();
  e.off_boundary = r.boolean();
  e.work_due = r.boolean();
  if (e.kind != RecordedInput::Kind::input) return e;
  BoardInput& in = e.input;
  in.kind = BoardInput::Kind(r.u8());
  if (unsigned(in.kind) >= BoardInput::kKinds) r.fail("an input of an unknown kind");
  in.key = PhoneKey(r.u8());
  in.down = r.boolean();
  in.at = r.u64();
  in.uart = r.u8();
  in.line_errors = r.u8();
  in.number = r.u32();
  in.value = int64_t(r.u64());
  in.bytes = r.bytes(1 << 20);
  return e;
}

}  // namespace

// ---- the file ---------------------------------------------------------------------------------

StateFile Recording::to_file() const {
  StateFile f;
  f.kind = StateFileKind::Recording;
  f.image_hash = image_hash;
  f.image_name = image_name;
  // The file's time is that of the last entry, which is the end in a recording made by
  // Recorder::recording.
  f.time = entries.empty() ? 0 : entries.back().cycle;
  f.sections.push_back(options);
  // The name is set here whatever the section was called before, since from_file looks it up by
  // this name.
  f.sections.back().name = kOptions;
  // An empty section stands for a recording without a snapshot; from_file leaves start unset when
  // it finds no bytes.
  f.sections.push_back({kStart, start ? start->bytes() : std::vector<uint8_t>{}});
  StateWriter w;
  w.u32(uint32_t(entries.size()));
  for (const auto& e : entries) write_entry(w, e);
  f.sections.push_back({kInputs, std::move(w.data())});
  return f;
}

Recording Recording::from_file(const StateFile& f) {
  const StateSection* options = f.find(kOptions);
  const StateSection* start = f.find(kStart);
  const StateSection* inputs = f.find(kInputs);
  for (const auto& [s, name] : {std::pair{options, kOptions}, {start, kStart}, {inputs, kInputs}})
    if (!s) throw SnapshotError(std::string("no section '") + name + "'");
  for (const auto& s : f.sections)
    if (s.name != kOptions && s.name != kStart && s.name != kInputs)
      throw SnapshotError("section '" + s.name + "' is not part of a recording");
  Recording rec;
  rec.image_hash = f.image_hash;
  rec.image_name = f.image_name;
  rec.options = *options;
  if (!start->bytes.empty()) {
    try {
      rec.start =
          StateFile::parse(start->bytes.data(), start->bytes.size(), StateFileKind::Snapshot);
    } catch (const SnapshotError& e) {
      throw SnapshotError(std::string("the snapshot it starts from: ") + e.what());
    }
  }
  try {
    StateReader r(inputs->bytes.data(), inputs->bytes.size(), "section 'inputs'");
    uint32_t n = r.u32();
    if (n > kMaxEntries) r.fail(std::to_string(n) + " entries");
    Cycles last = 0;
    for (uint32_t i = 0; i < n; i++) {
      rec.entries.push_back(read_entry(r));
      // Equal cycles are accepted, as several inputs can come at one stop: 100, 100, 250 passes,
      // while 100, 250, 240 fails at the third entry.
      if (rec.entries.back().cycle < last) r.fail("entries out of time order");
      last = rec.entries.back().cycle;
    }
    r.done();
  } catch (const StateError& e) {
    throw SnapshotError(e.what());
  }
  // The end entry is what shows that the list is whole; it also carries the last figures for the
  // Replayer to compare.
  if (rec.entries.empty() || rec.entries.back().kind != RecordedInput::Kind::end)
    throw SnapshotError("truncated: the recording has no end");
  return rec;
}

Recording Recording::load(const std::string& path) {
  StateFile f = StateFile::load(path, StateFileKind::Recording);
  try {
    return from_file(f);
  } catch (const SnapshotError& e) {
    throw SnapshotError(path + ": " + e.what());
  }
}

void Recording::save(const std::string& path) const { to_file().save(path); }

std::unique_ptr<Board> Recording::make_board(const std::string& image_path,
                                             Machine::Options machine) const {
  // Wraps the options in a bare StateFile so that Board::options_of decodes them as it does for a
  // snapshot.
  StateFile as_snapshot;
  as_snapshot.sections.push_back(options);
  BoardOptions o = Board::options_of(as_snapshot);
  o.machine.fast_forward = machine.fast_forward;
  o.machine.realtime = machine.realtime;
  auto board = std::make_unique<Board>(image_path, o);
  // Checked here for every recording, because one that starts at cycle 0 has no snapshot whose
  // restore would compare the hash.
  if (board->machine().image_hash() != image_hash)
    throw SnapshotError("recorded with another image (" + image_name + "); " + image_path +
                        " is not it");
  if (start) board->restore(*start);
  return board;
}

// ---- recording ------------------------------------------------------------------------------

// A byte counts once (Uart::add_first_transmit_listener): a stretch of the run gone over again
// by the debugger's history adds nothing.
SentDigest::SentDigest(Board& board) {
  // Both links feed one running CRC and one count, so the order in which their bytes interleave
  // matters too. The callback holds its own copy of sums_ and does not refer to this object.
  for (UartLink* link : {&board.modem(), &board.irda()})
    link->uart().add_first_transmit_listener([sums = sums_](uint8_t b, Cycles) {
      sums->crc = crc32_of(&b, 1, sums->crc);
      sums->sent++;
    });
}

Recorder::Recorder(Board& board) : board_(board), digest_(board) {
  StateFile snap = board.snapshot();  // also checks that the board can be saved
  rec_.image_hash = snap.image_hash;
  rec_.image_name = snap.image_name;
  // The options have to be copied before snap is moved into start below.
  rec_.options = *snap.find(kOptions);
  // A board at cycle 0 needs no snapshot: make_board gets to the same point by making a new board
  // from the options.
  if (board.now() != 0) rec_.start = std::move(snap);
  last_mark_ = board.now();
  listener_ = board.add_input_listener([this](const BoardInput& in) {
    // An exception cannot leave the engine's run: the recording is spoilt instead.
    if (board_.running()) {
      // The first such input is the one kept for the message that recording() throws; later ones
      // leave it as it is.
      if (spoilt_.empty())
        spoilt_ = "an input at " + at_text(board_.now()) +
                  " came from inside a run; only inputs between runs can be replayed";
      return;
    }
    RecordedInput e = point(RecordedInput::Kind::input);
    e.input = in;
    rec_.entries.push_back(std::move(e));
  });
}

// The listener captured this, so it must be gone from the board before the Recorder is.
Recorder::~Recorder() { board_.remove_input_listener(listener_); }

RecordedInput Recorder::point(RecordedInput::Kind kind) const {
  RecordedInput e;
  e.kind = kind;
  e.cycle = board_.now();
  e.instructions = board_.machine().counters().instructions;
  e.digest = digest_.digest();
  e.sent = digest_.sent();
  e.off_boundary = board_.machine().off_boundary();
  e.work_due = board_.machine().work_due();
  return e;
}

void Recorder::mark() {
  // The next mark counts from where this one fell, not from a fixed grid: with an interval of
  // 1000, a call at 1300 after a mark at 0 makes a mark, and the next is due from 2300.
  if (board_.now() < last_mark_ + kMarkEvery) return;
  last_mark_ = board_.now();
  rec_.entries.push_back(point(RecordedInput::Kind::mark));
}

// The end goes into the copy alone, so recording can carry on and this can be called again later
// for a longer one.
Recording Recorder::recording() const {
  if (!spoilt_.empty()) throw std::logic_error(spoilt_);
  Recording r = rec_;
  r.entries.push_back(point(RecordedInput::Kind::end));
  return r;
}

size_t Recorder::inputs() const {
  size_t n = 0;
  for (const auto& e : rec_.entries) n += e.kind == RecordedInput::Kind::input;
  return n;
}

// ---- replaying ------------------------------------------------------------------------------

Replayer::Replayer(Board& board, const Recording& rec)
    : board_(board), digest_(board), entries_(rec.entries) {}

// A slice overruns its limit by less than kStepZone instructions of at most 8 cycles each.
constexpr Cycles kStepLead = 8 * Machine::kStepZone;

// Gives the cycle to run to for the next entry. An entry on a boundary is aimed at directly; for
// one off a boundary the limit is kStepLead earlier, since a slice may overrun it and would
// otherwise pass the entry.
Cycles Replayer::next_at() const {
  if (ended()) return kNever;
  const RecordedInput& e = entries_[next_];
  if (!e.off_boundary) return e.cycle;
  // The comparison keeps the unsigned subtraction from wrapping for an entry near cycle 0, and the
  // maximum keeps the result from lying behind the board. With a lead of 800, an entry at 10000
  // gives 9200, or 9500 if the board is already there.
  return std::max(board_.now(), e.cycle > kStepLead ? e.cycle - kStepLead : 0);
}

void Replayer::act_due() {
  while (!ended()) {
    const RecordedInput& e = entries_[next_];
    Machine& m = board_.machine();
    // A point off a boundary is found by its instruction count, as the end of a slice need not
    // fall on it; the cycles left to the entry go along as the second argument.
    if (e.off_boundary && board_.now() < e.cycle && m.counters().instructions < e.instructions)
      m.run_to_instruction(e.instructions, e.cycle - board_.now());
    // The entry says that no work was due at this instruction, so whatever is due here has to be
    // done before the figures are compared and the input applied.
    if (e.off_boundary && !e.work_due && m.counters().instructions == e.instructions)
      m.do_due_work();
    if (e.cycle > board_.now()) return;
    Cycles now = board_.now();
    uint64_t instructions = board_.machine().counters().instructions;
    // The board is at or past the entry here, so a difference means it overshot: an entry at 5000
    // with the board at 5003 ends the replay. Time, instructions and sent bytes are compared in
    // that order, and the first mismatch is the one reported.
    if (now != e.cycle)
      throw ReplayDiverged(e.cycle, "the run diverged from the recording at " + at_text(e.cycle) +
                                        ": the board ran on to " + at_text(now) +
                                        " without a stop there");
    if (instructions != e.instructions)
      throw ReplayDiverged(e.cycle, "the run diverged from the recording at " + at_text(e.cycle) +
                                        ": " + std::to_string(instructions) +
                                        " instructions run, " + std::to_string(e.instructions) +
                                        " in the recording");
    if (digest_.sent() != e.sent || digest_.digest() != e.digest)
      throw ReplayDiverged(e.cycle, "the run diverged from the recording at " + at_text(e.cycle) +
                                        ": the phone has sent other bytes (" +
                                        std::to_string(digest_.sent()) + " bytes, " +
                                        std::to_string(e.sent) + " in the recording)");
    // Moves on before applying, so an entry is not taken twice; e still refers to the entry just
    // checked. The loop then goes on to further entries at the same cycle.
    next_++;
    if (e.kind == RecordedInput::Kind::input) board_.apply(e.input);
  }
}

// Returns true when the entries are all used up and the board can still run, false when the board
// has stopped; a mismatch leaves as ReplayDiverged.
bool Replayer::run() {
  for (;;) {
    act_due();
    if (ended()) return !board_.stopped();
    // The difference cannot wrap: act_due came back with the entry still ahead of the board, and
    // next_at never gives a cycle before now.
    board_.run_for(next_at() - board_.now());
    if (board_.stopped()) {
      // Entries that fall on the very cycle of the stop are still checked, such as the end of a
      // recording whose board stopped there as well.
      act_due();
      return false;
    }
  }
}

}  // namespace velmora::emu
