// emulator/state/board_state.cpp: the board's snapshots. A snapshot is a StateFile with the
// image's hash, an "options" section (what the board was made with) and the machine's
// sections (state/machine_state.cpp), "host" among them: the host ends of the UARTs.
#include <cstdio>
#include <istream>
#include <ostream>

#include "emulator/board.h"

namespace velmora::emu {
namespace {

// Turns a board's state into a StateFile and back. Saving puts the options section first and
// appends the sections the machine collects from its parts; restoring compares image hash and
// options first and touches the machine when both agree. Fields are read back by position, so the
// pairs options_section and read_options, UartLink::save and restore, and save_host and
// restore_host must each keep the same fields, types and order.
constexpr const char kOptionsSection[] = "options";

std::string hash_text(uint64_t h) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::string mv_text(int mv) { return std::to_string(mv) + "mV"; }

// The first option in which two boards differ, as "what: a; b" for messages; empty when none.
std::string first_difference(const BoardOptions& snap, const std::vector<uint8_t>& snap_area,
                             const BoardOptions& mine, const std::vector<uint8_t>& my_area) {
  auto differ = [](const std::string& what, const std::string& a, const std::string& b) {
    return what + " " + a + " in the snapshot, " + b + " on this board";
  };
  if (snap.battery_mv != mine.battery_mv)
    return differ("--battery", mv_text(snap.battery_mv), mv_text(mine.battery_mv));
  // Having no charger and having one at 0 mV count as different, since the optionals themselves
  // are compared; the message says "none" just for the absent one.
  if (snap.charger_mv != mine.charger_mv)
    return differ("--charger", snap.charger_mv ? mv_text(*snap.charger_mv) : "none",
                  mine.charger_mv ? mv_text(*mine.charger_mv) : "none");
  if (snap_area != my_area)
    return "--tiffs: the flash file system area holds other bytes than the snapshot's";
  if (snap.modem_rx_trigger != mine.modem_rx_trigger)
    return differ("--rx-trigger", std::to_string(snap.modem_rx_trigger),
                  std::to_string(mine.modem_rx_trigger));
  if (snap.irda_rx_trigger != mine.irda_rx_trigger)
    return differ("the IrDA receive trigger", std::to_string(snap.irda_rx_trigger),
                  std::to_string(mine.irda_rx_trigger));
  if (snap.device_id != mine.device_id || snap.device_version != mine.device_version ||
      snap.arm_id != mine.arm_id || snap.cdsp_id != mine.cdsp_id ||
      snap.die_id[0] != mine.die_id[0] || snap.die_id[1] != mine.die_id[1])
    return "the identification values differ from the snapshot's";
  // Of the machine's options this is the one that has to match. fast_forward and realtime are not
  // in the section, so a snapshot can go on to a board that runs with other settings for these
  // two.
  if (snap.machine.deliver_exceptions != mine.machine.deliver_exceptions)
    return differ("exception delivery", snap.machine.deliver_exceptions ? "on" : "off",
                  mine.machine.deliver_exceptions ? "on" : "off");
  return {};
}

// Reads what options_section wrote. The raw flash file system bytes are left in area as well,
// because first_difference compares those bytes and not o.tiffs.
BoardOptions read_options(const StateSection& s, std::vector<uint8_t>& area) {
  StateReader r(s.bytes.data(), s.bytes.size(), "section 'options'");
  BoardOptions o;
  area.resize(kTiffsArea.size);
  r.packed(area.data(), area.size());
  o.tiffs = TiffsArea::of(area);
  o.modem_rx_trigger = r.u32();
  o.irda_rx_trigger = r.u32();
  o.device_id = r.u16();
  o.device_version = r.u16();
  o.arm_id = r.u16();
  o.cdsp_id = r.u16();
  o.die_id[0] = r.u32();
  o.die_id[1] = r.u32();
  o.battery_mv = r.i32();
  if (r.boolean()) o.charger_mv = r.i32();
  o.machine.deliver_exceptions = r.boolean();
  r.done();
  return o;
}

const StateSection& options_section_of(const StateFile& snap) {
  const StateSection* s = snap.find(kOptionsSection);
  if (!s) throw SnapshotError("no section 'options': not a board's snapshot");
  return *s;
}

}  // namespace

StateSection Board::options_section(const std::vector<uint8_t>& tiffs) const {
  StateWriter w;
  w.packed(tiffs.data(), tiffs.size());
  w.u32(opts_.modem_rx_trigger);
  w.u32(opts_.irda_rx_trigger);
  for (uint16_t v : {opts_.device_id, opts_.device_version, opts_.arm_id, opts_.cdsp_id}) w.u16(v);
  w.u32(opts_.die_id[0]);
  w.u32(opts_.die_id[1]);
  w.i32(opts_.battery_mv);
  // The flag comes first and tells read_options whether a voltage follows; without a charger
  // nothing but the flag is written.
  w.boolean(opts_.charger_mv.has_value());
  if (opts_.charger_mv) w.i32(*opts_.charger_mv);
  w.boolean(opts_.machine.deliver_exceptions);
  return {kOptionsSection, std::move(w.data())};
}

// ---- the host ends: what the phone sent, the decoders' places, bytes scheduled ------------------

void UartLink::save(StateWriter& w) const {
  // The unfinished frame is saved too, so a snapshot taken between two bytes of a frame can still
  // complete that frame after a restore.
  FrameDecoder::Progress p = decoder_.progress();
  w.boolean(p.in_frame);
  w.boolean(p.escape);
  w.bytes(p.partial);
  w.u64(p.stray);
  const auto& frames = decoder_.frames();
  w.u32(uint32_t(frames.size()));
  for (const Frame& f : frames) {
    w.u8(f.dlci);
    w.u8(f.control);
    w.bytes(f.payload);
    w.u64(f.time);
  }
  w.str(console_);
  for (size_t n : per_dlci_) w.u64(n);
  w.u32(uint32_t(timed_.size()));
  for (const TimedSend& t : timed_) {
    w.bytes(t.bytes);
    w.u8(t.line_errors);
    // Besides writing the event, this claims it for this part: Machine::save_state throws if a
    // pending event was saved by no part.
    w.event(sched_, t.id);
  }
}

void UartLink::restore(StateReader& r) {
  FrameDecoder::Progress p;
  p.in_frame = r.boolean();
  p.escape = r.boolean();
  p.partial = r.bytes();
  p.stray = r.u64();
  std::vector<Frame> frames(r.u32());
  if (frames.size() > r.left() / 14) r.fail("more frames than the section holds");
  for (Frame& f : frames) {
    f.dlci = r.u8();
    f.control = r.u8();
    f.payload = r.bytes();
    f.time = r.u64();
  }
  decoder_.resume(std::move(p), std::move(frames));
  console_ = r.str();
  // The text just read is all there is, so it starts at offset 0; the places that
  // Board::restore_host reads are relative to that start.
  console_before_ = 0;
  for (size_t& n : per_dlci_) n = size_t(r.u64());
  // The sends this board had pending must be cancelled before the list is cleared, as their
  // callbacks refer to entries of it.
  for (TimedSend& t : timed_) sched_.cancel(t.id);
  timed_.clear();
  for (uint32_t n = r.u32(); n > 0; n--) {
    // The braces make the reads happen from left to right, bytes before line errors, as save wrote
    // them. The id starts as 0 because the callback needs the iterator, and so the entry, before
    // the event can exist; that iterator must stay valid while other entries come and go.
    auto it = timed_.insert(timed_.end(), TimedSend{r.bytes(), r.u8(), 0});
    it->id = r.event(
        sched_, [this, it](Cycles) { timed_send(it); }, "a UART's host end");
    if (it->id == 0) r.fail("bytes scheduled for the UART without their event");
  }
}

void Board::save_host(StateWriter& w) const {
  modem_->save(w);
  irda_->save(w);
  // The waits' places within the text kept (a restored board has let go of nothing yet).
  auto within = [](size_t cursor, size_t before) { return cursor > before ? cursor - before : 0; };
  w.str(irda_text_);
  // With 100 characters let go of, a cursor at 120 is written as 20; one at 90 lies in text that
  // is gone and becomes 0.
  w.u64(within(console_cursor_, modem_->console_before()));
  w.u64(within(irda_cursor_, irda_before_));
}

void Board::restore_host(StateReader& r) {
  // The links go first, as in save_host; the check at the end also needs the modem's restored
  // console text. A place equal to the text's size is accepted: that wait has seen everything so
  // far.
  modem_->restore(r);
  irda_->restore(r);
  irda_text_ = r.str();
  irda_before_ = 0;
  console_cursor_ = size_t(r.u64());
  irda_cursor_ = size_t(r.u64());
  if (console_cursor_ > modem_->console_text().size() || irda_cursor_ > irda_text_.size())
    r.fail("a wait's place past the end of its text");
}

// ---- snapshots --------------------------------------------------------------------------------

StateFile Board::snapshot() const {
  StateFile f;
  f.kind = StateFileKind::Snapshot;
  f.image_hash = machine_->image_hash();
  f.image_name = image_path_;
  f.time = now();
  f.sections.push_back(options_);
  // Throws StateError for a board that has stopped, or when a pending event belongs to no part, so
  // no snapshot comes back in either case.
  std::vector<StateSection> parts = machine_->save_state();
  f.sections.insert(f.sections.end(), std::make_move_iterator(parts.begin()),
                    std::make_move_iterator(parts.end()));
  return f;
}

void Board::save(std::ostream& out) const { snapshot().write(out); }

void Board::restore(std::istream& in) { restore(StateFile::read(in, StateFileKind::Snapshot)); }

void Board::restore(const StateFile& snap) {
  if (snap.image_hash != machine_->image_hash())
    throw SnapshotError("taken of another image (" + snap.image_name + ", flash hash " +
                        hash_text(snap.image_hash) + "); this board runs " + image_path_ +
                        " (flash hash " + hash_text(machine_->image_hash()) + ")");
  // Both sides go through read_options, this board's from the section it keeps in options_, so the
  // comparison sees exactly the fields a snapshot holds.
  std::vector<uint8_t> snap_area, my_area;
  BoardOptions theirs = read_options(options_section_of(snap), snap_area);
  BoardOptions mine = read_options(options_, my_area);
  if (std::string d = first_difference(theirs, snap_area, mine, my_area); !d.empty())
    throw SnapshotError("made on a board with other options: " + d);
  std::vector<StateSection> parts;
  // The options section is left out because Machine::restore_state refuses a section that none of
  // its parts asked for.
  for (const auto& s : snap.sections)
    if (s.name != kOptionsSection) parts.push_back(s);
  try {
    // Nothing is rolled back: if a section fails while being read, the machine stays partly
    // restored and its report says it stopped with an engine error.
    machine_->restore_state(parts);
  } catch (const StateError& e) {
    throw SnapshotError(e.what());
  }
}

// Needs no section but the options, which lets Recording::make_board pass a StateFile that holds
// nothing else.
BoardOptions Board::options_of(const StateFile& snap) {
  std::vector<uint8_t> area;
  try {
    return read_options(options_section_of(snap), area);
  } catch (const StateError& e) {
    throw SnapshotError(e.what());
  }
}

std::unique_ptr<Board> Board::from_snapshot(const std::string& image_path, const StateFile& snap,
                                            Machine::Options machine) {
  // The board is made with the snapshot's own options, so the comparison in restore finds them
  // equal; the image still has to match by hash. Just fast_forward and realtime are taken from the
  // caller's machine options.
  BoardOptions o = options_of(snap);
  o.machine.fast_forward = machine.fast_forward;
  o.machine.realtime = machine.realtime;
  auto board = std::make_unique<Board>(image_path, o);
  board->restore(snap);
  return board;
}

}  // namespace velmora::emu
