// The terminal's remaining commands: the grab file prompt (Alt-S), macros (F1-F10,
// Alt-M), the help screen (Alt-Z) and the command shell (Alt-J).
#pragma once
#include <string_view>

#include "platform/screen.h"

namespace term {

void ScreenGrabPrompt();
// Sends macro n (1-10): "^M" goes out as a carriage return, everything else as is.
void SendMacro(int n);
void ShowMacros();
void ShowHelp();
// The prepared help screen.
const platform::ScreenImage& HelpScreenImage();
void CommandShell();
// The file-name prompt shared by the grab and the upload: the box, a label and an
// input field; returns what was typed.
std::string AskFileName(std::string_view label);

}  // namespace term
