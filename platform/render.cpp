// The renderer: the escape sequences that bring a terminal from one cell screen to
// another, sending only the cells that differ.
#include <string>

#include "platform/screen.h"

namespace platform {
namespace {

constexpr int kAnsiForPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

void AppendCursorTo(std::string& out, int col, int row) {
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, col + 1);
  out += 'H';
}

void AppendAttribute(std::string& out, uint8_t attr) {
  int fg = attr & 0x0F;
  int bg = (attr >> 4) & 0x07;
  out += "\x1b[0;";
  AppendNumber(out, fg < 8 ? 30 + PcToAnsiColour(fg) : 90 + PcToAnsiColour(fg - 8));
  out += ';';
  AppendNumber(out, 40 + PcToAnsiColour(bg));
  out += 'm';
}

// What the renderer believes the terminal's cursor and colours are while it draws.
struct Pen {
  int col = -1;  // -1: not known (start, or after writing the last column)
  int row = -1;
  int attr = -1;
};

void DrawCell(std::string& out, Pen& pen, int col, int row, const Cell& cell) {
  if (pen.col != col || pen.row != row) AppendCursorTo(out, col, row);
  if (pen.attr != cell.attr) AppendAttribute(out, cell.attr);
  AppendUtf8(out, Cp437ToUnicode(cell.ch));
  pen.attr = cell.attr;
  pen.row = row;
  // After the last column the terminal waits to wrap; its position is not certain.
  pen.col = col + 1 < kScreenCols ? col + 1 : -1;
}

}  // namespace

int PcToAnsiColour(int pc) { return kAnsiForPc[pc & 7]; }

std::string RenderDiff(const CellScreen& before, const CellScreen& after, bool full) {
  std::string out;
  Pen pen;
  for (int row = 0; row < kScreenRows; ++row)
    for (int col = 0; col < kScreenCols; ++col)
      if (full || !(before.at(col, row) == after.at(col, row)))
        DrawCell(out, pen, col, row, after.at(col, row));

  bool drew = !out.empty();
  if (drew) {
    // Hide the cursor while drawing so it does not flicker across the screen.
    out = "\x1b[?25l" + out;
  }
  bool moved = after.cursorCol != before.cursorCol || after.cursorRow != before.cursorRow;
  if (drew || moved || full) AppendCursorTo(out, after.cursorCol, after.cursorRow);
  bool visibilityChanged = after.cursorVisible != before.cursorVisible;
  if (after.cursorVisible) {
    if (drew || visibilityChanged) out += "\x1b[?25h";
  } else if (visibilityChanged && !drew) {
    out += "\x1b[?25l";
  }
  return out;
}

}  // namespace platform
