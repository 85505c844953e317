// Save slots, cursor placement and shape, the input field (keys fed to the headless
// console, the field read back from the cell screen) and the waits on a test clock.
#include "term/screen/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/screen/colour_text.h"
#include "term_test_support.h"

namespace {

// A fill character unlike a space, so empty field cells can be told apart from typed or blank
// text.
constexpr char kFill = '\xfe';

class Windows : public ::testing::Test {
 protected:
  void SetUp() override { termtest::ResetTerminalScreen(); }
  // Clears any time source a test set, so later tests do not sleep on a stale clock.
  void TearDown() override { term::SetTimeSource(nullptr, nullptr); }
};

TEST_F(Windows, MoveCursorClampsIntoWindow) {
  term::MoveCursor(0, 0);
  EXPECT_EQ(term::WhereX(), 1);
  EXPECT_EQ(term::WhereY(), 1);
  // Window coordinates are 1-based and clamp to the window. The window is 24 rows from screen row
  // 2, so row 24 is screen row 25.
  term::MoveCursor(200, 200);
  EXPECT_EQ(term::WhereX(), 80);
  EXPECT_EQ(term::WhereY(), 24);
  EXPECT_EQ(platform::Screen().cursorRow, 24);  // screen row 25, 0-based
}

TEST_F(Windows, SetWindowRefusesBadRectangles) {
  // Top below bottom, right past 80, left 0 and bottom past 25 are each refused.
  EXPECT_FALSE(term::SetWindow(1, 10, 80, 5));
  EXPECT_FALSE(term::SetWindow(1, 2, 81, 25));
  EXPECT_FALSE(term::SetWindow(0, 2, 80, 25));
  EXPECT_FALSE(term::SetWindow(1, 2, 80, 26));
  // After the refused calls the window still starts at row 2.
  EXPECT_EQ(term::CurrentWindow().top, 2);
  // A valid window puts the cursor at its top-left, 0-based (12, 8).
  EXPECT_TRUE(term::SetWindow(13, 9, 66, 11));
  EXPECT_EQ(platform::Screen().cursorCol, 12);
  EXPECT_EQ(platform::Screen().cursorRow, 8);
}

TEST_F(Windows, RestoreScreenBringsBackImageCursorAndColour) {
  // `|14` sets colour 14, the 0x0E checked after the restore.
  term::WriteColour("|14before");
  term::MoveCursor(7, 3);
  term::SaveScreen();
  const platform::ScreenImage saved = platform::Screen().SaveImage();
  term::SavePromptScreen();
  term::ClearWindow();
  term::WriteColour("|17|12dialog");
  term::RestoreScreen();
  EXPECT_EQ(platform::Screen().SaveImage(), saved);
  EXPECT_EQ(term::WhereX(), 7);
  EXPECT_EQ(term::WhereY(), 3);
  EXPECT_EQ(term::TextAttr(), 0x0E);
  // The prompt slot is separate and restoring does not empty a slot.
  term::WriteColour("changed");
  term::RestorePromptScreen();
  EXPECT_EQ(platform::Screen().SaveImage(), saved);
  term::RestoreScreen();
  EXPECT_EQ(platform::Screen().SaveImage(), saved);
}

TEST_F(Windows, RestoreIntoChangedWindowClampsCursor) {
  // The saved row 20 does not fit the new nine-row window, so the restore clamps it to 9 and keeps
  // the column at 60.
  term::MoveCursor(60, 20);
  term::SaveScreen();
  term::SetWindow(1, 2, 80, 10);
  term::RestoreScreen();
  EXPECT_EQ(term::WhereX(), 60);
  EXPECT_EQ(term::WhereY(), 9);
}

TEST_F(Windows, CursorShapeHidingAndSecondCursorOff) {
  term::SetCursorShape(6, 7);
  // Start line in the high byte, end line in the low byte.
  EXPECT_EQ(term::GetCursorShape(), 0x0607);
  term::CursorOff();
  EXPECT_FALSE(platform::Screen().cursorVisible);
  EXPECT_EQ(term::SavedCursorShape, 0x0607);
  term::CursorOn();
  EXPECT_TRUE(platform::Screen().cursorVisible);
  EXPECT_EQ(term::GetCursorShape(), 0x0607);
  // A second CursorOff stores the hidden cursor's lines, both 0.
  term::CursorOff();
  term::CursorOff();
  EXPECT_EQ(term::SavedCursorShape, 0);
  term::CursorOn();
  EXPECT_TRUE(platform::Screen().cursorVisible);
  EXPECT_EQ(term::GetCursorShape(), 0);
}

// --- InputField -------------------------------------------------------------

struct FieldCase {
  const char* name;
  int width, maxLength;
  std::string initial;
  std::string keys;  // terminal bytes fed to the console
  std::string result;
  std::string field;  // the width cells of the field afterwards
  int cursorX;        // window column of the cursor afterwards
};

// Combines the fixture with the table, so each case starts from a reset screen.
class InputFieldCases : public Windows, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(InputFieldCases, EditsAndShowsTheField) {
  const FieldCase& c = GetParam();
  // The window starts at screen row 2, so window row 9 is 0-based screen row 9 and TextAt needs
  // only the column moved to 0-based.
  constexpr int x = 41, y = 9;
  platform::TheConsole().FeedKeys(c.keys);
  // Starting from attribute 0 shows that InputField sets the text colour 13 itself.
  term::SetTextAttr(0x00);
  std::string text =
      term::InputField(c.width, c.maxLength, x, y, 13, 8, std::string(1, kFill), c.initial);
  EXPECT_EQ(text, c.result);
  EXPECT_EQ(platform::Screen().TextAt(x - 1, y, c.width), c.field);
  EXPECT_EQ(term::WhereX(), c.cursorX);
  EXPECT_EQ(term::WhereY(), y);
  EXPECT_EQ(term::TextAttr() & 0x0F, 13);  // the text colour stays set
  // Each case must consume exactly its keys, with none left over.
  EXPECT_FALSE(platform::TheConsole().KeyWaiting());
}

// One key more than the 30-cell field, which forces a scroll.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz01234";  // 31 keys
std::string Fill(int n) { return std::string(static_cast<size_t>(n), kFill); }

// cursorX is 41 plus the cells shown: eight typed keys give 49. Past the width, the field shows
// the last 30 keys and the cursor stops at 71. In the control-key case only 0x7f does something:
// it erases the "x".
const std::vector<FieldCase> kFieldCases = {
    {"TypingShowsText", 30, 80, "", "name.txt\r", "name.txt", "name.txt" + Fill(22), 49},
    {"ScrollsAfterWidth", 30, 80, "", kAlphabet + "\r", kAlphabet, kAlphabet.substr(1, 30), 71},
    {"BackspaceScrollsBack", 30, 80, "", kAlphabet + "\b\r", kAlphabet.substr(0, 30),
     kAlphabet.substr(0, 30), 71},
    {"BackspaceBelowWidthShowsFill", 30, 80, "", kAlphabet + "\b\b\r", kAlphabet.substr(0, 29),
     kAlphabet.substr(0, 29) + Fill(1), 70},
    {"InitialTextFillsToMax", 8, 8, "HELLO", "ABCDE\r", "HELLOABC", "HELLOABC", 49},
    {"BackspaceErasesInitialThenStops", 8, 8, "HELLO", "\b\b\b\b\b\b\r", "", Fill(8), 41},
    {"ExtendedAndControlKeysIgnored", 8, 8, "",
     "\x1b[A\x1bOP\x01\x1b[6~x\x7f"
     "y\x1b[D\r",
     "y", "y" + Fill(7), 42},
    {"EscKeepsTyping", 10, 80, "", "ab\x1b", "ab", "ab" + Fill(8), 43},
    {"TabEnds", 10, 80, "", "ab\t", "ab", "ab" + Fill(8), 43},
    {"NonAsciiIgnored", 10, 80, "",
     "a\xe2\x96\xa0"
     "b\r",
     "ab", "ab" + Fill(8), 43},
    {"MaxLengthStopsTyping", 10, 3, "", "abcdef\r", "abc", "abc" + Fill(7), 44},
};

INSTANTIATE_TEST_SUITE_P(Table, InputFieldCases, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Windows, InputFieldColours) {
  platform::TheConsole().FeedKeys("ab\b\r");
  // The background 1 from the current attribute stays, so text colour 9 gives 0x19 and fill colour
  // 8 gives 0x18.
  term::SetTextAttr(0x10);
  // Window (3, 2) is screen column 3, row 3, so the five field cells are columns 3 to 7.
  term::InputField(5, 80, 3, 2, 9, 8, std::string(1, kFill), "");
  EXPECT_EQ(termtest::ScreenCell(3, 3).attr, 0x19);  // typed text in the text colour
  EXPECT_EQ(termtest::ScreenCell(4, 3).attr, 0x18);  // erased cell back in the fill colour
  EXPECT_EQ(termtest::ScreenCell(4, 3).ch, static_cast<uint8_t>(kFill));
  EXPECT_EQ(termtest::ScreenCell(7, 3).attr, 0x18);
  EXPECT_EQ(termtest::ScreenCell(8, 3).ch, ' ');  // nothing past the field
}

// --- Waits on the test clock -------------------------------------------------

TEST_F(Windows, WaitSecondsCountsSecondChanges) {
  // From 10.5 s, the second changes at 11.0 s and 12.0 s, which is 1500 ms of sleep. The upper
  // bound allows for the polling step.
  termtest::TestClock::Install(10'500);
  term::WaitSeconds(2);
  EXPECT_GE(termtest::TestClock::slept, 1'500);
  EXPECT_LE(termtest::TestClock::slept, 1'515);
}

TEST_F(Windows, WaitSecondsAcrossMinuteTakesOneMore) {
  termtest::TestClock::Install(59'500);
  term::WaitSeconds(1);
  EXPECT_GE(termtest::TestClock::slept, 1'500);  // 59 -> 0 does not count, 0 -> 1 does
  EXPECT_LE(termtest::TestClock::slept, 1'515);
}

TEST_F(Windows, WaitSeconds255DoesNotWait) {
  termtest::TestClock::Install(0);
  term::WaitSeconds(255);
  EXPECT_EQ(termtest::TestClock::slept, 0);
}

// A waiting key ends the wait at once and is left unread for the caller.
TEST_F(Windows, WaitSecondsReturnsAtOnceForWaitingKeyAndLeavesIt) {
  termtest::TestClock::Install(0);
  platform::TheConsole().FeedKeys("k");
  term::WaitSeconds(2);
  EXPECT_EQ(termtest::TestClock::slept, 0);
  ASSERT_TRUE(platform::TheConsole().KeyWaiting());
  EXPECT_EQ(platform::TheConsole().ReadPcKey()->ch, 'k');
}

TEST_F(Windows, IdleSleepIsFiveMilliseconds) {
  termtest::TestClock::Install(0);
  term::IdleSleep();
  EXPECT_EQ(termtest::TestClock::slept, 5);
}

}  // namespace
