// The decorated texts. Code-page-437 graphics are written as their byte values.
#include "term/app/texts.h"

namespace term::texts {
namespace {

// Both line bytes are shared by the corner rows and the middle row, so the three kinds of box row
// line up.
constexpr char kHorizontal = '\xC4';
constexpr char kVertical = '\xB3';

// Builds one box row as colour code 3, the left piece, `inner` copies of the fill, then the right
// piece, so it is inner+2 characters wide. For example, inner 76 gives a 78-column row, from
// column 2 to column 79.
std::string Row(char left, char fill, char right, int inner) {
  return "|03" + std::string(1, left) + std::string(static_cast<size_t>(inner), fill) +
         std::string(1, right);
}

}  // namespace

std::string BoxTop(int inner) { return Row('\xDA', kHorizontal, '\xBF', inner); }
// The middle row is blank between its two verticals, so a caller writes its text over it
// afterwards; ShowMessageBox writes at column 4.
std::string BoxMiddle(int inner) { return Row(kVertical, ' ', kVertical, inner); }
std::string BoxBottom(int inner) { return Row('\xC0', kHorizontal, '\xD9', inner); }

// Returns a fresh vector on each call: three rows of block art alternating colours 9 and 1, an
// empty line, then the version line. OV_VERSION must expand to a string literal for the
// concatenation to compile.
std::vector<std::string> TitleLines() {
  return {
      "|09\xDC\xDB\xDB\xDC |01\xDB  \xDB |09\xDB |01\xDB\xDC  \xDB |09\xDF\xDB\xDF |01\xDB\xDF\xDC "
      "|09\xDB\xDF\xDF |01\xDB",
      "|09\xDB  \xDB |01\xDB  \xDB |09\xDB |01\xDB \xDF\xDC\xDB |09 \xDB  |01\xDB\xDF\xDC "
      "|09\xDB\xDF  |01\xDB",
      "|09\xDF\xDB\xDB\xDF |01 \xDF\xDF  |09\xDB |01\xDB   \xDB |09 \xDB  |01\xDB  \xDB "
      "|09\xDF\xDF\xDF |01\xDF\xDF\xDF",
      "",
      "|15Ovintrel |07version " OV_VERSION " |08- |03the BBS terminal. |07Thanks for calling!",
  };
}

// Built once on the first call and returned by reference. The string_views point at literals, so
// they stay valid for the life of the program.
const std::vector<HelpLine>& HelpLines() {
  static const std::vector<HelpLine> lines = {
      {"Alt-Z", "This help screen"},
      {"Alt-D", "Dialing Directory"},
      {"Alt-H", "Hangup"},
      {"Alt-J", "Jump to Dos Shell"},
      {"Alt-M", "List Macros"},
      {"Alt-A", "Toggle ANSi/VT100 Emulation On/Off"},
      {"Alt-I", "Initialize the modem"},
      {"Alt-G", "Grab a Block of Text (use arrow keys to move, shift to enlarge)"},
      {"Alt-P", "Put the text you Grabbed"},
      {"Alt-S", "Save Grabbed text to a file"},
      {"Alt-B", "Backscroll"},
      {"Alt-L", "Login using Name/Password from Dialing Entry"},
      {"Alt-R", "Clear Screen/Reset Attributes"},
      {"Alt-X", "Exit Ovintrel"},
      {"pg up", "Upload Files"},
      {"f1-f10", "Macros"},
  };
  return lines;
}

}  // namespace term::texts
