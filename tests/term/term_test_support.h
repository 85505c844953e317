// Shared pieces of the terminal unit tests: a test line that captures what the
// terminal sends, a test clock, and a reset of the screen, console and emulator to the
// state the main program sets up (window rows 2-25, emulator initialised).
#pragma once
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/screen.h"
#include "term/app/configuration.h"
#include "term/screen/emulator.h"
#include "term/screen/text_console.h"
#include "term/screen/time_source.h"
#include "term/serial/com_port.h"

namespace termtest {

// A line that records every byte sent and hands out bytes queued by the test.
class TestLine : public term::ComLine {
 public:
  std::string sent;
  std::string incoming;
  int modemLines = 0x80 | 0x20 | 0x10;
  std::string dtrChanges;  // "1" for raised, "0" for dropped, in order
  // False: a line without modem wires (a pseudo-terminal), whose carrier comes from
  // the modem's result words.
  bool wired = true;

  int Write(const uint8_t* data, size_t length) override {
    sent.append(reinterpret_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  int Waiting() override { return static_cast<int>(incoming.size()); }
  int Read(uint8_t* data, size_t length) override {
    size_t n = std::min(length, incoming.size());
    std::memcpy(data, incoming.data(), n);
    incoming.erase(0, n);
    return static_cast<int>(n);
  }
  int ModemLines() override { return modemLines; }
  void SetDtr(bool on) override { dtrChanges += on ? '1' : '0'; }
  bool HasModemLines() override { return wired; }
};

// A clock that only moves when the code under test sleeps.
struct TestClock {
  static inline int64_t nowMs = 0;
  static inline int64_t slept = 0;
  static platform::LocalTime Now() {
    platform::LocalTime t;
    int64_t s = nowMs / 1000;
    t.hour = static_cast<int>(s / 3600 % 24);
    t.minute = static_cast<int>(s / 60 % 60);
    t.second = static_cast<int>(s % 60);
    return t;
  }
  static void Sleep(int ms) {
    nowMs += ms;
    slept += ms;
  }
  static void Install(int64_t startMs) {
    nowMs = startMs;
    slept = 0;
    term::SetTimeSource(&Now, &Sleep);
  }
};

// Throws away keys left over from an earlier test.
inline void DrainKeys() {
  while (platform::TheConsole().KeyWaiting()) platform::TheConsole().ReadPcKey();
}

// A blank screen, the terminal window at rows 2-25 and a freshly initialised
// emulator with default colour 7 and underline colour 1.
inline void ResetTerminalScreen() {
  platform::Screen() = platform::CellScreen();
  term::ResetTextConsole();
  term::SetWindow(1, 2, 80, 25);
  term::AnsiDefaultColor = 7;
  term::AnsiUnderlineColor = 1;
  term::OnClearScreen = nullptr;
  term::OnLineFeed = nullptr;
  term::ResetEmulatorUnit();
  term::InitEmulator();
  DrainKeys();
}

// Text of a window line (1-based, window rows 2-25), trailing blanks removed.
inline std::string WindowLine(int line) { return platform::Screen().RowTextTrimmed(line); }

// Cell of the whole screen, 1-based column and row.
inline platform::Cell ScreenCell(int x, int y) { return platform::Screen().at(x - 1, y - 1); }

}  // namespace termtest
