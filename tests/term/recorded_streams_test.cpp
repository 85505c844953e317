// Output recorded from real programs (see data/README.md) fed through the emulator,
// in one piece and in port-sized blocks, then checked against the screen this
// emulator is meant to show: specific rows of text and their colours.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "term_test_support.h"

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(OV_TERM_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

// Feeds the stream as the main loop would (blocks of at most 254 bytes) and returns
// what was sent back; the screen is left for the caller to read.
std::string Play(const std::string& stream, size_t block) {
  termtest::ResetTerminalScreen();
  termtest::TestLine line;
  term::SetComLine(&line);
  for (size_t at = 0; at < stream.size(); at += block) {
    term::EmulateString(std::string_view(stream).substr(at, block));
  }
  term::SetComLine(nullptr);
  return line.sent;
}

// Window line text from column `col` on, `length` characters.
std::string Text(int line, int col, int length) {
  return platform::Screen().TextAt(col - 1, line, length);
}
int Attr(int line, int col) { return platform::Screen().at(col - 1, line).attr; }

class RecordedStream : public ::testing::TestWithParam<size_t> {};

TEST_P(RecordedStream, VttestMenu) {
  std::string stream = Fixture("vttest_menu.vt");
  ASSERT_FALSE(stream.empty());
  EXPECT_EQ(Play(stream, GetParam()), "\x1b[0c");  // its device-attributes request is answered
  EXPECT_EQ(termtest::WindowLine(3), "         VT100 test program, version 2.7 (20221229)");
  EXPECT_EQ(termtest::WindowLine(5), "         Choose test type:");
  EXPECT_EQ(termtest::WindowLine(7), "          0. Exit");
  EXPECT_EQ(termtest::WindowLine(8), "          1. Test of cursor movements");
  EXPECT_EQ(termtest::WindowLine(19), "          12. Modify test-parameters");
  EXPECT_EQ(termtest::WindowLine(21), "          Enter choice number (0 - 12):");
  EXPECT_EQ(term::WhereY(), 21);
  EXPECT_EQ(term::WhereX(), 41);
  EXPECT_EQ(term::TextAttr(), 0x07);  // its ESC[0m reset to the default colour
}

// vttest's first cursor test draws its border with index and reverse index, which
// this emulator takes as scrolls of the whole area (the cursor stays), so the border
// is not the one a VT100 shows; the framed text in the middle is placed by absolute
// cursor addressing and must come out exactly.
TEST_P(RecordedStream, VttestCursorMovementText) {
  Play(Fixture("vttest_cursor.vt"), GetParam());
  EXPECT_EQ(Text(11, 13, 56), "The screen should be cleared,  and have an unbroken bor-");
  EXPECT_EQ(Text(12, 13, 56), "der of *'s and +'s around the edge,   and exactly in the");
  EXPECT_EQ(Text(13, 13, 56), "middle  there should be a frame of E's around this  text");
  EXPECT_EQ(Text(14, 13, 56), "with  one (1) free position around it.    Push <RETURN> ");
  EXPECT_EQ(Text(1, 1, 1), "*");
  EXPECT_EQ(Text(1, 80, 1), "*");
  EXPECT_EQ(Text(2, 3, 76), std::string(76, '+'));
}

TEST_P(RecordedStream, DialogMessageBox) {
  Play(Fixture("dialog_msgbox.ans"), GetParam());
  // The box: PC single-line frame in bright white on grey, title in bright blue.
  EXPECT_EQ(Text(8, 18, 1), "\xda");
  EXPECT_EQ(Text(8, 35, 8), "Ovintrel");
  EXPECT_EQ(Attr(8, 35), 0x79);
  EXPECT_EQ(Attr(8, 18), 0x7F);
  EXPECT_EQ(Text(8, 61, 1), "\xbf");
  EXPECT_EQ(Text(9, 18, 44), "\xb3 Hello from the other end of the line.    \xb3");
  EXPECT_EQ(Attr(9, 20), 0x70);  // black text on grey
  EXPECT_EQ(Text(13, 18, 1), "\xc3");
  EXPECT_EQ(Text(13, 61, 1), "\xb4");
  EXPECT_EQ(Text(14, 36, 8), "<  OK  >");
  EXPECT_EQ(Attr(14, 36), 0x1F);  // the button: bright white on blue,
  EXPECT_EQ(Attr(14, 39), 0x1F);  // its hot key "O" too,
  EXPECT_EQ(Attr(14, 40), 0x1E);  // the rest in yellow
  EXPECT_EQ(Text(15, 18, 1), "\xc0");
  EXPECT_EQ(Text(15, 61, 1), "\xd9");
  // The backdrop in bright cyan on blue, the shadow dark grey on black.
  EXPECT_EQ(Attr(1, 1), 0x1B);
  EXPECT_EQ(Attr(24, 79), 0x1B);  // the last cell is left alone to avoid a scroll
  EXPECT_EQ(Attr(9, 62), 0x08);
  EXPECT_EQ(Attr(16, 20), 0x08);
  EXPECT_EQ(termtest::WindowLine(1), "");
}

TEST_P(RecordedStream, ColouredDirectoryListing) {
  Play(Fixture("ls_color.ans"), GetParam());
  const char* names[] = {"archive.tar.gz", "docs", "link.txt", "notes.txt", "run.sh", "src"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(termtest::WindowLine(i + 1), names[i]);
  EXPECT_EQ(Attr(1, 1), 0x0F);  // before any reset: the emulator's bright white
  EXPECT_EQ(Attr(2, 1), 0x09);  // directory: bold blue
  EXPECT_EQ(Attr(3, 1), 0x0B);  // link: bold cyan
  EXPECT_EQ(Attr(4, 1), 0x07);  // plain file after a reset: the default colour
  EXPECT_EQ(Attr(5, 1), 0x0A);  // executable: bold green
  EXPECT_EQ(term::WhereY(), 7);
}

INSTANTIATE_TEST_SUITE_P(Blocks, RecordedStream,
                         ::testing::Values(size_t{254}, size_t{1}, size_t{7}),
                         [](const auto& info) { return "block" + std::to_string(info.param); });

}  // namespace
