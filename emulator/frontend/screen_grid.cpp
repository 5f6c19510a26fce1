// emulator/frontend/screen_grid.cpp
#include "emulator/frontend/screen_grid.h"

namespace velmora::emu {

// Holds a screen as rows of cells in one vector, converts between cells and UTF-8, and lists the
// cells that changed between two screens. text decodes its input and places it through put, which
// does the bounds check; at has none, so its callers stay within size.
Grid::Grid(TermSize size) : size_(size), cells_(size_t(size.cols) * size_t(size.rows)) {}

void Grid::put(int x, int y, char32_t ch, CellStyle style, ConsoleColour colour) {
  if (x < 0 || y < 0 || x >= size_.cols || y >= size_.rows) return;
  cells_[size_t(y * size_.cols + x)] = Cell{ch, style, colour};
}

int Grid::text(int x, int y, std::string_view utf8_text, CellStyle style, int max_cols,
               ConsoleColour colour) {
  int n = 0;
  for (char32_t c : decode_utf8(utf8_text)) {
    if (n >= max_cols || x + n >= size_.cols) break;
    if (c < 0x20 || c == 0x7F || c == 0xFFFD || (c >= 0x80 && c < 0xA0)) c = U'.';
    put(x + n, y, c, style, colour);
    n++;
  }
  return n;
}

std::string Grid::row_text(int y) const {
  std::string s;
  int end = size_.cols;
  while (end > 0 && at(end - 1, y).ch == U' ') end--;
  for (int x = 0; x < end; x++) s += utf8(at(x, y).ch);
  return s;
}

std::string Grid::text() const {
  std::string s;
  for (int y = 0; y < size_.rows; y++) s += row_text(y) + "\n";
  return s;
}

std::vector<CellChange> diff(const Grid& before, const Grid& after) {
  std::vector<CellChange> changes;
  // With different sizes the same position means another index, so before is not read at all.
  bool all = before.size() != after.size();
  for (int y = 0; y < after.size().rows; y++)
    for (int x = 0; x < after.size().cols; x++)
      if (all || before.at(x, y) != after.at(x, y)) changes.push_back({x, y, after.at(x, y)});
  return changes;
}

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 29 into the
    // next.
    s += char(0xC0 | (c >> 6));
    s += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += char(0xE0 | (c >> 12));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xF0 | (c >> 18));
    s += char(0x80 | ((c >> 12) & 0x3F));
    s += char(0x80 | ((c >> 6) & 0x3F));
    s += char(0x80 | (c & 0x3F));
  }
  return s;
}

std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  size_t i = 0;
  auto continuation = [&](size_t at) {
    return at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80;
  };
  while (i < text.size()) {
    auto b = uint8_t(text[i]);
    // 4 marks a byte that cannot start a character, such as a stray continuation byte.
    size_t extra = b < 0x80             ? 0
                   : (b & 0xE0) == 0xC0 ? 1
                   : (b & 0xF0) == 0xE0 ? 2
                   : (b & 0xF8) == 0xF0 ? 3
                                        : 4;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three
    // further bytes.
    char32_t c = extra == 0 ? b : char32_t(b & (0x3F >> extra));
    bool ok = extra < 4;
    for (size_t k = 1; ok && k <= extra; k++) {
      ok = continuation(i + k);
      if (ok) c = (c << 6) | (uint8_t(text[i + k]) & 0x3F);
    }
    if (!ok) {
      out += U'\uFFFD';
      // One byte is skipped, so E2 41 gives U+FFFD and then 'A'.
      i++;
      continue;
    }
    out += c;
    i += extra + 1;
  }
  return out;
}

}  // namespace velmora::emu
