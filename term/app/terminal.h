// The body of the terminal: start-up, the main loop that moves bytes between the COM
// port and the screen, the status line on row 1, the key dispatcher, the yes/no
// prompt and the exit screen. One thread; module-level state.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "term/app/dialer.h"

namespace term {

// 1: received text goes through the ANSI/VT100 emulator; 0: it is written as plain
// text. Alt-A toggles it.
extern uint8_t AnsiEnabled;
// The block read from the port in one pass (at most kPortChunkMax bytes).
extern std::string PortChunk;
constexpr size_t kPortChunkMax = 254;
// The last key code read by the dispatcher.
extern uint8_t KeyCode;
// The name typed at the grab (and upload) file prompt.
extern std::string PromptedFileName;
// The directory that was current before the command shell ran.
extern std::string ShellDir;
// The login of the phone-book entry of the last successful call (ActiveLoginName,
// ActiveLoginPw) and the dialing directory (Alt-D) come from dialer.h.

// Seams for the commands built elsewhere: AutoDownload gets every received block
// that holds byte 24 (the transfers unit's AutoDownloadBlock); UploadMenu is Page Up
// (UploadMenuCommand).
using BlockHook = void (*)(std::string_view block);
using CommandHook = void (*)();
extern BlockHook AutoDownload;
extern CommandHook UploadMenu;

// How the program ends: the exit code, and the first screen row worth keeping on
// the user's terminal afterwards. The real one gives the terminal back, prints
// those rows as text and exits; tests install their own.
using ExitFn = void (*)(int code, int firstRow);
extern ExitFn EndProgram;
void LeaveWithScreenText(int code, int firstRow);

// Program entry: start-up and the main loop; never returns.
[[noreturn]] void TerminalMain(int argc, const char* const* argv);

// Start-up steps, from reading the configuration to the last reset before the
// loop. False when the program has ended (only with a test's EndProgram).
bool StartTerminal(int argc, const char* const* argv);
// One pass of the main loop: status line, one key, then at most one port block.
// True when it found something to do (a key or port bytes).
bool MainLoopPass();

void RefreshStatusLine();
void DispatchKey();
bool AskYesNo(std::string_view prompt, bool hideCursor);
void ExitTerminal();

// The single-line prompt box in colour 3 at columns 13-66, rows 9-11.
void DrawPromptBox();
// Called before every key read of ReadKeyCode, with the screen as the user sees it
// (tests look at modal screens through it); nullptr for none.
extern void (*BeforeKeyRead)();
// Reads one key as the PC reports it: the character code, or 0 and then the scan
// code on the next call. A keyboard that has gone reads as Esc.
uint8_t ReadKeyCode();
// Places the cursor at a whole-screen cell, whatever the window.
void GotoScreen(int x, int y);
// Replaces %c, %b and %h in the two transfer templates (start-up step 7); the
// expanded text is kept whole however long it grows.
void ExpandTransferArgs();
// Alt-H: DTR dropped for a second on a line with modem wires, else the Hayes
// escape and ATH (HangUpLine of the COM port unit, on the terminal's clock).
void HangUp();

}  // namespace term
