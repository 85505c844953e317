// The colour-code writer and the direct writers, read back from the cell screen.
#include "term/screen/colour_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/screen/windows.h"
#include "term_test_support.h"

namespace {

// One expected screen cell, where x is the 1-based column and line the window line; the check
// reads screen row line + 1, because the window begins one row below the status row.
struct CellExpect {
  int x, line;  // column, window line
  char ch;
  int attr;
};

// One table row; lines pairs a window line with its expected text, and the defaults endAttr = -1
// and x = y = 0 switch off those checks.
struct ColourCase {
  const char* name;
  std::string input;
  int startAttr = 0x07;
  bool newLine = false;  // WriteLnColour instead of WriteColour
  std::vector<std::pair<int, std::string>> lines = {};
  std::vector<CellExpect> cells = {};
  int endAttr = -1;
  int x = 0, y = 0;
};

class ColourWriter : public ::testing::TestWithParam<ColourCase> {};

// Each case starts from a reset screen and startAttr, then checks only what it sets; in the first
// row, |21 turns 0x07 into 0x57 and |08 and |15 then replace only the foreground, giving 0x58 and
// 0x5F, and the cursor ends at 8 after seven written cells.
TEST_P(ColourWriter, WritesTextAndColours) {
  const ColourCase& c = GetParam();
  termtest::ResetTerminalScreen();
  term::SetTextAttr(static_cast<uint8_t>(c.startAttr));
  if (c.newLine) {
    term::WriteLnColour(c.input);
  } else {
    term::WriteColour(c.input);
  }
  for (const auto& [line, text] : c.lines) EXPECT_EQ(termtest::WindowLine(line), text);
  for (const CellExpect& e : c.cells) {
    // Window line to screen row, as described for CellExpect.
    platform::Cell cell = termtest::ScreenCell(e.x, e.line + 1);
    EXPECT_EQ(cell.ch, static_cast<uint8_t>(e.ch)) << e.x << "," << e.line;
    EXPECT_EQ(cell.attr, e.attr) << e.x << "," << e.line;
  }
  if (c.endAttr >= 0) {
    EXPECT_EQ(term::TextAttr(), c.endAttr);
  }
  if (c.x != 0) {
    EXPECT_EQ(term::WhereX(), c.x);
  }
  if (c.y != 0) {
    EXPECT_EQ(term::WhereY(), c.y);
  }
}

// clang-format off
const std::vector<ColourCase> kColourCases = {
    {.name = "BackgroundThenForegrounds", .input = "|21 |08A|15SCii ",
     .lines = {{1, " ASCii"}},
     .cells = {{1, 1, ' ', 0x57}, {2, 1, 'A', 0x58}, {3, 1, 'S', 0x5F}, {7, 1, ' ', 0x5F}},
     .endAttr = 0x5F, .x = 8},
    {.name = "ForegroundKeepsBackground", .input = "|03Possible reasons why:", .startAttr = 0x17,
     .lines = {{1, "Possible reasons why:"}}, .cells = {{1, 1, 'P', 0x13}}, .endAttr = 0x13},
    {.name = "ZeroResetsToGreyOnBlack", .input = "|00X", .startAttr = 0x4E,
     .cells = {{1, 1, 'X', 0x07}}},
    {.name = "TwentyFourIsBlackBackground", .input = "|24X", .startAttr = 0x4E,
     .cells = {{1, 1, 'X', 0x0E}}},
    {.name = "ThirtyOneIsGreyBackground", .input = "|31X", .cells = {{1, 1, 'X', 0x77}}},
    {.name = "NumbersOutOfRangeAreText", .input = "|32|99|-1", .lines = {{1, "|32|99|-1"}},
     .endAttr = 0x07},
    {.name = "BlankDigitAndPlusAreNumbers", .input = "| 5A|+2B", .lines = {{1, "AB"}},
     .cells = {{1, 1, 'A', 0x05}, {2, 1, 'B', 0x02}}},
    {.name = "DigitBlankIsText", .input = "|5 A", .lines = {{1, "|5 A"}}},
    {.name = "LineEndCode", .input = "AB|crCD", .lines = {{1, "AB"}, {2, "CD"}}, .x = 3, .y = 2},
    {.name = "CodeAtEndIsHonoured", .input = "AB|04", .lines = {{1, "AB"}}, .endAttr = 0x04},
    {.name = "TrailingBarIsText", .input = "AB|", .lines = {{1, "AB|"}}},
    {.name = "TrailingBarAndDigitAreText", .input = "AB|1", .lines = {{1, "AB|1"}}},
    {.name = "OtherLettersAreText", .input = "|xyZ|CR", .lines = {{1, "|xyZ|CR"}}},
    {.name = "CodesSwitchedOffAndOn", .input = "|\x0e\x0f|07X|cr|\x0f\x0e|04Y",
     .lines = {{1, "|07X|crY"}}, .cells = {{4, 1, 'X', 0x07}, {8, 1, 'Y', 0x04}}},
    {.name = "EmptyLineWritesOnlyLineEnd", .input = "", .newLine = true, .lines = {{1, ""}},
     .x = 1, .y = 2},
    {.name = "LineEndAfterText", .input = "|09Hi", .newLine = true, .cells = {{1, 1, 'H', 0x09}},
     .x = 1, .y = 2},
    {.name = "GraphicBytesAreWritten", .input = "|01  \xfe|09 Port", .lines = {{1, "  \xfe Port"}},
     .cells = {{3, 1, '\xfe', 0x01}, {5, 1, 'P', 0x09}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, ColourWriter, ::testing::ValuesIn(kColourCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourWriter, WrapsAndScrollsInTheWindow) {
  termtest::ResetTerminalScreen();
  term::SetWindow(1, 2, 80, 25);
  term::MoveCursor(1, 24);
  term::WriteColour(std::string(80, 'x') + "|14tail");
  EXPECT_EQ(termtest::WindowLine(23), std::string(80, 'x'));
  EXPECT_EQ(termtest::WindowLine(24), "tail");
  EXPECT_EQ(termtest::ScreenCell(1, 25).attr, 0x0E);
  EXPECT_EQ(termtest::WindowLine(0), "");  // the status row is outside the window
}

// WriteAt puts cells directly, so the cursor, the current colour and the |07 code, which shows as
// text, are all left alone.
TEST(WriteAt, PutsCellsWithoutMovingCursorOrColour) {
  termtest::ResetTerminalScreen();
  term::SetTextAttr(0x1E);
  term::MoveCursor(5, 5);
  term::WriteAt(70, 1, "[9:05 Pm]|07", 15, 3);
  // TextAt counts from 0, so (69, 0) is column 70 of row 1, and eleven cells reach column 80; 15
  // and 3 become attribute 0x3F there.
  EXPECT_EQ(platform::Screen().TextAt(69, 0, 11), "[9:05 Pm]|0");
  EXPECT_EQ(termtest::ScreenCell(70, 1).attr, 0x3F);
  EXPECT_EQ(termtest::ScreenCell(80, 1).attr, 0x3F);
  EXPECT_EQ(term::WhereX(), 5);
  EXPECT_EQ(term::WhereY(), 5);
  EXPECT_EQ(term::TextAttr(), 0x1E);
}

// The image is character and attribute byte pairs, 160 bytes to an 80-column row, so i / 160 is
// the row and rows are lettered A to Z over and over.
TEST(ShowScreenImage, CopiesWholeScreenKeepingCursorAndColour) {
  termtest::ResetTerminalScreen();
  platform::ScreenImage image{};
  for (size_t i = 0; i < image.size(); i += 2) {
    image[i] = static_cast<uint8_t>('A' + (i / 160) % 26);
    image[i + 1] = 0x1F;
  }
  term::SetTextAttr(0x24);
  term::MoveCursor(3, 4);
  term::ShowScreenImage(image);
  EXPECT_EQ(platform::Screen().SaveImage(), image);
  EXPECT_EQ(termtest::WindowLine(0), std::string(80, 'A'));
  EXPECT_EQ(term::WhereX(), 3);
  EXPECT_EQ(term::WhereY(), 4);
  EXPECT_EQ(term::TextAttr(), 0x24);
}

}  // namespace
