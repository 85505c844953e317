// The emulator, one function per parser state:
// GroundChar (no sequence open), EscapeChar (the byte after ESC), CsiChar (inside
// ESC[ ... final), CharsetChar (inside ESC( or ESC) ... designation). A finished
// control sequence runs in ExecuteCsi, and "m" in SelectGraphicRendition. Nothing
// else is recognised: other bytes are text, other sequences are dropped.
#include "term/screen/emulator.h"

#include <algorithm>

#include "platform/screen.h"
#include "term/app/configuration.h"
#include "term/screen/text_console.h"
#include "term/screen/windows.h"
#include "term/serial/com_port.h"

namespace term {

namespace {

void NoHook() {}

constexpr uint8_t kEsc = 0x1B;
constexpr size_t kTextCapacity = 255;

// Final characters that run a control sequence. Every other final byte (40h-7Eh)
// ends its sequence without effect, so text after an unknown sequence is never
// swallowed.
constexpr std::string_view kCsiFinals = "ABCDHJKPcfglmnrsu";

bool IsFinalByte(uint8_t c) { return c >= 0x40 && c <= 0x7E; }

// A private parameter marker ("<", "=", ">", "?") or an intermediate byte (20h-2Fh)
// makes a sequence one this emulator does not know, whatever its final byte.
bool IsPrivateOrIntermediate(std::string_view params) {
  for (char ch : params) {
    auto c = static_cast<uint8_t>(ch);
    if ((c >= 0x3C && c <= 0x3F) || (c >= 0x20 && c <= 0x2F)) return true;
  }
  return false;
}

bool IsOneOf(uint8_t c, std::string_view set) {
  return set.find(static_cast<char>(c)) != std::string_view::npos;
}

void Call(EmulatorHook hook) {
  if (hook != nullptr) hook();
}

EmulatorState& E() { return Emulator; }

void FlushPendingText() {
  if (E().PendingText.empty()) return;
  ConsoleWrite(E().PendingText);
  E().PendingText.clear();
}

void ResetEscapeState() {
  E().EscPending = false;
  E().CsiPending = false;
  E().CharsetPending = false;
  E().EscParams.clear();
}

void AppendParam(uint8_t c) {
  if (E().EscParams.size() < kTextCapacity) E().EscParams += static_cast<char>(c);
}

// Scrolls the current window by one line; the new line is character 0 on black.
void ScrollRegionUp() {
  const TextWindow& w = CurrentWindow();
  platform::Screen().ScrollUp(w.left - 1, w.top - 1, w.right - 1, w.bottom - 1, 1,
                              platform::Cell{0, 0});
}

void ScrollRegionDown() {
  const TextWindow& w = CurrentWindow();
  platform::Screen().ScrollDown(w.left - 1, w.top - 1, w.right - 1, w.bottom - 1, 1,
                                platform::Cell{0, 0});
}

// To the next tab stop after the cursor, or column 80.
void TabForward() {
  int target = WhereX() + 1;
  if (target > 80) {
    target = 80;
  } else {
    while (target < 80 && !E().TabStops[static_cast<size_t>(target)]) ++target;
  }
  MoveCursor(target, WhereY());
}

void SaveCursor() {
  E().SavedCursorX = static_cast<uint8_t>(WhereX());
  E().SavedCursorY = static_cast<uint8_t>(WhereY());
}

void RestoreCursor() { MoveCursor(E().SavedCursorX, E().SavedCursorY); }

// A count parameter for cursor motion: at least 1. Larger counts than the screen is
// wide only ever reach the edge, so they are kept small to stay clear of overflow.
int MotionCount(std::string_view params) {
  return std::clamp<int32_t>(ParamValue(params), 1, 1000);
}

void ApplyRendition(int32_t value) {
  EmulatorState& e = E();
  if (value == 0) {
    e.BoldOn = false;
    e.CurrentBg = 0;
    e.CurrentFg = AnsiDefaultColor;
  } else if (value == 1) {
    e.BoldOn = true;
  } else if (value == 2) {
    e.BoldOn = false;
  } else if (value == 4) {
    e.CurrentFg = AnsiUnderlineColor;
    e.BoldOn = false;
  } else if (value == 7) {
    e.CurrentBg = AnsiDefaultColor;
    if (e.CurrentFg == AnsiDefaultColor) e.CurrentFg = 0;
  } else if (value >= 30 && value <= 37) {
    static constexpr uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    e.CurrentFg = kPc[value - 30];
  } else if (value >= 40 && value <= 47) {
    static constexpr uint8_t kPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    e.CurrentBg = kPc[value - 40];
  }
}

// "m": every parameter in order; the colours are set on the console after each.
// CsiArgs keeps the first four; later ones are applied without being stored.
void SelectGraphicRendition(std::string params) {
  EmulatorState& e = E();
  e.CsiArgs.fill(0);
  e.CsiArgCount = 1 + static_cast<int32_t>(std::count(params.begin(), params.end(), ';'));
  for (int32_t i = 0; i < e.CsiArgCount; ++i) {
    size_t semi = params.find(';');
    int32_t value = ParamValue(std::string_view(params).substr(0, semi));
    params.erase(0, semi == std::string::npos ? std::string::npos : semi + 1);
    if (i < 4) e.CsiArgs[static_cast<size_t>(i)] = value;
    ApplyRendition(value);
    if (e.BoldOn) e.CurrentFg |= 8;
    TextColor(e.CurrentFg);
    TextBackground(e.CurrentBg);
  }
}

// "H" and "f": row;column, both 1-based; a row of 0 homes the cursor.
void CursorPosition(std::string_view params) {
  int32_t row, column;
  size_t semi = params.find(';');
  if (semi != std::string_view::npos) {
    row = ParamValue(params.substr(0, semi));
    column = ParamValue(params.substr(semi + 1));
  } else {
    row = ParamValue(params);
    column = 1;
  }
  if (row == 0) {
    MoveCursor(1, 1);
  } else if (column <= 80 && row <= 25) {
    MoveCursor(column, row);
  }
}

// "r": the window becomes screen rows top+1 to bottom+1; the console refuses a bad
// pair (top above bottom, or past the screen's 25 rows).
void SetScrollRegion(std::string_view params) {
  size_t semi = params.find(';');
  if (semi == std::string_view::npos) return;  // no ";" reads as top 0
  int32_t top = ParamValue(params.substr(0, semi));
  int32_t bottom = ParamValue(params.substr(semi + 1));
  if (top > 0 && bottom > 0 && top < 25 && bottom < 25) SetWindow(1, top + 1, 80, bottom + 1);
}

// "J": 0 clears the cursor line and below, 1 the lines above the cursor line, 2 the
// whole area. 0 and 1 leave the window at rows 2-25 and the cursor where it was.
void EraseInDisplay(std::string_view params) {
  int32_t mode = ParamValue(params);
  if (mode == 0) {
    SaveCursor();
    if (SetWindow(1, E().SavedCursorY + 1, 80, 25)) {
      TextBackground(0);
      TextColor(7);
      ClearWindow();
    }
    SetWindow(1, 2, 80, 25);
    RestoreCursor();
  } else if (mode == 1) {
    SaveCursor();
    if (E().SavedCursorY != 1 && SetWindow(1, 2, 80, E().SavedCursorY)) {
      TextBackground(0);
      ClearWindow();
    }
    SetWindow(1, 2, 80, 25);
    RestoreCursor();
  } else if (mode == 2) {
    Call(OnClearScreen);
    ClearWindow();
  }
}

void ExecuteCsi(uint8_t final) {
  std::string& params = E().EscParams;
  if (!params.empty() && static_cast<uint8_t>(params.back()) == final) params.pop_back();
  switch (final) {
    case 'A': MoveCursor(WhereX(), WhereY() - MotionCount(params)); break;
    case 'B': MoveCursor(WhereX(), WhereY() + MotionCount(params)); break;
    case 'C': MoveCursor(WhereX() + MotionCount(params), WhereY()); break;
    case 'D': {
      int n = MotionCount(params);
      if (n <= 80) MoveCursor(WhereX() - n, WhereY());
      break;
    }
    case 'H':
    case 'f': CursorPosition(params); break;
    case 'r': SetScrollRegion(params); break;
    case 's': SaveCursor(); break;
    case 'u': RestoreCursor(); break;
    case 'J': EraseInDisplay(params); break;
    case 'K': ClearToEndOfLine(); break;
    case 'm': SelectGraphicRendition(params); break;
    case 'n':
      SendString("\x1b[" + std::to_string(WhereY()) + ";" + std::to_string(WhereX()) + "R");
      break;
    case 'c': SendString("\x1b[0c"); break;
    default: break;  // "P", "g" and "l" do nothing
  }
  ResetEscapeState();
}

// Inside ESC[: collect until a final byte ends the sequence (running it when it is
// one this emulator knows). CR and LF end it and are lost; an ESC abandons it and
// starts the next sequence.
void CsiChar(uint8_t c) {
  if (c == kEsc) {
    ResetEscapeState();
    E().EscPending = true;
    return;
  }
  if (c == '\r' || c == '\n') {
    ResetEscapeState();
    return;
  }
  if (!IsFinalByte(c)) {
    AppendParam(c);
    return;
  }
  if (IsOneOf(c, kCsiFinals) && !IsPrivateOrIntermediate(E().EscParams)) {
    AppendParam(c);
    ExecuteCsi(c);
  } else {
    ResetEscapeState();
  }
}

// Inside ESC( or ESC): intermediates (20h-2Fh) go on; any other printable byte is
// the designation, which has no effect.
void CharsetChar(uint8_t c) {
  AppendParam(c);
  if (c >= 0x30 && c <= 0x7E) {
    E().EscPending = false;
    E().CharsetPending = false;
    E().EscParams.clear();
  }
}

// The byte right after ESC.
void EscapeChar(uint8_t c) {
  EmulatorState& e = E();
  switch (c) {
    case '[': e.CsiPending = true; return;
    case '(':
    case ')': e.CharsetPending = true; return;
    case 'A': MoveCursor(WhereX(), WhereY() - 1); break;
    case 'B': MoveCursor(WhereX(), WhereY() + 1); break;
    case 'C': MoveCursor(WhereX() + 1, WhereY()); break;
    case 'H': MoveCursor(1, 1); break;
    case 'K': ClearToEndOfLine(); break;
    case 'D':
      Call(OnLineFeed);
      ScrollRegionUp();
      break;
    case 'M':
      ScrollRegionDown();
      MoveCursor(1, 1);
      break;
    case '7':
      SaveCursor();
      e.SavedTextAttr = TextAttr();
      break;
    case '8':
      RestoreCursor();
      SetTextAttr(e.SavedTextAttr);
      break;
    default: break;  // dropped
  }
  e.EscPending = false;
}

// No sequence open: controls act at once (after the text before them is written);
// everything else, CR and BS included, joins the pending text.
void GroundChar(uint8_t c) {
  switch (c) {
    case kEsc: E().EscPending = true; break;  // pending text waits for the next byte
    case '\t':
      FlushPendingText();
      TabForward();
      break;
    case '\f':
      FlushPendingText();
      Call(OnClearScreen);
      ClearWindow();
      break;
    case '\n':
      FlushPendingText();
      ConsoleWrite("\n");
      Call(OnLineFeed);
      break;
    case 0x00:
    case 0x07:
    case 0x0F: break;  // NUL, BEL and SI are ignored
    default:
      E().PendingText += static_cast<char>(c);
      // A caller handing more than a port block at once still gets every byte.
      if (E().PendingText.size() >= kTextCapacity) FlushPendingText();
      break;
  }
}

}  // namespace

EmulatorHook OnClearScreen = &NoHook;
EmulatorHook OnLineFeed = &NoHook;
EmulatorState Emulator;

void ResetEmulatorUnit() { Emulator = EmulatorState{}; }

void InitEmulator() {
  EmulatorState& e = E();
  e.TabStops.fill(false);
  for (int column = 9; column <= 73; column += 8) e.TabStops[static_cast<size_t>(column)] = true;
  e.TabStops[80] = true;
  e.CurrentFg = 15;
  e.CurrentBg = 0;
  TextColor(15);
  TextBackground(0);
  e.BoldOn = false;
}

void EmulateChar(uint8_t c) {
  EmulatorState& e = E();
  if (!e.EscPending) {
    GroundChar(c);
    return;
  }
  FlushPendingText();
  if (e.CsiPending) {
    CsiChar(c);
  } else if (e.CharsetPending) {
    CharsetChar(c);
  } else {
    EscapeChar(c);
  }
}

void EmulateString(std::string_view bytes) {
  for (char c : bytes) EmulateChar(static_cast<uint8_t>(c));
  FlushPendingText();
  ShowSoon();
}

int32_t ParamValue(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{1} << 31) return 0;  // does not fit in 32 bits
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace term
