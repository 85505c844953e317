// The terminal's main loop and commands, headless: keys fed to the console, the line
// a test line, the screen read back from the cell screen.
#include "term/app/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "term/app/commands.h"
#include "term/app/scrollback.h"
#include "term/screen/colour_text.h"
#include "term/screen/grab.h"
#include "term/screen/windows.h"
#include "term_test_support.h"

using namespace std::string_literals;

namespace {

namespace fs = std::filesystem;

// The end code and first row handed to term::EndProgram, thrown by ThrowEnd so a test can catch
// it.
struct ProgramEnded {
  int code;
  int firstRow;
};
void ThrowEnd(int code, int firstRow) { throw ProgramEnded{code, firstRow}; }

// A line without modem wires, as a pseudo-terminal is.
class WirelessLine : public termtest::TestLine {
 public:
  // With wired false, the carrier comes only from the modem's result words, not from DCD.
  WirelessLine() { wired = false; }
};

// Both helpers take 1-based columns and rows, as the terminal's own coordinates do.
std::string ScreenRow(int row) { return platform::Screen().RowTextTrimmed(row - 1); }
std::string ScreenText(int x, int y, int length) {
  return platform::Screen().TextAt(x - 1, y - 1, length);
}

class Terminal : public ::testing::Test {
 protected:
  // 9*3600*1000 ms sets the clock to 9:00, shown as [9:00 Am]. The scroll-back hooks and colours
  // are set as start-up sets them, so the attributes compared below (bar 1, text 11, giving 0x1B)
  // hold. Every key read records a screen copy in shots.
  void SetUp() override {
    termtest::ResetTerminalScreen();
    termtest::TestClock::Install(9 * 3600 * 1000);
    Use(line);
    term::EndProgram = &ThrowEnd;
    term::OnClearScreen = &term::SaveScreenToScrollback;
    term::OnLineFeed = &term::SaveTopLineToScrollback;
    term::AnsiEnabled = 1;
    term::ClearScrollback();
    term::LastTopLine.clear();
    term::CaptureLine.clear();
    term::ModemInit = "ATZ";
    term::Macros.fill("");
    term::StatusBarColor = 1;
    term::HelpHintColor = 14;
    term::ClockColor = 15;
    term::StatusTextColor = 11;
    term::ActiveLoginName.clear();
    term::ActiveLoginPw.clear();
    term::AutoDownload = nullptr;
    term::InitGrabUnit();
    shots.clear();
    term::BeforeKeyRead = &Shoot;
  }
  // Restores the shared globals that later suites depend on.
  void TearDown() override {
    term::BeforeKeyRead = nullptr;
    termtest::DrainKeys();
    term::SetComLine(nullptr);
    term::SetTimeSource(nullptr, nullptr);
    term::EndProgram = &term::LeaveWithScreenText;
    term::AutoDownload = nullptr;
  }
  // Static, so the plain function pointer Shoot can append to it.
  static inline std::vector<platform::CellScreen> shots;
  static void Shoot() { shots.push_back(platform::Screen()); }
  // current_ follows the line in use, so TakeSent reads whichever line the test switched to.
  void Use(termtest::TestLine& l) {
    term::SetComLine(&l);
    term::InitComUnit();
    current_ = &l;
  }
  // Feeds terminal key bytes and runs main-loop passes until they are used up.
  void Type(std::string_view bytes) {
    platform::TheConsole().FeedKeys(bytes);
    // Each pass dispatches one command, so passes repeat while keys remain. The cap of 100 keeps a
    // key that is never consumed from hanging the test.
    for (int i = 0; i < 100 && term::KeyPressed(); ++i) term::MainLoopPass();
  }
  // Returns the bytes sent so far and clears them, so each check sees only what the last keys
  // sent.
  std::string TakeSent() {
    std::string s = current_->sent;
    current_->sent.clear();
    return s;
  }
  termtest::TestLine line;
  termtest::TestLine* current_ = &line;
};

// Typed keys go to the line as the exact bytes, with nothing shown locally.
struct KeyCase {
  const char* name;
  std::string typed;  // what the user's terminal sends
  std::string sent;   // what must reach the line
};

// Runs the Terminal fixture once for each KeyCase in the table below.
class TypedKeys : public Terminal, public ::testing::WithParamInterface<KeyCase> {};

// F1 sends Macros[0] and F10 sends Macros[9].
TEST_P(TypedKeys, ReachTheLineAsExactBytes) {
  term::Macros[0] = "ATZ^M";
  term::Macros[9] = "ten";
  const platform::ScreenImage before = platform::Screen().SaveImage();
  Type(GetParam().typed);
  EXPECT_EQ(TakeSent(), GetParam().sent);
  // Row 1 (the clock and status) may change; the terminal window must not.
  platform::ScreenImage after = platform::Screen().SaveImage();
  // The image holds 2 bytes per cell, so 160 bytes cover row 1. Comparing from there skips the
  // status row.
  EXPECT_TRUE(std::equal(before.begin() + 160, before.end(), after.begin() + 160));
}

// Down typed in its Esc O form still reaches the line as Esc [ B. Alt-I sends ModemInit ("ATZ"
// from SetUp) with a carriage return. F5 (Esc [ 15 ~) has an empty macro and sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedKeys,
    ::testing::Values(KeyCase{"Letters", "aZ", "aZ"}, KeyCase{"Enter", "\r", "\r"},
                      KeyCase{"ControlC", "\x03", "\x03"},
                      KeyCase{"CodePage437", "\xc3\xa9", "\x82"},  // é typed as UTF-8
                      KeyCase{"Del", "\x1b[3~", "\x7f"}, KeyCase{"Up", "\x1b[A", "\x1b[A"},
                      KeyCase{"Down", "\x1bOB", "\x1b[B"}, KeyCase{"Right", "\x1b[C", "\x1b[C"},
                      KeyCase{"Left", "\x1b[D", "\x1b[D"}, KeyCase{"F1Macro", "\x1bOP", "ATZ\r"},
                      KeyCase{"F10Macro", "\x1b[21~", "ten"}, KeyCase{"EmptyMacro", "\x1b[15~", ""},
                      KeyCase{"AltI", "\x1bi", "ATZ\r"}, KeyCase{"F11Nothing", "\x1b[23~", ""},
                      KeyCase{"HomeNothing", "\x1b[H", ""}, KeyCase{"EndNothing", "\x1b[F", ""},
                      KeyCase{"AltQNothing", "\x1bq", ""},
                      KeyCase{"AltDWaitsForItsIssue",
                              "\x1b"
                              "d",
                              ""},
                      KeyCase{"PageUpWaitsForItsIssue", "\x1b[5~", ""}),
    [](const auto& info) { return info.param.name; });

