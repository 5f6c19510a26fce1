// tools/tiffs/tiffs_image.cpp
#include "tools/tiffs/tiffs_image.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>

namespace velmora::tiffs_image {
namespace {

// Builds areas from options and reads them back. valid_area turns the file paths into a Node tree,
// numbers the objects, then writes their data and index records through Area, and links siblings
// in a last pass because each link needs the next entry's number. list_area goes the other way: it
// finds the index block, then the root, then follows descend and sibling. Both directions share
// Inode and the little-endian helpers, so a change of layout must be made on both sides.
void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Each byte is widened to uint32_t before it is shifted; as a plain int, a top byte of 0x80 or
// more would reach the sign bit.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Rounds up to a whole unit: 0 stays 0, 1 and 16 give 16, and 17 gives 32.
size_t round_up(size_t n) { return (n + kUnit - 1) / kUnit * kUnit; }

// The tree the files make: directories made as their paths need them, in order of first
// mention.
struct Node {
  std::string name;
  bool directory = false;
  std::string contents;
  // Each node owns its children through pointers, so a Node* held elsewhere stays valid when this
  // vector grows.
  std::vector<std::unique_ptr<Node>> children;
  // Index record number, 0 until valid_area assigns one.
  unsigned inode = 0;

  Node* child(const std::string& n) {
    for (auto& c : children)
      if (c->name == n) return c.get();
    return nullptr;
  }
};

// Walks the path one part at a time from the root. For "/etc/backlight", "etc" is found or made as
// a directory, then "backlight" is added to it as a file and the loop ends.
void add_file(Node& root, const File& f) {
  if (f.path.size() < 2 || f.path[0] != '/' || f.path.back() == '/')
    throw std::invalid_argument("tiffs: bad path '" + f.path + "' (give /name or /dir/name)");
  Node* dir = &root;
  size_t pos = 1;
  for (;;) {
    size_t slash = f.path.find('/', pos);
    std::string part =
        f.path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // An empty part comes from a doubled slash. A NUL would end the name early when the data is
    // read back, because the name is stored NUL-terminated.
    if (part.empty() || part.find('\0') != std::string::npos)
      throw std::invalid_argument("tiffs: bad path '" + f.path + "'");
    Node* existing = dir->child(part);
    if (slash == std::string::npos) {
      // Names are unique within a directory, so this also rejects a file whose path an earlier
      // file already made a directory.
      if (existing) throw std::invalid_argument("tiffs: '" + f.path + "' given twice");
      auto n = std::make_unique<Node>();
      n->name = part;
      n->contents = f.contents;
      dir->children.push_back(std::move(n));
      return;
    }
    if (existing && !existing->directory)
      throw std::invalid_argument("tiffs: '" + f.path + "': " + part + " is a file");
    if (!existing) {
      auto n = std::make_unique<Node>();
      n->name = part;
      n->directory = true;
      // Takes the raw pointer before the move empties n.
      existing = n.get();
      dir->children.push_back(std::move(n));
    }
    dir = existing;
    pos = slash + 1;
  }
}

// Lists a node before its children, which puts the root first and each directory ahead of its
// entries. Numbers, data and sequence values all follow this order.
void preorder(Node& n, std::vector<Node*>& out) {
  out.push_back(&n);
  for (auto& c : n.children) preorder(*c, out);
}

void check_sector(const AreaOptions& o, unsigned s, const char* what) {
  if (s >= o.nsectors)
    throw std::invalid_argument(std::string("tiffs: ") + what + " sector " + std::to_string(s) +
                                " lies outside an area of " + std::to_string(o.nsectors));
}

}  // namespace

// Writes field by field, so the bytes depend neither on the host's byte order nor on struct
// padding. decode must mirror these offsets.
std::array<uint8_t, kRecordSize> Inode::encode() const {
  std::array<uint8_t, kRecordSize> r{};
  put16(&r[0], len);
  r[2] = reserved1;
  r[3] = type;
  put16(&r[4], descend);
  put16(&r[6], sibling);
  put32(&r[8], dataptr);
  put16(&r[12], sequence);
  put16(&r[14], updates);
  return r;
}

Inode Inode::decode(const uint8_t* p) {
  Inode i;
  i.len = get16(p);
  i.reserved1 = p[2];
  i.type = p[3];
  i.descend = get16(p + 4);
  i.sibling = get16(p + 6);
  i.dataptr = get32(p + 8);
  i.sequence = get16(p + 12);
  i.updates = get16(p + 14);
  return i;
}

Area::Area(unsigned nsectors, uint32_t sector_size)
    : nsectors_(nsectors), sector_size_(sector_size), bytes_(size_t(nsectors) * sector_size, 0xFF) {
  // The first test also catches 0, which would pass the remainder test.
  if (sector_size < 16 || sector_size % kUnit)
    throw std::invalid_argument("tiffs: a sector must be a whole number of 16-byte units");
}

// Compares n with the room left instead of adding it to offset, because the sum could wrap around
// and pass.
size_t Area::at(size_t offset, size_t n) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset)
    throw std::out_of_range("tiffs: " + std::to_string(n) + " bytes at offset " +
                            std::to_string(offset) + " run past the area (" +
                            std::to_string(bytes_.size()) + " bytes)");
  return offset;
}

