// The cell screen, code page 437 and the renderer. The renderer is checked by
// replaying its output on a small model terminal and comparing screens.
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace platform {
namespace {

// The cast keeps characters above 0x7F, such as box glyphs in a signed char, as the intended byte.
Cell C(char ch, uint8_t attr) { return Cell{static_cast<uint8_t>(ch), attr}; }

// The screen is 80 by 25 cells. Every cell starts as a space with attribute 0x07. RowText pads to
// all 80 columns, while RowTextTrimmed drops trailing spaces, so a blank row gives "".
TEST(CellScreen, StartsBlankGreyOnBlack) {
  CellScreen s;
  EXPECT_EQ(s.at(0, 0), C(' ', 0x07));
  EXPECT_EQ(s.at(79, 24), C(' ', 0x07));
  EXPECT_EQ(s.RowTextTrimmed(3), "");
  EXPECT_EQ(s.RowText(3), std::string(80, ' '));
}

// "abcd" at (78,0): a and b fill columns 78 and 79, then c and d continue at column 0 of row 1. At
// the last cell only the first character fits and the rest is dropped. Starts at (80,0), (0,25) or
// (-1,0) write nothing at all. Any write raises generation.
TEST(CellScreen, WriteTextWrapsAndStopsAtTheEnd) {
  CellScreen s;
  uint64_t gen = s.generation();
  s.WriteText(78, 0, "abcd", 0x1F);
  EXPECT_GT(s.generation(), gen);
  EXPECT_EQ(s.at(78, 0), C('a', 0x1F));
  EXPECT_EQ(s.at(79, 0), C('b', 0x1F));
  EXPECT_EQ(s.at(0, 1), C('c', 0x1F));
  EXPECT_EQ(s.TextAt(0, 1, 2), "cd");
  s.WriteText(79, 24, "XYZ", 0x70);  // only X fits
  EXPECT_EQ(s.at(79, 24), C('X', 0x70));
  EXPECT_EQ(s.RowText(0).substr(78), "ab");
  s.WriteText(80, 0, "no", 0x07);
  s.WriteText(0, 25, "no", 0x07);
  s.WriteText(-1, 0, "no", 0x07);
  EXPECT_EQ(s.RowTextTrimmed(0), std::string(78, ' ') + "ab");
}

// WriteChars replaces only the character bytes. The attribute 0x4E left by FillRect stays on the
// new letters.
TEST(CellScreen, WriteCharsKeepsAttributes) {
  CellScreen s;
  s.FillRect(0, 0, 9, 0, C(' ', 0x4E));
  s.WriteChars(2, 0, "hi");
  EXPECT_EQ(s.at(2, 0), C('h', 0x4E));
  EXPECT_EQ(s.at(3, 0), C('i', 0x4E));
  EXPECT_EQ(s.RowTextTrimmed(0), "  hi");
}

// Both corners are inclusive, and the rectangle is clamped to the screen. (-5,23)-(200,40)
// therefore covers all 80 columns of rows 23 and 24 and nothing above. A right edge left of the
// left edge fills nothing.
TEST(CellScreen, FillRectIsInclusiveAndClamped) {
  CellScreen s;
  s.FillRect(-5, 23, 200, 40, C('#', 0x12));
  EXPECT_EQ(s.at(0, 23), C('#', 0x12));
  EXPECT_EQ(s.at(79, 24), C('#', 0x12));
  EXPECT_EQ(s.at(79, 22), C(' ', 0x07));
  s.FillRect(5, 5, 4, 5, C('!', 0x07));  // empty rectangle
  EXPECT_EQ(s.RowTextTrimmed(5), "");
}

// Rows 0..24 get the letters A..Y in columns 10..19.
CellScreen Lettered() {
  // Row r gets ten copies of 'A' + r, so row 0 holds A's and row 24 holds Y's.
  CellScreen s;
  for (int row = 0; row < kScreenRows; ++row)
    s.WriteText(10, row, std::string(10, static_cast<char>('A' + row)), 0x07);
  return s;
}

// Columns 12-15 of rows 2-5 move up one line. Row 2 there takes row 3's D's, and so on. The freed
// bottom row 5 is filled with '.' in attribute 0x30. Columns 10-11 and 16-19, and rows 1 and 6,
// keep their letters.
TEST(CellScreen, ScrollUpMovesOnlyTheRectangle) {
  CellScreen s = Lettered();
  s.ScrollUp(12, 2, 15, 5, 1, C('.', 0x30));
  EXPECT_EQ(s.TextAt(10, 2, 10), "CCDDDDCCCC");
  EXPECT_EQ(s.TextAt(10, 4, 10), "EEFFFFEEEE");
  EXPECT_EQ(s.TextAt(10, 5, 10), "FF....FFFF");
  EXPECT_EQ(s.at(12, 5).attr, 0x30);
  EXPECT_EQ(s.TextAt(10, 1, 10), "BBBBBBBBBB");
  EXPECT_EQ(s.TextAt(10, 6, 10), "GGGGGGGGGG");
}

// Rows 1-24 move down two lines. Row 0 is outside the rectangle and keeps its A's. Rows 1-2 are
// filled blank, row 3 gets the old row 1's B's, and row 24 gets the old row 22's W's, while row
// 23's X's and row 24's Y's fall off.
TEST(CellScreen, ScrollDownMovesOnlyTheRectangle) {
  CellScreen s = Lettered();
  s.ScrollDown(0, 1, 79, 24, 2, C(' ', 0x07));
  EXPECT_EQ(s.TextAt(10, 0, 3), "AAA");
  EXPECT_EQ(s.RowTextTrimmed(1), "");
  EXPECT_EQ(s.RowTextTrimmed(2), "");
  EXPECT_EQ(s.TextAt(10, 3, 3), "BBB");
  EXPECT_EQ(s.TextAt(10, 24, 3), "WWW");
}

// The rectangle is 4 rows high. Scrolling 4 or 9 lines, or a negative count, blanks all of it and
// leaves row 4 alone. Scrolling 0 lines changes nothing.
TEST(CellScreen, ScrollByTheHeightOrMoreClears) {
  for (int lines : {4, 9, -1}) {
    CellScreen s = Lettered();
    s.ScrollUp(10, 0, 19, 3, lines, C('-', 0x07));
    EXPECT_EQ(s.TextAt(10, 0, 10), "----------") << lines;
    EXPECT_EQ(s.TextAt(10, 3, 10), "----------") << lines;
    EXPECT_EQ(s.TextAt(10, 4, 10), "EEEEEEEEEE") << lines;
  }
  CellScreen s = Lettered();
  s.ScrollDown(10, 0, 19, 3, 0, C('-', 0x07));
  EXPECT_EQ(s, Lettered());
}

// The image stores two bytes per cell, character then attribute, in row-major order with 80
// columns. Cell (3,2) is at offset (2*80+3)*2 = 326. Restoring an image reproduces both the screen
// and the same image.
TEST(CellScreen, ImageRoundTripAndLayout) {
  CellScreen s = Lettered();
  s.at(3, 2) = C('Q', 0x5A);
  ScreenImage image = s.SaveImage();
  EXPECT_EQ(image[(2 * 80 + 3) * 2], 'Q');
  EXPECT_EQ(image[(2 * 80 + 3) * 2 + 1], 0x5A);
  EXPECT_EQ(image[(24 * 80 + 10) * 2], 'Y');
  CellScreen other;
  EXPECT_FALSE(other == s);
  other.RestoreImage(image);
  EXPECT_EQ(other, s);
  EXPECT_EQ(other.SaveImage(), image);
}

// Screen() returns the same object on every call.
TEST(CellScreen, ProcessScreenIsOneInstance) { EXPECT_EQ(&Screen(), &Screen()); }

TEST(Cp437, GlyphsOfTheCodePage) {
  EXPECT_EQ(Cp437ToUnicode(0x00), U' ');
  EXPECT_EQ(Cp437ToUnicode(0x01), U'☺');
  EXPECT_EQ(Cp437ToUnicode(0x03), U'♥');
  EXPECT_EQ(Cp437ToUnicode(0x10), U'►');
  EXPECT_EQ(Cp437ToUnicode(0x1E), U'▲');
  EXPECT_EQ(Cp437ToUnicode(0x1F), U'▼');
  EXPECT_EQ(Cp437ToUnicode('A'), U'A');
  EXPECT_EQ(Cp437ToUnicode(0x7F), U'⌂');
  EXPECT_EQ(Cp437ToUnicode(0x80), U'Ç');
  EXPECT_EQ(Cp437ToUnicode(0x9E), U'₧');
  EXPECT_EQ(Cp437ToUnicode(0xB0), U'░');
  EXPECT_EQ(Cp437ToUnicode(0xB1), U'▒');
  EXPECT_EQ(Cp437ToUnicode(0xB2), U'▓');
  EXPECT_EQ(Cp437ToUnicode(0xB3), U'│');
  EXPECT_EQ(Cp437ToUnicode(0xBF), U'┐');
  EXPECT_EQ(Cp437ToUnicode(0xC0), U'└');
  EXPECT_EQ(Cp437ToUnicode(0xC4), U'─');
  EXPECT_EQ(Cp437ToUnicode(0xC9), U'╔');
  EXPECT_EQ(Cp437ToUnicode(0xCD), U'═');
  EXPECT_EQ(Cp437ToUnicode(0xD9), U'┘');
  EXPECT_EQ(Cp437ToUnicode(0xDA), U'┌');
  EXPECT_EQ(Cp437ToUnicode(0xDB), U'█');
  EXPECT_EQ(Cp437ToUnicode(0xDC), U'▄');
  EXPECT_EQ(Cp437ToUnicode(0xDF), U'▀');
  EXPECT_EQ(Cp437ToUnicode(0xE1), U'ß');
  EXPECT_EQ(Cp437ToUnicode(0xFA), U'·');
  EXPECT_EQ(Cp437ToUnicode(0xFE), U'■');
  EXPECT_EQ(Cp437ToUnicode(0xFF), U'\u00A0');
}

// The loop starts at 1 because byte 0 is drawn as a space. Each byte from 1 to 255 must have a
// code point no other byte uses, and UnicodeToCp437 must map it back. A character outside the code
// page gives an empty optional.
TEST(Cp437, EveryByteHasItsOwnGlyphAndComesBack) {
  std::set<char32_t> seen;
  for (int c = 1; c < 256; ++c) {
    char32_t u = Cp437ToUnicode(static_cast<uint8_t>(c));
    EXPECT_TRUE(seen.insert(u).second) << "byte " << c;
    EXPECT_EQ(UnicodeToCp437(u), static_cast<uint8_t>(c)) << "byte " << c;
  }
  EXPECT_FALSE(UnicodeToCp437(U'€').has_value());
}

// Each byte becomes the UTF-8 of its glyph, so one byte can grow to two or three. Empty input
// gives empty output.
TEST(Cp437, Utf8Text) {
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB ok"), "╔═╗ ok");
  EXPECT_EQ(Cp437ToUtf8("\x82t\x82"), "été");
  EXPECT_EQ(Cp437ToUtf8(""), "");
}

// PC attribute colours and ANSI colour numbers keep red and blue in swapped bits. 1 and 4 trade
// places, as do 3 and 6, while 0, 2, 5 and 7 stay the same.
TEST(Colours, PcToAnsiSwapsRedAndBlue) {
  const int expected[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int pc = 0; pc < 8; ++pc) EXPECT_EQ(PcToAnsiColour(pc), expected[pc]) << pc;
}

// A model of the terminal side: understands exactly what the renderer may send
// (CUP, SGR, cursor visibility, UTF-8 text, xterm's deferred wrap at the right edge).
class ModelTerminal {
 public:
  // Starts from the screen the real terminal is assumed to show, then changes it only as the
  // renderer's bytes say.
  explicit ModelTerminal(const CellScreen& start) : screen_(start) {
    screen_.cursorVisible = start.cursorVisible;
  }
  // Every ESC starts a control sequence. Any other byte starts one UTF-8 character.
  void Apply(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        i = Control(bytes, i);
      } else {
        i = Print(bytes, i);
      }
    }
  }
  const CellScreen& screen() const { return screen_; }
  int col() const { return col_; }
  int row() const { return row_; }

 private:
  // Parses ESC [, an optional '?', then digits and ';' into params, which start as {0}, so a bare
  // final byte sees a single zero. With '?', only mode 25 (cursor visibility) is allowed, and 'h'
  // shows the cursor. 'H' turns the 1-based row;col into 0-based values and cancels a pending
  // wrap. 'm' must be exactly 0;fg;bg. For example 0;93;44 gives fg 11, that is PC 6 | 8 = 0x0E,
  // and bg PC 1, for attribute 0x1E.
  size_t Control(const std::string& b, size_t i) {
    EXPECT_EQ(b[i + 1], '[');
    size_t j = i + 2;
    bool priv = b[j] == '?';
    if (priv) ++j;
    std::vector<int> params{0};
    for (; j < b.size() && ((b[j] >= '0' && b[j] <= '9') || b[j] == ';'); ++j) {
      if (b[j] == ';')
        params.push_back(0);
      else
        params.back() = params.back() * 10 + (b[j] - '0');
    }
    char final = b[j];
    if (priv) {
      EXPECT_EQ(params[0], 25);
      screen_.cursorVisible = final == 'h';
    } else if (final == 'H') {
      row_ = params[0] - 1;
      col_ = params.size() > 1 ? params[1] - 1 : 0;
      wrapPending_ = false;
    } else if (final == 'm') {
      EXPECT_EQ(params.size(), 3u);
      EXPECT_EQ(params[0], 0);
      int fg = params[1] >= 90 ? params[1] - 90 + 8 : params[1] - 30;
      int bg = params[2] - 40;
      attr_ = static_cast<uint8_t>(AnsiToPc(fg & 7) | (fg & 8) | (AnsiToPc(bg) << 4));
    } else {
      ADD_FAILURE() << "unexpected final " << final;
    }
    return j + 1;
  }
  // Inverts PcToAnsiColour by search. An ANSI number with no match maps to 0.
  static int AnsiToPc(int ansi) {
    for (int pc = 0; pc < 8; ++pc)
      if (PcToAnsiColour(pc) == ansi) return pc;
    return 0;
  }
  // The sequence length comes from the lead byte. 0x7F >> len keeps the lead's payload bits: 0x1F
  // for two bytes, 0x0F for three, 0x07 for four. A character written in the last column leaves
  // the cursor there and sets wrapPending_. The next character first moves to column 0 of the next
  // row, unless a CUP cancelled the wrap.
  size_t Print(const std::string& b, size_t i) {
    uint8_t lead = static_cast<uint8_t>(b[i]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t u = len == 1 ? lead : lead & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) u = (u << 6) | (static_cast<uint8_t>(b[i + k]) & 0x3F);
    if (wrapPending_) {
      col_ = 0;
      ++row_;
      wrapPending_ = false;
    }
    auto ch = UnicodeToCp437(u);
    EXPECT_TRUE(ch.has_value());
    screen_.at(col_, row_) = Cell{ch.value_or('?'), attr_};
    if (col_ == kScreenCols - 1)
      wrapPending_ = true;
    else
      ++col_;
    return i + len;
  }
  CellScreen screen_;
  int col_ = 0, row_ = 0;
  uint8_t attr_ = 0x07;
  bool wrapPending_ = false;
};