// Each pass reads at most 254 bytes, so 600 = 254 + 254 + 92, and the fourth pass reads none.
// PortChunk is cleared between passes so each size counts one pass. The x's wrap, filling row 2
// with 80 of them.
TEST_F(Terminal, SixHundredWaitingBytesAreReadAs254And254And92) {
  line.incoming = std::string(600, 'x');
  std::vector<size_t> blocks;
  for (int pass = 0; pass < 4; ++pass) {
    term::MainLoopPass();
    blocks.push_back(term::PortChunk.size());
    term::PortChunk.clear();
  }
  EXPECT_EQ(blocks, (std::vector<size_t>{254, 254, 92, 0}));
  EXPECT_EQ(ScreenRow(2), std::string(80, 'x'));
}

// In a single pass the key reaches the line and the waiting text reaches the screen.
TEST_F(Terminal, AKeyIsHandledBeforeThePortInTheSamePass) {
  line.incoming = "ANSWER";
  platform::TheConsole().FeedKeys("k");
  term::MainLoopPass();
  EXPECT_EQ(line.sent, "k");
  EXPECT_EQ(ScreenRow(2), "ANSWER");
}

// Global, because the hook is a plain function pointer; each entry is the block, a bar, then row 2
// as it looked during the call.
std::vector<std::string> downloadBlocks;
void RecordDownload(std::string_view block) {
  // The block is on screen before the hook sees it.
  downloadBlocks.push_back(std::string(block) + "|" + ScreenRow(2));
}

