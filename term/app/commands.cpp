// The grab file prompt, the macros, the help screen and the command shell.
#include "term/app/commands.h"

#include <unistd.h>

#include <climits>
#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "term/app/configuration.h"
#include "term/app/terminal.h"
#include "term/app/texts.h"
#include "term/screen/colour_text.h"
#include "term/screen/grab.h"
#include "term/screen/text_console.h"
#include "term/screen/windows.h"
#include "term/serial/com_port.h"

namespace term {

namespace {

// Waits for a key, reading the scan code of an extended key as well.
void WaitForKey() {
  if (ReadKeyCode() == 0) ReadKeyCode();
}

// A one-line message in the prompt box, kept until a key is pressed.
void BoxMessage(const std::string& text) {
  DrawPromptBox();
  GotoScreen(15, 10);
  WriteColour(text);
  WaitForKey();
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? buf : "";
}

platform::ScreenImage BuildHelpScreen() {
  platform::CellScreen s;
  const uint8_t frame = 0x03, key = 0x0B, text = 0x07;
  s.FillRect(0, 0, 79, 24, platform::Cell{' ', 0x07});
  s.WriteText(0, 0, "\xDA" + std::string(78, '\xC4') + "\xBF", frame);
  s.WriteText(0, 24, "\xC0" + std::string(78, '\xC4') + "\xD9", frame);
  for (int row = 1; row < 24; ++row) {
    s.WriteText(0, row, "\xB3", frame);
    s.WriteText(79, row, "\xB3", frame);
  }
  // The logo: a small block-art mark in the top-left corner, rows 2 to 5.
  s.WriteText(2, 1, "\xDC\xDB\xDB\xDC", 0x09);
  s.WriteText(2, 2, "\xDB\xB0\xB0\xDB", 0x09);
  s.WriteText(2, 3, "\xDB\xB1\xB1\xDB", 0x01);
  s.WriteText(2, 4, "\xDF\xDB\xDB\xDF", 0x01);
  s.WriteText(8, 2, "Ovintrel", 0x0F);
  s.WriteText(8, 3, "Help - the keys of the terminal", 0x03);
  int row = 7;
  for (const texts::HelpLine& line : texts::HelpLines()) {
    s.WriteText(3, row, line.key, key);
    s.WriteText(12, row, line.text, text);
    ++row;
  }
  s.WriteText(28, 23, " Press any key to go back ", 0x08);
  return s.SaveImage();
}

}  // namespace

std::string AskFileName(std::string_view label) {
  TextBackground(0);
  DrawPromptBox();
  GotoScreen(14, 10);
  WriteColour(label);
  const TextWindow& w = CurrentWindow();
  return InputField(25, 80, 41 - w.left + 1, 10 - w.top + 1, 13, 8, texts::kBullet, "");
}

void ScreenGrabPrompt() {
  SaveScreen();
  PromptedFileName = AskFileName(texts::kGrabLabel);
  if (PromptedFileName.empty()) {
    RestoreScreen();
    return;
  }
  // An existing file (the configuration or the phone book, say) is only replaced
  // when the user says so.
  if (platform::PathExists(PromptedFileName) && !AskYesNo(texts::kReplacePrompt, true)) {
    RestoreScreen();
    return;
  }
  if (BlockLineCount == 0) {
    BoxMessage("|12Nothing grabbed yet: mark a block with Alt-G first");
  } else if (SaveBlock(PromptedFileName)) {
    std::string name = PromptedFileName.substr(0, 24);
    BoxMessage("|12Could not write |15" + name + "|12 (a key goes on)");
  }
  RestoreScreen();
}

void SendMacro(int n) {
  if (n < 1 || n > static_cast<int>(Macros.size())) return;
  const std::string& m = Macros[static_cast<size_t>(n - 1)];
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i] == '^' && i + 1 < m.size() && m[i + 1] == 'M') {
      SendChar('\r');
      ++i;
    } else {
      SendChar(static_cast<uint8_t>(m[i]));
    }
  }
}

void ShowMacros() {
  SaveScreen();
  ClearWindow();
  CursorOff();
  WriteAt(1, 2, "[ Macro Listing ]", 15, 3);
  for (int n = 1; n <= 10; ++n) {
    int row = n + 3;
    WriteAt(1, row, "F" + NumToStr(n) + (n < 10 ? "  -" : " -"), 1, 0);
    WriteAt(7, row, Macros[static_cast<size_t>(n - 1)], 15, 0);
  }
  WriteAt(1, 15, "^M Is equal to Carriage Return (enter)!!", 8, 0);
  WaitForKey();
  CursorOn();
  RestoreScreen();
}

const platform::ScreenImage& HelpScreenImage() {
  static const platform::ScreenImage image = BuildHelpScreen();
  return image;
}

void ShowHelp() {
  SaveScreen();
  ClearWindow();
  CursorOff();
  ShowScreenImage(HelpScreenImage());
  WaitForKey();
  RestoreScreen();
  CursorOn();
}

void CommandShell() {
  SaveScreen();
  ClearWindow();
  WriteColour("|05|16\xDC|13|21\xDC|16 |15Ovintrel Command Prompt");
  WriteLnColour(" |13|21\xDC|05|16\xDC");
  WriteLnColour(" \xDF |08" + std::string(23, '~') + " |05\xDF");
  ShellDir = CurrentDirectory();
  // The shell runs on the user's own screen; the heading goes there too.
  std::string banner =
      "\x1b[35m\xe2\x96\x84\x1b[95;45m\xe2\x96\x84\x1b[0m \x1b[97mOvintrel Command Prompt\x1b[0m"
      " (type exit to return)\r\n";
  platform::RunExternal(platform::CommandShellPath(), "", banner);
  if (!ShellDir.empty()) (void)!::chdir(ShellDir.c_str());
  RestoreScreen();
}

}  // namespace term
