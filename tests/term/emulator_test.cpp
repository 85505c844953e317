// The emulator's edge cases as a table. Every case is fed twice, in one call and one
// byte per call, and both runs must give the same screen, cursor, colours, replies and
// hook calls: a sequence split across port blocks must act as if it arrived whole.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "term_test_support.h"

using namespace std::string_literals;

namespace {

// One expected screen cell. x is a 1-based column and y a window line; an attr of -1 checks only
// the character.
struct CellExpect {
  int x, y;  // window-relative
  char ch;
  int attr;  // -1: not checked
};

// One table row, built with designated initializers so a row names only what it tests. ExpectCase
// always compares reply, clears, lineFeeds, escPending, windowTop, windowBottom and clearSaw, so
// their defaults are assertions too. A row that omits reply asserts that nothing was sent, and one
// that omits the window fields asserts the full 2..25 window.
struct EmuCase {
  const char* name;
  std::string input;
  int x = 0, y = 0;  // expected cursor; 0: not checked
  int attr = -1;     // expected console attribute; -1: not checked
  std::vector<std::pair<int, std::string>> lines = {};  // window line, text (trimmed)
  std::vector<CellExpect> cells = {};
  std::string reply = "";
  int clears = 0;
  int lineFeeds = 0;
  bool escPending = false;
  // Window bounds are checked against term::CurrentWindow(). In RegionSetsWindowAndHomes, a region
  // request of 5;10 shows up as top 6 and bottom 11.
  int windowTop = 2, windowBottom = 25;
  std::string clearSaw = "";  // window line 1 as the clear hook saw it
};

// Everything observable after one feed, snapshotted once the input is consumed. ExpectSame
// compares every field of two Outcomes, and ExpectCase checks the subset EmuCase can describe.
struct Outcome {
  platform::CellScreen screen;
  int x = 0, y = 0;
  int attr = 0;
  std::string reply;
  int clears = 0, lineFeeds = 0;
  bool escPending = false;
  // EmuCase has no field for this, so the parser's gathered parameter text is checked only for
  // agreement between the whole and the split run.
  std::string escParams;
  term::TextWindow window;
  std::string clearSaw;
};

// The clear and line-feed hooks get no context argument, so they reach the Outcome being filled
// through this pointer. Feed sets it only around the EmulateString calls.
Outcome* recording = nullptr;

void RecordClear() {
  if (recording->clears++ == 0) recording->clearSaw = termtest::WindowLine(1);
}
void RecordLineFeed() { ++recording->lineFeeds; }

// Runs one case from a reset screen, with a TestLine as the com line so replies land in line.sent.
// Clear and line-feed hooks point at this run's Outcome. The input goes in either in one
// EmulateString call or one single-byte string per call.
Outcome Feed(const EmuCase& c, bool byteByByte) {
  // Both runs of a case must start from the same screen, or ExpectSame would compare unrelated
  // states.
  termtest::ResetTerminalScreen();
  termtest::TestLine line;
  term::SetComLine(&line);
  Outcome out;
  recording = &out;
  term::OnClearScreen = &RecordClear;
  term::OnLineFeed = &RecordLineFeed;
  if (byteByByte) {
    // Because the range-for walks the std::string rather than a C string, an embedded NUL (as in
    // BellNulAndShiftInIgnored) is fed as its own byte.
    for (char ch : c.input) term::EmulateString(std::string(1, ch));
  } else {
    term::EmulateString(c.input);
  }
  // line is a local destroyed on return, so the emulator is detached from it before then.
  // line.sent stays readable afterwards.
  term::SetComLine(nullptr);
  recording = nullptr;
  out.screen = platform::Screen();
  out.x = term::WhereX();
  out.y = term::WhereY();
  out.attr = term::TextAttr();
  out.reply = line.sent;
  // The parser state is read directly so that a sequence still open at the end is compared between
  // the runs as well.
  out.escPending = term::Emulator.EscPending;
  out.escParams = term::Emulator.EscParams;
  out.window = term::CurrentWindow();
  return out;
}

// The file's core property: splitting input across calls must not change anything. The whole
// CellScreen is compared with ==, so any differing cell fails, though the message does not say
// which one.
void ExpectSame(const Outcome& whole, const Outcome& split) {
  EXPECT_TRUE(whole.screen == split.screen) << "screens differ";
  EXPECT_EQ(whole.x, split.x);
  EXPECT_EQ(whole.y, split.y);
  EXPECT_EQ(whole.attr, split.attr);
  EXPECT_EQ(whole.reply, split.reply);
  EXPECT_EQ(whole.clears, split.clears);
  EXPECT_EQ(whole.lineFeeds, split.lineFeeds);
  EXPECT_EQ(whole.escPending, split.escPending);
  EXPECT_EQ(whole.escParams, split.escParams);
  EXPECT_EQ(whole.window.top, split.window.top);
  EXPECT_EQ(whole.window.bottom, split.window.bottom);
  EXPECT_EQ(whole.clearSaw, split.clearSaw);
}

// Optional checks are gated by their sentinels (0 for cursor, -1 for attribute), and only the
// listed lines and cells are checked. Everything after the loops is compared unconditionally. Only
// the whole run is passed here, because ExpectSame already ties the split run to it.
void ExpectCase(const EmuCase& c, const Outcome& o) {
  if (c.x != 0) {
    EXPECT_EQ(o.x, c.x) << "cursor column";
  }
  if (c.y != 0) {
    EXPECT_EQ(o.y, c.y) << "cursor line";
  }
  if (c.attr >= 0) {
    EXPECT_EQ(o.attr, c.attr) << "attribute";
  }
  for (const auto& [lineNo, text] : c.lines) {
    // Rows are addressed by window line. Leading blanks stay in the text, as the expected " B" of
    // LineFeedKeepsColumn shows.
    EXPECT_EQ(o.screen.RowTextTrimmed(lineNo), text) << "window line " << lineNo;
  }
  for (const CellExpect& cell : c.cells) {
    // cell.x - 1 turns the 1-based column into a 0-based index; {9, 1} in TabToNextStop reads
    // index 8.
    const platform::Cell& got = o.screen.at(cell.x - 1, cell.y);  // window line y is screen row y+1
    // The cast makes high glyphs such as '\xc9' compare as 201 against the stored byte instead of
    // as a negative char.
    EXPECT_EQ(got.ch, static_cast<uint8_t>(cell.ch)) << "cell " << cell.x << "," << cell.y;
    if (cell.attr >= 0) {
      EXPECT_EQ(got.attr, cell.attr) << "cell " << cell.x << "," << cell.y;
    }
  }
  EXPECT_EQ(o.reply, c.reply);
  EXPECT_EQ(o.clears, c.clears);
  EXPECT_EQ(o.lineFeeds, c.lineFeeds);
  EXPECT_EQ(o.escPending, c.escPending);
  EXPECT_EQ(o.window.top, c.windowTop);
  EXPECT_EQ(o.window.bottom, c.windowBottom);
  EXPECT_EQ(o.clearSaw, c.clearSaw);
}

// Built once as a function-local static, and its reference is handed to ValuesIn. Literals like
// "\x1b" "Ax" are split because \x takes every following hex digit, so "\x1bA" would be one byte;
// the trailing s on the NUL case keeps its embedded '\0'. Attribute values hold background in the
// high nibble and foreground in the low, as 0x30 for black on cyan shows below. Cells revealed by
// scrolling are expected as '\0' with attribute 0, while erased cells are ' ' in the current
// attribute.
const std::vector<EmuCase>& Cases() {
  // clang-format off
  static const std::vector<EmuCase> cases = {
      // Cursor motion.
      {.name = "CuuStopsAtLineOne", .input = "\x1b[3;1H\x1b[5A", .x = 1, .y = 1},
      {.name = "CubAbove80DoesNothing", .input = "\x1b[3;10H\x1b[100D", .x = 10, .y = 3},
      {.name = "Cub80GoesToColumnOne", .input = "\x1b[3;10H\x1b[80D", .x = 1, .y = 3},
      {.name = "CufStopsAtLastColumn", .input = "\x1b[200C", .x = 80, .y = 1},
      {.name = "CudStopsAtLastLine", .input = "\x1b[99B", .x = 1, .y = 24},
      {.name = "CuuWithoutCountMovesOne", .input = "\x1b[4;4H\x1b[A", .x = 4, .y = 3},
      {.name = "CupHomes", .input = "\x1b[5;5H\x1b[H", .x = 1, .y = 1},
      {.name = "CupRowZeroHomes", .input = "\x1b[5;5H\x1b[0;40H", .x = 1, .y = 1},
      {.name = "CupEmptyRowHomes", .input = "\x1b[5;5H\x1b[;40H", .x = 1, .y = 1},
      {.name = "CupRowOnlyGoesToColumnOne", .input = "\x1b[3;3H\x1b[5H", .x = 1, .y = 5},
      {.name = "CupRow26DoesNothing", .input = "\x1b[3;3H\x1b[26;1H", .x = 3, .y = 3},
      {.name = "CupColumn81DoesNothing", .input = "\x1b[3;3H\x1b[5;81H", .x = 3, .y = 3},
      {.name = "CupRow25LandsOnLastLine", .input = "\x1b[25;1H", .x = 1, .y = 24},
      {.name = "HvpLikeCup", .input = "\x1b[7;9f", .x = 9, .y = 7},
      {.name = "CupColumnZeroClampsToOne", .input = "\x1b[4;0H", .x = 1, .y = 4},
      {.name = "NonNumericParameterIsZero", .input = "\x1b[5;5H\x1b[:;7H", .x = 1, .y = 1,
       .escPending = false},
      // Graphic rendition.
      {.name = "BoldThenRedIsBrightRed", .input = "\x1b[1;31mR", .attr = 0x0C,
       .cells = {{1, 1, 'R', 0x0C}}},
      {.name = "RedThenBoldIsBrightRed", .input = "\x1b[31;1m", .attr = 0x0C},
      {.name = "FaintKeepsBrightForeground", .input = "\x1b[0;32m\x1b[1m\x1b[2m", .attr = 0x0A},
      {.name = "FaintThenColourIsDark", .input = "\x1b[1m\x1b[2m\x1b[33m", .attr = 0x06},
      {.name = "ResetGivesDefaultOnBlack", .input = "\x1b[44;33m\x1b[0m", .attr = 0x07},
      {.name = "EmptyRenditionResets", .input = "\x1b[44;33m\x1b[m", .attr = 0x07},
      {.name = "EmptyFirstParameterResetsThenBold", .input = "\x1b[44m\x1b[;1m", .attr = 0x0F},
      {.name = "ReverseOfDefaultIsBlackOnGrey", .input = "\x1b[0m\x1b[7m", .attr = 0x70},
      {.name = "ReverseOfRedIsRedOnGrey", .input = "\x1b[0;31m\x1b[7m", .attr = 0x74},
      {.name = "UnderlineColour", .input = "\x1b[1;4m", .attr = 0x01},
      {.name = "BackgroundBlue", .input = "\x1b[44m", .attr = 0x1F},
      {.name = "UnknownRenditionReapplies", .input = "\x1b[35m\x1b[5;11m", .attr = 0x05},
      {.name = "FifthParameterApplies", .input = "\x1b[0;1;2;4;32m", .attr = 0x02},
      {.name = "TextTakesColourInOrder", .input = "A\x1b[32mB\x1b[0mC",
       .cells = {{1, 1, 'A', 0x0F}, {2, 1, 'B', 0x02}, {3, 1, 'C', 0x07}}},
      // Replies.
      {.name = "CursorPositionReport", .input = "\x1b[5;12H\x1b[6n", .x = 12, .y = 5,
       .reply = "\x1b[5;12R"},
      {.name = "AnyParameterReportsPosition", .input = "\x1b[5n", .reply = "\x1b[1;1R"},
      {.name = "DeviceAttributes", .input = "\x1b[c", .reply = "\x1b[0c"},
      {.name = "DeviceAttributesWithParameter", .input = "\x1b[0c", .reply = "\x1b[0c"},
      // Dropped and unfinished sequences.
      {.name = "PrivateModeDroppedAtH", .input = "\x1b[?7h", .x = 1, .y = 1,
       .lines = {{1, ""}}},
      {.name = "PrivateEqualsSequenceIgnored", .input = "\x1b[=7hA", .x = 2, .y = 1,
       .lines = {{1, "A"}}},
      {.name = "PrivateSequenceWithKnownFinalIgnored", .input = "\x1b[?6n\x1b[>cB",
       .lines = {{1, "B"}}, .reply = ""},
      {.name = "IntermediateSequenceIgnored", .input = "\x1b[0 q\x1b[!pC", .lines = {{1, "C"}}},
      {.name = "CarriageReturnEndsSequenceAndIsLost", .input = "AB\x1b[3\rCD", .x = 5,
       .lines = {{1, "ABCD"}}},
      {.name = "LineFeedEndsSequenceAndIsLost", .input = "AB\x1b[3\nCD", .x = 5, .y = 1,
       .lines = {{1, "ABCD"}}, .lineFeeds = 0},
      {.name = "UnknownFinalEndsSequence", .input = "\x1b[40Gat40", .x = 5,
       .lines = {{1, "at40"}}},
      {.name = "UnknownFinalDoesNotEatText", .input = "\x1b[40GHello\x1b[2XS\x1b[1Td\x1b[3dE",
       .lines = {{1, "HelloSdE"}}},
      {.name = "UnknownFinalsKeepColour", .input = "\x1b[31m\x1b[1X2;3mZ", .attr = 0x04,
       .cells = {{1, 1, '2', 0x04}}},
      {.name = "EscInsideSequenceStartsANewOne", .input = "\x1b[3\x1b[31mX", .attr = 0x04,
       .lines = {{1, "X"}}},
      {.name = "EscEscDropsBoth", .input = "\x1b\x1b[A", .x = 3, .lines = {{1, "[A"}}},
      {.name = "UnknownEscapeDropped", .input = "\x1bZX", .x = 2, .lines = {{1, "X"}}},
      {.name = "DeleteTabClearAndModesDoNothing", .input = "AB\x1b[1;1H\x1b[2P\x1b[3g\x1b[4l",
       .x = 1, .y = 1, .lines = {{1, "AB"}}},
      {.name = "InsertLineDropped", .input = "\x1b[2LX", .lines = {{1, "X"}}},
      {.name = "CharsetDesignationConsumed", .input = "\x1b(BX\x1b)0Y", .lines = {{1, "XY"}}},
      {.name = "AnyDesignationEndsCharset", .input = "\x1b(Uxyz0Q", .lines = {{1, "xyz0Q"}}},
      {.name = "CharsetIntermediateWaits", .input = "\x1b(%5xy", .lines = {{1, "xy"}}},
      {.name = "UnfinishedCharsetStaysOpen", .input = "\x1b(", .lines = {{1, ""}},
       .escPending = true},
      {.name = "OverlongParametersDoNotBreak", .input = "\x1b[" + std::string(300, '1') + "mK",
       .attr = 0x07, .cells = {{1, 1, 'K', 0x07}}},
      // Two-byte sequences.
      {.name = "EscAThenText", .input = "\x1b[3;5H\x1b" "Ax", .x = 6, .y = 2,
       .cells = {{5, 2, 'x', -1}}},
      {.name = "EscBAndC", .input = "\x1b" "B\x1b" "C", .x = 2, .y = 2},
      {.name = "EscHHomes", .input = "\x1b[9;9H\x1bH", .x = 1, .y = 1},
      {.name = "EscKClearsToEnd", .input = "ABCDE\x1b[1;3H\x1bK", .lines = {{1, "AB"}}},
      {.name = "EscDScrollsWithoutMoving", .input = "\x1b[2;1HX\x1b[5;7H\x1b" "D", .x = 7, .y = 5,
       .lines = {{1, "X"}}, .cells = {{1, 24, '\0', 0x00}}, .lineFeeds = 1},
      {.name = "EscMScrollsDownAndHomes", .input = "X\x1b[5;7H\x1bM", .x = 1, .y = 1,
       .lines = {{2, "X"}}, .cells = {{1, 1, '\0', 0x00}}},
      {.name = "Esc7Esc8RestoreCursorAndAttribute",
       .input = "\x1b[5;6H\x1b[32m\x1b" "7\x1b[1;1H\x1b[31m\x1b" "8", .x = 6, .y = 5, .attr = 0x02},
      {.name = "SaveRestoreCursorOnly", .input = "\x1b[5;6H\x1b[32m\x1b[s\x1b[1;1H\x1b[31m\x1b[u",
       .x = 6, .y = 5, .attr = 0x04},
      // Erasing.
      {.name = "ElClearsToEndWhateverParameter", .input = "ABCDE\x1b[1;3H\x1b[2K",
       .lines = {{1, "AB"}}},
      {.name = "EdZeroClearsCursorLineAndBelow",
       .input = "\x1b[2;1HAAA\x1b[3;1HBBB\x1b[4;1HCCC\x1b[44;31m\x1b[3;2H\x1b[J", .x = 2, .y = 3,
       .attr = 0x07, .lines = {{2, "AAA"}, {3, ""}, {4, ""}}, .cells = {{1, 3, ' ', 0x07}}},
      {.name = "EdOneClearsLinesAbove",
       .input = "\x1b[1;1HAAA\x1b[2;1HBBB\x1b[3;1HCCC\x1b[44m\x1b[3;2H\x1b[1J", .x = 2, .y = 3,
       .attr = 0x0F, .lines = {{1, ""}, {2, ""}, {3, "CCC"}}, .cells = {{1, 1, ' ', 0x0F}}},
      {.name = "EdOneOnFirstLineClearsNothing", .input = "AAA\x1b[1;2H\x1b[1J",
       .lines = {{1, "AAA"}}},
      {.name = "EdTwoCallsHookAndHomes", .input = "\x1b[44m\x1b[3;3HAB\x1b[2J", .x = 1, .y = 1,
       .cells = {{5, 5, ' ', 0x1F}}, .clears = 1},
      {.name = "TextBeforeClearIsWrittenFirst", .input = "AB\x1b[2JC", .x = 2, .y = 1,
       .lines = {{1, "C"}}, .clears = 1, .clearSaw = "AB"},
      {.name = "EdOtherValueDoesNothing", .input = "AB\x1b[3J", .lines = {{1, "AB"}}},
      // Scroll region.
      {.name = "RegionSetsWindowAndHomes", .input = "\x1b[9;9H\x1b[5;10r", .x = 1, .y = 1,
       .windowTop = 6, .windowBottom = 11},
      {.name = "RegionTopAboveBottomRefused", .input = "\x1b[10;5r", .windowTop = 2},
      {.name = "RegionPastScreenRefused", .input = "\x1b[1;25r", .windowBottom = 25},
      {.name = "RegionWithoutSemicolonIgnored", .input = "\x1b[5r"},
      {.name = "LineFeedScrollsOnlyRegion",
       .input = "\x1b[1;1HTOP\x1b[3;5rA\x1b[3;1HB\n", .lines = {{1, "TOP"}, {3, ""}, {4, "B"}, {5, ""}},
       .lineFeeds = 1, .windowTop = 4, .windowBottom = 6},
      {.name = "EdZeroRestoresFullWindow", .input = "\x1b[5;10r\x1b[J", .windowTop = 2,
       .windowBottom = 25},
      // Ground-state controls.
      {.name = "BellNulAndShiftInIgnored", .input = "A\x07" "B\0C\x0f" "D"s, .x = 5,
       .lines = {{1, "ABCD"}}},
      {.name = "TabToNextStop", .input = "\tX", .x = 10, .cells = {{9, 1, 'X', -1}}},
      {.name = "TabNearEndGoesTo80", .input = "\x1b[1;75H\t", .x = 80},
      {.name = "TabAt80Stays", .input = "\x1b[1;80H\t", .x = 80},
      {.name = "FormFeedClears", .input = "AB\fC", .x = 2, .y = 1, .lines = {{1, "C"}},
       .clears = 1, .clearSaw = "AB"},
      {.name = "LineFeedKeepsColumn", .input = "A\nB", .x = 3, .y = 2,
       .lines = {{1, "A"}, {2, " B"}}, .lineFeeds = 1},
      {.name = "LineFeedAtBottomScrolls", .input = "\x1b[24;1HX\nY", .y = 24,
       .lines = {{23, "X"}, {24, " Y"}}, .lineFeeds = 1},
      {.name = "CarriageReturnOverwrites", .input = "ABC\rX", .x = 2, .lines = {{1, "XBC"}}},
      {.name = "BackspaceStopsAtLeftEdge", .input = "AB\b\b\bX", .x = 2, .lines = {{1, "XB"}}},
      {.name = "WrapAfterLastColumn", .input = "\x1b[1;79HABC", .x = 2, .y = 2,
       .cells = {{79, 1, 'A', -1}, {80, 1, 'B', -1}, {1, 2, 'C', -1}}, .lineFeeds = 0},
      {.name = "HighBytesAreGlyphs", .input = "\xc9\xcd\xbb", .lines = {{1, "\xc9\xcd\xbb"}}},
      {.name = "EscAtEndStaysPending", .input = "AB\x1b", .lines = {{1, "AB"}},
       .escPending = true},
  };
  // clang-format on
  return cases;
}

// An empty fixture whose only job is to carry an EmuCase as the test parameter.
class EmulatorCases : public ::testing::TestWithParam<EmuCase> {};

// Each Feed resets the screen first, so the split run does not start from what the whole run left.
TEST_P(EmulatorCases, WholeAndByteByByteAgree) {
  const EmuCase& c = GetParam();
  Outcome whole = Feed(c, false);
  Outcome split = Feed(c, true);
  ExpectSame(whole, split);
  ExpectCase(c, whole);
}

// Each row's name becomes its test name, so names must be unique and consist of letters, digits
// and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Table, EmulatorCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Stops fall every 8 columns from 9, plus column 80, which is why TabNearEndGoesTo80 and
// TabAt80Stays end there. TabStops is indexed by 1-based column, and index 0 is not read.
// Foreground 15 on background 0 gives 0x0F.
TEST(Emulator, InitSetsTabStopsAndColours) {
  termtest::ResetTerminalScreen();
  std::vector<int> stops;
  for (int col = 1; col <= 80; ++col) {
    if (term::Emulator.TabStops[static_cast<size_t>(col)]) stops.push_back(col);
  }
  EXPECT_EQ(stops, (std::vector<int>{9, 17, 25, 33, 41, 49, 57, 65, 73, 80}));
  EXPECT_EQ(term::Emulator.CurrentFg, 15);
  EXPECT_EQ(term::Emulator.CurrentBg, 0);
  EXPECT_EQ(term::TextAttr(), 0x0F);
}

TEST(Emulator, InitLeavesOpenSequenceAlone) {
  termtest::ResetTerminalScreen();
  term::EmulateString("\x1b[3");
  term::InitEmulator();
  term::EmulateString("1mX");
  EXPECT_EQ(termtest::ScreenCell(1, 2).attr, 0x04);
}

// The empty second argument reads as 0. The count includes all five arguments, but only the first
// four are stored, so the trailing 5 is counted and dropped.
TEST(Emulator, RenditionKeepsFirstFourArguments) {
  termtest::ResetTerminalScreen();
  term::EmulateString("\x1b[1;;33;44;5m");
  EXPECT_EQ(term::Emulator.CsiArgCount, 5);
  EXPECT_EQ(term::Emulator.CsiArgs, (std::array<int32_t, 4>{1, 0, 33, 44}));
}

// Reverse moves the default colour into the background. CurrentBg keeps the full 11, but only its
// low three bits reach the attribute: 11 & 7 = 3, giving 0x30.
TEST(Emulator, ReverseWithBrightDefaultKeepsThreeBackgroundBits) {
  termtest::ResetTerminalScreen();
  term::AnsiDefaultColor = 11;
  term::EmulateString("\x1b[0m\x1b[7m");
  EXPECT_EQ(term::Emulator.CurrentBg, 11);
  EXPECT_EQ(term::TextAttr(), 0x30);  // black on cyan: 11 shows as 3
}

// Leading spaces and one sign are accepted. Any other stray character, including a trailing space
// or '?', makes the whole value 0, and so does a number too long to fit, such as 99999999999.
TEST(Emulator, ParamValueReadsSignedDecimal) {
  EXPECT_EQ(term::ParamValue(""), 0);
  EXPECT_EQ(term::ParamValue("  12"), 12);
  EXPECT_EQ(term::ParamValue("-3"), -3);
  EXPECT_EQ(term::ParamValue("+7"), 7);
  EXPECT_EQ(term::ParamValue("12 "), 0);
  EXPECT_EQ(term::ParamValue("?25"), 0);
  EXPECT_EQ(term::ParamValue("99999999999"), 0);
}

}  // namespace