// The first block has no byte 24 and does not reach the hook. The second holds one, so the hook
// runs once, and row 2 already shows both blocks.
TEST_F(Terminal, OnlyBlocksHoldingByte24ReachTheDownloadHook) {
  downloadBlocks.clear();
  term::AutoDownload = &RecordDownload;
  line.incoming = "plain text";
  term::MainLoopPass();
  EXPECT_TRUE(downloadBlocks.empty());
  line.incoming =
      "**\x18"
      "B00000000000000\r\n";
  term::MainLoopPass();
  ASSERT_EQ(downloadBlocks.size(), 1u);
  EXPECT_EQ(downloadBlocks[0].substr(0, 5),
            "**\x18"
            "B0");
  EXPECT_NE(downloadBlocks[0].find("|plain text**"), std::string::npos) << downloadBlocks[0];
}

// Clearing bit 0x80 (0x30) drops DCD. The word Connected is then blanked to spaces on the bar
// colour, 0x10.
TEST_F(Terminal, StatusLineShowsEmulationAndCarrier) {
  term::MainLoopPass();
  EXPECT_EQ(ScreenText(24, 1, 20), "ANSi/VT100 Emulation");
  EXPECT_EQ(termtest::ScreenCell(24, 1).attr, 0x1B);  // colour 11 on bar colour 1
  EXPECT_EQ(ScreenText(50, 1, 9), "Connected");
  EXPECT_EQ(ScreenText(70, 1, 9), "[9:00 Am]");
  line.modemLines = 0x30;  // DCD gone
  term::MainLoopPass();
  EXPECT_EQ(ScreenText(50, 1, 9), std::string(9, ' '));
  EXPECT_EQ(termtest::ScreenCell(50, 1).attr, 0x10);
}

// Type leaves the toggle done; the extra pass redraws the status line. While emulation is off, the
// ESC[1m of each line is printed as text and no hook stores lines, so after 40 lines L40 sits on
// row 24 and the cursor is on an empty row 25. Turning it back on restores the hooks, so ESC[2J
// stores the screen.
TEST_F(Terminal, AltATogglesEmulationAndCapture) {
  Type(
      "\x1b"
      "a");
  term::MainLoopPass();
  EXPECT_EQ(term::AnsiEnabled, 0);
  EXPECT_EQ(ScreenText(24, 1, 20), std::string(20, ' '));
  // Off: sequences are plain characters and nothing enters the scroll-back.
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "\x1b[1mL" + std::to_string(i) + "\r\n";
  line.incoming = text;
  while (!line.incoming.empty()) term::MainLoopPass();
  EXPECT_EQ(ScreenRow(25), "");
  EXPECT_EQ(ScreenRow(24), "\x1b[1mL40");
  EXPECT_EQ(term::Scrollback.Count(), 0);
  Type(
      "\x1b"
      "a");
  term::MainLoopPass();
  EXPECT_EQ(term::AnsiEnabled, 1);
  EXPECT_EQ(ScreenText(24, 1, 20), "ANSi/VT100 Emulation");
  line.incoming = "\x1b[2J";
  term::MainLoopPass();
  EXPECT_EQ(ScreenRow(2), "");
  EXPECT_GT(term::Scrollback.Count(), 0);
}

TEST_F(Terminal, ScrollbackKeepsTheLast1500Lines) {
  std::string text;
  // Each line is captured at the first line feed after it reaches the top row; the
  // last 22 stay below the top.
  for (int i = 1; i <= 1600 + 22; ++i) text += "Line " + std::to_string(i) + "\r\n";
  for (size_t at = 0; at < text.size(); at += term::kPortChunkMax)
    term::EmulateString(std::string_view(text).substr(at, term::kPortChunkMax));
  ASSERT_EQ(term::Scrollback.Count(), 1500);
  EXPECT_EQ(term::Scrollback.Line(1).substr(0, 9), "Line 101 ");
  EXPECT_EQ(term::Scrollback.Line(1500).substr(0, 10), "Line 1600 ");
  EXPECT_EQ(term::Scrollback.Line(0), "");
  EXPECT_EQ(term::Scrollback.Line(1501), "");
}

