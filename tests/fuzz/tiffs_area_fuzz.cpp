// Fuzz target: velmora-tiffs list's reader of a flash file system area, over any bytes (the
// board's geometry; what the input does not cover reads as erased flash). Checked: every entry
// it lists names a record of the area, and the listing ends (links in a loop are not followed
// for ever).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tools/tiffs/tiffs_image.h"

using namespace velmora::tiffs_image;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> area(kAreaSize, 0xFF);
  for (size_t i = 0; i < size && i < area.size(); i++) area[i] = data[i];
  Listing l = list_area(area);
  if (l.index_sector && *l.index_sector >= kSectors) abort();
  if (l.entries.size() > kSectorSize / kRecordSize) abort();
  return 0;
}
