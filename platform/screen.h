// The logical video buffer: 80 x 25 cells of a code-page-437 character byte and an
// attribute byte (background in the high nibble, foreground in the low one). Every
// screen call of both programs works on it; the console (console.h) shows it on the
// user's terminal, or nowhere when headless. Coordinates here are 0-based.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

constexpr int kScreenCols = 80;
constexpr int kScreenRows = 25;
constexpr size_t kScreenImageSize = kScreenCols * kScreenRows * 2;  // 4000

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A 4000-byte screen image: character byte then attribute byte, row by row.
using ScreenImage = std::array<uint8_t, kScreenImageSize>;

class CellScreen {
 public:
  CellScreen();

  Cell& at(int col, int row) { return cells_[row * kScreenCols + col]; }
  const Cell& at(int col, int row) const { return cells_[row * kScreenCols + col]; }

  // Writes text with one attribute from (col, row) on, continuing on the next row at
  // the right edge and stopping at the end of the screen.
  void WriteText(int col, int row, std::string_view text, uint8_t attr);
  // Writes characters only, keeping each cell's attribute.
  void WriteChars(int col, int row, std::string_view text);
  void FillRect(int left, int top, int right, int bottom, Cell fill);  // inclusive
  // Scrolls the rectangle (inclusive) by `lines`; vacated rows get `fill`.
  void ScrollUp(int left, int top, int right, int bottom, int lines, Cell fill);
  void ScrollDown(int left, int top, int right, int bottom, int lines, Cell fill);

  // The 80 character bytes of a row, and the same with trailing blanks removed.
  std::string RowText(int row) const;
  std::string RowTextTrimmed(int row) const;
  // The characters of a row between two columns (inclusive).
  std::string TextAt(int col, int row, int length) const;

  ScreenImage SaveImage() const;
  void RestoreImage(const ScreenImage& image);
  void RestoreImage(const uint8_t* image4000);

  // Cursor (0-based), visibility and shape (first scan line * 256 + last).
  int cursorCol = 0;
  int cursorRow = 0;
  bool cursorVisible = true;
  uint16_t cursorShape = 0x0607;

  // Bumped on every change so the console knows whether to draw.
  uint64_t generation() const { return generation_; }
  void Touch() { ++generation_; }

  friend bool operator==(const CellScreen& a, const CellScreen& b) { return a.cells_ == b.cells_; }

 private:
  std::array<Cell, kScreenCols * kScreenRows> cells_;
  uint64_t generation_ = 0;
};

// The process's one screen.
CellScreen& Screen();

// Unicode code point for each code-page-437 byte (0x00-0x1F as the PC glyphs).
char32_t Cp437ToUnicode(uint8_t c);
// UTF-8 text for a code-page-437 byte string.
std::string Cp437ToUtf8(std::string_view cp437);
// The code-page-437 byte that shows as the code point, if any (keyboard input).
std::optional<uint8_t> UnicodeToCp437(char32_t u);
// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t u);

// The ANSI colour number (0-7) for a PC colour number (0-7): PC blue 1 is ANSI 4, ...
int PcToAnsiColour(int pc);

// Pure renderer: the escape sequences that turn what a terminal shows (`before`)
// into `after`, sending only the cells that differ, plus the cursor position and
// visibility. `full` redraws everything. Attributes: foreground 0-7 as ANSI 30-37,
// 8-15 as the bright colours 90-97; background is the high nibble without bit 7
// (40-47). The blink bit is not shown: terminals disagree on it and a blinking
// status box is no help. Nothing changed gives an empty string.
std::string RenderDiff(const CellScreen& before, const CellScreen& after, bool full);

}  // namespace platform