uint8_t* Area::sector(unsigned i) {
  return bytes_.data() + at(size_t(i) * sector_size_, sector_size_);
}

// Writes only the signature and the role byte, leaving the rest of the header as it was, which is
// 0xFF in a fresh area.
void Area::sign(unsigned s, uint8_t role) {
  uint8_t* p = sector(s);
  std::memcpy(p, kSignature.data(), kSignature.size());
  p[kRoleOffset] = role;
}

void Area::inode(unsigned s, unsigned n, const Inode& record) {
  // at() checks only the end of the whole area, so without this test a record past the block would
  // land in the next sector. A 0x2000 sector has records 0 to 511.
  if (n >= sector_size_ / kRecordSize)
    throw std::out_of_range("tiffs: record " + std::to_string(n) + " lies past its block");
  auto r = record.encode();
  std::memcpy(sector(s) + kRecordSize * n, r.data(), r.size());
}

Inode Area::read_inode(unsigned s, unsigned n) const {
  size_t off = at(size_t(s) * sector_size_ + kRecordSize * n, kRecordSize);
  return Inode::decode(bytes_.data() + off);
}

void Area::data(uint32_t unit, std::string_view b) {
  size_t off = at(size_t(unit) * kUnit, b.size());
  std::memcpy(bytes_.data() + off, b.data(), b.size());
}

std::vector<File> AreaOptions::default_files() {
  return {
      {"/readme", "Velmora flash file system\n"},
      {"/serial", "VELMORA-0001\n"},
      {"/etc/backlight", "on\n"},
  };
}

std::vector<uint8_t> erased_area(unsigned nsectors, uint32_t sector_size) {
  return Area(nsectors, sector_size).bytes();
}