TEST(RenderDiff, NothingChangedSendsNothing) {
  CellScreen a = Lettered();
  EXPECT_EQ(RenderDiff(a, a, false), "");
}

// Cell (5,2) is addressed as 3;6 because CUP is 1-based row;col. The cursor is hidden while
// painting, then returned to the screen's cursor at (0,0) and shown again.
TEST(RenderDiff, OneCellSendsOnlyThatCell) {
  CellScreen before, after;
  after.at(5, 2) = C('X', 0x1E);
  EXPECT_EQ(RenderDiff(before, after, false), "\x1b[?25l\x1b[3;6H\x1b[0;93;44mX\x1b[1;1H\x1b[?25h");
}

// Three adjacent changed cells share one CUP and one SGR, and their glyphs go out as UTF-8.
TEST(RenderDiff, AdjacentCellsShareOneMoveAndOneColour) {
  CellScreen before, after;
  after.WriteText(10, 4, "\xC9\xCD\xBB", 0x4F);
  EXPECT_EQ(RenderDiff(before, after, false),
            "\x1b[?25l\x1b[5;11H\x1b[0;97;41m╔═╗\x1b[1;1H\x1b[?25h");
}

// With no cell changes no hide/show pair is sent. Cursor (7,9) becomes 10;8, and a visibility
// change alone sends just that mode.
TEST(RenderDiff, CursorOnlyChanges) {
  CellScreen before, after;
  after.cursorCol = 7;
  after.cursorRow = 9;
  EXPECT_EQ(RenderDiff(before, after, false), "\x1b[10;8H");
  CellScreen hidden = before;
  hidden.cursorVisible = false;
  EXPECT_EQ(RenderDiff(before, hidden, false), "\x1b[?25l");
  EXPECT_EQ(RenderDiff(hidden, before, false), "\x1b[?25h");
}

