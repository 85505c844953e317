// The scroll-back buffer, its two captures and its viewer. Lines keep all 80
// columns of the screen row they were read from.
#include "term/app/scrollback.h"

#include "platform/screen.h"
#include "term/app/terminal.h"
#include "term/screen/colour_text.h"
#include "term/screen/grab.h"
#include "term/screen/text_console.h"
#include "term/screen/windows.h"

namespace term {

ScrollbackBuffer Scrollback;
std::string LastTopLine;
std::string CaptureLine;

namespace {

const std::string kNoLine;

// Reads window row `line` (window row 1 is screen row 2) into CaptureLine.
void ReadCaptureRow(int line) { CaptureLine = platform::Screen().RowText(line); }

// The viewer's keys; the letters with the same codes act the same.
constexpr uint8_t kUp = 72, kDown = 80, kPageUp = 73, kPageDown = 81, kAltG = 34, kEsc = 27;
constexpr int kPage = 22;  // rows 2-24 show Top to Top + 22

void ShowPage(int top) {
  for (int i = top; i <= top + kPage; ++i) {
    int row = i - top + 2;
    const std::string& text = Scrollback.Line(i);
    WriteAt(1, row, text + std::string(kScrollbackWidth - text.size(), ' '), 7, 0);
  }
}

}  // namespace

void ScrollbackBuffer::Clear() {
  for (std::string& line : lines_) line.clear();
  first_ = 0;
  count_ = 0;
}

void ScrollbackBuffer::Add(const std::string& line) {
  std::string stored = line.substr(0, kScrollbackWidth);
  if (count_ == kScrollbackLines) {
    lines_[static_cast<size_t>(first_)] = std::move(stored);  // the oldest goes
    first_ = (first_ + 1) % kScrollbackLines;
  } else {
    lines_[static_cast<size_t>((first_ + count_) % kScrollbackLines)] = std::move(stored);
    ++count_;
  }
}

const std::string& ScrollbackBuffer::Line(int i) const {
  if (i < 1 || i > count_) return kNoLine;
  return lines_[static_cast<size_t>((first_ + i - 1) % kScrollbackLines)];
}

void SaveTopLineToScrollback() {
  ReadCaptureRow(1);
  if (CaptureLine != LastTopLine && WhereY() != 1) Scrollback.Add(CaptureLine);
  LastTopLine = CaptureLine;
}

void SaveScreenToScrollback() {
  int first = CaptureLine == LastTopLine ? 2 : 1;
  for (int line = first; line <= 24; ++line) {
    ReadCaptureRow(line);
    Scrollback.Add(CaptureLine);
  }
}

void ClearScrollback() { Scrollback.Clear(); }

void ShowScrollback() {
  SaveScreen();
  SetWindow(1, 2, 80, 24);
  SetTextAttr(7);
  ClearWindow();
  CursorOff();
  WriteAt(1, 25, std::string(80, ' '), 0, 1);
  WriteAt(2, 25,
          "\x1e \x1f - scroll up / down         alt-g - grab text         esc - quit backscroll",
          11, 1);
  const int count = Scrollback.Count();
  int top = count - kPage;
  uint8_t key;
  do {
    ShowPage(top);
    key = ReadKeyCode();
    if (key == kUp && top > 1) {
      --top;
    } else if (key == kDown && top + kPage < count) {
      ++top;
    } else if (key == kPageUp) {
      top = top - kPage > 1 ? top - kPage : 1;
    } else if (key == kPageDown) {
      top = top + 2 * kPage < count ? top + kPage : count - kPage;
    } else if (key == kAltG) {
      MarkBlock();
    }
  } while (key != kEsc);
  CursorOn();
  SetWindow(1, 2, 80, 25);
  RestoreScreen();
}

}  // namespace term
