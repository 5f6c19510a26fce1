// emulator/frontend/screen_grid.h: a terminal screen as a grid of character cells, and the
// cells that differ between two of them. A view draws into a grid; the terminal only gets
// the changes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/frontend/console_colours.h"

namespace velmora::emu {

// What a cell is drawn as; the terminal decides the colours.
enum class CellStyle : uint8_t { plain, glass, frame, status, help, notice };

struct Cell {
  char32_t ch = U' ';
  CellStyle style = CellStyle::plain;
  ConsoleColour colour{};  // of console text (plain cells): the colours the phone asked for
  bool operator==(const Cell&) const = default;
};

struct TermSize {
  int cols = 0, rows = 0;
  bool operator==(const TermSize&) const = default;
};

class Grid {
 public:
  explicit Grid(TermSize size);
  TermSize size() const { return size_; }
  const Cell& at(int x, int y) const { return cells_[size_t(y * size_.cols + x)]; }
  // Cells outside the grid are dropped.
  void put(int x, int y, char32_t ch, CellStyle style, ConsoleColour colour = {});
  // UTF-8 text from (x, y) on, one cell a character, cut at the grid's edge or after
  // max_cols cells. Control characters and undecodable bytes show as '.'. Returns the number
  // of cells written.
  int text(int x, int y, std::string_view utf8, CellStyle style, int max_cols = 1 << 30,
           ConsoleColour colour = {});
  // A row as UTF-8, trailing blanks dropped; the whole grid as rows ended by '\n'.
  std::string row_text(int y) const;
  std::string text() const;
  bool operator==(const Grid&) const = default;

 private:
  TermSize size_;
  std::vector<Cell> cells_;
};

struct CellChange {
  int x, y;
  Cell cell;
};
// The cells of after that differ from before, row by row; every cell when the sizes differ.
std::vector<CellChange> diff(const Grid& before, const Grid& after);

std::string utf8(char32_t ch);
// The code points of a UTF-8 text; bytes that do not decode become U+FFFD.
std::u32string decode_utf8(std::string_view text);

}  // namespace velmora::emu
