// emulator/state/state_file.cpp
#include "emulator/state/state_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace velmora::emu {
namespace {

// Turns a StateFile into one checksummed byte string and back, and carries that string to and from
// disk. Writing goes from save() through write() to bytes(); reading goes from load() through
// read() to parse(), which walks the same layout in the same order, so the two ends must change
// together. What parse() refuses comes out as a SnapshotError, and load() puts the path in front
// of it.
constexpr char kSnapshotMagic[8] = {'V', 'E', 'L', 'M', 'S', 'N', 'A', 'P'};
constexpr char kRecordingMagic[8] = {'V', 'E', 'L', 'M', 'R', 'E', 'C', 0};
constexpr size_t kMaxSections = 1024;
constexpr size_t kMaxName = 64;

// Points at exactly 8 bytes, and the snapshot magic has no terminating 0: compare and copy by
// length, not as a C string.
const char* magic_of(StateFileKind kind) {
  return kind == StateFileKind::Snapshot ? kSnapshotMagic : kRecordingMagic;
}

// Low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

const char* kind_name(StateFileKind kind) {
  return kind == StateFileKind::Snapshot ? "snapshot" : "recording";
}

const StateSection* StateFile::find(const std::string& name) const {
  for (const auto& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

std::vector<uint8_t> StateFile::bytes() const {
  std::vector<uint8_t> out(magic_of(kind), magic_of(kind) + 8);
  put_u32(out, kStateFormat);
  // The header is built apart because its length has to stand before it and its CRC after it.
  StateWriter h;
  h.u64(image_hash);
  h.str(image_name);
  h.u64(time);
  put_u32(out, uint32_t(h.data().size()));
  out.insert(out.end(), h.data().begin(), h.data().end());
  put_u32(out, crc32_of(h.data().data(), h.data().size()));
  // The exact final size, so that appending large sections does not reallocate: a section "start"
  // of 100 bytes takes 2 + 5 + 8 + 100 = 115 (name length, name, size and CRC, bytes), and the 4
  // added below are the section count.
  size_t total = out.size();
  for (const auto& s : sections) total += 2 + s.name.size() + 8 + s.bytes.size();
  out.reserve(total + 4);
  put_u32(out, uint32_t(sections.size()));
  for (const auto& s : sections) {
    out.push_back(uint8_t(s.name.size()));
    out.push_back(uint8_t(s.name.size() >> 8));
    out.insert(out.end(), s.name.begin(), s.name.end());
    put_u32(out, uint32_t(s.bytes.size()));
    put_u32(out, crc32_of(s.bytes.data(), s.bytes.size()));
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
  }
  return out;
}

void StateFile::write(std::ostream& out) const {
  std::vector<uint8_t> b = bytes();
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

StateFile StateFile::parse(const uint8_t* data, size_t n, StateFileKind kind) {
  const char* what = kind_name(kind);
  const char* other = kind_name(kind == StateFileKind::Snapshot ? StateFileKind::Recording
                                                                : StateFileKind::Snapshot);
  if (n < 8 || std::memcmp(data, magic_of(kind), 8) != 0) {
    // Tells a file of the other kind from a foreign one, for a message like "a recording, not a
    // snapshot". The length is tested again because a file under 8 bytes gets here too.
    bool is_other =
        n >= 8 && std::memcmp(data,
                              magic_of(kind == StateFileKind::Snapshot ? StateFileKind::Recording
                                                                       : StateFileKind::Snapshot),
                              8) == 0;
    throw SnapshotError(is_other ? std::string("a ") + other + ", not a " + what
                                 : std::string("not a velmora-emu ") + what);
  }
  StateReader r(data + 8, n - 8, what);
  try {
    uint32_t format = r.u32();
    // Tested before anything else is read, since another version may lay out all that follows
    // differently.
    if (format != kStateFormat)
      throw SnapshotError(std::string("a ") + what + " of format version " +
                          std::to_string(format) + "; this velmora-emu reads version " +
                          std::to_string(kStateFormat));
    std::vector<uint8_t> header = r.bytes(1 << 16);
    // The checksum is compared before any header field is decoded.
    if (r.u32() != crc32_of(header.data(), header.size()))
      throw SnapshotError("the header is corrupt (its checksum does not match)");
    StateFile f;
    f.kind = kind;
    // A reader of its own, bounded by the header: a wrong name length inside it fails there
    // instead of running on into the sections. done() then refuses header bytes that no field
    // used.
    StateReader h(header.data(), header.size(), "the header");
    f.image_hash = h.u64();
    f.image_name = h.str(4096);
    f.time = h.u64();
    h.done();
    uint32_t count = r.u32();
    if (count > kMaxSections) throw SnapshotError(std::to_string(count) + " sections");
    for (uint32_t i = 0; i < count; i++) {
      StateSection s;
      uint16_t len = r.u16();
      if (len == 0 || len > kMaxName)
        throw SnapshotError("a section name of " + std::to_string(len) + " bytes");
      s.name.resize(len);
      r.raw(s.name.data(), len);
      uint32_t size = r.u32();
      uint32_t crc = r.u32();
      // Must come before the resize: a damaged size could otherwise ask for up to 4 GiB before the
      // read fails.
      if (size > r.left())
        throw SnapshotError("truncated in section '" + s.name + "' (" + std::to_string(size) +
                            " bytes said, " + std::to_string(r.left()) + " there)");
      s.bytes.resize(size);
      r.raw(s.bytes.data(), size);
      if (crc != crc32_of(s.bytes.data(), size))
        throw SnapshotError("section '" + s.name + "' is corrupt (its checksum does not match)");
      f.sections.push_back(std::move(s));
    }
    if (r.left() != 0)
      throw SnapshotError(std::to_string(r.left()) + " bytes after the last section");
    return f;
  } catch (const StateError& e) {
    // Only the readers' StateErrors land here; the SnapshotErrors thrown above are no StateErrors
    // and pass through unchanged. A plain "snapshot: truncated" is cut to "truncated", while "the
    // header: truncated" keeps its prefix.
    throw SnapshotError(std::string(e.what()) == std::string(what) + ": truncated"
                            ? std::string("truncated")
                            : e.what());
  }
}

StateFile StateFile::read(std::istream& in, StateFileKind kind) {
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parse(b.data(), b.size(), kind);
}

StateFile StateFile::load(const std::string& path, StateFileKind kind) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SnapshotError(path + ": cannot open: " + std::strerror(errno));
  try {
    return read(in, kind);
  } catch (const SnapshotError& e) {
    throw SnapshotError(path + ": " + e.what());
  }
}

void StateFile::save(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw SnapshotError(path + ": cannot write: " + std::strerror(errno));
  write(out);
  // Closing flushes what is still buffered, so a full disk may show only now; the stream is tested
  // after it for that reason.
  out.close();
  if (!out) throw SnapshotError(path + ": cannot write: " + std::strerror(errno));
}

}  // namespace velmora::emu