TEST_F(Terminal, ScrollbackKeepsAll80Columns) {
  // A full row (it wraps the cursor to the next line), then a line feed.
  term::EmulateString("\x1b[1;1H" + std::string(79, '=') + "!\n");
  // The 80th character wraps the cursor, yet exactly one line is stored and it holds all 80
  // columns.
  ASSERT_EQ(term::Scrollback.Count(), 1);
  EXPECT_EQ(term::Scrollback.Line(1), std::string(79, '=') + "!");
}

TEST_F(Terminal, ClearRightAfterALineFeedDoesNotStoreTheTopRowTwice) {
  // "top" was stored by the first line feed. The clear adds the 23 rows below it, not the top row
  // again: 1 + 23 = 24.
  term::EmulateString("top\r\nsecond\r\n\x1b[2J");
  ASSERT_EQ(term::Scrollback.Count(), 24);  // top once, then rows 2 to 24
  EXPECT_EQ(term::Scrollback.Line(1).substr(0, 3), "top");
  EXPECT_EQ(term::Scrollback.Line(2).substr(0, 6), "second");
}

struct MacroCase {
  const char* name;
  std::string macro;
  std::string sent;
};
// Runs the Terminal fixture once for each MacroCase in the table below.
class Macros : public Terminal, public ::testing::WithParamInterface<MacroCase> {};

// SendMacro takes a 1-based number, so 3 sends Macros[2].
TEST_P(Macros, CaretMIsCarriageReturn) {
  term::Macros[2] = GetParam().macro;
  term::SendMacro(3);
  EXPECT_EQ(line.sent, GetParam().sent);
}

// Only an uppercase ^M becomes a carriage return. "^X", "^m" and a trailing lone caret go out
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, Macros,
    ::testing::Values(MacroCase{"Atz", "ATZ^M", "ATZ\r"}, MacroCase{"CaretMM", "^MM", "\rM"},
                      MacroCase{"CaretX", "^X", "^X"}, MacroCase{"LoneCaretAtEnd", "abc^", "abc^"},
                      MacroCase{"LowerM", "^m", "^m"}, MacroCase{"Two", "a^Mb^M", "a\rb\r"},
                      MacroCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

struct AnswerCase {
  const char* name;
  std::vector<std::string> keys;  // fed one by one
  bool yes;
};
// Runs the Terminal fixture once for each AnswerCase in the table below.
class Answers : public Terminal, public ::testing::WithParamInterface<AnswerCase> {};

// The true argument starts with Yes highlighted. After the answer, the screen is restored and the
// cursor is visible again.
TEST_P(Answers, AskYesNo) {
  term::EmulateString("screen under the prompt");
  const platform::ScreenImage before = platform::Screen().SaveImage();
  for (const std::string& k : GetParam().keys) platform::TheConsole().FeedKeys(k);
  EXPECT_EQ(term::AskYesNo("Really  ", true), GetParam().yes);
  EXPECT_EQ(platform::Screen().SaveImage(), before);
  EXPECT_TRUE(platform::Screen().cursorVisible);
}

// Right moves the highlight to No and Left back to Yes, and Enter takes the highlighted choice. A
// letter answers at once whatever is highlighted (Right then Y is yes). Other keys are ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    ::testing::Values(AnswerCase{"EnterAtOnceIsYes", {"\r"}, true},
                      AnswerCase{"EscIsNo", {"\x1b"}, false}, AnswerCase{"LetterY", {"y"}, true},
                      AnswerCase{"LetterN", {"n"}, false},
                      AnswerCase{"RightThenEnter", {"\x1b[C", "\r"}, false},
                      AnswerCase{"RightLeftEnter", {"\x1b[C", "\x1b[D", "\r"}, true},
                      AnswerCase{"LetterMThenEnter", {"m", "\r"}, false},
                      AnswerCase{"OtherKeysIgnored", {"q", "\x1b[B", "7", "\r"}, true},
                      AnswerCase{"RightThenY", {"\x1b[C", "Y"}, true}),
    [](const auto& info) { return info.param.name; });