// 0x9F differs from 0x1F only in bit 7. The colours come from the low seven bits alone: foreground
// 0xF gives 97 and background 1 gives 44.
TEST(RenderDiff, BlinkBitIsNotShown) {
  CellScreen before, after;
  after.at(0, 0) = C('B', 0x9F);  // blink, blue background, bright white
  EXPECT_NE(RenderDiff(before, after, false).find("\x1b[0;97;44mB"), std::string::npos);
}

// Before and after are equal, so only the full flag makes anything get sent. The model starts with
// an unknown '?' at (0,0), which only a repaint of every cell replaces.
TEST(RenderDiff, FullRedrawPaintsEveryCell) {
  CellScreen shown;
  shown.at(0, 0) = C('?', 0x07);  // the terminal shows something unknown
  CellScreen after = Lettered();
  after.cursorCol = 3;
  after.cursorRow = 4;
  ModelTerminal term(shown);
  term.Apply(RenderDiff(after, after, true));
  EXPECT_EQ(term.screen(), after);
  EXPECT_EQ(term.col(), 3);
  EXPECT_EQ(term.row(), 4);
}

// The fixed seed makes every round reproducible. Characters start at 1 because byte 0 is drawn as
// a space. Attributes stay below 128 because the blink bit is not sent. Column 79 always changes,
// so every round exercises the deferred wrap.
TEST(RenderDiff, ReplayedOnAModelTerminalGivesTheNewScreen) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 50; ++round) {
    CellScreen before, after;
    for (int i = 0; i < 2000; ++i) {
      int col = i % 80, row = i / 80;
      Cell cell{static_cast<uint8_t>(1 + rng() % 255), static_cast<uint8_t>(rng() % 128)};
      before.at(col, row) = cell;
      // Change about one cell in eight, in runs and at the row ends.
      after.at(col, row) =
          (rng() % 8 == 0 || col == 79)
              ? Cell{static_cast<uint8_t>(1 + rng() % 255), static_cast<uint8_t>(rng() % 128)}
              : cell;
    }
    after.cursorCol = static_cast<int>(rng() % 80);
    after.cursorRow = static_cast<int>(rng() % 25);
    after.cursorVisible = rng() % 2;
    ModelTerminal term(before);
    term.Apply(RenderDiff(before, after, false));
    ASSERT_EQ(term.screen(), after) << "round " << round;
    EXPECT_EQ(term.col(), after.cursorCol);
    EXPECT_EQ(term.row(), after.cursorRow);
    EXPECT_EQ(term.screen().cursorVisible, after.cursorVisible);
  }
}

}  // namespace
}  // namespace platform
