// Shared pieces of the front-end tests: a clean start for the process-wide state,
// the headless screen read back by 1-based row, and a capture of status messages.
#pragma once
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/screen.h"
#include "xfer/engine/transfer.h"
#include "xfer/frontend/run.h"
#include "xfer/frontend/status_screen.h"

namespace xfer::test {

// Settings for a run with the given protocol and direction, the screen blank, the
// display state at its start, and the box drawn.
inline void FreshRun(int32_t protocol, int32_t sending, int32_t topRow = 8) {
  Settings = RunSettings{};
  Settings.protocol = protocol;
  Settings.sending = sending;
  Settings.topRow = topRow;
  platform::Screen().RestoreImage(platform::CellScreen().SaveImage());
  ResetStatusScreen();
  SetConsoleChoice(ConsoleChoice::Headless);
}

// Row text of the screen, 1-based, trailing blanks removed.
inline std::string Row(int row) { return platform::Screen().RowTextTrimmed(row - 1); }
// Text of a row from a 1-based column on.
inline std::string RowFrom(int col, int row, int length) {
  return platform::Screen().TextAt(col - 1, row - 1, length);
}
inline uint8_t AttrAt(int col, int row) { return platform::Screen().at(col - 1, row - 1).attr; }
inline uint8_t CharAt(int col, int row) { return platform::Screen().at(col - 1, row - 1).ch; }

// Messages passed to a state's MessageFn.
inline std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}
inline void CaptureMessage(const char* text) { Messages().push_back(text); }

// Changes the working directory for one test and puts it back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(dir.c_str()) != 0) old_.clear();
  }
  ~ScopedCwd() {
    if (!old_.empty()) (void)!chdir(old_.c_str());
  }

 private:
  std::string old_;
};

}  // namespace xfer::test
