// The scroll-back buffer: the last 1500 lines that left the top of the terminal
// window, filled by the emulator's two hooks, and its viewer (Alt-B).
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace term {

constexpr int kScrollbackLines = 1500;
constexpr int kScrollbackWidth = 80;

// A fixed ring of lines, oldest first; a full buffer drops its oldest line.
class ScrollbackBuffer {
 public:
  void Clear();
  void Add(const std::string& line);
  int Count() const { return count_; }
  // Line i, 1 = oldest; empty for a number outside 1..Count().
  const std::string& Line(int i) const;

 private:
  std::array<std::string, kScrollbackLines> lines_;
  int first_ = 0;
  int count_ = 0;
};

extern ScrollbackBuffer Scrollback;
// The window's top row as the line-feed capture saw it last time.
extern std::string LastTopLine;
// The row read most recently by either capture.
extern std::string CaptureLine;

// The emulator's OnLineFeed: stores the window's top row once, at the first line
// feed after it became the top row.
void SaveTopLineToScrollback();
// The emulator's OnClearScreen: stores the window's rows before they are cleared.
void SaveScreenToScrollback();
// Empties the buffer (with the configuration's reset).
void ClearScrollback();
// Alt-B: the viewer, with Alt-G to mark a block on what it shows.
void ShowScrollback();

}  // namespace term
