// The main procedure of xfer and its process-wide settings.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "xfer/entry/protocols.h"

// The version shown in the banner and the status box.
#define OV_XFER_VERSION "0.1.0"

namespace xfer {

struct RunSettings {
  int32_t portId = 0;
  int32_t driverType = 4;
  int32_t protocol = -1;
  int32_t checksumOnly = 0;
  int32_t sending = -1;
  int32_t connectRate = -1;
  int32_t portRate = -1;
  int32_t topRow = 8;
  std::string userName;
  std::string logPath;
  std::string fileList;
  // Named files that cannot be sent, each with the reason; the others still go, and
  // the run ends with exit code 1.
  std::vector<std::string> notSent;
};

extern RunSettings Settings;

// The row of the table of protocols that Settings.protocol selects; null while none is.
const ProtocolInfo* SelectedProtocol();

// Runs xfer with its command line; returns the exit code (0 or 1).
int TransferRun(int argc, char** argv);

// The title block printed before a usage error or the help text: two empty lines,
// three banner lines, two empty lines.
const char* TitleBlock();

// The upper bound of the ZMODEM sender's block size: 1024, and for ZedZap (the row
// whose bound is larger) that bound, 4096, 2048 or 1024 by connect rate.
int32_t ZedZapBound(int32_t protocol, int32_t connectRate);

// The front end's plain waits (outcome texts, the pause on a file's final figures).
// They sleep; tests may put a function of their own in place.
void FrontEndSleep(int ms);
void SetFrontEndSleep(void (*sleep)(int ms));  // null restores the real sleep

// Where the status box is shown. Automatic: on the terminal of standard error, else
// /dev/tty, else nowhere (headless). Tests choose headless so that a run never
// touches the terminal the tests were started from.
enum class ConsoleChoice { Automatic, Headless };
void SetConsoleChoice(ConsoleChoice choice);

}  // namespace xfer
