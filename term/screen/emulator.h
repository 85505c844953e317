// The ANSI/VT100 emulator: a small byte-at-a-time state machine over the text
// console. It knows a fixed set of sequences; everything else is shown as text or
// dropped. Received text is drawn in the console's current window (the terminal
// area, screen rows 2-25), and positions are relative to that window.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

using EmulatorHook = void (*)();

// Called before the emulator clears the whole terminal area (form feed, ESC[2J).
extern EmulatorHook OnClearScreen;
// Called after a received line feed is written, and before ESC D scrolls.
extern EmulatorHook OnLineFeed;

struct EmulatorState {
  // Parser states: ground; escape (EscPending); control sequence (EscPending and
  // CsiPending); character-set designation (EscPending and CharsetPending).
  bool EscPending = false;
  bool CsiPending = false;
  bool CharsetPending = false;
  std::string EscParams;  // up to 255 characters; more are dropped
  std::array<int32_t, 4> CsiArgs{};
  int32_t CsiArgCount = 0;
  uint8_t CurrentFg = 0;
  uint8_t CurrentBg = 0;
  bool BoldOn = false;
  uint8_t SavedCursorX = 0;
  uint8_t SavedCursorY = 0;
  uint8_t SavedTextAttr = 0;
  std::array<bool, 81> TabStops{};  // indexed by column 1-80
  std::string PendingText;          // printable text not yet written
};

// The emulator's state, open to the terminal's tests and diagnostics.
extern EmulatorState Emulator;

// Clears the emulator's state as at program start (nothing pending, no hooks
// changed).
void ResetEmulatorUnit();
// Sets the tab stops (9, 17, ..., 73 and 80) and the colours to bright white on
// black. The parser state is left as it is.
void InitEmulator();
// Runs every byte through the state machine, then writes the text still pending.
void EmulateString(std::string_view bytes);
void EmulateChar(uint8_t c);

// The value of a parameter text: leading blanks, optional sign, decimal digits to
// the end; anything else (and an empty text) is 0.
int32_t ParamValue(std::string_view text);

}  // namespace term
