// Start-up, the main loop, the status line, the key dispatcher, the yes/no prompt
// and the exit screen.
#include "term/app/terminal.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/console.h"
#include "platform/screen.h"
#include "platform/serial.h"
#include "term/app/commands.h"
#include "term/app/configuration.h"
#include "term/app/scrollback.h"
#include "term/app/texts.h"
#include "term/app/transfers.h"
#include "term/screen/colour_text.h"
#include "term/screen/emulator.h"
#include "term/screen/grab.h"
#include "term/screen/text_console.h"
#include "term/screen/time_source.h"
#include "term/screen/windows.h"
#include "term/serial/com_port.h"

namespace term {

uint8_t AnsiEnabled = 1;
std::string PortChunk;
uint8_t KeyCode = 0;
std::string PromptedFileName;
std::string ShellDir;

namespace {

// Whether StartTerminal takes the user's terminal (the program) or stays headless
// (tests).
bool attachConsole = false;

// Scan codes of the extended keys the dispatcher knows.
enum Scan : uint8_t {
  kAltR = 19,
  kAltI = 23,
  kAltP = 25,
  kAltA = 30,
  kAltS = 31,
  kAltD = 32,
  kAltG = 34,
  kAltH = 35,
  kAltJ = 36,
  kAltL = 38,
  kAltZ = 44,
  kAltX = 45,
  kAltB = 48,
  kAltM = 50,
  kF1 = 59,
  kF10 = 68,
  kUp = 72,
  kPageUp = 73,
  kLeft = 75,
  kRight = 77,
  kDown = 80,
  kDel = 83,
};

constexpr uint8_t kCtrlZ = 26;

void SendCursorKey(char letter) { SendString(std::string("\x1b[") + letter); }

// What the configuration's session reset clears: the scroll-back and the dial-cancel
// flag.
void ResetSession() {
  ClearScrollback();
  DialCancelled = false;
}

void QuitAsked() {
  if (AskYesNo(texts::kQuitPrompt, true)) ExitTerminal();
}

void HangUpAsked() {
  if (AskYesNo(texts::kDisconnectPrompt, true)) HangUp();
}

void ResetScreen() {
  TextColor(15);
  TextBackground(0);
  SetWindow(1, 2, 80, 25);
  ClearWindow();
}

void SendLogin() {
  if (ActiveLoginName.empty()) return;
  SendString(ActiveLoginName + "\r");
  SleepMs(50);
  SendString(ActiveLoginPw + "\r");
}

struct CommandKey {
  uint8_t scan;
  void (*action)();
};

// clang-format off
const CommandKey kCommandKeys[] = {
    {kDel,    [] { SendChar(127); }},
    {kUp,     [] { SendCursorKey('A'); }},
    {kDown,   [] { SendCursorKey('B'); }},
    {kRight,  [] { SendCursorKey('C'); }},
    {kLeft,   [] { SendCursorKey('D'); }},
    {kAltX,   QuitAsked},
    {kAltR,   ResetScreen},
    {kAltI,   [] { SendString(ModemInit + "\r"); }},
    {kAltA,   [] { AnsiEnabled = AnsiEnabled ? 0 : 1; }},
    {kAltD,   [] { DialingDirectory(); }},
    {kAltH,   HangUpAsked},
    {kAltJ,   CommandShell},
    {kAltP,   SendGrabbedBlock},
    {kAltS,   ScreenGrabPrompt},
    {kAltG,   MarkBlock},
    {kAltL,   SendLogin},
    {kAltZ,   ShowHelp},
    {kAltB,   ShowScrollback},
    {kAltM,   ShowMacros},
    {kPageUp, [] { if (UploadMenu) UploadMenu(); }},
};
// clang-format on

// The status line's fixed part: the bar, the help hint and the clock.
void DrawStatusLine() {
  WriteAt(1, 1, std::string(80, ' '), 0, StatusBarColor);
  WriteAt(2, 1, "Alt-Z - Help!", HelpHintColor, StatusBarColor);
  WriteAt(70, 1, ClockStamp(), ClockColor, StatusBarColor);
}

// Start-up step 6 failed: the reasons on the screen, then the end.
void ComPortFailure() {
  ClearWindow();
  WriteLnColour("|03Error initialising COM Port |11" + NumToStr(ComPort) + "|03!");
  if (LastComOpenFailure == ComOpenFailure::BadSpeed) {
    WriteLnColour("|03The bit rate |11" + NumToStr(ComSpeed) + "|03 cannot be set on the port.");
    WriteLnColour("");
    WriteLnColour("|01  " + std::string(texts::kBullet) +
                  "|09 Line 2 of the configuration must hold a bit rate such as 38400,");
    WriteLnColour("|09    with nothing after the digits");
  } else {
    WriteLnColour("|03Possible reasons why:");
    WriteLnColour("");
    WriteLnColour("|01  " + std::string(texts::kBullet) +
                  "|09 The COM Port is in use by another application");
    WriteLnColour("|01  " + std::string(texts::kBullet) +
                  "|09 The COM Port does not exist, or isn't configured properly");
  }
  EndProgram(1, 2);
}

// Replaces the template codes of one template; %c is the port number plus portAdd.
std::string ExpandTemplate(std::string t, int32_t portAdd) {
  for (size_t i = 0; i + 1 < t.size();) {
    std::string value;
    if (t[i] == '%' && t[i + 1] == 'c') value = NumToStr(ComPort + portAdd);
    if (t[i] == '%' && t[i + 1] == 'b') value = NumToStr(ComSpeed);
    if (t[i] == '%' && t[i + 1] == 'h') value = NumToStr(static_cast<int32_t>(ComHandle));
    if (t[i] != '%' || value.empty()) {
      ++i;
      continue;
    }
    t.replace(i, 2, value);
    i += value.size();
  }
  return t;
}

// Nothing to do: wait for a key or port bytes, waking at once when either comes and
// at the latest after kIdleWaitMs for the clock. (A fixed 5 ms sleep would wake the
// program 200 times a second and still delay every byte.) With a test line or no
// terminal, the plain 5 ms sleep.
constexpr int kIdleWaitMs = 50;
void IdleWait() {
  platform::Console& console = platform::TheConsole();
  if (console.headless() || !ComLineIsDevice()) {
    IdleSleep();
    return;
  }
  int fd = static_cast<int>(ComHandle);
  // A line whose other end has gone stays readable (end of file): not waited on.
  console.WaitForInput(platform::PeerHungUp(fd) ? -1 : fd, kIdleWaitMs);
}

// A terminal smaller than 80 x 25 cannot show the screen: say so and wait for a
// resize (the port is not read meanwhile; its bytes wait). Alt-X still quits.
void WaitForRoom() {
  platform::Console& console = platform::TheConsole();
  bool repaint = console.TakeRepaintRequest();
  if (console.headless()) return;
  if (console.SizeFits(platform::kScreenCols, platform::kScreenRows)) {
    if (repaint) ShowNow();
    return;
  }
  console.ShowMessage(texts::kTooSmall);
  for (;;) {
    if (console.KeyWaiting()) {
      std::optional<platform::PcKey> key = console.ReadPcKey();
      if (key && key->ch == 0 && key->scan == kAltX) ExitTerminal();
    }
    if (console.TakeRepaintRequest()) {
      if (console.SizeFits(platform::kScreenCols, platform::kScreenRows)) break;
      console.ShowMessage(texts::kTooSmall);
    }
    SleepMs(50);
  }
  ShowNow();
}

}  // namespace

BlockHook AutoDownload = &AutoDownloadBlock;
CommandHook UploadMenu = &UploadMenuCommand;
ExitFn EndProgram = &LeaveWithScreenText;

void LeaveWithScreenText(int code, int firstRow) {
  ShowNow();
  const platform::CellScreen& s = platform::Screen();
  std::vector<std::string> rows;
  for (int row = std::max(firstRow, 1); row <= platform::kScreenRows; ++row)
    rows.push_back(platform::Cp437ToUtf8(s.RowTextTrimmed(row - 1)));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  platform::TheConsole().Detach();
  for (const std::string& row : rows) std::printf("%s\n", row.c_str());
  std::fflush(stdout);
  std::exit(code);
}

void (*BeforeKeyRead)() = nullptr;

uint8_t ReadKeyCode() {
  ShowNow();
  if (BeforeKeyRead) BeforeKeyRead();
  int key = platform::TheConsole().ReadKey();
  return key < 0 ? 27 : static_cast<uint8_t>(key);
}

void GotoScreen(int x, int y) {
  const TextWindow& w = CurrentWindow();
  GotoXY(x - w.left + 1, y - w.top + 1);
}

void DrawPromptBox() {
  TextBackground(0);
  GotoScreen(13, 9);
  WriteColour(texts::BoxTop(52));
  GotoScreen(13, 10);
  WriteColour(texts::BoxMiddle(52));
  GotoScreen(13, 11);
  WriteColour(texts::BoxBottom(52));
}

bool AskYesNo(std::string_view prompt, bool hideCursor) {
  SavePromptScreen();
  if (hideCursor) CursorOff();
  DrawPromptBox();
  GotoScreen(15, 10);
  WriteColour(std::string("|13") + std::string(prompt));
  int visible = static_cast<int>(prompt.size()) -
                3 * static_cast<int>(std::count(prompt.begin(), prompt.end(), '|'));
  const int choiceX = 15 + visible;
  GotoScreen(choiceX, 10);
  WriteColour("|17|09 Yes |16 |01No ");
  bool yes = true;
  uint8_t key;
  do {
    key = static_cast<uint8_t>(std::toupper(ReadKeyCode()));
    if (key == 'K') {
      GotoScreen(choiceX, 10);
      WriteColour("|17|09 Yes |16 |01No ");
      yes = true;
    } else if (key == 'M') {
      GotoScreen(choiceX, 10);
      WriteColour("|16|01 Yes |17 |09No |16");
      yes = false;
    }
  } while (key != 13 && key != 27 && key != 'N' && key != 'Y');
  if (key == 'Y') yes = true;
  if (key == 'N' || key == 27) yes = false;
  if (hideCursor) CursorOn();
  RestorePromptScreen();
  return yes;
}

void ExitTerminal() {
  CursorOn();
  TextBackground(0);
  SetWindow(1, 1, 80, 25);
  ClearWindow();
  for (std::string_view line : texts::TitleLines()) WriteLnColour(line);
  EndProgram(0, 1);
}

void RefreshStatusLine() {
  WriteAt(70, 1, ClockStamp(), ClockColor, StatusBarColor);
  if (AnsiEnabled) {
    WriteAt(24, 1, "ANSi/VT100 Emulation", StatusTextColor, StatusBarColor);
  } else {
    WriteAt(24, 1, std::string(20, ' '), 0, StatusBarColor);
  }
  if (CarrierDetect()) {
    WriteAt(50, 1, "Connected", StatusTextColor, StatusBarColor);
  } else {
    WriteAt(50, 1, std::string(9, ' '), 0, StatusBarColor);
  }
}

void DispatchKey() {
  KeyCode = ReadKeyCode();
  if (KeyCode == kCtrlZ && !platform::TheConsole().headless()) {
    platform::TheConsole().Suspend();  // back in the shell until fg
    return;
  }
  if (KeyCode != 0) {
    SendChar(KeyCode);
    return;
  }
  KeyCode = ReadKeyCode();
  if (KeyCode >= kF1 && KeyCode <= kF10) {
    SendMacro(KeyCode - 58);
    return;
  }
  for (const CommandKey& k : kCommandKeys) {
    if (k.scan == KeyCode) {
      k.action();
      return;
    }
  }
}

void HangUp() { HangUpLine(&SleepMs); }

void ExpandTransferArgs() {
  UploadArgs = ExpandTemplate(UploadArgs, 0);
  DownloadArgs = ExpandTemplate(DownloadArgs, 1);
}

bool StartTerminal(int argc, const char* const* argv) {
  InitComUnit();
  ResetEmulatorUnit();
  InitGrabUnit();
  OnClearScreen = &SaveScreenToScrollback;
  OnLineFeed = &SaveTopLineToScrollback;
  ResetSessionState = &ResetSession;
  // The phone book and the directory's position are read and reset with the
  // configuration; Alt-X and "-" in the directory ask and end like the main loop.
  InstallDialer(&AskYesNo, &ExitTerminal);
  ActiveLoginName.clear();
  ActiveLoginPw.clear();
  AnsiEnabled = 1;
  // The configuration is read before the terminal is taken, so that its error
  // message stays on the user's screen.
  if (!ReadConfigurationFile(ConfigurationFileName(argc, argv), stdout)) {
    EndProgram(1, platform::kScreenRows + 1);
    return false;
  }
  if (attachConsole) {
    platform::TheConsole().Attach(STDIN_FILENO, STDOUT_FILENO, true);
    platform::TheConsole().EnableJobControl();
  }
  ResetTextConsole();
  ClearWindow();
  DrawStatusLine();
  SetWindow(1, 2, 80, 25);
  if (!OpenComPort(ComPort, ComSpeed)) {
    ComPortFailure();
    return false;
  }
  ExpandTransferArgs();
  RememberStartDirectory();
  InitEmulator();
  if (!CarrierDetect()) SendString(ModemInit + "\r");
  LastTopLine.clear();
  ShowNow();
  return true;
}

bool MainLoopPass() {
  RefreshStatusLine();
  bool busy = false;
  if (KeyPressed()) {
    DispatchKey();
    busy = true;
  }
  if (CharsWaiting()) {
    size_t n = std::min<size_t>(ComInCount, kPortChunkMax);
    PortChunk.resize(n);
    n = ReadComBlock(reinterpret_cast<uint8_t*>(PortChunk.data()), n);
    PortChunk.resize(n);
    if (AnsiEnabled) {
      EmulateString(PortChunk);
    } else {
      ConsoleWrite(PortChunk);
      ShowSoon();
    }
    if (PortChunk.find('\x18') != std::string::npos && AutoDownload) AutoDownload(PortChunk);
    return true;
  }
  ShowNow();
  IdleWait();
  return busy;
}

void TerminalMain(int argc, const char* const* argv) {
  attachConsole = true;
  if (!StartTerminal(argc, argv)) std::exit(1);
  for (;;) {
    WaitForRoom();
    MainLoopPass();
    // The terminal has gone without a hang-up signal: nobody is left to type.
    if (platform::TheConsole().InputGone()) EndProgram(1, platform::kScreenRows + 1);
  }
}

}  // namespace term
