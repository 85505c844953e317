// Block grab and clock utilities.
#include "term/screen/grab.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/screen.h"
#include "term/screen/text_console.h"
#include "term/screen/time_source.h"
#include "term/serial/com_port.h"

namespace term {

uint8_t BlockLeft = 1;
uint8_t BlockTop = 1;
uint8_t BlockWidth = 10;
uint8_t BlockHeight = 1;
std::array<std::string, 25> BlockLines;
uint8_t BlockLineCount = 0;

namespace {

// Arrow keys are matched by these PC scan codes, so a shifted arrow, which may carry a different
// character, still moves or resizes the block.
constexpr uint8_t kScanLeft = 0x4B;
constexpr uint8_t kScanRight = 0x4D;
constexpr uint8_t kScanUp = 0x48;
constexpr uint8_t kScanDown = 0x50;

// The rectangle highlighted over the saved screen.
void DrawHighlight(const platform::ScreenImage& saved) {
  // Each redraw starts from the saved image, so the highlight from the previous key press is wiped
  // before the new rectangle is marked. Block coordinates are 1-based, while at() takes 0-based
  // cells.
  platform::CellScreen& screen = platform::Screen();
  screen.RestoreImage(saved);
  for (int row = BlockTop; row < BlockTop + BlockHeight; ++row) {
    for (int col = BlockLeft; col < BlockLeft + BlockWidth; ++col) {
      platform::Cell& cell = screen.at(col - 1, row - 1);
      cell.attr = BlockHighlight(cell.attr);
    }
  }
  screen.Touch();
  ShowNow();
}

// One arrow key: move the rectangle, or resize it when shifted, keeping it on screen.
void ApplyArrow(uint8_t scan, bool shifted) {
  switch (scan) {
    case kScanLeft:
      if (shifted) {
        if (BlockWidth > 1) --BlockWidth;
      } else if (BlockLeft > 1) {
        --BlockLeft;
      }
      break;
    case kScanRight:
      if (shifted) {
        ++BlockWidth;
        // Keeps the right edge at column 80. For example, with BlockLeft 75 and width 6, the width
        // grows to 7, but 75 + 7 = 82 > 81, so it drops back to 6.
        if (BlockLeft + BlockWidth > 81) BlockWidth = static_cast<uint8_t>(81 - BlockLeft);
      } else {
        ++BlockLeft;
        if (BlockLeft + BlockWidth > 81) BlockLeft = static_cast<uint8_t>(81 - BlockWidth);
      }
      break;
    case kScanUp:
      if (shifted) {
        if (BlockHeight > 1) --BlockHeight;
      } else if (BlockTop > 1) {
        --BlockTop;
      }
      break;
    case kScanDown:
      if (shifted) {
        ++BlockHeight;
        if (BlockTop + BlockHeight > 26) BlockHeight = static_cast<uint8_t>(26 - BlockTop);
      } else {
        ++BlockTop;
        // Moving down at the last row pushes BlockTop back, so the bottom edge stays at row 25.
        // For example, BlockTop 24 and height 2 give 25 + 2 = 27 > 26, so BlockTop returns to 24.
        if (BlockTop + BlockHeight > 26) BlockTop = static_cast<uint8_t>(26 - BlockHeight);
      }
      break;
    default: break;
  }
}

}  // namespace

// The sum wraps in uint8_t. For example, 7Fh XOR 80h is FFh, and adding 8 gives 07h.
uint8_t BlockHighlight(uint8_t attr) { return static_cast<uint8_t>((attr ^ 0x80) + 8); }

void InitGrabUnit() {
  BlockLeft = 1;
  BlockTop = 1;
  BlockWidth = 10;
  BlockHeight = 1;
  BlockLines.fill(std::string());
  BlockLineCount = 0;
}

void MarkBlock() {
  platform::CellScreen& screen = platform::Screen();
  // The image is taken once, before any highlight. It serves every redraw and is put back at the
  // end.
  const platform::ScreenImage saved = screen.SaveImage();
  for (;;) {
    DrawHighlight(saved);
    std::optional<platform::PcKey> key = ReadPcKey();
    if (!key) break;                      // no key can come any more: take the grab as Enter would
    // The key moves the block before Enter or Esc is checked. Esc does not cancel: the current
    // rectangle is still grabbed.
    ApplyArrow(key->scan, key->shifted);  // by scan code, whatever the character
    if (key->ch == '\r' || key->ch == 0x1B) break;
  }
  // The unhighlighted screen is restored before its text is read, so the user sees the screen as
  // it was.
  screen.RestoreImage(saved);
  BlockLines.fill(std::string());
  // BlockHeight is at least 1, so a finished MarkBlock always leaves a grab.
  BlockLineCount = BlockHeight;
  for (int k = 0; k < BlockHeight; ++k) {
    BlockLines[static_cast<size_t>(k)] = screen.TextAt(BlockLeft - 1, BlockTop - 1 + k, BlockWidth);
  }
  ShowNow();
}

void SendGrabbedBlock() {
  if (BlockLineCount == 0) return;
  if (BlockLineCount == 1) {
    SendString(BlockLines[0]);
    return;
  }
  for (int k = 0; k < BlockLineCount; ++k) {
    SendString(BlockLines[static_cast<size_t>(k)]);
    SendChar('\r');
  }
}

bool SaveBlock(std::string_view fileName) {
  if (BlockLineCount == 0) return true;
  std::FILE* f = platform::OpenFile(fileName, "w");
  // A file that cannot be opened counts as a failure.
  if (f == nullptr) return true;
  bool failed = false;
  for (int k = 0; k < BlockLineCount; ++k) {
    const std::string& line = BlockLines[static_cast<size_t>(k)];
    // A failed line does not stop the loop, so every remaining line is still attempted.
    if (std::fwrite(line.data(), 1, line.size(), f) != line.size() || std::fputc('\n', f) == EOF) {
      failed = true;  // a line that could not be written makes the save a failure
    }
  }
  // A close error also fails the save, because buffered text may only be written at close.
  if (std::fclose(f) != 0) failed = true;
  return failed;
}

std::string NumToStr(int32_t n) { return std::to_string(n); }

std::string ClockStamp() {
  platform::LocalTime now = LocalNow();
  int hour = now.hour;
  const char* suffix = "Am";
  // For example, 13:05 gives "[1:05 Pm]", and 0:07 becomes hour 12, giving "[12:07 Am]".
  if (hour > 12) {
    suffix = "Pm";
    hour -= 12;
  }
  if (hour == 0) hour = 12;
  char text[16];
  std::snprintf(text, sizeof text, "[%d:%02d %s]", hour, now.minute, suffix);
  return text;
}

bool FileFound(std::string_view fileName) { return platform::IsReadableFile(fileName); }

}  // namespace term
