// The text console over the platform's cell screen. The cursor is kept in the cell
// screen (so the renderer shows it); the window and the attribute live here.
#include "term/screen/text_console.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/screen.h"

namespace term {

namespace {

TextWindow window;
uint8_t attr = 0x07;

platform::CellScreen& Cells() { return platform::Screen(); }

// Moves down one line in the same column, scrolling the window at its bottom.
void LineFeed() {
  auto& s = Cells();
  if (s.cursorRow + 1 >= window.bottom) {
    s.ScrollUp(window.left - 1, window.top - 1, window.right - 1, window.bottom - 1, 1,
               platform::Cell{' ', attr});
  } else {
    ++s.cursorRow;
  }
}

}  // namespace

void ResetTextConsole() {
  window = TextWindow{};
  attr = 0x07;
  Cells().cursorCol = 0;
  Cells().cursorRow = 0;
}

const TextWindow& CurrentWindow() { return window; }

bool SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > platform::kScreenCols || bottom > platform::kScreenRows ||
      left > right || top > bottom) {
    return false;
  }
  window = TextWindow{left, top, right, bottom};
  GotoXY(1, 1);
  return true;
}

int WhereX() { return Cells().cursorCol - window.left + 2; }
int WhereY() { return Cells().cursorRow - window.top + 2; }

void GotoXY(int x, int y) {
  auto& s = Cells();
  // Kept on the screen whatever is asked, so a cell write can never go astray.
  s.cursorCol = std::clamp(window.left + x - 2, 0, platform::kScreenCols - 1);
  s.cursorRow = std::clamp(window.top + y - 2, 0, platform::kScreenRows - 1);
  s.Touch();
}

uint8_t TextAttr() { return attr; }
void SetTextAttr(uint8_t a) { attr = a; }
void TextColor(int fg) { attr = static_cast<uint8_t>((attr & 0xF0) | (fg & 0x0F)); }
void TextBackground(int bg) { attr = static_cast<uint8_t>((attr & 0x8F) | ((bg & 0x07) << 4)); }

void ConsoleWrite(std::string_view text) {
  auto& s = Cells();
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '\r': s.cursorCol = window.left - 1; break;
      case '\b':
        if (s.cursorCol > window.left - 1) --s.cursorCol;
        break;
      case '\n': LineFeed(); break;
      case 0x07:  // the bell has no picture
        break;
      default:
        s.at(s.cursorCol, s.cursorRow) = platform::Cell{c, attr};
        if (++s.cursorCol > window.right - 1) {
          s.cursorCol = window.left - 1;
          LineFeed();
        }
        break;
    }
  }
  s.Touch();
}

void ClearWindow() {
  Cells().FillRect(window.left - 1, window.top - 1, window.right - 1, window.bottom - 1,
                   platform::Cell{' ', attr});
  GotoXY(1, 1);
}

void ClearToEndOfLine() {
  auto& s = Cells();
  s.FillRect(s.cursorCol, s.cursorRow, window.right - 1, s.cursorRow, platform::Cell{' ', attr});
}

bool KeyPressed() { return platform::TheConsole().KeyWaiting(); }

std::optional<platform::PcKey> ReadPcKey() {
  ShowNow();
  return platform::TheConsole().ReadPcKey();
}

bool LastKeyShifted() { return platform::TheConsole().lastKeyShifted(); }

namespace {
uint32_t lastShown = 0;
}  // namespace

void ShowNow() {
  platform::TheConsole().Flush();
  lastShown = platform::MonotonicMs();
}

void ShowSoon() {
  if (platform::MonotonicMs() - lastShown >= kShowSoonMs) ShowNow();
}

}  // namespace term
