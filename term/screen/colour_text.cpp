// The colour-code writer. Ordinary characters collect in a run that is written as
// one string whenever the colour is about to change, before a line end, and at the
// end, so a code never produces output of its own.
#include "term/screen/colour_text.h"

#include <optional>
#include <string>

#include "term/screen/text_console.h"

namespace term {

namespace {

constexpr char kShiftOut = 0x0E;
constexpr char kShiftIn = 0x0F;

// The two characters after a bar read as an integer: leading blanks, an optional
// sign, then digits to the end. Anything else is not a number.
std::optional<int> CodeNumber(char a, char b) {
  const char text[2] = {a, b};
  constexpr size_t size = 2;
  size_t i = 0;
  while (i < size && text[i] == ' ') ++i;
  bool negative = false;
  if (i < size && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == size) return std::nullopt;
  int value = 0;
  for (; i < size; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

void ApplyColourCode(int n) {
  if (n == 0) {
    TextColor(7);
    TextBackground(0);
  } else if (n < 16) {
    TextColor(n);
  } else {
    TextBackground((n - 16) % 8);
  }
}

}  // namespace

void WriteColour(std::string_view s) {
  bool codesOn = true;
  std::string run;
  auto writeRun = [&run] {
    ConsoleWrite(run);
    run.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    bool twoFollow = s[i] == '|' && i + 2 < s.size();
    if (!twoFollow) {
      run += s[i];
      continue;
    }
    char a = s[i + 1], b = s[i + 2];
    std::optional<int> n = CodeNumber(a, b);
    if (!n) {
      if (a == kShiftIn && b == kShiftOut) {
        codesOn = true;
        i += 2;
      } else if (a == kShiftOut && b == kShiftIn) {
        codesOn = false;
        i += 2;
      } else if (a == 'c' && b == 'r' && codesOn) {
        writeRun();
        ConsoleWrite("\r\n");
        i += 2;
      } else {
        run += s[i];
      }
    } else if (*n >= 0 && *n <= 31 && codesOn) {
      writeRun();
      ApplyColourCode(*n);
      i += 2;
    } else {
      run += s[i];
    }
  }
  writeRun();
  ShowNow();
}

void WriteLnColour(std::string_view s) {
  WriteColour(s);
  ConsoleWrite("\r\n");
  ShowNow();
}

void WriteAt(int x, int y, std::string_view s, int fg, int bg) {
  if (x < 1 || x > platform::kScreenCols || y < 1 || y > platform::kScreenRows) return;
  auto attr = static_cast<uint8_t>(fg + 16 * bg);
  platform::Screen().WriteText(x - 1, y - 1, s, attr);
}

void ShowScreenImage(const platform::ScreenImage& image) {
  platform::Screen().RestoreImage(image);
  ShowNow();
}

}  // namespace term
