// The text console of the terminal: a rectangular window on the cell screen, a
// cursor kept relative to that window, a current text attribute, and a string writer
// that handles carriage return, backspace, line feed, wrap and scroll. Positions are
// 1-based; window corners are screen columns and rows, the cursor is window-relative.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/keyboard.h"

namespace term {

struct TextWindow {
  int left = 1, top = 1, right = 80, bottom = 25;  // screen cells, inclusive
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

// Puts the console back to its start state: whole screen, light grey on black,
// cursor at the top-left. The cells are not touched.
void ResetTextConsole();

const TextWindow& CurrentWindow();
// Sets the window; refused (false, nothing changed) unless 1 <= left <= right <= 80
// and 1 <= top <= bottom <= 25. On success the cursor goes to the new top-left.
bool SetWindow(int left, int top, int right, int bottom);

// Cursor column and line relative to the window.
int WhereX();
int WhereY();
// Places the cursor at a window-relative cell without clamping; callers that may be
// outside the window use MoveCursor (windows.h).
void GotoXY(int x, int y);

// Text attribute: foreground in bits 0-3, background in bits 4-6.
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void TextColor(int fg);       // 0-15
void TextBackground(int bg);  // kept to 3 bits

// Writes bytes at the cursor in the current attribute. CR goes to column 1, BS one
// column left (not past the window's edge), LF one line down (scrolling the window
// at its bottom), BEL shows nothing; every other byte is drawn as its glyph, and
// the cursor wraps to the next line after the window's last column.
void ConsoleWrite(std::string_view text);
// Blanks the window in the current attribute and homes the cursor.
void ClearWindow();
// Blanks from the cursor to the window's right edge in the current attribute.
void ClearToEndOfLine();

// Keyboard and display, through the platform console. ReadPcKey shows the screen
// first, so the user always sees what is being asked; it returns nothing only when
// no key can ever come (input closed).
bool KeyPressed();
std::optional<platform::PcKey> ReadPcKey();
bool LastKeyShifted();
void ShowNow();
// ShowNow at most every kShowSoonMs: for a stream of received text, whose screen the
// next ShowNow (the main loop's, once the line is quiet, or a key read's) completes.
constexpr uint32_t kShowSoonMs = 20;
void ShowSoon();

}  // namespace term
