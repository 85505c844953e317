// Fuzzes the ANSI/VT100 emulator through EmulateString: escape and control
// sequences, parameters of any length and value, cursor moves to every corner of the
// window, scrolling, tab stops and colours. Replies (cursor report, device
// attributes) go to a line that keeps nothing. The screen and the emulator carry
// their state from one input to the next only within one call.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/screen.h"
#include "term/app/configuration.h"
#include "term/screen/emulator.h"
#include "term/screen/text_console.h"
#include "term/serial/com_port.h"

namespace {

class NullLine : public term::ComLine {
 public:
  int Write(const uint8_t*, size_t length) override { return static_cast<int>(length); }
  int Waiting() override { return 0; }
  int Read(uint8_t*, size_t) override { return 0; }
  int ModemLines() override { return 0x80; }
  void SetDtr(bool) override {}
};

NullLine line;
int lineFeeds = 0;
void CountLineFeed() { ++lineFeeds; }
void ClearScreen() {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  term::SetComLine(&line);
  platform::Screen() = platform::CellScreen();
  term::ResetTextConsole();
  term::SetWindow(1, 2, 80, 25);
  term::AnsiDefaultColor = 7;
  term::AnsiUnderlineColor = 1;
  term::OnClearScreen = &ClearScreen;
  term::OnLineFeed = &CountLineFeed;
  term::ResetEmulatorUnit();
  term::InitEmulator();
  // In two pieces, so that a sequence split across two reads of the line is covered.
  const size_t half = size / 2;
  term::EmulateString(std::string_view(reinterpret_cast<const char*>(data), half));
  term::EmulateString(std::string_view(reinterpret_cast<const char*>(data) + half, size - half));
  return 0;
}
