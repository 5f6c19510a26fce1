// Fuzz target: the flash file system probe over random areas.
//
// The input chooses the geometry (1 to 7 sectors of 16 bytes to 8 KiB) and the area's bytes
// (what the input does not cover reads as erased flash); one flag plants the signature and
// the active index mark in a chosen sector, so that the record search is reached often. The
// area is the only memory mapped: any read outside it stops the run. Checked throughout: the
// result, the globals and the printed lines agree with each other and with the area.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/host/test_bus.h"
#include "lib/printf.h"
#include "tiffs/globals.h"
#include "tiffs/init.h"

namespace velmora {

std::string g_console;

int puts(const char* s) {
  g_console += s;
  return 0;
}

int printf(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  const int n = vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  g_console += buf;
  return n;
}

namespace {

constexpr uint32_t kBase = 0x1F0000;
constexpr uint8_t kSignature[6] = {0x46, 0x66, 0x73, 0x23, 0x10, 0x02};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "tiffs_probe_fuzz: %s\nconsole:\n%s", what, g_console.c_str());
  std::abort();
}

std::string line(const char* fmt, unsigned long v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}

// The probe's findings worked out from the bytes directly.
struct Expect {
  long index_sector = -1;
  unsigned root = 0;
};

Expect expect(const std::vector<uint8_t>& area, uint32_t sector_size, unsigned nsectors) {
  Expect e;
  for (unsigned i = 0; i < nsectors && e.index_sector < 0; i++) {
    const uint8_t* s = &area[size_t(i) * sector_size];
    if (std::memcmp(s, kSignature, 6) == 0 && s[8] == 0xAB) e.index_sector = i;
  }
  if (e.index_sector < 0) return e;
  const uint8_t* block = &area[size_t(e.index_sector) * sector_size];
  for (unsigned n = 1; n < sector_size / 16; n++) {
    const uint8_t* rec = block + 16 * n;
    uint32_t dataptr;
    std::memcpy(&dataptr, rec + 8, 4);
    if (rec[3] == 0xF2 && uint64_t(dataptr) * 16 < area.size() && area[dataptr * 16ull] == '/') {
      e.root = n;
      break;
    }
  }
  return e;
}

}  // namespace
}  // namespace velmora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size < 3) return 0;
  const unsigned nsectors = 1 + data[0] % 7;
  const uint32_t sector_size = 16u << (data[1] % 10);
  const bool plant = data[2] & 1;
  const unsigned planted = (data[2] >> 1) % nsectors;
  data += 3;
  size -= 3;

  // Exactly the area's size, so that the address sanitizer also sees a stray read.
  std::vector<uint8_t> area(size_t(nsectors) * sector_size, 0xFF);
  std::memcpy(area.data(), data, std::min(size, area.size()));
  if (plant) {
    std::memcpy(&area[size_t(planted) * sector_size], kSignature, 6);
    area[size_t(planted) * sector_size + 8] = 0xAB;
  }

  hw::TestBus bus;
  bus.map(kBase, area.data(), static_cast<uint32_t>(area.size()));
  tiffs_active_index = nullptr;
  tiffs_root_ino = tiffs_init_done = 0;
  g_console.clear();

  const int rc = tiffs_init(kBase, sector_size, nsectors);

  const Expect e = expect(area, sector_size, nsectors);
  std::string want = "Looking for TIFFS (TI Flash File System) header at 0x1f0000, " +
                     std::to_string(nsectors) + " sectors of " + line("0x%lx", sector_size) +
                     " bytes\n";
  if (e.index_sector < 0) {
    want += "TIFFS error: no active index block found\n";
  } else {
    want += line("Found TIFFS active index block at 0x%lx\n", kBase + e.index_sector * sector_size);
    want += e.root ? line("Found TIFFS root inode at #%lx\n", e.root)
                   : std::string("TIFFS error: no root inode found\n");
  }
  if (g_console != want) fail("unexpected console text");
  if (rc != (e.root ? 0 : -1)) fail("result disagrees with the area");
  if (tiffs_init_done != (e.root ? 1 : 0) || tiffs_root_ino != int(e.root))
    fail("root globals disagree with the area");
  const void* index = e.index_sector < 0 ? nullptr : &area[size_t(e.index_sector) * sector_size];
  if (tiffs_active_index != index) fail("active index global disagrees with the area");
  if (!bus.log().empty()) fail("the probe touched a register");
  return 0;
}