// Checks the options, numbers the objects, writes data and records, then links siblings. With the
// default options the root is record 1, readme 2, serial 3, etc 4 and backlight 5.
std::vector<uint8_t> valid_area(const AreaOptions& o) {
  check_sector(o, o.index_sector, "index");
  check_sector(o, o.data_sector, "data");
  if (o.second_index_sector) check_sector(o, *o.second_index_sector, "second index");
  // Data written into an index sector would overwrite its records. Two index sectors are not
  // compared with each other.
  if (o.index_sector == o.data_sector ||
      (o.second_index_sector && *o.second_index_sector == o.data_sector))
    throw std::invalid_argument("tiffs: index and data blocks need sectors of their own");
  const unsigned records = o.sector_size / kRecordSize;
  if (o.root_inode == 0 || o.root_inode >= records)
    throw std::invalid_argument("tiffs: root record " + std::to_string(o.root_inode) +
                                " outside 1.." + std::to_string(records - 1));

  Node root;
  root.directory = true;
  for (const File& f : o.files) add_file(root, f);
  std::vector<Node*> objects;
  preorder(root, objects);
  root.inode = o.root_inode;
  unsigned next = 1;
  for (Node* n : objects) {
    if (n == &root) continue;
    // Steps over the number reserved for the root: with root_inode 7, the others take 1 to 6 and
    // then 8 onwards.
    if (next == o.root_inode) next++;
    n->inode = next++;
  }
  // next is one past the last number given out, so next equal to records still fits.
  if (next > records) throw std::invalid_argument("tiffs: more objects than index records");

  Area area(o.nsectors, o.sector_size);
  area.sign(o.data_sector, kDataBlock);
  std::vector<unsigned> index_sectors{o.index_sector};
  if (o.second_index_sector) index_sectors.push_back(*o.second_index_sector);
  for (unsigned s : index_sectors) area.sign(s, kActiveIndex);

  const size_t data_end = size_t(o.data_sector + 1) * o.sector_size;
  size_t cursor = size_t(o.data_sector) * o.sector_size + kUnit;  // past the sector header
  uint16_t sequence = 1;
  // All numbers are set by now, so descend can point at a child whose own record is not yet
  // written. By default the root's data goes to unit 1, readme's 33 bytes take units 2 to 4, and
  // serial starts at unit 5.
  for (Node* n : objects) {
    const bool is_root = n == &root;
    // The root's number stays reserved and its record stays erased, while its entries are still
    // written and linked.
    if (is_root && o.root == RootKind::Missing) continue;
    std::string bytes;
    if (is_root)
      bytes = o.root == RootKind::NameNotSlash ? std::string("root") : std::string("/");
    else
      bytes = n->name;
    bytes += '\0';
    bytes += n->contents;
    // len is a 16-bit field, so a longer object would be cut short by the cast below.
    if (bytes.size() > 0xFFFF) throw std::invalid_argument("tiffs: '" + n->name + "' is too big");

    Inode rec;
    rec.len = uint16_t(bytes.size());
    rec.type = n->directory ? kTypeDirectory : kTypeFile;
    rec.descend = n->children.empty() ? kNone : uint16_t(n->children.front()->inode);
    rec.sequence = sequence++;
    rec.updates = 0;
    const size_t area_units = area.bytes().size() / kUnit;
    if (is_root && o.root == RootKind::DataOutside) {
      // The default is the first unit past the end, 49152 / 16 = 3072 on the board. No data is
      // written for the root here, even when a pointer was given.
      rec.dataptr = o.root_dataptr.value_or(uint32_t(area_units));
    } else if (is_root && o.root_dataptr) {
      // The root's name goes where its pointer leads, when that lies inside the area.
      rec.dataptr = *o.root_dataptr;
      if (size_t(rec.dataptr) * kUnit + bytes.size() <= area.bytes().size())
        area.data(rec.dataptr, bytes);
    } else {
      // Tests the padded size, so that cursor stays on a unit boundary and never passes the end of
      // the sector.
      if (cursor + round_up(bytes.size()) > data_end)
        throw std::invalid_argument("tiffs: the objects do not fit in the data sector");
      rec.dataptr = uint32_t(cursor / kUnit);
      area.data(rec.dataptr, bytes);
      cursor += round_up(bytes.size());
    }
    for (unsigned s : index_sectors) area.inode(s, n->inode, rec);
  }
  // Entries link to the next entry of their directory.
  for (Node* n : objects) {
    for (size_t i = 0; i + 1 < n->children.size(); i++) {
      const Node& c = *n->children[i];
      for (unsigned s : index_sectors) {
        // Reads the record back and changes only sibling, keeping the fields from the first pass.
        // The last entry is left out of the loop and keeps kNone.
        Inode rec = area.read_inode(s, c.inode);
        rec.sibling = uint16_t(n->children[i + 1]->inode);
        area.inode(s, c.inode, rec);
      }
    }
  }
  return area.bytes();
}

