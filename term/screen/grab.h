// The screen grab: a rectangle marked with the arrow keys anywhere on the 80 x 25
// screen, kept as up to 25 lines of text that can be typed out to the line or saved
// to a file. Also three small services: NumToStr, ClockStamp and FileFound.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// The marked rectangle (whole-screen columns and rows, 1-based). It survives
// between grabs: the next MarkBlock starts where the last one ended.
extern uint8_t BlockLeft;    // 1-80
extern uint8_t BlockTop;     // 1-25
extern uint8_t BlockWidth;   // at least 1; BlockLeft + BlockWidth <= 81
extern uint8_t BlockHeight;  // at least 1; BlockTop + BlockHeight <= 26
// Text of the last grab, top line first; BlockLines[k - 1] is line k. Each line
// holds exactly BlockWidth characters.
extern std::array<std::string, 25> BlockLines;
extern uint8_t BlockLineCount;  // 0 = nothing grabbed

// Sets the rectangle to column 1, row 1, width 10, height 1 and forgets the grab.
void InitGrabUnit();

// Lets the user move (arrow keys) or resize (arrow keys with Shift, Ctrl or Alt) the
// highlighted rectangle until Enter or Esc, then takes its text. The screen is left
// as it was.
void MarkBlock();
// The attribute a marked cell is shown in: ((a XOR 80h) + 8) modulo 256, so the
// rectangle stands out whatever its colours (07h becomes 8Fh, 1Fh becomes A7h).
uint8_t BlockHighlight(uint8_t attr);
// Types the grab out to the port: one line alone, or every line followed by CR.
void SendGrabbedBlock();
// Writes the grabbed lines to a new or emptied text file. Returns true when it
// failed, or when there was nothing to save (then no file is touched).
bool SaveBlock(std::string_view fileName);

// Decimal text of a number, with a minus sign for negatives.
std::string NumToStr(int32_t n);
// The time of day as "[h:mm Am]" / "[h:mm Pm]".
std::string ClockStamp();
// True when the file can be opened for reading.
bool FileFound(std::string_view fileName);

}  // namespace term
