// Screen save slots, cursor placement and shape, the one-line input field, and the
// waits of the terminal's dialogs.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// The two save slots: the dialog slot (SaveScreen) and the prompt slot
// (SavePromptScreen), so a yes/no prompt can open over a dialog that has already
// saved the screen. Restoring shows the screen at once and puts the cursor back at
// the saved offsets inside the window current at restore time.
void SaveScreen();
void RestoreScreen();
void SavePromptScreen();
void RestorePromptScreen();

// Places the cursor at (x, y) of the current window, clamped into it.
void MoveCursor(int x, int y);

// One-line editor: draws width fill characters at (x, y), shows the initial text,
// and edits until Enter, Tab or Esc (all three keep the text). Printable keys are
// appended up to maxLength; backspace erases; the field scrolls left once the typed
// text is as wide as the field.
std::string InputField(int width, int maxLength, int x, int y, int textColour, int fillColour,
                       std::string_view fillText, std::string_view initial);

// Waits for n increases of the clock's seconds, or until a key is waiting.
void WaitSeconds(uint8_t n);

// Cursor shape as first scan line * 256 + last. CursorOff remembers the shape in
// SavedCursorShape and hides the cursor; CursorOn shows the remembered shape.
extern uint16_t SavedCursorShape;
void CursorOff();
void CursorOn();
// Hides the cursor when first > last (both lines then read as 0); returns 0.
int SetCursorShape(uint8_t first, uint8_t last);
uint16_t GetCursorShape();

// The main loop's pause when nothing is waiting at the port: 5 ms.
void IdleSleep();

}  // namespace term
