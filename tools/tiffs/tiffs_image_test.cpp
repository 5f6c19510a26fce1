// The flash file system area as the host writes it: the bytes of the default area, the record
// layout, the variants the firmware's probe must handle, refused options, and the listing's
// walk over damaged links.
#include "tools/tiffs/tiffs_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace velmora::tiffs_image {
namespace {

// Plain pointer arithmetic with no bounds check, so s must lie inside a. The result points into
// the vector and dies with it or with any reallocation.
const uint8_t* sector(const std::vector<uint8_t>& a, unsigned s) {
  return a.data() + size_t(s) * kSectorSize;
}

// The range from..from+n must lie within a, since nothing here checks it. An n of 0 counts as
// erased.
bool erased(const std::vector<uint8_t>& a, size_t from, size_t n) {
  return std::all_of(a.begin() + long(from), a.begin() + long(from + n),
                     [](uint8_t b) { return b == 0xFF; });
}

TEST(TiffsImage, TheDefaultAreaHasASignedIndexBlockWithTheRootAndAFewFiles) {
  const std::vector<uint8_t> a = valid_area();
  // Fatal on mismatch, because the raw reads below rely on all six sectors being there.
  ASSERT_EQ(a.size(), 6u * 0x2000);
  const std::vector<uint8_t> header{0x46, 0x66, 0x73, 0x23, 0x10, 0x02, 0xFF, 0xFF, 0xAB};
  EXPECT_EQ(std::vector<uint8_t>(sector(a, 1), sector(a, 1) + 9), header);
  // Byte 8 is the one that holds 0xAB in the header above, so it alone tells the two kinds of
  // block apart here.
  EXPECT_EQ(sector(a, 0)[8], kDataBlock) << "the data block is signed but not active";
  for (unsigned s = 2; s < 6; s++) EXPECT_TRUE(erased(a, s * kSectorSize, kSectorSize)) << s;

  // Record 1 as the probe reads it: type at byte 3, data pointer at byte 8.
  const uint8_t* rec = sector(a, 1) + 16;
  EXPECT_EQ(rec[3], 0xF2);
  // The top byte is widened first: as a promoted int, a value of 0x80 or more would be shifted
  // into the sign bit.
  const uint32_t dataptr = rec[8] | rec[9] << 8 | rec[10] << 16 | uint32_t(rec[11]) << 24;
  // The pointer counts 16-byte units from the start of the area, not of the sector. Widening to
  // size_t keeps a large value from wrapping where size_t has 64 bits: 0x10000000 times 16 would
  // be 0 in 32 bits and pass.
  ASSERT_LT(size_t(dataptr) * 16, a.size());
  EXPECT_EQ(a[16 * dataptr], '/');
  EXPECT_EQ(a[16 * dataptr + 1], 0) << "the name ends with a NUL";

  Listing l = list_area(a);
  EXPECT_EQ(l.index_sector, 1u);
  EXPECT_EQ(l.root_inode, 1u);
  std::vector<std::string> paths;
  for (const Entry& e : l.entries)
    paths.push_back(e.path + (e.directory ? "/" : "") + " " + std::to_string(e.size));
  // The comparison also fixes the order, with a directory ahead of its contents. The root shows as
  // "//" because its path is already "/" and the loop appends another slash to directories.
  EXPECT_EQ(paths, (std::vector<std::string>{"// 0", "/readme 26", "/serial 13", "/etc/ 0",
                                             "/etc/backlight 3"}));
  EXPECT_TRUE(l.problems.empty());
}

// Every byte has a different value, so swapped fields or a wrong byte order show up at once:
// dataptr 0x090A0B0C must land in bytes 8 to 11 as 0C 0B 0A 09.
TEST(TiffsImage, RecordsAreSixteenLittleEndianBytesInFieldOrder) {
  Inode i;
  i.len = 0x0102;
  i.reserved1 = 0x03;
  i.type = 0xF2;
  i.descend = 0x0506;
  i.sibling = 0x0708;
  i.dataptr = 0x090A0B0C;
  i.sequence = 0x0D0E;
  i.updates = 0x0F10;
  const std::array<uint8_t, 16> want{0x02, 0x01, 0x03, 0xF2, 0x06, 0x05, 0x08, 0x07,
                                     0x0C, 0x0B, 0x0A, 0x09, 0x0E, 0x0D, 0x10, 0x0F};
  EXPECT_EQ(i.encode(), want);
  EXPECT_EQ(Inode::decode(want.data()), i);
}

TEST(TiffsImage, VariantsPutTheIndexAndTheRootWhereAskedOrLeaveTheRootUnfindable) {
  struct Case {
    const char* what;
    std::function<void(AreaOptions&)> set;
    // What the listing should find; nullopt means that it must report no root.
    std::optional<unsigned> index, root;
  };
  const Case cases[] = {
      {"default", [](AreaOptions&) {}, 1, 1},
      {"index in the last sector, root at record 7",
       [](AreaOptions& o) {
         o.index_sector = 5;
         o.root_inode = 7;
       },
       5, 7},
      {"root after the subdirectory /etc, another type 0xF2 record",
       [](AreaOptions& o) { o.root_inode = 4; }, 1, 4},
      {"data in sector 3, index in 0",
       [](AreaOptions& o) {
         o.data_sector = 3;
         o.index_sector = 0;
       },
       0, 1},
      {"two active index blocks: the lower one counts",
       [](AreaOptions& o) {
         // The lower sector is given as the second one, so the result of 2 shows that position
         // decides and not the order of the options.
         o.index_sector = 4;
         o.second_index_sector = 2;
       },
       2, 1},
      {"no root record", [](AreaOptions& o) { o.root = RootKind::Missing; }, 1, std::nullopt},
      {"root record named otherwise", [](AreaOptions& o) { o.root = RootKind::NameNotSlash; }, 1,
       std::nullopt},
      {"root data outside the area", [](AreaOptions& o) { o.root = RootKind::DataOutside; }, 1,
       std::nullopt},
      {"root data at a chosen unit",
       [](AreaOptions& o) { o.root_dataptr = 5 * kSectorSize / kUnit + 4; }, 1, 1},
      {"last record of the block", [](AreaOptions& o) { o.root_inode = 511; }, 1, 511},
  };
  for (const auto& c : cases) {
    // Fresh defaults for each case, so a setter names only what it changes.
    AreaOptions o;
    c.set(o);
    const std::vector<uint8_t> a = valid_area(o);
    ASSERT_EQ(a.size(), kAreaSize) << c.what;
    Listing l = list_area(a);
    EXPECT_EQ(l.index_sector, c.index) << c.what;
    EXPECT_EQ(l.root_inode, c.root) << c.what;
    if (c.root) {
      // The root plus the four default entries, wherever the root record sits.
      EXPECT_EQ(l.entries.size(), 5u) << c.what;
      EXPECT_TRUE(l.problems.empty()) << c.what;
    }
  }
}

TEST(TiffsImage, TheUnfindableRootsAreStillTheirRecords) {
  Area area;
  AreaOptions o;
  o.root = RootKind::NameNotSlash;
  area.bytes() = valid_area(o);
  Inode r = area.read_inode(1, 1);
  EXPECT_EQ(r.type, kTypeDirectory);
  EXPECT_EQ(area.bytes()[16 * r.dataptr], 'r');

  o.root = RootKind::DataOutside;
  area.bytes() = valid_area(o);
  r = area.read_inode(1, 1);
  EXPECT_EQ(r.type, kTypeDirectory);
  EXPECT_EQ(r.dataptr, kUnitsPastArea) << "the first unit past the area";
  // A search of the whole area, so no stray slash in a name or in file contents could be taken for
  // the root's name.
  EXPECT_EQ(std::count(area.bytes().begin(), area.bytes().end(), '/'), 0) << "no '/' anywhere";

  // The root kind is still DataOutside from above; only the pointer changes. 16 times 0x0FFFFFFF
  // is 0xFFFFFFF0, which is -16 in 32-bit arithmetic.
  o.root_dataptr = 0x0FFFFFFF;  // 16 x that wraps to just below the base
  area.bytes() = valid_area(o);
  EXPECT_EQ(area.read_inode(1, 1).dataptr, 0x0FFFFFFFu);

  // Resets the options, or the chosen root_dataptr would carry over into this variant.
  o = AreaOptions{};
  o.root = RootKind::Missing;
  area.bytes() = valid_area(o);
  EXPECT_EQ(area.read_inode(1, 1).type, 0xFF) << "the root's record stays erased";
  EXPECT_EQ(area.read_inode(1, 2).type, kTypeFile) << "the entries keep their records";
  // Starts at 1 because the block header occupies the place of record 0.
  for (unsigned n = 1; n < 512; n++) {
    Inode i = area.read_inode(1, n);
    if (i.type == kTypeDirectory) {
      EXPECT_NE(area.bytes()[16 * i.dataptr], '/') << n;
    }
  }
}

TEST(TiffsImage, OptionsThatDoNotFitAreRefusedWithAReason) {
  struct Case {
    std::function<void(AreaOptions&)> set;
    // Matched as a substring of the exception text, so the wording around it may change.
    std::string reason;
  };
  const Case cases[] = {
      {[](AreaOptions& o) { o.index_sector = 6; }, "index sector 6 lies outside an area of 6"},
      {[](AreaOptions& o) { o.index_sector = 0; }, "sectors of their own"},
      {[](AreaOptions& o) { o.root_inode = 0; }, "root record 0 outside 1..511"},
      {[](AreaOptions& o) { o.root_inode = 512; }, "root record 512 outside 1..511"},
      {[](AreaOptions& o) {
         o.files = {{"readme", "x"}};
       },
       "bad path 'readme'"},
      {[](AreaOptions& o) {
         o.files = {{"/a//b", "x"}};
       },
       "bad path '/a//b'"},
      {[](AreaOptions& o) {
         o.files = {{"/a", "x"}, {"/a", "y"}};
       },
       "'/a' given twice"},
      {[](AreaOptions& o) {
         o.files = {{"/a", "x"}, {"/a/b", "y"}};
       },
       "a is a file"},
      {[](AreaOptions& o) {
         // The contents alone are as long as a whole sector, which leaves no room for the header
         // or the name.
         o.files = {{"/big", std::string(0x2000, 'x')}};
       },
       "do not fit in the data sector"},
  };
  for (const auto& c : cases) {
    AreaOptions o;
    c.set(o);
    try {
      valid_area(o);
      // Not fatal, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.reason;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
  Area area;
  EXPECT_THROW(area.sign(6), std::out_of_range);
  EXPECT_THROW(area.inode(0, 512, Inode{}), std::out_of_range);
  // One unit is left at that position, 16 bytes, so 17 is the smallest length that must be
  // refused.
  EXPECT_THROW(area.data(kUnitsPastArea - 1, std::string(17, 'x')), std::out_of_range);
}

TEST(TiffsImage, TheListingStopsAtLinksItCannotFollow) {
  Area area;
  area.sign(0);
  // The explicit length keeps the NUL, which a plain C string constructor would drop. Unit 0x200
  // is byte 0x2000, the start of sector 1, clear of the records in sector 0.
  area.data(0x200, std::string("/\0", 2));
  area.data(0x201, std::string("a\0", 2));
  Inode root = Inode::directory(0x200);
  root.descend = 2;
  Inode a;
  a.type = kTypeFile;
  a.dataptr = 0x201;
  a.len = 2;
  a.sibling = 2;  // itself: a loop
  area.inode(0, 1, root);
  area.inode(0, 2, a);
  Listing l = list_area(area.bytes());
  ASSERT_EQ(l.root_inode, 1u);
  // The root and one file: the looping record is listed once, and only the second visit is a
  // problem.
  EXPECT_EQ(l.entries.size(), 2u);
  ASSERT_EQ(l.problems.size(), 1u);
  EXPECT_EQ(l.problems[0], "record 2 under '/' cannot be followed");

  a.sibling = 600;  // past the block
  // Writing the record again replaces it outright. If the write could only clear bits, 2 and 600
  // would combine to 0 and the link would vanish.
  area.inode(0, 2, a);
  l = list_area(area.bytes());
  ASSERT_EQ(l.problems.size(), 1u);
  EXPECT_EQ(l.problems[0], "record 600 under '/' cannot be followed");
  // This tests whether the optional holds a value, since 0 is a valid index sector.
  EXPECT_FALSE(list_area(erased_area()).index_sector);
  EXPECT_FALSE(list_area({}).index_sector);
}

}  // namespace
}  // namespace velmora::tiffs_image