// The box spans columns 13 to 66 and rows 9 to 11, in attribute 0x03. "|09" sets colour 9 and is
// not printed, so "Quit  " starts at column 15 and the choice follows at 21. The at() calls are
// 0-based: (21, 9) is the Y of Yes and (26, 9) the N of No. The cursor is hidden while the prompt
// is up.
TEST_F(Terminal, PromptBoxAndChoiceAreDrawn) {
  platform::TheConsole().FeedKeys("\x1b[C");
  platform::TheConsole().FeedKeys("\r");
  term::AskYesNo("|09Quit  ", true);
  ASSERT_EQ(shots.size(), 3u);  // before each of Right, its scan code, Enter
  const platform::CellScreen& first = shots[0];
  auto text = [](const platform::CellScreen& s, int x, int y, int n) {
    return s.TextAt(x - 1, y - 1, n);
  };
  EXPECT_EQ(text(first, 13, 9, 3), "\xDA\xC4\xC4");
  EXPECT_EQ(text(first, 66, 9, 1), "\xBF");
  EXPECT_EQ(text(first, 13, 10, 1), "\xB3");
  EXPECT_EQ(text(first, 66, 10, 1), "\xB3");
  EXPECT_EQ(text(first, 13, 11, 2), "\xC0\xC4");
  EXPECT_EQ(text(first, 66, 11, 1), "\xD9");
  EXPECT_EQ(first.at(12, 8).attr, 0x03);
  // The prompt at column 15 (one colour code: 3 characters shorter), the choice after.
  EXPECT_EQ(text(first, 15, 10, 6), "Quit  ");
  EXPECT_EQ(text(first, 21, 10, 9), " Yes  No ");
  EXPECT_EQ(first.at(21, 9).attr, 0x19);  // Yes: colour 9 on blue
  EXPECT_EQ(first.at(26, 9).attr, 0x01);  // No: colour 1 on black
  EXPECT_FALSE(first.cursorVisible);
  const platform::CellScreen& last = shots.back();
  EXPECT_EQ(last.at(21, 9).attr, 0x01);  // after Right: No highlighted
  EXPECT_EQ(last.at(26, 9).attr, 0x19);
}

// Alt-M shows the list and "q" closes it. Rows 3 to 12 list F1 to F10, and an empty macro leaves
// "F2  -". The key label is drawn in 0x01 and the macro text in 0x0F.
TEST_F(Terminal, MacroListShowsEveryMacro) {
  term::Macros[0] = "ATZ^M";
  term::Macros[9] = "last one";
  term::EmulateString("under the list");
  term::RefreshStatusLine();
  const platform::ScreenImage before = platform::Screen().SaveImage();
  platform::TheConsole().FeedKeys("\x1bm");
  platform::TheConsole().FeedKeys("q");
  term::MainLoopPass();
  EXPECT_EQ(platform::Screen().SaveImage(), before);
  ASSERT_EQ(shots.size(), 3u);  // the dispatcher's two reads, then the list's
  const platform::CellScreen& s = shots[2];
  EXPECT_EQ(s.RowTextTrimmed(1), "[ Macro Listing ]");
  EXPECT_EQ(s.RowTextTrimmed(3), "F1  - ATZ^M");
  EXPECT_EQ(s.RowTextTrimmed(4), "F2  -");
  EXPECT_EQ(s.RowTextTrimmed(12), "F10 - last one");
  EXPECT_EQ(s.RowTextTrimmed(14), "^M Is equal to Carriage Return (enter)!!");
  EXPECT_EQ(s.at(0, 3).attr, 0x01);
  EXPECT_EQ(s.at(6, 3).attr, 0x0F);
}

// The five lines sit at the bottom of the view, on 0-based rows 19 to 23, with the rows above
// blank and the key help on row 24. Up has nothing above the first line, so every shot from index
// 2 on shows the same view.
TEST_F(Terminal, ScrollbackViewerShowsStoredLinesAtTheBottom) {
  for (int i = 1; i <= 5; ++i) term::Scrollback.Add("stored " + std::to_string(i));
  term::EmulateString("live screen");
  term::RefreshStatusLine();
  const platform::ScreenImage before = platform::Screen().SaveImage();
  platform::TheConsole().FeedKeys(
      "\x1b"
      "b");
  platform::TheConsole().FeedKeys("\x1b[A");  // Up: nothing to go to
  platform::TheConsole().FeedKeys("\x1b");
  term::MainLoopPass();
  EXPECT_EQ(platform::Screen().SaveImage(), before);
  ASSERT_EQ(shots.size(), 5u);  // the dispatcher's two, Up's zero and scan code, Esc
  for (size_t i = 2; i < shots.size(); ++i) {
    const platform::CellScreen& s = shots[i];
    for (int row = 2; row <= 19; ++row) EXPECT_EQ(s.RowTextTrimmed(row - 1), "") << row;
    EXPECT_EQ(s.RowTextTrimmed(19), "stored 1");
    EXPECT_EQ(s.RowTextTrimmed(23), "stored 5");
    EXPECT_EQ(s.RowTextTrimmed(24).substr(1, 17), "\x1e \x1f - scroll up /");
    EXPECT_EQ(s.at(1, 24).attr, 0x1B);
  }
}

