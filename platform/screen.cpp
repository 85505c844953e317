// The 80 x 25 cell screen and its operations.
#include "platform/screen.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

// Clamps an inclusive rectangle to the screen; false when nothing is left.
bool ClampRect(int& left, int& top, int& right, int& bottom) {
  // Each edge is clamped on its own, so left -3 and right 90 become 0 and 79; a rectangle wholly
  // off screen ends with left > right or top > bottom and is refused.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kScreenCols - 1);
  bottom = std::min(bottom, kScreenRows - 1);
  return left <= right && top <= bottom;
}

bool OnScreen(int col, int row) {
  return col >= 0 && col < kScreenCols && row >= 0 && row < kScreenRows;
}

}  // namespace

// Every cell starts as Cell{}: a blank with attribute 0x07.
CellScreen::CellScreen() { cells_.fill(Cell{}); }

void CellScreen::WriteText(int col, int row, std::string_view text, uint8_t attr) {
  // Only the start must be on screen; the row check below drops whatever would run past cell (79,
  // 24). Five characters at (78, 0) fill columns 78-79 of row 0 and 0-2 of row 1.
  if (!OnScreen(col, row)) return;
  for (char c : text) {
    if (row >= kScreenRows) break;
    at(col, row) = Cell{static_cast<uint8_t>(c), attr};
    if (++col == kScreenCols) {
      col = 0;
      ++row;
    }
  }
  // Bumps the generation even for empty text.
  Touch();
}

void CellScreen::WriteChars(int col, int row, std::string_view text) {
  if (!OnScreen(col, row)) return;
  for (char c : text) {
    if (row >= kScreenRows) break;
    at(col, row).ch = static_cast<uint8_t>(c);
    if (++col == kScreenCols) {
      col = 0;
      ++row;
    }
  }
  Touch();
}

void CellScreen::FillRect(int left, int top, int right, int bottom, Cell fill) {
  if (!ClampRect(left, top, right, bottom)) return;
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) at(col, row) = fill;
  Touch();
}

// A count of zero moves nothing; a negative count or one at least the height of the
// rectangle clears it, as the PC video services do.
void CellScreen::ScrollUp(int left, int top, int right, int bottom, int lines, Cell fill) {
  // Clamping comes first, so `height` and the whole-rectangle case use the visible part only.
  if (lines == 0 || !ClampRect(left, top, right, bottom)) return;
  int height = bottom - top + 1;
  if (lines < 0 || lines >= height) {
    FillRect(left, top, right, bottom, fill);
    return;
  }
  for (int row = top; row <= bottom - lines; ++row)
    for (int col = left; col <= right; ++col) at(col, row) = at(col, row + lines);
  // The copy loop does not bump the generation; this FillRect call does.
  FillRect(left, bottom - lines + 1, right, bottom, fill);
}

void CellScreen::ScrollDown(int left, int top, int right, int bottom, int lines, Cell fill) {
  if (lines == 0 || !ClampRect(left, top, right, bottom)) return;
  int height = bottom - top + 1;
  if (lines < 0 || lines >= height) {
    FillRect(left, top, right, bottom, fill);
    return;
  }
  // Bottom to top here, for the same reason as in ScrollUp.
  for (int row = bottom; row >= top + lines; --row)
    for (int col = left; col <= right; ++col) at(col, row) = at(col, row - lines);
  FillRect(left, top, right, top + lines - 1, fill);
}

std::string CellScreen::RowText(int row) const {
  std::string out;
  if (row < 0 || row >= kScreenRows) return out;
  out.reserve(kScreenCols);
  for (int col = 0; col < kScreenCols; ++col) out += static_cast<char>(at(col, row).ch);
  return out;
}

std::string CellScreen::RowTextTrimmed(int row) const {
  std::string out = RowText(row);
  // An all-blank row yields an empty string.
  size_t end = out.find_last_not_of(' ');
  out.erase(end == std::string::npos ? 0 : end + 1);
  return out;
}

// `length` characters from `col` on, cut at the end of the row.
std::string CellScreen::TextAt(int col, int row, int length) const {
  std::string out;
  if (!OnScreen(col, row) || length <= 0) return out;
  // col 75 with length 10 gives the 5 characters of columns 75-79.
  int end = std::min(col + length, kScreenCols);
  for (int c = col; c < end; ++c) out += static_cast<char>(at(c, row).ch);
  return out;
}

ScreenImage CellScreen::SaveImage() const {
  ScreenImage image{};
  for (size_t i = 0; i < cells_.size(); ++i) {
    image[2 * i] = cells_[i].ch;
    image[2 * i + 1] = cells_[i].attr;
  }
  return image;
}

void CellScreen::RestoreImage(const ScreenImage& image) { RestoreImage(image.data()); }

// Reads kScreenImageSize bytes from the pointer, character then attribute for each cell.
void CellScreen::RestoreImage(const uint8_t* image4000) {
  for (size_t i = 0; i < cells_.size(); ++i)
    cells_[i] = Cell{image4000[2 * i], image4000[2 * i + 1]};
  Touch();
}

CellScreen& Screen() {
  static CellScreen screen;
  return screen;
}

}  // namespace platform
