// Save slots, cursor control, the input field editor and the dialog waits.
#include "term/screen/windows.h"

#include <algorithm>

#include "platform/screen.h"
#include "term/screen/text_console.h"
#include "term/screen/time_source.h"

namespace term {

uint16_t SavedCursorShape = 0;

namespace {

struct SaveSlot {
  platform::ScreenImage image{};
  uint8_t x = 1, y = 1, attr = 0x07;
};

SaveSlot dialogSlot;
SaveSlot promptSlot;

void SaveInto(SaveSlot& slot) {
  slot.image = platform::Screen().SaveImage();
  slot.x = static_cast<uint8_t>(WhereX());
  slot.y = static_cast<uint8_t>(WhereY());
  slot.attr = TextAttr();
}

void RestoreFrom(const SaveSlot& slot) {
  SetTextAttr(slot.attr);
  platform::Screen().RestoreImage(slot.image);
  ShowNow();
  MoveCursor(slot.x, slot.y);
}

// Rewrites the last `width` characters of the text from the typing start, leaving
// the cursor just after them: the field scrolled so the end of the text shows.
void ShowFieldTail(const std::string& text, int width, int startX, int startY) {
  MoveCursor(startX, startY);
  ConsoleWrite(std::string_view(text).substr(text.size() - static_cast<size_t>(width)));
}

}  // namespace

void SaveScreen() { SaveInto(dialogSlot); }
void RestoreScreen() { RestoreFrom(dialogSlot); }
void SavePromptScreen() { SaveInto(promptSlot); }
void RestorePromptScreen() { RestoreFrom(promptSlot); }

void MoveCursor(int x, int y) {
  const TextWindow& w = CurrentWindow();
  GotoXY(std::clamp(x, 1, w.Width()), std::clamp(y, 1, w.Height()));
}

std::string InputField(int width, int maxLength, int x, int y, int textColour, int fillColour,
                       std::string_view fillText, std::string_view initial) {
  MoveCursor(x, y);
  TextColor(fillColour);
  for (int i = 0; i < width; ++i) ConsoleWrite(fillText);
  ConsoleWrite(std::string(static_cast<size_t>(std::max(width, 0)), '\b'));
  MoveCursor(x, y);
  ConsoleWrite(initial);
  TextColor(textColour);
  const int startX = WhereX(), startY = WhereY();
  std::string text(initial);
  int typed = 0;  // characters typed in this call; negative after erasing the initial text
  for (;;) {
    std::optional<platform::PcKey> key = ReadPcKey();
    if (!key) break;  // no key can come any more: end the edit as Enter would
    uint8_t c = key->ch;
    if (c == 0) continue;  // extended keys are read whole and ignored
    if (c == '\r' || c == '\t' || c == 0x1B) break;
    if (c >= 0x20 && c <= 0x7E && static_cast<int>(text.size()) < maxLength) {
      ++typed;
      text += static_cast<char>(c);
      if (typed < width) {
        ConsoleWrite(std::string_view(reinterpret_cast<const char*>(&c), 1));
      } else {
        ShowFieldTail(text, width, startX, startY);
      }
    } else if (c == '\b' && !text.empty()) {
      --typed;
      text.pop_back();
      if (typed >= width) {
        ShowFieldTail(text, width, startX, startY);
      } else {
        ConsoleWrite("\b");
        TextColor(fillColour);
        ConsoleWrite(fillText);
        TextColor(textColour);
        ConsoleWrite("\b");
      }
    }
  }
  ShowNow();
  return text;
}

void WaitSeconds(uint8_t n) {
  const auto target = static_cast<uint8_t>(n + 1);  // n = 255 gives no wait at all
  int count = 1;
  int last = LocalNow().second;
  while (count < target) {
    if (KeyPressed()) return;
    SleepMs(15);
    int second = LocalNow().second;
    if (second == 0) last = 0;
    if (last < second) ++count;
    last = second;
  }
}

void CursorOff() {
  SavedCursorShape = GetCursorShape();
  SetCursorShape(32, 0);
}

void CursorOn() {
  SetCursorShape(static_cast<uint8_t>(SavedCursorShape >> 8),
                 static_cast<uint8_t>(SavedCursorShape & 0xFF));
}

int SetCursorShape(uint8_t first, uint8_t last) {
  auto& s = platform::Screen();
  if (first > last) {
    s.cursorVisible = false;
    s.cursorShape = 0;
  } else {
    s.cursorVisible = true;
    s.cursorShape = static_cast<uint16_t>(first * 256 + last);
  }
  s.Touch();
  return 0;
}

uint16_t GetCursorShape() { return platform::Screen().cursorShape; }

void IdleSleep() { SleepMs(5); }

}  // namespace term