Listing list_area(const std::vector<uint8_t>& bytes, uint32_t sector_size) {
  Listing l;
  // Rejects sizes too small for a header, including 0, before the division below.
  if (sector_size < kRecordSize || sector_size % kUnit) return l;
  // Rounds down, so a partial sector at the end is not searched.
  const unsigned nsectors = unsigned(bytes.size() / sector_size);
  for (unsigned s = 0; s < nsectors && !l.index_sector; s++) {
    const uint8_t* p = bytes.data() + size_t(s) * sector_size;
    if (std::equal(kSignature.begin(), kSignature.end(), p) && p[kRoleOffset] == kActiveIndex)
      l.index_sector = s;
  }
  if (!l.index_sector) return l;
  const size_t block = size_t(*l.index_sector) * sector_size;
  const unsigned records = sector_size / kRecordSize;
  auto record = [&](unsigned n) { return Inode::decode(bytes.data() + block + kRecordSize * n); };
  auto data_at = [&](uint32_t dataptr) -> const uint8_t* {
    size_t off = size_t(dataptr) * kUnit;
    // An offset equal to the size is already outside, so callers must check for null before they
    // read the first byte.
    return off < bytes.size() ? bytes.data() + off : nullptr;
  };
  for (unsigned n = 1; n < records && !l.root_inode; n++) {
    Inode r = record(n);
    const uint8_t* d = data_at(r.dataptr);
    if (r.type == kTypeDirectory && d && *d == '/') l.root_inode = n;
  }
  if (!l.root_inode) return l;

  auto name_of = [&](const Inode& r) {
    const uint8_t* d = data_at(r.dataptr);
    std::string name;
    if (!d) return name;
    // The name stops at a NUL, at len, or at the end of the area, whichever comes first, so a
    // damaged record cannot cause a read past the buffer.
    size_t limit = std::min<size_t>(r.len, bytes.data() + bytes.size() - d);
    while (name.size() < limit && d[name.size()]) name += char(d[name.size()]);
    return name;
  };
  l.entries.push_back({"/", *l.root_inode, true, 0});
  // The root counts as visited from the start, so a link back to it is reported as a problem.
  std::set<unsigned> seen{*l.root_inode};
  // Entries of a directory, each followed by what lies below it; every record is visited
  // once, so a loop in the links ends the walk there.
  std::function<void(const std::string&, uint16_t)> walk = [&](const std::string& dir,
                                                               uint16_t first) {
    for (uint16_t n = first; n != kNone;) {
      // Record 0, a number past the block or a repeated record ends this directory's chain, since
      // no sibling can be read from it. The walk then resumes in the parent directory.
      if (n == 0 || n >= records || !seen.insert(n).second) {
        l.problems.push_back("record " + std::to_string(n) + " under '" +
                             (dir.empty() ? "/" : dir) + "' cannot be followed");
        return;
      }
      Inode r = record(n);
      std::string name = name_of(r);
      std::string path = dir + "/" + name;
      bool is_dir = r.type == kTypeDirectory;
      // Takes the name and its NUL off len: readme gives 33 - 6 - 1 = 26. A len too short for both
      // gives 0 instead of wrapping around.
      size_t size = is_dir || r.len < name.size() + 1 ? 0 : r.len - name.size() - 1;
      l.entries.push_back({path, n, is_dir, size});
      if (is_dir) walk(path, r.descend);
      n = r.sibling;
    }
  };
  // Passes an empty string for the root, so that its entries become "/readme" and not "//readme".
  walk("", record(*l.root_inode).descend);
  return l;
}

}  // namespace velmora::tiffs_image
