// The terminal's own texts carry their colours inline: "|nn" with nn from 00 to 31
// changes the colour of what follows (0 resets to light grey on black, 1-15 pick the
// foreground, 16-31 the background modulo 8), "|cr" ends the line, and a bar with
// SO SI / SI SO switches the codes off / on for the rest of the string. Two writers
// bypass the markup: WriteAt puts text at a fixed cell, ShowScreenImage copies a
// whole prepared screen.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/screen.h"

namespace term {

// Writes the string at the cursor through the text console, interpreting the codes.
void WriteColour(std::string_view s);
// WriteColour, then a line end.
void WriteLnColour(std::string_view s);
// Puts the characters into the screen cells from column x, row y (1-based, whole
// screen) with attribute fg + 16 * bg. No codes, no cursor move, no colour change.
void WriteAt(int x, int y, std::string_view s, int fg, int bg);
// Copies a 4000-byte image over the whole screen and shows it at once.
void ShowScreenImage(const platform::ScreenImage& image);

}  // namespace term
