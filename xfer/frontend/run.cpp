// The main procedure of xfer: settings, port, status box, carrier checks, the one
// protocol entry point, the outcome and the exit code.
#include "xfer/frontend/run.h"

#include <signal.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "xfer/entry/entry_points.h"
#include "xfer/frontend/command_line.h"
#include "xfer/frontend/receive_open.h"
#include "xfer/frontend/status_screen.h"
#include "xfer/frontend/terminal.h"
#include "xfer/frontend/transfer_log.h"
#include "xfer/port/posix_port.h"
#include "xfer/zmodem/zmodem.h"

namespace xfer {

RunSettings Settings;

constexpr int kCtrlC = 3;

namespace {

void (*sleepFunction)(int ms) = nullptr;

// The signal that asked the program to end (SIGINT, SIGTERM, SIGHUP), or 0.
volatile sig_atomic_t stopSignal = 0;

void OnStopSignal(int sig) {
  if (stopSignal == 0) stopSignal = sig;
}

// A closed terminal window, a hang-up or a kill must not throw away what was
// received: these signals end the transfer as the abort key does, so the data in
// the file buffer is written out, the partial file closed, stamped and logged, and
// the line and the terminal put back before the program exits with 1. Installed
// before the port and the terminal are taken, so theirs do not take over.
void CatchStopSignals() {
  stopSignal = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

// The front end's abort check: a stop signal, the abort key or Ctrl-C (which the raw
// terminal delivers as byte 3), then the carrier.
int32_t FrontEndAbortCheck(TransferState* state) {
  static bool shown = false;
  if (stopSignal != 0) {
    if (!shown) ShowStatusLine(strsignal(stopSignal));
    shown = true;
    return ErrUserAbort;
  }
  shown = false;
  platform::Console& console = platform::TheConsole();
  while (console.KeyWaiting()) {
    const int key = console.ReadKey();
    if (key == 0) {
      (void)console.ReadKey();  // the scan code of an extended key
      continue;
    }
    if (key == state->abortKey || key == kCtrlC) return ErrUserAbort;
  }
  if (state->watchCarrier && state->port != nullptr && Carrier(state->port) == 0) {
    return ErrCarrierLost;
  }
  return 0;
}

const char kTitleBlock[] =
    "\n\n"
    "Ovintrel xfer " OV_XFER_VERSION
    " - XMODEM, YMODEM and ZMODEM file transfer\n"
    "Copyright (c) the Ovintrel developers.\n"
    "Runs one transfer on a serial line that its caller has opened.\n"
    "\n\n";

const char kUsage[] =
    "Usage: xfer /S<protocol> [options] file ...        send files\n"
    "       xfer /R<protocol> [options] [directory]     receive files\n"
    "       xfer KAVROCONTROLFILE <n>                   settings from KAVROCTL.<nnn>\n"
    "\n"
    "Protocols: X XCRC XCHK X1K XG (Xmodem), Y Y1K YG (Ymodem), Z (Zmodem), ZAP (ZedZap)\n"
    "Options:   /P<n>     descriptor of the line (default 0: standard input)\n"
    "           /B<bps>   connect rate, 300 to 115200 (/L is the same)\n"
    "           /N<name>  user name shown in the box (\"_\" stands for a blank)\n"
    "           /T<row>   top row of the status box, 1 to 8\n"
    "           /U<type>  FOSSIL, DIGIBOARD, FAST or DIRECT (accepted, no effect)\n"
    "Sending:   @<file> adds the names listed in a file; \"*\" and \"?\" match files.\n"
    "Log:       KAVROLOG, else DSZLOG, names the transfer log.\n"
    "Exit code: 0 after a complete transfer, 1 otherwise.  See also: man xfer\n";

// Help asked for goes to standard output, unless that is the line (a terminal
// program such as minicom runs xfer with the line as standard input and output).
void PrintHelp(std::string_view text) {
  if (IsLineForUser(1)) {
    PrintForUser(text);
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void PrintUsageError(const std::string& error) {
  PrintForUser(kTitleBlock);
  PrintForUser("Invalid command line " + error + "\n\n");
}

// Named files that could not be sent; the others still go.
void PrintNotSent() {
  for (const std::string& problem : Settings.notSent) PrintForUser("Not sent: " + problem + "\n");
}

void PrintPortFailure(int32_t status) {
  const char* line = "Please check the documentation regarding the /U parameter.";
  switch (status) {
    case PortErrBadRate: line = "An illegal baud rate was requested."; break;
    case PortErrNoMemory: line = "Not enough memory to set up transfer buffers."; break;
    case PortErrInUse: line = "Com port requested is already in use."; break;
    case PortErrBadPort: line = "Com port requested is invalid."; break;
    default: break;
  }
  PrintForUser(kTitleBlock);
  PrintForUser(std::string("Request to open port failed!\n") + line + "\n");
}

// Calls the entry point that the protocol's row and the direction select, with the
// option tags the row gives: always OptAbortKey 27 and OptWatchCarrier, then the
// row's own, then OptChecksum where the row passes it and checksum mode was asked for.
int32_t CallEntryPoint(Port* port) {
  const ProtocolInfo* protocol = SelectedProtocol();
  if (protocol == nullptr) return ErrBadOption;
  const bool send = Settings.sending == 1;
  ProgressFn progress =
      protocol->progress == ProgressVariant::Zmodem ? ShowProgressZmodem : ShowProgressXY;
  std::array<int32_t, 7> tags{OptAbortKey, 27, OptWatchCarrier};
  size_t n = 3;
  for (int32_t tag : send ? protocol->sendTags : protocol->receiveTags) {
    if (tag != 0) tags[n++] = tag;
  }
  if (protocol->checksumTag && Settings.checksumOnly != 0) tags[n++] = OptChecksum;
  return RunEntryPoint(protocol->pair, send, port, Settings.fileList.c_str(), ShowStatusLine,
                       progress, LogFileDone,
                       {tags[0], tags[1], tags[2], tags[3], tags[4], tags[5], 0});
}

// The screen and cursor as the caller had them, kept from step 2 and 7 of the run.
struct SavedScreen {
  int cursorCol = 0;
  int cursorRow = 0;
  platform::ScreenImage image{};
};

void RestoreScreen(const SavedScreen& saved) {
  platform::CellScreen& screen = platform::Screen();
  screen.RestoreImage(saved.image);
  screen.cursorCol = saved.cursorCol;
  screen.cursorRow = saved.cursorRow;
  screen.Touch();
  RefreshConsole(true);
  DetachTerminal();
}

void ClosePort(Port* port) {
  if (port != GetNullPort()) port->Close();
}

// After a run that did not end well, the box is gone (the caller's screen is back):
// its last messages are printed for the user, so the reason stays readable.
void PrintOutcome(const std::vector<std::string>& messages, const char* outcome) {
  std::string text;
  for (const std::string& message : messages) text += "xfer: " + message + "\n";
  PrintForUser(text + "xfer: " + outcome + "\n");
}

// Shows a carrier failure, waits, and gives the screen back; the exit code is 1.
int CarrierFailure(Port* port, const char* text, const SavedScreen& saved) {
  ClosePort(port);
  const std::vector<std::string> messages = RecentMessages();
  ShowStatusLine(text);
  if (stopSignal == 0) FrontEndSleep(2000);
  RestoreScreen(saved);
  PrintOutcome(messages, text);
  return 1;
}

int RunTransfer() {
  SavedScreen saved;
  platform::CellScreen& screen = platform::Screen();
  saved.cursorCol = screen.cursorCol;
  saved.cursorRow = screen.cursorRow;

  CatchStopSignals();
  Port* port = CreatePosixPort(Settings.portId, Settings.portRate, 'N', 8, 1);
  Settings.portRate = platform::BitRate(Settings.portId);
  if (Settings.connectRate < 0) Settings.connectRate = Settings.portRate;
  if (port->status < 0) {
    PrintPortFailure(port->status);
    ClosePort(port);
    return 1;
  }
  platform::FlushInput(Settings.portId);

  AttachTerminal(Settings.portId);
  saved.image = screen.SaveImage();
  const int top = Settings.topRow;
  screen.FillRect(0, top - 1, platform::kScreenCols - 1, top + 16, {' ', 0x00});
  ResetStatusScreen();
  DrawStatusScreen();
  for (const std::string& problem : Settings.notSent) {
    ShowStatusLine(("Not sent: " + problem).c_str());
  }
  RefreshConsole(true);

  if (Carrier(port) == 0) return CarrierFailure(port, "NO CARRIER", saved);
  ZedZapBlockMax = ZedZapBound(Settings.protocol, Settings.connectRate);
  FileChanged = 0;
  SetFileOpenHook(ReceiveOpenFn);
  SetAbortCheck(FrontEndAbortCheck);
  const ProtocolInfo* protocol = SelectedProtocol();
  (void)port->SetXonXoff(protocol != nullptr && PairInfo(*protocol).escapesXonXoff ? 1 : 0);
  (void)port->SetCtsHandshake(1);

  int32_t result = CallEntryPoint(port);

  if (Carrier(port) == 0) return CarrierFailure(port, "LOST CARRIER", saved);
  const bool good = result >= 0;
  const bool whole = good && Settings.notSent.empty();
  const char* outcome = whole  ? "Transfer Complete"
                        : good ? "Transfer incomplete: named files were not sent"
                               : "Unsuccessful Transfer";
  const std::vector<std::string> messages = RecentMessages();
  ShowStatusLine(outcome);
  // Asked to end: no pause to show the outcome.
  if (stopSignal == 0) FrontEndSleep(whole ? 1500 : 3000);
  RestoreScreen(saved);
  ClosePort(port);
  if (!whole || stopSignal != 0) PrintOutcome(messages, outcome);
  return whole && stopSignal == 0 ? 0 : 1;
}

}  // namespace

const char* TitleBlock() { return kTitleBlock; }

const ProtocolInfo* SelectedProtocol() { return FindProtocol(Settings.protocol); }

int32_t ZedZapBound(int32_t protocol, int32_t connectRate) {
  const ProtocolInfo* row = FindProtocol(protocol);
  if (row == nullptr || row->progress != ProgressVariant::Zmodem || row->blockMax <= 1024) {
    return 1024;
  }
  const int32_t byRate = connectRate >= 9600   ? 8192
                         : connectRate >= 4800 ? 4096
                         : connectRate >= 2400 ? 2048
                                               : 1024;
  return byRate < row->blockMax ? byRate : row->blockMax;
}

void FrontEndSleep(int ms) {
  if (sleepFunction) {
    sleepFunction(ms);
  } else {
    platform::SleepMs(ms);
  }
}

void SetFrontEndSleep(void (*sleep)(int ms)) { sleepFunction = sleep; }

int TransferRun(int argc, char** argv) {
  Settings = RunSettings{};
  if (IsHelpRequest(argc, argv)) {
    PrintHelp(kTitleBlock);
    PrintHelp(kUsage);
    // Help asked for is no failure; a bare "xfer" says how to use it and fails.
    return argc > 1 ? 0 : 1;
  }
  UsageError error = ReadSettings(argc, argv, Settings);
  PrintNotSent();
  if (error) {
    PrintUsageError(*error);
    return 1;
  }
  return RunTransfer();
}

}  // namespace xfer