// The view shows 23 lines and a page moves 22. The top starts at 100 - 23 + 1 = 78. PageUp takes
// it to 56, then 34, Down to 35, and PageDown to 57. It stops at 1 going up and at 78 going down:
// 67 + 22 = 89 is held to 78. Each extended key is read twice, so the even-numbered shots from 2
// on show the top after each whole key.
TEST_F(Terminal, ScrollbackViewerPagesThroughALongBuffer) {
  for (int i = 1; i <= 100; ++i) term::Scrollback.Add("stored " + std::to_string(i));
  platform::TheConsole().FeedKeys(
      "\x1b"
      "b");
  for (const char* k : {"\x1b[5~", "\x1b[5~", "\x1b[B", "\x1b[6~", "\x1b[5~", "\x1b[5~", "\x1b[5~",
                        "\x1b[5~", "\x1b[6~", "\x1b[6~", "\x1b[6~", "\x1b[6~", "\x1b[6~", "\x1b"})
    platform::TheConsole().FeedKeys(k);
  term::MainLoopPass();
  std::vector<std::string> tops;  // the top row after each whole key
  for (size_t i = 2; i < shots.size(); i += 2) tops.push_back(shots[i].RowTextTrimmed(1));
  EXPECT_EQ(tops, (std::vector<std::string>{"stored 78", "stored 56", "stored 34", "stored 35",
                                            "stored 57", "stored 35", "stored 13", "stored 1",
                                            "stored 1", "stored 23", "stored 45", "stored 67",
                                            "stored 78", "stored 78"}));
}

// Alt-B opens the viewer and Alt-G starts a grab; the arrows and Enter mark the region to take.
// Alt-P afterwards sends the grabbed text to the line.
TEST_F(Terminal, AltGInTheViewerGrabsWhatItShows) {
  for (int i = 1; i <= 30; ++i) term::Scrollback.Add("stored line " + std::to_string(i));
  for (const char* k : {"\x1b"
                        "b",
                        "\x1bg", "\x1b[B", "\x1b[B", "\x1b[C", "\r", "\x1b"})
    platform::TheConsole().FeedKeys(k);
  term::MainLoopPass();
  ASSERT_EQ(term::BlockLineCount, 1);
  EXPECT_EQ(term::BlockLines[0], "tored line");  // row 3 shows line 9, from column 2
  Type("\x1bp");
  EXPECT_EQ(line.sent, "tored line");
}

// With no login set, Alt-L sends nothing. Once set, it sends the name and the password, each ended
// by a carriage return, and sleeps at least 50 ms on the test clock.
TEST_F(Terminal, AltLSendsTheLoginOnlyAfterACall) {
  Type("\x1bl");
  EXPECT_EQ(TakeSent(), "");
  term::ActiveLoginName = "SYSOP";
  term::ActiveLoginPw = "secret";
  termtest::TestClock::slept = 0;
  Type("\x1bl");
  EXPECT_EQ(TakeSent(), "SYSOP\rsecret\r");
  EXPECT_GE(termtest::TestClock::slept, 50);
}

// "n" leaves DTR untouched. "y" drops DTR and raises it again, sleeping at least 1000 ms, and
// sends nothing on the line.
TEST_F(Terminal, AltHAsksThenDropsDtrForASecond) {
  platform::TheConsole().FeedKeys("\x1bh");
  platform::TheConsole().FeedKeys("n");
  term::MainLoopPass();
  EXPECT_EQ(line.dtrChanges, "");
  platform::TheConsole().FeedKeys("\x1bh");
  platform::TheConsole().FeedKeys("y");
  termtest::TestClock::slept = 0;
  term::MainLoopPass();
  EXPECT_EQ(line.dtrChanges, "01");
  EXPECT_GE(termtest::TestClock::slept, 1000);
  EXPECT_EQ(line.sent, "");
}

