// The block grab driven by keys in headless mode, sent to a test line and saved to a
// file; the clock text on a test clock; NumToStr and FileFound.
#include "term/screen/grab.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "term/screen/colour_text.h"
#include "term_test_support.h"

namespace {

namespace fs = std::filesystem;

// Arrow keys carry a zero character and a scan code; Enter and Esc carry their character with scan
// code zero; the last field is the shift flag.
constexpr platform::PcKey kLeft{0, 0x4B, false}, kRight{0, 0x4D, false};
constexpr platform::PcKey kUp{0, 0x48, false}, kDown{0, 0x50, false};
constexpr platform::PcKey kEnter{'\r', 0, false}, kEsc{0x1B, 0, false};

// Returns a copy with the shift flag set, so Shifted(kDown) is the key that grows the rectangle
// downward.
platform::PcKey Shifted(platform::PcKey k) {
  k.shifted = true;
  return k;
}

class Grab : public ::testing::Test {
 protected:
  // Resetting the grab unit puts the block back to its default before each test: left 1, top 1,
  // width 10, height 1, as OtherKeysChangeNothing expects.
  void SetUp() override {
    termtest::ResetTerminalScreen();
    term::InitGrabUnit();
    // A recognisable screen: row r holds its number and letters.
    for (int row = 1; row <= 25; ++row) {
      // Each row holds its number's last digit and then 79 copies of one letter, so every cell
      // shows its row: row 3 is "3" followed by 'C's, filling all 80 columns.
      std::string text =
          std::to_string(row % 10) + std::string(79, static_cast<char>('A' + row - 1));
      term::WriteAt(1, row, text, 7, 0);
    }
  }
  // Keys are queued on the console before MarkBlock reads them in order, which is why every
  // sequence here ends with Enter or Esc.
  void Keys(std::initializer_list<platform::PcKey> keys) {
    for (const auto& k : keys) platform::TheConsole().FeedKey(k);
  }
};

// Enter alone accepts the default rectangle, which holds the digit "1" and nine 'A's.
TEST_F(Grab, FreshGrabTakesFirstTenOfRowOne) {
  const platform::ScreenImage before = platform::Screen().SaveImage();
  Keys({kEnter});
  term::MarkBlock();
  EXPECT_EQ(term::BlockLineCount, 1);
  EXPECT_EQ(term::BlockLines[0], "1AAAAAAAAA");
  EXPECT_EQ(platform::Screen().SaveImage(), before);  // the screen is left as it was
}

// Two Downs move the top from 1 to 3 and Right moves left to 2; two shifted Downs grow the height
// from 1 to 3, and seven shifted Lefts shrink the width from 10 to 3. After Esc the lines are
// still grabbed: columns 2-4 of rows 3-5.
TEST_F(Grab, ArrowsMoveAndShiftedArrowsResize) {
  Keys({kDown, kDown, kRight, Shifted(kDown), Shifted(kDown), Shifted(kLeft), Shifted(kLeft),
        Shifted(kLeft), Shifted(kLeft), Shifted(kLeft), Shifted(kLeft), Shifted(kLeft), kEsc});
  term::MarkBlock();
  EXPECT_EQ(term::BlockLeft, 2);
  EXPECT_EQ(term::BlockTop, 3);
  EXPECT_EQ(term::BlockWidth, 3);
  EXPECT_EQ(term::BlockHeight, 3);
  EXPECT_EQ(term::BlockLineCount, 3);
  EXPECT_EQ(term::BlockLines[0], "CCC");
  EXPECT_EQ(term::BlockLines[1], "DDD");
  EXPECT_EQ(term::BlockLines[2], "EEE");
}

// At left 71 the default width already reaches column 80, so Right is refused. At left 75 with
// width 6 the block again ends at 80, and shifted Up cannot go below height 1. Up at top 1 is
// refused and Left moves to 74. At top 24 with height 2 the block reaches row 25, so neither Down
// has an effect.
TEST_F(Grab, RectangleStaysOnScreen) {
  term::BlockLeft = 71;
  Keys({kRight, kEnter});
  term::MarkBlock();
  EXPECT_EQ(term::BlockLeft, 71);
  term::BlockLeft = 75;
  term::BlockWidth = 6;
  Keys({Shifted(kRight), Shifted(kUp), kUp, kLeft, kEnter});
  term::MarkBlock();
  EXPECT_EQ(term::BlockWidth, 6);
  EXPECT_EQ(term::BlockHeight, 1);
  EXPECT_EQ(term::BlockTop, 1);
  EXPECT_EQ(term::BlockLeft, 74);
  term::BlockTop = 24;
  term::BlockHeight = 2;
  Keys({kDown, Shifted(kDown), kEnter});
  term::MarkBlock();
  EXPECT_EQ(term::BlockTop, 24);
  EXPECT_EQ(term::BlockHeight, 2);
}

// Each expected value is the input plus 8 with bit 7 flipped, kept in one byte: 0xF8 + 8 wraps to
// 0x00 and then becomes 0x80.
TEST(GrabHighlight, FlipsBlinkBitAndAddsEight) {
  EXPECT_EQ(term::BlockHighlight(0x07), 0x8F);
  EXPECT_EQ(term::BlockHighlight(0x1F), 0xA7);
  EXPECT_EQ(term::BlockHighlight(0xF8), 0x80);  // kept to 8 bits
}

// A plain character, a scan code that is not an arrow and a shifted non-arrow scan code are all
// ignored.
TEST_F(Grab, OtherKeysChangeNothing) {
  Keys({{'x', 0, false}, {0, 0x3B, false}, {0, 0x47, true}, kEnter});
  term::MarkBlock();
  EXPECT_EQ(term::BlockLeft, 1);
  EXPECT_EQ(term::BlockTop, 1);
  EXPECT_EQ(term::BlockWidth, 10);
  EXPECT_EQ(term::BlockHeight, 1);
}

// FeedKeys turns the byte string into one shifted Down, one shifted Right and Enter, so the height
// grows from 1 to 2 and the width from 10 to 11.
TEST_F(Grab, TerminalKeySequencesDriveIt) {
  // Shift+Down and Shift+Right as a terminal sends them, then Enter.
  platform::TheConsole().FeedKeys("\x1b[1;2B\x1b[1;2C\r");
  term::MarkBlock();
  EXPECT_EQ(term::BlockHeight, 2);
  EXPECT_EQ(term::BlockWidth, 11);
}

// Columns 78-80 of rows 2-4 are sent, each line ending in a carriage return.
TEST_F(Grab, SendThreeLinesWithCarriageReturns) {
  termtest::TestLine line;
  term::SetComLine(&line);
  term::SendGrabbedBlock();
  EXPECT_EQ(line.sent, "");  // nothing grabbed yet
  term::BlockLeft = 78;
  term::BlockTop = 2;
  term::BlockWidth = 3;
  term::BlockHeight = 3;
  Keys({kEnter});
  term::MarkBlock();
  term::SendGrabbedBlock();
  EXPECT_EQ(line.sent, "BBB\rCCC\rDDD\r");
  term::SetComLine(nullptr);
}

// Six shifted Lefts narrow the width from 10 to 4, so the single line is exactly the four cells
// just written.
TEST_F(Grab, SendOneLineAlone) {
  termtest::TestLine line;
  term::SetComLine(&line);
  term::WriteAt(1, 1, "hi  ", 7, 0);
  Keys({Shifted(kLeft), Shifted(kLeft), Shifted(kLeft), Shifted(kLeft), Shifted(kLeft),
        Shifted(kLeft), kEnter});
  term::MarkBlock();
  term::SendGrabbedBlock();
  EXPECT_EQ(line.sent, "hi  ");  // trailing blanks are kept, no line end
  term::SetComLine(nullptr);
}

class GrabFiles : public Grab {
 protected:
  void SetUp() override {
    Grab::SetUp();
    // mkdtemp fills in the X's, so each test gets its own directory, which TearDown removes
    // together with everything in it.
    char pattern[] = "/tmp/ovterm-grab-XXXXXX";
    dir_ = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Reads in binary so that line ends are compared byte for byte.
  static std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
};

// Here and in UncreatableFileFails, SaveBlock returns true when no file is written; it returns
// false after a successful save.
TEST_F(GrabFiles, NothingGrabbedCreatesNoFile) {
  EXPECT_TRUE(term::SaveBlock(dir_ + "/grab.txt"));
  EXPECT_FALSE(fs::exists(dir_ + "/grab.txt"));
}

// The old contents are longer than the grab, so an exact match shows the file was truncated. The
// block is rows 2-3 with width 5, and each saved line ends in '\n', not '\r'.
TEST_F(GrabFiles, SavesLinesReplacingOldContents) {
  std::string path = dir_ + "/grab.txt";
  std::ofstream(path) << "old contents that are longer than the grab\n";
  Keys({kDown, Shifted(kDown), Shifted(kLeft), Shifted(kLeft), Shifted(kLeft), Shifted(kLeft),
        Shifted(kLeft), kEnter});
  term::MarkBlock();
  EXPECT_FALSE(term::SaveBlock(path));
  EXPECT_EQ(Slurp(path), "2BBBB\n3CCCC\n");
  // The same grab can be saved again.
  EXPECT_FALSE(term::SaveBlock(dir_ + "/again.txt"));
  EXPECT_EQ(Slurp(dir_ + "/again.txt"), "2BBBB\n3CCCC\n");
}

TEST_F(GrabFiles, UncreatableFileFails) {
  Keys({kEnter});
  term::MarkBlock();
  EXPECT_TRUE(term::SaveBlock(dir_ + "/no-such-dir/grab.txt"));
}

TEST_F(GrabFiles, FileFound) {
  std::ofstream(dir_ + "/here.txt") << "x";
  EXPECT_TRUE(term::FileFound(dir_ + "/here.txt"));
  EXPECT_FALSE(term::FileFound(dir_ + "/absent.txt"));
  // A directory does not count as a found file.
  EXPECT_FALSE(term::FileFound(dir_));
}

// Hours 0 and 12 both print as 12 with "Am", and hours 13-23 drop by 12 with "Pm". The hour is not
// padded; the minutes are.
TEST(ClockStamp, TwelveHourText) {
  struct Row {
    int hour, minute;
    const char* text;
  };
  const Row rows[] = {{0, 5, "[12:05 Am]"}, {12, 0, "[12:00 Am]"}, {23, 59, "[11:59 Pm]"},
                      {9, 7, "[9:07 Am]"},  {13, 7, "[1:07 Pm]"},  {0, 30, "[12:30 Am]"}};
  for (const Row& r : rows) {
    // The clock is set in milliseconds since midnight: 13:07 is (46800 + 420) × 1000 = 47220000.
    termtest::TestClock::Install((r.hour * 3600 + r.minute * 60) * 1000LL);
    EXPECT_EQ(term::ClockStamp(), r.text);
  }
  // Null sources undo the test clock for the tests that follow.
  term::SetTimeSource(nullptr, nullptr);
}

TEST(NumToStr, Decimal) {
  EXPECT_EQ(term::NumToStr(0), "0");
  EXPECT_EQ(term::NumToStr(-5), "-5");
  EXPECT_EQ(term::NumToStr(115200), "115200");
  // INT32_MIN is the one value whose negation does not fit in 32 bits.
  EXPECT_EQ(term::NumToStr(INT32_MIN), "-2147483648");
}

}  // namespace