// The carrier comes up from the CONNECT word alone. Enter accepts the default Yes, and hanging up
// sends the escape and ATH instead of touching DTR; the carrier goes down.
TEST_F(Terminal, AltHWithoutModemWiresSendsTheHayesEscape) {
  WirelessLine wireless;
  Use(wireless);
  wireless.incoming = "CONNECT 38400\r\n";
  term::MainLoopPass();
  EXPECT_TRUE(term::CarrierDetect());
  platform::TheConsole().FeedKeys("\x1bh");
  platform::TheConsole().FeedKeys("\r");
  termtest::TestClock::slept = 0;
  term::MainLoopPass();
  EXPECT_EQ(wireless.sent, "+++ATH\r");
  EXPECT_GE(termtest::TestClock::slept, 3000);  // 1.5 s of silence on each side
  EXPECT_FALSE(term::CarrierDetect());
  EXPECT_EQ(wireless.dtrChanges, "");
}

// After a scroll region of rows 2 to 10 and bold red text, Alt-R returns the attribute to 0x0F,
// the window to rows 2 to 25, and blanks every window row.
TEST_F(Terminal, AltRResetsColoursWindowAndScreen) {
  term::EmulateString("\x1b[2;10r\x1b[1;31mred text");
  Type("\x1br");
  EXPECT_EQ(term::TextAttr(), 0x0F);
  EXPECT_EQ(term::CurrentWindow().top, 2);
  EXPECT_EQ(term::CurrentWindow().bottom, 25);
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(ScreenRow(row), "") << row;
}

// "n" lets the pass return normally. Enter ends with code 0 and firstRow 1, with a title line
// somewhere on the screen and the window reset to start at row 1.
TEST_F(Terminal, AltXAsksAndEndsWithTheTitleLines) {
  platform::TheConsole().FeedKeys("\x1bx");
  platform::TheConsole().FeedKeys("n");
  EXPECT_NO_THROW(term::MainLoopPass());
  platform::TheConsole().FeedKeys("\x1bx");
  platform::TheConsole().FeedKeys("\r");
  try {
    term::MainLoopPass();
    FAIL() << "the program did not end";
  } catch (const ProgramEnded& e) {
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.firstRow, 1);
  }
  bool titled = false;
  for (int row = 1; row <= 25; ++row) titled |= ScreenRow(row).find("Ovintrel version") == 0;
  EXPECT_TRUE(titled);
  EXPECT_EQ(term::CurrentWindow().top, 1);
}

// A single Down arrow closes the help and is read whole, leaving no scan code behind. The saved
// help image is read directly: the character of 1-based (x, y) is at byte ((y - 1) * 80 + x - 1) *
// 2, so (4, 8) is byte 1126.
TEST_F(Terminal, HelpScreenShowsTheKeysAndGoesAwayOnAKey) {
  term::EmulateString("before help");
  term::RefreshStatusLine();
  const platform::ScreenImage before = platform::Screen().SaveImage();
  platform::TheConsole().FeedKeys("\x1bz");
  platform::TheConsole().FeedKeys("\x1b[B");  // an extended key is read whole
  term::MainLoopPass();
  EXPECT_EQ(platform::Screen().SaveImage(), before);
  const platform::ScreenImage& help = term::HelpScreenImage();
  auto text = [&](int x, int y, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>(help[((y - 1) * 80 + x - 1 + i) * 2]);
    return s;
  };
  EXPECT_EQ(text(4, 8, 5), "Alt-Z");
  EXPECT_EQ(text(13, 8, 16), "This help screen");
  EXPECT_EQ(text(4, 21, 5), "Alt-X");
  EXPECT_EQ(text(13, 21, 13), "Exit Ovintrel");
  EXPECT_EQ(text(4, 23, 6), "f1-f10");
  EXPECT_EQ(text(1, 1, 1), "\xDA");
  EXPECT_EQ(text(80, 25, 1), "\xD9");
}

}  // namespace
